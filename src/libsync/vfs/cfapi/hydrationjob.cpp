/*
 * Serves one request for a file's content: it opens two local servers named after the request id,
 * waits for a reader in this process and writes the downloaded bytes into its connection. start()
 * opens the servers, and an accepted data connection starts a GET job, for an encrypted file after
 * a metadata look-up. onGetFinished() judges the answer, emitFinished() reports it, and finalize()
 * then brings the journal and the local file in line with the outcome. Once _isCancelled is set,
 * late network answers end without another finished signal. The setters must have run before
 * start().
 */
#include "vfs/cfapi/hydrationjob.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "common/filesystembase.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "common/utility.h"
#include "e2ee/encryptedfoldermetadatahandler.h"
#include "core/syncfileitem.h"
#include "platform/userruntimedir.h"
#include "core/filesystem.h"
#include "transfers/getencryptedfilejob.h"
#include "transfers/getfilejob.h"
#include "vfs/cfapi/socketwritedevice.h"
#include "vfs/cfapi/vfs_cfapi.h"

#include <QtCore/QLoggingCategory>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>
#include <QtNetwork/QNetworkReply>

#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcHydration, "stratovel.sync.vfs.hydrationjob", QtInfoMsg)

namespace FHX {

HydrationJob::HydrationJob(QObject *parent)
    : QObject(parent)
{
}

HydrationJob::~HydrationJob() = default;

// Joins the user's runtime folder and the id, so "/run/user/1000" and "42" give
// "/run/user/1000/42". The result is empty when there is no such folder, which listen() treats as
// a failure.
QString HydrationJob::serverName(const QString &requestId)
{
    const QString folder = Platform::userRuntimeDir();
    if (folder.isEmpty()) {
        return {};
    }
    return folder + QLatin1Char('/') + requestId;
}

// The leading slash goes here, so that the download paths can be built as root, slash and relative
// name.
void HydrationJob::setRemoteSyncRootPath(const QString &path)
{
    _remoteSyncRootPath = Utility::noLeadingSlashPath(path);
}

// Returns a listening server owned by this job, or null after logging the failure; start() turns
// null into an Error result.
QLocalServer *HydrationJob::listen(const QString &name)
{
    const QString path = serverName(name);
    auto server = new QLocalServer(this);
    // The access option has to be set before listen() to take effect.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a crash would block the name; the folder is ours.
    if (!path.isEmpty()) {
        QLocalServer::removeServer(path);
    }
    if (path.isEmpty() || !server->listen(path)) {
        qCCritical(lcHydration) << "Couldn't get server to listen" << path << _localPath << _folderPath;
        delete server;
        return nullptr;
    }
    qCInfo(lcHydration) << "Server ready, waiting for connections" << path << _localPath << _folderPath;
    return server;
}

// Takes pending connections one by one until one has this process's id at its other end, and drops
// the others. Null means that no suitable one is waiting; callers then start nothing, so the next
// newConnection signal can try again. The returned socket stays a child of the server.
QLocalSocket *HydrationJob::acceptFromThisProcess(QLocalServer *server)
{
    while (QLocalSocket *socket = server->nextPendingConnection()) {
        struct ucred peer {};
        socklen_t length = sizeof(peer);
        const auto fd = static_cast<int>(socket->socketDescriptor());
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.pid == ::getpid()) {
            // The reader takes what the connection holds at each wake-up: a
            // larger buffer means fewer of them for a large file.
            const int bufferSize = 8 * 1024 * 1024;
            // SO_SNDBUFFORCE may exceed the system's limit but needs the CAP_NET_ADMIN capability.
            // Without it the plain option asks for the same 8 MiB and the kernel caps the value. A
            // failure of the second call is ignored, because the size affects speed only.
            if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &bufferSize, sizeof(bufferSize)) != 0) {
                ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof(bufferSize));
            }
            return socket;
        }
        qCWarning(lcHydration) << "Refused a connection of another process" << peer.pid << _requestId;
        ::shutdown(fd, SHUT_RDWR);
        socket->abort();
        // Pending sockets are children of the server, so a refused one would otherwise stay in
        // memory until the server is destroyed.
        socket->deleteLater();
    }
    return nullptr;
}

