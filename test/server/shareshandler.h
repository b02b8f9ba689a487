#pragma once

#include "requesthandler.h"

#include <QtCore/QJsonObject>

namespace FHX::Emulator {

struct Share;

// The OCS sharing API ("ocs/v1.php" and "ocs/v2.php" below
// "apps/files_sharing/api/v1/shares") for shares with users: GET lists the
// user's own shares (optionally of one `path`, with `subfiles=true` of the
// items in that folder) or, with `shared_with_me=true`, the shares the user
// received; GET "shares/<id>" one share; POST creates one (`path`,
// `shareType` 0, `shareWith`, `permissions`); DELETE "shares/<id>" ends it,
// by the owner or the recipient alike, which takes the mount point away.
class SharesHandler : public RequestHandler
{
public:
    using RequestHandler::RequestHandler;

    bool matches(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

    // A share as the API shows it to `viewer` (its owner or its recipient).
    QJsonObject describe(const Share &share, const QString &viewer) const;
};

} // namespace FHX::Emulator
