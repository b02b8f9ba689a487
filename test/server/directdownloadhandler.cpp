/*
 * Issues tokens that each stand for one user's path, and answers requests for them without a
 * login. A request passes the token, method and cookie checks in that order, then is rewritten
 * into a WebDAV request of the granting user and handed to the WebDAV handler, which produces the
 * actual answer. A token stays usable until removeToken() is called.
 */
#include "directdownloadhandler.h"

#include "serverstate.h"
#include "webdavhandler.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QRandomGenerator>

namespace FHX::Emulator {

DirectDownloadHandler::DirectDownloadHandler(ServerState *state, WebDavHandler *webDav)
    : RequestHandler(state)
    , _webDav(webDav)
{
}

QByteArray DirectDownloadHandler::addToken(const QString &userId, const QString &path, const QByteArray &requiredCookie)
{
    // Unguessable, as a real token is; the counter keeps tokens apart even if
    // two random values met.
    const QByteArray seed = QByteArray::number(QRandomGenerator::global()->generate64()) + '-' + QByteArray::number(++_issued);
    // 40 hex digits are the first 20 bytes of the digest.
    const QByteArray token = QCryptographicHash::hash(seed, QCryptographicHash::Sha256).toHex().left(40);
    _grants.insert(token, Grant{userId, path, requiredCookie});
    return token;
}

void DirectDownloadHandler::removeToken(const QByteArray &token)
{
    _grants.remove(token);
}

QUrl DirectDownloadHandler::url(const QUrl &serverUrl, const QByteArray &token)
{
    QUrl url = serverUrl;
    QString basePath = url.path();
    // The prefix starts with a slash, so a base path of "/cloud/" is cut to "/cloud" to avoid a
    // double one.
    while (basePath.endsWith(QLatin1Char('/'))) {
        basePath.chop(1);
    }
    url.setPath(basePath + QLatin1String(prefix) + QString::fromLatin1(token));
    url.setQuery(QString());
    return url;
}

bool DirectDownloadHandler::matches(const ServerRequest &request) const
{
    return request.routePath.startsWith(prefix);
}

bool DirectDownloadHandler::requiresAuthentication(const ServerRequest &request) const
{
    Q_UNUSED(request)
    return false;
}

void DirectDownloadHandler::handle(ServerRequest &request, ServerResponse &response)
{
    // sizeof counts the terminating null, hence the minus one; what remains after the prefix is
    // the token.
    const QByteArray token = request.routePath.mid(int(sizeof(prefix)) - 1);
    const auto grant = _grants.constFind(token);
    if (grant == _grants.constEnd()) {
        response = ServerResponse::davError(404, QStringLiteral("Sabre\\DAV\\Exception\\NotFound"),
            QStringLiteral("Direct download not found"));
        return;
    }
    if (request.method != "GET" && request.method != "HEAD") {
        response = ServerResponse::davError(405, QStringLiteral("Sabre\\DAV\\Exception\\MethodNotAllowed"),
            QStringLiteral("Only GET and HEAD are allowed on a direct download"));
        response.setHeader("Allow", "GET, HEAD");
        return;
    }
    if (!grant->cookie.isEmpty()) {
        bool found = false;
        const auto cookies = request.header("Cookie").split(';');
        for (const QByteArray &cookie : cookies) {
            // The whole "name=value" pair must be equal; trimming removes the space that follows
            // each semicolon in the header.
            found = found || cookie.trimmed() == grant->cookie;
        }
        if (!found) {
            response = ServerResponse::davError(403, QStringLiteral("Sabre\\DAV\\Exception\\Forbidden"),
                QStringLiteral("The direct download needs its cookie"));
            return;
        }
    }

    // Served as the owner's own GET of the file, whoever asks.
    request.user = grant->userId;
    // The route path is expected percent-encoded. Segments are encoded one by one so the slashes
    // between them survive: "docs//a b.txt" adds "/docs/a%20b.txt".
    QByteArray routePath = "/remote.php/dav/files/" + QUrl::toPercentEncoding(grant->userId);
    const QStringList segments = grant->path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &segment : segments) {
        routePath += '/' + QUrl::toPercentEncoding(segment);
    }
    request.routePath = routePath;
    _webDav->handle(request, response);
}

} // namespace FHX::Emulator
