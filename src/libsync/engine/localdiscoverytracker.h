#pragma once

#include "core/syncfileitem.h"
#include "tessarinesynclib.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <set>

namespace FHX {

// Remembers which local paths the next sync run of a folder must read from
// disk, so that the run can take the rest of the local tree from the journal:
// paths the file watcher saw change, and paths of items that failed. When a
// run fails, what it was given and did not finish goes back for the next one.
class TESSARINESYNC_EXPORT LocalDiscoveryTracker : public QObject
{
    Q_OBJECT

public:
    LocalDiscoveryTracker();
    ~LocalDiscoveryTracker() override;

    // What the next partial local discovery must read; the caller hands it to
    // the engine before it starts the run.
    const std::set<QString> &localDiscoveryPaths() const { return _pendingDiscoveryPaths; }

    void addTouchedPath(const QString &relativePath);

    // A full discovery reads everything: nothing has to be remembered.
    void startSyncFullDiscovery();
    // The pending paths now belong to the run that starts.
    void startSyncPartialDiscovery();

public Q_SLOTS:
    void slotItemCompleted(const SyncFileItemPtr &item);
    void slotSyncFinished(bool success);

private:
    std::set<QString> _pendingDiscoveryPaths;
    // Given to the run in progress; what succeeds is removed, the rest goes
    // back to the pending paths when the run fails.
    std::set<QString> _previousLocalDiscoveryPaths;
};

} // namespace FHX
