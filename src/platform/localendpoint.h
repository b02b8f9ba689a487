#pragma once

#include "base/rezirlib.h"

#include <QtCore/QString>

QT_BEGIN_NAMESPACE
class QLocalServer;
QT_END_NAMESPACE

namespace FHX::Platform {

// Local endpoints (the socket API, the shell-extensions server, messages to the
// running instance) are Unix sockets in a folder that only this user can enter,
// so another local user can neither connect nor plant a socket of their own
// under a name our clients trust.
//
// The folder is the one userRuntimeDir() keeps inside $XDG_RUNTIME_DIR. Without
// a usable runtime folder it is "tessarine-<uid>" in the system's temporary
// directory: a fixed name, because every process of this user must find it,
// so it is used only when it is this user's own real folder (no link) with
// mode 0700. Empty when neither can be had.
REZIR_EXPORT QString localEndpointDir();

// The same choice for the given runtime folder (may be empty) and temporary
// directory. Creates the folder when missing.
REZIR_EXPORT QString makeLocalEndpointDir(const QString &xdgRuntimeDir, const QString &tempDir);

// The socket path of the endpoint `name` in localEndpointDir(), with "/" as
// separator. Empty when there is no private folder.
REZIR_EXPORT QString localEndpointPath(const QString &name);

// Whether a server answers at the socket path.
REZIR_EXPORT bool localEndpointAnswers(const QString &path);

// Removes the socket file at `path` when nothing answers there: a server that
// ended without closing leaves its socket behind, and listening on that name
// would fail. A live server's socket and anything that is not a socket of this
// user are left alone. True when no socket file is left at the path.
REZIR_EXPORT bool removeStaleLocalEndpoint(const QString &path);

// Makes `server` listen at `path`, reachable by this user only (socket mode
// 0600 inside the private folder): a stale socket is removed first. False when
// another server answers there (a live server's socket is never taken over) or
// listening fails; the reason is logged.
REZIR_EXPORT bool listenAtLocalEndpoint(QLocalServer &server, const QString &path);

} // namespace FHX::Platform
