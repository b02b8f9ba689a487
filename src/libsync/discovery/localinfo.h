#pragma once

#include "common/itemtype.h"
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
};

} // namespace FHX

Q_DECLARE_METATYPE(FHX::LocalInfo)
