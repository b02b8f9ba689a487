/*
 * Listens on a local socket and answers line-based text commands from clients about files in the
 * sync folders. slotReadSocket cuts the arriving bytes into lines, and handleLine turns a line's
 * verb into a slot name that it calls through the meta-object. Answers leave through the client's
 * SocketListener, which _listeners keeps by socket for reading and broadcasting alike. Folder
 * changes travel the other way: registrations and view updates go to all clients, statuses only to
 * those that asked about the same directory. FileData translates a local path into its
 * folder-relative and server forms.
 */
#include "socketapi/socketapi.h"

#include "common/asserts.h"
#include "common/utility.h"
#include "engine/syncengine.h"
#include "engine/syncfilestatustracker.h"
#include "folders/folder.h"
#include "folders/folderhost.h"
#include "platform/localendpoint.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMetaMethod>
#include <QtCore/QStringDecoder>
#include <QtCore/QThread>
#include <QtNetwork/QLocalSocket>

#include <algorithm>

namespace FHX {

// The QtInfoMsg threshold keeps the debug lines below, which include whole received messages, out
// of the log unless the category is switched on.
Q_LOGGING_CATEGORY(lcSocketApi, "stratovel.gui.socketapi", QtInfoMsg)

namespace {

    // The part of a '/' separated path before its last '/'.
    QString directoryOf(const QString &path)
    {
        // "/home/a/x.txt" gives "/home/a". Without any '/' the index is -1, and left(-1) returns
        // the whole string.
        return path.left(path.lastIndexOf(QLatin1Char('/')));
    }

    // The key that links a status request to later pushes: the request registers it and
    // broadcastStatusPushMessage compares against it, so both must hash the same form of path,
    // with no trailing '/'.
    size_t directoryHash(const QString &path)
    {
        return qHash(directoryOf(path), 0);
    }

    // Joins the parts with ':', leaving out an empty status or path together with its colon.
    // "STATUS", "/home/a/x.txt" and "OK" give "STATUS:OK:/home/a/x.txt" where '/' is the native
    // separator.
    QString buildMessage(const QString &verb, const QString &path, const QString &status = QString())
    {
        QString message = verb;
        if (!status.isEmpty()) {
            message += QLatin1Char(':') + status;
        }
        if (!path.isEmpty()) {
            message += QLatin1Char(':') + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
        }
        return message;
    }

