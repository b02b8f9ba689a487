#pragma once

#include "base/rezirlib.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

// The protocol between the program and the file manager's shell extensions
// (state icons and thumbnails): one JSON object per message, each carrying the
// protocol version.
namespace FHX::VfsShellExtensions {

// The server's name for an application name: "<name>:VfsShellExtensionsServer".
REZIR_EXPORT QString localServerName(const QString &appName);
// The name of this program's server, built from its fixed application name.
REZIR_EXPORT QString defaultLocalServerName();
// Where the server listens: a socket in the user's private endpoint folder.
// Empty when there is no such folder.
REZIR_EXPORT QString serverEndpointPath();

namespace Protocol {
    inline constexpr char version[] = "2.0";

    // The message as compact JSON, with "version" set to "2.0".
    REZIR_EXPORT QByteArray encodeMessage(const QVariantMap &message);
    // True when "version" is the string "2.0"; a number never is.
    REZIR_EXPORT bool validateProtocolVersion(const QVariantMap &message);
}

} // namespace FHX::VfsShellExtensions
