/*
 * Checks the virtual-files layer: the names of its modes, the test whether a folder can hold
 * virtual files, the answers worked out from the sync journal, and the backend for the mode off.
 * The journal tests fill a SyncJournalDb, hand its address to JournalVfs through start(), and then
 * ask about paths. start() has to come first there, since it is what gives the backend its
 * journal. Where a test changes pin states, pinRows() reads the table back for comparison.
 */
#include "rezir/rezir_file_stat.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "common/vfs.h"
#include "common/vfsoff.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <sqlite3.h>

using namespace FHX;

namespace FHX {
// The sync engine defines the item; the virtual-files layer only passes it
// on, so any object of that name will do here.
class SyncFileItem
{
};
}

namespace {

// A backend that keeps its pin states in the journal, as the plug-ins do.
class JournalVfs : public VfsOff
{
public:
    using VfsOff::VfsOff;

    // VfsOff answers for pin states and availability without the journal, so these three forward
    // to the lookups that do use it.
    Result<VfsItemAvailability, AvailabilityError> availabilityOf(const QString &path) { return availabilityInDb(path); }
    Optional<PinState> pinStateOf(const QString &path) { return pinStateInDb(path); }
    bool setPinStateOf(const QString &path, PinState state) { return setPinStateInDb(path, state); }

    // Copies of the parameters of each start(), in call order.
    QList<VfsSetupParams> started;

protected:
    void startImpl(const VfsSetupParams &params) override { started.append(params); }
};

// "path=state" pairs, sorted, as the flags table holds them.
QStringList pinRows(SyncJournalDb &journal)
{
    QStringList rows;
    const auto list = journal.internalPinStates().rawList();
    if (!list) {
        // A list that cannot be read must not look like an empty table, which is a valid result in
        // setPinStateInDb_data().
        return {QStringLiteral("unreadable")};
    }
    for (const auto &[path, state] : *list) {
        rows.append(QString::fromUtf8(path) + QLatin1Char('=') + QString::number(int(state)));
    }
    // Makes the result independent of the order in the table; expected lists have to be in sorted
    // order too.
    rows.sort();
    return rows;
}

// Stores a small record. Path and type are what the availability rows vary; file id and inode
// follow from the path.
void addRecord(SyncJournalDb &journal, const QByteArray &path, ItemType type)
{
    SyncJournalFileRecord record;
    record._path = path;
    record._type = type;
    record._modtime = 1700000000;
    record._etag = "etag";
    record._fileId = path;
    record._inode = quint64(qHash(path));
    QVERIFY(journal.setFileRecord(record));
}

} // namespace

class TestVfs : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;

    // The folder is shared by the whole test object, so each caller needs a database name of its
    // own.
    QString journalPath(const char *name) const { return _dir.filePath(QString::fromLatin1(name)); }

