// The factory is all in its header; this file gives moc's output for the
// plug-in's entry points a translation unit of its own.
#include "vfs/cfapi/cfapivfspluginfactory.h"
