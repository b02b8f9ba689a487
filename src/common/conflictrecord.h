#pragma once

#include "common/rezirlib.h"

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

namespace FHX {

// Which file a conflict file (or a case-clash conflict file) was split from.
// One row of the conflicts or the caseconflicts table; paths are UTF-8 and
// relative to the sync folder.
class REZIR_EXPORT ConflictRecord
{
public:
    // The conflict file; the row's key.
    QByteArray path;
    // The server's file id of the base file.
    QByteArray baseFileId;
    // Modification time of the base version, -1 when unknown.
    qint64 baseModtime = -1;
    QByteArray baseEtag;
    // Where the base file was when the record was made.
    QByteArray basePath;

    bool isValid() const;
};

} // namespace FHX
