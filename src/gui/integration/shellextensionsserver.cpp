/*
 * Answers shell extensions that connect over a local socket and ask for a file's lock and share
 * states or for its thumbnail. A connection carries one request: it is read once, matched to a
 * sync folder and its journal record, and answered at once or after a network job. State requests
 * with an old share state start a server listing, park the socket in _pendingReplies and are
 * answered from the journal when the listing ends. Later steps name folders by alias and look them
 * up again, as a folder may go in the meantime. Replies end in finishExchange, which closes the
 * connection under a time limit.
 */
#include "integration/shellextensionsserver.h"

#include "account/account.h"
#include "common/protocolconstants.h"
#include "common/remotepermissions.h"
#include "common/shellextensionutils.h"
#include "common/syncjournalfilerecord.h"
#include "common/utility.h"
#include "folders/folder.h"
#include "folders/folderhost.h"
#include "account/lscoljob.h"
#include "account/simplenetworkjob.h"
#include "platform/localendpoint.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTimer>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QLocalSocket>
#include <QtNetwork/QNetworkReply>

namespace FHX {

Q_LOGGING_CATEGORY(lcShellExtServer, "stratovel.gui.shellextensions.server", QtInfoMsg)

namespace {
    const QString thumbnailRequestKey = QStringLiteral("thumbnailProviderRequest");
    const QString customStateRequestKey = QStringLiteral("customStateProviderRequest");
    const QString filePathKey = QStringLiteral("filePath");
    // Kept on the socket itself, so it needs no clean-up: set once the request was read or the
    // wait for it was given up.
    const char requestReadProperty[] = "tessarineRequestRead";

    // Finds the timer that slotNewConnection makes a child of the socket. Do not give the socket
    // another direct child timer, as this could then return the wrong one.
    QTimer *silenceTimerOf(QLocalSocket *socket) { return socket->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly); }
}

ShellExtensionsServer::ShellExtensionsServer(FolderHost *folders, const QString &endpointPath, QObject *parent)
    : QObject(parent)
    , _folders(folders)
{
    const QString path = endpointPath.isEmpty() ? VfsShellExtensions::serverEndpointPath() : endpointPath;
    // On failure the object lives on but gets no connections; the log line is the only sign.
    if (path.isEmpty() || !Platform::listenAtLocalEndpoint(_localServer, path)) {
        qCWarning(lcShellExtServer) << "The shell extensions server could not listen at" << path;
    }
    connect(&_localServer, &QLocalServer::newConnection, this, &ShellExtensionsServer::slotNewConnection);
}

ShellExtensionsServer::~ShellExtensionsServer()
{
    // Parked replies go unanswered; their sockets go with the server, and
    // must not reach back into it while its members are taken down.
    const auto sockets = _localServer.findChildren<QLocalSocket *>();
    for (QLocalSocket *socket : sockets) {
        socket->disconnect(this);
    }
    _pendingReplies.clear();
    if (_localServer.isListening()) {
        _localServer.close();
    }
}

void ShellExtensionsServer::slotNewConnection()
{
    // One signal may stand for several waiting connections, so all are taken until none is left.
    while (QLocalSocket *socket = _localServer.nextPendingConnection()) {
        auto *silence = new QTimer(socket);
        silence->setSingleShot(true);
        // The timer serves two waits. A silent client gets an empty reply at the first timeout,
        // and replyEmptyAndFinish starts the timer again; if the client does not take that reply
        // either, the second timeout finds the property set and aborts the connection.
        connect(silence, &QTimer::timeout, this, [this, socket] {
            if (!socket->property(requestReadProperty).toBool()) {
                // Nothing came: the client still learns that we are done.
                qCWarning(lcShellExtServer) << "Invalid shell extensions IPC protocol: " << QVariant() << " vs "
                                            << VfsShellExtensions::Protocol::version;
                socket->setProperty(requestReadProperty, true);
                replyEmptyAndFinish(socket);
                return;
            }
            qCWarning(lcShellExtServer) << "Closing a shell extension connection that did not take its reply";
            _pendingReplies.remove(socket);
            socket->abort();
            socket->deleteLater();
        });
        // A client that leaves early takes its parked reply with it; otherwise answerParkedReplies
        // would later write to a deleted socket.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            _pendingReplies.remove(socket);
            socket->deleteLater();
        });
        // Covers a socket deleted without a disconnected signal. The pointer is used only as a key
        // here, since the object is already being destroyed.
        connect(socket, &QObject::destroyed, this, [this, socket] { _pendingReplies.remove(socket); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        armSilenceTimer(socket);
        // Bytes that came before readyRead was connected may raise no further signal, so they are
        // read here. Should both happen, the property makes the second call return.
        if (socket->bytesAvailable() > 0) {
            readRequest(socket);
        }
    }
}

