// Adding, removing and pausing the account's sync folders, and taking
// encrypted folders off the black list once encryption is ready.

#include "settings/accountsettings.h"

#include "folders/folderman.h"
#include "settings/folderstatusview.h"
#include "folderwizard/folderwizard.h"

#include "account/account.h"
#include "common/filesystembase.h"
#include "common/utility.h"
#include "common/vfspluginloader.h"
#include "e2ee/clientsideencryption.h"

#include <QtCore/QDir>
#include <QtCore/QLoggingCategory>
#include <QtCore/QUuid>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWizard>

#include <algorithm>

namespace FHX {

// Turns the add-folder wizard's results and the list's current row into calls on FolderMan and on
// a folder's sync journal. Syncing is switched off when the wizard opens, and its accepted and
// rejected handlers switch it on again. Questions are asked in non-blocking boxes whose handlers
// keep a folder alias instead of a pointer and look the folder up when the answer comes. For
// encrypted folders, two stored selective sync lists are compared per sync folder, and the
// shortened black list is written at once or, for a busy folder, after syncFinished, with
// _terminateConnections holding the waiting handlers.
Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)

namespace {

// Holds the one factory shared by all AccountSettings objects. The function-local static is built
// on first use and stays empty until setFolderWizardFactory fills it.
AccountSettings::FolderWizardFactory &folderWizardFactory()
{
    static AccountSettings::FolderWizardFactory factory;
    return factory;
}

} // namespace

// Replaces the factory for every later slotAddFolder call; passing an empty one brings back the
// built-in FolderWizard. A wizard that is already open is not affected.
void AccountSettings::setFolderWizardFactory(FolderWizardFactory factory)
{
    folderWizardFactory() = std::move(factory);
}

// Opens the wizard without blocking, so the result arrives later in slotFolderWizardAccepted or
// slotFolderWizardRejected. Both must stay connected: each switches syncing back on after it is
// switched off here.
void AccountSettings::slotAddFolder()
{
    const auto &factory = folderWizardFactory();
    FolderMan *folderMan = FolderMan::instance();
    folderMan->setSyncEnabled(false);

    QWizard *folderWizard =
        factory ? factory(_accountState->account(), this) : new FolderWizard(_accountState->account(), this);
    folderWizard->setAttribute(Qt::WA_DeleteOnClose);
    connect(folderWizard, &QDialog::accepted, this, &AccountSettings::slotFolderWizardAccepted);
    connect(folderWizard, &QDialog::rejected, this, &AccountSettings::slotFolderWizardRejected);
    folderWizard->open();
}

// Builds a FolderDefinition from the wizard and registers it. The wizard must offer a
// "sourceFolder" field and the properties "targetPath", "useVirtualFiles" and
// "selectiveSyncBlackList". A property that is not set reads as an empty string, false or an empty
// list, so a wizard from the factory has to use exactly these names.
void AccountSettings::slotFolderWizardAccepted()
{
    // The slot takes no argument, so the wizard is found through sender(); this works only when
    // the slot is reached by a signal, not by a direct call.
    auto *folderWizard = qobject_cast<QWizard *>(sender());
    if (!folderWizard) {
        return;
    }
    FolderMan *folderMan = FolderMan::instance();
    qCInfo(lcAccountSettings) << "Folder wizard completed";

    FolderDefinition definition;
    definition.localPath = FolderDefinition::prepareLocalPath(folderWizard->field(QStringLiteral("sourceFolder")).toString());
    definition.targetPath = FolderDefinition::prepareTargetPath(folderWizard->property("targetPath").toString());

    if (folderWizard->property("useVirtualFiles").toBool()) {
        definition.virtualFilesMode = bestAvailableVfsMode();
    }

    {
        QDir dir(definition.localPath);
        if (!dir.exists()) {
            qCInfo(lcAccountSettings) << "Creating folder" << definition.localPath;
            // mkpath(".") creates the directory that dir itself names, together with any missing
            // parents.
            if (!dir.mkpath(QStringLiteral("."))) {
                QMessageBox::warning(this, tr("Folder creation failed"),
                    tr("<p>Could not create local folder <i>%1</i>.</p>")
                        .arg(Utility::escape(QDir::toNativeSeparators(definition.localPath))));
                // This way out skips the normal switch-on further down, so syncing has to be
                // resumed here or it would stay off after the warning.
                folderMan->setSyncEnabled(true);
                return;
            }
        }
        FileSystem::setFolderMinimumPermissions(definition.localPath);
        Utility::setupFavLink(definition.localPath);
    }

    definition.ignoreHiddenFiles = folderMan->ignoreHiddenFiles();
    // A fresh id is made only when folders are to appear in the Explorer navigation pane;
    // otherwise the definition keeps its default.
    if (folderMan->navigationPaneHelper().showInExplorerNavigationPane()) {
        definition.navigationPaneClsid = QUuid::createUuid();
    }

    const auto selectiveSyncBlackList = folderWizard->property("selectiveSyncBlackList").toStringList();

    // Comes before addFolder so that syncing is on again even when addFolder returns null and the
    // slot leaves early.
    folderMan->setSyncEnabled(true);

    Folder *f = folderMan->addFolder(_accountState, definition);
    if (!f) {
        return;
    }
    // Both tests count: the user may have asked for virtual files while bestAvailableVfsMode()
    // returned Off, and then no pin state is set.
    if (definition.virtualFilesMode != Vfs::Off && folderWizard->property("useVirtualFiles").toBool()) {
        f->setRootPinState(PinState::OnlineOnly);
    }
    // Both lists are stored before scheduleEveryFolder, so the first run scheduled here already
    // finds the user's choice in the journal.
    f->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, selectiveSyncBlackList);
    // The user chose in the wizard already: the whole tree counts as accepted.
    f->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, {QStringLiteral("/")});
    folderMan->scheduleEveryFolder();
    Q_EMIT folderChanged();
}

