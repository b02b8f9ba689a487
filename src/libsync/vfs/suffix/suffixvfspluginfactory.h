#pragma once

#include "common/pluginfactory.h"
#include "vfs/suffix/vfs_suffix.h"

#include <QtCore/QObject>

namespace FHX {

// The plug-in's root object: the loader checks its metadata (interface,
// type "vfs", the exact client version of this build) and asks it for one
// backend per sync folder.
class SuffixVfsPluginFactory : public QObject, public DefaultPluginFactory<VfsSuffix>
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.fernhold.PluginFactory" FILE "vfspluginmetadata.json")
    Q_INTERFACES(FHX::PluginFactory)
};

} // namespace FHX