void ShellExtensionsServer::armSilenceTimer(QLocalSocket *socket)
{
    if (QTimer *timer = silenceTimerOf(socket)) {
        timer->start(_silentConnectionTimeout);
    }
}

void ShellExtensionsServer::readRequest(QLocalSocket *socket)
{
    // One request per connection: what arrived first is the request, and
    // anything after it is not read.
    if (socket->property(requestReadProperty).toBool()) {
        return;
    }
    socket->setProperty(requestReadProperty, true);
    // The client has done its part, so it may now wait for the server without a limit from this
    // timer; finishExchange starts it again.
    if (QTimer *timer = silenceTimerOf(socket)) {
        timer->stop();
    }

    // Bytes that are not a JSON object become an empty map, which holds neither request key and so
    // ends in an empty reply.
    const QVariantMap message = QJsonDocument::fromJson(socket->readAll()).object().toVariantMap();
    if (!VfsShellExtensions::Protocol::validateProtocolVersion(message)) {
        replyEmptyAndFinish(socket);
        return;
    }
    if (message.contains(thumbnailRequestKey)) {
        handleThumbnailRequest(socket, message);
        return;
    }
    if (message.contains(customStateRequestKey)) {
        handleCustomStateRequest(socket, message);
        return;
    }
    qCWarning(lcShellExtServer) << "Invalid message received from shell extension: " << message;
    replyEmptyAndFinish(socket);
}

void ShellExtensionsServer::handleCustomStateRequest(QLocalSocket *socket, const QVariantMap &message)
{
    const QVariantMap request = message.value(customStateRequestKey).toMap();
    // Folder paths are compared with forward slashes. A missing key gives an empty path, which is
    // refused next.
    const QString path = QDir::fromNativeSeparators(request.value(filePathKey).toString());
    if (path.isEmpty()) {
        replyEmptyAndFinish(socket);
        return;
    }
    const Folder *folder = folderForPath(path);
    if (!folder) {
        replyEmptyAndFinish(socket);
        return;
    }
    processCustomStateRequest(socket, {path, folder->alias()});
}

void ShellExtensionsServer::handleThumbnailRequest(QLocalSocket *socket, const QVariantMap &message)
{
    const QVariantMap request = message.value(thumbnailRequestKey).toMap();
    const QString path = QDir::fromNativeSeparators(request.value(filePathKey).toString());
    // This is the size of the wanted picture in width and height, not a number of bytes.
    const QVariantMap size = request.value(QStringLiteral("fileSize")).toMap();
    if (path.isEmpty() || size.isEmpty()) {
        replyEmptyAndFinish(socket);
        return;
    }
    const Folder *folder = folderForPath(path);
    if (!folder) {
        replyEmptyAndFinish(socket);
        return;
    }
    const int height = size.value(QStringLiteral("height")).toInt();
    const int width = size.value(QStringLiteral("width")).toInt();
    fetchThumbnail(socket, {path, QSize(width, height), folder->alias()});
}

Folder *ShellExtensionsServer::folderForPath(const QString &path) const
{
    QList<Folder *> folders = _folders->folders();
    // Sorting by alias makes the match independent of the order in which the host lists its
    // folders.
    std::stable_sort(folders.begin(), folders.end(), [](const Folder *a, const Folder *b) { return a->alias() < b->alias(); });
    for (Folder *folder : std::as_const(folders)) {
        // The folder's path ends in "/": its root itself, named without the
        // slash, is no file of it.
        if (path.startsWith(folder->path())) {
            return folder;
        }
    }
    return nullptr;
}

Folder *ShellExtensionsServer::folder(const QString &alias) const
{
    const QList<Folder *> folders = _folders->folders();
    for (Folder *folder : folders) {
        if (folder->alias() == alias) {
            return folder;
        }
    }
    // Callers must expect null: the alias may come from a request whose folder was removed while a
    // job ran.
    return nullptr;
}

