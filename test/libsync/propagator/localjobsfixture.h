#pragma once

// A sync folder for the tests of the local propagation jobs: a local folder
// on disk, a journal file, a virtual-files backend in any mode, and a
// propagator over them that records the paths the jobs announce.

#include "common/remotepermissions.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "common/vfsoff.h"
#include "core/syncoptions.h"
#include "propagator/fernholdpropagator.h"
#include "core/filesystem.h"
#include "propagator/propagatelocalmkdir.h"
#include "propagator/propagatelocalremove.h"
#include "propagator/propagatelocalrename.h"
#include "tempfiles.h"
#include "transfers/standardtransferjobfactory.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <memory>
#include <optional>

#include <sys/stat.h>

namespace LocalJobs {

using namespace FHX;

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
    // In the suffix mode: a file of one byte named with ".placeholder".
    bool isDehydratedPlaceholder(const QString &filePath) override
    {
        return _mode == WithSuffix && filePath.endsWith(QLatin1String(".placeholder")) && QFileInfo(filePath).size() == 1;
    }
};

inline bool writeFile(const QString &path, const QByteArray &data = QByteArrayLiteral("content"))
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

using Fixtures::readFile;

inline int modeOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return -1;
    }
    return static_cast<int>(info.st_mode & 07777);
}

inline bool setMode(const QString &path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0;
}

inline RemotePermissions permissions(const char *letters)
{
    return RemotePermissions::fromServerString(
        QString::fromLatin1(letters), RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, QMap<QString, QString>());
}

// Set up by setUpFolder before each test function, torn down after it.
class LocalJobsFixture
{
protected:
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
        _propagator->setTransferJobFactory(std::make_shared<StandardTransferJobFactory>());
        SyncOptions options;
        options._vfs = _vfs;
        options._moveFilesToTrash = moveFilesToTrash;
        _propagator->setSyncOptions(options);
        _touched.clear();
        QObject::connect(_propagator.get(), &FernholdPropagator::touchedFile, _propagator.get(),
            [this](const QString &path) { _touched.append(path); });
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

    // The record of an entry as it is on disk now: what discovery compares
    // the entry with when it finds it unchanged.
    void seedRecordAsOnDisk(const QString &path, ItemType type)
    {
        SyncJournalFileRecord rec;
        rec._path = path.toUtf8();
        rec._type = type;
        rec._modtime = FileSystem::getModTime(local(path));
        rec._fileSize = rec.isDirectory() ? 0 : FileSystem::getSize(local(path));
        QVERIFY(FileSystem::getInode(local(path), &rec._inode));
        rec._etag = "etag-" + path.toUtf8();
        rec._fileId = "id-" + path.toUtf8();
        QVERIFY(_journal->setFileRecord(rec));
    }

    // A removal's item as discovery makes it of the entry on disk now.
    SyncFileItemPtr removalAsSeen(const QString &path, ItemType type)
    {
        auto item = makeItem(path, type, REZIR_INSTRUCTION_REMOVE);
        item->_modtime = FileSystem::getModTime(local(path));
        item->_size = item->isDirectory() ? 0 : FileSystem::getSize(local(path));
        FileSystem::getInode(local(path), &item->_inode);
        return item;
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

    void setUpFolder()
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

    void tearDownFolder()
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
};

} // namespace LocalJobs