    // The placeholder suffix of the suffix plug-in: a placeholder's server
    // name is the name without it.
    const QString virtualFileSuffix = QStringLiteral(".tessarine");

} // namespace

QString SocketApi::defaultEndpointName()
{
    return QStringLiteral("socket");
}

SocketApi::SocketApi(FolderHost *folders, const QString &endpointName, QObject *parent)
    : QObject(parent)
    , _folders(folders)
{
    // handleLine passes these types by name with Q_ARG, and its queued calls have to copy them
    // into an event, which needs them known to the meta-type system.
    qRegisterMetaType<SocketListener *>("SocketListener*");
    qRegisterMetaType<QSharedPointer<SocketApiJob>>("QSharedPointer<SocketApiJob>");

    // The endpoint lies in a folder only this user can enter, and a socket
    // left by a program that ended without closing is removed first.
    const QString path = Platform::localEndpointPath(endpointName);
    qCDebug(lcSocketApi) << "Full server name:" << path;
    // A failed listen is only logged. The object stays usable without clients, and serverPath()
    // then returns an empty string.
    if (Platform::listenAtLocalEndpoint(_localServer, path)) {
        qCInfo(lcSocketApi) << "Listen started.";
        if (!QFileInfo::exists(path)) {
            qCWarning(lcSocketApi) << "Socket file doesn't exist despite listen() success! Server is listening:"
                                   << _localServer.isListening() << "Full name:" << _localServer.fullServerName();
        }
    } else {
        qCWarning(lcSocketApi) << "Listen failed:" << _localServer.errorString();
    }

    connect(&_localServer, &QLocalServer::newConnection, this, &SocketApi::slotNewConnection);
}

// The server closes first so that no new client arrives during teardown. The sockets are children
// of _localServer, as the assertion checks, so they go with it and are not deleted here.
SocketApi::~SocketApi()
{
    qCDebug(lcSocketApi) << "dtor";
    _localServer.close();
    FHX_ASSERT(_listeners.isEmpty() || _listeners.first()->socket.isNull()
        || _listeners.first()->socket->parent() == &_localServer);
    _listeners.clear();
}

QString SocketApi::serverPath() const
{
    return _localServer.isListening() ? _localServer.fullServerName() : QString();
}

// Sorting makes the order in which a new client hears of the folders independent of the host's own
// order. Without a host the list is empty.
QList<Folder *> SocketApi::foldersInAliasOrder() const
{
    QList<Folder *> list = _folders ? _folders->folders() : QList<Folder *>();
    std::sort(list.begin(), list.end(), [](Folder *a, Folder *b) { return a->alias() < b->alias(); });
    return list;
}

Folder *SocketApi::folderByAlias(const QString &alias) const
{
    const QList<Folder *> list = _folders ? _folders->folders() : QList<Folder *>();
    for (Folder *folder : list) {
        if (folder->alias() == alias) {
            return folder;
        }
    }
    return nullptr;
}

QString SocketApi::buildRegisterPathMessage(const QString &path) const
{
    return QStringLiteral("REGISTER_PATH:") + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

void SocketApi::slotNewConnection()
{
    QLocalSocket *socket = _localServer.nextPendingConnection();
    if (!socket) {
        return;
    }
    // Checked before any signal is connected, so a refused socket never reaches the read or
    // disconnect slots. abort() drops the connection at once, without waiting for unsent data.
    if (_listeners.size() >= maxConnections) {
        qCWarning(lcSocketApi) << "Refusing a connection: already" << _listeners.size() << "clients are connected";
        socket->abort();
        socket->deleteLater();
        return;
    }
    qCDebug(lcSocketApi) << "New connection" << socket;
    connect(socket, &QIODevice::readyRead, this, &SocketApi::slotReadSocket);
    connect(socket, &QLocalSocket::disconnected, this, &SocketApi::onLostConnection);
    connect(socket, &QObject::destroyed, this, &SocketApi::slotSocketDestroyed);
    // A client writes only after it saw the connection; whatever is there
    // already is handled by the first read.
    auto listener = QSharedPointer<SocketListener>::create(socket);
    // The listener must be in the table before control returns to the event loop, since
    // slotReadSocket looks it up by socket and would otherwise answer into a listener without one.
    _listeners.insert(socket, listener);

    for (Folder *folder : foldersInAliasOrder()) {
        if (folder->canSync()) {
            const QString message = buildRegisterPathMessage(folder->path().chopped(1));
            qCDebug(lcSocketApi) << "Trying to send SocketAPI Register Path Message -->" << message << "to" << socket;
            listener->sendMessage(message);
        }
    }
    // Bytes that arrived before readyRead was connected raise no further signal by themselves.
    // Emitting it from the socket lets slotReadSocket find its sender() as usual, and using the
    // socket as context cancels the call if the socket is deleted first.
    if (socket->bytesAvailable() > 0) {
        QMetaObject::invokeMethod(socket, [socket] { Q_EMIT socket->readyRead(); }, Qt::QueuedConnection);
    }
}

void SocketApi::onLostConnection()
{
    auto *socket = qobject_cast<QIODevice *>(sender());
    FHX_ASSERT(socket);
    if (!socket) {
        return;
    }
    qCInfo(lcSocketApi) << "Lost connection " << socket;
    // Deletion is deferred because this slot runs inside a signal of that same socket. The later
    // destroyed signal calls slotSocketDestroyed, whose remove() then finds no entry.
    socket->deleteLater();
    _listeners.remove(socket);
}

void SocketApi::slotSocketDestroyed(QObject *object)
{
    // When destroyed is emitted the QIODevice part is already gone, so qobject_cast would yield
    // null. The cast pointer serves as a lookup key only and must not be dereferenced.
    _listeners.remove(static_cast<QIODevice *>(object));
}

void SocketApi::slotReadSocket()
{
    auto *socket = qobject_cast<QIODevice *>(sender());
    FHX_ASSERT(socket);
    if (!socket) {
        return;
    }
    // Held until the end, so that the listener outlives whatever a command
    // does to the connection. A device that is not (or no longer) ours gets
    // a listener without socket, which drops every answer.
    QSharedPointer<SocketListener> listener = _listeners.value(socket);
    if (!listener) {
        listener = QSharedPointer<SocketListener>::create(nullptr);
    }

    // Complete lines join the queue in the order they arrived. A command that
    // opens a window lets this run again for later data; the queue keeps the
    // lines in order all the same.
    const QByteArray bytes = socket->readAll();
    // Reads need not end at line ends. If "AB\nCD" arrives and then "E\n", the first pass queues
    // "AB" and keeps "CD" in pendingBytes, and the second completes and queues "CDE".
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) {
            if (!listener->skippingLongLine) {
                const qsizetype arriving = bytes.size() - start;
                // Both limits are tested before appending: one for this client's line, one for the
                // input waiting across all clients. An unfinished line therefore cannot grow past
                // maxLineLength, however many reads it spans.
                if (listener->pendingBytes.size() + arriving > SocketListener::maxLineLength
                    || queuedInput() + arriving > maxQueuedInput) {
                    // True only when the shared limit was the cause, as the client is told "Line
                    // too long" in either case.
                    if (listener->pendingBytes.size() + arriving <= SocketListener::maxLineLength) {
                        qCWarning(lcSocketApi) << "Dropping an unfinished line: the clients' waiting input passes" << maxQueuedInput
                                               << "bytes";
                    }
                    listener->pendingBytes.clear();
                    // The rest of the line is discarded up to its newline, so the client gets one
                    // error for it rather than one per read, and the tail is not taken for a new
                    // command.
                    listener->skippingLongLine = true;
                    listener->sendErrorMessage(QStringLiteral("Line too long"));
                } else {
                    listener->pendingBytes.append(bytes.constData() + start, arriving);
                }
            }
            break;
        }
        // This newline ends the discarded line. Normal reading resumes with the byte after it.
        if (listener->skippingLongLine) {
            listener->skippingLongLine = false;
        } else {
            listener->pendingBytes.append(bytes.constData() + start, end - start);
            // A line that completes within this read has not passed the check above, so its length
            // is tested here. Exactly maxLineLength bytes are still accepted.
            if (listener->pendingBytes.size() > SocketListener::maxLineLength) {
                listener->sendErrorMessage(QStringLiteral("Line too long"));
            } else {
                listener->pendingLines.append(listener->pendingBytes);
            }
            listener->pendingBytes.clear();
        }
        start = end + 1;
    }