void HydrationJob::start()
{
    // The cancellation server comes first, so its path exists by the time a reader can connect for
    // data.
    _signalServer = listen(_requestId + QStringLiteral(":cancellation"));
    if (!_signalServer) {
        // cancel() reports the end itself, so a cancelled job must not emit finished again from
        // here.
        if (!_isCancelled) {
            emitFinished(Error);
        }
        return;
    }
    connect(_signalServer, &QLocalServer::newConnection, this, &HydrationJob::onCancellationServerNewConnection);

    _transferDataServer = listen(_requestId);
    if (!_transferDataServer) {
        if (!_isCancelled) {
            emitFinished(Error);
        }
        return;
    }
    connect(_transferDataServer, &QLocalServer::newConnection, this, [this] {
        if (_isEncryptedFile) {
            handleNewConnectionForEncryptedFile();
        } else {
            handleNewConnection();
        }
    });
}

void HydrationJob::onCancellationServerNewConnection()
{
    qCInfo(lcHydration) << "Got new connection on cancellation server" << _requestId << _folderPath;
    // A refused connection leaves _signalSocket as it was; a later accepted one replaces it as the
    // socket that cancel() writes to.
    if (QLocalSocket *socket = acceptFromThisProcess(_signalServer)) {
        _signalSocket = socket;
    }
}

void HydrationJob::handleNewConnection()
{
    // One job serves one data connection: a further one stays in the server's queue and starts no
    // second download.
    if (_transferDataSocket || _job) {
        return;
    }
    qCInfo(lcHydration) << "Got new connection starting GETFileJob" << _requestId << _folderPath;
    _transferDataSocket = acceptFromThisProcess(_transferDataServer);
    if (!_transferDataSocket) {
        return;
    }
    // A root of "Photos" and a folder path of "a/b.jpg" ask for "Photos/a/b.jpg". The device is
    // the download's output, so this class needs no temporary file between the network and the
    // reader.
    _job = new GETFileJob(_account, Utility::trailingSlashPath(_remoteSyncRootPath) + _folderPath, openDataDevice(),
        {}, {}, 0, this);
    // With a negative size neither the size nor the ETag is given to the job; zero counts as a
    // real size.
    if (_fileSize >= 0) {
        _job->setDecompressionThresholdBase(_fileSize);
        // A short body must not become the file under the record's ETag.
        _job->setListedFile(_fileSize, _fileEtag);
    }
    // The record of a file this client holds names its content, so that a
    // later change of its metadata alone (a pin state, a mode) is told from
    // an edit by the checksum, as for a file a sync run downloaded.
    const QByteArray checksumType = _account->capabilities().preferredUploadChecksumType();
    if (!checksumType.isEmpty()) {
        _job->setStreamingChecksumType(checksumType);
    }
    // Connected before start(), so that a job which ends at once is still noticed.
    connect(_job, &GETFileJob::finishedSignal, this, &HydrationJob::onGetFinished);
    _job->start();
    passPiecesOnAtOnce();
}

QIODevice *HydrationJob::openDataDevice()
{
    // Owned by this job rather than by the socket, so the download keeps a valid output when the
    // connection goes away; its writes then fail with an error.
    auto *device = new SocketWriteDevice(_transferDataSocket, this);
    device->open(QIODevice::WriteOnly);
    return device;
}

void HydrationJob::passPiecesOnAtOnce()
{
    // Each piece goes on into the connection at once, instead of one piece
    // per turn of the event loop, which would hold most of a large file here.
    if (QNetworkReply *reply = _job->reply()) {
        // Qt calls slots in the order they were connected, so whatever the job hooked up to
        // readyRead before this has run by the time of the flush. The socket is the context
        // object, which ends the connection when the socket is destroyed.
        connect(reply, &QIODevice::readyRead, _transferDataSocket, [socket = _transferDataSocket] { socket->flush(); });
    }
}

