/*
 * Narrows the inherited activity list to one file. A new path or account state leads to load(),
 * which goes from the path to its sync folder, from there to the journal record and on to the
 * numeric file id, then asks the base class to refresh. startFetchJob() builds the server query
 * from the id that load() stored.
 */
#include "filedetails/fileactivitylistmodel.h"

#include "accounts/accountstate.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "account/jsonapijob.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QUrlQuery>

namespace FHX {

Q_LOGGING_CATEGORY(lcFileActivityListModel, "stratovel.gui.fileactivitylistmodel", QtInfoMsg)

FileActivityListModel::FileActivityListModel(QObject *parent)
    : ActivityListModel(nullptr, parent)
{
    setDisplayActions(false);
    // The base starts with a null account state, and load() does nothing without one; this
    // connection tries again when the state arrives, so path and account state can be set in
    // either order.
    connect(this, &ActivityListModel::accountStateChanged, this, &FileActivityListModel::load);
}

void FileActivityListModel::setLocalPath(const QString &localPath)
{
    if (localPath == _localPath) {
        return;
    }
    _localPath = localPath;
    Q_EMIT localPathChanged();
    load();
}

void FileActivityListModel::load()
{
    if (!accountState()) {
        return;
    }
    if (_localPath.isEmpty() || currentlyFetching()) {
        return;
    }
    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folderForPath(_localPath) : nullptr;
    if (!folder) {
        qCWarning(lcFileActivityListModel) << "Invalid folder for localPath:" << _localPath << "will not load activity list model.";
        return;
    }
    // The + 1 skips the slash after the folder's path: with the folder "/home/u/Sync",
    // "/home/u/Sync/docs/a.txt" gives "docs/a.txt", the form the journal is asked for.
    const QString relativePath = _localPath.mid(folder->cleanPath().size() + 1);
    SyncJournalFileRecord record;
    // A lookup that reports success can still leave an invalid record, so both results are
    // checked.
    if (!folder->journalDb().getFileRecord(relativePath, &record) || !record.isValid()) {
        qCWarning(lcFileActivityListModel) << "Invalid file record for path:" << _localPath << "will not load activity list model.";
        return;
    }
    bool valid = false;
    const qint64 fileId = QString::fromLatin1(record.numericFileId()).toLongLong(&valid, 10);
    _fileId = valid ? fileId : 0;
    slotRefreshActivity();
}

void FileActivityListModel::startFetchJob()
{
    // The initial -1 means that no file id has been looked up yet, so there is nothing to filter
    // by.
    if (!accountState() || !accountState()->isConnected() || _fileId == -1) {
        return;
    }
    setAndRefreshCurrentlyFetching(true);

    auto *job = new JsonApiJob(accountState()->account(), QStringLiteral("ocs/v2.php/apps/activity/api/v2/activity/filter"), this);
    connect(job, &JsonApiJob::jsonReceived, this, &FileActivityListModel::activitiesReceived);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("sort"), QStringLiteral("asc"));
    query.addQueryItem(QStringLiteral("object_type"), QStringLiteral("files"));
    query.addQueryItem(QStringLiteral("object_id"), QString::number(_fileId));
    job->addQueryParams(query);
    // One page only: the list never offers to fetch more for one file.
    setDoneFetching(true);
    setHideOldActivities(true);
    job->start();
}

} // namespace FHX
