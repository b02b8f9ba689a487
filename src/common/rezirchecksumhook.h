#pragma once

#include "common/rezirlib.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>

namespace FHX {

// Turns a file into a checksum header of the same type as another header,
// synchronously on the calling thread.
class REZIR_EXPORT REzirChecksumHook : public QObject
{
    Q_OBJECT
public:
    REzirChecksumHook();

    // The path is UTF-8; the user data is ignored. Null when the other header
    // has no type or the computation fails.
    static QByteArray hook(const QByteArray &path, const QByteArray &otherChecksumHeader, void *checksumCallbackData);
};

} // namespace FHX
