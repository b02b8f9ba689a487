// Lazy listing of remote sub-folders and writing the selective-sync choice
// back to the folders' journals.

#include "settings/folderstatusmodel.h"

#include "folders/folder.h"
#include "folders/folderman.h"

#include "account/account.h"
#include "common/asserts.h"
#include "common/protocolconstants.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "common/utility.h"
#include "e2ee/clientsideencryption.h"
#include "account/lscoljob.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkReply>

#include <set>

namespace FHX {

Q_DECLARE_LOGGING_CATEGORY(lcFolderStatus)

namespace {

// How long a listing may take before its row shows the fetching label, and
// how long after the start that is checked.
constexpr qint64 fetchLabelAfterMs = 800;
// Kept above fetchLabelAfterMs: fetchMore() arms one check per listing, and an entry that reads
// 800 ms or less at that moment waits for the check of another listing.
constexpr int fetchProgressCheckMs = 1000;
constexpr int listingTimeoutMs = 60000;

// Dynamic properties through which a job carries its row and the values gathered per remote path.
// Kept on the job, they cannot mix between listings that run at the same time.
const char parentIndexProperty[] = "fh_parentIndex";
const char permissionMapProperty[] = "fh_permissionMap";
const char encryptionMapProperty[] = "sv_encryptionMap";

// Qualifies a property for the request, so "size" becomes the namespace, a colon and "size".
// Results are looked up by the bare name, as in slotGatherPermissions().
QByteArray fh(const char *name)
{
    return QByteArray(fhNamespace) + ':' + name;
}

QByteArray sv(const char *name)
{
    return QByteArray(svNamespace) + ':' + name;
}

} // namespace

// A row in error refuses as well, so a view that keeps asking does not repeat a failing request.
bool FolderStatusModel::canFetchMore(const QModelIndex &parent) const
{
    if (!_accountState || _accountState->state() != AccountState::Connected) {
        return false;
    }
    const auto *info = itemInfo(parent);
    if (!info || info->_fetched || info->_fetchingJob) {
        return false;
    }
    return !info->_hasError;
}

// Starts the listing of one row and returns at once; slotUpdateDirectories() or
// slotLscolFinishedWithError() completes it. An earlier error does not stop a direct call, which
// thus serves as a retry. An account state must be set.
void FolderStatusModel::fetchMore(const QModelIndex &parent)
{
    auto *info = itemInfo(parent);
    if (!info || info->_fetched || info->_fetchingJob) {
        return;
    }
    // Rows listed before stay until the new listing replaces them, so that
    // the list does not shrink and grow again under the user's eyes; only a
    // note (an error, "fetching") goes now.
    if (info->hasLabel()) {
        info->clearChildren(this, parent);
    }

    QString path = info->_folder->remotePathTrailingSlash();
    // The root's "/" is left out because the remote path already ends in a slash. An encrypted
    // folder has to be asked for by its mangled path, as the server does not know the readable
    // one.
    if (info->_path != QLatin1String("/")) {
        path += (info->_isEncrypted && !info->_encryptedPath.isEmpty()) ? info->_encryptedPath : info->_path;
    }

    auto *job = new LsColJob(_accountState->account(), path);
    // From here on canFetchMore() and a further fetchMore() refuse this row until a result slot
    // clears the pointer.
    info->_fetchingJob = job;
    job->setProperties({QByteArrayLiteral("resourcetype"), fh("size"), fh("permissions"), sv("is-mount-root"),
        fh("fileid"), sv("is-encrypted")});
    job->setTimeout(listingTimeoutMs);
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderStatusModel::slotUpdateDirectories);
    connect(job, &LsColJob::finishedWithError, this, &FolderStatusModel::slotLscolFinishedWithError);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherPermissions);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherEncryptionStatus);
    job->start();

    // Persistent, because rows may be inserted or removed while the job runs. The property has to
    // be in place before the first signal arrives: without it infoForJob() gets an invalid index.
    const QPersistentModelIndex persistentIndex(parent);
    job->setProperty(parentIndexProperty, QVariant::fromValue(persistentIndex));

    // Creates the row's entry or restarts one left from an earlier listing.
    _fetchTimers[persistentIndex].start();
    QTimer::singleShot(fetchProgressCheckMs, this, &FolderStatusModel::slotShowFetchProgress);
}

