#pragma once

#include "serverrequest.h"
#include "serverresponse.h"

#include <QtCore/QJsonValue>

namespace FHX::Emulator {

// The OCS envelope of the server's web API, as JSON (compact, "meta" first,
// so "statuscode":100 carries no blank) or as the default XML.
class OcsReply
{
public:
    // statusCode in the version-2 sense (200 success, 404, 997 ...); a version-1
    // path ("ocs/v1.php") reports success as 100 and errors with HTTP 200 as that API does.
    static ServerResponse make(const ServerRequest &request, int statusCode, const QJsonValue &data,
        const QString &message = {});
    static bool isVersion1(const ServerRequest &request);
};

} // namespace FHX::Emulator
