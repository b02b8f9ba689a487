// The context menu of the file manager: its fixed strings, the title of the
// sharing submenu and the entries for a selection.

#include "socketapi/socketapi.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "accounts/accountstate.h"
#include "common/filesystembase.h"
#include "common/utility.h"
#include "common/vfs.h"
#include "config/theme.h"
#include "folders/folder.h"
#include "widgets/guiutility.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <array>
#include <utility>

namespace FHX {

namespace {

    // The two availabilities of a selection in one: equal ones stay, a
    // pinned and an unpinned local one are local, the two placeholder kinds
    // are placeholders, anything else is mixed.
    VfsItemAvailability merged(VfsItemAvailability a, VfsItemAvailability b)
    {
        if (a == b) {
            return a;
        }
        // Sorting the pair lets each check below name one order only. This relies on AlwaysLocal
        // being declared before AllHydrated and AllDehydrated before OnlineOnly; reordering the
        // enumeration would turn those pairs into Mixed.
        if (int(a) > int(b)) {
            std::swap(a, b);
        }
        if (a == VfsItemAvailability::AlwaysLocal && b == VfsItemAvailability::AllHydrated) {
            return VfsItemAvailability::AllHydrated;
        }
        if (a == VfsItemAvailability::AllDehydrated && b == VfsItemAvailability::OnlineOnly) {
            return VfsItemAvailability::AllDehydrated;
        }
        // Mixed absorbs everything: merged with any other value it matches neither pair and ends
        // up here again.
        return VfsItemAvailability::Mixed;
    }

} // namespace

void SocketApi::command_SHARE_MENU_TITLE(const QString &, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("SHARE_MENU_TITLE:") + Theme::instance()->appNameGUI());
}

void SocketApi::command_GET_STRINGS(const QString &argument, SocketListener *listener)
{
    // Made once, in the language of the first request.
    static const std::array<std::pair<const char *, QString>, 7> strings = {{
        {"SHARE_MENU_TITLE", tr("Share options")},
        {"FILE_ACTIONS_MENU_TITLE", tr("File actions")},
        {"FILE_ACTIVITY_MENU_TITLE", tr("Activity")},
        {"CONTEXT_MENU_TITLE", Theme::instance()->appNameGUI()},
        {"COPY_PRIVATE_LINK_MENU_TITLE", tr("Copy private link to clipboard")},
        {"EMAIL_PRIVATE_LINK_MENU_TITLE", tr("Send private link by email…")},
        {"CONTEXT_MENU_ICON", QStringLiteral("Tessarine")},
    }};
    listener->sendMessage(QStringLiteral("GET_STRINGS:BEGIN"));
    // An empty argument asks for all strings, a key for that one. An unknown key yields just the
    // BEGIN and END lines, so the client still sees a complete answer.
    for (const auto &[key, text] : strings) {
        if (argument.isEmpty() || argument == QLatin1String(key)) {
            listener->sendMessage(QStringLiteral("STRING:%1:%2").arg(QLatin1String(key), text));
        }
    }
    listener->sendMessage(QStringLiteral("GET_STRINGS:END"));
}

void SocketApi::sendLockFileInfoMenuEntries(const FileData &fileData, SocketListener *listener)
{
    // The account state is used unchecked: the caller, GET_MENU_ITEMS, must have made sure that it
    // exists and is connected.
    const AccountPtr account = fileData.folder->accountState()->account();
    if (!account->capabilities().filesLockAvailable()
        || account->fileLockStatus(&fileData.folder->journalDb(), fileData.folderRelativePath)
            != SyncFileItemEnums::LockStatus::LockedItem) {
        return;
    }
    const SyncJournalFileRecord record = fileData.journalRecord();
    listener->sendMessage(QStringLiteral("MENU_ITEM:LOCKED_FILE_OWNER:d:") + tr("Locked by %1").arg(record._lockstate._lockOwnerDisplayName));
    const qint64 expiry = record._lockstate._lockTime + record._lockstate._lockTimeout;
    // A lock taken at 1000000 with a timeout of 1800 expires at 1001800; at 1001700 there are 100
    // seconds left, shown as 1 minute. The division rounds down, so the last minute shows 0, and
    // an expired lock shows 0 and not a negative number.
    const qint64 secondsLeft = expiry - QDateTime::currentSecsSinceEpoch();
    const int minutes = secondsLeft > 0 ? int(secondsLeft / 60) : 0;
    listener->sendMessage(QStringLiteral("MENU_ITEM:LOCKED_FILE_DATE:d:")
        + tr("Expires in %n minutes", "remaining time before lock expires", minutes));
}

