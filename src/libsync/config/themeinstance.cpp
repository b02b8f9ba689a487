// Which branding the build makes the instance: the only source that the
// TESSARINE_TENANT_BRANDING option compiles differently, so both brandings
// stay built and tested in every build.

#include "config/tessarinetenanttheme.h"
#include "config/tessarinetheme.h"
#include "config/theme.h"

namespace FHX {

Theme *Theme::instance()
{
    if (!_instance) {
#ifdef TESSARINE_TENANT_BRANDING
        installInstance(new TessarineTenantTheme);
#else
        installInstance(new TessarineTheme);
#endif
    }
    return _instance;
}

} // namespace FHX