QString ShellExtensionsServer::relativePathIn(const Folder *folder, const QString &path)
{
    // One cut of the folder's own prefix: the folder's path may occur again
    // further down, and that part belongs to the file's name.
    if (!path.startsWith(folder->path())) {
        // An empty result means "not a file of this folder", and callers refuse it before asking
        // the journal. For the folder "/home/u/Sync/", the path "/home/u/Sync/a/b.txt" gives
        // "a/b.txt".
        return {};
    }
    return path.mid(folder->path().size());
}

QString ShellExtensionsServer::listingPathForFile(const Folder *folder, const QString &relativePath)
{
    // The parent folder on the server, relative to the WebDAV root, so that a
    // folder synced below the root lists its own server folder.
    const QStringList parts = QString(folder->remotePath() + QLatin1Char('/') + relativePath).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // With the remote path "/Docs" and the file "a/b.txt" the parts are Docs, a and b.txt, so the
    // result is "Docs/a". A file directly in the root leaves one part and lists "/".
    if (parts.size() < 2) {
        return QStringLiteral("/");
    }
    return parts.mid(0, parts.size() - 1).join(QLatin1Char('/'));
}

QVariantMap ShellExtensionsServer::customStateDataFromRecord(const SyncJournalFileRecord &record)
{
    // A locked file adds 0 (1 - 1) and a shared one adds 1 (2 - 1), so a file that is both gives
    // [0, 1]. A file that is neither still gets customStateData with an empty list, unlike the
    // empty reply for a failed request.
    QVariantList states;
    if (record._lockstate._locked) {
        states.append(QStringLiteral("1").toInt() - QStringLiteral("1").toInt());
    }
    if (record._isShared) {
        states.append(QStringLiteral("2").toInt() - QStringLiteral("1").toInt());
    }
    return {{QStringLiteral("customStateData"), QVariantMap{{QStringLiteral("states"), states}}}};
}

void ShellExtensionsServer::processCustomStateRequest(QLocalSocket *socket, const CustomStateRequestInfo &customStateRequestInfo)
{
    Folder *folder = customStateRequestInfo.isValid() ? this->folder(customStateRequestInfo.folderAlias) : nullptr;
    if (!folder) {
        replyEmptyAndFinish(socket);
        return;
    }
    const QString relativePath = relativePathIn(folder, customStateRequestInfo.path);
    SyncJournalFileRecord record;
    if (relativePath.isEmpty() || !folder->journalDb().getFileRecord(relativePath, &record) || !record.isValid()) {
        qCWarning(lcShellExtServer) << "Record not found in SyncJournal for: " << relativePath;
        replyEmptyAndFinish(socket);
        return;
    }

    // The share state in the journal is good for _shareStateMaxAgeMs. A record with the timestamp
    // 0 is far older than any recent one and goes on to the listing.
    if (QDateTime::currentMSecsSinceEpoch() - record._lastShareStateFetchedTimestamp < _shareStateMaxAgeMs) {
        qCInfo(lcShellExtServer) << record.path() << " record._lastShareStateFetchedTimestamp has less than "
                                 << _shareStateMaxAgeMs
                                 << " ms difference with QDateTime::currentMSecsSinceEpoch(). Returning data from SyncJournal.";
        writeMessage(socket, customStateDataFromRecord(record));
        finishExchange(socket);
        return;
    }

    const QString alias = folder->alias();
    const QString listingPath = listingPathForFile(folder, relativePath);
    // Only the request that starts a listing waits for it. Others for the same server folder get
    // what the journal holds now, so one listing serves a whole folder view instead of one job per
    // file.
    if (_runningListingPaths.contains(qMakePair(alias, listingPath))) {
        qCInfo(lcShellExtServer) << "LsColJob is already running for path: " << listingPath;
        writeMessage(socket, customStateDataFromRecord(record));
        finishExchange(socket);
        return;
    }

    // Answered when this folder's listing of this path ends, unless the
    // client goes first.
    _pendingReplies.insert(socket, {alias, listingPath, relativePath});

    const QString jobPath = QDir::cleanPath(QLatin1Char('/') + listingPath);
    auto *job = new LsColJob(folder->accountState()->account(), jobPath);
    // The share types tell what the user shares, the permissions what was shared with the user;
    // onListedEntry joins the two.
    job->setProperties({
        QByteArray(fhNamespace) + ":share-types",
        QByteArray(fhNamespace) + ":permissions",
        QByteArray(svNamespace) + ":is-mount-root",
    });
    // The alias and path are captured by value, as the folder may be gone when the job reports.
    connect(job, &LsColJob::directoryListingIterated, this,
        [this, alias, listingPath](const QString &entryPath, const QMap<QString, QString> &properties) {
            onListedEntry(alias, listingPath, entryPath, properties);
        });
    connect(job, &LsColJob::finishedWithError, this, [this, alias, listingPath](QNetworkReply *reply) {
        qCWarning(lcShellExtServer) << "LSCOL job error" << (reply ? reply->errorString() : QString())
                                    << (reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0)
                                    << (reply ? reply->error() : QNetworkReply::NoError);
        // An error ends the listing like a success does: the parked client gets the journal's last
        // known state rather than none.
        onListingEnded(alias, listingPath);
    });
    connect(job, &LsColJob::finishedWithoutError, this, [this, alias, listingPath] { onListingEnded(alias, listingPath); });
    // Noted before the start, so that the pair is there to be removed however soon the job ends.
    _runningListingPaths.append(qMakePair(alias, listingPath));
    job->start();
}

