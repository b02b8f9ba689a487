#pragma once


#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

namespace FHX {

// One kind of client problem as the client status database keeps it: how
// often it happened since the last delivered report, and when it last did.
struct ClientStatusReportingRecord
{
    // The status name, e.g. "DownloadError.SERVER_ERROR".
    QByteArray _name;
    // The ClientStatusReportingStatus value.
    int _status = -1;
    quint64 _count = 1;
    // Milliseconds since the epoch, UTC.
    quint64 _lastOccurrence = 0;

    bool isValid() const { return _status >= 0 && !_name.isEmpty() && _lastOccurrence > 0; }
};

} // namespace FHX
