#pragma once

#include "base/rezirlib.h"

#include <QtCore/QString>

// The folder that collects links to the user's favourite folders, one symbolic
// link per sync folder.
//
// Linux desktops have no such folder of their own, so it is wherever the user
// wants one: the environment variable TESSARINE_LINKS_DIR names it (set but
// empty: there is none), otherwise it is $XDG_DATA_HOME/tessarine/Links
// ($XDG_DATA_HOME defaulting to ~/.local/share). The folder is never created
// here: when it does not exist, there is no links folder.
namespace FHX::Platform {

// The folder's absolute path, or an empty string when there is none.
REZIR_EXPORT QString favouriteLinksFolder();

} // namespace FHX::Platform
