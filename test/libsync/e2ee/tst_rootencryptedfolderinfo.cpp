// Where the top-level folder of an encrypted tree is, and whether its keys
// are at hand.

#include "e2ee/rootencryptedfolderinfo.h"

#include <QtTest/QtTest>

using namespace FHX;

// Table rows feed createRootPath(), while keysSet() and the default constructor are checked
// directly on small objects.
class TestRootEncryptedFolderInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The two paths are compared without regard to a leading slash, so "/A" and "A" name one
    // folder and give "/" whichever side carries the slash.
    void rootPath_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("topLevel");
        QTest::addColumn<QString>("expected");
        QTest::newRow("the same folder with a leading slash on one side is the top level")
            << QStringLiteral("/A") << QStringLiteral("A") << QStringLiteral("/");
        QTest::newRow("the same folder with a leading slash on the other side is the top level")
            << QStringLiteral("A") << QStringLiteral("/A") << QStringLiteral("/");
        // For a nested folder the result is the topLevel argument unchanged: "A/B" gives "/A"
        // under "/A" and "A" under "A", so no slash is added or dropped.
        QTest::newRow("a nested folder keeps the top level's slash") << QStringLiteral("A/B") << QStringLiteral("/A") << QStringLiteral("/A");
        QTest::newRow("a nested folder keeps the top level as given") << QStringLiteral("A/B") << QStringLiteral("A") << QStringLiteral("A");
    }

    void rootPath()
    {
        QFETCH(QString, current);
        QFETCH(QString, topLevel);
        QFETCH(QString, expected);
        QCOMPARE(RootEncryptedFolderInfo::createRootPath(current, topLevel), expected);
    }

    // Starts from a complete set and then empties one argument at a time, so each false result has
    // a single cause.
    void keysSetNeedsBothKeysAndChecksums()
    {
        const QByteArray key(16, 'k');
        QVERIFY(RootEncryptedFolderInfo(QStringLiteral("/A"), key, key, {"sum"}, 0).keysSet());
        QVERIFY(!RootEncryptedFolderInfo(QStringLiteral("/A"), key, key, {}, 0).keysSet());
        QVERIFY(!RootEncryptedFolderInfo(QStringLiteral("/A"), {}, key, {"sum"}, 0).keysSet());

        // A default-constructed object describes the root "/" with no key material and a counter
        // of zero.
        const RootEncryptedFolderInfo byDefault;
        QCOMPARE(byDefault.path, QStringLiteral("/"));
        QVERIFY(byDefault.keyForEncryption.isEmpty() && byDefault.keyForDecryption.isEmpty() && byDefault.keyChecksums.isEmpty());
        QCOMPARE(byDefault.counter, quint64(0));
    }
};

QTEST_GUILESS_MAIN(TestRootEncryptedFolderInfo)
#include "tst_rootencryptedfolderinfo.moc"