// The first connection only starts the look-up and stays in the server's queue;
// startEncryptedDownload() takes it up once the entry is found.
void HydrationJob::handleNewConnectionForEncryptedFile()
{
    if (_metadataHandler) {
        // The entry is being looked up already, or known: a connection that
        // was refused before may have been followed by the right one.
        if (_encryptedInfo) {
            startEncryptedDownload();
        }
        return;
    }
    qCInfo(lcHydration) << "Got new connection for encrypted file. Getting required info for decryption...";

    // With the root "Docs" and the mangled name "a1/b2" the remote path is "Docs/a1/b2" and its
    // parent "Docs/a1", the folder whose metadata is fetched.
    const QString remotePath = Utility::trailingSlashPath(_remoteSyncRootPath) + _e2eMangledName;
    const qsizetype slash = remotePath.lastIndexOf(QLatin1Char('/'));
    const QString remoteParentPath = slash < 0 ? remotePath : remotePath.left(slash);

    SyncJournalFileRecord rootRecord;
    const QString relativeParentPath = Utility::fullRemotePathToRemoteSyncRootRelative(remoteParentPath, _remoteSyncRootPath);
    // The handler below needs the path of the record found here. A missing journal, a failed query
    // and an invalid record all end the job as Error before anything is fetched.
    if (!_journal || !_journal->getRootE2eFolderRecord(relativeParentPath, &rootRecord) || !rootRecord.isValid()) {
        emitFinished(Error);
        return;
    }

    _metadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_account, remoteParentPath, _remoteSyncRootPath, _journal,
        rootRecord.path());
    connect(_metadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this, &HydrationJob::slotFetchMetadataJobFinished);
    _metadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::NonEmptyMetadata);
}

void HydrationJob::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    // A cancelled job has ended already; the late answer changes nothing.
    if (_isCancelled) {
        return;
    }
    if (statusCode != 200) {
        qCCritical(lcHydration) << "Failed to find encrypted metadata information of remote file" << _e2eMangledName << message;
        emitFinished(Error);
        return;
    }

    qCDebug(lcHydration) << "Metadata Received reading" << _e2eMangledName;
    const auto metadata = _metadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        qCCritical(lcHydration) << "Failed to find encrypted metadata information of a remote file" << _e2eMangledName;
        emitFinished(Error);
        return;
    }

    // The metadata is compared by bare name, so only the last part counts: "a1/b2" is looked up as
    // "b2".
    const QString encryptedFileName = _e2eMangledName.section(QLatin1Char('/'), -1);
    const auto files = metadata->files();
    for (const auto &file : files) {
        if (file.encryptedFilename == encryptedFileName) {
            qCDebug(lcHydration) << "Found matching encrypted metadata for file, starting download" << _requestId << _folderPath;
            // Kept beyond this call: if no connection of this process is waiting now, nothing
            // starts, and the next connection finds the entry here and tries again.
            _encryptedInfo = file;
            startEncryptedDownload();
            return;
        }
    }
    emitFinished(Error);
}

// Needs _encryptedInfo to be set, as it is dereferenced without a test; both callers see to that.
// Unlike the plain download, this one asks for no streaming checksum and passes no ETag.
void HydrationJob::startEncryptedDownload()
{
    if (_transferDataSocket || _job) {
        return;
    }
    _transferDataSocket = acceptFromThisProcess(_transferDataServer);
    if (!_transferDataSocket) {
        return;
    }
    _job = new GETEncryptedFileJob(_account, Utility::trailingSlashPath(_remoteSyncRootPath) + _e2eMangledName, openDataDevice(),
        {}, {}, 0, *_encryptedInfo, this);
    if (_fileSize >= 0) {
        _job->setDecompressionThresholdBase(_fileSize);
    }
    connect(_job, &GETFileJob::finishedSignal, this, &HydrationJob::onGetFinished);
    _job->start();
    passPiecesOnAtOnce();
}

// Turns the state of the GET job into one verdict and an error text. A 206, for example, does not
// count as delivered even without a network error, and reads "Server replied with status 206" when
// the job has no text of its own.
void HydrationJob::onGetFinished()
{
    // Without a job or a reply the outcome is UnknownNetworkError with status 0, which can never
    // count as delivered.
    QNetworkReply *reply = _job ? _job->reply() : nullptr;
    _errorCode = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    _statusCode = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    // The job also fails an answer that ended short of the file without an
    // error of the reply.
    bool delivered = _errorCode == 0 && (_statusCode == 200 || _statusCode == 204) && _job
        && _job->errorStatus() == SyncFileItem::NoStatus;
    // Decrypted content counts only when its tag matched at the end.
    const auto *encrypted = qobject_cast<const GETEncryptedFileJob *>(_job.data());
    // A failed decryption is named as the cause even when the transfer failed too. An incomplete
    // one counts only after a transfer that looked whole, so that a broken transfer keeps its own
    // error text.
    if (encrypted && (encrypted->hasDecryptionFailed() || (delivered && !encrypted->isDecryptionComplete()))) {
        delivered = false;
        _errorString = tr("The file could not be decrypted: its content does not match its encryption information.");
    }
    if (!delivered && _errorString.isEmpty()) {
        _errorString = _job ? _job->errorString() : QString();
        if (_errorString.isEmpty()) {
            _errorString = QStringLiteral("Server replied with status %1").arg(_statusCode);
        }
    }
    // For an encrypted file the header stays empty, and finalize() then keeps the checksum already
    // in the record.
    if (delivered && !encrypted) {
        _contentChecksumHeader = _job->streamingChecksumHeader();
    }
    if (_errorString.isEmpty()) {
        qCInfo(lcHydration) << "GETFileJob finished" << _requestId << _folderPath;
    } else {
        qCInfo(lcHydration) << "GETFileJob finished" << _requestId << _folderPath << _errorCode << _statusCode << _errorString;
    }
    _job = nullptr;

    // cancel() does the reporting. The fields are cleared so that the abort it caused does not
    // show up as a download error.
    if (_isCancelled) {
        _errorCode = 0;
        _statusCode = 0;
        _errorString.clear();
        return;
    }
    // Only a whole reply with content counts: any other status's body (a
    // partial or a redirect answer) is no content of the file.
    emitFinished(delivered ? Success : Error);
}

