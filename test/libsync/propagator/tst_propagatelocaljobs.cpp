// The jobs that change the local sync folder on the server's behalf: folder
// creation, removal and rename, each against a real folder on disk and a
// journal file.

#include "localjobsfixture.h"

#include "journalrecords.h"
#include "logcapture.h"
#include "rawjournal.h"

#include "rezir/excludedfiles.h"

#include <QtCore/QDirIterator>

using namespace FHX;
using namespace LocalJobs;

// Runs each local job alone against a real folder and journal. A test puts files and records in
// place, makes the item as discovery would, lets `run` carry out the job, and then compares the
// disk, the journal, the item's status and whether another sync is asked for. Relative paths are
// cut from absolute ones by the length of `_local`, which therefore has to end with its slash.
class TestPropagateLocalJobs : public QObject, public LocalJobsFixture
{
    Q_OBJECT

    // A synced file "gone.txt", or a synced folder "Gone" holding "a.txt"
    // and "sub/b.txt", on disk and in the journal; the removal's item as
    // discovery made it.
    SyncFileItemPtr seedRemoval(const QString &removed)
    {
        // The time is set before the record is made, since the record and the item are both taken
        // from what is on disk at that moment. Results go unchecked here because QVERIFY returns
        // without a value and cannot stand in a function that returns an item.
        if (removed == QLatin1String("gone.txt")) {
            writeFile(local(removed), "aa");
            FileSystem::setModTime(local(removed), baseTime);
            seedRecordAsOnDisk(removed, ItemTypeFile);
            return removalAsSeen(removed, ItemTypeFile);
        }
        // No folder is made by hand: writeFile is relied on to create `Gone` and `Gone/sub` on the
        // way to the files.
        for (const auto &[path, content] : {std::pair(QStringLiteral("Gone/a.txt"), QByteArray("aa")),
                 std::pair(QStringLiteral("Gone/sub/b.txt"), QByteArray("bb"))}) {
            writeFile(local(path), content);
            FileSystem::setModTime(local(path), baseTime);
        }
        // Records follow only after both files are written, because adding an entry changes the
        // time of the folder that holds it. The ending .txt tells files from folders, so a new
        // seeded file needs it too.
        for (const QString &path : {QStringLiteral("Gone"), QStringLiteral("Gone/a.txt"), QStringLiteral("Gone/sub"), QStringLiteral("Gone/sub/b.txt")}) {
            seedRecordAsOnDisk(path, path.endsWith(QLatin1String(".txt")) ? ItemTypeFile : ItemTypeDirectory);
        }
        return removalAsSeen(removed, ItemTypeDirectory);
    }

