#pragma once

#include "requesthandler.h"

#include <QtCore/QJsonObject>

namespace FHX::Emulator {

struct Share;

// The OCS sharing API ("ocs/v1.php" and "ocs/v2.php" below
// "apps/files_sharing/api/v1/shares"). GET lists the user's own shares
// (optionally of one `path`; with `reshares=true` every share of that item,
// also those of others; with `subfiles=true` of the items in that folder) or,
// with `shared_with_me=true`, the shares the user received; GET
// "shares/<id>" one share; POST creates one (`path`, `shareType` 0 user,
// 1 group, 3 link, 4 mail, 6 remote, 7 team, 10 conversation, `shareWith`,
// `permissions`, `password`, `expireDate`, `name`, `label`, `note`) under the
// capabilities' password and expiry policies, refusing a link without a
// required password with OCS 403; PUT "shares/<id>" changes one property and
// returns the record; DELETE "shares/<id>" ends it, by the owner or the
// recipient alike, which takes a mount point away.
class SharesHandler : public RequestHandler
{
public:
    using RequestHandler::RequestHandler;

    bool matches(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

    // A share as the API shows it to `viewer` (its owner, its maker or its
    // recipient); `serverUrl` (with the base path) makes the links' URLs.
    QJsonObject describe(const Share &share, const QString &viewer, const QString &serverUrl = {}) const;
};

} // namespace FHX::Emulator
