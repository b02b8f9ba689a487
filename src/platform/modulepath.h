#pragma once

#include "base/rezirlib.h"

#include <QtCore/QString>

namespace FHX::Platform {

// The absolute file path of the loaded program or shared library whose code
// or data holds the address, with links resolved; empty when the address
// belongs to no loaded module.
REZIR_EXPORT QString moduleFilePath(const void *addressInModule);

} // namespace FHX::Platform
