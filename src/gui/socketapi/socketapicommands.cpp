// The commands that do one thing each: version, the windows of a file, share
// state, direct editing, locks, pin states and moving an item.

#include "socketapi/socketapi.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "accounts/accountstate.h"
#include "common/utility.h"
#include "config/theme.h"
#include "dialogs/conflictsolver.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "widgets/guiutility.h"
#include "account/jsonapijob.h"
#include "platform/filerename.h"
#include "account/directeditor.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMimeDatabase>
#include <QtCore/QUrlQuery>
#include <QtWidgets/QFileDialog>

namespace FHX {

Q_LOGGING_CATEGORY(lcSocketApiCommands, "stratovel.gui.socketapi.commands", QtInfoMsg)

namespace {

    // Several paths travel in one argument, joined by the ASCII record separator 0x1E. Empty parts
    // are kept, so an empty argument gives a list holding one empty string, not an empty list, and
    // a loop over the result runs at least once.
    QStringList splitArguments(const QString &argument)
    {
        return argument.split(QChar(0x1E));
    }

    // A path for a query value: every character that could end the value or
    // change its meaning on the server ('&', '+', '#', '%', ...) goes out
    // percent-encoded.
    QString encodedQueryPath(const QString &path)
    {
        // The '/' is excluded from the encoding, so a path such as "/Docs/a&b.txt" goes out as
        // "/Docs/a%26b.txt".
        return QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
    }

} // namespace

void SocketApi::command_VERSION(const QString &, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("VERSION:") + Theme::instance()->version() + QStringLiteral(":1.1"));
}

void SocketApi::command_ACTIVITY(const QString &localFile, SocketListener *listener)
{
    const FileData fileData = actionFileData(QStringLiteral("ACTIVITY"), localFile, listener);
    Q_EMIT fileActivityCommandReceived(fileData.localPath);
}

void SocketApi::command_FILE_ACTIONS(const QString &localFile, SocketListener *listener)
{
    const FileData fileData = actionFileData(QStringLiteral("FILE_ACTIONS"), localFile, listener);
    Q_EMIT fileActionsCommandReceived(fileData.localPath);
}

void SocketApi::command_SHARE(const QString &localFile, SocketListener *listener)
{
    const FileData fileData = actionFileData(QStringLiteral("SHARE"), localFile, listener);
    const QString path = QDir::toNativeSeparators(localFile);
    // The path is appended after arg() has run, so a "%1" in a file name is sent as it stands and
    // not taken for a placeholder. The lambda captures by reference and must not outlive this
    // call.
    auto answer = [&](const char *word) { listener->sendMessage(QStringLiteral("SHARE:%1:").arg(QLatin1String(word)) + path); };
    if (!fileData.folder) {
        answer("NOP");
        return;
    }
    AccountState *accountState = fileData.folder->accountState();
    if (!accountState || !accountState->isConnected()) {
        answer("NOTCONNECTED");
        return;
    }
    const Theme *theme = Theme::instance();
    const AccountPtr account = accountState->account();
    // The version only matters when link sharing is off and user and group sharing is on. A server
    // number below (8 << 16) | (2 << 8), which is 524800, is then answered with NOP. With link
    // sharing on, any version passes.
    if ((!theme->linkSharing() && !theme->userGroupSharing())
        || (!theme->linkSharing() && account->serverVersionInt() < ((8 << 16) | (2 << 8)))) {
        answer("NOP");
        return;
    }
    const SyncJournalFileRecord record = fileData.journalRecord();
    if (!record.isValid()) {
        answer("NOTSYNCED");
        return;
    }
    // An item with a mangled name lies in an encrypted folder and cannot be shared on its own.
    if (!record.e2eMangledName().isEmpty()) {
        answer("NOP");
        return;
    }
    if (fileData.serverRelativePath == QLatin1String("/")) {
        answer("CANNOTSHAREROOT");
        return;
    }
    // The client gets exactly one answer for each request. OK is sent only after every refusal
    // above has been ruled out, and before the signal hands the path on.
    answer("OK");
    Q_EMIT shareCommandReceived(fileData.localPath);
}

void SocketApi::command_LEAVESHARE(const QString &localFile, SocketListener *listener)
{
    // The folder manager sends the server request; a path it would judge
    // by its text alone is refused here first.
    if (!actionFileData(QStringLiteral("LEAVESHARE"), localFile, listener).folder) {
        return;
    }
    if (FolderMan *folderMan = FolderMan::instance()) {
        folderMan->leaveShare(QDir::fromNativeSeparators(localFile));
    }
}

