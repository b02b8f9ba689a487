#pragma once

#include "base/rezirlib.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

// Launch on start-up through XDG autostart entries: a desktop entry named
// "<application name>.desktop" in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart, by default ~/.config/autostart) starts the
// program when the user logs in. Entries for every user of the machine live in
// the autostart folder below each of $XDG_CONFIG_DIRS (by default
// /etc/xdg/autostart); the client only reads those. An entry with
// "Hidden=true" is switched off and counts as absent.
namespace FHX::Platform {

REZIR_EXPORT QString userAutostartFolder();
REZIR_EXPORT QStringList systemAutostartFolders();

// The user's entry file for the application; empty for a name that cannot be a
// file name (empty, ".", "..", or containing '/').
REZIR_EXPORT QString userAutostartEntryFile(const QString &appName);

// The Exec= value that starts the executable with `arguments`, each quoted and
// escaped as desktop entries require.
REZIR_EXPORT QString desktopEntryExecValue(const QString &executable, const QStringList &arguments = {});

// Writes (or replaces, in one step) the user's entry that starts `executable`
// with `arguments`, shown as `displayName` (the application name when that is
// empty).
REZIR_EXPORT bool writeAutostartEntry(
    const QString &appName, const QString &displayName, const QString &executable, const QStringList &arguments = {});
// Removes the user's entry; true when none is left.
REZIR_EXPORT bool removeAutostartEntry(const QString &appName);

REZIR_EXPORT bool hasUserAutostartEntry(const QString &appName);
REZIR_EXPORT bool hasSystemAutostartEntry(const QString &appName);

} // namespace FHX::Platform
