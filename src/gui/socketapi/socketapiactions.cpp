// The commands that change the local tree or a folder on the server and ask
// the user: encrypting a folder, resolving a conflict, deleting an item.

#include "socketapi/socketapi.h"

#include "account/account.h"
#include "accounts/accountstate.h"
#include "common/utility.h"
#include "dialogs/conflictsolver.h"
#include "e2ee/clientsideencryption.h"
#include "folders/folder.h"
#include "propagator/encryptfolderjob.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtWidgets/QMessageBox>

namespace FHX {

Q_LOGGING_CATEGORY(lcSocketApiActions, "stratovel.gui.socketapi.actions", QtInfoMsg)

QString SocketApi::canonicalPathInside(Folder *folder, const QString &path)
{
    // The folder of the item resolved through every link, then the item's
    // own name: a link itself is acted on, never what it points to.
    const QFileInfo info(QDir::cleanPath(path));
    const QString parent = QFileInfo(info.path()).canonicalFilePath();
    const QString root = QFileInfo(folder->path()).canonicalFilePath();
    if (parent.isEmpty() || root.isEmpty() || info.fileName().isEmpty() || info.fileName() == QLatin1String("..")) {
        return {};
    }
    const QString canonical = parent + QLatin1Char('/') + info.fileName();
    const Qt::CaseSensitivity cs = Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    return canonical.startsWith(root + QLatin1Char('/'), cs) ? canonical : QString();
}

void SocketApi::command_ENCRYPT(const QString &localFile, SocketListener *)
{
    processEncryptRequest(localFile);
}

void SocketApi::processEncryptRequest(const QString &localFile)
{
    if (!QFileInfo(localFile).isDir()) {
        qCWarning(lcSocketApiActions) << "Ignoring ENCRYPT request for non-directory path:" << localFile;
        return;
    }
    // Runs after the read that brought it: the client may be gone, so a
    // refused path is only logged.
    const FileData fileData = localFile.split(QLatin1Char('/')).contains(QStringLiteral(".."))
        ? FileData()
        : FileData::get(_folders, localFile);
    Folder *folder = fileData.folder;
    if (!folder) {
        qCWarning(lcSocketApiActions) << "Ignoring ENCRYPT request for path outside sync root:" << localFile;
        return;
    }
    const AccountPtr account = folder->accountState() ? folder->accountState()->account() : AccountPtr();
    if (!account) {
        qCWarning(lcSocketApiActions) << "Ignoring ENCRYPT request without a valid account:" << localFile;
        return;
    }
    const SyncJournalFileRecord record = fileData.journalRecord();
    if (!record.isValid()) {
        qCWarning(lcSocketApiActions) << "Ignoring ENCRYPT request for path missing a valid journal record:" << localFile;
        return;
    }
    if (!account->e2e() || !account->e2e()->isInitialized()) {
        QMessageBox::critical(nullptr, tr("Failed to encrypt folder at \"%1\"").arg(fileData.folderRelativePath),
            tr("The account %1 does not have end-to-end encryption configured. Please configure this in your account "
               "settings to enable folder encryption.")
                .arg(account->prettyName()),
            QMessageBox::Ok);
        return;
    }
    const QString path = Utility::noTrailingSlashPath(Utility::noLeadingSlashPath(record.path()));
    auto *job = new EncryptFolderJob(account, &folder->journalDb(), path, path, folder->remotePath(), record.numericFileId());
    job->setParent(this);
    const QString relativePath = fileData.folderRelativePath;
    connect(job, &EncryptFolderJob::finished, this, [job, relativePath](int status) {
        if (status == EncryptFolderJob::Error) {
            QMessageBox::critical(nullptr, tr("Failed to encrypt folder"),
                tr("Could not encrypt the following folder: \"%1\".\n\nServer replied with error: %2").arg(relativePath, job->errorString()),
                QMessageBox::Ok);
        } else {
            QMessageBox::information(nullptr, tr("Folder encrypted successfully"),
                tr("The following folder was encrypted successfully: \"%1\"").arg(relativePath), QMessageBox::Ok);
        }
    });
    job->setProperty("folder", QVariant::fromValue(folder));
    job->setProperty("path", record._path);
    job->start();
}

void SocketApi::command_RESOLVE_CONFLICT(const QString &localFile, SocketListener *listener)
{
    const FileData fileData = actionFileData(QStringLiteral("RESOLVE_CONFLICT"), localFile, listener);
    if (!fileData.folder || !Utility::isConflictFile(fileData.folderRelativePath)) {
        return;
    }
    const QString baseRelativePath =
        QString::fromUtf8(fileData.folder->journalDb().conflictFileBaseName(fileData.folderRelativePath.toUtf8()));
    const QString root = fileData.folder->path();
    const QString conflictPath = root + fileData.folderRelativePath;
    const QString basePath = root + baseRelativePath;
    // The conflict window is the program's; it schedules the folder when the
    // user settled the conflict.
    Q_EMIT resolveConflictCommandReceived(QFileInfo(basePath).fileName(), conflictPath, basePath, fileData.folder->alias());
}

void SocketApi::command_DELETE_ITEM(const QString &localFile, SocketListener *listener)
{
    const FileData fileData = actionFileData(QStringLiteral("DELETE_ITEM"), localFile, listener);
    if (!fileData.folder) {
        qCWarning(lcSocketApiActions) << "Ignoring DELETE_ITEM request for path outside sync root:" << localFile;
        return;
    }
    // What is deleted is what the path names on the disk, and it must still
    // lie inside the folder (never the folder itself) once every link on
    // the way is resolved.
    const QString canonical = canonicalPathInside(fileData.folder, fileData.localPath);
    if (canonical.isEmpty()) {
        qCWarning(lcSocketApiActions) << "Ignoring DELETE_ITEM request for path outside sync root:" << localFile;
        return;
    }
    ConflictSolver solver;
    solver.setLocalVersionFilename(canonical);
    solver.resolve(ConflictSolver::KeepRemoteVersion);
}

} // namespace FHX
