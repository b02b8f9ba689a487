#pragma once

#include "requesthandler.h"

namespace FHX::Emulator {

// Images: users' avatars ("remote.php/dav/avatars/<user>/<size>.png" and the
// older "index.php/avatar/<user>/<size>"), a PNG in a colour of the user's
// own, and the SVG icons under "core/img/" that other answers point to.
class ImageHandler : public RequestHandler
{
public:
    using RequestHandler::RequestHandler;

    bool matches(const ServerRequest &request) const override;
    bool requiresAuthentication(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

    static QByteArray avatarPng(const QString &userId, int size);
};

} // namespace FHX::Emulator
