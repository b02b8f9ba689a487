#pragma once

#include "serverrequest.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

namespace FHX::Emulator {

// Helpers of the OCS areas whose data a test writes with placeholders.
namespace OcsStrings {

    // The server URL as the client reached it (base path, no query).
    QString serverUrl(const ServerRequest &request);
    // "{server}" in every string of the value, at any depth, becomes `server`.
    QJsonValue withServer(const QJsonValue &value, const QString &server);
    // A query item decoded as the server's web front end reads a form: "+"
    // is a blank, then percent escapes.
    QString formValue(const QByteArray &encodedQuery, const QString &key, bool *present = nullptr);

} // namespace OcsStrings

} // namespace FHX::Emulator
