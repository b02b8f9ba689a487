#pragma once

#include "common/rezirlib.h"

#include <QtCore/QObject>

namespace FHX {

// What kind of entry an item is. The journal stores item types as integers
// and the deliverables pass them to each other: never renumber them.
namespace ItemTypeEnums {
    Q_NAMESPACE_EXPORT(REZIR_EXPORT)

    enum ItemType {
        ItemTypeFile = 0,
        ItemTypeSoftLink = 1,
        ItemTypeDirectory = 2,
        ItemTypeSkip = 3,
        ItemTypeVirtualFile = 4,
        ItemTypeVirtualFileDownload = 5,
        ItemTypeVirtualFileDehydration = 6,
        ItemTypeVirtualDirectory = 7
    };
    Q_ENUM_NS(ItemType)
}

using ItemTypeEnums::ItemType;
using enum ItemTypeEnums::ItemType;

} // namespace FHX