    // Tells the job what discovery saw inside the folder, as the job tree's
    // builder does from the items: everything on disk now, or, without
    // `readInside`, only the folder's own entries.
    void seeInside(PropagateLocalRemove &job, const QString &folder, bool readInside)
    {
        // Has to run before a test makes its late change, or the change would count as seen.
        // Hidden entries are listed too, as a removal would meet them as well.
        QDirIterator it(local(folder), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            readInside ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
        while (it.hasNext()) {
            const QString path = it.next();
            const auto item = removalAsSeen(path.mid(_local.size()), it.fileInfo().isDir() ? ItemTypeDirectory : ItemTypeFile);
            // The key is the absolute local path, unlike the relative path in the item. A test
            // that adds or replaces an entry by hand has to use `local(...)` for the same key.
            job.seenEntries.insert(path, item->seenLocalEntry());
        }
    }

    // The local folder's entries, as "dir/" and "path=content".
    QStringList localTree() const
    {
        QStringList out;
        QDirIterator it(_local, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = path.mid(_local.size());
            // Both branches are made QString explicitly because `+` on strings may give a
            // different helper type for each, and the conditional needs one common type. File
            // contents end up inside the entry, so tests that write their expectation as
            // space-separated words must use contents without spaces.
            out << (it.fileInfo().isDir() ? QString(relative + QLatin1Char('/'))
                                          : QString(relative + QLatin1Char('=') + QString::fromUtf8(readFile(path))));
        }
        // A directory is listed in no fixed order, so the result is sorted to be comparable.
        out.sort();
        return out;
    }

    QStringList trashContents() const
    {
        // A trash folder that was never created gives an empty list as well, so an empty result
        // means that nothing arrived, whether or not the trash exists.
        return QDir(_dir->filePath(QStringLiteral("data/Trash/files"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private Q_SLOTS:
    // Qt Test calls init and cleanup around every row of a table, not just around each function,
    // so no row sees what an earlier one left on disk or in the journal.
    void init() { setUpFolder(); }
    void cleanup() { tearDownFolder(); }

    // --- folder creation ---

    void mkdir_data()
    {
        QTest::addColumn<QString>("existing"); // "file", "folder", "link" or empty
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("created");
        QTest::newRow("a new folder is created")
            << QString() << int(REZIR_INSTRUCTION_NEW) << int(SyncFileItem::Success) << QString() << true;
        QTest::newRow("a folder already there counts as created")
            << QStringLiteral("folder") << int(REZIR_INSTRUCTION_NEW) << int(SyncFileItem::Success) << QString() << true;
        QTest::newRow("a file in the way of a new folder stays and the creation fails")
            << QStringLiteral("file") << int(REZIR_INSTRUCTION_NEW) << int(SyncFileItem::NormalError)
            << QStringLiteral("Could not create folder %1") << false;
        QTest::newRow("a file in the way of a type change is deleted")
            << QStringLiteral("file") << int(REZIR_INSTRUCTION_TYPE_CHANGE) << int(SyncFileItem::Success) << QString() << true;
        // The rows for a type change differ only in the late edit. Replacing the file is allowed
        // just as long as it is still the one discovery saw; otherwise the job stops with a soft
        // error and leaves it.
        QTest::newRow("a file edited with its time put back in the way of a type change stays")
            << QStringLiteral("edited file") << int(REZIR_INSTRUCTION_TYPE_CHANGE) << int(SyncFileItem::SoftError)
            << QStringLiteral("File has changed since discovery") << false;
        QTest::newRow("a file in the way of a conflict becomes a conflict copy")
            << QStringLiteral("file") << int(REZIR_INSTRUCTION_CONFLICT) << int(SyncFileItem::Conflict) << QString() << true;
        QTest::newRow("a link in the way is not taken for the folder")
            << QStringLiteral("link") << int(REZIR_INSTRUCTION_NEW) << int(SyncFileItem::NormalError)
            << QStringLiteral("Could not create folder %1") << false;
    }

    void mkdir()
    {
        QFETCH(QString, existing);
        QFETCH(int, instruction);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(bool, created);
        const QString folder = local(QStringLiteral("Docs"));
        const QString outside = _dir->filePath(QStringLiteral("outside"));
        // Matches both "file" and "edited file"; the second starts out the same and is changed
        // further down, after the item has noted what it saw.
        if (existing.endsWith(QLatin1String("file"))) {
            QVERIFY(writeFile(folder, "blocking"));
            QVERIFY(FileSystem::setModTime(folder, baseTime));
        } else if (existing == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(folder));
        } else if (existing == QLatin1String("link")) {
            // The link points to a real folder outside the sync folder. A check that follows links
            // would take it for the wanted folder, and later files would be written outside.
            QVERIFY(QDir().mkdir(outside));
            QVERIFY(QFile::link(outside, folder));
        }

        auto item = makeItem(QStringLiteral("Docs"), ItemTypeDirectory, SyncInstructions(instruction));
        if (existing.endsWith(QLatin1String("file"))) {
            // What discovery saw of the file the server's folder replaces.
            item->_previousSize = 8;
            item->_previousModtime = baseTime;
            // Size 8 is the length of "blocking". The identity is read from the disk now, so this
            // has to come before the edit below; afterwards the item would describe the edited
            // file and the job would delete it.
            QVERIFY(item->noteLocalIdentity(folder));
        }
        if (existing == QLatin1String("edited file")) {
            // The change time moves on with the next tick of the clock.
            QTest::qWait(20);
            // "edited!!" has 8 bytes like "blocking", and the next line puts the old time back.
            // Size and time therefore agree with what discovery saw, and only the identity noted
            // above can tell the difference.
            QVERIFY(writeFile(folder, "edited!!"));
            QVERIFY(FileSystem::setModTime(folder, baseTime));
        }
        auto job = makeJob<PropagateLocalMkdir>(item);
        // Deleting a file in the way is permitted to the job only for a type change. With a plain
        // new folder the same file makes the job fail, and with a conflict it is renamed.
        job->setRemoveBlockingFile(instruction == REZIR_INSTRUCTION_TYPE_CHANGE);
        int completions = 0;
        QCOMPARE(int(run(*job, &completions)), status);
        // A job must report its end exactly once; a second report would be counted here too.
        QCOMPARE(completions, 1);
        QCOMPARE(item->_errorString, error.isEmpty() ? QString() : error.arg(folder));

        const QFileInfo info(folder);
        // isDir follows links, so the link to the outside folder would pass without the second
        // condition.
        QCOMPARE(info.isDir() && !info.isSymLink(), created);
        QCOMPARE(record(QStringLiteral("Docs")).isValid(), created);
        if (created) {
            // The folder's contents are not in yet: the next sync lists it again.
            QCOMPARE(record(QStringLiteral("Docs"))._etag, QByteArray("_invalid_"));
            QCOMPARE(record(QStringLiteral("Docs"))._type, ItemTypeDirectory);
        }
        if (existing == QLatin1String("file") && instruction == REZIR_INSTRUCTION_NEW) {
            QCOMPARE(readFile(folder), QByteArray("blocking"));
        }
        if (instruction == REZIR_INSTRUCTION_CONFLICT) {
            // The copy's name carries a part that changes from run to run, so it is looked up by
            // its beginning. Exactly one copy must exist, and its content shows that the user's
            // file was moved aside and not lost.
            const QStringList copies = QDir(_local).entryList({QStringLiteral("Docs (conflicted copy *")}, QDir::Files);
            QCOMPARE(copies.size(), 1);
            QCOMPARE(readFile(local(copies.first())), QByteArray("blocking"));
        }
        if (existing == QLatin1String("link")) {
            QVERIFY(QDir(outside).isEmpty());
        }
    }

    void mkdirUnderAReadOnlyParent_data()
    {
        // Three cases matter: permissions with writing, permissions without it, and none sent at
        // all. The last must not be read as "nothing allowed", or folders from a server that sends
        // none would become read-only.
        QTest::addColumn<QByteArray>("remotePermissions");
        QTest::addColumn<bool>("newFolderReadOnly");
        QTest::newRow("the server grants writing: the new folder is writable") << QByteArray("GWDNVCK") << false;
        QTest::newRow("the server grants no writing: the new folder is read-only") << QByteArray("G") << true;
        QTest::newRow("no permissions known: the new folder is writable") << QByteArray() << false;
    }

    void mkdirUnderAReadOnlyParent()
    {
        QFETCH(QByteArray, remotePermissions);
        QFETCH(bool, newFolderReadOnly);
        const QString parent = local(QStringLiteral("Shared"));
        QVERIFY(QDir().mkdir(parent));
        // Nothing can be created in a folder with mode 0555 by an ordinary user, so the job has to
        // lift the protection for a moment and put it back.
        QVERIFY(setMode(parent, 0555));

        auto item = makeItem(QStringLiteral("Shared/New"), ItemTypeDirectory, REZIR_INSTRUCTION_NEW);
        // A null array leaves the item's permissions unset, which differs from setting permissions
        // that grant nothing.
        if (!remotePermissions.isNull()) {
            item->_remotePerm = permissions(remotePermissions.constData());
        }
        auto job = makeJob<PropagateLocalMkdir>(item);
        QCOMPARE(run(*job), SyncFileItem::Success);

        QVERIFY(QFileInfo(local(QStringLiteral("Shared/New"))).isDir());
        QCOMPARE(modeOf(parent), 0555);
        // The mask 0222 keeps the three write bits. Expecting exactly 0200 means the owner may
        // write, and also that neither the group nor others may.
        QCOMPARE(modeOf(local(QStringLiteral("Shared/New"))) & 0222, newFolderReadOnly ? 0 : 0200);
        // Made writable, the new folder, made read-only again.
        QCOMPARE(_touched, (QStringList{parent, local(QStringLiteral("Shared/New")), parent}));
    }

    void mkdirUnderAWritableParentLeavesItAlone()
    {
        auto item = makeItem(QStringLiteral("New"), ItemTypeDirectory, REZIR_INSTRUCTION_NEW);
        auto job = makeJob<PropagateLocalMkdir>(item);
        QCOMPARE(run(*job), SyncFileItem::Success);
        // Only the new folder is announced. The parent would appear as well, before and after, if
        // its mode had been changed without need.
        QCOMPARE(_touched, QStringList{local(QStringLiteral("New"))});
    }

    void mkdirRefusesANameWithAControlCharacter()
    {
        auto item = makeItem(QStringLiteral("Docs\nInjected"), ItemTypeDirectory, REZIR_INSTRUCTION_NEW);
        auto job = makeJob<PropagateLocalMkdir>(item);
        QCOMPARE(run(*job), SyncFileItem::FileNameInvalid);
        QCOMPARE(item->_errorString, QStringLiteral("Folder name contains at least one invalid character"));
        // The name is refused before anything happens, so neither a folder nor a journal record
        // may exist. A record without its folder would look like a local deletion to the next run.
        QVERIFY(QDir(_local).isEmpty());
        QVERIFY(!record(item->_file).isValid());
    }

    void mkdirWhileAbortingDoesNothing()
    {
        // With the flag set before the job starts, it neither acts nor reports an end. The status
        // returned by `run` says nothing here, so only the number of completions and the disk are
        // checked.
        _propagator->_aborting = true;
        auto item = makeItem(QStringLiteral("New"), ItemTypeDirectory, REZIR_INSTRUCTION_NEW);
        auto job = makeJob<PropagateLocalMkdir>(item);
        int completions = 0;
        run(*job, &completions);
        QCOMPARE(completions, 0);
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("New"))));
    }

    // --- removal ---

    void remove_data()
    {
        QTest::addColumn<bool>("directory");
        QTest::addColumn<bool>("presentLocally");
        QTest::newRow("a file is removed with its record") << false << true;
        QTest::newRow("a folder is removed with the records below it") << true << true;
        QTest::newRow("a file already gone only loses its record") << false << false;
        QTest::newRow("a folder already gone only loses its records") << true << false;
    }

    void remove()
    {
        QFETCH(bool, directory);
        QFETCH(bool, presentLocally);
        const QString name = directory ? QStringLiteral("Gone") : QStringLiteral("gone.txt");
        const ItemType type = directory ? ItemTypeDirectory : ItemTypeFile;
        // `Gone2` begins with the name of the removed folder. Deleting records by the bare prefix
        // "Gone" instead of "Gone/" would take this one along.
        QVERIFY(writeFile(local(QStringLiteral("Gone2/kept.txt"))));
        seedRecordAsOnDisk(QStringLiteral("Gone2/kept.txt"), ItemTypeFile);
        if (presentLocally) {
            QVERIFY(writeFile(local(directory ? QStringLiteral("Gone/sub/a.txt") : name)));
            // Discovery did not read the folder: its records stand for it.
            seedRecordAsOnDisk(name, type);
            if (directory) {
                seedRecordAsOnDisk(QStringLiteral("Gone/sub"), ItemTypeDirectory);
                seedRecordAsOnDisk(QStringLiteral("Gone/sub/a.txt"), ItemTypeFile);
                // Entries of a 0555 folder cannot be deleted by an ordinary user, so the removal
                // has to make `sub` writable on its way down. The mode comes last because the file
                // has to be written and recorded first.
                QVERIFY(setMode(local(QStringLiteral("Gone/sub")), 0555));
            }
        } else {
            seedRecord(name, type);
            if (directory) {
                seedRecord(QStringLiteral("Gone/sub"), ItemTypeDirectory);
                seedRecord(QStringLiteral("Gone/sub/a.txt"), ItemTypeFile);
            }
        }

        // removalAsSeen describes an entry that is on disk. Where nothing is there, a plain item
        // has to do, and the job still succeeds by dropping the records.
        auto item = presentLocally ? removalAsSeen(name, type) : makeItem(name, type, REZIR_INSTRUCTION_REMOVE);
        auto job = makeJob<PropagateLocalRemove>(item);
        QCOMPARE(run(*job), SyncFileItem::Success);

        QVERIFY(!QFileInfo::exists(local(name)));
        QVERIFY(!record(name).isValid());
        QVERIFY(!record(QStringLiteral("Gone/sub/a.txt")).isValid());
        // A sibling whose name merely begins the same way is not touched.
        QVERIFY(record(QStringLiteral("Gone2/kept.txt")).isValid());
        QVERIFY(QFileInfo::exists(local(QStringLiteral("Gone2/kept.txt"))));
        QVERIFY(!_propagator->_needsAnotherSync);
    }

    // Written after discovery, before the removal acts: the removal goes
    // only as far as what discovery saw, and what is new or changed stays
    // with the folders above it. The item ends with a soft error and asks
    // for another run, which judges what was written.
    void removeKeepsWhatChangedSinceDiscovery_data()
    {
        // `change` is a verb and a path, such as "edit gone.txt", and is carried out between
        // discovery and removal. `left` is the complete expected content of the local folder
        // afterwards, in any order, so whatever is missing from it must have gone.
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("readInside");
        QTest::addColumn<bool>("trash");
        QTest::addColumn<QString>("left");

        const QString file = QStringLiteral("gone.txt");
        const QString folder = QStringLiteral("Gone");
        QTest::newRow("an edited file stays") << file << QStringLiteral("edit gone.txt") << true << false << QStringLiteral("gone.txt=edited!");
        QTest::newRow("a file with a new time stays") << file << QStringLiteral("touch gone.txt") << true << false << QStringLiteral("gone.txt=aa");
        QTest::newRow("a file replaced by another of the same size and time stays")
            << file << QStringLiteral("replace gone.txt") << true << false << QStringLiteral("gone.txt=zz");
        QTest::newRow("a folder where the file was stays")
            << file << QStringLiteral("folder gone.txt") << true << false << QStringLiteral("gone.txt/ gone.txt/inside.txt=inside");
        QTest::newRow("a new file in the folder stays, what discovery saw goes")
            << folder << QStringLiteral("new Gone/new.txt") << true << false << QStringLiteral("Gone/ Gone/new.txt=new");
        QTest::newRow("a new file deep in the folder keeps the folders above it")
            << folder << QStringLiteral("new Gone/sub/new.txt") << true << false << QStringLiteral("Gone/ Gone/sub/ Gone/sub/new.txt=new");
        QTest::newRow("a new folder tree in the folder stays")
            << folder << QStringLiteral("new Gone/N/deep.txt") << true << false << QStringLiteral("Gone/ Gone/N/ Gone/N/deep.txt=new");
        QTest::newRow("a folder whose name Windows reserves stays with what it holds")
            << folder << QStringLiteral("new Gone/aux/x/y.bin") << true << false << QStringLiteral("Gone/ Gone/aux/ Gone/aux/x/ Gone/aux/x/y.bin=new");
        QTest::newRow("a new empty folder in the folder stays")
            << folder << QStringLiteral("mkdir Gone/sub/E") << true << false << QStringLiteral("Gone/ Gone/sub/ Gone/sub/E/");
        QTest::newRow("an edited file in the folder stays")
            << folder << QStringLiteral("edit Gone/sub/b.txt") << true << false << QStringLiteral("Gone/ Gone/sub/ Gone/sub/b.txt=edited!");
        QTest::newRow("a file with a new time in the folder stays")
            << folder << QStringLiteral("touch Gone/a.txt") << true << false << QStringLiteral("Gone/ Gone/a.txt=aa");
        QTest::newRow("a file replaced by another of the same size and time in the folder stays")
            << folder << QStringLiteral("replace Gone/a.txt") << true << false << QStringLiteral("Gone/ Gone/a.txt=zz");
        QTest::newRow("a file where a folder was stays")
            << folder << QStringLiteral("file Gone/sub") << true << false << QStringLiteral("Gone/ Gone/sub=new");
        QTest::newRow("a folder made again under the same name stays")
            << folder << QStringLiteral("again Gone/sub") << true << false << QStringLiteral("Gone/ Gone/sub/");
        // Here discovery listed only `a.txt` and `sub`, so nothing seen exists for `sub/b.txt`.
        // The journal record takes its place: it still holds the old state, and the edited file
        // differs from it.
        QTest::newRow("a file edited in a folder discovery did not read stays, as its record tells")
            << folder << QStringLiteral("edit Gone/sub/b.txt") << false << false << QStringLiteral("Gone/ Gone/sub/ Gone/sub/b.txt=edited!");
        QTest::newRow("a new file in a folder discovery did not read stays")
            << folder << QStringLiteral("new Gone/sub/new.txt") << false << false << QStringLiteral("Gone/ Gone/sub/ Gone/sub/new.txt=new");
        QTest::newRow("with the trash, an edited file stays out of it")
            << file << QStringLiteral("edit gone.txt") << true << true << QStringLiteral("gone.txt=edited!");
        // A folder goes to the trash as one piece, so a single new file inside keeps all of it:
        // `a.txt` and `sub/b.txt` stay too, where a removal without the trash would have deleted
        // them.
        QTest::newRow("with the trash, a new file keeps the whole folder out of it")
            << folder << QStringLiteral("new Gone/sub/new.txt") << true << true
            << QStringLiteral("Gone/ Gone/a.txt=aa Gone/sub/ Gone/sub/b.txt=bb Gone/sub/new.txt=new");
    }

    void removeKeepsWhatChangedSinceDiscovery()
    {
        QFETCH(QString, removed);
        QFETCH(QString, change);
        QFETCH(bool, readInside);
        QFETCH(bool, trash);
        QFETCH(QString, left);

        // The setting alone is not enough: removeUsesTheTrashOnlyWhereAllowed shows that it takes
        // effect only in the cloud-files mode. The mode is set after openRun, on the `_vfs` the
        // new run uses.
        if (trash) {
            openRun(true);
            _vfs->_mode = Vfs::WindowsCfApi;
        }
        const bool directory = removed == QLatin1String("Gone");
        // The item, the job and the seen entries are all made before the change below. This order
        // is what makes the change a late one; any of them made afterwards would already know the
        // new state.
        auto item = seedRemoval(removed);
        auto job = makeJob<PropagateLocalRemove>(item);
        if (directory) {
            seeInside(*job, removed, readInside);
        }

        const auto [what, path] = std::pair(change.section(QLatin1Char(' '), 0, 0), change.section(QLatin1Char(' '), 1));
        if (what == QLatin1String("edit")) {
            QVERIFY(writeFile(local(path), "edited!"));
        } else if (what == QLatin1String("touch")) {
            // Only the time moves, the content stays "aa". A different time is enough to keep a
            // file, since the job cannot know that nothing else changed.
            QVERIFY(FileSystem::setModTime(local(path), baseTime + 60));
        } else if (what == QLatin1String("replace")) {
            // Saved as editors do: a new file renamed over the old one.
            QVERIFY(writeFile(local(path) + QStringLiteral(".tmp"), "zz"));
            QVERIFY(FileSystem::setModTime(local(path) + QStringLiteral(".tmp"), baseTime));
            QVERIFY(QFile::rename(local(path) + QStringLiteral(".tmp"), local(path)) || (QFile::remove(local(path))
                && QFile::rename(local(path) + QStringLiteral(".tmp"), local(path))));
        } else if (what == QLatin1String("folder")) {
            QVERIFY(QFile::remove(local(path)));
            QVERIFY(writeFile(local(path + QStringLiteral("/inside.txt")), "inside"));
        } else if (what == QLatin1String("new")) {
            QVERIFY(writeFile(local(path), "new"));
        } else if (what == QLatin1String("mkdir")) {
            QVERIFY(QDir().mkpath(local(path)));
        } else if (what == QLatin1String("file")) {
            QVERIFY(QDir(local(path)).removeRecursively());
            QVERIFY(writeFile(local(path), "new"));
        } else if (what == QLatin1String("again")) {
            // The old folder is moved out of the sync folder and not deleted. While it exists its
            // identity stays in use, so the new `sub` is certain to be a different folder although
            // name and type are the same.
            QVERIFY(QDir().rename(local(path), _dir->filePath(QStringLiteral("moved-away"))));
            QVERIFY(QDir().mkpath(local(path)));
        } else {
            // Catches a misspelt verb in the table, which would otherwise leave the files
            // unchanged and fail further down with a misleading message.
            QFAIL("unknown change");
        }

        QCOMPARE(run(*job), SyncFileItem::SoftError);
        // For a folder the message speaks of its content, even when just one file deep inside was
        // changed.
        QCOMPARE(item->_errorString,
            directory ? QStringLiteral("Folder has new or changed content since discovery") : QStringLiteral("File has changed since discovery"));
        QVERIFY(_propagator->_needsAnotherSync);
        QCOMPARE(localTree(), JournalRecords::sortedWords(left));
        // The record of the removed entry has to survive together with the entry, or the next run
        // would take what is left for something it never knew.
        QVERIFY(record(removed).isValid());
        QVERIFY(trashContents().isEmpty());
        // What went lost its record.
        if (change == QLatin1String("new Gone/new.txt")) {
            // Only `Gone` itself stays for the new file. Everything discovery saw below it went,
            // including the whole of `sub`, and a record left behind for any of it would describe
            // a file that no longer exists.
            QVERIFY(!record(QStringLiteral("Gone/a.txt")).isValid());
            QVERIFY(!record(QStringLiteral("Gone/sub")).isValid());
            QVERIFY(!record(QStringLiteral("Gone/sub/b.txt")).isValid());
        }
    }

    // Each entry a removal keeps is marked in the journal before the job
    // ends, whichever the folder lists first: the next run takes it for
    // changed also where its record knows whole seconds only. So too with
    // the trash, where the whole folder stays.
    void everyEntryARemovalKeepsIsMarked_data()
    {
        QTest::addColumn<bool>("trash");
        QTest::newRow("two files edited in the folder are both marked") << false;
        QTest::newRow("with the trash, two files edited in the folder are both marked") << true;
    }

    void everyEntryARemovalKeepsIsMarked()
    {
        QFETCH(bool, trash);
        if (trash) {
            openRun(true);
            _vfs->_mode = Vfs::WindowsCfApi;
        }
        auto item = seedRemoval(QStringLiteral("Gone"));
        // Together with `a.txt` and `sub/b.txt` this makes four files, of which `a.txt` and
        // `c.txt` are edited later. `d.txt` stays as seen, so changed and unchanged files sit side
        // by side in one folder.
        for (const QString &path : {QStringLiteral("Gone/c.txt"), QStringLiteral("Gone/d.txt")}) {
            QVERIFY(writeFile(local(path), "cc"));
            QVERIFY(FileSystem::setModTime(local(path), baseTime));
            seedRecordAsOnDisk(path, ItemTypeFile);
        }
        auto job = makeJob<PropagateLocalRemove>(item);
        seeInside(*job, QStringLiteral("Gone"), true);
        // Two changed files are needed: a job that stopped looking at the first one would pass
        // with one, but leave the other without its mark.
        const QStringList edited{QStringLiteral("Gone/a.txt"), QStringLiteral("Gone/c.txt")};
        for (const QString &path : edited) {
            QVERIFY(writeFile(local(path), "edited!"));
        }

        QCOMPARE(run(*job), SyncFileItem::SoftError);
        for (const QString &path : edited) {
            QVERIFY2(QFileInfo::exists(local(path)), qPrintable(path));
            // No file on disk has the size -1, so the next comparison of record and disk must find
            // a difference, whatever the times say. Leaving the old size would let a change that
            // keeps size and whole second go unnoticed.
            QCOMPARE(record(path)._fileSize, qint64(-1));
        }
        QVERIFY(trashContents().isEmpty());
    }

    // What discovery saw goes, also what it made no item of where that is
    // no content of the user's.
    void removeTakesWhatDiscoverySaw_data()
    {
        // The counterpart to removeKeepsWhatChangedSinceDiscovery: these extras were not seen
        // either, or look different from what was seen, yet must not hold the folder back, because
        // they hold nothing the user wrote.
        QTest::addColumn<bool>("readInside");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<int>("vfsMode");
        QTest::newRow("what discovery saw goes") << true << QString() << int(Vfs::Off);
        QTest::newRow("a folder discovery did not read goes as its records tell") << false << QString() << int(Vfs::Off);
        QTest::newRow("a file the exclude list lets go with its folder goes") << true << QStringLiteral("Gone/sub/Thumbs.db")
                                                                             << int(Vfs::Off);
        QTest::newRow("an unfinished download of the client's own goes") << true << QStringLiteral("Gone/.b.txt.~1f2e") << int(Vfs::Off);
        QTest::newRow("a dehydrated placeholder goes, though smaller than its file")
            << true << QStringLiteral("Gone/p.txt.placeholder") << int(Vfs::WithSuffix);
        QTest::newRow("a dehydrated placeholder nobody recorded goes") << true << QStringLiteral("Gone/new.txt.placeholder")
                                                                     << int(Vfs::WithSuffix);
    }

    void removeTakesWhatDiscoverySaw()
    {
        QFETCH(bool, readInside);
        QFETCH(QString, extra);
        QFETCH(int, vfsMode);
        _vfs->_mode = Vfs::Mode(vfsMode);
        ExcludedFiles excludes(_local);
        // The leading bracket marks a pattern whose files may go together with their folder;
        // "Thumbs.db" in `Gone/sub` is matched by it. The propagator is handed a pointer to this
        // local object, so it has to live for as long as a job runs.
        excludes.addManualExclude(QStringLiteral("]Thumbs.db"));
        _propagator->setExcludedFiles(&excludes);

        auto item = seedRemoval(QStringLiteral("Gone"));
        if (extra == QLatin1String("Gone/p.txt.placeholder")) {
            // Discovery saw the placeholder with the size of the file it stands for.
            QVERIFY(writeFile(local(extra), "x"));
            auto placeholder = removalAsSeen(extra, ItemTypeVirtualFile);
            // On disk the placeholder has 1 byte, while discovery reports the 4096 of the real
            // file. Comparing the two sizes as for an ordinary file would call it changed and keep
            // the folder.
            placeholder->_size = 4096;
            auto job = makeJob<PropagateLocalRemove>(item);
            seeInside(*job, QStringLiteral("Gone"), readInside);
            // seeInside has already listed the placeholder with its size on disk; inserting under
            // the same key replaces that entry.
            job->seenEntries.insert(local(extra), placeholder->seenLocalEntry());
            QCOMPARE(run(*job), SyncFileItem::Success);
        } else {
            auto job = makeJob<PropagateLocalRemove>(item);
            seeInside(*job, QStringLiteral("Gone"), readInside);
            if (!extra.isEmpty()) {
                // Written after seeInside, so the job finds an entry it has no knowledge of. It
                // has to judge by the exclude list, the name of the unfinished download, or the
                // placeholder itself.
                QVERIFY(writeFile(local(extra), extra.endsWith(QLatin1String(".placeholder")) ? "x" : "junk"));
            }
            QCOMPARE(run(*job), SyncFileItem::Success);
        }
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("Gone"))));
        QVERIFY(!record(QStringLiteral("Gone")).isValid());
        QVERIFY(!record(QStringLiteral("Gone/sub/b.txt")).isValid());
        QVERIFY(!_propagator->_needsAnotherSync);
    }

    // A removal the run decided and never carried out (the run ended
    // first): a file changed since discovery has its record marked, so the
    // next run takes it for new content and not for what discovery saw.
    // Where a folder moved earlier in the run took the record along, the
    // mark goes where the record is now; an unchanged file keeps its record.
    void aRemovalThatNeverCameMarksWhatChanged_data()
    {
        QTest::addColumn<QString>("movedFrom");
        QTest::addColumn<bool>("changed");

        QTest::newRow("a changed file in a folder the run did not move") << QString() << true;
        QTest::newRow("a changed file in a folder the run moved, which took the record along") << QStringLiteral("Old") << true;
        QTest::newRow("an unchanged file in a folder the run moved") << QStringLiteral("Old") << false;
    }

    void aRemovalThatNeverCameMarksWhatChanged()
    {
        QFETCH(QString, movedFrom);
        QFETCH(bool, changed);

        const QString path = QStringLiteral("New/a.txt");
        QVERIFY(writeFile(local(path), "aa"));
        QVERIFY(FileSystem::setModTime(local(path), baseTime));
        seedRecordAsOnDisk(path, ItemTypeFile);
        const auto item = removalAsSeen(path, ItemTypeFile);
        if (!movedFrom.isEmpty()) {
            // The item still knows the file as "Old/a.txt" while disk and journal already have
            // "New/a.txt". `_renamedDirs` holds the step between the two. A mark written under the
            // old path would reach no record, and the change would be lost on the next run.
            item->_originalFile = movedFrom + QStringLiteral("/a.txt");
            _propagator->_renamedDirs.insert(movedFrom, QStringLiteral("New"));
        }
        if (changed) {
            QVERIFY(writeFile(local(path), "edited!"));
        }

        // Called directly with the list of items, without any job being started, since the case is
        // precisely that the removals did not run.
        PropagateLocalRemove::markWhatChangedBeforeItsRemoval(*_propagator, {item});

        // The unchanged file keeps size 2, the length of "aa". A mark on it would make the next
        // run treat it as new content and undo the server's deletion.
        QCOMPARE(record(path)._fileSize, changed ? qint64(-1) : qint64(2));
        // Marking is a matter of the journal alone: the file has to be there still, with its
        // content, in both cases.
        QCOMPARE(localTree(), QStringList{QStringLiteral("New/")} << path + (changed ? QStringLiteral("=edited!") : QStringLiteral("=aa")));
    }

    // The job tree hands a folder's removal what discovery saw of each item
    // inside it: the journal needs no record of them.
    void aFolderRemovalKnowsTheItemsInsideIt()
    {
        QVERIFY(writeFile(local(QStringLiteral("Gone/a.txt")), "aa"));
        QVERIFY(writeFile(local(QStringLiteral("Gone/sub/b.txt")), "bb"));
        // Only the folder itself gets a record. The files and `sub` are known solely from the
        // items below, so if the job tree did not pass these on, they would count as new and the
        // folder would stay.
        seedRecordAsOnDisk(QStringLiteral("Gone"), ItemTypeDirectory);
        SyncFileItemVector items{removalAsSeen(QStringLiteral("Gone"), ItemTypeDirectory),
            removalAsSeen(QStringLiteral("Gone/a.txt"), ItemTypeFile), removalAsSeen(QStringLiteral("Gone/sub"), ItemTypeDirectory),
            removalAsSeen(QStringLiteral("Gone/sub/b.txt"), ItemTypeFile)};
        // The pointer is kept because the vector is moved into `start` and must not be used
        // afterwards. The item is shared, so its status can be read here at the end.
        const auto removal = items.first();

        // The spy has to exist before `start`, or a run that finished quickly could emit the
        // signal unheard.
        QSignalSpy finished(_propagator.get(), &FernholdPropagator::finished);
        _propagator->start(std::move(items));
        QVERIFY(finished.wait(10000));
        QCOMPARE(removal->_status, SyncFileItem::Success);
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("Gone"))));
        QVERIFY(!record(QStringLiteral("Gone")).isValid());
    }

    void removeUsesTheTrashOnlyWhereAllowed_data()
    {
        // Taken together, an entry goes to the trash if it is marked for it, in whichever of the
        // modes tried, or if the setting is on and the mode is the cloud-files one. The setting
        // has no effect in the other two modes.
        QTest::addColumn<int>("vfsMode");
        QTest::addColumn<bool>("moveFilesToTrash");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<bool>("trashed");
        QTest::newRow("the trash setting with the cloud-files mode uses the trash")
            << int(Vfs::WindowsCfApi) << true << false << true;
        QTest::newRow("a file marked for the trash with the cloud-files mode goes there")
            << int(Vfs::WindowsCfApi) << false << true << true;
        QTest::newRow("a file marked for the trash without virtual files goes there too") << int(Vfs::Off) << false << true << true;
        QTest::newRow("the trash setting without virtual files deletes for good") << int(Vfs::Off) << true << false << false;
        QTest::newRow("the trash setting with the suffix mode deletes for good") << int(Vfs::WithSuffix) << true << false << false;
        QTest::newRow("without the setting nothing goes to the trash") << int(Vfs::WindowsCfApi) << false << false << false;
    }

    void removeUsesTheTrashOnlyWhereAllowed()
    {
        QFETCH(int, vfsMode);
        QFETCH(bool, moveFilesToTrash);
        QFETCH(bool, marked);
        QFETCH(bool, trashed);
        openRun(moveFilesToTrash);
        _vfs->_mode = Vfs::Mode(vfsMode);
        QVERIFY(writeFile(local(QStringLiteral("report.txt")), "report"));
        seedRecordAsOnDisk(QStringLiteral("report.txt"), ItemTypeFile);

        auto item = removalAsSeen(QStringLiteral("report.txt"), ItemTypeFile);
        if (marked) {
            item->_synchronizationOptions = SyncFileItem::MoveToClientTrashBin;
        }
        auto job = makeJob<PropagateLocalRemove>(item);
        QCOMPARE(run(*job), SyncFileItem::Success);
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("report.txt"))));
        QVERIFY(!record(QStringLiteral("report.txt")).isValid());
        const QString inTrash = _dir->filePath(QStringLiteral("data/Trash/files/report.txt"));
        // For the rows without the trash this relies on readFile giving an empty array for a file
        // that does not exist. The content is compared and not just the name, so an empty file in
        // the trash would not pass.
        QCOMPARE(readFile(inTrash), trashed ? QByteArray("report") : QByteArray());
    }

    void removeKeepsWhatTheTrashRefuses()
    {
        // Discovery marked one file inside the removed folder for the trash,
        // and the trash cannot be created.
        QVERIFY(writeFile(_dir->filePath(QStringLiteral("notafolder"))));
        // The data folder is placed below an ordinary file, where no directory can be made, so
        // each attempt to use the trash fails. That works on every machine without touching
        // permissions.
        qputenv("XDG_DATA_HOME", QFile::encodeName(_dir->filePath(QStringLiteral("notafolder/data"))));

        QVERIFY(writeFile(local(QStringLiteral("Project/keep.txt")), "precious"));
        QVERIFY(writeFile(local(QStringLiteral("Project/other.txt"))));
        // Folder pairs whose names begin alike, so a folder removed entirely
        // is never taken for the parent of its neighbour's entries. Each
        // directory is removed in its own order: the pairs sit in sixteen
        // folders that stay, each keeping a file the trash refuses, so that
        // in some of them the shorter name goes right after the longer one.
        QStringList holders;
        QStringList pairs;
        for (int i = 0; i < 16; ++i) {
            const QString holder = QStringLiteral("Project/s%1").arg(i);
            holders << holder;
            QVERIFY(writeFile(local(holder + QStringLiteral("/keep.txt")), "precious"));
            for (const QString &name : {QStringLiteral("/n"), QStringLiteral("/n2")}) {
                pairs << holder + name;
                QVERIFY(writeFile(local(holder + name + QStringLiteral("/x.txt"))));
            }
        }
        QDirIterator it(local(QStringLiteral("Project")), QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        seedRecordAsOnDisk(QStringLiteral("Project"), ItemTypeDirectory);
        while (it.hasNext()) {
            it.next();
            seedRecordAsOnDisk(it.filePath().mid(_local.size()), it.fileInfo().isDir() ? ItemTypeDirectory : ItemTypeFile);
        }

        auto item = removalAsSeen(QStringLiteral("Project"), ItemTypeDirectory);
        auto job = makeJob<PropagateLocalRemove>(item);
        seeInside(*job, QStringLiteral("Project"), true);
        // The set holds absolute paths, like the keys of seenEntries. The files marked here are to
        // go to the trash while their neighbours are deleted outright, within the same removal.
        job->trashBinPaths.insert(local(QStringLiteral("Project/keep.txt")));
        for (const QString &holder : std::as_const(holders)) {
            job->trashBinPaths.insert(local(holder + QStringLiteral("/keep.txt")));
        }
        QCOMPARE(run(*job), SyncFileItem::NormalError);
        QCOMPARE(item->_errorString, QStringLiteral("Temporary error when removing local item removed from server."));

        QCOMPARE(readFile(local(QStringLiteral("Project/keep.txt"))), QByteArray("precious"));
        // `Project` cannot go while a file inside stays, so both keep their records. Without them
        // the kept file would look new and be uploaded on the next run.
        QVERIFY(record(QStringLiteral("Project/keep.txt")).isValid());
        QVERIFY(record(QStringLiteral("Project")).isValid());
        // What did go lost its records; nothing else did.
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("Project/other.txt"))));
        QVERIFY(!record(QStringLiteral("Project/other.txt")).isValid());
        for (const QString &holder : std::as_const(holders)) {
            QCOMPARE(readFile(local(holder + QStringLiteral("/keep.txt"))), QByteArray("precious"));
            QVERIFY2(record(holder + QStringLiteral("/keep.txt")).isValid(), qPrintable(holder));
        }
        // "Project/s0/n" is also the beginning of "Project/s0/n2/x.txt". If the shorter name were
        // taken for its parent, that record would be thought already deleted and would stay
        // behind, which the last check would show.
        for (const QString &folder : std::as_const(pairs)) {
            QVERIFY2(!QFileInfo::exists(local(folder)), qPrintable(folder));
            QVERIFY2(!record(folder).isValid(), qPrintable(folder));
            QVERIFY2(!record(folder + QStringLiteral("/x.txt")).isValid(), qPrintable(folder));
        }
    }

    // One entry cannot go, and another stays for what was written after
    // discovery: the item ends as the failure it is, not as a mere wait for
    // the next run, and that run still comes for what was written.
    void aRemovalThatFailsWhileKeepingNewWorkIsAnError()
    {
        QVERIFY(writeFile(_dir->filePath(QStringLiteral("notafolder"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(_dir->filePath(QStringLiteral("notafolder/data"))));
        QVERIFY(writeFile(local(QStringLiteral("Project/keep.txt")), "precious"));
        QVERIFY(writeFile(local(QStringLiteral("Project/other.txt")), "other"));
        for (const QString &path : {QStringLiteral("Project"), QStringLiteral("Project/keep.txt"), QStringLiteral("Project/other.txt")}) {
            seedRecordAsOnDisk(path, path.endsWith(QLatin1String(".txt")) ? ItemTypeFile : ItemTypeDirectory);
        }

        auto item = removalAsSeen(QStringLiteral("Project"), ItemTypeDirectory);
        auto job = makeJob<PropagateLocalRemove>(item);
        seeInside(*job, QStringLiteral("Project"), true);
        job->trashBinPaths.insert(local(QStringLiteral("Project/keep.txt")));
        // Added after seeInside, so it counts as new work. The folder now holds one file that
        // cannot go, one that must not go, and `other.txt`, which can.
        QVERIFY(writeFile(local(QStringLiteral("Project/new.txt")), "new"));

        // Two outcomes meet in one item, and the failure wins over the soft error that new content
        // alone would give. The request for another sync is separate from the status and must not
        // be lost with it.
        QCOMPARE(run(*job), SyncFileItem::NormalError);
        QCOMPARE(item->_errorString, QStringLiteral("Temporary error when removing local item removed from server."));
        QVERIFY(_propagator->_needsAnotherSync);
        QCOMPARE(localTree(), JournalRecords::sortedWords(QStringLiteral("Project/ Project/keep.txt=precious Project/new.txt=new")));
    }

    void removeSendsAMarkedFileToTheTrash()
    {
        QVERIFY(writeFile(local(QStringLiteral("Project/keep.txt")), "precious"));
        QVERIFY(writeFile(local(QStringLiteral("Project/other.txt")), "other"));
        seedRecordAsOnDisk(QStringLiteral("Project"), ItemTypeDirectory);

        auto item = removalAsSeen(QStringLiteral("Project"), ItemTypeDirectory);
        auto job = makeJob<PropagateLocalRemove>(item);
        seeInside(*job, QStringLiteral("Project"), true);
        // The run was opened without asking for the trash, so the mark alone sends this file
        // there. It arrives under its bare name, without `Project`, and `other.txt` must not
        // follow.
        job->trashBinPaths.insert(local(QStringLiteral("Project/keep.txt")));
        QCOMPARE(run(*job), SyncFileItem::Success);
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("Project"))));
        QCOMPARE(readFile(_dir->filePath(QStringLiteral("data/Trash/files/keep.txt"))), QByteArray("precious"));
        QVERIFY(!QFileInfo::exists(_dir->filePath(QStringLiteral("data/Trash/files/other.txt"))));
    }

    // --- rename ---

    void renameAFile()
    {
        seedRecord(QStringLiteral("old.txt"), ItemTypeFile, "SHA1:abc");
        QVERIFY(writeFile(local(QStringLiteral("old.txt")), "moved"));
        auto item = makeItem(QStringLiteral("old.txt"), ItemTypeFile, REZIR_INSTRUCTION_RENAME);
        // The target lies in another folder, so this is a move and a new name at once. `Sub` is
        // made beforehand, as the job is given only the file.
        item->_renameTarget = QStringLiteral("Sub/new.txt");
        QVERIFY(QDir().mkdir(local(QStringLiteral("Sub"))));

        auto job = makeJob<PropagateLocalRename>(item);
        QCOMPARE(run(*job), SyncFileItem::Success);
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("old.txt"))));
        QCOMPARE(readFile(local(QStringLiteral("Sub/new.txt"))), QByteArray("moved"));
        QVERIFY(!record(QStringLiteral("old.txt")).isValid());
        // Moving a file does not change its content, so the checksum has to come along from the
        // old record.
        QCOMPARE(record(QStringLiteral("Sub/new.txt"))._checksumHeader, QByteArray("SHA1:abc"));
        // The old path is announced before the new one. Only the first two entries are compared;
        // anything announced later is left open.
        QCOMPARE(_touched.mid(0, 2), (QStringList{local(QStringLiteral("old.txt")), local(QStringLiteral("Sub/new.txt"))}));
    }

    void renameNeverReplacesAnExistingEntry()
    {
        seedRecord(QStringLiteral("old.txt"), ItemTypeFile);
        QVERIFY(writeFile(local(QStringLiteral("old.txt")), "moved"));
        QVERIFY(writeFile(local(QStringLiteral("new.txt")), "already here"));
        auto item = makeItem(QStringLiteral("old.txt"), ItemTypeFile, REZIR_INSTRUCTION_RENAME);
        item->_originalFile = QStringLiteral("gone/old.txt");
        item->_renameTarget = QStringLiteral("new.txt");

        auto job = makeJob<PropagateLocalRename>(item);
        QCOMPARE(run(*job), SyncFileItem::NormalError);
        // A plain rename on POSIX systems silently replaces the target, so the job has to check
        // for it. Both files and the old record must be unchanged after the refusal, so the next
        // run starts from the same state.
        QCOMPARE(item->_errorString, QStringLiteral("File exists"));
        QCOMPARE(readFile(local(QStringLiteral("new.txt"))), QByteArray("already here"));
        QCOMPARE(readFile(local(QStringLiteral("old.txt"))), QByteArray("moved"));
        QVERIFY(record(QStringLiteral("old.txt")).isValid());
    }

    void renameWithReadOnlyParents_data()
    {
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("after a rename both parents are read-only again") << true;
        QTest::newRow("after a failed rename both parents are read-only again") << false;
    }

    void renameWithReadOnlyParents()
    {
        QFETCH(bool, succeeds);
        QVERIFY(writeFile(local(QStringLiteral("From/file.txt"))));
        QVERIFY(QDir().mkdir(local(QStringLiteral("To"))));
        if (!succeeds) {
            QVERIFY(writeFile(local(QStringLiteral("To/file.txt")), "in the way"));
        }
        // The modes are set last and from the inside out: once the folders are at 0555, no file
        // could be written into them any more.
        QVERIFY(setMode(local(QStringLiteral("From/file.txt")), 0444));
        QVERIFY(setMode(local(QStringLiteral("From")), 0555));
        QVERIFY(setMode(local(QStringLiteral("To")), 0555));
        seedRecord(QStringLiteral("From/file.txt"), ItemTypeFile);

        auto item = makeItem(QStringLiteral("From/file.txt"), ItemTypeFile, REZIR_INSTRUCTION_RENAME);
        item->_originalFile = QStringLiteral("Elsewhere/file.txt");
        item->_renameTarget = QStringLiteral("To/file.txt");
        auto job = makeJob<PropagateLocalRename>(item);
        QCOMPARE(run(*job), succeeds ? SyncFileItem::Success : SyncFileItem::NormalError);

        // Both checks run for success and failure alike, so the protection has to be put back on
        // each way out of the job, not just after a rename that worked.
        QCOMPARE(modeOf(local(QStringLiteral("From"))), 0555);
        QCOMPARE(modeOf(local(QStringLiteral("To"))), 0555);
        // The entry keeps its own permission under whichever name it has.
        QCOMPARE(modeOf(local(succeeds ? QStringLiteral("To/file.txt") : QStringLiteral("From/file.txt"))), 0444);
        // Each parent is announced twice, the same number as for the parent in
        // mkdirUnderAReadOnlyParent: once made writable, once made read-only again.
        QCOMPARE(_touched.count(local(QStringLiteral("To"))), 2);
        QCOMPARE(_touched.count(local(QStringLiteral("From"))), 2);
    }

    void renameAFolderMovesTheRecordsBelowIt()
    {
        seedRecord(QStringLiteral("Photos"), ItemTypeDirectory);
        seedRecord(QStringLiteral("Photos/a.jpg"), ItemTypeFile, QByteArray(), true);
        seedRecord(QStringLiteral("Photos/Raw"), ItemTypeDirectory);
        seedRecord(QStringLiteral("Photos/Raw/b.raw"), ItemTypeFile);
        // Shares the beginning "Photos" with the renamed folder but is not inside it. Its record
        // here and its list entry below must both keep their path.
        seedRecord(QStringLiteral("PhotosOld/c.jpg"), ItemTypeFile);
        QVERIFY(writeFile(local(QStringLiteral("Photos/a.jpg"))));
        QVERIFY(writeFile(local(QStringLiteral("Photos/Raw/b.raw"))));
        QVERIFY(writeFile(local(QStringLiteral("PhotosOld/c.jpg"))));
        QVERIFY(_vfs->setPinState(QStringLiteral("Photos"), PinState::OnlineOnly));
        _journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList,
            {QStringLiteral("Photos/Raw/"), QStringLiteral("PhotosOld/x/")});

        auto item = makeItem(QStringLiteral("Photos"), ItemTypeDirectory, REZIR_INSTRUCTION_RENAME);
        item->_renameTarget = QStringLiteral("Pictures");
        auto job = makeJob<PropagateLocalRename>(item);
        // Paths below a folder change while it is renamed, so other jobs have to wait for it. The
        // rename of a single file, tested further down, may run alongside others.
        QCOMPARE(job->parallelism(), PropagatorJob::WaitForFinished);
        QCOMPARE(run(*job), SyncFileItem::Success);

        QVERIFY(QFileInfo::exists(local(QStringLiteral("Pictures/Raw/b.raw"))));
        for (const auto &path : {"Photos", "Photos/a.jpg", "Photos/Raw", "Photos/Raw/b.raw"}) {
            QVERIFY2(!record(QString::fromLatin1(path)).isValid(), path);
        }
        for (const auto &path : {"Pictures/a.jpg", "Pictures/Raw", "Pictures/Raw/b.raw", "PhotosOld/c.jpg"}) {
            QVERIFY2(record(QString::fromLatin1(path)).isValid(), path);
        }
        // The id was seeded under the old path, so finding it here shows that the record was moved
        // as a whole and not made anew. The lock is the exception and must not come along.
        QCOMPARE(record(QStringLiteral("Pictures/a.jpg"))._fileId, QByteArray("id-Photos/a.jpg"));
        QVERIFY(!record(QStringLiteral("Pictures/a.jpg"))._lockstate._locked);
        QVERIFY(record(QStringLiteral("Pictures/a.jpg"))._lockstate._lockToken.isEmpty());
        QCOMPARE(_propagator->_renamedDirs.value(QStringLiteral("Photos")), QStringLiteral("Pictures"));
        // Later jobs of the same run still carry paths from before the rename. They are translated
        // through `_renamedDirs`, and this works for a file the journal has never heard of.
        QCOMPARE(_propagator->adjustRenamedPath(QStringLiteral("Photos/Raw/later.raw")), QStringLiteral("Pictures/Raw/later.raw"));
        QCOMPARE(_vfs->pinState(QStringLiteral("Pictures")).get(), PinState::OnlineOnly);
        // The selective-sync list follows the folder; a folder whose name only
        // starts the same stays.
        bool ok = false;
        auto blackList = _journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        blackList.sort();
        QVERIFY(ok);
        QCOMPARE(blackList, QStringList({QStringLiteral("PhotosOld/x/"), QStringLiteral("Pictures/Raw/")}));
    }

    void aChildRecordThatCannotBeWrittenStaysWhereItWas()
    {
        seedRecord(QStringLiteral("Photos/a.jpg"), ItemTypeFile);
        seedRecord(QStringLiteral("Photos/b.jpg"), ItemTypeFile);
        QVERIFY(writeFile(local(QStringLiteral("Photos/a.jpg"))));
        QVERIFY(writeFile(local(QStringLiteral("Photos/b.jpg"))));
        // The disk refuses exactly one new row.
        _propagator.reset();
        // The propagator, the vfs and the journal are let go first, so that the second connection
        // can change the database with nobody else holding it.
        _vfs.reset();
        _journal->close();
        {
            // The braces end the raw connection before openRun opens the journal again. The
            // trigger is stored in the database file, so it stays in force for the new run.
            Fixtures::RawJournal raw(_dir->filePath(QStringLiteral("journal.db")));
            QCOMPARE(raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON metadata WHEN NEW.path = 'Pictures/a.jpg' "
                              "BEGIN SELECT RAISE(ABORT, 'disk full'); END;"),
                QString());
        }
        openRun();

        auto item = makeItem(QStringLiteral("Photos"), ItemTypeDirectory, REZIR_INSTRUCTION_RENAME);
        item->_renameTarget = QStringLiteral("Pictures");
        auto job = makeJob<PropagateLocalRename>(item);
        // The folder has moved on disk by the time the records follow, so one refused record does
        // not turn the rename into a failure.
        QCOMPARE(run(*job), SyncFileItem::Success);

        // The old record must be deleted only after the new one is written. In the other order
        // `a.jpg` would have no record at all; this way just `b.jpg`, whose row is accepted,
        // changes its path.
        QVERIFY(record(QStringLiteral("Photos/a.jpg")).isValid());
        QVERIFY(!record(QStringLiteral("Pictures/a.jpg")).isValid());
        QVERIFY(!record(QStringLiteral("Photos/b.jpg")).isValid());
        QVERIFY(record(QStringLiteral("Pictures/b.jpg")).isValid());
    }

    void renameCarriesThePinStateOfAFile()
    {
        seedRecord(QStringLiteral("a.txt"), ItemTypeFile);
        QVERIFY(writeFile(local(QStringLiteral("a.txt"))));
        // The pin state is kept per path, so it has to be set again for the new name; otherwise a
        // file to be kept on this device would fall back to what its folder says.
        QVERIFY(_vfs->setPinState(QStringLiteral("a.txt"), PinState::AlwaysLocal));
        auto item = makeItem(QStringLiteral("a.txt"), ItemTypeFile, REZIR_INSTRUCTION_RENAME);
        item->_renameTarget = QStringLiteral("b.txt");
        auto job = makeJob<PropagateLocalRename>(item);
        QCOMPARE(job->parallelism(), PropagatorJob::FullParallelism);
        QCOMPARE(run(*job), SyncFileItem::Success);
        QCOMPARE(_vfs->pinState(QStringLiteral("b.txt")).get(), PinState::AlwaysLocal);
    }

    void renameToTheSameNameRewritesTheRecord()
    {
        seedRecord(QStringLiteral("a.txt"), ItemTypeFile, "SHA1:abc");
        QVERIFY(writeFile(local(QStringLiteral("a.txt"))));
        auto item = makeItem(QStringLiteral("a.txt"), ItemTypeFile, REZIR_INSTRUCTION_RENAME);
        // Source and target are equal, so there is nothing to move and no path may be announced.
        // The check for an existing target must not apply here either, as the file would be in its
        // own way.
        item->_renameTarget = QStringLiteral("a.txt");
        item->_etag = "new-etag";
        auto job = makeJob<PropagateLocalRename>(item);
        QCOMPARE(run(*job), SyncFileItem::Success);
        QVERIFY(_touched.isEmpty());
        // The record takes the new etag from the item and keeps its checksum, since only the
        // metadata is brought up to date.
        QCOMPARE(record(QStringLiteral("a.txt"))._etag, QByteArray("new-etag"));
        QCOMPARE(record(QStringLiteral("a.txt"))._checksumHeader, QByteArray("SHA1:abc"));
    }

    void renameRefusesATargetWithAControlCharacter()
    {
        seedRecord(QStringLiteral("a.txt"), ItemTypeFile);
        QVERIFY(writeFile(local(QStringLiteral("a.txt"))));
        auto item = makeItem(QStringLiteral("a.txt"), ItemTypeFile, REZIR_INSTRUCTION_RENAME);
        // The present name is fine and only the target is bad, so the check has to look at the new
        // name. It comes before the move: the file and its record are still under the old name.
        item->_renameTarget = QStringLiteral("b\r\n.txt");
        auto job = makeJob<PropagateLocalRename>(item);
        QCOMPARE(run(*job), SyncFileItem::FileNameInvalid);
        QCOMPARE(item->_errorString, QStringLiteral("File name contains at least one invalid character"));
        QVERIFY(QFileInfo::exists(local(QStringLiteral("a.txt"))));
        QVERIFY(record(QStringLiteral("a.txt")).isValid());
    }
};

// The waits used above, for the clock and for the propagator's signal, need the event loop of the
// QCoreApplication made here.
QTEST_GUILESS_MAIN(TestPropagateLocalJobs)
#include "tst_propagatelocaljobs.moc"
