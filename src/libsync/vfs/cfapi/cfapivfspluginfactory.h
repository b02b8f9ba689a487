#pragma once

#include "common/pluginfactory.h"
#include "vfs/cfapi/vfs_cfapi.h"

#include <QtCore/QObject>

namespace FHX {

// The plug-in's root object: the loader checks its metadata (interface,
// type "vfs", the exact client version of this build) and asks it for one
// on-demand files backend per sync folder.
class CfApiVfsPluginFactory : public QObject, public DefaultPluginFactory<VfsCfApi>
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.fernhold.PluginFactory" FILE "vfspluginmetadata.json")
    Q_INTERFACES(FHX::PluginFactory)
};

} // namespace FHX
