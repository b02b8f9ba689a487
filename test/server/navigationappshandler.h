#pragma once

#include "requesthandler.h"

#include <QtCore/QJsonArray>

namespace FHX::Emulator {

// The apps of the server's navigation ("ocs/v2.php/core/navigation/apps"),
// with an ETag over the list: a request whose "If-None-Match" names the
// current one gets 304 without a body.
class NavigationAppsHandler : public RequestHandler
{
public:
    explicit NavigationAppsHandler(ServerState *state);

    bool matches(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

    // Objects with "id", "name", "href" and "icon"; "{server}" in a string
    // becomes the URL the client used.
    QJsonArray apps() const { return _apps; }
    void setApps(const QJsonArray &apps) { _apps = apps; }
    // The ETag the current list is served with, quoted.
    QByteArray etag() const;

private:
    QJsonArray _apps;
};

} // namespace FHX::Emulator
