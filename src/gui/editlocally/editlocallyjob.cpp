/*
 * Prepares a server file for local editing: it finds the sync folder that holds the path, looks up
 * the file's parent directory and works out the local path. A file directly in the folder's root
 * goes straight on, while a deeper one first waits for an asynchronous PROPFIND whose parent entry
 * is stored for a later check. The derived paths are members that later steps read, so the order
 * of the steps matters. Failures along the way end in showError(), which tidies up, informs the
 * user and emits the error signal.
 */
#include "editlocally/editlocallyjob.h"

#include "account/account.h"
#include "editlocally/editlocallymanager.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "tray/systray.h"

#include "common/protocolconstants.h"
#include "common/syncjournaldb.h"
#include "account/lscoljob.h"

#include <QtCore/QDir>
#include <QtCore/QLoggingCategory>
#include <QtNetwork/QNetworkReply>

#include <algorithm>

namespace FHX {

Q_LOGGING_CATEGORY(lcEditLocallyJob, "stratovel.gui.editlocallyjob", QtInfoMsg)

namespace {

    // One value for the whole process, shared by all jobs. Setting it only stores the number and
    // does not touch a timer that is already running.
    std::chrono::milliseconds currentWaitTimeout = std::chrono::minutes(2);

    QByteArray fhProperty(const char *name)
    {
        return QByteArray(fhNamespace) + ':' + name;
    }

