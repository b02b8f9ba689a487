// Names the sync makes for a file, and names it meets at the local file
// system's limits: names and paths at or near the limits. Every such road ends with both trees alike within a
// few runs, and then a run that has nothing to do; nothing anyone wrote is
// replaced. Against the server emulator over loopback HTTPS.

#include "enginefixture.h"
#include "settlecheck.h"

#include "common/namelimits.h"
#include "common/utility.h"
#include "config/configfile.h"

#include <QtTest/QtTest>

using namespace FHX;
using namespace EngineFixture;

namespace {

// Folders under `root` down to a file of `fileName` whose whole path takes
// `pathBytes` bytes: each folder of up to 100 bytes.
QString pathOfBytes(const QString &root, qsizetype pathBytes, const QString &fileName)
{
    qsizetype need = pathBytes - QFile::encodeName(root + fileName).size();
    QString folders;
    while (need > 200) {
        folders += QString(99, QLatin1Char('d')) + QLatin1Char('/');
        need -= 100;
    }
    folders += QString(need - 1, QLatin1Char('e')) + QLatin1Char('/');
    return folders + fileName;
}

// The folders above a path, each as a tree entry ("a/", "a/b/").
QStringList foldersAbove(const QString &path)
{
    QStringList out;
    for (qsizetype slash = path.indexOf(QLatin1Char('/')); slash >= 0; slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
        out << path.left(slash + 1);
    }
    return out;
}

} // namespace

class TestSyncNames : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _configDir;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        qRegisterMetaType<SyncFileItemPtr>();
        QVERIFY(_configDir.isValid());
        ConfigFile::setConfDir(_configDir.path());
        ConfigFile cfg;
        cfg.setPromptDeleteFiles(false);
    }

    void init() { emptyDesktopTrash(); }

    // A path near the limit of 4095 bytes: discovery takes it only when it
    // leaves the room the jobs' own names need (a temporary download name, a
    // conflict copy); else the item is an error that says so, each run, and
    // nothing else is left to do.
    void pathsNearTheLimit_data()
    {
        QTest::addColumn<int>("pathBytes");
        QTest::addColumn<bool>("refused");

        const int lastTaken = int(NameLimits::maxPathBytes - NameLimits::roomForJobNames(0));
        QTest::newRow("a server file whose path leaves the room comes down") << lastTaken << false;
        QTest::newRow("a server file whose path leaves a byte too little is refused") << lastTaken + 1 << true;
        QTest::newRow("a server file whose path takes 4090 bytes is refused") << 4090 << true;
        QTest::newRow("a server file whose path takes 4095 bytes is refused") << 4095 << true;
    }

    void pathsNearTheLimit()
    {
        QFETCH(int, pathBytes);
        QFETCH(bool, refused);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        // A name of 100 bytes: the folders above leave the room.
        const QString path = pathOfBytes(folder.localRoot, pathBytes, QString(96, QLatin1Char('f')) + QStringLiteral(".txt"));
        QCOMPARE(QFile::encodeName(folder.localRoot + path).size(), qsizetype(pathBytes));
        folder.changeRemote(QStringLiteral("top.txt=top ") + path + QStringLiteral("=deep"));

        QList<SyncFileItemPtr> completed;
        QVERIFY(syncUntilSettled(folder, &completed, 3) || refused);
        QStringList expected = foldersAbove(path) << QStringLiteral("top.txt=top");
        if (!refused) {
            expected << path + QStringLiteral("=deep");
        }
        expected.sort();
        // Nothing half made either: no temporary file is left.
        QCOMPARE(folder.localTree(), expected);

        if (!refused) {
            checkSettlesAs(folder, expected.join(QLatin1Char(' ')), {}, 3);
            return;
        }
        const auto again = folder.sync();
        // The refused file is the only thing reported, with what it needs.
        QCOMPARE(again.filesActedOn(), path);
        const auto item = again.completedItem(path);
        QCOMPARE(item->_instruction, REZIR_INSTRUCTION_ERROR);
        QCOMPARE(item->_errorString,
            QStringLiteral("The path is too long to be synced: it must leave 40 bytes free below the local file system's limit "
                           "(4095 bytes) for the names the sync gives a file while it works on it."));
        QCOMPARE(folder.localTree(), expected);
    }

    // A name of exactly the longest length a local file system takes (255
    // bytes) is synced like any other.
    void aNameOfTheLongestLengthComesDown()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        const QString path = QStringLiteral("A/") + QStringLiteral("日").repeated(85);
        QCOMPARE(path.toUtf8().size(), 2 + NameLimits::maxNameBytes);
        folder.changeRemote(path + QStringLiteral("=theirs"));
        checkSettlesAs(folder, QStringLiteral("A/ ") + path + QStringLiteral("=theirs"), {}, 3);
    }
};

QTEST_GUILESS_MAIN(TestSyncNames)
#include "tst_syncnames.moc"
