/*
 * Takes many files in one multipart POST and stores each as if it had come in its own PUT. handle
 * first has readPart turn the whole body into a list of PUT requests, then passes them one by one
 * to the WebDavHandler and gathers the outcomes in one JSON object. A malformed body ends in a 400
 * before the first file is stored, while a file that fails to store only marks its own member. The
 * parts share the memory budget counted in _heldInMemory, which handle resets for each request.
 */
#include "bulkuploadhandler.h"

#include "filetree.h"
#include "requestbody.h"
#include "serverstate.h"
#include "serveruser.h"
#include "webdavhandler.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryFile>

#include <algorithm>
#include <utility>
#include <vector>

namespace FHX::Emulator {

Q_LOGGING_CATEGORY(lcBulkUpload, "stratovel.test.server.bulkuploadhandler", QtInfoMsg)

namespace {
    const QByteArray bulkPath = "/remote.php/dav/bulk";
    // Longer header lines, or more of them, mean a malformed body.
    constexpr qint64 maxLineLength = 16 * 1024;
    constexpr int maxHeadersPerPart = 64;

    ServerResponse badRequest(const QString &message)
    {
        return ServerResponse::davError(400, QStringLiteral("Sabre\\DAV\\Exception\\BadRequest"), message);
    }

    // The boundary parameter of a Content-Type, quoted or not.
    QByteArray boundaryOf(const QByteArray &contentType)
    {
        // Group 2 holds a quoted value and group 3 a bare one: boundary="a b" gives "a b", and
        // boundary=abc; gives "abc". A missing or empty boundary comes back empty, which handle
        // refuses.
        static const QRegularExpression pattern(QStringLiteral("boundary=(\"([^\"]*)\"|([^;\\s]+))"),
            QRegularExpression::CaseInsensitiveOption);
        const auto match = pattern.match(QString::fromLatin1(contentType));
        if (!match.hasMatch()) {
            return {};
        }
        return (match.captured(2).isEmpty() ? match.captured(3) : match.captured(2)).toLatin1();
    }

    // One line without its CRLF; false at the end of the body or past the limit.
    bool readLine(QIODevice &body, QByteArray *line)
    {
        *line = body.readLine(maxLineLength + 2);
        // A line past the limit comes back without its newline, so this one check covers an
        // overlong line and the end of the body.
        if (line->isEmpty() || !line->endsWith('\n')) {
            return false;
        }
        // A bare LF is accepted as a line end too.
        line->chop(line->endsWith("\r\n") ? 2 : 1);
        return true;
    }

