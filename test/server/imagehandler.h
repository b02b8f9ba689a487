#pragma once

#include "requesthandler.h"

namespace FHX::Emulator {

// Images: users' avatars ("remote.php/dav/avatars/<user>/<size>.png" and the
// older "index.php/avatar/<user>/<size>"), a PNG in a colour of the user's
// own; the SVG icons under "core/img/" that other answers point to; the
// theming app's file-type icons
// ("index.php/apps/theming/img/core/filetypes/<type>.svg") and the apps' own
// icons ("apps/<app>/img/<name>.svg" or ".png"), which the web front end
// serves to anyone.
class ImageHandler : public RequestHandler
{
public:
    using RequestHandler::RequestHandler;

    bool matches(const ServerRequest &request) const override;
    bool requiresAuthentication(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

    static QByteArray avatarPng(const QString &userId, int size);
    // The file-type icon of that type: two shapes in two colours of the
    // type's own on a transparent ground, 16 x 16.
    static QByteArray fileTypeSvg(const QString &type);
    // An app's SVG icon (like the file-type icons), and its PNG icon: 32 x 32
    // in a colour of the app's own.
    static QByteArray appIconSvg(const QString &app);
    static QByteArray appIconPng(const QString &app);
    // The file types the theming app has icons for.
    static QStringList fileTypes();
};

} // namespace FHX::Emulator
