#pragma once

#include "account/accountfwd.h"

#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTimer>

#include <functional>
#include <memory>

namespace FHX {

class FolderWatcherPrivate;

// Watches one sync folder for local changes and tells the folder which paths
// changed. Its thread (FolderWatcherPrivate, WatcherThread) collects the
// system's change notifications; here they become one pathChanged per path,
// with a batch that repeats the previous one within a second dropped. Office
// lock files among the changes tell which documents an office program opened
// or closed. Two checks run once: that notifications really arrive, and that
// the file system honours read-only files.
//
// Lives on the GUI thread.
class FolderWatcher : public QObject
{
    Q_OBJECT

public:
    // `folder` becomes the parent. The account, when there is one, tells
    // whether documents are locked on the server while an office program has
    // them open.
    explicit FolderWatcher(QObject *folder, const AccountPtr &account = {});
    ~FolderWatcher() override;

    // Starts watching `root`, a folder path ending with "/", dropping any
    // earlier watch. Comes before everything else.
    void init(const QString &root);

    // Touches the hidden test file at `path` and expects its change reported
    // within five seconds; otherwise becameUnreliable.
    void startNotificationTest(const QString &path);
    // Finds out with a test file at `path` whether read-only files stay
    // unwritable here (canSetPermissions).
    void performSetPermissionsTest(const QString &path);

    // False once changes may have gone unseen for good, for the rest of the
    // watcher's life: later runs then read the whole folder.
    bool isReliable() const;
    bool canSetPermissions() const;

    // Tests: the monotonic clock in milliseconds that the repeated-batch rule reads.
    void setClockForTesting(std::function<qint64()> clock);

public Q_SLOTS:
    void slotLockFileDetectedExternally(const QString &lockFile);

Q_SIGNALS:
    void pathChanged(const QString &path);
    void filesLockReleased(const QSet<QString> &files);
    void filesLockImposed(const QSet<QString> &files);
    void lockedFilesFound(const QSet<QString> &files);
    void lostChanges();
    void becameUnreliable(const QString &message);

protected Q_SLOTS:
    // One reported path; a directory stands for itself and everything below it.
    void changeDetected(const QString &path);
    void changeDetected(const QStringList &paths);
    void folderAccountCapabilitiesChanged();

private Q_SLOTS:
    void startNotificationTestWhenReady();
    void lockChangeDebouncingTimerTimedOut();
    // Some directory could not be watched for the system's limit of watches.
    void watchLimitReached();

protected:
    bool pathIsIgnored(const QString &path) const;

private:
    friend class FolderWatcherPrivate;

    qint64 elapsedSinceBatch() const;
    void restartBatchTimer();

    std::unique_ptr<FolderWatcherPrivate> _d;
    std::function<qint64()> _clock;
    // When the last accepted batch came, by _clock.
    qint64 _batchStart = 0;
    QSet<QString> _lastPaths;
    QWeakPointer<Account> _account;
    bool _reliable = true;
    bool _permissionsReliable = true;
    bool _shouldWatchForFileUnlocking = false;
    QString _testNotificationPath;
    QSet<QString> _unlockedFiles;
    QSet<QString> _lockedFiles;
    QTimer _lockChangeDebouncingTimer;
};

} // namespace FHX