// Finds the row a job was started for. Once that row is gone, the persistent index has turned
// invalid, so callers check for null before they touch the item. For a non-null job `index` is
// filled in even then.
FolderStatusModel::SubFolderInfo *FolderStatusModel::infoForJob(QObject *job, QModelIndex *index) const
{
    if (!job) {
        return nullptr;
    }
    const QModelIndex idx = qvariant_cast<QPersistentModelIndex>(job->property(parentIndexProperty));
    if (index) {
        *index = idx;
    }
    return itemInfo(idx);
}

// Adds one entry's value to a hash kept on the job that is emitting. It relies on sender() and so
// works only while a slot is being run by the job's signal.
void FolderStatusModel::gatherJobProperty(const char *jobProperty, const QString &key, const QString &href,
    const QMap<QString, QString> &properties)
{
    // An entry without the property is not recorded; slotUpdateDirectories() later reads it as an
    // empty string, meaning not external or not encrypted.
    const auto it = properties.constFind(key);
    if (it == properties.cend()) {
        return;
    }
    QObject *job = sender();
    if (!job) {
        return;
    }
    // A hash: a large listing adds thousands of entries, one at a time.
    auto map = job->property(jobProperty).toHash();
    // Releases the job's reference to the shared data, so that the insertion below changes the
    // hash in place. With two owners each insertion would copy the whole hash.
    job->setProperty(jobProperty, QVariant());
    // Keys are stored without a closing slash, and slotUpdateDirectories() chops its paths to
    // match.
    FHX_ASSERT_X(!href.endsWith(QLatin1Char('/')),
        QStringLiteral("with message: LsColXMLParser::parse should remove the trailing slash before calling us."));
    map[href] = *it;
    job->setProperty(jobProperty, map);
}

void FolderStatusModel::slotGatherPermissions(const QString &href, const QMap<QString, QString> &properties)
{
    gatherJobProperty(permissionMapProperty, QStringLiteral("permissions"), href, properties);
}

void FolderStatusModel::slotGatherEncryptionStatus(const QString &href, const QMap<QString, QString> &properties)
{
    gatherJobProperty(encryptionMapProperty, QStringLiteral("is-encrypted"), href, properties);
}