    while (!listener->pendingLines.isEmpty()) {
        if (listener->isCutOff()) {
            listener->pendingLines.clear();
            break;
        }
        // Taken off the queue before it is handled, so a nested run of this slot continues with
        // the next line instead of repeating this one.
        const QByteArray line = listener->pendingLines.takeFirst();
        handleLine(line, listener);
    }
}

// Counts bytes of unfinished and of queued lines for the listeners in the table. A line already
// handed to handleLine no longer counts.
qsizetype SocketApi::queuedInput() const
{
    qsizetype total = 0;
    for (const auto &listener : _listeners) {
        total += listener->pendingBytes.size();
        for (const QByteArray &line : std::as_const(listener->pendingLines)) {
            total += line.size();
        }
    }
    return total;
}

void SocketApi::handleLine(const QByteArray &bytes, const QSharedPointer<SocketListener> &listener)
{
    // A path with a NUL or with bytes that are no UTF-8 cannot be read as
    // the client meant it: any reading of it could name another file.
    if (bytes.contains('\0')) {
        listener->sendErrorMessage(QStringLiteral("Line holds a NUL character"));
        return;
    }
    // Stateless makes a sequence cut off at the end count as an error instead of being held for a
    // next call. The conversion happens on assignment to the QString, so hasError() is meaningful
    // only after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString line = decoder.decode(bytes.trimmed());
    if (decoder.hasError()) {
        listener->sendErrorMessage(QStringLiteral("Line is not valid UTF-8"));
        return;
    }
    // Composed and decomposed spellings of a name become one: 'e' followed by a combining acute
    // accent turns into the single character 'é'. Lookups and hashes then see the same text for
    // both.
    line = line.normalized(QString::NormalizationForm_C);
    qCDebug(lcSocketApi) << "Received SocketAPI message <--" << line << "from" << listener->socket.data();

    // Only the first colon separates, so "RETRIEVE_FILE_STATUS:C:/x" keeps "C:/x" as its argument.
    // A line without a colon is all verb, with an empty argument.
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    const QByteArray verb = (colon < 0 ? line : line.left(colon)).toUtf8().toUpper();
    const bool isAsync = verb.startsWith("ASYNC_");
    // The text must match the slot's normalized signature exactly. "retrieve_file_status" becomes
    // "command_RETRIEVE_FILE_STATUS(QString,SocketListener*)", so a new command needs only a slot
    // of that form that the meta-object knows.
    const QByteArray functionWithArguments = QByteArrayLiteral("command_") + verb
        + (isAsync ? QByteArrayLiteral("(QSharedPointer<SocketApiJob>)") : QByteArrayLiteral("(QString,SocketListener*)"));
    const int index = metaObject()->indexOfMethod(functionWithArguments.constData());
    // No return yet: an unknown ASYNC_ verb must also have its job rejected further down.
    if (index < 0) {
        listener->sendErrorMessage(QStringLiteral("Function %1 not found").arg(QString::fromUtf8(functionWithArguments)));
    }
    const QString argument = colon < 0 ? QString() : line.mid(colon + 1);

    if (isAsync) {
        // The form is id|JSON, and neither part may contain a '|' itself, since exactly two pieces
        // are accepted.
        const QStringList parts = argument.split(QLatin1Char('|'));
        if (parts.size() != 2) {
            listener->sendErrorMessage(QStringLiteral("argument count is wrong"));
            return;
        }
        // Text that is not a JSON object yields an empty object, so the command still runs and has
        // to cope with absent arguments.
        const QJsonObject arguments = QJsonDocument::fromJson(parts.at(1).toUtf8()).object();
        // With deleteLater as deleter, the last reference may be dropped while one of the job's
        // own methods is still running.
        const QSharedPointer<SocketApiJob> job(new SocketApiJob(parts.at(0), listener, arguments), &QObject::deleteLater);
        if (index < 0) {
            qCWarning(lcSocketApi) << "The command is not supported by this version of the client:" << verb
                                   << "with argument:" << argument;
            job->reject(QStringLiteral("command not found"));
            return;
        }
        // The queued event holds its own copy of the shared pointer, which keeps the job alive
        // until the command starts.
        metaObject()->method(index).invoke(this, Qt::QueuedConnection, Q_ARG(QSharedPointer<SocketApiJob>, job));
        return;
    }

    if (index < 0) {
        return;
    }
    // A direct call runs the slot in the calling thread, so that has to be the thread this object
    // lives in.
    FHX_ASSERT(thread() == QThread::currentThread());
    // Encrypting shows windows and talks to the server: it runs after this
    // read. Every other command answers before the next line is read.
    const Qt::ConnectionType type = verb.startsWith("ENCRYPT") ? Qt::QueuedConnection : Qt::DirectConnection;
    metaObject()->method(index).invoke(this, type, Q_ARG(QString, argument), Q_ARG(SocketListener *, listener.data()));
}

