#include "modulepath.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <dlfcn.h>

namespace FHX::Platform {

QString moduleFilePath(const void *addressInModule)
{
    Dl_info info {};
    if (::dladdr(addressInModule, &info) == 0 || !info.dli_fname || !*info.dli_fname) {
        return {};
    }
    // The loader names a module the way it found it, which may pass through
    // "..", links or a relative search path.
    return QFileInfo(QFile::decodeName(info.dli_fname)).canonicalFilePath();
}

} // namespace FHX::Platform
