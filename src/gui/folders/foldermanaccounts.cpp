/*
 * Carries account events over to the folders of that account. Each method walks the folder map,
 * picks the folders that belong to the account and passes the event on as a schedule, a stop, a
 * pause, a clean-up or a new limit. Some walks run on a copy of the map, so that the loop stays
 * valid whatever the called code does to the map itself.
 */
#include "folders/folderman.h"

#include "account/account.h"

#include <QtCore/QLoggingCategory>

namespace FHX {

namespace {
Q_LOGGING_CATEGORY(lcFolderMan, "stratovel.gui.folder.manager", QtInfoMsg)
} // namespace

void FolderMan::slotAccountStateChanged()
{
    // sender() is null on a direct call, and then nothing happens: the slot works only when a
    // signal of an AccountState calls it.
    auto *accountState = qobject_cast<AccountState *>(sender());
    if (!accountState) {
        return;
    }
    const QString accountName = accountState->account()->displayName();

    if (accountState->isConnected()) {
        qCInfo(lcFolderMan) << "Account" << accountName << "connected, scheduling its folders";
        const auto folders = _folderMap;
        for (Folder *folder : folders) {
            if (folder->accountState() == accountState && folder->canSync()) {
                scheduleFolder(folder);
            }
        }
        return;
    }

    qCInfo(lcFolderMan) << "Account" << accountName << "disconnected or paused, terminating or descheduling sync folders";
    for (Folder *folder : std::as_const(_folderMap)) {
        if (folder->accountState() == accountState && folder->isBusy()) {
            folder->slotTerminateSync();
        }
    }
    // The loop above reaches busy folders alone; those still waiting in the queue are taken out
    // here, or they could start without a connection.
    _scheduler->removeAccountFromSyncQueue(accountState);
    Q_EMIT scheduleQueueChanged();
}

void FolderMan::slotServerVersionChanged(const AccountPtr &account)
{
    if (!account || !account->serverVersionUnsupported()) {
        return;
    }
    qCWarning(lcFolderMan) << "The server version is unsupported:" << account->serverVersion()
                           << "pausing all folders on the account";
    const auto folders = _folderMap;
    for (Folder *folder : folders) {
        // A supported version returns above and leaves the pause state as it stands.
        if (folder->accountState()->account() == account) {
            folder->setSyncPaused(true);
        }
    }
}

void FolderMan::removeE2eFiles(const AccountPtr &account)
{
    if (!account) {
        return;
    }
    const auto folders = _folderMap;
    for (Folder *folder : folders) {
        // Compared by id, so another Account object with the same id matches too.
        if (folder->accountState()->account()->id() == account->id()) {
            folder->removeLocalE2eFiles();
        }
    }
}

void FolderMan::reapplyNetworkLimits(const AccountPtr &account)
{
    for (Folder *folder : std::as_const(_folderMap)) {
        if (folder->isBusy() && folder->accountState()->account() == account) {
            folder->applyNetworkLimits();
        }
    }
}

} // namespace FHX
