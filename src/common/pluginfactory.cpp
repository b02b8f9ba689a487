#include "common/pluginfactory.h"

namespace FHX {

// Out of line, so that the interface's type information lives in this
// library once, however many plug-ins are loaded.
PluginFactory::~PluginFactory() = default;

} // namespace FHX