// Turns a finished listing into child rows. The old rows or the note go first, the new items are
// built apart from the model in newSubs, and then they are inserted in one step. Check states come
// from the parent and the journal's black list, undecided marks from the journal's undecided list.
void FolderStatusModel::slotUpdateDirectories(const QStringList &list)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    FHX_ASSERT(job);
    QModelIndex idx;
    auto *parentInfo = infoForJob(job, &idx);
    if (!parentInfo) {
        // The model was reset while the listing ran.
        return;
    }
    // Holds because fetchMore() starts no second job for a row while one is set.
    FHX_ASSERT(parentInfo->_fetchingJob == job);

    // Either flag stands for the same single row 0, so one removal covers both.
    if (parentInfo->hasLabel()) {
        beginRemoveRows(idx, 0, 0);
        parentInfo->_hasError = false;
        parentInfo->_showFetchingLabel = false;
        endRemoveRows();
    } else if (!parentInfo->_subs.isEmpty()) {
        // The rows of the listing before, replaced in the same turn of the
        // event loop: nothing is drawn in between.
        beginRemoveRows(idx, 0, parentInfo->_subs.size() - 1);
        parentInfo->_subs.clear();
        endRemoveRows();
    }

    parentInfo->_errorText.clear();
    parentInfo->_fetchingJob.clear();
    // Set even if no sub-folder follows; otherwise an empty folder would be listed again at each
    // expansion.
    parentInfo->_fetched = true;

    Folder *folder = parentInfo->_folder;
    // Its length is what gets cut from the listed paths: with "/dav/Docs/" (10 characters),
    // "/dav/Docs/Work/" becomes "Work/". This holds only if both are decoded alike.
    const QString pathToRemove =
        Utility::trailingSlashPath(folder->remoteUrl().path(QUrl::FullyDecoded));

    bool ok1 = true;
    bool ok2 = true;
    // The black list matters only below a partially checked parent. Otherwise the children take
    // over the parent's state and the read is saved, with ok1 left true.
    const QStringList selectiveSyncBlackList = parentInfo->_checked == Qt::PartiallyChecked
        ? folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok1)
        : QStringList();
    const QStringList undecidedList =
        folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok2);
    if (!(ok1 && ok2)) {
        qCWarning(lcFolderStatus) << "Could not retrieve selective sync info from journal";
        return;
    }

    // Ordered on purpose: entries with a common prefix lie side by side, so lower_bound() finds
    // those below a folder without a full scan.
    std::set<QString> selectiveSyncUndecidedSet;
    for (const QString &str : undecidedList) {
        // The listed folder's own entry is not below it: it exists, it was
        // just listed, and must stay undecided.
        if (str == parentInfo->_path) {
            continue;
        }
        // The root needs its own test, since entries such as "Work/" do not begin with "/".
        if (str.startsWith(parentInfo->_path) || parentInfo->_path == QLatin1String("/")) {
            selectiveSyncUndecidedSet.insert(str);
        }
    }
    const auto permissionMap = job->property(permissionMapProperty).toHash();
    const auto encryptionMap = job->property(encryptionMapProperty).toHash();

    QStringList sortedSubfolders = list;
    // The first path is the listed folder itself. It has to go before the sort, which could move
    // it elsewhere.
    if (!sortedSubfolders.isEmpty()) {
        sortedSubfolders.removeFirst();
    }
    Utility::sortFilenames(sortedSubfolders);

    QList<int> undecidedIndexes;
    QList<SubFolderInfo> newSubs;
    newSubs.reserve(sortedSubfolders.size());
    ClientSideEncryption *e2e = _accountState->account()->e2e();

    for (const QString &path : std::as_const(sortedSubfolders)) {
        const QString relativePath = path.mid(pathToRemove.size());
        if (folder->isRelativePathExcluded(relativePath)) {
            continue;
        }

        SubFolderInfo newInfo;
        newInfo._folder = folder;
        newInfo._pathIdx = parentInfo->_pathIdx;
        // The row is the current length of newSubs, not the position in the listing, so skipped
        // paths leave no gap: if the third path is excluded, the fourth gets row 2.
        newInfo._pathIdx << newSubs.size();
        QString key = path;
        if (key.endsWith(QLatin1Char('/'))) {
            key.chop(1);
        }
        newInfo._isExternal = permissionMap.value(key).toString().contains(QLatin1Char('M'));
        newInfo._isEncrypted = encryptionMap.value(key).toString() == QLatin1String("1");
        newInfo._path = relativePath;
        // Stays false when the account has no encryption object at all.
        newInfo._cannotDecrypt = newInfo._isEncrypted && e2e && !e2e->isInitialized();

        QString mangled = relativePath;
        if (mangled.endsWith(QLatin1Char('/'))) {
            mangled.chop(1);
        }
        SyncJournalFileRecord rec;
        // A failed lookup is only logged. With no valid record the row takes its name from the
        // last part of the listed path.
        if (!folder->journalDb().getFileRecordByE2eMangledName(mangled, &rec)) {
            qCWarning(lcFolderStatus) << "Could not get file record by E2E Mangled Name from local DB" << mangled;
        }
        if (rec.isValid()) {
            const QString recordPath = QString::fromUtf8(rec._path);
            // The last part of the recorded path. If there are no parts, value(-1) yields an empty
            // string instead of reading out of range.
            newInfo._name = recordPath.split(QLatin1Char('/'), Qt::SkipEmptyParts).value(
                recordPath.split(QLatin1Char('/'), Qt::SkipEmptyParts).size() - 1);
            // The listed path is the mangled one here. It is kept for the requests of fetchMore(),
            // while _path changes to the readable path from the journal.
            if (rec.isE2eEncrypted() && !rec._e2eMangledName.isEmpty()) {
                newInfo._encryptedPath = relativePath;
                newInfo._path = recordPath;
            }
            if (!newInfo._path.endsWith(QLatin1Char('/'))) {
                newInfo._path += QLatin1Char('/');
            }
        } else {
            newInfo._name = mangled.split(QLatin1Char('/')).last();
        }

        const auto infoIt = job->folderInfos.constFind(path);
        if (infoIt != job->folderInfos.cend()) {
            newInfo._size = infoIt->size;
            newInfo._fileId = infoIt->fileId;
        } else {
            // Tells "size not known" apart from an empty folder's 0.
            newInfo._size = -1;
        }
        // The sync folder's own path leaves nothing after the cut. As a row it would list the
        // folder inside itself, and an empty prefix would match every black-list entry below.
        if (relativePath.isEmpty()) {
            continue;
        }

        if (parentInfo->_checked == Qt::Unchecked) {
            newInfo._checked = Qt::Unchecked;
        } else if (parentInfo->_checked == Qt::Checked) {
            newInfo._checked = Qt::Checked;
        } else {
            // With "Work/Old/" black-listed, "Work/Old/" becomes unchecked, "Work/" partially
            // checked, and "Home/" keeps its default of checked. A prefix match does not end the
            // loop, because a later entry may still name the folder itself and overrule it.
            for (const QString &str : selectiveSyncBlackList) {
                if (str == relativePath || str == QLatin1String("/")) {
                    newInfo._checked = Qt::Unchecked;
                    break;
                }
                if (str.startsWith(relativePath)) {
                    newInfo._checked = Qt::PartiallyChecked;
                }
            }
        }

        // Gives the first entry that is not less than this path. If anything equals the path or
        // lies below it, it sorts first from here, so looking at this one entry is enough.
        const auto it = selectiveSyncUndecidedSet.lower_bound(relativePath);
        if (it != selectiveSyncUndecidedSet.end()) {
            if (*it == relativePath) {
                newInfo._isUndecided = true;
                selectiveSyncUndecidedSet.erase(it);
            } else if (it->startsWith(relativePath)) {
                // Only noted for now: the view can be asked to expand the row once it has been
                // inserted.
                undecidedIndexes.append(newInfo._pathIdx.last());
                // Everything below this folder: up to the first entry past
                // its name range.
                QString upper = relativePath;
                // Raises the last character by one: "Work/" becomes "Work0", as '0' follows '/'.
                // Every string that starts with "Work/" sorts before that, so the erased range
                // holds just those.
                upper[upper.size() - 1] = QChar(upper.at(upper.size() - 1).unicode() + 1);
                const auto end = selectiveSyncUndecidedSet.lower_bound(upper);
                selectiveSyncUndecidedSet.erase(it, end);
            }
        }
        newSubs.append(newInfo);
    }

    // An empty list must be skipped, because beginInsertRows() would get a last row of -1. The
    // children are moved in between the begin and end calls, so views see them once they are
    // announced.
    if (!newSubs.isEmpty()) {
        beginInsertRows(idx, 0, newSubs.size() - 1);
        parentInfo->_subs = std::move(newSubs);
        endInsertRows();
    }

    for (const int undecidedIndex : std::as_const(undecidedIndexes)) {
        Q_EMIT suggestExpand(index(undecidedIndex, 0, idx));
    }

    // Undecided entries below this folder that the server no longer has.
    if (!selectiveSyncUndecidedSet.empty()) {
        // Filtered from the full list rather than rebuilt from the set, so undecided entries
        // outside this folder survive.
        QStringList remaining = undecidedList;
        const auto removed = remaining.removeIf(
            [&](const QString &entry) { return selectiveSyncUndecidedSet.count(entry) > 0; });
        if (removed > 0) {
            folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, remaining);
            Q_EMIT dirtyChanged();
        }
    }
}

