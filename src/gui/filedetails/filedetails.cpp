/*
 * Gathers what is shown of one path from the file on disk, the journal record of its sync folder
 * and the account's capabilities. setLocalPath() moves the watcher to the new path, then looks up
 * folder, record and account in that order, each step needing the folder found first. From then on
 * the watcher, the lock timer and the capabilities signal keep the values current. Name, size and
 * age are computed on each read, so fileChanged() is what makes a bound view fetch them again.
 */
#include "filedetails/filedetails.h"

#include "accounts/accountstate.h"
#include "filedetails/filetagmodel.h"
#include "folders/folder.h"
#include "folders/folderman.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "common/syncjournaldb.h"
#include "common/utility.h"
#include "common/vfs.h"

#include <QtCore/QDateTime>
#include <QtCore/QLoggingCategory>

namespace FHX {

Q_LOGGING_CATEGORY(lcFileDetails, "stratovel.gui.filedetails", QtInfoMsg)

FileDetails::FileDetails(QObject *parent)
    : QObject(parent)
{
    _lockRefreshTimer.setInterval(lockRefreshIntervalMs);
    _lockRefreshTimer.setSingleShot(false);
    connect(&_lockRefreshTimer, &QTimer::timeout, this, &FileDetails::updateLockExpireString);
}

FileDetails::~FileDetails()
{
    // The destructor body runs before the members are destroyed, so the tag model goes while the
    // rest of this object is still whole.
    _fileTagModel.reset();
}

void FileDetails::setLocalPath(const QString &localPath)
{
    // An empty path is ignored, and the details of the last file stay.
    if (localPath.isEmpty()) {
        return;
    }

    // Must be read before _fileInfo is replaced, because isFolder() answers from it; the
    // comparison further down needs the old answer.
    const bool wasFolder = isFolder();
    // On the first call there is no old path, and QFileSystemWatcher warns when asked to remove an
    // empty one.
    if (!_localPath.isEmpty()) {
        _fileWatcher.removePath(_localPath);
    }
    // One connection at a time, whatever the old file did.
    disconnect(&_fileWatcher, &QFileSystemWatcher::fileChanged, this, &FileDetails::refreshFileDetails);

    const bool pathChanged = localPath != _localPath;
    _localPath = localPath;
    _fileInfo = QFileInfo(localPath);
    _fileWatcher.addPath(localPath);
    connect(&_fileWatcher, &QFileSystemWatcher::fileChanged, this, &FileDetails::refreshFileDetails);
    // Both are notify signals of properties the views bind to: a view that
    // shows another file must hear of it.
    if (pathChanged) {
        Q_EMIT localPathChanged();
    }
    if (isFolder() != wasFolder) {
        Q_EMIT isFolderChanged();
    }

    _folder = FolderMan::instance() ? FolderMan::instance()->folderForPath(localPath) : nullptr;
    if (!_folder) {
        qCWarning(lcFileDetails) << "No folder found for path:" << localPath << "will not load file details.";
        return;
    }

    const QString relativePath = localPath.mid(_folder->cleanPath().size() + 1);
    if (!_folder->journalDb().getFileRecord(relativePath, &_fileRecord)) {
        qCWarning(lcFileDetails) << "Invalid file record for path:" << localPath << "will not load file details.";
    }
    _filelockState = _fileRecord._lockstate;
    updateLockExpireString();

    const AccountState *accountState = _folder->accountState();
    if (!accountState) {
        qCWarning(lcFileDetails) << "No account state found for path:" << localPath << "will not correctly load file details.";
        return;
    }
    const AccountPtr account = accountState->account();
    if (!account) {
        qCWarning(lcFileDetails) << "No account found for path:" << localPath << "will not correctly load file details.";
        return;
    }

    _sharingAvailable = account->capabilities().shareAPI();
    // Without this, each call would add a connection, and the account of an earlier file could
    // still change the sharing flag.
    disconnect(_capabilitiesConnection);
    // The lambda holds the raw account pointer, so the connection doesn't keep the account alive.
    // Qt drops the connection when either the account or this object is destroyed, so the pointer
    // isn't used after that.
    _capabilitiesConnection = connect(account.data(), &Account::capabilitiesChanged, this, [this, account = account.data()] {
        const bool available = account->capabilities().shareAPI();
        if (available != _sharingAvailable) {
            _sharingAvailable = available;
            Q_EMIT fileChanged();
        }
    });
    updateFileTagModel();
    Q_EMIT fileChanged();
}

void FileDetails::refreshFileDetails()
{
    const bool wasFolder = isFolder();
    // QFileInfo caches what it has read; without the refresh, size and type would remain those of
    // the earlier read. The path may also have changed from file to folder, hence the comparison
    // around it.
    _fileInfo.refresh();
    Q_EMIT fileChanged();
    if (isFolder() != wasFolder) {
        Q_EMIT isFolderChanged();
    }
}

// Runs on a new path and on each timer tick. The timer is started and stopped here, so it ticks
// only while the file is locked.
void FileDetails::updateLockExpireString()
{
    if (_filelockState._locked) {
        if (!_lockRefreshTimer.isActive()) {
            _lockRefreshTimer.start();
        }
        const auto expiry = QDateTime::fromSecsSinceEpoch(_filelockState._lockTime + _filelockState._lockTimeout);
        const qint64 remaining = QDateTime::currentDateTime().secsTo(expiry);
        // Whole minutes, rounded down and never negative: a lock taken at 1000 with a timeout of
        // 1800 ends at 2800, so at 1300 there are 1500 seconds or 25 minutes left, and from 2741
        // on the text says 0.
        const int minutes = remaining > 0 ? int(remaining / 60) : 0;
        // The count is passed twice: to tr() to choose the plural form, and to arg() to fill %2.
        _lockExpireString = tr("Locked by %1 - Expires in %2 minute(s)", "remaining time before lock expires", minutes)
                                .arg(_filelockState._lockOwnerDisplayName)
                                .arg(minutes);
    } else {
        _lockRefreshTimer.stop();
        _lockExpireString.clear();
    }
    Q_EMIT lockExpireStringChanged();
}

// Needs a folder with an account state, which setLocalPath() has checked before calling. The
// assignment deletes the previous model, so a pointer from fileTagModel() is good only until the
// next call.
void FileDetails::updateFileTagModel()
{
    QString serverPath = _folder->remotePathTrailingSlash() + QString::fromUtf8(_fileRecord._path);
    // In suffix mode the journal path of a virtual file ends in a local suffix that the server's
    // name lacks. With a suffix of ".ext", "docs/a.txt.ext" must be asked for as "docs/a.txt".
    if (_fileRecord.isVirtualFile() && _folder->vfs().mode() == Vfs::WithSuffix) {
        const QString suffix = _folder->vfs().fileSuffix();
        if (!suffix.isEmpty() && serverPath.endsWith(suffix)) {
            serverPath.chop(suffix.size());
        }
    }
    _fileTagModel = std::make_unique<FileTagModel>(serverPath, _folder->accountState()->account());
    Q_EMIT fileTagModelChanged();
}

QString FileDetails::name() const
{
    return _fileInfo.fileName();
}

QString FileDetails::sizeString() const
{
    if (!_fileInfo.isDir()) {
        return Utility::octetsToString(_fileInfo.size());
    }
    // What a folder holds: the files the journal knows below it, on-demand
    // ones included. The size of the directory entry itself (a block on
    // most file systems) says nothing to the user.
    qint64 total = 0;
    // Only a path longer than the folder's own has a relative part. The + 1 skips the slash, so
    // "/s/docs" in the folder "/s" gives "docs".
    if (_folder && _localPath.size() > _folder->cleanPath().size()) {
        const QByteArray relativePath = _localPath.mid(_folder->cleanPath().size() + 1).toUtf8();
        _folder->journalDb().getFilesBelowPath(relativePath, [&total](const SyncJournalFileRecord &record) {
            if (!record.isDirectory()) {
                total += record._fileSize;
            }
        });
    }
    return Utility::octetsToString(total);
}

QString FileDetails::lastChangedString() const
{
    // The later of the disk time and the journal time counts; a journal time of 0 or less is
    // ignored.
    QDateTime lastChange = QFileInfo(_localPath).lastModified();
    if (_fileRecord.isValid() && _fileRecord._modtime > 0) {
        const QDateTime journalTime = Utility::qDateTimeFromTime_t(_fileRecord._modtime);
        if (journalTime.isValid() && journalTime > lastChange) {
            lastChange = journalTime;
        }
    }
    // Each unit is rounded down, so 5400 seconds read as 1 hour. A month counts as 30 days and a
    // year as 12 such months, 360 days, so a change 364 days ago already reads as 1 year.
    const qint64 secs = lastChange.secsTo(QDateTime::currentDateTime());
    if (secs < 0) {
        return QObject::tr("in the future");
    }
    if (secs < 60) {
        return QObject::tr("%n second(s) ago", "", int(secs));
    }
    if (secs < 3600) {
        return QObject::tr("%n minute(s) ago", "", int(secs / 60));
    }
    if (secs < 86400) {
        return QObject::tr("%n hour(s) ago", "", int(secs / 3600));
    }
    if (secs < 2592000) {
        return QObject::tr("%n day(s) ago", "", int(secs / 86400));
    }
    if (secs < 31104000) {
        return QObject::tr("%n month(s) ago", "", int(secs / 2592000));
    }
    return QObject::tr("%n year(s) ago", "", int(secs / 31104000));
}

QString FileDetails::iconUrl() const
{
    return QStringLiteral("image://tray-image-provider/:/fileicon") + _localPath;
}

bool FileDetails::isFolder() const
{
    return _fileInfo.isDir();
}

} // namespace FHX
