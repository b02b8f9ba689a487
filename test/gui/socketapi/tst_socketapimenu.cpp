// The context menu the socket API serves, over journal records made for each
// case: which entries come, in which order, enabled or not.

#include "socketapifixture.h"

#include "account/account.h"

#include <QtCore/QDateTime>

using namespace FHX;
using namespace SocketApiFixture;

namespace {

// Drives a SocketApi from end to end: descriptions of files and folders become real entries on
// disk plus, if wanted, journal records, then a client asks for the menu by path and the reply is
// compared line by line. Table rows carry lists of these descriptions, with a parent folder ahead
// of the file inside it. The server, API, main folder and client are built once and shared, so
// what one row writes is still there for later rows. A second folder, with placeholder support,
// exists only during the test of selections and pin states.
struct Item
{
    // Relative to the folder's root. The rows fill this struct by position, as in {path, true}, so
    // the path and the directory flag must remain the first two fields.
    QString path;
    bool directory = false;
    // No record when empty; else the server's permission letters.
    bool hasRecord = true;
    // The default holds R but neither C nor K, and the rows turn on these letters. It has no
    // effect when hasRecord is false, because place() then stops before building a record.
    QString permissions = QStringLiteral("GWDNVR");
    bool isShared = false;
    // Stays false in every row, so an item with isShared set counts as shared by somebody else.
    bool sharedByMe = false;
    // Empty means no lock: place() then leaves out the whole lock state, and the display name and
    // lockLeft are ignored.
    QString lockOwner;
    QString lockOwnerName;
    // Seconds from now until the lock ends.
    qint64 lockLeft = 0;
};

} // namespace

// Lets QList<Item> be a column type of the test table. The macro has to stand at global scope,
// hence after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Item)