// Ends a listing in one of three ways: a cancelled one leaves the row unlisted, a missing folder
// counts as listed and empty, and anything else shows an error note. A null reply falls into the
// last group.
void FolderStatusModel::slotLscolFinishedWithError(QNetworkReply *reply)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    FHX_ASSERT(job);
    QModelIndex idx;
    auto *parentInfo = infoForJob(job, &idx);
    if (!idx.isValid() || !parentInfo) {
        return;
    }
    if (reply && reply->error() == QNetworkReply::OperationCanceledError) {
        // The account's connection started over under the listing (after a
        // proxy change, say): nothing is wrong with the folder, which is
        // listed again once the account is connected.
        qCInfo(lcFolderStatus) << "Folder listing cut short by a new connection:" << job->path();
        parentInfo->_fetchingJob.clear();
        parentInfo->_fetched = false;
        return;
    }
    qCWarning(lcFolderStatus) << "Folder listing failed:" << (reply ? reply->errorString() : QString())
                              << job->errorString();
    parentInfo->_errorText = job->errorString();
    parentInfo->clearChildren(this, idx);

    // Marked as fetched, a folder that is gone from the server causes no further requests and
    // shows no error row.
    if (reply && reply->error() == QNetworkReply::ContentNotFoundError) {
        parentInfo->_fetched = true;
        return;
    }
    // An old note must be gone by now: the insertion below announces row 0 as new, and a note
    // already there would make the row count disagree.
    FHX_ASSERT(!parentInfo->hasLabel());
    beginInsertRows(idx, 0, 0);
    parentInfo->_hasError = true;
    endInsertRows();
}

