#pragma once

#include <QtCore/QAtomicInt>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>

namespace FHX {

class FolderWatcher;
class WatcherThread;

// The thread side of a FolderWatcher: owns the WatcherThread of one folder and
// hands its reports to the watcher on the GUI thread.
class FolderWatcherPrivate : public QObject
{
    Q_OBJECT

public:
    FolderWatcherPrivate(FolderWatcher *parent, const QString &path);
    // Stops the thread and waits for it.
    ~FolderWatcherPrivate() override;

    // True once the thread watches the folder.
    bool isReady() const;

private:
    QAtomicInt _ready = 0;
    FolderWatcher *_parent;
    std::unique_ptr<WatcherThread> _thread;
};

} // namespace FHX
