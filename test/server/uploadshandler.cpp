/*
 * Serves the WebDAV requests of chunked uploads: MKCOL opens a transfer, PUT stores its chunks,
 * PROPFIND lists them, DELETE drops them, and a MOVE of ".file" joins them into the target.
 * `handle` checks the user and the names before it picks a method, and `propfind`, `put` and
 * `move` rely on that. The chunks themselves are kept by `_area`. `move` checks the request and
 * then runs `assemble`, either at once or as a job whose result the client polls for. `assemble`
 * follows a successful join with the removal of the transfer or with its restoration.
 */
#include "uploadshandler.h"

#include "pollhandler.h"
#include "serverstate.h"

#include <QtCore/QDir>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTemporaryFile>

#include <cerrno>

namespace FHX::Emulator {

Q_LOGGING_CATEGORY(lcUploads, "stratovel.test.server.uploadshandler", QtInfoMsg)

namespace {
    const QByteArray uploadsPrefix = "/remote.php/dav/uploads/";
    // remote.php, dav, uploads: the segments before the user's.
    constexpr int userSegment = 3;
    // Stands for the joined chunks and is no file on disk. The leading dot makes it a name that
    // `UploadArea` refuses, so no stored chunk can have it.
    const QString joinedName = QStringLiteral(".file");

    ServerResponse notFound(const QString &what)
    {
        return ServerResponse::davError(404, QStringLiteral("Sabre\\DAV\\Exception\\NotFound"),
            QStringLiteral("File with name %1 could not be located").arg(what));
    }

    ServerResponse badRequest(const QString &message)
    {
        return ServerResponse::davError(400, QStringLiteral("Sabre\\DAV\\Exception\\BadRequest"), message);
    }

    ServerResponse methodNotAllowed(const QString &message)
    {
        return ServerResponse::davError(405, QStringLiteral("Sabre\\DAV\\Exception\\MethodNotAllowed"), message);
    }

    // Running out of space or quota becomes 507, other errors 500. The limit on transfers per user
    // also arrives here as EDQUOT and so answers 507.
    ServerResponse storageFailure(int error, const QString &what)
    {
        if (error == ENOSPC || error == EDQUOT) {
            return ServerResponse::davError(507, QStringLiteral("Sabre\\DAV\\Exception\\InsufficientStorage"),
                QStringLiteral("Insufficient space to store %1").arg(what));
        }
        return ServerResponse::davError(500, QStringLiteral("Sabre\\DAV\\Exception"),
            QStringLiteral("%1 could not be stored").arg(what));
    }

