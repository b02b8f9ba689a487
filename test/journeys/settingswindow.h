#pragma once

// The settings window as the user works it: opened from the tray window,
// a page chosen in its navigation, the account page's folder list and the
// removal of a folder's sync connection from a row's menu.

#include "programprobe.h"

#include <QtCore/QRect>
#include <QtCore/QString>

#include <optional>

namespace Journeys {

class Journey;

class SettingsWindow
{
public:
    explicit SettingsWindow(Journey &journey);

    static Path window();
    static Path folderList();
    // The navigation's button of a page, by the end of its name ("General",
    // "alice*" for the account's page).
    static Path pageButton(const QString &page);

    // Opens the window from the tray window's account menu, unless it shows
    // already.
    bool open();
    // The page is chosen: its button is checked. The window chooses its
    // first page as it opens, so a click before that is undone and the user
    // clicks again.
    bool choosePage(const QString &page);

    // Where the folder list's row whose tool tip holds `text` shows, once it
    // stays in place; empty, with a warning, when none does.
    std::optional<QRect> folderListRow(const QString &text);
    // The folder list comes to have no row whose tool tip holds `text`.
    bool folderListLacks(const QString &text);

    // "Remove folder sync connection" from the menu of the row (the menu
    // pictured as "folder-menu"): the question it asks, with its text read,
    // or empty when none shows.
    std::optional<Seen> askToRemoveFolderConnection(const QRect &row);
    // The question answered with "Remove Folder Sync Connection" (pictured
    // as "confirm-removal" first), and gone.
    bool confirmFolderConnectionRemoval();

private:
    Journey &_journey;
};

} // namespace Journeys
