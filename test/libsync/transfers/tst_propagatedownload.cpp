#include "transfers/propagatedownload.h"

#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>

using namespace FHX;

class TestPropagateDownload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tmpFileName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expectedPrefix");

        const QString name242(242, QLatin1Char('n'));
        QTest::newRow("a name in a folder stays in its folder, hidden") << QStringLiteral("docs/report.pdf") << QStringLiteral("docs/.report.pdf.~");
        QTest::newRow("a name at the root has no folder part") << QStringLiteral("a.txt") << QStringLiteral(".a.txt.~");
        QTest::newRow("a name of 242 characters is used whole") << QStringLiteral("d/") + name242 << QStringLiteral("d/.") + name242 + QStringLiteral(".~");
        QTest::newRow("a name of 243 characters is cut to 242")
            << QStringLiteral("d/") + name242 + QLatin1Char('x') << QStringLiteral("d/.") + name242 + QStringLiteral(".~");
        const QString deep = QStringLiteral("f").repeated(200) + QLatin1Char('/') + QStringLiteral("g").repeated(200);
        QTest::newRow("long folders are never shortened") << deep + QStringLiteral("/a") << deep + QStringLiteral("/.a.~");
    }

    void tmpFileName()
    {
        QFETCH(QString, path);
        QFETCH(QString, expectedPrefix);

        // The random part is drawn anew for every name; try a few.
        for (int i = 0; i < 50; ++i) {
            const QString tmp = createDownloadTmpFileName(path);
            QVERIFY2(tmp.startsWith(expectedPrefix), qPrintable(tmp));
            const QString random = tmp.mid(expectedPrefix.size());
            static const QRegularExpression hex(QStringLiteral("^(0|[1-9a-f][0-9a-f]{0,3})$"));
            QVERIFY2(hex.match(random).hasMatch(), qPrintable(random));
            bool ok = false;
            QVERIFY(random.toInt(&ok, 16) <= 0x7ffe && ok);
        }
    }
};

QTEST_GUILESS_MAIN(TestPropagateDownload)
#include "tst_propagatedownload.moc"
