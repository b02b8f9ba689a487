#pragma once

#include "common/itemtype.h"
#include "common/rezirlib.h"

#include <QtCore/QByteArray>

#include <cstdint>

// One local directory entry as directory reading yields it.
struct REZIR_EXPORT rezir_file_stat_s
{
    int64_t modtime = 0; // seconds since 1970-01-01 00:00 UTC
    int32_t modtimeNanoseconds = 0; // the fraction of a second of modtime
    int64_t changeTime = 0; // nanoseconds since 1970-01-01 00:00 UTC; see FHX::Platform::FileStatus
    int64_t birthTime = 0; // likewise; 0 when the file system does not tell
    int64_t size = 0;
    uint64_t inode = 0; // kept whole: masking could merge two files on large volumes
    FHX::ItemType type : 5 = FHX::ItemTypeSkip;
    bool isHidden : 1 = false;
    // Set by a virtual-files plug-in when the entry is not one of its placeholders.
    bool isMetadataMissing : 1 = false;
    bool isPermissionsInvalid : 1 = false;
    QByteArray path; // the entry's name, without any directory part, in UTF-8
};