void SocketApi::broadcastMessage(const QString &message, bool waitUntilWritten)
{
    for (const auto &listener : std::as_const(_listeners)) {
        listener->sendMessage(message, waitUntilWritten);
    }
}

// --- file status ---

Folder *SocketApi::folderForPath(FolderHost *folders, const QString &path)
{
    return folders ? folders->folderForPath(path) : nullptr;
}

// With root "/home/a/Sync" and remote path "/Team", "/home/a/Sync/docs/x.txt.tessarine" gets the
// relative path "docs/x.txt.tessarine" and the server path "/Team/docs/x.txt". Outside the sync
// folders, folder is null and both derived paths stay empty, so test folder before using them.
SocketApi::FileData SocketApi::FileData::get(FolderHost *folders, const QString &localFile)
{
    FileData data;
    data.folders = folders;
    data.localPath = QDir::cleanPath(localFile);
    if (data.localPath.endsWith(QLatin1Char('/')) && data.localPath.size() > 1) {
        data.localPath.chop(1);
    }
    data.folder = folderForPath(folders, data.localPath);
    if (!data.folder) {
        return data;
    }
    // One cut of the folder's root from the front: the root's text may occur
    // again further in, and must stay there.
    data.folderRelativePath = data.localPath.mid(data.folder->cleanPath().size() + 1);
    // For the root itself the cut starts past the end of the text and leaves an empty relative
    // path, so the remote path is used without a trailing slash.
    data.serverRelativePath = data.folderRelativePath.isEmpty()
        ? data.folder->remotePath()
        : data.folder->remotePathTrailingSlash() + data.folderRelativePath;
    // Only the server path loses the suffix. folderRelativePath keeps it, because status and
    // journal lookups use the local name.
    if (data.serverRelativePath.endsWith(virtualFileSuffix)) {
        data.serverRelativePath.chop(virtualFileSuffix.size());
    }
    return data;
}

