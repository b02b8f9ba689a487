#pragma once

#include "common/rezirlib.h"
#include "common/vfs.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QString>

#include <memory>

namespace FHX {

REZIR_EXPORT const QLoggingCategory &lcPlugins();

// Whether the backend of the mode can be had. Off always can; the others
// need a plug-in with the right interface, type and version in the plug-in
// folder. A plug-in found acceptable is loaded and stays loaded.
REZIR_EXPORT bool isVfsPluginAvailable(Vfs::Mode mode);

// A new backend for the mode without a parent, owned by the caller alone;
// null when its plug-in is missing or unusable.
REZIR_EXPORT std::unique_ptr<Vfs> createVfsFromPlugin(Vfs::Mode mode);

// The preferred mode among those whose plug-in is available; Off when none is.
REZIR_EXPORT Vfs::Mode bestAvailableVfsMode();

// The only folder plug-ins are loaded from: "tessarine/plugins" beside the
// base library (the build tree and an installation lay them out alike), or
// the folder set below.
REZIR_EXPORT QString vfsPluginFolder();

// Sets the plug-in folder (tests bring their own plug-ins); empty restores
// the one beside the base library. Not read from the environment on purpose:
// whoever can set a variable for the client could make it run their code.
REZIR_EXPORT void setVfsPluginFolder(const QString &folder);

} // namespace FHX