void AccountSettings::slotFolderWizardRejected()
{
    qCInfo(lcAccountSettings) << "Folder wizard cancelled";
    FolderMan::instance()->setSyncEnabled(true);
}

// Asks before removing the folder selected now. Only the alias goes into the handler, so a later
// change of selection does not change which folder is removed.
void AccountSettings::slotRemoveCurrentFolder()
{
    const QString alias = selectedFolderAlias();
    Folder *folder = FolderMan::instance()->folder(alias);
    const QModelIndex selected = ui._folderList->selectionModel()->currentIndex();
    if (!selected.isValid() || !folder) {
        return;
    }
    qCInfo(lcAccountSettings) << "Remove Folder alias " << alias;
    const QString note = Folder::connectionRemovalNote(folder->placeholdersGoWithConnection());
    // The text is shown as rich text, so the path is escaped; a folder named "a<b" would otherwise
    // be read as markup. The note is appended after the closing paragraph tag.
    auto *messageBox = new QMessageBox(QMessageBox::Question, tr("Confirm Folder Sync Connection Removal"),
        tr("<p>Do you really want to stop syncing the folder <i>%1</i>?</p>").arg(Utility::escape(folder->shortGuiLocalPath())) + note,
        QMessageBox::NoButton, this, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    messageBox->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *yesButton = messageBox->addButton(tr("Remove Folder Sync Connection"), QMessageBox::YesRole);
    messageBox->addButton(tr("Cancel"), QMessageBox::NoRole);
    // The box may outlive the folder: the answer looks it up again.
    connect(messageBox, &QMessageBox::finished, this, [this, messageBox, yesButton, alias] {
        if (messageBox->clickedButton() != yesButton) {
            return;
        }
        if (Folder *current = FolderMan::instance()->folder(alias)) {
            FolderMan::instance()->removeFolder(current);
            Q_EMIT folderChanged();
        }
    });
    messageBox->open();
}

// Toggles the pause state of the selected folder. A paused folder resumes and an idle one pauses
// at once. A busy, unpaused one is stopped and paused without a question when terminate is true,
// and only after Yes when it is false.
void AccountSettings::slotEnableCurrentFolder(bool terminate)
{
    const QString alias = selectedFolderAlias();
    if (alias.isEmpty()) {
        return;
    }
    qCInfo(lcAccountSettings) << "Application: enable folder with alias " << alias;
    FolderMan *folderMan = FolderMan::instance();
    Folder *f = folderMan->folder(alias);
    if (!f) {
        return;
    }
    const bool currentlyPaused = f->syncPaused();
    if (!currentlyPaused && !terminate && f->isBusy()) {
        auto *msgbox = new QMessageBox(QMessageBox::Question, tr("Sync Running"),
            tr("The syncing operation is running.<br/>Do you want to terminate it?"),
            QMessageBox::Yes | QMessageBox::No, this, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        msgbox->setAttribute(Qt::WA_DeleteOnClose);
        msgbox->setDefaultButton(QMessageBox::Yes);
        // By the time Yes is clicked the selection may have moved or the
        // folder may be gone: the answer acts on the folder that was asked
        // about, when it still exists.
        connect(msgbox, &QMessageBox::accepted, this, [this, alias] {
            Folder *folder = FolderMan::instance()->folder(alias);
            if (!folder || folder->syncPaused()) {
                return;
            }
            // Checked again because the run may have ended by itself while the box was open. The
            // pause is then set directly to true rather than toggled, since the user agreed to
            // stop and not to switch.
            if (folder->isBusy()) {
                folder->slotTerminateSync();
            }
            folder->setSyncPaused(true);
            _model->slotUpdateFolderState(folder);
        });
        msgbox->open();
        return;
    }
    if (f->isBusy() && terminate) {
        f->slotTerminateSync();
    }
    // Uses the state read at the top: a folder that was paused gets false and resumes, one that
    // was not gets true.
    f->setSyncPaused(!currentlyPaused);
    _model->slotUpdateFolderState(f);
}

// Does nothing until encryption is initialized, so it may be called early and again from
// initializationFinished. Once past that check it cuts that connection, as the signal is no longer
// needed.
void AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync()
{
    ClientSideEncryption *e2e = _accountState->account()->e2e();
    if (!e2e || !e2e->isInitialized()) {
        return;
    }
    disconnect(e2e, &ClientSideEncryption::initializationFinished, this,
        &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync);

    auto folders = FolderMan::instance()->map().values();
    // Sorting by alias gives the folders a fixed order of handling.
    std::sort(folders.begin(), folders.end(), [](Folder *a, Folder *b) { return a->alias() < b->alias(); });
    for (Folder *folder : std::as_const(folders)) {
        if (folder->accountState() != _accountState) {
            continue;
        }
        bool ok = false;
        const QStringList foldersToRemoveFromBlacklist =
            folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, &ok);
        if (foldersToRemoveFromBlacklist.isEmpty()) {
            continue;
        }
        QStringList blackList = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        if (blackList.isEmpty()) {
            continue;
        }
        // The size before removal shows whether anything matched. With black list {A, B} and
        // removal list {A}, it falls from 2 to 1 and {B} is written; with removal list {C} it
        // stays 2 and the folder is left alone, its stored removal list included.
        const auto blackListSize = blackList.size();
        for (const auto &pathToRemoveFromBlackList : foldersToRemoveFromBlacklist) {
            blackList.removeAll(pathToRemoveFromBlackList);
        }
        if (blackList.size() == blackListSize) {
            continue;
        }
        // Every folder of the account gets its encrypted folders back: a
        // busy one after its run stops, the others at once.
        if (folder->isBusy()) {
            folderTerminateSyncAndUpdateBlackList(blackList, folder, foldersToRemoveFromBlacklist);
        } else {
            updateBlackListAndScheduleFolderSync(blackList, folder, foldersToRemoveFromBlacklist);
        }
    }
}

// Writes the shortened list and clears the removal list, so a later pass finds nothing to do for
// this folder. The paths are marked for remote discovery before the folder is scheduled, so that
// the run can pick them up.
void AccountSettings::updateBlackListAndScheduleFolderSync(const QStringList &blackList, Folder *folder,
    const QStringList &foldersToRemoveFromBlacklist) const
{
    folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);
    folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, {});
    for (const auto &pathToRemoteDiscover : foldersToRemoveFromBlacklist) {
        folder->journalDb().schedulePathForRemoteDiscovery(pathToRemoteDiscover);
    }
    FolderMan::instance()->scheduleFolder(folder);
}