// One check looks at all running timers, not just the one of the listing that armed it. Entries
// past the threshold are dropped whether or not a label was needed, so finished listings are
// cleared out here too.
void FolderStatusModel::slotShowFetchProgress()
{
    auto it = _fetchTimers.begin();
    while (it != _fetchTimers.end()) {
        if (it.value().elapsed() <= fetchLabelAfterMs) {
            ++it;
            continue;
        }
        const QModelIndex idx = it.key();
        auto *info = itemInfo(idx);
        // While the rows of an earlier listing show, they stand for the new one.
        if (info && info->_fetchingJob && info->_subs.isEmpty()) {
            // A note row is already there, so only its flag changes and no insertion may be
            // announced.
            if (info->hasLabel()) {
                info->_showFetchingLabel = true;
            } else {
                beginInsertRows(idx, 0, 0);
                info->_showFetchingLabel = true;
                endInsertRows();
            }
        }
        it = _fetchTimers.erase(it);
    }
}

// Reduces check states to the shortest list of paths: an unchecked folder stands for everything
// below it, a checked one adds nothing, and a partial one is resolved through its children. A
// partial "Work/" with "Work/Old/" unchecked and "Work/New/" checked gives just "Work/Old/".
QStringList FolderStatusModel::collectBlackList(const SubFolderInfo &root, const QStringList &oldBlackList) const
{
    switch (root._checked) {
    case Qt::Unchecked:
        return {root._path};
    case Qt::Checked:
        return {};
    default:
        break;
    }
    QStringList result;
    if (root._fetched) {
        for (const auto &sub : root._subs) {
            result += collectBlackList(sub, oldBlackList);
        }
    } else {
        // Never listed: what was black-listed below it stays so.
        for (const QString &entry : oldBlackList) {
            if (entry.startsWith(root._path)) {
                result += entry;
            }
        }
    }
    return result;
}

