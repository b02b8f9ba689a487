// Names the sync makes for a file, and names it meets at the local file
// system's limits: conflict copies whose plain name is taken, names and paths
// at or near the limits. Every such road ends with both trees alike within a
// few runs, and then a run that has nothing to do; nothing anyone wrote is
// replaced. Against the server emulator over loopback HTTPS.

#include "enginefixture.h"
#include "settlecheck.h"

#include "account/account.h"
#include "common/namelimits.h"
#include "common/utility.h"

#include <QtTest/QtTest>

using namespace FHX;
using namespace EngineFixture;

namespace {

// Local edits, all in this one second: copies named from it meet.
constexpr qint64 editTime = DiscoveryFixture::baseTime + 1000;

void takeConflictCopies(SyncFolder &folder)
{
    folder.account->setCapabilities(QVariantMap{{QStringLiteral("uploadConflictFiles"), true}});
}

// Folders under `root` down to a file of `fileName` whose whole path takes
// `pathBytes` bytes: each folder of up to 100 bytes, of the character
// `letter` (of three bytes in UTF-8, 33 of them) but for the last one.
QString pathOfBytes(const QString &root, qsizetype pathBytes, const QString &fileName, QChar letter = QLatin1Char('d'))
{
    qsizetype need = pathBytes - QFile::encodeName(root + fileName).size();
    const QString folder = letter.unicode() < 0x80 ? QString(99, letter) : QString(33, letter);
    QString folders;
    while (need > 200) {
        folders += folder + QLatin1Char('/');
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

// Runs every folder until it asks for no other run at once, in turns (a
// change one device uploads reaches the next), `rounds` times.
bool syncAllUntilSettled(const QList<SyncFolder *> &folders, int rounds)
{
    for (int round = 0; round < rounds; ++round) {
        for (auto *folder : folders) {
            if (!syncUntilSettled(*folder, nullptr, 3)) {
                return false;
            }
        }
    }
    return true;
}

// Both trees of each folder alike, and a further run of each has nothing
// to do.
void checkEveryTreeAlike(const QList<SyncFolder *> &folders)
{
    const QStringList remote = folders.first()->remoteTree();
    for (auto *folder : folders) {
        QCOMPARE(folder->localTree(), remote);
    }
    for (auto *folder : folders) {
        const auto again = folder->sync();
        QVERIFY(again.success);
        QCOMPARE(again.filesActedOn(), QString());
    }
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
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(_configDir.isValid());
        prepareEngineTests(_configDir);
    }

    void init() { emptyDesktopTrash(); }

    // Conflicts whose copies would get one name: edits of one file in one
    // second, or long names that share their start and are shortened alike,
    // on one device or on two. Every edit is kept in a copy of its own, here
    // and on the server; none replaces another.
    void conflictCopiesGetNamesOfTheirOwn_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("rounds");
        QTest::addColumn<bool>("twoDevices");

        const QString sharedStart(220, QLatin1Char('s'));
        const QStringList longNames{sharedStart + QStringLiteral("-first.txt"), sharedStart + QStringLiteral("-other.txt")};
        QTest::newRow("two conflicts on one name whose edits are of the same second") << QStringList{QStringLiteral("R.txt")} << 2 << false;
        QTest::newRow("two long names sharing their start, in one run") << longNames << 1 << false;
        QTest::newRow("two long names sharing their start, edited on two devices") << longNames << 1 << true;
    }

    void conflictCopiesGetNamesOfTheirOwn()
    {
        QFETCH(QStringList, names);
        QFETCH(int, rounds);
        QFETCH(bool, twoDevices);

        SharedServer server;
        QVERIFY(server.isValid());
        auto first = server.device();
        auto second = twoDevices ? server.device() : nullptr;
        QList<SyncFolder *> devices{first.get()};
        if (second) {
            devices << second.get();
        }
        for (auto *device : devices) {
            QVERIFY(device);
            takeConflictCopies(*device);
        }
        for (const QString &name : names) {
            first->changeRemote(name + QStringLiteral("=base"));
        }
        QVERIFY(syncAllUntilSettled(devices, 1));

        QStringList edits;
        QString lastServerContent;
        for (int round = 1; round <= rounds; ++round) {
            for (int i = 0; i < names.size(); ++i) {
                const QString mine = QStringLiteral("mine-%1-%2").arg(round).arg(i);
                devices.at(twoDevices ? i : 0)->changeLocal(names.at(i) + QLatin1Char('=') + mine, editTime);
                edits << mine;
                first->changeRemote(names.at(i) + QStringLiteral("=theirs-%1-%2").arg(round).arg(i), editTime + 10 * round);
            }
            QVERIFY(syncAllUntilSettled(devices, 2));
        }

        checkEveryTreeAlike(devices);
        // Each name holds the server's last edit; each local edit is in a
        // copy of its own beside it.
        const QStringList tree = first->remoteTree();
        for (int i = 0; i < names.size(); ++i) {
            QVERIFY2(tree.contains(names.at(i) + QStringLiteral("=theirs-%1-%2").arg(rounds).arg(i)), qPrintable(tree.join(QLatin1Char('\n'))));
        }
        QStringList copied;
        for (const QString &entry : tree) {
            const QString path = entry.section(QLatin1Char('='), 0, 0);
            if (Utility::isConflictFile(path)) {
                copied << entry.section(QLatin1Char('='), 1);
            }
        }
        copied.sort();
        edits.sort();
        QCOMPARE(copied, edits);
        QCOMPARE(tree.size(), names.size() + edits.size());
        if (names.size() == 1) {
            QCOMPARE(withPlainConflictNames(tree),
                entries(QStringLiteral("R.txt=theirs-2-0 R%20(conflicted%20copy).txt=mine-1-0 R%20(conflicted%20copy).txt=mine-2-0")));
        }
    }

    // Another client uploaded its conflict copy of the same second, under
    // the very name of the copy kept here: the server's file comes down,
    // and the copy here moves to the next free name of the copies of its
    // file, still known as a copy of that file; both stay. So too for a
    // server file of that name where there is no copy here.
    void aServerFileNamedLikeALocalConflictCopyComesDown_data()
    {
        QTest::addColumn<bool>("copyHere");
        QTest::newRow("a copy of that name here") << true;
        QTest::newRow("no copy here") << false;
    }

    void aServerFileNamedLikeALocalConflictCopyComesDown()
    {
        QFETCH(bool, copyHere);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.changeRemote(QStringLiteral("R.txt=base"));
        QVERIFY(syncUntilSettled(folder, nullptr, 3));
        const QString copy = Utility::makeConflictFileName(QStringLiteral("R.txt"), Utility::qDateTimeFromTime_t(editTime), QString());
        QStringList local{QStringLiteral("R.txt=theirs"), copy + QStringLiteral("=other-copy")};
        if (copyHere) {
            folder.changeLocal(QStringLiteral("R.txt=mine"), editTime);
            folder.changeRemote(QStringLiteral("R.txt=theirs"), editTime + 10);
            QVERIFY(syncUntilSettled(folder, nullptr, 3));
            QVERIFY2(folder.localTree().contains(copy + QStringLiteral("=mine")), qPrintable(folder.localTree().join(QLatin1Char(' '))));
            local << Utility::makeConflictFileName(QStringLiteral("R.txt"), Utility::qDateTimeFromTime_t(editTime), QString(), 2)
                    + QStringLiteral("=mine");
        } else {
            folder.changeRemote(QStringLiteral("R.txt=theirs"), editTime + 10);
        }
        folder.changeRemote(QString(copy).replace(QLatin1Char(' '), QStringLiteral("%20")) + QStringLiteral("=other-copy"), editTime);

        QList<SyncFileItemPtr> completed;
        QVERIFY(syncUntilSettled(folder, &completed, 3));
        local.sort();
        QCOMPARE(folder.localTree(), local);
        // Copies stay here on a server that does not take them.
        QCOMPARE(folder.remoteTree(), (QStringList{copy + QStringLiteral("=other-copy"), QStringLiteral("R.txt=theirs")}));
        for (const auto &item : std::as_const(completed)) {
            QVERIFY2(item->_file != copy || item->_instruction != REZIR_INSTRUCTION_IGNORE, qPrintable(item->_errorString));
        }
        if (copyHere) {
            const QString kept = local.filter(QStringLiteral("=mine")).first().section(QLatin1Char('='), 0, 0);
            QCOMPARE(folder.journal->conflictRecord(kept.toUtf8()).basePath, QByteArray("R.txt"));
        }
        const auto again = folder.sync();
        QVERIFY(again.success);
        QCOMPARE(again.filesActedOnBesidesConflictCopies(), QString());
    }

    // A file of the user's own under the name a copy would take (synced
    // or not) is kept: the copy takes the next number, in the same run.
    void aFileUnderTheCopysNameIsKept()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.changeRemote(QStringLiteral("R.txt=base"));
        QVERIFY(syncUntilSettled(folder, nullptr, 3));
        const QString taken = Utility::makeConflictFileName(QStringLiteral("R.txt"), Utility::qDateTimeFromTime_t(editTime), QString());
        folder.changeLocal(QString(taken).replace(QLatin1Char(' '), QStringLiteral("%20")) + QStringLiteral("=my-own R.txt=mine"), editTime);
        folder.changeRemote(QStringLiteral("R.txt=theirs"), editTime + 10);

        QVERIFY(syncUntilSettled(folder, nullptr, 3));
        const QString copy = Utility::makeConflictFileName(QStringLiteral("R.txt"), Utility::qDateTimeFromTime_t(editTime), QString(), 2);
        QStringList local{QStringLiteral("R.txt=theirs"), taken + QStringLiteral("=my-own"), copy + QStringLiteral("=mine")};
        local.sort();
        QCOMPARE(folder.localTree(), local);
        // Copies stay here on a server that does not take them.
        QCOMPARE(folder.remoteTree(), QStringList{QStringLiteral("R.txt=theirs")});
        const auto again = folder.sync();
        QVERIFY(again.success);
        QCOMPARE(again.filesActedOnBesidesConflictCopies(), QString());
    }