    // The message of the server's XML error answer.
    QString messageOf(const ServerResponse &response)
    {
        // The dot must match line breaks as well, or a message of several lines would not be
        // found. Without a message element, the status's reason phrase is used.
        static const QRegularExpression pattern(QStringLiteral("<s:message>(.*)</s:message>"),
            QRegularExpression::DotMatchesEverythingOption);
        const auto match = pattern.match(QString::fromUtf8(response.body));
        return match.hasMatch() ? match.captured(1) : QString::fromLatin1(ServerResponse::reasonPhrase(response.status));
    }
}

BulkUploadHandler::BulkUploadHandler(ServerState *state, WebDavHandler *webDav)
    : RequestHandler(state)
    , _webDav(webDav)
{
}

bool BulkUploadHandler::matches(const ServerRequest &request) const
{
    return request.routePath == bulkPath || request.routePath == bulkPath + '/';
}

// The folder for the request as a whole. A large part does not go here: readPart asks _webDav for
// the folder that fits the part's own target.
QString BulkUploadHandler::bodyFolder(const ServerRequest &request) const
{
    Q_UNUSED(request)
    return QDir::tempPath();
}

// `error` must be empty on entry, since an empty one is how the caller tells the closing delimiter
// from a malformed body. Besides filling `part`, a call adds to _receivedParts and _heldInMemory
// and leaves the body just after the part's trailing line break, ready for the next call.
bool BulkUploadHandler::readPart(QIODevice &body, const QByteArray &boundary, const ServerRequest &request,
    ServerRequest *part, QString *error)
{
    QByteArray line;
    // Blank lines before the first delimiter are a preamble.
    do {
        if (!readLine(body, &line)) {
            *error = QStringLiteral("The body ends before its closing delimiter");
            return false;
        }
    } while (line.isEmpty());
    // The regular end: `error` stays untouched, and whatever follows the closing delimiter is not
    // read.
    if (line == "--" + boundary + "--") {
        return false;
    }
    if (line != "--" + boundary) {
        *error = QStringLiteral("Expected a multipart delimiter");
        return false;
    }

    HeaderList headers;
    while (true) {
        if (!readLine(body, &line)) {
            *error = QStringLiteral("A part's headers are cut short");
            return false;
        }
        if (line.isEmpty()) {
            break;
        }
        const qsizetype colon = line.indexOf(':');
        // A colon at 0 would be a header without a name, and -1 is a line without a colon. The
        // limit lets 64 headers through and refuses the 65th.
        if (colon <= 0 || headers.size() >= maxHeadersPerPart) {
            *error = QStringLiteral("Malformed part header");
            return false;
        }
        headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    // Recorded before the length is checked, so receivedParts() also shows parts that are refused
    // below. The list holds the headers as sent, without the mtime header added further down.
    _receivedParts.append(headers);

    part->method = "PUT";
    part->url = request.url;
    part->user = request.user;
    part->appPassword = request.appPassword;
    part->headers = headers;
    const QByteArray lengthText = part->header("Content-Length");
    bool ok = false;
    const qint64 length = lengthText.toLongLong(&ok);
    // A missing length fails the conversion. A length beyond what is left of the body is refused
    // here, before memory or a file is used for it; 0 is valid and stands for an empty file.
    if (!ok || length < 0 || length > body.size() - body.pos()) {
        *error = QStringLiteral("Every part must announce its length");
        return false;
    }
    // The mtime header has the bulk endpoint's own name.
    const QByteArray mtime = part->header("X-File-Mtime");
    if (!mtime.isEmpty()) {
        // The header is added under the second name while "X-File-Mtime" stays in place.
        part->headers.append({"X-FH-Mtime", mtime});
    }
    const QString filePath = QString::fromUtf8(part->header("X-File-Path"));
    // Each segment is encoded by itself so that the slashes between them survive: "docs/a b.txt"
    // of the user "anna" becomes "/remote.php/dav/files/anna/docs/a%20b.txt". Leading and doubled
    // slashes drop out.
    QByteArray route = "/remote.php/dav/files/" + QUrl::toPercentEncoding(request.user);
    for (const QString &segment : filePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        route += '/' + QUrl::toPercentEncoding(segment);
    }
    // Set before the storage is chosen below, because the part is handed to bodyFolder to find the
    // folder of its target.
    part->routePath = route;

    // The parts wait in memory only as far as a body without a folder may.
    if (_heldInMemory + length <= RequestBody::maxInMemory) {
        part->body = body.read(length);
        _heldInMemory += part->body.size();
    } else {
        // Beside the target, as a PUT's large body would be.
        auto file = std::make_shared<QTemporaryFile>(
            QDir(_webDav->bodyFolder(*part)).filePath(RequestBody::filePrefix + QStringLiteral("XXXXXX")));
        if (!file->open()) {
            *error = QStringLiteral("The part could not be stored");
            return false;
        }
        QByteArray buffer;
        // Copies in pieces of at most 256 KiB, so 600 KiB go as 256, 256 and 88. `left` falls by
        // what was really read, and an empty read must end the loop, or it would never finish.
        for (qint64 left = length; left > 0; left -= buffer.size()) {
            buffer = body.read(qMin<qint64>(left, 256 * 1024));
            if (buffer.isEmpty() || file->write(buffer) != buffer.size()) {
                *error = QStringLiteral("The part could not be stored");
                return false;
            }
        }
        // Written data may still sit in the QFile buffer; without the flush, a reader that opens
        // the file by its name could find it too short.
        if (!file->flush()) {
            *error = QStringLiteral("The part could not be stored");
            return false;
        }
        // The part now shares ownership of the temporary file, which is deleted when its last
        // owner goes.
        part->bodyFile = std::move(file);
    }
    // The announced bytes must be followed directly by a line break. With "hello" announced as 4
    // bytes, the rest of the line is "o" and the part is refused, so a wrong length cannot shift
    // the reading of the next part.
    if (part->bodySize() != length || !readLine(body, &line) || !line.isEmpty()) {
        *error = QStringLiteral("A part is shorter than its length");
        return false;
    }
    return true;
}

void BulkUploadHandler::handle(ServerRequest &request, ServerResponse &response)
{
    if (request.method != "POST") {
        response = ServerResponse::davError(405, QStringLiteral("Sabre\\DAV\\Exception\\MethodNotAllowed"),
            QStringLiteral("Only POST is allowed here"));
        return;
    }
    // Counts POST requests only, including those refused further down.
    ++_requestCount;
    const QByteArray contentType = request.header("Content-Type");
    const QByteArray boundary = boundaryOf(contentType);
    if (!contentType.trimmed().toLower().startsWith("multipart/related") || boundary.isEmpty()) {
        response = badRequest(QStringLiteral("Content-Type must be multipart/related with a boundary"));
        return;
    }

    QBuffer memoryBody(&request.body);
    QFile fileBody;
    QIODevice *body = &memoryBody;
    // A body in a file is opened a second time by name, so reading starts at the beginning
    // whatever the position of the request's own handle.
    if (request.bodyFile) {
        fileBody.setFileName(request.bodyFile->fileName());
        body = &fileBody;
    }
    if (!body->open(QIODevice::ReadOnly)) {
        response = ServerResponse::davError(500, QStringLiteral("Sabre\\DAV\\Exception"),
            QStringLiteral("The request body could not be read"));
        return;
    }

    // The whole body is read before anything is stored, so a malformed one
    // changes nothing.
    std::vector<ServerRequest> parts;
    // Reset here and not at the end, because the loop below can leave early on a malformed body.
    _heldInMemory = 0;
    while (true) {
        ServerRequest part;
        QString error;
        if (!readPart(*body, boundary, request, &part, &error)) {
            // readPart returned false: with a message the whole request is refused, without one
            // the closing delimiter was reached. A body with nothing but that delimiter is valid
            // and gives an empty JSON object.
            if (!error.isEmpty()) {
                response = badRequest(error);
                return;
            }
            break;
        }
        parts.push_back(std::move(part));
    }

    // The members are inserted in ascending order of their names once all
    // files are stored: the object keeps its keys sorted, and inserting
    // them in request order would move the keys after each new one.
    std::vector<std::pair<QString, QJsonObject>> members;
    members.reserve(parts.size());
    // Stored in the order of the request, and a failure does not stop the parts after it. The
    // outcome of each file is in its member, since the answer as a whole is 200 either way.
    for (ServerRequest &part : parts) {
        const QString filePath = QString::fromUtf8(part.header("X-File-Path"));
        ServerResponse stored;
        _webDav->handle(part, stored);

        QJsonObject member;
        // 201 stands for a new file and 204 for an overwritten one; other statuses are reported as
        // an error.
        if (stored.status == 201 || stored.status == 204) {
            member.insert(QStringLiteral("error"), false);
            member.insert(QStringLiteral("etag"), QString::fromLatin1(stored.header("ETag")));
            member.insert(_fileIdMember, QString::fromLatin1(stored.header("FH-FileId")));
            const ServerUser *user = state()->user(request.user);
            // The tree is searched with a path free of leading and doubled slashes, while the
            // answer's key stays as the client sent it: "/a//b" is looked up as "a/b" but answered
            // as "/a//b".
            const FileNode *node = user ? user->files().find(filePath.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'))) : nullptr;
            member.insert(QStringLiteral("permissions"), node ? node->permissions : QString());
            if (stored.header("X-FH-MTime") == "accepted") {
                member.insert(QStringLiteral("X-FH-MTime"), QStringLiteral("accepted"));
            }
        } else {
            member.insert(QStringLiteral("error"), true);
            member.insert(QStringLiteral("message"), messageOf(stored));
        }
        qCDebug(lcBulkUpload) << "stored" << filePath << stored.status;
        // Only the answer leaves the path out; the file has been handed to _webDav by now.
        if (!_omittedPaths.contains(filePath)) {
            members.emplace_back(filePath, std::move(member));
        }
    }
    // Stable: of two parts with one path, the later one's answer stands.
    std::stable_sort(members.begin(), members.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QJsonObject answer;
    for (const auto &[filePath, member] : members) {
        answer.insert(filePath, member);
    }

    response.status = 200;
    response.setBody(QJsonDocument(answer).toJson(QJsonDocument::Compact), "application/json; charset=utf-8");
}

} // namespace FHX::Emulator