// Stops the run and leaves the journal update to the syncFinished handler. _terminateConnections
// has at most one entry per alias; a second call while one is waiting returns and keeps the lists
// of the first.
void AccountSettings::folderTerminateSyncAndUpdateBlackList(const QStringList &blackList, Folder *folder,
    const QStringList &foldersToRemoveFromBlacklist)
{
    const QString alias = folder->alias();
    if (_terminateConnections.contains(alias)) {
        qCWarning(lcAccountSettings) << "Folder " << alias << "is already terminating the sync.";
        return;
    }
    // The run's end may come after the folder was removed: the handler looks
    // it up again by alias.
    _terminateConnections.insert(alias,
        connect(folder, &Folder::syncFinished, this, [this, alias, blackList, foldersToRemoveFromBlacklist] {
            const auto it = _terminateConnections.find(alias);
            if (it != _terminateConnections.end()) {
                // Makes the handler fire once: without this, every later sync end would write the
                // old black list again and schedule another run.
                disconnect(*it);
                _terminateConnections.erase(it);
            }
            if (Folder *current = FolderMan::instance()->folder(alias)) {
                updateBlackListAndScheduleFolderSync(blackList, current, foldersToRemoveFromBlacklist);
            }
        }));
    // Comes after the connect, so the end of the run cannot be missed even if it is reported
    // during this call.
    folder->slotTerminateSync();
}

} // namespace FHX