void SocketApi::sendEncryptFolderCommandMenuEntries(const FileData &fileData, SocketListener *listener)
{
    AccountState *accountState = fileData.folder->accountState();
    if (!accountState || !accountState->account() || !accountState->account()->capabilities().clientSideEncryptionAvailable()
        || !FileSystem::isDir(fileData.localPath)) {
        return;
    }
    const SyncJournalFileRecord record = fileData.journalRecord();
    const bool e2ePath = record.isE2eEncrypted() || !record._e2eMangledName.isEmpty();
    // Encrypting is offered for an empty folder only, and not for one that is encrypted already or
    // lies in an encrypted one. A parent with a valid journal record rules it out as well, so a
    // folder nested in a synced folder gets no entry.
    if (e2ePath || !QDir(fileData.localPath).isEmpty() || fileData.parentFolder().journalRecord().isValid()) {
        return;
    }
    // A folder without a valid record gets the entry with the "d" flag, as processEncryptRequest()
    // ignores such a path.
    listener->sendMessage(QStringLiteral("MENU_ITEM:ENCRYPT") + (record.isValid() ? QStringLiteral("::") : QStringLiteral(":d:")) + tr("Encrypt"));
}

void SocketApi::sendLockFileCommandMenuEntries(const FileData &fileData, SocketListener *listener)
{
    const AccountPtr account = fileData.folder->accountState()->account();
    if (!account->capabilities().filesLockAvailable()) {
        return;
    }
    SyncJournalDb *journal = &fileData.folder->journalDb();
    const auto status = account->fileLockStatus(journal, fileData.folderRelativePath);
    // A file that is not unlocked and that this account cannot unlock gets neither entry. The
    // unlock test is the one setFileLock() repeats when the command arrives.
    if (status == SyncFileItemEnums::LockStatus::UnlockedItem) {
        listener->sendMessage(QStringLiteral("MENU_ITEM:LOCK_FILE::") + tr("Lock file"));
    } else if (account->fileCanBeUnlocked(journal, fileData.folderRelativePath)) {
        listener->sendMessage(QStringLiteral("MENU_ITEM:UNLOCK_FILE::") + tr("Unlock file"));
    }
}

void SocketApi::sendSharingContextMenuOptions(const FileData &fileData, SocketListener *listener)
{
    const SyncJournalFileRecord record = fileData.journalRecord();
    const bool isOnTheServer = record.isValid();
    const bool e2ePath = record.isE2eEncrypted() || !record._e2eMangledName.isEmpty();
    // The encrypted folder at the top has the encrypted mark but no mangled name; items below it
    // have a mangled name. So for an item inside, e2ePath is true and e2eRoot is false.
    const bool e2eRoot = record.isE2eEncrypted() && record._e2eMangledName.isEmpty();
    const AccountPtr account = fileData.folder->accountState()->account();
    const bool secureFileDrop = e2eRoot && account->secureFileDropSupported();
    // Encrypted items are flagged "d", except a top encrypted folder on an account that supports
    // secure file drop. An item without a journal record is flagged "d" in every case.
    const QString flagString = isOnTheServer && (!e2ePath || secureFileDrop) ? QStringLiteral("::") : QStringLiteral(":d:");

    const Capabilities &capabilities = account->capabilities();
    const Theme *theme = Theme::instance();
    // Both the server and the theme must allow sharing, and link sharing counts only if the server
    // permits public links. The return also drops the entries for leaving a share and copying the
    // link.
    if (!capabilities.shareAPI() || !(theme->userGroupSharing() || (theme->linkSharing() && capabilities.sharePublicLink()))) {
        return;
    }
    // Only a share received from someone else can be left, not one the user made.
    if (record._isShared && !record._sharedByMe && !e2ePath) {
        listener->sendMessage(QStringLiteral("MENU_ITEM:LEAVESHARE") + flagString + tr("Leave this share"));
    }
    // Null permissions mean that nothing is known about resharing, so they do not forbid it. Only
    // permissions that are recorded and lack the reshare right replace the SHARE entry with the
    // notice.
    if (isOnTheServer && !record._remotePerm.isNull() && !record._remotePerm.hasPermission(RemotePermissions::PermReshare)) {
        listener->sendMessage(QStringLiteral("MENU_ITEM:DISABLED:d:")
            + (record.isDirectory() ? tr("Resharing this folder is not allowed") : tr("Resharing this file is not allowed")));
    } else {
        listener->sendMessage(QStringLiteral("MENU_ITEM:SHARE") + flagString + tr("Share options"));
    }
    if (!e2ePath) {
        listener->sendMessage(QStringLiteral("MENU_ITEM:COPY_PRIVATE_LINK") + flagString + tr("Copy internal link"));
    }
}