// GET_MENU_ITEMS calls this to choose between the EDIT and OPEN_PRIVATE_LINK entries, and
// command_EDIT calls it again when the entry is used. Null means that the path is in no folder,
// that the account is not connected or that no editor takes the type.
DirectEditor *SocketApi::directEditorForLocalFile(const QString &localFile)
{
    const FileData fileData = FileData::get(_folders, localFile);
    if (!fileData.folder || !fileData.folder->accountState() || !fileData.folder->accountState()->isConnected()) {
        return nullptr;
    }
    Capabilities capabilities = fileData.folder->accountState()->account()->capabilities();
    const SyncJournalFileRecord record = fileData.journalRecord();
    QMimeDatabase database;
    // A placeholder's content is not the file's: only its name tells.
    const QMimeType type = record.isVirtualFile() ? database.mimeTypeForFile(localFile, QMimeDatabase::MatchExtension)
                                                  : database.mimeTypeForFile(localFile);
    // An editor registered for the type as its own wins; one that merely supports it as an option
    // is asked for second.
    DirectEditor *editor = capabilities.getDirectEditorForMimetype(type);
    if (!editor) {
        editor = capabilities.getDirectEditorForOptionalMimetype(type);
    }
    return editor;
}

void SocketApi::command_EDIT(const QString &localFile, SocketListener *listener)
{
    const FileData fileData = actionFileData(QStringLiteral("EDIT"), localFile, listener);
    if (!fileData.folder) {
        qCWarning(lcSocketApiCommands) << "Unknown path" << localFile;
        return;
    }
    const SyncJournalFileRecord record = fileData.journalRecord();
    if (!record.isValid()) {
        return;
    }
    // An editor is returned only for a folder with a connected account state, which is why the
    // account is read below without another check.
    DirectEditor *editor = directEditorForLocalFile(fileData.localPath);
    if (!editor) {
        return;
    }
    auto *job = new JsonApiJob(fileData.folder->accountState()->account(),
        QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing/open"), this);
    QUrlQuery params;
    // The values are encoded before they enter the query, because QUrlQuery leaves characters such
    // as '+' as they are.
    params.addQueryItem(QStringLiteral("path"), encodedQueryPath(fileData.serverRelativePath));
    params.addQueryItem(QStringLiteral("editorId"), encodedQueryPath(editor->id()));
    job->addQueryParams(params);
    job->setVerb(SimpleApiJob::Verb::Post);
    // Missing or mistyped members of the JSON reply turn into empty objects and an empty string,
    // so a reply without ocs.data.url opens nothing. With `this` as context, the lambda no longer
    // runs once the SocketApi is destroyed.
    connect(job, &JsonApiJob::jsonReceived, this, [](const QJsonDocument &json) {
        const QString url = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject()
                                .value(QStringLiteral("url")).toString();
        if (!url.isEmpty()) {
            Utility::openBrowser(QUrl(url));
        }
    });
    job->start();
}

void SocketApi::command_LOCK_FILE(const QString &localFile, SocketListener *listener)
{
    setFileLock(localFile, listener, true);
}

void SocketApi::command_UNLOCK_FILE(const QString &localFile, SocketListener *listener)
{
    setFileLock(localFile, listener, false);
}

// Shared by both lock commands. Nothing is sent to the client on success; the new state reaches
// the journal through the account call, which is given the journal.
void SocketApi::setFileLock(const QString &localFile, SocketListener *listener, bool lock)
{
    const QString verb = lock ? QStringLiteral("LOCK_FILE") : QStringLiteral("UNLOCK_FILE");
    const FileData fileData = actionFileData(verb, localFile, listener);
    Folder *folder = fileData.folder;
    if (!folder || !folder->accountState() || !folder->accountState()->isConnected()) {
        return;
    }
    // The path names a file of the folder only when it still lies inside
    // it once every link on the way is resolved: through a link to
    // elsewhere, the server file of the same name is not what the user
    // pointed at.
    const QFileInfo item(fileData.localPath);
    // canonicalPathInside() keeps the item's own name unresolved, so a link has to be checked a
    // second time by its target. With the root /home/u/Sync and a link a.txt to /tmp/b.txt, the
    // link passes as /home/u/Sync/a.txt, but its target gives an empty result. A dangling link has
    // an empty canonical path and is refused too.
    const bool linkToOutside = item.isSymLink() && canonicalPathInside(folder, item.canonicalFilePath()).isEmpty();
    if (canonicalPathInside(folder, fileData.localPath).isEmpty() || linkToOutside) {
        qCWarning(lcSocketApiCommands) << "Ignoring" << verb << "request for a path that leads outside the sync folder:" << localFile;
        listener->sendErrorMessage(QStringLiteral("Paths that lead outside the sync folder are refused"));
        return;
    }
    const AccountPtr account = folder->accountState()->account();
    SyncJournalDb *journal = &folder->journalDb();
    const SyncJournalFileRecord record = fileData.journalRecord();
    // The menu may have been built some time ago, so the right to unlock is checked again here. It
    // applies to unlocking alone; a lock request goes straight to the account.
    if (!lock && !account->fileCanBeUnlocked(journal, fileData.folderRelativePath)) {
        return;
    }
    // A new lock is always taken as a user lock, while an unlock must name the type of the lock
    // that the journal has recorded.
    const auto ownerType = lock ? SyncFileItemEnums::LockOwnerType::UserLock
                                : static_cast<SyncFileItemEnums::LockOwnerType>(record._lockstate._lockOwnerType);
    account->setLockFileState(fileData.serverRelativePath, folder->remotePathTrailingSlash(), folder->path(),
        QString::fromUtf8(record._etag), journal,
        lock ? SyncFileItemEnums::LockStatus::LockedItem : SyncFileItemEnums::LockStatus::UnlockedItem, ownerType);
    // The journal is addressed by the path relative to the folder, the account call above by the
    // path on the server. The two differ when the folder is not synced to the server's root.
    journal->schedulePathForRemoteDiscovery(fileData.folderRelativePath);
    folder->startScheduleSelfTimer();
}

void SocketApi::command_MAKE_AVAILABLE_LOCALLY(const QString &filesArg, SocketListener *listener)
{
    setPinState(filesArg, listener, "MAKE_AVAILABLE_LOCALLY", true);
}

void SocketApi::command_MAKE_ONLINE_ONLY(const QString &filesArg, SocketListener *listener)
{
    setPinState(filesArg, listener, "MAKE_ONLINE_ONLY", false);
}

void SocketApi::setPinState(const QString &filesArg, SocketListener *listener, const char *verb, bool alwaysLocal)
{
    // The folder is looked up for each path, so a selection may span several sync folders. A path
    // without one is skipped and the rest still go through.
    for (const QString &file : splitArguments(filesArg)) {
        const FileData fileData = actionFileData(QLatin1String(verb), file, listener);
        Folder *folder = fileData.folder;
        if (!folder) {
            continue;
        }
        if (!folder->vfs().setPinState(fileData.folderRelativePath, alwaysLocal ? PinState::AlwaysLocal : PinState::OnlineOnly)) {
            qCWarning(lcSocketApiCommands) << "Could not set pin state of" << fileData.folderRelativePath
                                           << (alwaysLocal ? "to always local" : "to online only");
        }
        // Scheduled even when the pin state could not be set; the failure is only logged.
        folder->schedulePathForLocalDiscovery(fileData.folderRelativePath);
        folder->startScheduleSelfTimer();
    }
}

void SocketApi::command_MOVE_ITEM(const QString &localFile, SocketListener *listener)
{
    const FileData fileData = actionFileData(QStringLiteral("MOVE_ITEM"), localFile, listener);
    Folder *folder = fileData.folder;
    // An empty relative path is the sync folder itself, which is never moved.
    if (!folder || fileData.folderRelativePath.isEmpty()) {
        return;
    }
    QString proposed = fileData.folderRelativePath;
    // For a conflict copy the dialog proposes the base name, so accepting it drops the conflict
    // marker from the name.
    if (Utility::isConflictFile(proposed)) {
        proposed = QString::fromUtf8(folder->journalDb().conflictFileBaseName(proposed.toUtf8()));
    }
    const SyncJournalFileRecord parentRecord = fileData.parentFolder().journalRecord();
    const bool isDir = QFileInfo(fileData.localPath).isDir();
    const auto needed = isDir ? RemotePermissions::PermAddFolder : RemotePermissions::PermAddFile;
    // Without the right to add to the current directory the proposal falls back to the root of the
    // sync folder: "Docs/a.txt" becomes "a.txt". Files and folders need different permissions for
    // this.
    if (!parentRecord._remotePerm.hasPermission(needed)) {
        proposed = QFileInfo(proposed).fileName();
    }
    const QString target = QFileDialog::getSaveFileName(nullptr, tr("Select new location…"), folder->path() + proposed,
        QString(), nullptr, QFileDialog::HideNameFilterDetails);
    if (target.isEmpty()) {
        return;
    }

    ConflictSolver solver;
    solver.setLocalVersionFilename(fileData.localPath);
    solver.setRemoteVersionFilename(target);

    // The item moves within its own sync folder only, and never over
    // something that stands at the chosen place.
    const QString from = canonicalPathInside(folder, fileData.localPath);
    // The dialog lets the user pick a place anywhere on the disk, so the target is checked like
    // the source. Its directory must already exist, because a missing one has no canonical path
    // and gives an empty result.
    const QString to = canonicalPathInside(folder, target);
    if (from.isEmpty() || to.isEmpty()) {
        qCWarning(lcSocketApiCommands) << "Ignoring MOVE_ITEM request for a location outside the sync folder:" << target;
        return;
    }
    // The rename itself refuses an existing target. A separate check beforehand would leave a gap
    // in which a file could appear and be overwritten.
    const auto moved = Platform::renameWithoutReplacing(from, to);
    if (!moved) {
        qCWarning(lcSocketApiCommands) << "Could not move" << from << "to" << to << moved.error().text();
        return;
    }
    // Both ends of the move are scheduled, since the item vanishes from one directory and appears
    // in another.
    folder->schedulePathForLocalDiscovery(fileData.folderRelativePath);
    // `to` is canonical, so the canonical root has to be cut off, not folder->path(), which may
    // contain links. With the root /home/u/Sync (12 characters), mid(13) turns
    // /home/u/Sync/Docs/a.txt into Docs/a.txt; the extra 1 is the separator.
    folder->schedulePathForLocalDiscovery(to.mid(QFileInfo(folder->path()).canonicalFilePath().size() + 1));
    folder->startScheduleSelfTimer();
}

} // namespace FHX
