#pragma once

#include "common/rezirlib.h"

#include <QtCore/QMetaType>
#include <QtCore/QString>

namespace FHX {

// The status of one local file or folder as the file manager shows it: what
// the sync engine knows about it, and whether it is shared with others.
class REZIR_EXPORT SyncFileStatus
{
public:
    enum SyncFileStatusTag : qint32 {
        TagNone = 0,
        TagSyncing = 1,
        TagWarning = 2,
        TagUpToDate = 3,
        TagError = 4,
        TagExcluded = 5,
    };

    SyncFileStatus() = default;
    SyncFileStatus(SyncFileStatusTag tag);

    // Replaces the tag; the shared flag stays.
    void set(SyncFileStatusTag tag);
    SyncFileStatusTag tag() const;

    void setShared(bool isShared);
    bool shared() const;

    // The word the shell extensions draw their icon from: "NOP", "SYNC",
    // "IGNORE", "OK" or "ERROR", followed by "+SWM" for a shared item. An item
    // without status is "NOP" whether shared or not.
    QString toSocketAPIString() const;

private:
    SyncFileStatusTag _tag = TagNone;
    bool _shared = false;
};

} // namespace FHX

Q_DECLARE_METATYPE(FHX::SyncFileStatus)
