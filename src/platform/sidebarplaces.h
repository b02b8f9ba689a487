#pragma once

#include "base/rezirlib.h"

#include <QtCore/QList>
#include <QtCore/QString>

// Folders shown at the top of the file managers' side panes ("places").
// GTK file managers and file dialogs read $XDG_CONFIG_HOME/gtk-3.0/bookmarks
// (one line per place: the file URI, a blank and the name); KDE's read
// $XDG_DATA_HOME/user-places.xbel. Both files belong to the user, who keeps
// places of his own there: only the places named by the caller are touched,
// and the files are replaced in one step, so a reader never sees half a file.
namespace FHX::Platform {

struct SidebarPlace
{
    // An absolute local path.
    QString path;
    QString name;

    friend bool operator==(const SidebarPlace &a, const SidebarPlace &b)
    {
        return a.path == b.path && a.name == b.name;
    }
};

REZIR_EXPORT QString gtkBookmarksFile();
REZIR_EXPORT QString kdePlacesFile();

// Removes the places of `previous` that are not in `current` and adds those of
// `current` that are missing; places in both keep their position. The KDE file
// is only changed where it exists already. True when every file that needed a
// change was written.
REZIR_EXPORT bool updateSidebarPlaces(const QList<SidebarPlace> &previous, const QList<SidebarPlace> &current);

} // namespace FHX::Platform