// Ends the job with the given status. On success with a live connection the signal waits for the
// socket to disconnect; otherwise it is emitted before this returns, so slots can run inside
// start() or cancel().
void HydrationJob::emitFinished(Status status)
{
    _status = status;
    if (_signalSocket) {
        _signalSocket->close();
    }

    // A socket that is already unconnected would emit no disconnected signal, so the job then
    // finishes directly further down.
    if (status == Success && _transferDataSocket && _transferDataSocket->state() != QLocalSocket::UnconnectedState) {
        // Finished only once every byte was handed to the reader's side.
        connect(_transferDataSocket, &QLocalSocket::disconnected, this, [this] {
            _transferDataSocket->close();
            Q_EMIT finished(this);
        });
        // Pending bytes are still written before the socket disconnects. With none pending the
        // signal can come within this very call, which is why the slot is connected first.
        _transferDataSocket->disconnectFromServer();
        return;
    }

    if (_transferDataSocket) {
        _transferDataSocket->close();
    }
    // A reader whose connection was never taken up must not wait for data.
    if (_transferDataServer) {
        while (QLocalSocket *pending = _transferDataServer->nextPendingConnection()) {
            pending->abort();
            pending->deleteLater();
        }
    }
    Q_EMIT finished(this);
}

void HydrationJob::cancel()
{
    // Set before anything else, because _job->cancel() can lead into onGetFinished(), which must
    // see the flag and leave the reporting to this method.
    _isCancelled = true;
    if (_job) {
        _job->cancel();
    }
    if (_signalSocket) {
        _signalSocket->write("cancelled");
        // Flushed at once, so that the word goes out before the close that follows.
        _signalSocket->flush();
        _signalSocket->close();
    }
    if (_transferDataSocket) {
        _transferDataSocket->close();
    }
    emitFinished(Cancelled);
}

// Needs a journal and the status left by emitFinished(). Without a valid record it changes neither
// the file nor the journal.
void HydrationJob::finalize(VfsCfApi *vfs)
{
    SyncJournalFileRecord record;
    if (!_journal->getFileRecord(_folderPath, &record)) {
        qCWarning(lcHydration) << "could not get file from local DB" << _folderPath;
        return;
    }
    if (!record.isValid()) {
        qCWarning(lcHydration) << "Couldn't find record to update after hydration" << _requestId << _folderPath;
        return;
    }

    const QString localFile = _localPath + _folderPath;
    // A cancelled file may hold only part of its content, so it is removed and a fresh placeholder
    // is made from the record, which itself stays unchanged.
    if (_isCancelled) {
        FileSystem::remove(localFile);
        const auto item = SyncFileItem::fromSyncJournalFileRecord(record);
        vfs->createPlaceholder(*item);
        return;
    }

    // After an error the entry is recorded as virtual, a type that requestHydration() accepts, so
    // the file can be asked for again.
    record._type = _status == Success ? ItemTypeFile : ItemTypeVirtualFile;
    record._fileSize = FileSystem::getSize(localFile);
    if (_status == Success && !_contentChecksumHeader.isEmpty()) {
        record._checksumHeader = _contentChecksumHeader;
    }
    const auto written = _journal->setFileRecord(record);
    if (!written) {
        qCWarning(lcHydration) << "Error when setting the file record to the database" << record._path << written.error();
    }
}

} // namespace FHX
