#pragma once

#include "common/itemtype.h"
#include "core/syncfileitem.h"
#include "rezir/rezirenums.h"

#include <QtCore/QMetaType>
#include <QtCore/QString>

namespace FHX {

// One local directory entry as the local listing reports it. A null name
// stands for the absence of a local entry.
struct LocalInfo
{
    QString name;
    // The name of an entry that clashes with this one in letter case only.
    QString caseClashName;
    time_t modtime = 0;
    // The fraction of a second of modtime, and the change and birth times in
    // nanoseconds: what tells a later look whether the entry was touched.
    int32_t modtimeNanoseconds = 0;
    int64_t changeTime = 0;
    int64_t birthTime = 0;
    int64_t size = 0;
    uint64_t inode = 0;
    ItemType type = ItemTypeSkip;
    bool isDirectory = false;
    bool isHidden = false;
    bool isVirtualFile = false;
    bool isSymLink = false;
    // The entry is no placeholder of the virtual-files backend.
    bool isMetadataMissing = false;
    // The placeholder metadata needs a repair.
    bool needsMetadataRefresh = false;

    bool isValid() const { return !name.isNull(); }

    // Notes on the item what identifies the entry as read here, for a job
    // that acts on it later and must tell whether it was touched since.
    void noteIdentityOn(SyncFileItem &item) const
    {
        item._inode = inode;
        item._localChangeTime = changeTime;
        item._localModtimeNanoseconds = modtimeNanoseconds;
        item._localBirthTime = birthTime;
    }
};

} // namespace FHX

Q_DECLARE_METATYPE(FHX::LocalInfo)