void ShellExtensionsServer::onListedEntry(const QString &folderAlias, const QString &listingPath, const QString &entryPath,
    const QMap<QString, QString> &properties)
{
    Folder *folder = this->folder(folderAlias);
    if (!folder) {
        qCWarning(lcShellExtServer) << "No folder found for folderAlias: " << folderAlias;
        return;
    }
    // The entry's path below the WebDAV root, cut once.
    const QString davPathRoot = folder->accountState()->account()->davPathRoot();
    if (!entryPath.startsWith(davPathRoot)) {
        return;
    }
    QString serverPath = entryPath.mid(davPathRoot.size());
    // With the root "/remote.php/dav/files/u", the entry "/remote.php/dav/files/u/Docs/a/b.txt"
    // leaves "/Docs/a/b.txt" and now "Docs/a/b.txt", the form listingPathForFile returns. A lone
    // "/" is kept for the comparison below.
    if (serverPath.size() > 1 && serverPath.startsWith(QLatin1Char('/'))) {
        serverPath.remove(0, 1);
    }
    // A listing also names the listed folder itself, which is not one of its children.
    if (serverPath.isEmpty() || serverPath == listingPath || serverPath == QLatin1String("/")) {
        return;
    }
    // The journal knows the path below the folder's own server folder.
    QString remotePrefix = folder->remotePath();
    while (remotePrefix.startsWith(QLatin1Char('/'))) {
        remotePrefix.remove(0, 1);
    }
    // The closing slash keeps "Docs" from matching "Docs2/x". The remote path "/Docs" becomes
    // "Docs/", while "/" becomes empty and so matches each entry.
    if (!remotePrefix.isEmpty() && !remotePrefix.endsWith(QLatin1Char('/'))) {
        remotePrefix += QLatin1Char('/');
    }
    if (!serverPath.startsWith(remotePrefix)) {
        return;
    }
    const QString relativePath = serverPath.mid(remotePrefix.size());

    SyncJournalFileRecord record;
    // Only files the journal already knows are updated; a listed entry never creates a record.
    if (!folder->journalDb().getFileRecord(relativePath, &record) || !record.isValid()) {
        return;
    }
    // Stays false when the server sent no permissions, so the share types alone then decide.
    bool sharedByPermission = false;
    const auto permissions = properties.constFind(QStringLiteral("permissions"));
    if (permissions != properties.constEnd()) {
        sharedByPermission = RemotePermissions::fromServerString(*permissions,
            RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, QMap<QString, QString>())
                                 .hasPermission(RemotePermissions::PermShared);
    }
    record._sharedByMe = !properties.value(QStringLiteral("share-types")).isEmpty();
    record._isShared = sharedByPermission || record._sharedByMe;
    // Siblings found in the same listing are stamped as well, so requests for them are soon
    // answered from the journal without another job.
    record._lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    // If the journal cannot be written, the parked client is answered now with what is stored. The
    // listing goes on, and its end then finds no reply left for that client, but the signal is
    // emitted again.
    if (!folder->journalDb().setFileRecord(record)) {
        qCWarning(lcShellExtServer) << "Could not set file record for path: " << record.path();
        answerParkedReplies(folderAlias, listingPath);
        Q_EMIT directoryListingIterationFinished(folderAlias);
    }
}

void ShellExtensionsServer::onListingEnded(const QString &folderAlias, const QString &listingPath)
{
    // Taken off first, so that a request arriving after the answers can start a new listing of
    // this path.
    _runningListingPaths.removeOne(qMakePair(folderAlias, listingPath));
    answerParkedReplies(folderAlias, listingPath);
    Q_EMIT directoryListingIterationFinished(folderAlias);
}