    QByteArray svProperty(const char *name)
    {
        return QByteArray(svNamespace) + ':' + name;
    }

} // namespace

EditLocallyJob::EditLocallyJob(const AccountStatePtr &accountState, const QString &relPath, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _relPath(relPath)
{
    // Queued, so the code that emits callShowError finishes first and showError() runs from the
    // event loop. If the job is destroyed before that, Qt drops the pending call.
    connect(this, &EditLocallyJob::callShowError, this, &EditLocallyJob::showError, Qt::QueuedConnection);
    _waitTimer.setSingleShot(true);
    connect(&_waitTimer, &QTimer::timeout, this, [this] {
        qCWarning(lcEditLocallyJob) << "Gave up waiting for" << _waitingFor << "of" << _relPath;
        showSyncError();
    });
}

std::chrono::milliseconds EditLocallyJob::waitTimeout()
{
    return currentWaitTimeout;
}

void EditLocallyJob::setWaitTimeout(std::chrono::milliseconds timeout)
{
    currentWaitTimeout = timeout;
}

void EditLocallyJob::startSetup()
{
    if (_relPath.isEmpty() || !_accountState) {
        qCWarning(lcEditLocallyJob) << "Could not start setup."
                                    << "relPath:" << _relPath << "accountState:" << bool(_accountState);
        showError(tr("Could not start editing locally."), tr("An error occurred during setup."));
        return;
    }
    // For "Docs/a.txt" this is "a.txt"; a path without a slash is its own last part.
    _fileName = _relPath.split(QLatin1Char('/')).last();
    Systray::instance()->createEditFileLocallyLoadingDialog(_fileName);
    findAfolderAndConstructPaths();
}

// Returns the first folder of the given account that holds the path and has not deselected it, or
// null. The account is compared because folders of several accounts may sync the same remote path.
Folder *EditLocallyJob::folderForRemotePath(const QString &relPath, const QString &userId)
{
    FolderMan *folderMan = FolderMan::instance();
    if (relPath.isEmpty() || !folderMan) {
        return nullptr;
    }
    const auto accountMatches = [&userId](Folder *folder) {
        return folder->accountState() && folder->accountState()->account()->userIdAtHostWithPort() == userId;
    };
    const Folder::Map folders = folderMan->map();

    // A bare name such as "a.txt" lies in the root of the account, so only a folder that syncs "/"
    // can hold it.
    if (relPath.split(QLatin1Char('/')).size() == 1) {
        for (Folder *folder : folders) {
            if (folder->remotePath() == QLatin1String("/") && accountMatches(folder)) {
                return folder;
            }
        }
        return nullptr;
    }

    const QString path = relPath.startsWith(QLatin1Char('/')) ? relPath : QLatin1Char('/') + relPath;
    for (Folder *folder : folders) {
        // Inside the folder: a folder syncing /Doc does not hold /Documents/a.txt.
        const bool holdsPath = folder->remotePath() == QLatin1String("/") || path.startsWith(folder->remotePathTrailingSlash());
        if (!holdsPath || !accountMatches(folder)) {
            continue;
        }
        // The black list holds paths relative to the folder's root.
        const QString folderRelativePath = path.mid(folder->remotePathTrailingSlash().size());
        // With a folder syncing /Docs, the path /Docs/private/a.txt becomes "private/a.txt", which
        // a black list entry "private/" matches as a prefix. The search then goes on, since
        // another folder may hold the same path.
        bool ok = false;
        const QStringList blackList = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        const bool deselected = std::any_of(blackList.cbegin(), blackList.cend(),
            [&folderRelativePath](const QString &entry) { return folderRelativePath.startsWith(entry); });
        if (deselected) {
            continue;
        }
        return folder;
    }
    return nullptr;
}

// Strips the folder's remote path from the front of _relPath. With a folder syncing /Docs, the
// prefix is "Docs/" and "Docs/sub/a.txt" becomes "sub/a.txt". A folder syncing the root has just
// "/", so there is nothing to strip.
QString EditLocallyJob::computeRelativePathToRemoteRoot() const
{
    if (!_folderForFile) {
        return {};
    }
    const QString remotePath = _folderForFile->remotePathTrailingSlash();
    if (remotePath.size() == 1) {
        return _relPath;
    }
    const QString folderPrefix = remotePath.mid(1);
    return _relPath.startsWith(folderPrefix) ? _relPath.mid(folderPrefix.size()) : _relPath;
}

// "sub/deep/a.txt" gives "sub/deep", and a plain "a.txt" gives "/", which marks the folder's own
// root. An empty result means that there is no path to work with.
QString EditLocallyJob::computeRelativeParentPath() const
{
    if (_relativePathToRemoteRoot.isEmpty()) {
        return {};
    }
    QStringList parts = _relativePathToRemoteRoot.split(QLatin1Char('/'));
    if (parts.size() < 2) {
        return QStringLiteral("/");
    }
    parts.removeLast();
    return parts.join(QLatin1Char('/'));
}

void EditLocallyJob::findAfolderAndConstructPaths()
{
    const auto fail = [this] {
        showError(tr("Could not find a file for local editing. Make sure it is not excluded via selective sync."), _relPath);
    };
    _folderForFile = folderForRemotePath(_relPath, _accountState->account()->userIdAtHostWithPort());
    if (!_folderForFile) {
        fail();
        return;
    }
    _relativePathToRemoteRoot = computeRelativePathToRemoteRoot();
    // Happens when the path names the sync folder itself: "Docs/" with a folder syncing /Docs
    // leaves nothing after the prefix, so there is no file to edit.
    if (_relativePathToRemoteRoot.isEmpty()) {
        qCWarning(lcEditLocallyJob) << "_relativePathToRemoteRoot is empty for" << _relPath;
        fail();
        return;
    }
    _relativeParentPath = computeRelativeParentPath();
    if (_relativeParentPath.isEmpty()) {
        fail();
        return;
    }
    // The root of the sync folder needs no request; hasUsableParentItem() accepts this case
    // without a stored item.
    if (_relativeParentPath == QLatin1String("/")) {
        proceedWithSetup();
    } else {
        fetchRemoteFileParentInfo();
    }
}

void EditLocallyJob::fetchRemoteFileParentInfo()
{
    // Both parts are joined to one remote path, for example "/Docs/" and "sub" to "/Docs/sub";
    // cleanPath() removes doubled and trailing slashes.
    const QString path = QDir::cleanPath(_folderForFile->remotePathTrailingSlash() + _relativeParentPath);
    auto *job = new LsColJob(_accountState->account(), path);
    job->setProperties({QByteArrayLiteral("resourcetype"), QByteArrayLiteral("getlastmodified"), QByteArrayLiteral("getetag"),
        fhProperty("size"), fhProperty("id"), fhProperty("permissions"), fhProperty("checksums"), svProperty("is-mount-root")});
    connect(job, &LsColJob::directoryListingIterated, this, &EditLocallyJob::slotDirectoryListingIterated);
    // Success only says that the listing arrived, not that the parent was in it.
    // proceedWithSetup() therefore checks the stored item itself.
    connect(job, &LsColJob::finishedWithoutError, this, &EditLocallyJob::proceedWithSetup);
    connect(job, &LsColJob::finishedWithError, this, &EditLocallyJob::slotLsColJobFinishedWithError);
    job->start();
}

void EditLocallyJob::slotDirectoryListingIterated(const QString &name, const QMap<QString, QString> &properties)
{
    // The listing reports entries one by one; those whose path does not end in the wanted parent
    // are ignored.
    if (!name.endsWith(_relativeParentPath) || !_folderForFile) {
        return;
    }
    const AccountPtr account = _accountState->account();
    const QString davPath = account->davPath();
    const qsizetype davPathAt = name.indexOf(davPath);
    QString entryPath = davPathAt < 0 ? name : name.mid(davPathAt + davPath.size());
    // The leading slash is dropped to match the form of the entry path. For a folder syncing the
    // root the prefix is empty, and cutting it off changes nothing.
    const QString folderPrefix = _folderForFile->remotePathTrailingSlash().mid(1);
    if (entryPath.startsWith(folderPrefix)) {
        entryPath = entryPath.mid(folderPrefix.size());
    }
    if (auto *job = qobject_cast<LsColJob *>(sender())) {
        // The first matching entry is the one to keep. Without the disconnect, a later entry with
        // the same ending would replace it.
        disconnect(job, &LsColJob::directoryListingIterated, this, &EditLocallyJob::slotDirectoryListingIterated);
    }
    const auto algorithm = account->serverHasMountRootProperty() ? RemotePermissions::MountedPermissionAlgorithm::DeriveMountedSub
                                                                 : RemotePermissions::MountedPermissionAlgorithm::LettersAsSent;
    _fileParentItem = SyncFileItem::fromProperties(entryPath, properties, algorithm);
}

void EditLocallyJob::slotLsColJobFinishedWithError(QNetworkReply *reply)
{
    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    const bool isXml = contentType.contains(QLatin1String("application/xml; charset=utf-8"))
        || contentType.contains(QLatin1String("application/xml; charset=\"utf-8\""))
        || contentType.contains(QLatin1String("text/xml; charset=utf-8"))
        || contentType.contains(QLatin1String("text/xml; charset=\"utf-8\""));
    const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCWarning(lcEditLocallyJob) << "LSCOL job error" << reply->errorString() << httpCode << reply->error();
    // A reply can fail although the transfer itself succeeded, for example when an HTML page
    // arrives instead of XML. errorString() would say nothing useful then, so the log gets a
    // reason of its own; the user sees the general message below either way.
    const QString reason = reply->error() == QNetworkReply::NoError && !isXml
        ? tr("Server error: PROPFIND reply is not XML formatted!")
        : reply->errorString();
    qCWarning(lcEditLocallyJob) << "Could not proceed with setup as file PROPFIND job has failed." << httpCode << reason;
    showError(tr("Could not find a remote file info for local editing. Make sure its path is valid."), _relPath);
}

bool EditLocallyJob::hasUsableParentItem() const
{
    if (_fileParentItem && !_fileParentItem->isEmpty()) {
        return true;
    }
    return _relativeParentPath == QLatin1String("/");
}

void EditLocallyJob::proceedWithSetup()
{
    // Looked up afresh, because a network request may lie between the first search and this point,
    // and the folder may have been removed or the path deselected meanwhile.
    _folderForFile = folderForRemotePath(_relPath, _accountState->account()->userIdAtHostWithPort());
    if (!_folderForFile) {
        showError(tr("Could not find a file for local editing. Make sure it is not excluded via selective sync."), _relPath);
        return;
    }
    if (!hasUsableParentItem()) {
        showError(tr("Could not find a file for local editing. Make sure its path is valid and it is synced locally."), _relPath);
        return;
    }
    // The two parts are joined without a separator, so this relies on path() ending in a slash.
    _localFilePath = _folderForFile->path() + _relativePathToRemoteRoot;
    startEditLocally();
}

// The order matters: the job's own waiting and connections are ended first, then the loading
// dialog goes and the message is shown. The signal comes last and no member is used after it,
// since a directly connected receiver may destroy the job.
void EditLocallyJob::showError(const QString &message, const QString &informativeText)
{
    stopWaiting();
    disconnectFolderSignals();
    // Before the error goes out: whoever owns the job may release it then.
    restartFolderSyncIfStopped();
    Systray::instance()->destroyEditFileLocallyLoadingDialog();
    EditLocallyManager::showError(message, informativeText);
    Q_EMIT error(message, informativeText);
}

} // namespace FHX
