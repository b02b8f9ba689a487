#pragma once

#include "core/syncfileitem.h"
#include "tessarinesynclib.h"

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace FHX {

// The outcome of one sync run of one folder as the rest of the program sees
// it: the overall status with the time it was set, the errors collected, what
// arrived from the server and the first item of each kind, for the
// notifications that name one file and count the others.
class TESSARINESYNC_EXPORT SyncResult
{
    Q_GADGET

public:
    enum Status {
        Undefined = 0,
        NotYetStarted = 1,
        SyncPrepare = 2,
        SyncRunning = 3,
        SyncAbortRequested = 4,
        Success = 5,
        Problem = 6,
        Error = 7,
        SetupError = 8,
        Paused = 9,
    };
    Q_ENUM(Status)

    SyncResult() = default;

    // Back to a new object, for the start of a run.
    void reset() { *this = SyncResult(); }

    Status status() const { return _status; }
    // Every status change stamps the time.
    void setStatus(Status status);
    // Fixed English text of the status, for logs; empty for an unknown value.
    QString statusString() const;
    // UTC; null until the first status is set.
    QDateTime syncTime() const { return _syncTime; }

    QString folder() const { return _folder; }
    void setFolder(const QString &folder) { _folder = folder; }

    void appendErrorString(const QString &message) { _errors.append(message); }
    // The first error; empty when there is none.
    QString errorString() const { return _errors.value(0); }
    QStringList errorStrings() const { return _errors; }
    void clearErrors() { _errors.clear(); }

    bool foundFilesNotSynced() const { return _foundFilesNotSynced; }
    bool folderStructureWasChanged() const { return _folderStructureWasChanged; }

    int numNewItems() const { return _numNewItems; }
    int numRemovedItems() const { return _numRemovedItems; }
    int numUpdatedItems() const { return _numUpdatedItems; }
    int numRenamedItems() const { return _numRenamedItems; }
    int numNewConflictItems() const { return _numNewConflictItems; }
    int numOldConflictItems() const { return _numOldConflictItems; }
    void setNumOldConflictItems(int n) { _numOldConflictItems = n; }
    int numErrorItems() const { return _numErrorItems; }
    int numLockedItems() const { return _numLockedItems; }
    bool hasUnresolvedConflicts() const { return _numNewConflictItems + _numOldConflictItems > 0; }
    // Items whose names this file system or the server refuses: no
    // conflicts, but like those they wait for the user. One "file: reason"
    // text each, in the order they were seen.
    int numInvalidNameItems() const { return int(_invalidNames.size()); }
    QStringList invalidNameStrings() const { return _invalidNames; }
    // Items the run skipped because they failed before and wait for their
    // next try: they still fail, whatever else the run did.
    int numBlacklistedItems() const { return _numBlacklistedItems; }
    // Conflicts, refused names, or items that keep failing: something the
    // user is to know of, which a run that did all else does not hide.
    bool hasItemsForTheUser() const { return hasUnresolvedConflicts() || !_invalidNames.isEmpty() || _numBlacklistedItems > 0; }
    bool hasLockedFiles() const { return _numLockedItems > 0; }

    // The first completed item of each kind; null when none was seen.
    const SyncFileItemPtr &firstItemNew() const { return _firstItemNew; }
    const SyncFileItemPtr &firstItemDeleted() const { return _firstItemDeleted; }
    const SyncFileItemPtr &firstItemUpdated() const { return _firstItemUpdated; }
    const SyncFileItemPtr &firstItemRenamed() const { return _firstItemRenamed; }
    const SyncFileItemPtr &firstNewConflictItem() const { return _firstNewConflictItem; }
    const SyncFileItemPtr &firstItemError() const { return _firstItemError; }
    const SyncFileItemPtr &firstItemLocked() const { return _firstItemLocked; }

    // Counts one finished item. Only changes that came from the server count
    // as new, removed, updated or renamed: the user made the others.
    void processCompletedItem(const SyncFileItemPtr &item);

private:
    Status _status = Undefined;
    QDateTime _syncTime;
    QString _folder;
    QStringList _errors;
    QStringList _invalidNames;
    bool _foundFilesNotSynced = false;
    bool _folderStructureWasChanged = false;

    int _numNewItems = 0;
    int _numRemovedItems = 0;
    int _numUpdatedItems = 0;
    int _numRenamedItems = 0;
    int _numNewConflictItems = 0;
    int _numOldConflictItems = 0;
    int _numErrorItems = 0;
    int _numLockedItems = 0;
    int _numBlacklistedItems = 0;

    SyncFileItemPtr _firstItemNew;
    SyncFileItemPtr _firstItemDeleted;
    SyncFileItemPtr _firstItemUpdated;
    SyncFileItemPtr _firstItemRenamed;
    SyncFileItemPtr _firstNewConflictItem;
    SyncFileItemPtr _firstItemError;
    SyncFileItemPtr _firstItemLocked;
};

} // namespace FHX