void ShellExtensionsServer::answerParkedReplies(const QString &folderAlias, const QString &listingPath)
{
    // The due replies are taken out before one is sent: finishing an exchange may disconnect the
    // socket at once, and its handler removes from _pendingReplies, which would upset a running
    // iteration.
    QList<QPair<QLocalSocket *, ParkedReply>> due;
    for (auto it = _pendingReplies.begin(); it != _pendingReplies.end();) {
        if (it->folderAlias == folderAlias && it->listingPath == listingPath) {
            due.append(qMakePair(it.key(), it.value()));
            it = _pendingReplies.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto &[socket, parked] : std::as_const(due)) {
        Folder *folder = this->folder(parked.folderAlias);
        SyncJournalFileRecord record;
        // The record is read afresh, because the listing may have stored a new share state since
        // the request was parked.
        if (folder && folder->journalDb().getFileRecord(parked.relativePath, &record) && record.isValid()) {
            qCInfo(lcShellExtServer) << "Sending reply from LsColJob for socket: " << socket << " and record: " << record.path();
            writeMessage(socket, customStateDataFromRecord(record));
            finishExchange(socket);
        } else {
            qCWarning(lcShellExtServer) << "Record not found in SyncJournal for: " << parked.relativePath;
            replyEmptyAndFinish(socket);
        }
    }
}

void ShellExtensionsServer::fetchThumbnail(QLocalSocket *socket, const ThumbnailRequest &request)
{
    Folder *folder = request.isValid() ? this->folder(request.folderAlias) : nullptr;
    if (!folder) {
        replyEmptyAndFinish(socket);
        return;
    }
    // A link is looked up as its target, which must be in the folder too.
    const QString relativePath = relativePathIn(folder, QFileInfo(request.path).canonicalFilePath());
    SyncJournalFileRecord record;
    // A file that does not exist has an empty canonical path, which relativePathIn turns into an
    // empty result, so it ends here too.
    if (relativePath.isEmpty() || !folder->journalDb().getFileRecord(relativePath, &record) || !record.isValid()) {
        replyEmptyAndFinish(socket);
        return;
    }

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("fileId"), QString::fromUtf8(record._fileId));
    query.addQueryItem(QStringLiteral("x"), QString::number(request.size.width()));
    query.addQueryItem(QStringLiteral("y"), QString::number(request.size.height()));
    query.addQueryItem(QStringLiteral("a"), QStringLiteral("true"));
    const QUrl url = Utility::concatUrlPath(folder->accountState()->account()->url(), QStringLiteral("/index.php/core/preview"), query);

    auto *job = new SimpleNetworkJob(folder->accountState()->account());
    // The client may leave while the request runs, and its socket is then deleted; the guard turns
    // null and the answer is dropped.
    const QPointer<QLocalSocket> guarded(socket);
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this, guarded](QNetworkReply *reply) {
        if (!guarded) {
            return;
        }
        const QByteArray contentType = reply ? reply->header(QNetworkRequest::ContentTypeHeader).toByteArray() : QByteArray();
        // Error pages and other non-image answers give an empty reply. A null reply has an empty
        // type and is caught here as well, before reply is used below.
        if (!contentType.startsWith("image/")) {
            replyEmptyAndFinish(guarded);
            return;
        }
        // JSON has no binary type, so the picture travels as Base64 text.
        writeMessage(guarded, {{QStringLiteral("thumbnailData"), QString::fromLatin1(reply->readAll().toBase64())}});
        finishExchange(guarded);
    });
    job->startRequest("GET", url);
}

void ShellExtensionsServer::writeMessage(QLocalSocket *socket, const QVariantMap &message)
{
    // Queued; the socket writes it as the client takes it.
    socket->write(VfsShellExtensions::Protocol::encodeMessage(message));
}

void ShellExtensionsServer::finishExchange(QLocalSocket *socket)
{
    // Closes once the reply is out; a client that never takes it is cut off
    // when the silence timer fires. The disconnection deletes the socket.
    armSilenceTimer(socket);
    // Lets the queued bytes go out before closing, whereas the abort() in the timeout handler
    // drops them.
    socket->disconnectFromServer();
}

void ShellExtensionsServer::replyEmptyAndFinish(QLocalSocket *socket)
{
    // Refused requests and failed lookups end here, so the client gets an answer and can stop
    // waiting.
    writeMessage(socket, {});
    finishExchange(socket);
}

} // namespace FHX
