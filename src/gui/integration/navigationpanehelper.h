#pragma once

#include <QtCore/QObject>
#include <QtCore/QTimer>

namespace FHX {

class FolderHost;

// Keeps one entry per sync folder in the file managers' side panes, and
// removes this program's entries whose folder is gone. The entries are
// recorded under the current user's registry keys that describe a shell
// folder (its display name, target path and owner), and each one recorded
// there is also a place in the desktop's bookmark files; what the registry
// records is what a later update removes again, so the user's own places are
// never touched.
class NavigationPaneHelper : public QObject
{
    Q_OBJECT

public:
    // Bursts of folder changes give one update this long after the first.
    static constexpr int updateDelayMs = 500;

    // Reads the option from the configuration and applies it, so that the
    // first update runs from the event loop shortly after.
    explicit NavigationPaneHelper(FolderHost *folders);

    bool showInExplorerNavigationPane() const { return _showInExplorerNavigationPane; }
    // Gives every folder a new class id when switched on, none when switched
    // off (in memory; the caller saves), and schedules an update.
    void setShowInExplorerNavigationPane(bool show);

    void scheduleUpdateCloudStorageRegistry();

private:
    void updateCloudStorageRegistry();

    FolderHost *_folders;
    bool _showInExplorerNavigationPane = false;
    QTimer _updateCloudStorageRegistryTimer;
};

} // namespace FHX
