// The jobs that change the local sync folder on the server's behalf: folder
// creation, removal and rename, each against a real folder on disk and a
// journal file.

#include "common/remotepermissions.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "common/vfsoff.h"
#include "engine/syncoptions.h"
#include "propagator/fernholdpropagator.h"
#include "propagator/filesystem.h"
#include "propagator/propagatelocalmkdir.h"
#include "propagator/propagatelocalremove.h"
#include "propagator/propagatelocalrename.h"
#include "rawjournal.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <memory>
#include <optional>

#include <sys/stat.h>

using namespace FHX;

namespace {

constexpr qint64 baseTime = 1700000000;

// The "off" backend in any mode, keeping pin states in the journal as a real
// backend keeps them.
class ModeVfs : public VfsOff
{
public:
    Mode _mode = Off;
    Mode mode() const override { return _mode; }
    bool setPinState(const QString &folderPath, PinState state) override { return setPinStateInDb(folderPath, state); }
    Optional<PinState> pinState(const QString &folderPath) override { return pinStateInDb(folderPath); }
};

bool writeFile(const QString &path, const QByteArray &data = QByteArrayLiteral("content"))
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int modeOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return -1;
    }
    return static_cast<int>(info.st_mode & 07777);
}

bool setMode(const QString &path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0;
}

RemotePermissions permissions(const char *letters)
{
    return RemotePermissions::fromServerString(
        QString::fromLatin1(letters), RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, QMap<QString, QString>());
}

} // namespace

class TestPropagateLocalJobs : public QObject
{
    Q_OBJECT

    std::optional<QTemporaryDir> _dir;
    QString _local;
    std::unique_ptr<SyncJournalDb> _journal;
    QSharedPointer<ModeVfs> _vfs;
    QSet<QString> _bulkUploadExclusions;
    std::unique_ptr<FernholdPropagator> _propagator;
    QStringList _touched;

    QString local(const QString &relative) const { return _local + relative; }

    void openRun(bool moveFilesToTrash = false)
    {
        _propagator.reset();
        _vfs.reset(new ModeVfs);
        VfsSetupParams params;
        params.localPath = _local;
        params.journal = _journal.get();
        _vfs->start(params);
        _propagator = std::make_unique<FernholdPropagator>(AccountPtr(), _local, QStringLiteral("/"), _journal.get(), _bulkUploadExclusions);
        SyncOptions options;
        options._vfs = _vfs;
        options._moveFilesToTrash = moveFilesToTrash;
        _propagator->setSyncOptions(options);
        _touched.clear();
        connect(_propagator.get(), &FernholdPropagator::touchedFile, this, [this](const QString &path) { _touched.append(path); });
    }

    SyncFileItemPtr makeItem(const QString &path, ItemType type, SyncInstructions instruction) const
    {
        auto item = SyncFileItemPtr::create();
        item->_file = path;
        item->_originalFile = path;
        item->_type = type;
        item->_instruction = instruction;
        item->_direction = SyncFileItem::Down;
        item->_modtime = baseTime;
        item->_etag = "etag";
        item->_fileId = "id-" + path.toUtf8();
        return item;
    }

    void seedRecord(const QString &path, ItemType type, const QByteArray &checksum = QByteArray(), bool locked = false)
    {
        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._type = type;
        record._modtime = baseTime;
        record._etag = "etag-" + path.toUtf8();
        record._fileId = "id-" + path.toUtf8();
        record._checksumHeader = checksum;
        record._lockstate._locked = locked;
        record._lockstate._lockToken = locked ? QStringLiteral("token") : QString();
        QVERIFY(_journal->setFileRecord(record));
    }

    SyncJournalFileRecord record(const QString &path)
    {
        SyncJournalFileRecord rec;
        _journal->getFileRecord(path, &rec);
        return rec;
    }

    // Runs the job to its end and returns the item's final status.
    template <typename Job>
    SyncFileItem::Status run(Job &job, int *completions = nullptr)
    {
        QSignalSpy completed(_propagator.get(), &FernholdPropagator::itemCompleted);
        job.start();
        if (completions) {
            *completions = completed.size();
        }
        return job._item->_status;
    }