    // A path near the limit of 4095 bytes: discovery takes it only when it
    // leaves the room the jobs' own names need (a temporary download name, a
    // conflict copy); else the item is an error that says so, each run, and
    // nothing else is left to do.
    void pathsNearTheLimit_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("pathBytes");
        QTest::addColumn<QChar>("letter");
        QTest::addColumn<bool>("refused");

        // A name of 100 bytes: the jobs' names need the room of its
        // temporary download name; a short one, the room of its copy.
        const QString longName = QString(96, QLatin1Char('f')) + QStringLiteral(".txt");
        const QString shortName = QStringLiteral("f.txt");
        const int lastTaken = int(NameLimits::maxPathBytes - NameLimits::roomForJobNames(100));
        const int lastTakenShort = int(NameLimits::maxPathBytes - NameLimits::roomForJobNames(5));
        const QChar ascii = QLatin1Char('d');
        // Folders of three-byte characters: the path takes three times as
        // many bytes as it has characters.
        const QChar wide = QChar(0x65E5);
        QTest::newRow("a server file whose path leaves the room comes down") << longName << lastTaken << ascii << false;
        QTest::newRow("a server file whose path leaves a byte too little is refused") << longName << lastTaken + 1 << ascii << true;
        QTest::newRow("a server file whose path takes 4090 bytes is refused") << longName << 4090 << ascii << true;
        QTest::newRow("a server file whose path takes 4095 bytes is refused") << longName << 4095 << ascii << true;
        QTest::newRow("a server file of a short name whose path leaves the room comes down")
            << shortName << lastTakenShort << ascii << false;
        QTest::newRow("a server file of a short name whose path leaves a byte too little is refused")
            << shortName << lastTakenShort + 1 << ascii << true;
        QTest::newRow("a server file below folders of three-byte characters that leaves the room comes down")
            << shortName << lastTakenShort << wide << false;
        QTest::newRow("a server file below folders of three-byte characters that leaves a byte too little is refused")
            << shortName << lastTakenShort + 1 << wide << true;
    }

    void pathsNearTheLimit()
    {
        QFETCH(QString, name);
        QFETCH(int, pathBytes);
        QFETCH(QChar, letter);
        QFETCH(bool, refused);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        const QString path = pathOfBytes(folder.localRoot, pathBytes, name, letter);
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
        const QString tooLong = pathBytes > NameLimits::maxPathBytes
            ? QStringLiteral("The path is longer than the local file system allows (4095 bytes).")
            : QStringLiteral("The path is too long to be synced: it must leave %1 bytes free below the local file system's limit "
                             "(4095 bytes) for the names the sync gives a file while it works on it.")
                  .arg(NameLimits::roomForJobNames(name.toUtf8().size()));
        QCOMPARE(item->_errorString, tooLong);
        QCOMPARE(folder.localTree(), expected);
    }

    // A file at the limits edited on both sides: its conflict copy is
    // shortened to fit, leaving the jobs the room any entry leaves, so both
    // edits are kept and the trees settle.
    void aConflictAtTheLimitsKeepsBothEdits_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("pathBytes");
        QTest::addColumn<QChar>("letter");
        QTest::addColumn<QString>("user");

        // As deep down as the sync takes a file of the name.
        const auto deepest = [](const QString &name) {
            const qsizetype nameBytes = name.toUtf8().size();
            return int(NameLimits::maxPathBytes - NameLimits::roomForJobNames(nameBytes));
        };
        const QChar ascii = QLatin1Char('d');
        const QString longer = QString(60, QLatin1Char('n')) + QStringLiteral(".txt");
        QTest::newRow("a file as deep down as the sync takes it, the user's name in its copy")
            << longer << deepest(longer) << ascii << QStringLiteral("Alice Example");
        for (const QString &name : QStringList{QStringLiteral("n"), QStringLiteral("n.md"), QStringLiteral("n.txt"),
                 QString(40, QLatin1Char('n')) + QStringLiteral(".txt")}) {
            QTest::addRow("a name of %d bytes as deep down as the sync takes it", int(name.size())) << name << deepest(name) << ascii << QString();
        }
        QTest::newRow("a file below folders of three-byte characters as deep down as the sync takes it")
            << longer << deepest(longer) << QChar(0x65E5) << QString();
        QTest::newRow("a name of exactly the longest length (255 bytes)") << QStringLiteral("日").repeated(85) << 0 << ascii << QString();
    }

    void aConflictAtTheLimitsKeepsBothEdits()
    {
        QFETCH(QString, name);
        QFETCH(int, pathBytes);
        QFETCH(QChar, letter);
        QFETCH(QString, user);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        takeConflictCopies(folder);
        folder.account->setDavDisplayName(user);
        const QString path = pathBytes > 0 ? pathOfBytes(folder.localRoot, pathBytes, name, letter) : QStringLiteral("A/") + name;
        folder.changeRemote(path + QStringLiteral("=base"));
        QVERIFY(syncUntilSettled(folder, nullptr, 3));
        folder.changeLocal(path + QStringLiteral("=mine"), editTime);
        folder.changeRemote(path + QStringLiteral("=theirs"), editTime + 10);

        QVERIFY(syncUntilSettled(folder, nullptr, 3));
        const QStringList tree = folder.localTree();
        QCOMPARE(tree, folder.remoteTree());
        QVERIFY2(tree.contains(path + QStringLiteral("=theirs")), qPrintable(tree.join(QLatin1Char('\n'))));
        const QStringList kept = tree.filter(QStringLiteral("=mine"));
        QCOMPARE(kept.size(), 1);
        const QString copy = kept.first().section(QLatin1Char('='), 0, 0);
        const QString stem = name.contains(QLatin1Char('.')) ? name.left(name.lastIndexOf(QLatin1Char('.'))) : name;
        QVERIFY2(Utility::isConflictFile(copy) && copy.startsWith(path.chopped(name.size()) + stem.left(10)), qPrintable(copy));
        // It keeps the type its extension tells.
        if (name.contains(QLatin1Char('.'))) {
            QVERIFY2(copy.endsWith(name.mid(name.lastIndexOf(QLatin1Char('.')))), qPrintable(copy));
        }
        // The copy leaves the jobs their room too, or it would not be synced.
        const qsizetype copyBytes = QFile::encodeName(folder.localRoot + copy).size();
        QVERIFY(copyBytes + NameLimits::roomForJobNames(QFile::encodeName(copy.section(QLatin1Char('/'), -1)).size()) <= NameLimits::maxPathBytes);
        const auto again = folder.sync();
        QVERIFY(again.success);
        QCOMPARE(again.filesActedOn(), QString());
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
