#include "taskbar.h"

namespace FHX::Platform {

QRect taskbarGeometry()
{
    return {};
}

} // namespace FHX::Platform