SyncFileStatus SocketApi::FileData::syncFileStatus() const
{
    if (!folder) {
        return SyncFileStatus::TagNone;
    }
    return folder->syncEngine().syncFileStatusTracker().fileStatus(folderRelativePath);
}

// A default record stands for three cases alike: no folder, the folder's root, and a failed
// database read, of which only the last is logged.
SyncJournalFileRecord SocketApi::FileData::journalRecord() const
{
    SyncJournalFileRecord record;
    if (!folder || folderRelativePath.isEmpty()) {
        return record;
    }
    if (!folder->journalDb().getFileRecord(folderRelativePath, &record)) {
        qCWarning(lcSocketApi) << "Failed to get journal record for path" << folderRelativePath;
        return {};
    }
    return record;
}

// Resolves the folder afresh, so going up from a sync root can give a result without a folder.
SocketApi::FileData SocketApi::FileData::parentFolder() const
{
    return get(folders, directoryOf(localPath));
}

SocketApi::FileData SocketApi::actionFileData(const QString &verb, const QString &argument, SocketListener *listener) const
{
    // Tested on the raw argument, because cleanPath would resolve the ".." and hide it. Whole
    // components are compared, so a name such as "a..b" passes. A refused path comes back without
    // a folder, after the error has been sent.
    const QStringList components = argument.split(QLatin1Char('/'));
    if (components.contains(QStringLiteral(".."))) {
        qCWarning(lcSocketApi) << "Ignoring" << verb << "request for path with \"..\":" << argument;
        listener->sendErrorMessage(QStringLiteral("Paths with \"..\" are refused"));
        FileData none;
        none.folders = _folders;
        none.localPath = QDir::cleanPath(argument);
        return none;
    }
    return FileData::get(_folders, argument);
}