void SocketApi::command_GET_MENU_ITEMS(const QString &argument, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("GET_MENU_ITEMS:BEGIN"), true);
    const QStringList files = argument.split(QChar(0x1E));

    // The folder that holds every path; a path outside every folder before
    // the first one inside does not count.
    Folder *syncFolder = nullptr;
    for (const QString &file : files) {
        Folder *folder = folderForPath(_folders, file);
        if (folder != syncFolder) {
            if (!syncFolder) {
                syncFolder = folder;
            } else {
                syncFolder = nullptr;
                break;
            }
        }
    }

    // These entries describe one item and need a connected account. The pin entries further down
    // need neither and also serve a larger selection; if the paths share no folder, both blocks
    // are skipped.
    if (syncFolder && files.size() == 1 && syncFolder->accountState() && syncFolder->accountState()->isConnected()) {
        const FileData fileData = FileData::get(_folders, files.first());
        const SyncJournalFileRecord record = fileData.journalRecord();
        const bool isOnTheServer = record.isValid();
        const bool e2ePath = record.isE2eEncrypted() || !record._e2eMangledName.isEmpty();
        const QString flagString = isOnTheServer && !e2ePath ? QStringLiteral("::") : QStringLiteral(":d:");
        const bool isDirectory = FileSystem::isDir(fileData.localPath);
        const AccountPtr account = syncFolder->accountState()->account();

        if (!isDirectory) {
            sendLockFileInfoMenuEntries(fileData, listener);
            listener->sendMessage(QStringLiteral("MENU_ITEM:ACTIVITY") + flagString + tr("Activity"));
        }
        if (directEditorForLocalFile(fileData.localPath)) {
            listener->sendMessage(QStringLiteral("MENU_ITEM:EDIT") + flagString + tr("Open in browser"));
        } else {
            listener->sendMessage(QStringLiteral("MENU_ITEM:OPEN_PRIVATE_LINK") + flagString + tr("Open in browser"));
        }
        sendEncryptFolderCommandMenuEntries(fileData, listener);
        if (!isDirectory) {
            sendLockFileCommandMenuEntries(fileData, listener);
        }
        sendSharingContextMenuOptions(fileData, listener);
        // This entry does not use flagString: an encrypted item keeps it enabled, while a server
        // without the integration disables it.
        listener->sendMessage(QStringLiteral("MENU_ITEM:FILE_ACTIONS")
            + (isOnTheServer && account->serverHasIntegration() ? QStringLiteral("::") : QStringLiteral(":d:")) + tr("File actions"));

        const bool isConflict = Utility::isConflictFile(fileData.folderRelativePath);
        if (isConflict || !isOnTheServer) {
            const SyncJournalFileRecord parentRecord = fileData.parentFolder().journalRecord();
            // A parent without a valid record has no known permissions and counts as writable.
            // Otherwise the right must match the kind of item, file or folder.
            const bool canAddToDir = !parentRecord.isValid()
                || (!isDirectory && parentRecord._remotePerm.hasPermission(RemotePermissions::PermAddFile))
                || (isDirectory && parentRecord._remotePerm.hasPermission(RemotePermissions::PermAddFolder));
            // An item that exists only locally may be changed freely; one on the server needs the
            // delete, rename and move rights together.
            const bool canChangeFile = !isOnTheServer
                || (record._remotePerm.hasPermission(RemotePermissions::PermDelete)
                    && record._remotePerm.hasPermission(RemotePermissions::PermRename)
                    && record._remotePerm.hasPermission(RemotePermissions::PermMove));
            // A conflict copy gets the resolve entry where its directory accepts new items,
            // otherwise move and delete. An ordinary new item gets move and delete only where it
            // cannot be uploaded; if its directory accepts it, nothing is added, as no decision is
            // needed.
            if (isConflict && canChangeFile) {
                if (canAddToDir) {
                    listener->sendMessage(QStringLiteral("MENU_ITEM:RESOLVE_CONFLICT::") + tr("Resolve conflict…"));
                } else {
                    listener->sendMessage(QStringLiteral("MENU_ITEM:MOVE_ITEM::")
                        + (isOnTheServer ? tr("Move and rename…") : tr("Move, rename and upload…")));
                    listener->sendMessage(QStringLiteral("MENU_ITEM:DELETE_ITEM::") + tr("Delete local changes"));
                }
            } else if (!isConflict && !canAddToDir) {
                listener->sendMessage(QStringLiteral("MENU_ITEM:MOVE_ITEM::") + tr("Move and upload…"));
                listener->sendMessage(QStringLiteral("MENU_ITEM:DELETE_ITEM::") + tr("Delete"));
            }
        }
    }

    if (syncFolder && syncFolder->virtualFilesEnabled() && syncFolder->vfs().socketApiPinStateActionsShown()) {
        bool hasAvailability = false;
        VfsItemAvailability combined = VfsItemAvailability::AlwaysLocal;
        for (const QString &file : files) {
            const FileData fileData = FileData::get(_folders, file);
            const auto availability = syncFolder->vfs().availability(fileData.folderRelativePath, Vfs::AvailabilityRecursivity::NotRecursiveAvailability);
            VfsItemAvailability value;
            if (availability) {
                value = *availability;
            } else if (availability.error() == Vfs::AvailabilityError::DbError) {
                // A failed lookup in the database counts as Mixed, which makes the whole selection
                // Mixed. With any other error the item is left out, and if that happens to all of
                // them no pin entries are sent.
                value = VfsItemAvailability::Mixed;
            } else {
                continue;
            }
            // The first value is taken as it is. Merging it with the initial AlwaysLocal would
            // turn a single OnlineOnly item into Mixed.
            combined = hasAvailability ? merged(combined, value) : value;
            hasAvailability = true;
        }
        if (hasAvailability) {
            listener->sendMessage(QStringLiteral("MENU_ITEM:CURRENT_PIN:d:") + Utility::vfsCurrentAvailabilityText(combined));
            // Where the theme enforces virtual files, keeping items permanently local is not
            // offered, but freeing space still is.
            if (!Theme::instance()->enforceVirtualFilesSyncFolder()) {
                listener->sendMessage(QStringLiteral("MENU_ITEM:MAKE_AVAILABLE_LOCALLY:")
                    + (combined == VfsItemAvailability::AlwaysLocal ? QStringLiteral("d:") : QStringLiteral(":"))
                    + Utility::vfsPinActionText());
            }
            // Both placeholder kinds take up no local content, so there is nothing left to free
            // and the entry is flagged "d". Mixed keeps it enabled, because part of the selection
            // may still be local.
            const bool freed = combined == VfsItemAvailability::AllDehydrated || combined == VfsItemAvailability::OnlineOnly;
            listener->sendMessage(QStringLiteral("MENU_ITEM:MAKE_ONLINE_ONLY:") + (freed ? QStringLiteral("d:") : QStringLiteral(":"))
                + Utility::vfsFreeSpaceActionText());
        }
    }

    // No branch returns after BEGIN was sent, so the client can read up to this line even when
    // there are no entries.
    listener->sendMessage(QStringLiteral("GET_MENU_ITEMS:END"));
}

} // namespace FHX
