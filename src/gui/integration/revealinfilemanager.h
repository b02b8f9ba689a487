#pragma once

#include <QtCore/QString>

namespace FHX {

// Shows a local file or folder in the desktop's file manager: a folder is
// opened itself, a file is shown selected in a window of its folder. Asks the
// file manager over D-Bus ("org.freedesktop.FileManager1"); where none
// answers, the desktop opens the folder (the file's own folder for a file).
// Blocks for at most fileManagerCallTimeoutMs. A path that does not exist
// shows nothing; failures are silent but logged.
void revealInFileManager(const QString &localPath);

constexpr int fileManagerCallTimeoutMs = 5000;

} // namespace FHX
