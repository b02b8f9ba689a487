#pragma once

#include "common/rezirlib.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

namespace FHX {

// What the journal remembers about a path whose last sync attempt failed:
// the failure, how often it happened, what the file looked like then and how
// long the path is to be left alone. One row of the blacklist table.
class REZIR_EXPORT SyncJournalErrorBlacklistRecord
{
public:
    enum Category {
        // No special behaviour.
        Normal = 0,
        // The server refused the transfer for lack of storage.
        InsufficientRemoteStorage = 1,
    };

    int _retryCount = 0;
    QString _errorString;
    Category _errorCategory = Normal;
    qint64 _lastTryModtime = 0;
    QByteArray _lastTryEtag;
    // Seconds since the Unix epoch (UTC).
    qint64 _lastTryTime = 0;
    // Seconds after the last try during which the path is skipped.
    qint64 _ignoreDuration = 0;
    QString _file;
    QString _renameTarget;
    QByteArray _requestId;

    // A record names a path, tells what the file looked like (ETag or
    // modification time) and when the attempt was. The retry count plays no part.
    bool isValid() const;
};

} // namespace FHX
