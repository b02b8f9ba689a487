#pragma once

#include "requesthandler.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QUrl>

namespace FHX::Emulator {

class WebDavHandler;

// Direct download URLs: "remote.php/direct/<token>" hands out one user's file
// to anyone who knows the token, without credentials, as the server does for
// links it gives to other programs. The answer is the WebDAV GET of the file
// (ranges, ETag, checksum header, faults on the direct path), so a download
// from it can resume. A token may also require a cookie, to see that the
// client carries the cookies it was given with the URL.
class DirectDownloadHandler : public RequestHandler
{
public:
    static constexpr char prefix[] = "/remote.php/direct/";

    DirectDownloadHandler(ServerState *state, WebDavHandler *webDav);

    // A new token for the file at `path` (relative to the user's root); the
    // file need not exist yet.
    QByteArray addToken(const QString &userId, const QString &path, const QByteArray &requiredCookie = {});
    void removeToken(const QByteArray &token);
    // The URL of a token below a server URL of the emulator.
    static QUrl url(const QUrl &serverUrl, const QByteArray &token);

    bool matches(const ServerRequest &request) const override;
    bool requiresAuthentication(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

private:
    struct Grant
    {
        QString userId;
        QString path;
        // "name=value" that must be among the request's cookies; empty: none.
        QByteArray cookie;
    };

    WebDavHandler *_webDav;
    QHash<QByteArray, Grant> _grants;
    int _issued = 0;
};

} // namespace FHX::Emulator