class TestSocketApiMenu : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so even without cleanupTestCase() the client goes
    // first, then the folder, then the API that the folder was made with, and the setup last.
    Setup _setup;
    std::unique_ptr<SocketApi> _api;
    std::unique_ptr<Folder> _folder;
    std::unique_ptr<Client> _client;

    // Returns the entries between the BEGIN and END lines, so an empty list means that a complete
    // but empty menu arrived. A timeout or a wrong first line gives a single "no menu: " entry
    // with the lines received, which matches no expected list and shows up in the QCOMPARE output.
    QStringList menuFor(const QString &argument)
    {
        _client->send(QStringLiteral("GET_MENU_ITEMS:%1\n").arg(argument).toUtf8());
        QStringList lines;
        // value(0) yields an empty string when nothing was received, where indexing an empty list
        // would be invalid.
        if (!_client->waitFor(QStringLiteral("GET_MENU_ITEMS:END"), &lines) || lines.value(0) != QLatin1String("GET_MENU_ITEMS:BEGIN")) {
            return {QStringLiteral("no menu: ") + lines.join(QLatin1Char('|'))};
        }
        return lines.mid(1);
    }

    // Creates the item on disk and, if it has one, its journal record. It reports failure as a
    // bool because QVERIFY does a plain return and cannot be used in a function with a result;
    // callers wrap the call in QVERIFY instead.
    bool place(Folder *folder, const Item &item)
    {
        // Plain concatenation, which relies on the folder's path ending with a slash.
        const QString local = folder->path() + item.path;
        // Binary content, so that no direct editor takes the file; a text
        // file would be offered for editing.
        const QByteArray content = item.path.endsWith(QLatin1String(".md")) ? QByteArray("# notes\n") : QByteArray("\x01\x02\x03\x00", 4);
        // Creating the child "inside" creates the directory itself along the way. mkpath also
        // succeeds when the path already exists, so two rows can both place "closed".
        if (item.directory ? !QDir().mkpath(local + QStringLiteral("/inside")) : !writeFile(local, content)) {
            return false;
        }
        if (!item.hasRecord) {
            return true;
        }
        SyncJournalFileRecord record;
        record._path = item.path.toUtf8();
        record._type = item.directory ? ItemTypeDirectory : ItemTypeFile;
        // The etag, file id and modification time are the same for every record, so differences
        // between menus come from the other fields.
        record._etag = "etag";
        record._fileId = "00000042instance";
        record._modtime = 1;
        record._remotePerm = RemotePermissions::fromServerString(item.permissions,
            RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, QMap<QString, QString>());
        record._isShared = item.isShared;
        record._sharedByMe = item.sharedByMe;
        if (!item.lockOwner.isEmpty()) {
            record._lockstate._locked = true;
            record._lockstate._lockOwnerId = item.lockOwner;
            record._lockstate._lockOwnerDisplayName = item.lockOwnerName;
            record._lockstate._lockOwnerType = int(SyncFileItemEnums::LockOwnerType::UserLock);
            record._lockstate._lockTimeout = 3600;
            // The start time is set back so that start plus timeout falls lockLeft seconds from
            // now. With 90 left, the lock began 3510 seconds ago and runs for 3600; with -30 it
            // began 3630 seconds ago and ended 30 seconds ago.
            record._lockstate._lockTime = QDateTime::currentSecsSinceEpoch() + item.lockLeft - 3600;
        }
        return bool(folder->journalDb().setFileRecord(record));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The sharing capability is set on the emulator in the start callback, and the check below
        // confirms that it reached the account. File locking is not switched on here but is
        // checked too, since the rows expect lock entries. If a check in this function fails, Qt
        // Test skips the test functions.
        QVERIFY(_setup.start(this, [](Emulator::ServerEmulator &server) {
            server.state().setCapability(QStringLiteral("files_sharing/api_enabled"), true);
        }));
        QVERIFY(_setup.account->capabilities().shareAPI());
        QVERIFY(_setup.account->capabilities().filesLockAvailable());
        _api = std::make_unique<SocketApi>(_setup.host.get());
        _folder = _setup.makeFolder(_api.get());
        _client = std::make_unique<Client>(_api->serverPath());
        QVERIFY(_client->connected);
        QVERIFY(_client->roundTrip());
    }

    void cleanupTestCase()
    {
        // Takes things down in the reverse order of their creation. The folder was given a raw
        // pointer to the API, so it is dropped while the API still exists.
        _client.reset();
        _setup.dropFolder(_folder);
        _api.reset();
    }

    void entriesOfOneItem_data()
    {
        // Each row below must stream its values in this column order and with exactly these types,
        // as must the QFETCH calls in entriesOfOneItem().
        QTest::addColumn<QList<Item>>("items");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QStringList>("expected");

        // An entry reads MENU_ITEM:command:flags:label, where the flag d marks it as disabled and
        // an empty field as enabled.
        const QString activity = QStringLiteral("MENU_ITEM:ACTIVITY::Activity");
        const QString open = QStringLiteral("MENU_ITEM:OPEN_PRIVATE_LINK::Open in browser");
        const QString lock = QStringLiteral("MENU_ITEM:LOCK_FILE::Lock file");
        const QString share = QStringLiteral("MENU_ITEM:SHARE::Share options");
        const QString copy = QStringLiteral("MENU_ITEM:COPY_PRIVATE_LINK::Copy internal link");
        // Disabled in every row of this table, for synced files as well.
        const QString actionsOff = QStringLiteral("MENU_ITEM:FILE_ACTIONS:d:File actions");

        QTest::newRow("a synced file offers everything enabled")
            << QList<Item>{{QStringLiteral("synced.dat")}} << QStringLiteral("synced.dat")
            << QStringList{activity, open, lock, share, copy, actionsOff};

        // The entry keeps its place and its label "Open in browser"; only the command changes from
        // OPEN_PRIVATE_LINK to EDIT. The .md ending also makes place() write text content.
        QTest::newRow("a synced file that a direct editor handles is opened there")
            << QList<Item>{{QStringLiteral("notes.md")}} << QStringLiteral("notes.md")
            << QStringList{activity, QStringLiteral("MENU_ITEM:EDIT::Open in browser"), lock, share, copy, actionsOff};

        // Without a record the activity, link and share entries are still listed but disabled,
        // while Lock file stays enabled.
        Item fresh{QStringLiteral("fresh.dat")};
        fresh.hasRecord = false;
        QTest::newRow("a new file in the root is not on the server yet and needs no move")
            << QList<Item>{fresh} << QStringLiteral("fresh.dat")
            << QStringList{QStringLiteral("MENU_ITEM:ACTIVITY:d:Activity"), QStringLiteral("MENU_ITEM:OPEN_PRIVATE_LINK:d:Open in browser"), lock,
                   QStringLiteral("MENU_ITEM:SHARE:d:Share options"), QStringLiteral("MENU_ITEM:COPY_PRIVATE_LINK:d:Copy internal link"), actionsOff};

        Item closedDir{QStringLiteral("closed"), true};
        // Same as the default; what counts is that C and K are missing. The folder "open" below
        // has the same letters plus these two, and its new file gets no move or delete entry.
        closedDir.permissions = QStringLiteral("GWDNVR");
        Item inClosed{QStringLiteral("closed/new.dat")};
        inClosed.hasRecord = false;
        QTest::newRow("a new file where files may not be added is offered a move or deletion")
            << QList<Item>{closedDir, inClosed} << QStringLiteral("closed/new.dat")
            << QStringList{QStringLiteral("MENU_ITEM:ACTIVITY:d:Activity"), QStringLiteral("MENU_ITEM:OPEN_PRIVATE_LINK:d:Open in browser"), lock,
                   QStringLiteral("MENU_ITEM:SHARE:d:Share options"), QStringLiteral("MENU_ITEM:COPY_PRIVATE_LINK:d:Copy internal link"), actionsOff,
                   QStringLiteral("MENU_ITEM:MOVE_ITEM::Move and upload…"), QStringLiteral("MENU_ITEM:DELETE_ITEM::Delete")};

        Item openDir{QStringLiteral("open"), true};
        openDir.permissions = QStringLiteral("GWDNVRCK");
        Item inOpen{QStringLiteral("open/new.dat")};
        inOpen.hasRecord = false;
        QTest::newRow("a new file where files may be added needs no move")
            << QList<Item>{openDir, inOpen} << QStringLiteral("open/new.dat")
            << QStringList{QStringLiteral("MENU_ITEM:ACTIVITY:d:Activity"), QStringLiteral("MENU_ITEM:OPEN_PRIVATE_LINK:d:Open in browser"), lock,
                   QStringLiteral("MENU_ITEM:SHARE:d:Share options"), QStringLiteral("MENU_ITEM:COPY_PRIVATE_LINK:d:Copy internal link"), actionsOff};

        // Only the "(conflicted copy …)" part of the name sets this apart from fresh.dat, and it
        // adds the resolve entry at the end.
        Item conflict{QStringLiteral("notes (conflicted copy 2024-05-01 101010).dat")};
        conflict.hasRecord = false;
        QTest::newRow("a new conflict copy in the root can be resolved")
            << QList<Item>{conflict} << conflict.path
            << QStringList{QStringLiteral("MENU_ITEM:ACTIVITY:d:Activity"), QStringLiteral("MENU_ITEM:OPEN_PRIVATE_LINK:d:Open in browser"), lock,
                   QStringLiteral("MENU_ITEM:SHARE:d:Share options"), QStringLiteral("MENU_ITEM:COPY_PRIVATE_LINK:d:Copy internal link"), actionsOff,
                   QStringLiteral("MENU_ITEM:RESOLVE_CONFLICT::Resolve conflict…")};

        // Keeps its record, so the usual entries are enabled. The closed parent brings move and
        // delete entries instead of the resolve one, with labels that differ from those for a new
        // file.
        Item conflictInClosed{QStringLiteral("closed/notes (conflicted copy 2024-05-01 101010).dat")};
        QTest::newRow("a synced conflict copy where files may not be added is offered a move")
            << QList<Item>{closedDir, conflictInClosed} << conflictInClosed.path
            << QStringList{activity, open, lock, share, copy, actionsOff, QStringLiteral("MENU_ITEM:MOVE_ITEM::Move and rename…"),
                   QStringLiteral("MENU_ITEM:DELETE_ITEM::Delete local changes")};

        Item fixedConflict{QStringLiteral("fixed (conflicted copy 2024-05-01 101010).dat")};
        // Compared with the default, D, N and V are gone, and with them any conflict entry,
        // although the name still has the conflict form.
        fixedConflict.permissions = QStringLiteral("GWR");
        QTest::newRow("a synced conflict copy that may not be changed gets no conflict entry")
            << QList<Item>{fixedConflict} << fixedConflict.path << QStringList{activity, open, lock, share, copy, actionsOff};

        Item sharedWithMe{QStringLiteral("theirs.dat")};
        // Shared, but not by me, adds the entry for leaving. The missing R separately replaces
        // Share options with the disabled line about resharing.
        sharedWithMe.isShared = true;
        sharedWithMe.permissions = QStringLiteral("GWDNVS");
        QTest::newRow("a file shared with me that I may not reshare can be left")
            << QList<Item>{sharedWithMe} << sharedWithMe.path
            << QStringList{activity, open, lock, QStringLiteral("MENU_ITEM:LEAVESHARE::Leave this share"),
                   QStringLiteral("MENU_ITEM:DISABLED:d:Resharing this file is not allowed"), copy, actionsOff};

        Item noReshareDir{QStringLiteral("noreshare"), true};
        noReshareDir.permissions = QStringLiteral("GWDNVCK");
        QTest::newRow("a folder without reshare permission says so, and a folder has no activity nor locks")
            << QList<Item>{noReshareDir} << noReshareDir.path
            << QStringList{open, QStringLiteral("MENU_ITEM:DISABLED:d:Resharing this folder is not allowed"), copy, actionsOff};

        // Describes a synced file with a lock. The owner id decides whether the lock is mine, and
        // the rows count on the account's user being alice; any other owner gets the display name
        // Bob.
        const auto locked = [](const QString &name, const QString &owner, qint64 left) {
            Item item{name};
            item.lockOwner = owner;
            item.lockOwnerName = owner == QLatin1String("alice") ? QStringLiteral("Alice") : QStringLiteral("Bob");
            item.lockLeft = left;
            return item;
        };
        // The two disabled lines about the lock come before the usual entries. Lock file is
        // absent, and Unlock file takes its place only when the lock is mine.
        const auto lockedLines = [&](const QString &name, int minutes, bool mine) {
            QStringList lines{QStringLiteral("MENU_ITEM:LOCKED_FILE_OWNER:d:Locked by ") + name,
                QStringLiteral("MENU_ITEM:LOCKED_FILE_DATE:d:Expires in %1 minutes").arg(minutes), activity, open};
            if (mine) {
                lines << QStringLiteral("MENU_ITEM:UNLOCK_FILE::Unlock file");
            }
            return lines << share << copy << actionsOff;
        };
        QTest::newRow("another user's lock shows its owner and cannot be lifted, a lock in the past expires in 0 minutes")
            << QList<Item>{locked(QStringLiteral("locked1.dat"), QStringLiteral("bob"), -30)} << QStringLiteral("locked1.dat")
            << lockedLines(QStringLiteral("Bob"), 0, false);
        // Minutes are rounded down. Since the clock runs on between writing the record and asking,
        // 90 leaves about 30 seconds before the answer would drop to 0 minutes, and 119 leaves
        // about 59.
        QTest::newRow("a lock with 90 seconds left expires in 1 minute")
            << QList<Item>{locked(QStringLiteral("locked2.dat"), QStringLiteral("bob"), 90)} << QStringLiteral("locked2.dat")
            << lockedLines(QStringLiteral("Bob"), 1, false);
        QTest::newRow("my own lock with 119 seconds left can be lifted")
            << QList<Item>{locked(QStringLiteral("locked3.dat"), QStringLiteral("alice"), 119)} << QStringLiteral("locked3.dat")
            << lockedLines(QStringLiteral("Alice"), 1, true);
    }

    void entriesOfOneItem()
    {
        QFETCH(QList<Item>, items);
        QFETCH(QString, asked);
        QFETCH(QStringList, expected);

        // Goes in list order, so a parent folder and its record exist before the file inside it is
        // placed.
        for (const Item &item : std::as_const(items)) {
            QVERIFY(place(_folder.get(), item));
        }
        QCOMPARE(menuFor(_folder->path() + asked), expected);
    }

    void selectionsOverFoldersAndAvailability()
    {
        // The second folder hangs on the same API, so one client can ask about both folders, alone
        // or in one selection.
        auto placeholders = _setup.makeFolder(_api.get(), Vfs::WithSuffix);
        // These are ordinary files with content and a record, so both start out as available
        // locally; only their pin states differ.
        QVERIFY(place(placeholders.get(), {QStringLiteral("pinned.dat")}));
        QVERIFY(place(placeholders.get(), {QStringLiteral("plain.dat")}));
        QVERIFY(placeholders->vfs().setPinState(QStringLiteral("pinned.dat"), PinState::AlwaysLocal));
        QVERIFY(placeholders->vfs().setPinState(QStringLiteral("plain.dat"), PinState::Unspecified));
        // Joins several paths into the argument of one request. The synced.dat used next is not
        // placed here; it comes from the first row of entriesOfOneItem().
        const QChar separator(0x1E);

        // Paths of two folders get no entries at all.
        QCOMPARE(menuFor(_folder->path() + QStringLiteral("synced.dat") + separator + placeholders->path() + QStringLiteral("pinned.dat")),
            QStringList());

        // A pinned and an unpinned local file are available locally, and
        // both actions are offered.
        QCOMPARE(menuFor(placeholders->path() + QStringLiteral("pinned.dat") + separator + placeholders->path() + QStringLiteral("plain.dat")),
            (QStringList{QStringLiteral("MENU_ITEM:CURRENT_PIN:d:Currently available locally"),
                QStringLiteral("MENU_ITEM:MAKE_AVAILABLE_LOCALLY::Make always available locally"),
                QStringLiteral("MENU_ITEM:MAKE_ONLINE_ONLY::Free up local space")}));

        // A pinned one alone cannot be pinned again.
        const QStringList single = menuFor(placeholders->path() + QStringLiteral("pinned.dat"));
        // Only the last three entries matter here, as a single file also gets the usual ones
        // before them. If menuFor() failed, its list of one gives mid(-2), which returns the whole
        // list, so the failure text still appears. The extra parentheses keep the macro from
        // splitting the braced list at its commas.
        QCOMPARE(single.mid(single.size() - 3),
            (QStringList{QStringLiteral("MENU_ITEM:CURRENT_PIN:d:Always available locally"),
                QStringLiteral("MENU_ITEM:MAKE_AVAILABLE_LOCALLY:d:Make always available locally"),
                QStringLiteral("MENU_ITEM:MAKE_ONLINE_ONLY::Free up local space")}));

        // Paths outside every folder or an empty selection give nothing.
        QCOMPARE(menuFor(QStringLiteral("/nowhere/x.dat")), QStringList());
        // The request is then GET_MENU_ITEMS: with nothing after the colon, and it must still be
        // answered with BEGIN and END, or menuFor() would return its failure entry.
        QCOMPARE(menuFor(QString()), QStringList());
        _setup.dropFolder(placeholders);
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so its moc code has to be included after it
// in the same file.
QTEST_MAIN(TestSocketApiMenu)
#include "tst_socketapimenu.moc"