    template <typename Job>
    std::unique_ptr<Job> makeJob(const SyncFileItemPtr &item)
    {
        return std::make_unique<Job>(_propagator.get(), item);
    }

private Q_SLOTS:
    void init()
    {
        _dir.emplace();
        QVERIFY(_dir->isValid());
        _local = _dir->filePath(QStringLiteral("local/"));
        QVERIFY(QDir().mkpath(_local));
        _journal = std::make_unique<SyncJournalDb>(_dir->filePath(QStringLiteral("journal.db")));
        // The trash of this test lives in its own folder, as does home.
        QVERIFY(QDir().mkpath(_dir->filePath(QStringLiteral("home"))));
        qputenv("HOME", QFile::encodeName(_dir->filePath(QStringLiteral("home"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(_dir->filePath(QStringLiteral("data"))));
        openRun();
    }

    void cleanup()
    {
        _propagator.reset();
        _vfs.reset();
        _journal.reset();
        QDirIterator it(_dir->path(), QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            setMode(it.next(), 0755);
        }
        _dir.reset();
    }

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
        if (existing == QLatin1String("file")) {
            QVERIFY(writeFile(folder, "blocking"));
            QVERIFY(FileSystem::setModTime(folder, baseTime));
        } else if (existing == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(folder));
        } else if (existing == QLatin1String("link")) {
            QVERIFY(QDir().mkdir(outside));
            QVERIFY(QFile::link(outside, folder));
        }

        auto item = makeItem(QStringLiteral("Docs"), ItemTypeDirectory, SyncInstructions(instruction));
        auto job = makeJob<PropagateLocalMkdir>(item);
        job->setRemoveBlockingFile(instruction == REZIR_INSTRUCTION_TYPE_CHANGE);
        int completions = 0;
        QCOMPARE(int(run(*job, &completions)), status);
        QCOMPARE(completions, 1);
        QCOMPARE(item->_errorString, error.isEmpty() ? QString() : error.arg(folder));

        const QFileInfo info(folder);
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
        QVERIFY(setMode(parent, 0555));

        auto item = makeItem(QStringLiteral("Shared/New"), ItemTypeDirectory, REZIR_INSTRUCTION_NEW);
        if (!remotePermissions.isNull()) {
            item->_remotePerm = permissions(remotePermissions.constData());
        }
        auto job = makeJob<PropagateLocalMkdir>(item);
        QCOMPARE(run(*job), SyncFileItem::Success);

        QVERIFY(QFileInfo(local(QStringLiteral("Shared/New"))).isDir());
        QCOMPARE(modeOf(parent), 0555);
        QCOMPARE(modeOf(local(QStringLiteral("Shared/New"))) & 0222, newFolderReadOnly ? 0 : 0200);
        // Made writable, the new folder, made read-only again.
        QCOMPARE(_touched, (QStringList{parent, local(QStringLiteral("Shared/New")), parent}));
    }

    void mkdirUnderAWritableParentLeavesItAlone()
    {
        auto item = makeItem(QStringLiteral("New"), ItemTypeDirectory, REZIR_INSTRUCTION_NEW);
        auto job = makeJob<PropagateLocalMkdir>(item);
        QCOMPARE(run(*job), SyncFileItem::Success);
        QCOMPARE(_touched, QStringList{local(QStringLiteral("New"))});
    }

    void mkdirRefusesANameWithAControlCharacter()
    {
        auto item = makeItem(QStringLiteral("Docs\nInjected"), ItemTypeDirectory, REZIR_INSTRUCTION_NEW);
        auto job = makeJob<PropagateLocalMkdir>(item);
        QCOMPARE(run(*job), SyncFileItem::FileNameInvalid);
        QCOMPARE(item->_errorString, QStringLiteral("Folder name contains at least one invalid character"));
        QVERIFY(QDir(_local).isEmpty());
        QVERIFY(!record(item->_file).isValid());
    }

    void mkdirWhileAbortingDoesNothing()
    {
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
        seedRecord(name, directory ? ItemTypeDirectory : ItemTypeFile);
        seedRecord(QStringLiteral("Gone2/kept.txt"), ItemTypeFile);
        QVERIFY(writeFile(local(QStringLiteral("Gone2/kept.txt"))));
        if (directory) {
            seedRecord(QStringLiteral("Gone/sub"), ItemTypeDirectory);
            seedRecord(QStringLiteral("Gone/sub/a.txt"), ItemTypeFile);
        }
        if (presentLocally) {
            QVERIFY(writeFile(local(directory ? QStringLiteral("Gone/sub/a.txt") : name)));
            if (directory) {
                QVERIFY(setMode(local(QStringLiteral("Gone/sub")), 0555));
            }
        }

        auto item = makeItem(name, directory ? ItemTypeDirectory : ItemTypeFile, REZIR_INSTRUCTION_REMOVE);
        auto job = makeJob<PropagateLocalRemove>(item);
        QCOMPARE(run(*job), SyncFileItem::Success);

        QVERIFY(!QFileInfo::exists(local(name)));
        QVERIFY(!record(name).isValid());
        QVERIFY(!record(QStringLiteral("Gone/sub/a.txt")).isValid());
        // A sibling whose name merely begins the same way is not touched.
        QVERIFY(record(QStringLiteral("Gone2/kept.txt")).isValid());
        QVERIFY(QFileInfo::exists(local(QStringLiteral("Gone2/kept.txt"))));
    }

    void removeUsesTheTrashOnlyWhereAllowed_data()
    {
        QTest::addColumn<int>("vfsMode");
        QTest::addColumn<bool>("moveFilesToTrash");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<bool>("trashed");
        QTest::newRow("the trash setting with the cloud-files mode uses the trash")
            << int(Vfs::WindowsCfApi) << true << false << true;
        QTest::newRow("a file marked for the trash with the cloud-files mode goes there")
            << int(Vfs::WindowsCfApi) << false << true << true;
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
        seedRecord(QStringLiteral("report.txt"), ItemTypeFile);
        QVERIFY(writeFile(local(QStringLiteral("report.txt")), "report"));

        auto item = makeItem(QStringLiteral("report.txt"), ItemTypeFile, REZIR_INSTRUCTION_REMOVE);
        if (marked) {
            item->_wantsSpecificActions = SyncFileItem::MoveToClientTrashBin;
        }
        auto job = makeJob<PropagateLocalRemove>(item);
        QCOMPARE(run(*job), SyncFileItem::Success);
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("report.txt"))));
        QVERIFY(!record(QStringLiteral("report.txt")).isValid());
        const QString inTrash = _dir->filePath(QStringLiteral("data/Trash/files/report.txt"));
        QCOMPARE(readFile(inTrash), trashed ? QByteArray("report") : QByteArray());
    }

    void removeKeepsWhatTheTrashRefuses()
    {
        // Discovery marked one file inside the removed folder for the trash,
        // and the trash cannot be created.
        QVERIFY(writeFile(_dir->filePath(QStringLiteral("notafolder"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(_dir->filePath(QStringLiteral("notafolder/data"))));

        seedRecord(QStringLiteral("Project"), ItemTypeDirectory);
        seedRecord(QStringLiteral("Project/keep.txt"), ItemTypeFile);
        seedRecord(QStringLiteral("Project/other.txt"), ItemTypeFile);
        QVERIFY(writeFile(local(QStringLiteral("Project/keep.txt")), "precious"));
        QVERIFY(writeFile(local(QStringLiteral("Project/other.txt"))));
        // Folder pairs whose names begin alike, so a folder removed entirely
        // is never taken for the parent of its neighbour's entries.
        for (const auto &name : {"a", "a2", "b", "b2", "c", "c2", "d", "d2"}) {
            const QString folder = QStringLiteral("Project/") + QLatin1String(name);
            seedRecord(folder, ItemTypeDirectory);
            seedRecord(folder + QStringLiteral("/x.txt"), ItemTypeFile);
            QVERIFY(writeFile(local(folder + QStringLiteral("/x.txt"))));
        }

        auto item = makeItem(QStringLiteral("Project"), ItemTypeDirectory, REZIR_INSTRUCTION_REMOVE);
        auto job = makeJob<PropagateLocalRemove>(item);
        job->trashBinPaths.insert(local(QStringLiteral("Project/keep.txt")));
        QCOMPARE(run(*job), SyncFileItem::NormalError);
        QCOMPARE(item->_errorString, QStringLiteral("Temporary error when removing local item removed from server."));

        QCOMPARE(readFile(local(QStringLiteral("Project/keep.txt"))), QByteArray("precious"));
        QVERIFY(record(QStringLiteral("Project/keep.txt")).isValid());
        QVERIFY(record(QStringLiteral("Project")).isValid());
        // What did go lost its records; nothing else did.
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("Project/other.txt"))));
        QVERIFY(!record(QStringLiteral("Project/other.txt")).isValid());
        for (const auto &name : {"a", "a2", "b", "b2", "c", "c2", "d", "d2"}) {
            const QString folder = QStringLiteral("Project/") + QLatin1String(name);
            QVERIFY2(!record(folder).isValid(), qPrintable(folder));
            QVERIFY2(!record(folder + QStringLiteral("/x.txt")).isValid(), qPrintable(folder));
        }
    }

    void removeSendsAMarkedFileToTheTrash()
    {
        seedRecord(QStringLiteral("Project"), ItemTypeDirectory);
        QVERIFY(writeFile(local(QStringLiteral("Project/keep.txt")), "precious"));
        QVERIFY(writeFile(local(QStringLiteral("Project/other.txt")), "other"));

        auto item = makeItem(QStringLiteral("Project"), ItemTypeDirectory, REZIR_INSTRUCTION_REMOVE);
        auto job = makeJob<PropagateLocalRemove>(item);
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
        item->_renameTarget = QStringLiteral("Sub/new.txt");
        QVERIFY(QDir().mkdir(local(QStringLiteral("Sub"))));

        auto job = makeJob<PropagateLocalRename>(item);
        QCOMPARE(run(*job), SyncFileItem::Success);
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("old.txt"))));
        QCOMPARE(readFile(local(QStringLiteral("Sub/new.txt"))), QByteArray("moved"));
        QVERIFY(!record(QStringLiteral("old.txt")).isValid());
        QCOMPARE(record(QStringLiteral("Sub/new.txt"))._checksumHeader, QByteArray("SHA1:abc"));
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
        QVERIFY(setMode(local(QStringLiteral("From/file.txt")), 0444));
        QVERIFY(setMode(local(QStringLiteral("From")), 0555));
        QVERIFY(setMode(local(QStringLiteral("To")), 0555));
        seedRecord(QStringLiteral("From/file.txt"), ItemTypeFile);

        auto item = makeItem(QStringLiteral("From/file.txt"), ItemTypeFile, REZIR_INSTRUCTION_RENAME);
        item->_originalFile = QStringLiteral("Elsewhere/file.txt");
        item->_renameTarget = QStringLiteral("To/file.txt");
        auto job = makeJob<PropagateLocalRename>(item);
        QCOMPARE(run(*job), succeeds ? SyncFileItem::Success : SyncFileItem::NormalError);

        QCOMPARE(modeOf(local(QStringLiteral("From"))), 0555);
        QCOMPARE(modeOf(local(QStringLiteral("To"))), 0555);
        // The entry keeps its own permission under whichever name it has.
        QCOMPARE(modeOf(local(succeeds ? QStringLiteral("To/file.txt") : QStringLiteral("From/file.txt"))), 0444);
        QCOMPARE(_touched.count(local(QStringLiteral("To"))), 2);
        QCOMPARE(_touched.count(local(QStringLiteral("From"))), 2);
    }

    void renameAFolderMovesTheRecordsBelowIt()
    {
        seedRecord(QStringLiteral("Photos"), ItemTypeDirectory);
        seedRecord(QStringLiteral("Photos/a.jpg"), ItemTypeFile, QByteArray(), true);
        seedRecord(QStringLiteral("Photos/Raw"), ItemTypeDirectory);
        seedRecord(QStringLiteral("Photos/Raw/b.raw"), ItemTypeFile);
        seedRecord(QStringLiteral("PhotosOld/c.jpg"), ItemTypeFile);
        QVERIFY(writeFile(local(QStringLiteral("Photos/a.jpg"))));
        QVERIFY(writeFile(local(QStringLiteral("Photos/Raw/b.raw"))));
        QVERIFY(writeFile(local(QStringLiteral("PhotosOld/c.jpg"))));
        QVERIFY(_vfs->setPinState(QStringLiteral("Photos"), PinState::OnlineOnly));

        auto item = makeItem(QStringLiteral("Photos"), ItemTypeDirectory, REZIR_INSTRUCTION_RENAME);
        item->_renameTarget = QStringLiteral("Pictures");
        auto job = makeJob<PropagateLocalRename>(item);
        QCOMPARE(job->parallelism(), PropagatorJob::WaitForFinished);
        QCOMPARE(run(*job), SyncFileItem::Success);

        QVERIFY(QFileInfo::exists(local(QStringLiteral("Pictures/Raw/b.raw"))));
        for (const auto &path : {"Photos", "Photos/a.jpg", "Photos/Raw", "Photos/Raw/b.raw"}) {
            QVERIFY2(!record(QString::fromLatin1(path)).isValid(), path);
        }
        for (const auto &path : {"Pictures/a.jpg", "Pictures/Raw", "Pictures/Raw/b.raw", "PhotosOld/c.jpg"}) {
            QVERIFY2(record(QString::fromLatin1(path)).isValid(), path);
        }
        QCOMPARE(record(QStringLiteral("Pictures/a.jpg"))._fileId, QByteArray("id-Photos/a.jpg"));
        QVERIFY(!record(QStringLiteral("Pictures/a.jpg"))._lockstate._locked);
        QVERIFY(record(QStringLiteral("Pictures/a.jpg"))._lockstate._lockToken.isEmpty());
        QCOMPARE(_propagator->_renamedDirs.value(QStringLiteral("Photos")), QStringLiteral("Pictures"));
        QCOMPARE(_propagator->adjustRenamedPath(QStringLiteral("Photos/Raw/later.raw")), QStringLiteral("Pictures/Raw/later.raw"));
        QCOMPARE(_vfs->pinState(QStringLiteral("Pictures")).get(), PinState::OnlineOnly);
    }

    void aChildRecordThatCannotBeWrittenStaysWhereItWas()
    {
        seedRecord(QStringLiteral("Photos/a.jpg"), ItemTypeFile);
        seedRecord(QStringLiteral("Photos/b.jpg"), ItemTypeFile);
        QVERIFY(writeFile(local(QStringLiteral("Photos/a.jpg"))));
        QVERIFY(writeFile(local(QStringLiteral("Photos/b.jpg"))));
        // The disk refuses exactly one new row.
        _propagator.reset();
        _vfs.reset();
        _journal->close();
        {
            Fixtures::RawJournal raw(_dir->filePath(QStringLiteral("journal.db")));
            QCOMPARE(raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON metadata WHEN NEW.path = 'Pictures/a.jpg' "
                              "BEGIN SELECT RAISE(ABORT, 'disk full'); END;"),
                QString());
        }
        openRun();

        auto item = makeItem(QStringLiteral("Photos"), ItemTypeDirectory, REZIR_INSTRUCTION_RENAME);
        item->_renameTarget = QStringLiteral("Pictures");
        auto job = makeJob<PropagateLocalRename>(item);
        QCOMPARE(run(*job), SyncFileItem::Success);

        QVERIFY(record(QStringLiteral("Photos/a.jpg")).isValid());
        QVERIFY(!record(QStringLiteral("Pictures/a.jpg")).isValid());
        QVERIFY(!record(QStringLiteral("Photos/b.jpg")).isValid());
        QVERIFY(record(QStringLiteral("Pictures/b.jpg")).isValid());
    }

    void renameCarriesThePinStateOfAFile()
    {
        seedRecord(QStringLiteral("a.txt"), ItemTypeFile);
        QVERIFY(writeFile(local(QStringLiteral("a.txt"))));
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
        item->_renameTarget = QStringLiteral("a.txt");
        item->_etag = "new-etag";
        auto job = makeJob<PropagateLocalRename>(item);
        QCOMPARE(run(*job), SyncFileItem::Success);
        QVERIFY(_touched.isEmpty());
        QCOMPARE(record(QStringLiteral("a.txt"))._etag, QByteArray("new-etag"));
        QCOMPARE(record(QStringLiteral("a.txt"))._checksumHeader, QByteArray("SHA1:abc"));
    }

    void renameRefusesATargetWithAControlCharacter()
    {
        seedRecord(QStringLiteral("a.txt"), ItemTypeFile);
        QVERIFY(writeFile(local(QStringLiteral("a.txt"))));
        auto item = makeItem(QStringLiteral("a.txt"), ItemTypeFile, REZIR_INSTRUCTION_RENAME);
        item->_renameTarget = QStringLiteral("b\r\n.txt");
        auto job = makeJob<PropagateLocalRename>(item);
        QCOMPARE(run(*job), SyncFileItem::FileNameInvalid);
        QCOMPARE(item->_errorString, QStringLiteral("File name contains at least one invalid character"));
        QVERIFY(QFileInfo::exists(local(QStringLiteral("a.txt"))));
        QVERIFY(record(QStringLiteral("a.txt")).isValid());
    }
};

QTEST_GUILESS_MAIN(TestPropagateLocalJobs)
#include "tst_propagatelocaljobs.moc"