// Writes the check states to each folder's journal and starts a sync where the black list changed.
// The old lists are read before they are overwritten, since both the white list and the set of
// changed paths are worked out from them.
void FolderStatusModel::slotApplySelectiveSync()
{
    for (const auto &folderInfo : std::as_const(_folders)) {
        Folder *folder = folderInfo._folder;
        if (!folder) {
            continue;
        }
        SyncJournalDb &journal = folder->journalDb();
        // Without a listing there are no rows to take a choice from. The stored black list is kept
        // and only the undecided entries are dropped.
        if (!folderInfo._fetched) {
            journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});
            continue;
        }
        bool ok = false;
        const QStringList oldBlackList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        // Going on with an empty old list would lose the entries below folders that were never
        // listed and make every current entry look new.
        if (!ok) {
            qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
            continue;
        }
        const QStringList blackList = collectBlackList(folderInfo, oldBlackList);
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);

        bool undecidedOk = false;
        const QStringList undecided =
            journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &undecidedOk);
        // Whatever was black-listed or undecided and is not black-listed now counts as accepted.
        // Old {"A/", "B/"}, undecided {"C/"} and new {"B/"} add "A/" and "C/".
        auto toWhiteList = QSet<QString>(oldBlackList.cbegin(), oldBlackList.cend())
                               .unite(QSet<QString>(undecided.cbegin(), undecided.cend()))
                               .subtract(QSet<QString>(blackList.cbegin(), blackList.cend()));
        if (!toWhiteList.isEmpty()) {
            bool whiteOk = false;
            QStringList whiteList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &whiteOk);
            // After a failed read the list is not written, as that would replace the stored one
            // with the additions alone.
            if (whiteOk) {
                QStringList additions(toWhiteList.cbegin(), toWhiteList.cend());
                // A QSet has no fixed order; sorting gives the same stored list for the same
                // choice.
                additions.sort();
                whiteList += additions;
                journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, whiteList);
            }
        }
        // Cleared only after the entries were read for the white list above.
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});

        const auto blackSet = QSet<QString>(blackList.cbegin(), blackList.cend());
        const auto oldSet = QSet<QString>(oldBlackList.cbegin(), oldBlackList.cend());
        // Paths found in just one of the two lists: old {"A/", "B/"} and new {"B/", "D/"} give
        // "A/" and "D/".
        const auto changes = (oldSet - blackSet) + (blackSet - oldSet);
        if (!changes.isEmpty()) {
            // A sync under way was started with the old choice, so it is stopped before the new
            // one is scheduled.
            if (folder->isBusy()) {
                folder->slotTerminateSync();
            }
            for (const auto &change : changes) {
                // Only the choice changed, not the folders themselves, so both sides have to be
                // told to look at these paths again.
                journal.schedulePathForRemoteDiscovery(change);
                folder->schedulePathForLocalDiscovery(change);
            }
            FolderMan::instance()->scheduleFolderNow(folder);
        }
    }
    // Has to follow the loop, which walks _folders by reference.
    resetFolders();
}

// Accepts all undecided folders at once by moving them from the black list to the white list. It
// works on the stored lists alone and ignores check boxes changed but not yet applied.
void FolderStatusModel::slotSyncAllPendingBigFolders()
{
    for (const auto &folderInfo : std::as_const(_folders)) {
        Folder *folder = folderInfo._folder;
        if (!folder) {
            continue;
        }
        SyncJournalDb &journal = folder->journalDb();
        if (!folderInfo._fetched) {
            journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});
            continue;
        }
        bool ok = false;
        const QStringList undecided = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok);
        // A failed read ends the whole run here, before the reset; folders handled earlier keep
        // their new lists.
        if (!ok) {
            qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
            return;
        }
        // With nothing pending the folder's running sync is left alone and no new one is
        // scheduled.
        if (undecided.isEmpty()) {
            continue;
        }
        QStringList blackList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        if (!ok) {
            qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
            return;
        }
        // An undecided entry may be black-listed too and would stay unsynced if left there;
        // removeAll() does nothing for one that is absent.
        for (const auto &entry : undecided) {
            blackList.removeAll(entry);
        }
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);

        QStringList whiteList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok);
        if (!ok) {
            qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
            return;
        }
        whiteList += undecided;
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, whiteList);
        // Comes after the white list is written, so a failed read of that list leaves the entries
        // pending.
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});

        if (folder->isBusy()) {
            folder->slotTerminateSync();
        }
        for (const auto &entry : undecided) {
            journal.schedulePathForRemoteDiscovery(entry);
            folder->schedulePathForLocalDiscovery(entry);
        }
        FolderMan::instance()->scheduleFolder(folder);
    }
    resetFolders();
}

// Drops the pending question without accepting the folders: black and white lists stay as they
// are, so an entry that is black-listed remains so. No listing is needed for this.
void FolderStatusModel::slotSyncNoPendingBigFolders()
{
    for (const auto &folderInfo : std::as_const(_folders)) {
        if (folderInfo._folder) {
            folderInfo._folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});
        }
    }
    resetFolders();
}

// Handles a signal from a Folder, identified through sender(). A folder without a row in this
// model is ignored. The refetch comes before the expand hint, so that the new sub-folder can show
// up in the listing the user is led to.
void FolderStatusModel::slotNewBigFolder()
{
    auto *folder = qobject_cast<Folder *>(sender());
    FHX_ASSERT(folder);
    const int row = rootRowOf(folder);
    if (row < 0) {
        return;
    }
    const QModelIndex idx = index(row);
    refetch(idx);
    Q_EMIT suggestExpand(idx);
    Q_EMIT dirtyChanged();
}

} // namespace FHX
