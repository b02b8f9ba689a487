#pragma once

#include "platform/dirchanges.h"

#include <QtCore/QMutex>
#include <QtCore/QString>
#include <QtCore/QThread>
#include <QtCore/QWaitCondition>

#include <atomic>

namespace FHX {

// Waits for changes in one sync folder's tree on a thread of its own and
// reports every changed path (absolute, in the folder's own form). When the
// system could not deliver every change it reports lostChanges and then the
// root; when a directory cannot be watched for the system's watch limit, it
// warns and reports lostChanges, the root and watchLimitReached. A folder that
// cannot be watched (missing, moved away) is tried again every 2 seconds.
class WatcherThread : public QThread
{
    Q_OBJECT

public:
    explicit WatcherThread(const QString &path);
    ~WatcherThread() override;

    // Ends the thread soon, from any thread: at once while it waits for
    // changes or before its next try.
    void stop();

Q_SIGNALS:
    void changed(const QString &path);
    void lostChanges();
    // The folder is watched; once per successful start of watching.
    void ready();
    void watchLimitReached();

protected:
    void run() override;

private:
    void watchChanges();
    void closeHandle();
    void reportWatchLimit(const QStringList &refused);

    // The watched root, ending with "/".
    QString _path;
    Platform::DirectoryChanges _directory;
    std::atomic<int> _done{0};
    QMutex _stopMutex;
    QWaitCondition _stopped;
};

} // namespace FHX
