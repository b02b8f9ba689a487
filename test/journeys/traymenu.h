#pragma once

// The tray icon's menu as the desktop's tray host shows it: the program
// hands its menu to the host over D-Bus (com.canonical.dbusmenu), the host
// asks for the entries when the user opens it and reports the entry the
// user clicks. The test plays the host's part.

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace Journeys {

class TrayMenu
{
public:
    // `item` is the tray item as the tray host knows it: "service" or
    // "service/path".
    explicit TrayMenu(const QString &item);

    // The labels of the entries that show, without their mnemonic marks;
    // empty when the program gave no menu.
    QStringList labels();
    // Opens the menu and clicks the entry of that label, as the host does;
    // false when no such entry shows. Returns without waiting for what the
    // click does.
    bool choose(const QString &label);

private:
    // The object path of the item's menu, empty when it has none.
    QString menuPath() const;

    QString _service;
    QString _itemPath;
};

} // namespace Journeys
