#pragma once

#include "common/syncfilestatus.h"
#include "core/syncfileitem.h"
#include "tessarinesynclib.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <map>

namespace FHX {

class SyncEngine;

// The status of every path of one sync folder as the file manager shows it
// (syncing, up to date, warning, error, excluded, shared), kept up to date
// from the engine's signals and announced on every change. GUI thread only.
class TESSARINESYNC_EXPORT SyncFileStatusTracker : public QObject
{
    Q_OBJECT

public:
    // The engine owns the tracker and outlives it.
    explicit SyncFileStatusTracker(SyncEngine *syncEngine);
    ~SyncFileStatusTracker() override;

    // `relativePath` is relative to the sync root, without a trailing "/";
    // the empty path is the root itself.
    SyncFileStatus fileStatus(const QString &relativePath);

public Q_SLOTS:
    // `fileName` is absolute; the file shows as syncing until the next
    // propagation starts.
    void slotPathTouched(const QString &fileName);
    void slotAddSilentlyExcluded(const QString &folderPath);
    void slotCheckAndRemoveSilentlyExcluded(const QString &folderPath);

Q_SIGNALS:
    void fileStatusChanged(const QString &systemFileName, FHX::SyncFileStatus fileStatus);

private Q_SLOTS:
    void slotAboutToPropagate(FHX::SyncFileItemVector &items);
    void slotItemCompleted(const FHX::SyncFileItemPtr &item);
    void slotSyncFinished();
    void slotSyncEngineRunningChanged();

private:
    enum SharedFlag { UnknownShared = 0, NotShared = 1, Shared = 2 };
    enum PathKnownFlag { PathUnknown = 0, PathKnown = 1 };

    struct PathComparator
    {
        bool operator()(const QString &lhs, const QString &rhs) const
        {
            return lhs.compare(rhs, Qt::CaseInsensitive) < 0;
        }
    };
    // Problems are matched whatever the letter case, so that a file manager
    // asking with another spelling still sees them.
    using ProblemsMap = std::map<QString, SyncFileStatus::SyncFileStatusTag, PathComparator>;

    static SyncFileStatus::SyncFileStatusTag lookupProblem(const QString &pathToMatch, const ProblemsMap &problemMap);
    static bool hasErrorStatus(const SyncFileItem &item);
    static bool hasExcludedStatus(const SyncFileItem &item);
    static SharedFlag sharedFlagOf(const SyncFileItem &item);

    QString getSystemDestination(const QString &relativePath) const;
    void incSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag);
    void decSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag);
    SyncFileStatus resolveSyncAndErrorStatus(const QString &relativePath, SharedFlag sharedFlag, PathKnownFlag isPathKnown = PathKnown);
    void invalidateParentPaths(const QString &path);

    SyncEngine *_syncEngine;
    ProblemsMap _syncProblems;
    ProblemsMap _silentlyExcludedPaths;
    QSet<QString> _locallyTouchedPaths;
    QHash<QString, int> _syncCount;
};

} // namespace FHX