void SocketApi::command_RETRIEVE_FOLDER_STATUS(const QString &argument, SocketListener *listener)
{
    command_RETRIEVE_FILE_STATUS(argument, listener);
}

void SocketApi::command_RETRIEVE_FILE_STATUS(const QString &argument, SocketListener *listener)
{
    const FileData fileData = FileData::get(_folders, argument);
    QString statusString;
    if (!fileData.folder) {
        statusString = QStringLiteral("NOP");
    } else {
        // Subscribes the client to the file's directory: after asking about "/home/a/Sync/x.txt"
        // it is also sent status changes of "/home/a/Sync/y.txt". Paths outside the sync folders
        // get "NOP" and no subscription.
        listener->registerAskedDirectory(directoryHash(fileData.localPath));
        statusString = fileData.syncFileStatus().toSocketAPIString();
    }
    // Echoes the path as it was asked for, not the cleaned localPath, so the client can match the
    // answer to its request.
    listener->sendMessage(QStringLiteral("STATUS:") + statusString + QLatin1Char(':') + QDir::toNativeSeparators(argument));
}

void SocketApi::broadcastStatusPushMessage(const QString &systemPath, SyncFileStatus fileStatus)
{
    const QString message = buildMessage(QStringLiteral("STATUS"), systemPath, fileStatus.toSocketAPIString());
    const size_t hash = directoryHash(systemPath);
    for (const auto &listener : std::as_const(_listeners)) {
        listener->sendMessageIfDirectoryAsked(message, hash);
    }
}

void SocketApi::slotRegisterPath(const QString &alias)
{
    if (_registeredAliases.contains(alias)) {
        return;
    }
    if (Folder *folder = folderByAlias(alias)) {
        const QString message = buildRegisterPathMessage(folder->path().chopped(1));
        for (const auto &listener : std::as_const(_listeners)) {
            qCInfo(lcSocketApi) << "Trying to send SocketAPI Register Path Message -->" << message << "to"
                                << listener->socket.data();
            listener->sendMessage(message);
        }
    }
    // Later calls for this alias do nothing until slotUnregisterPath removes it. Clients that
    // connect afterwards learn the path from slotNewConnection instead.
    _registeredAliases.insert(alias);
}

void SocketApi::slotUnregisterPath(const QString &alias)
{
    if (!_registeredAliases.contains(alias)) {
        return;
    }
    // The path is looked up by alias, so the folder must still be in the host when this runs.
    // Otherwise the alias is forgotten without a message to the clients.
    if (Folder *folder = folderByAlias(alias)) {
        broadcastMessage(buildMessage(QStringLiteral("UNREGISTER_PATH"), folder->path().chopped(1)));
    }
    _registeredAliases.remove(alias);
}

void SocketApi::slotUpdateFolderView(Folder *folder)
{
    if (_listeners.isEmpty() || !folder) {
        return;
    }
    switch (folder->syncResult().status()) {
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
    case SyncResult::Paused:
    case SyncResult::Problem:
    case SyncResult::Error:
    case SyncResult::SetupError: {
        // Without its trailing '/', "/home/a/Sync" hashes to the directory "/home/a". The status
        // push therefore reaches clients that asked about something in the root's parent, while
        // UPDATE_VIEW goes to all.
        const QString rootPath = folder->path().chopped(1);
        broadcastStatusPushMessage(rootPath, folder->syncEngine().syncFileStatusTracker().fileStatus(QString()));
        broadcastMessage(buildMessage(QStringLiteral("UPDATE_VIEW"), rootPath));
        break;
    }
    default:
        qCDebug(lcSocketApi) << "Not sending UPDATE_VIEW for" << folder->alias() << "because status() is"
                             << folder->syncResult().status();
    }
}

} // namespace FHX
