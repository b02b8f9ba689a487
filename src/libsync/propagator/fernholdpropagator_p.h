#pragma once

// Helpers shared by the propagator's transfer and remote item jobs.

#include "common/remoteinfo.h"
#include "core/syncfileitem.h"
#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QPair>
#include <QtNetwork/QNetworkReply>

namespace FHX {

// The item status with which a failed server request ends the item: the
// connection-level errors are fatal for the run, a precondition failure is
// soft, a locked file is its own status. On a lock, `anotherSyncNeeded` (when
// given) is set, never cleared.
TESSARINESYNC_EXPORT SyncFileItem::Status classifyError(QNetworkReply::NetworkError nerror, int httpCode,
    bool *anotherSyncNeeded, const QByteArray &errorBody);

// The file's ETag from a reply, bare: "FH-ETag" before "ETag"; empty when the
// reply carries neither.
TESSARINESYNC_EXPORT QByteArray getEtagFromReply(QNetworkReply *reply);

// The "If-Match" value under which a request acts on the server's file only
// while it is the one discovery saw: the item's ETag, quoted. For files only:
// the servers refuse any If-Match but "*" on a folder (412); a folder is
// listed instead. Empty when discovery knew no ETag that can be asked for
// (none, or the journal's mark that the entry is to be listed again).
TESSARINESYNC_EXPORT QByteArray ifMatchAsDiscovered(const SyncFileItem &item);

// Whether `entry`, as the server describes it now, is what discovery saw of
// the item: the same ETag, and the same file id where both have one. A
// folder's ETag changes with anything below it, so this tells a folder
// another device wrote into since from one as it was.
TESSARINESYNC_EXPORT bool isAsDiscovered(const RemoteInfo &entry, const SyncFileItem &item);

// The exception name and message of the XML error body of a failed upload
// reply (status 400, 403 or 415 only), raw; both empty when there is none.
// The body stays readable.
TESSARINESYNC_EXPORT QPair<QByteArray, QByteArray> getExceptionFromReply(QNetworkReply *reply);

} // namespace FHX