private Q_SLOTS:
    // Checks the way from mode to stored name and back. Two rows are not symmetric: xattr is a
    // name that gives no mode, and 42, which is no mode, comes back as off.
    void modeNames_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("modeOfName"); // -1: the name gives no mode

        QTest::newRow("off is stored as off") << int(Vfs::Off) << "off" << int(Vfs::Off);
        QTest::newRow("suffix files are stored as suffix") << int(Vfs::WithSuffix) << "suffix" << int(Vfs::WithSuffix);
        QTest::newRow("cloud files are stored as wincfapi") << int(Vfs::WindowsCfApi) << "wincfapi" << int(Vfs::WindowsCfApi);
        QTest::newRow("xattr has a name but is not read back") << int(Vfs::XAttr) << "xattr" << -1;
        QTest::newRow("an unknown mode is stored as off") << 42 << "off" << int(Vfs::Off);
    }

    void modeNames()
    {
        QFETCH(int, mode);
        QFETCH(QString, name);
        QFETCH(int, modeOfName);

        QCOMPARE(Vfs::modeToString(static_cast<Vfs::Mode>(mode)), name);
        const auto readBack = Vfs::modeFromString(name);
        // Since -1 marks a name without a mode, the mode values themselves must not be negative.
        QCOMPARE(bool(readBack), modeOfName >= 0);
        if (readBack) {
            QCOMPARE(int(*readBack), modeOfName);
        }
    }

    // Names are matched exactly, and none of these may fall back to Off: the caller has to be able
    // to tell an unknown name from a stored off.
    void namesWithoutMode_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("the empty name") << "";
        QTest::newRow("a name in other case") << "Off";
        QTest::newRow("the plug-in name of cloud files") << "cfapi";
        QTest::newRow("xattr") << "xattr";
    }

    void namesWithoutMode()
    {
        QFETCH(QString, name);
        QVERIFY(!Vfs::modeFromString(name));
    }

    // %tmp% stands for a folder that checkAvailability() creates for each row, as its path is not
    // known while the table is built.
    void checkAvailability_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("error"); // empty: available

        const QString missing = QStringLiteral("/no/such/folder/anywhere");
        QTest::newRow("off needs nothing, not even the folder") << missing << int(Vfs::Off) << "";
        QTest::newRow("suffix files need nothing, not even the folder") << missing << int(Vfs::WithSuffix) << "";
        QTest::newRow("cloud files refuse the root of a volume")
            << "/" << int(Vfs::WindowsCfApi) << "Please choose a different location. / is a drive. It doesn't support virtual files.";
        QTest::newRow("cloud files take a folder with user attributes where FUSE mounts")
            << "%tmp%" << int(Vfs::WindowsCfApi) << "";
        // None of the last three folders exists, so the answer has to come from the temporary
        // folder above them.
        QTest::newRow("cloud files judge a folder not made yet by the file system it will be on")
            << "%tmp%/not/made/yet" << int(Vfs::WindowsCfApi) << "";
        // This folder belongs to procfs, which takes no user attributes, so the refusal does not
        // depend on the disk the tests run on.
        QTest::newRow("cloud files refuse a file system without user attributes")
            << "/proc/self/fdinfo" << int(Vfs::WindowsCfApi) << "Please choose a different location. /proc/self/fdinfo isn't a NTFS file system. It doesn't support virtual files.";
    }

    void checkAvailability()
    {
        QFETCH(QString, path);
        QFETCH(int, mode);
        QFETCH(QString, error);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        path.replace(QLatin1String("%tmp%"), folder.path());
        error.replace(QLatin1String("%tmp%"), folder.path());

        const auto result = Vfs::checkAvailability(path, static_cast<Vfs::Mode>(mode));
        QCOMPARE(bool(result), error.isEmpty());
        if (!result) {
            QCOMPARE(result.error(), error);
        }
    }

    // Each row lists records and pin states as path:value and the path to ask about. The files at
    // or below that path give the kind of answer: placeholders, local files or both. The pin
    // states then decide between OnlineOnly and AllDehydrated, and between AlwaysLocal and
    // AllHydrated.
    void availabilityInDb_data()
    {
        QTest::addColumn<QStringList>("records"); // "path:type"
        QTest::addColumn<QStringList>("pins"); // "path:state"
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("availability"); // -1: error NoSuchItem

        const QString dir = QString::number(ItemTypeDirectory);
        const QString file = QString::number(ItemTypeFile);
        const QString virt = QString::number(ItemTypeVirtualFile);
        const QString toDownload = QString::number(ItemTypeVirtualFileDownload);
        const QString toDehydrate = QString::number(ItemTypeVirtualFileDehydration);
        const auto pin = [](PinState state) {
            return QString::number(int(state));
        };
        // The explicit QString matters where + makes a QStringBuilder: a deduced return type could
        // then refer to temporaries that are gone after the return.
        const auto rec = [](const char *path, const QString &type) -> QString {
            return QString::fromLatin1(path) + QLatin1Char(':') + type;
        };

        QTest::newRow("placeholders in an online-only folder are online only")
            << QStringList{rec("a", dir), rec("a/x", virt), rec("a/y", virt)} << QStringList{rec("a", pin(PinState::OnlineOnly))} << "a"
            << int(VfsItemAvailability::OnlineOnly);
        // Both files are placeholders, but a/y has a pin other than the OnlineOnly it would
        // inherit from a, so the answer cannot be OnlineOnly for the whole folder.
        QTest::newRow("placeholders under differing pins are all dehydrated")
            << QStringList{rec("a", dir), rec("a/x", virt), rec("a/y", virt)}
            << QStringList{rec("a", pin(PinState::OnlineOnly)), rec("a/y", pin(PinState::AlwaysLocal))} << "a"
            << int(VfsItemAvailability::AllDehydrated);
        // The pin sits on the root, written as an empty path, and a takes it over. A file marked
        // for download has no content yet and counts as a placeholder.
        QTest::newRow("a placeholder waiting for its download is still dehydrated")
            << QStringList{rec("a", dir), rec("a/x", toDownload)} << QStringList{rec("", pin(PinState::Unspecified))} << "a"
            << int(VfsItemAvailability::AllDehydrated);
        QTest::newRow("local files and placeholders are mixed")
            << QStringList{rec("a", dir), rec("a/x", file), rec("a/y", virt)} << QStringList{rec("a", pin(PinState::OnlineOnly))} << "a"
            << int(VfsItemAvailability::Mixed);
        // With no pin anywhere the effective state is AlwaysLocal. The next row pins a to
        // Unspecified and gets AllHydrated instead.
        QTest::newRow("local files without any pin are always local")
            << QStringList{rec("a", dir), rec("a/x", file)} << QStringList{} << "a" << int(VfsItemAvailability::AlwaysLocal);
        // a/y is marked for dehydration but still has its content, so it counts as a local file.
        QTest::newRow("local files without that pin are all hydrated")
            << QStringList{rec("a", dir), rec("a/x", file), rec("a/y", toDehydrate)} << QStringList{rec("a", pin(PinState::Unspecified))}
            << "a" << int(VfsItemAvailability::AllHydrated);
        QTest::newRow("the root covers every file")
            << QStringList{rec("a", dir), rec("a/x", file), rec("b", virt)} << QStringList{} << "" << int(VfsItemAvailability::Mixed);
        QTest::newRow("a single file answers for itself")
            << QStringList{rec("a", dir), rec("a/x", file), rec("a/y", virt)} << QStringList{} << "a/y"
            << int(VfsItemAvailability::AllDehydrated);
        // Folder records are not counted, so without a file below there is nothing to answer for.
        QTest::newRow("folders alone are no item")
            << QStringList{rec("a", dir), rec("a/b", dir)} << QStringList{} << "a" << -1;
        QTest::newRow("a pin state alone is no item") << QStringList{} << QStringList{rec("a", pin(PinState::OnlineOnly))} << "a" << -1;
        // These paths begin with the letter a, but none is a itself or starts with a/. In byte
        // order a.txt sorts before a/ and ab after it, so both edges are tried.
        QTest::newRow("files of a sibling with the same beginning do not count")
            << QStringList{rec("ab", dir), rec("ab/x", file), rec("a.txt", file)} << QStringList{} << "a" << -1;
    }

    void availabilityInDb()
    {
        QFETCH(QStringList, records);
        QFETCH(QStringList, pins);
        QFETCH(QString, path);
        QFETCH(int, availability);

        // Declared before the journal, so that the folder is removed after the journal in it has
        // been destroyed.
        QTemporaryDir folder;
        SyncJournalDb journal(folder.filePath(QStringLiteral(".sync_test.db")));
        for (const auto &record : std::as_const(records)) {
            // split() keeps empty parts, so ":1" gives an empty path, the root. A path with a
            // colon in it would not fit this format.
            const auto parts = record.split(QLatin1Char(':'));
            addRecord(journal, parts[0].toUtf8(), static_cast<ItemType>(parts[1].toInt()));
        }
        for (const auto &pin : std::as_const(pins)) {
            const auto parts = pin.split(QLatin1Char(':'));
            journal.internalPinStates().setForPath(parts[0].toUtf8(), static_cast<PinState>(parts[1].toInt()));
        }

        JournalVfs vfs;
        VfsSetupParams params;
        params.journal = &journal;
        vfs.start(params);

        const auto result = vfs.availabilityOf(path);
        if (availability < 0) {
            QVERIFY(!result);
            QCOMPARE(result.error(), Vfs::AvailabilityError::NoSuchItem);
        } else {
            QVERIFY(result);
            QCOMPARE(int(*result), availability);
        }
    }

    // A database that cannot be opened has to show as a failure: DbError for availability, no
    // value for a pin state, false for a change. A default answer would hide the failure from the
    // caller.
    void unreadableJournal()
    {
        // The journal cannot be created inside a folder that does not exist.
        SyncJournalDb journal(_dir.filePath(QStringLiteral("missing/.sync_test.db")));
        JournalVfs vfs;
        VfsSetupParams params;
        params.journal = &journal;
        vfs.start(params);

        const auto availability = vfs.availabilityOf(QStringLiteral("a"));
        QVERIFY(!availability);
        QCOMPARE(availability.error(), Vfs::AvailabilityError::DbError);
        QVERIFY(!vfs.pinStateOf(QStringLiteral("a")));
        QVERIFY(!vfs.setPinStateOf(QStringLiteral("a"), PinState::OnlineOnly));
    }

    // A path without a state of its own takes that of its nearest ancestor: a gets OnlineOnly from
    // the root, and a/b/c gets AlwaysLocal from a/b. a/bc merely begins like a/b, so it falls back
    // to the root.
    void pinStateInDb()
    {
        SyncJournalDb journal(journalPath(".sync_pinstate.db"));
        journal.internalPinStates().setForPath("", PinState::OnlineOnly);
        journal.internalPinStates().setForPath("a/b", PinState::AlwaysLocal);
        JournalVfs vfs;
        VfsSetupParams params;
        params.journal = &journal;
        vfs.start(params);

        QCOMPARE(*vfs.pinStateOf(QStringLiteral("a")), PinState::OnlineOnly);
        QCOMPARE(*vfs.pinStateOf(QStringLiteral("a/b/c")), PinState::AlwaysLocal);
        QCOMPARE(*vfs.pinStateOf(QStringLiteral("a/bc")), PinState::OnlineOnly);
    }

    // The rows start from the five states that setPinStateInDb() writes: a, a/b, a/b/c, ab and
    // a.txt. The last two resemble a but lie outside it, so a change at a must leave them.
    void setPinStateInDb_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("state");
        QTest::addColumn<QStringList>("rowsAfter");

        const auto row = [](const char *path, PinState state) -> QString {
            return QString::fromLatin1(path) + QLatin1Char('=') + QString::number(int(state));
        };
        const QStringList others = {row("a.txt", PinState::OnlineOnly), row("ab", PinState::OnlineOnly)};

        // Inherited is not stored as a row. It means having no state of one's own, so a, a/b and
        // a/b/c go.
        QTest::newRow("inherited removes the states at and below the path") << "a" << int(PinState::Inherited) << others;
        // The states of a/b and a/b/c are wiped so that the new state of a holds for everything
        // below it.
        QTest::newRow("another state leaves only the path's own below it")
            << "a" << int(PinState::AlwaysLocal) << QStringList{row("a", PinState::AlwaysLocal)} + others;
        QTest::newRow("a state for a file below leaves its folder alone")
            << "a/b/c" << int(PinState::Unspecified)
            << QStringList{row("a", PinState::OnlineOnly), row("a/b", PinState::AlwaysLocal), row("a/b/c", PinState::Unspecified)} + others;
        QTest::newRow("inherited at the root removes every state") << "" << int(PinState::Inherited) << QStringList{};
    }

    void setPinStateInDb()
    {
        QFETCH(QString, path);
        QFETCH(int, state);
        QFETCH(QStringList, rowsAfter);

        QTemporaryDir folder;
        SyncJournalDb journal(folder.filePath(QStringLiteral(".sync_test.db")));
        auto pins = journal.internalPinStates();
        pins.setForPath("a", PinState::OnlineOnly);
        pins.setForPath("a/b", PinState::AlwaysLocal);
        pins.setForPath("a/b/c", PinState::OnlineOnly);
        pins.setForPath("ab", PinState::OnlineOnly);
        pins.setForPath("a.txt", PinState::OnlineOnly);

        JournalVfs vfs;
        VfsSetupParams params;
        params.journal = &journal;
        vfs.start(params);

        QVERIFY(vfs.setPinStateOf(path, static_cast<PinState>(state)));
        // pinRows() sorts its result, while the expected rows are put together out of order.
        rowsAfter.sort();
        QCOMPARE(pinRows(journal), rowsAfter);
    }

    // Setting a state removes the states below the path and then stores the new one. When the
    // store fails, the removal has to be undone as well, or a/b and a/c would lose their states to
    // a change that did not happen.
    void failedPinStateChangeKeepsTheStatesBelow()
    {
        QTemporaryDir folder;
        const QString dbPath = folder.filePath(QStringLiteral(".sync_test.db"));
        SyncJournalDb journal(dbPath);
        journal.internalPinStates().setForPath("a/b", PinState::AlwaysLocal);
        journal.internalPinStates().setForPath("a/c", PinState::OnlineOnly);
        // Lets go of the database before a second connection changes its schema.
        journal.close();

        // The store of the new state fails after the wipe has run.
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(dbPath.toUtf8().constData(), &db), SQLITE_OK);
        // The trigger lives in the database file, so it still applies when the journal opens it
        // again. RAISE(ABORT) undoes the failing INSERT alone and leaves earlier statements of a
        // transaction in force, so the removal does not vanish by itself.
        QCOMPARE(sqlite3_exec(db,
                     "CREATE TRIGGER refuse_a BEFORE INSERT ON flags WHEN NEW.path = 'a' BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                     nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);

        JournalVfs vfs;
        VfsSetupParams params;
        params.journal = &journal;
        vfs.start(params);

        QVERIFY(!vfs.setPinStateOf(QStringLiteral("a"), PinState::OnlineOnly));
        // 1 is AlwaysLocal and 2 is OnlineOnly, the states stored at the beginning.
        QCOMPARE(pinRows(journal), (QStringList{QStringLiteral("a/b=1"), QStringLiteral("a/c=2")}));
        // Nothing of the failed change reaches the disk with a later commit.
        journal.commit(QStringLiteral("test"));
        // After closing, the rows come from the file and not from a transaction that is still
        // open.
        journal.close();
        QCOMPARE(pinRows(journal), (QStringList{QStringLiteral("a/b=1"), QStringLiteral("a/c=2")}));
    }

    // start() keeps its own copy of the parameters, so a change to the caller's struct afterwards
    // has no effect. A later start replaces the whole set: the second one names no journal, and
    // the earlier pointer must not linger.
    void paramsAreKeptFromStart()
    {
        JournalVfs vfs;
        const VfsSetupParams &before = vfs.params();
        QVERIFY(before.localPath.isEmpty() && before.displayName.isEmpty() && before.alias.isEmpty());
        QVERIFY(before.navigationPaneClsid.isEmpty() && before.remotePath.isEmpty());
        QVERIFY(before.account.isNull());
        QCOMPARE(before.journal, nullptr);
        QVERIFY(before.providerName.isEmpty() && before.providerVersion.isEmpty());
        QVERIFY(!before.hasMultipleAccounts);

        SyncJournalDb journal(journalPath(".sync_params.db"));
        VfsSetupParams params;
        params.localPath = QStringLiteral("/home/user/Tessarine/");
        params.displayName = QStringLiteral("Tessarine");
        params.alias = QStringLiteral("1");
        params.navigationPaneClsid = QStringLiteral("{6b1f4c3e-0000-4000-8000-000000000001}");
        params.remotePath = QStringLiteral("/Documents/");
        params.journal = &journal;
        params.providerName = QStringLiteral("Tessarine");
        params.providerVersion = QStringLiteral("33.0.7");
        params.hasMultipleAccounts = true;
        vfs.start(params);
        params.localPath = QStringLiteral("/elsewhere/");

        const VfsSetupParams &after = vfs.params();
        QCOMPARE(after.localPath, QStringLiteral("/home/user/Tessarine/"));
        QCOMPARE(after.displayName, QStringLiteral("Tessarine"));
        QCOMPARE(after.alias, QStringLiteral("1"));
        QCOMPARE(after.navigationPaneClsid, QStringLiteral("{6b1f4c3e-0000-4000-8000-000000000001}"));
        QCOMPARE(after.remotePath, QStringLiteral("/Documents/"));
        QCOMPARE(after.journal, &journal);
        QCOMPARE(after.providerName, QStringLiteral("Tessarine"));
        QCOMPARE(after.providerVersion, QStringLiteral("33.0.7"));
        QVERIFY(after.hasMultipleAccounts);
        QCOMPARE(vfs.started.size(), 1);
        QCOMPARE(vfs.started.first().localPath, QStringLiteral("/home/user/Tessarine/"));

        VfsSetupParams other;
        other.alias = QStringLiteral("2");
        vfs.start(other);
        QCOMPARE(vfs.params().alias, QStringLiteral("2"));
        QCOMPARE(vfs.params().journal, nullptr);
    }

    // The backend is asked before any start() and about a file that does not exist. Metadata
    // updates and conversions still report Ok, and questions are answered as for a fully local
    // tree, so callers need no special case for off.
    void offAnswersAsIfEveryFileWereLocal()
    {
        VfsOff vfs;
        const SyncFileItem item;
        const QString missing = QStringLiteral("/no/such/file");

        QCOMPARE(vfs.mode(), Vfs::Off);
        QVERIFY(vfs.fileSuffix().isEmpty());
        QVERIFY(!vfs.socketApiPinStateActionsShown());
        QVERIFY(!vfs.isHydrating());

        const auto metadata = vfs.updateMetadata(item, missing, QString());
        QVERIFY(metadata);
        QCOMPARE(*metadata, Vfs::ConvertToPlaceholderResult::Ok);
        const auto converted = vfs.convertToPlaceholder(missing, item, QString(), Vfs::AllMetadata);
        QVERIFY(converted);
        QCOMPARE(*converted, Vfs::ConvertToPlaceholderResult::Ok);
        // Off has no placeholder to mark: an error, with nothing to say.
        const auto marked = vfs.updatePlaceholderMarkInSync(missing, item);
        QVERIFY(!marked);
        QCOMPARE(marked.error(), QString());

        QVERIFY(vfs.isPlaceHolderInSync(missing));
        QVERIFY(vfs.createPlaceholder(item));
        QVERIFY(vfs.createPlaceholders({SyncFileItemPtr::create()}));
        QVERIFY(vfs.dehydratePlaceholder(item));
        QVERIFY(!vfs.needsMetadataUpdate(item));
        QVERIFY(!vfs.isDehydratedPlaceholder(missing));

        rezir_file_stat_s entry;
        entry.path = "name";
        // The test sets just the path, and the type must read ItemTypeSkip after the refusal.
        QVERIFY(!vfs.statTypeVirtualFile(&entry, nullptr));
        QCOMPARE(entry.type, ItemTypeSkip);

        QVERIFY(vfs.setPinState(QStringLiteral("a"), PinState::OnlineOnly));
        // The new state was accepted but is not kept: the answer stays AlwaysLocal.
        QCOMPARE(*vfs.pinState(QStringLiteral("a")), PinState::AlwaysLocal);
        const auto availability = vfs.availability(QStringLiteral("no/such/path"), Vfs::AvailabilityRecursivity::RecursiveAvailability);
        QVERIFY(availability);
        QCOMPARE(*availability, VfsItemAvailability::AlwaysLocal);

        // The slot and the lifecycle calls are accepted and change nothing.
        vfs.start(VfsSetupParams());
        vfs.fileStatusChanged(missing, SyncFileStatus(SyncFileStatus::TagSyncing));
        vfs.stop();
        vfs.unregisterFolder();
        QCOMPARE(vfs.mode(), Vfs::Off);
    }
};

QTEST_GUILESS_MAIN(TestVfs)
#include "tst_vfs.moc"
