#pragma once

// One sync folder for the tests of the remote item jobs: a local folder on
// disk, a journal file in it, the server emulator over loopback HTTPS (the
// user "alice", her sync folder's remote root "/Sync/" unless a test picks
// another), and a propagator over them. A job is made by the propagator's
// own createJob and run until it finishes.

#include "accountfixture.h"

#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "common/vfsoff.h"
#include "core/syncfileitem.h"
#include "core/syncoptions.h"
#include "propagator/fernholdpropagator.h"
#include "propagator/propagateitemjob.h"
#include "transfers/standardtransferjobfactory.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMap>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>

#include <memory>

namespace RemoteJobFixture {

using namespace FHX;

// A virtual-files backend whose mode, pin states and answers a test sets.
class FakeVfs : public VfsOff
{
public:
    Mode fakeMode = Off;
    QMap<QString, PinState> pinStates;
    bool failSetPinState = false;
    bool reportLocked = false;

    Mode mode() const override { return fakeMode; }
    QString fileSuffix() const override { return fakeMode == WithSuffix ? QStringLiteral(".tessarine") : QString(); }

    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(
        const QString &, const SyncFileItem &, const QString &, UpdateMetadataTypes) override
    {
        return reportLocked ? ConvertToPlaceholderResult::Locked : ConvertToPlaceholderResult::Ok;
    }

    bool setPinState(const QString &folderPath, PinState state) override
    {
        if (failSetPinState) {
            return false;
        }
        pinStates.insert(folderPath, state);
        return true;
    }

    Optional<PinState> pinState(const QString &folderPath) override
    {
        if (!pinStates.contains(folderPath)) {
            return {};
        }
        return pinStates.value(folderPath);
    }
};

// What one job run ended with.
struct Outcome
{
    // -1 when the job did not finish in time.
    int finishedCount = 0;
    SyncFileItem::Status status = SyncFileItem::NoStatus;
    QString errorString;
    ErrorCategory category = ErrorCategory::Unspecified;
};

class Folder
{
public:
    explicit Folder(QObject *owner, const QString &remoteRoot = QStringLiteral("/Sync/"))
    {
        server = AccountFixture::startAliceServer(owner, &url);
        if (!server) {
            return;
        }
        account = AccountFixture::makeAccount(*server, url, QStringLiteral("alice"), QStringLiteral("secret"));
        vfs.reset(new FakeVfs);
        journal = std::make_unique<SyncJournalDb>(local.filePath(QStringLiteral(".sync_journal.db")));
        remoteRootPath = remoteRoot;
        if (remoteRoot != QLatin1String("/")) {
            files().mkdir(remoteRoot.mid(1, remoteRoot.size() - 2));
        }
        newPropagator();
    }

    ~Folder()
    {
        propagator.reset();
        journal.reset();
        // The server goes with the folder that used it, after the account
        // that talked to it, rather than piling up until the test program
        // ends and tearing down in whatever order its exit takes.
        account.reset();
        delete server;
        server = nullptr;
    }

    bool isValid() const { return server && local.isValid(); }

    // A fresh propagator, as the engine makes for every run.
    void newPropagator()
    {
        propagator.reset();
        propagator = std::make_unique<FernholdPropagator>(account, local.path(), remoteRootPath, journal.get(), bulkUploadBlackList);
        propagator->setTransferJobFactory(std::make_shared<StandardTransferJobFactory>());
        SyncOptions options;
        options._vfs = vfs;
        propagator->setSyncOptions(options);
    }

    Emulator::FileTree &files() const { return server->user(QStringLiteral("alice"))->files(); }
    // The server node of a path relative to the sync folder.
    Emulator::FileNode *remote(const QString &path) const { return files().find(remoteRootPath.mid(1) + path); }
    void writeRemote(const QString &path, const QByteArray &content) { files().writeFile(remoteRootPath.mid(1) + path, content); }
    void mkdirRemote(const QString &path) { files().mkdir(remoteRootPath.mid(1) + path); }

    QString localPath(const QString &path) const { return local.filePath(path); }
    bool writeLocal(const QString &path, const QByteArray &content = {})
    {
        QDir().mkpath(QFileInfo(localPath(path)).path());
        QFile file(localPath(path));
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

    // A journal record of a synced file or folder at the path.
    bool record(const QString &path, ItemType type = ItemTypeFile, qint64 size = 0, const QByteArray &checksum = {})
    {
        SyncJournalFileRecord rec;
        rec._path = path.toUtf8();
        rec._type = type;
        rec._modtime = 1700000000;
        rec._fileSize = size;
        rec._etag = "etag";
        rec._fileId = "0001";
        rec._checksumHeader = checksum;
        return static_cast<bool>(journal->setFileRecord(rec));
    }

    SyncJournalFileRecord recordOf(const QString &path) const
    {
        SyncJournalFileRecord rec;
        journal->getFileRecord(path, &rec);
        return rec;
    }

    // The requests the server received for paths below the sync folder.
    QList<Emulator::RecordedRequest> requests() const { return server->state().requests(); }

    // Makes the job for the item as the propagator does and runs it to its end.
    Outcome run(const SyncFileItemPtr &item, const std::function<void(PropagateItemJob *)> &prepare = {})
    {
        Outcome outcome;
        std::unique_ptr<PropagateItemJob> job = propagator->createJob(item);
        if (!job) {
            outcome.finishedCount = -2;
            return outcome;
        }
        lastJobType = QString::fromLatin1(job->metaObject()->className());
        if (prepare) {
            prepare(job.get());
        }
        QSignalSpy completed(propagator.get(), &FernholdPropagator::itemCompleted);
        QSignalSpy finished(job.get(), &PropagatorJob::finished);
        job->scheduleSelfOrChild();
        if (finished.isEmpty() && !finished.wait(30000)) {
            outcome.finishedCount = -1;
            return outcome;
        }
        outcome.finishedCount = finished.size();
        outcome.status = finished.first().first().value<SyncFileItem::Status>();
        outcome.errorString = item->_errorString;
        if (!completed.isEmpty()) {
            outcome.category = completed.first().at(1).value<ErrorCategory>();
        }
        return outcome;
    }

    Emulator::ServerEmulator *server = nullptr;
    QUrl url;
    AccountPtr account;
    QTemporaryDir local;
    QSharedPointer<FakeVfs> vfs;
    std::unique_ptr<SyncJournalDb> journal;
    QSet<QString> bulkUploadBlackList;
    QString remoteRootPath;
    std::unique_ptr<FernholdPropagator> propagator;
    QString lastJobType;
};

// An item as discovery hands it over.
inline SyncFileItemPtr item(const QString &path, SyncInstructions instruction, SyncFileItem::Direction direction,
    ItemType type = ItemTypeFile)
{
    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_originalFile = path;
    item->_instruction = instruction;
    item->_direction = direction;
    item->_type = type;
    return item;
}

} // namespace RemoteJobFixture