    // Each segment gets a slash in front and is encoded by itself: "dav" and "a b" give
    // "/dav/a%20b", and a slash inside a segment would become "%2F".
    QByteArray encodedSegments(const QStringList &segments)
    {
        QByteArray path;
        for (const QString &segment : segments) {
            path += '/' + QUrl::toPercentEncoding(segment);
        }
        return path;
    }
}

// `polls` may be null; a MOVE that asks to be deferred is then carried out at once.
UploadsHandler::UploadsHandler(ServerState *state, PollHandler *polls)
    : RequestHandler(state)
    , _polls(polls)
    , _area(state, QStringLiteral("uploads"))
{
}

bool UploadsHandler::matches(const ServerRequest &request) const
{
    // The second test accepts the prefix without its final slash. That path names no user, so
    // `handle` answers it with 404.
    return request.routePath.startsWith(uploadsPrefix) || request.routePath == uploadsPrefix.chopped(1);
}

QString UploadsHandler::bodyFolder(const ServerRequest &request) const
{
    // A large body that spills into this folder can be made a chunk by a rename in
    // `UploadArea::storeChunk`; from another place it would have to be copied.
    return request.method == "PUT" ? _area.userFolder(request.user) : QString();
}

void UploadsHandler::handle(ServerRequest &request, ServerResponse &response)
{
    const QStringList segments = request.pathSegments();
    // Another user's uploads are as good as absent.
    if (segments.size() <= userSegment || segments.at(userSegment) != request.user) {
        // `value` gives an empty string when the path ends before the user, where `at` would be
        // out of range.
        response = notFound(segments.value(userSegment));
        return;
    }
    for (int i = userSegment + 1; i < segments.size(); ++i) {
        const QString &segment = segments.at(i);
        // ".file" is let through only in the place of a chunk. As the name of a transfer it is
        // refused like other names with a leading dot.
        const bool joinedSource = i == userSegment + 2 && segment == joinedName;
        if (!joinedSource && !UploadArea::isValidName(segment)) {
            response = badRequest(QStringLiteral("Invalid name: %1").arg(segment));
            return;
        }
    }
    // The deepest path is user, transfer, chunk: six segments, counting the three before the user.
    if (segments.size() > userSegment + 3) {
        response = notFound(segments.last());
        return;
    }
    // Both are empty when the path is shorter, and the branches below read an empty `chunk` as the
    // transfer itself and an empty `transfer` as the user's folder.
    const QString transfer = segments.value(userSegment + 1);
    const QString chunk = segments.value(userSegment + 2);
    const QByteArray &method = request.method;

    if (method == "PROPFIND") {
        propfind(request, segments, response);
    } else if (method == "MKCOL") {
        if (transfer.isEmpty() || !chunk.isEmpty()) {
            response = methodNotAllowed(QStringLiteral("Only an upload folder can be made here"));
        } else if (_area.hasTransfer(request.user, transfer)) {
            response = methodNotAllowed(QStringLiteral("The resource you tried to create already exists"));
        } else if (const int error = _area.createTransfer(request.user, transfer)) {
            response = storageFailure(error, transfer);
        } else {
            response.status = 201;
        }
    } else if (method == "PUT") {
        put(request, segments, response);
    } else if (method == "DELETE") {
        if (transfer.isEmpty() || !_area.hasTransfer(request.user, transfer)) {
            response = notFound(transfer);
        } else if (chunk.isEmpty()) {
            _area.removeTransfer(request.user, transfer);
            response.status = 204;
        } else if (_area.removeChunk(request.user, transfer, chunk) != 0) {
            // Answers for a missing chunk and also for ".file", which `removeChunk` refuses by its
            // name.
            response = notFound(chunk);
        } else {
            response.status = 204;
        }
    } else if (method == "MOVE") {
        move(request, segments, response);
    } else {
        response = ServerResponse::davError(501, QStringLiteral("Sabre\\DAV\\Exception\\NotImplemented"),
            QStringLiteral("There was no plugin in the system that was willing to handle this %1 method.")
                .arg(QString::fromLatin1(method)));
    }
}

void UploadsHandler::propfind(const ServerRequest &request, const QStringList &segments, ServerResponse &response) const
{
    const QString transfer = segments.value(userSegment + 1);
    const QString chunk = segments.value(userSegment + 2);
    const QByteArray depth = request.header("Depth").trimmed();
    // A missing "Depth" header counts as a request with children, and so do "1" and "infinity".
    const bool withChildren = depth != "0";

    struct Entry
    {
        QByteArray href;
        bool folder = false;
        qint64 size = 0;
        qint64 mtime = 0;
    };
    QList<Entry> entries;
    const QByteArray base = QUrl::toPercentEncoding(state()->basePath(), "/");
    const QByteArray userHref = base + encodedSegments(segments.mid(0, userSegment + 1));
    if (transfer.isEmpty()) {
        // Listed even before the user has uploaded anything, with the current time, since the
        // folder is made on demand.
        entries.append({userHref + '/', true, 0, state()->now()});
        if (withChildren) {
            const QStringList transfers = QDir(_area.userFolder(request.user)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            for (const QString &name : transfers) {
                if (UploadArea::isValidName(name)) {
                    entries.append({userHref + '/' + QUrl::toPercentEncoding(name) + '/', true, 0, _area.transferTime(request.user, name)});
                }
            }
        }
    } else if (!_area.hasTransfer(request.user, transfer)) {
        response = notFound(transfer);
        return;
    } else {
        const QByteArray transferHref = userHref + '/' + QUrl::toPercentEncoding(transfer);
        const auto chunks = _area.chunks(request.user, transfer);
        if (chunk.isEmpty()) {
            entries.append({transferHref + '/', true, 0, _area.transferTime(request.user, transfer)});
        }
        // A transfer without chunks still answers with its own entry, whereas a named chunk has to
        // turn up in the list to count as found.
        bool found = chunk.isEmpty();
        for (const UploadArea::Chunk &listed : chunks) {
            if ((chunk.isEmpty() && withChildren) || listed.name == chunk) {
                entries.append({transferHref + '/' + QUrl::toPercentEncoding(listed.name), false, listed.size, listed.mtime});
                found = true;
            }
        }
        if (!found) {
            response = notFound(chunk);
            return;
        }
    }

    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\">\n";
    for (const Entry &entry : entries) {
        // The href goes in without XML escaping because percent-encoding has already replaced
        // characters such as "&" and "<".
        xml += " <d:response>\n  <d:href>" + entry.href + "</d:href>\n  <d:propstat>\n   <d:prop>\n";
        // Only chunks get a length and an ETag. The ETag is size and time in hexadecimal: 255
        // bytes at time 16 give "ff-10".
        xml += entry.folder ? QByteArray("    <d:resourcetype><d:collection/></d:resourcetype>\n")
                            : QByteArray("    <d:resourcetype/>\n    <d:getcontentlength>") + QByteArray::number(entry.size)
                + "</d:getcontentlength>\n    <d:getetag>\"" + QByteArray::number(entry.size, 16) + '-'
                + QByteArray::number(entry.mtime, 16) + "\"</d:getetag>\n";
        xml += "    <d:getlastmodified>" + ServerResponse::httpDate(entry.mtime) + "</d:getlastmodified>\n";
        xml += "   </d:prop>\n   <d:status>HTTP/1.1 200 OK</d:status>\n  </d:propstat>\n </d:response>\n";
    }
    xml += "</d:multistatus>\n";
    response.status = 207;
    response.setBody(xml, "application/xml; charset=utf-8");
}

// Refuses what cannot be stored before `storeChunk` touches the disk: first a path that is no
// chunk, then an unknown transfer, then a lack of quota.
void UploadsHandler::put(ServerRequest &request, const QStringList &segments, ServerResponse &response)
{
    const QString transfer = segments.value(userSegment + 1);
    const QString chunk = segments.value(userSegment + 2);
    if (chunk.isEmpty() || chunk == joinedName) {
        response = methodNotAllowed(QStringLiteral("PUT is not allowed on non-files."));
        return;
    }
    if (!_area.hasTransfer(request.user, transfer)) {
        response = notFound(transfer);
        return;
    }
    // The whole file must fit once joined; a chunk of a file too large is
    // refused before it takes up room.
    ServerUser *user = state()->user(request.user);
    // A user that the state does not know has no quota to check.
    const qint64 available = user ? user->quotaAvailable() : ServerUser::unlimitedQuota;
    bool totalOk = false;
    const qint64 total = request.header("FH-Total-Length").trimmed().toLongLong(&totalOk);
    // Without a readable total only this chunk is measured. With one, a 20 MB file is refused at
    // its first 5 MB chunk when 10 MB are available.
    const qint64 needed = totalOk ? total : request.bodySize();
    if (available != ServerUser::unlimitedQuota && needed > available) {
        response = ServerResponse::davError(507, QStringLiteral("Sabre\\DAV\\Exception\\InsufficientStorage"),
            QStringLiteral("Insufficient space in %1, %2 required, %3 available").arg(transfer).arg(needed).arg(available));
        return;
    }
    // Has to be asked before storing, since afterwards the chunk exists in either case and 201
    // could not be told from 204.
    const bool replaced = _area.hasChunk(request.user, transfer, chunk);
    if (const int error = _area.storeChunk(request.user, transfer, chunk, request)) {
        qCWarning(lcUploads) << "Could not store chunk" << chunk << "of" << transfer << error;
        response = storageFailure(error, chunk);
        return;
    }
    response.status = replaced ? 204 : 201;
}

void UploadsHandler::move(ServerRequest &request, const QStringList &segments, ServerResponse &response)
{
    const QString transfer = segments.value(userSegment + 1);
    if (segments.value(userSegment + 2) != joinedName || segments.size() != userSegment + 3) {
        response = ServerResponse::davError(403, QStringLiteral("Sabre\\DAV\\Exception\\Forbidden"),
            QStringLiteral("Only the joined file of an upload can be moved"));
        return;
    }
    if (!_area.hasTransfer(request.user, transfer)) {
        response = notFound(transfer);
        return;
    }
    const QByteArray destinationHeader = request.header("Destination");
    if (destinationHeader.isEmpty()) {
        response = badRequest(QStringLiteral("The destination header was not supplied"));
        return;
    }
    // An absolute path or an absolute URL on this server.
    const QUrl destination = request.url.resolved(QUrl::fromEncoded(destinationHeader));
    // Resolving gives a bare path the host and port of the request, so it passes; a full URL has
    // to name the same ones.
    if (destination.host() != request.url.host() || destination.port() != request.url.port()) {
        response = ServerResponse::davError(502, QStringLiteral("Sabre\\DAV\\Exception\\BadGateway"),
            QStringLiteral("The destination is not on this server"));
        return;
    }
    const QByteArray destinationPath = destination.path(QUrl::FullyEncoded).toLatin1();
    const QByteArray base = QUrl::toPercentEncoding(state()->basePath(), "/");
    // Both sides are percent-encoded, so the base is compared in the same form as the destination.
    if (!destinationPath.startsWith(QByteArray(base + "/remote.php/"))) {
        response = ServerResponse::davError(403, QStringLiteral("Sabre\\DAV\\Exception\\Forbidden"),
            QStringLiteral("The destination is outside the WebDAV tree"));
        return;
    }
    // Leaves a path in the form of `routePath`: with the base "/cloud", "/cloud/remote.php/dav/x"
    // becomes "/remote.php/dav/x".
    const QByteArray targetRoute = destinationPath.mid(base.size());

    bool totalOk = false;
    const qint64 total = request.header("FH-Total-Length").trimmed().toLongLong(&totalOk);
    // A missing or unreadable total skips the check. Chunks of 10, 10 and 4 bytes against a total
    // of 25 give a 400; they stay in place, so the client can send what is missing and try again.
    if (totalOk) {
        qint64 sum = 0;
        for (const UploadArea::Chunk &chunk : _area.chunks(request.user, transfer)) {
            sum += chunk.size;
        }
        if (sum != total) {
            response = badRequest(QStringLiteral("Chunks on server do not sum up to %1 but to %2 bytes").arg(total).arg(sum));
            return;
        }
    }

    if (_polls && request.header("FH-LazyOps").trimmed().compare("true", Qt::CaseInsensitive) == 0) {
        // The job may run after this request is gone, so it gets its own copies of all it needs.
        // The handler is captured by pointer and has to exist until then.
        ServerRequest deferred = request;
        const QByteArray location = _polls->addJob(request.user, [this, deferred, transfer, targetRoute]() {
            return assemble(deferred, transfer, targetRoute);
        });
        response.status = 202;
        response.setHeader("FH-JobStatus-Location", location);
        return;
    }
    response = assemble(request, transfer, targetRoute);
}

ServerResponse UploadsHandler::assemble(const ServerRequest &request, const QString &transfer, const QByteArray &targetRoute)
{
    // Asked again because a deferred job can run after the transfer was deleted or was already
    // assembled by another request.
    if (!_area.hasTransfer(request.user, transfer)) {
        return notFound(transfer);
    }
    // A copy, so that the header added below does not show up in the caller's request.
    ServerRequest store = request;
    // The MOVE states its conditions on the target in its "If" header, as
    // lists tagged with the target (an ETag in brackets, a lock token); the
    // stored file obeys them as any request to the target does.
    // A MOVE that must not overwrite its target stores only where nothing is.
    if (request.header("Overwrite").trimmed().toUpper() == "F") {
        store.headers.append({QByteArray("If-None-Match"), QByteArray("*")});
    }

    const UploadArea::Joined joined = _area.join(request.user, transfer);
    if (!joined.file) {
        // `join` has already put the first chunk back, or dropped the transfer when it could not,
        // so there is nothing to restore here.
        return storageFailure(joined.error, transfer);
    }
    // `joined` keeps its own pointer to the file, which `restore` needs if the store is refused.
    ServerResponse response = _area.storeFile(store, targetRoute, joined.file);
    // Only these two mean that the content was stored, as a new file or over an old one. The first
    // chunk has become that file by then, and the removal frees the others.
    if (response.status == 201 || response.status == 204) {
        _area.removeTransfer(request.user, transfer);
    } else {
        // The chunks stay for another try.
        _area.restore(request.user, transfer, joined);
    }
    return response;
}

} // namespace FHX::Emulator
