/*
 * Collects the chunk PUTs of one file in an upload area and stores the file once the set is
 * complete. handle() takes the chunk's name apart, refuses bad names and foreign paths, then keeps
 * the chunk under a name derived from the target. The handler tracks no progress of its own: the
 * number of chunks the area lists decides between a plain 201 and joining.
 */
#include "legacychunkinghandler.h"

#include "serverstate.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QLoggingCategory>
#include <QtCore/QRegularExpression>

#include <cerrno>

namespace FHX::Emulator {

Q_LOGGING_CATEGORY(lcLegacyChunking, "stratovel.test.server.legacychunkinghandler", QtInfoMsg)

namespace {
    const QByteArray filesPrefix = "/remote.php/dav/files/";
    const QByteArray legacyPrefix = "/remote.php/webdav/";

    ServerResponse badRequest(const QString &message)
    {
        return ServerResponse::davError(400, QStringLiteral("Sabre\\DAV\\Exception\\BadRequest"), message);
    }
}

LegacyChunkingHandler::LegacyChunkingHandler(ServerState *state)
    : RequestHandler(state)
    , _area(state, QStringLiteral("uploads-chunking"))
{
}

bool LegacyChunkingHandler::matches(const ServerRequest &request) const
{
    return request.method == "PUT" && request.header("FH-Chunked").trimmed() == "1"
        && (request.routePath.startsWith(filesPrefix) || request.routePath.startsWith(legacyPrefix));
}

QString LegacyChunkingHandler::bodyFolder(const ServerRequest &request) const
{
    return _area.userFolder(request.user);
}

void LegacyChunkingHandler::handle(ServerRequest &request, ServerResponse &response)
{
    const QByteArray &routePath = request.routePath;
    // The split is done before decoding, so an encoded slash (%2F) in the name does not count as a
    // folder boundary.
    const qsizetype slash = routePath.lastIndexOf('/');
    const QByteArray encodedFolder = routePath.left(slash + 1);
    const QString chunkName = QString::fromUtf8(QByteArray::fromPercentEncoding(routePath.mid(slash + 1)));

    // The first group is greedy and the numbers are tied to the end, so a file name may itself
    // look like a chunk: "a-chunking-1-2-0-chunking-7-3-2" is file "a-chunking-1-2-0", transfer 7,
    // count 3, index 2. Ten digits always fit a qlonglong.
    static const QRegularExpression pattern(QStringLiteral("^(.+)-chunking-(\\d{1,10})-(\\d{1,10})-(\\d{1,10})$"));
    const QRegularExpressionMatch match = pattern.match(chunkName);
    bool countOk = false;
    bool indexOk = false;
    const qlonglong count = match.hasMatch() ? match.captured(3).toLongLong(&countOk) : 0;
    const qlonglong index = match.hasMatch() ? match.captured(4).toLongLong(&indexOk) : 0;
    // Indexes count from zero: with a count of 3, 0 to 2 pass and 3 is refused.
    if (!match.hasMatch() || !countOk || !indexOk || count < 1 || count > maxChunkCount || index >= count) {
        response = badRequest(QStringLiteral("Invalid chunk name: %1").arg(chunkName));
        return;
    }
    const QString fileName = match.captured(1);

    // Another user's files are as good as absent.
    if (routePath.startsWith(filesPrefix)) {
        // Only this form of path names its user. The check comes before the area is touched, so a
        // foreign path leaves no transfer behind.
        const QByteArray rest = routePath.mid(filesPrefix.size());
        const QString owner = QString::fromUtf8(QByteArray::fromPercentEncoding(rest.left(rest.indexOf('/'))));
        if (owner != request.user) {
            response = ServerResponse::davError(404, QStringLiteral("Sabre\\DAV\\Exception\\NotFound"),
                QStringLiteral("Principal with name %1 not found").arg(owner));
            return;
        }
    }

    // One transfer per target file, transfer id and count: a chunk of another
    // transfer of the same file never completes this one.
    const QByteArray targetRoute = encodedFolder + QUrl::toPercentEncoding(fileName);
    // The index is left out, so all chunks of a set share the name: transfer 7 with count 3 gives
    // "7-3-" and 16 hex digits.
    const QString transfer = QStringLiteral("%1-%2-%3")
                                 .arg(match.captured(2), match.captured(3),
                                     QString::fromLatin1(QCryptographicHash::hash(targetRoute, QCryptographicHash::Sha1).toHex().left(16)));
    if (!_area.hasTransfer(request.user, transfer)) {
        if (const int error = _area.createTransfer(request.user, transfer)) {
            response = ServerResponse::davError(error == EDQUOT ? 507 : 500,
                QStringLiteral("Sabre\\DAV\\Exception\\InsufficientStorage"),
                QStringLiteral("Cannot keep another upload in progress"));
            return;
        }
    }
    // Going through the number drops leading zeros: indexes "02" and "2" name the same chunk.
    if (const int error = _area.storeChunk(request.user, transfer, QString::number(index), request)) {
        qCWarning(lcLegacyChunking) << "Could not store chunk" << chunkName << error;
        response = ServerResponse::davError(error == ENOSPC ? 507 : 500, QStringLiteral("Sabre\\DAV\\Exception"),
            QStringLiteral("The chunk %1 could not be stored").arg(chunkName));
        return;
    }

    // Chunks may come in any order: for a count of 3, indexes 2, 0, 1 complete the set at 1. No
    // index reaches the count, so that many different chunks leave no gap.
    if (_area.chunks(request.user, transfer).size() < count) {
        response.status = 201;
        return;
    }

    const UploadArea::Joined joined = _area.join(request.user, transfer);
    if (!joined.file) {
        response = ServerResponse::davError(500, QStringLiteral("Sabre\\DAV\\Exception"),
            QStringLiteral("The chunks of %1 could not be joined").arg(fileName));
        return;
    }
    response = _area.storeFile(request, targetRoute, joined.file);
    if (response.status == 201 || response.status == 204) {
        _area.removeTransfer(request.user, transfer);
    } else {
        // A refused file keeps its chunks, so the client can send the last one again.
        _area.restore(request.user, transfer, joined);
    }
}

} // namespace FHX::Emulator
