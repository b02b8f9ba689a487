// The context menus of the folder list and the commands behind them.

#include "settings/accountsettings.h"

#include "folderwizard/foldercreationdialog.h"
#include "folders/folderman.h"
#include "settings/folderstatusview.h"
#include "widgets/guiutility.h"
#include "settings/ignorelisttablewidget.h"
#include "wizard/fernholdwizard.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "common/asserts.h"
#include "common/filesystembase.h"
#include "common/syncjournalfilerecord.h"
#include "common/utility.h"
#include "common/vfspluginloader.h"
#include "config/configfile.h"
#include "config/theme.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtGui/QCursor>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

namespace FHX {

// Builds a menu for the clicked row, and its entries lead to slots that mostly read the list's
// current row again and look the folder up by alias. A top-level sync folder gets a menu that
// deletes itself, while a subfolder's menu is owned by the slot that runs it. Entries that need a
// particular subfolder carry its alias and path by value, because the model may change while the
// menu is open. Switching virtual files on or off goes through a confirmation, then
// switchVirtualFiles, which waits for a running sync to end, and last runVirtualFilesSwitch, which
// changes the folder and its journal.
Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)
Q_DECLARE_LOGGING_CATEGORY(lcFolderStatus)

QMenu *AccountSettings::createFolderMenu(const QModelIndex &index)
{
    const QString alias = _model->data(index, FolderStatusModel::FolderAliasRole).toString();
    const bool folderPaused = _model->data(index, FolderStatusModel::FolderPausedRole).toBool();
    const bool folderConnected = _model->data(index, FolderStatusModel::FolderAccountConnectedRole).toBool();
    Folder *folder = FolderMan::instance()->folder(alias);
    if (!folder) {
        return nullptr;
    }

    auto *menu = new QMenu(ui._folderList);
    menu->setAttribute(Qt::WA_DeleteOnClose);

    menu->addAction(tr("Open folder"), this, &AccountSettings::slotOpenCurrentFolder);

    menu->addAction(tr("Edit ignored files"), this, &AccountSettings::slotEditCurrentIgnoredFiles);

    QAction *createFolderAction =
        menu->addAction(tr("Create new folder"), this, &AccountSettings::slotOpenMakeFolderDialog);
    // Greyed out when the local directory is missing, since there is nothing to create a folder
    // in.
    createFolderAction->setEnabled(QFile::exists(folder->path()));

    // Offered only while the row is collapsed, because the entry does no more than expand it to
    // show the subfolders.
    if (!ui._folderList->isExpanded(index) && folder->supportsSelectiveSync()) {
        QAction *chooseAction = menu->addAction(tr("Choose what to sync"), this, &AccountSettings::doExpand);
        chooseAction->setEnabled(folderConnected);
    }

    if (!folderPaused) {
        // Both labels lead to the same slot; only the wording depends on whether the folder is
        // busy. A paused folder gets no such entry at all.
        QAction *syncNow = menu->addAction(
            folder->isBusy() ? tr("Restart sync") : tr("Force sync now"), this, &AccountSettings::slotForceSyncCurrentFolder);
        syncNow->setEnabled(folderConnected);
    }

    QAction *pauseAction = menu->addAction(folderPaused ? tr("Resume sync") : tr("Pause sync"));
    // triggered passes its checked flag on as the slot's terminate argument. The action is not
    // checkable, so this is false, and pausing a busy folder from the menu asks first.
    connect(pauseAction, &QAction::triggered, this, &AccountSettings::slotEnableCurrentFolder);

    menu->addAction(tr("Remove folder sync connection"), this, &AccountSettings::slotRemoveCurrentFolder);

    if (folder->virtualFilesEnabled()) {
        QMenu *availabilityMenu = menu->addMenu(tr("Availability"));
        QAction *pinLocal = availabilityMenu->addAction(Utility::vfsPinActionText());
        connect(pinLocal, &QAction::triggered, this, [this] { slotSetCurrentFolderAvailability(PinState::AlwaysLocal); });
        // When the theme enforces virtual files, the folder may be neither pinned as a whole to
        // local nor taken out of virtual file mode; the entries stay visible but greyed out.
        // Freeing space remains possible.
        pinLocal->setDisabled(Theme::instance()->enforceVirtualFilesSyncFolder());
        QAction *freeSpace = availabilityMenu->addAction(Utility::vfsFreeSpaceActionText());
        connect(freeSpace, &QAction::triggered, this, [this] { slotSetCurrentFolderAvailability(PinState::OnlineOnly); });

        QAction *disableVfs = menu->addAction(tr("Disable virtual file support…"));
        connect(disableVfs, &QAction::triggered, this, &AccountSettings::slotDisableVfsCurrentFolder);
        disableVfs->setDisabled(Theme::instance()->enforceVirtualFilesSyncFolder());
    }

    const auto mode = bestAvailableVfsMode();
    // The theme must allow the option, the folder must not use virtual files yet, and the mode
    // must work at this path. WindowsCfApi is then offered to everyone, any other mode only when
    // experimental options are shown.
    if (!Theme::instance()->disableVirtualFilesSyncFolder() && Theme::instance()->showVirtualFilesOption()
        && !folder->virtualFilesEnabled() && mode != Vfs::Off && Vfs::checkAvailability(folder->path(), mode)
        && (mode == Vfs::WindowsCfApi || ConfigFile().showExperimentalOptions())) {
        // Without the mark of an experimental mode, the text has no blank
        // before its ellipsis either.
        QAction *enableVfs = menu->addAction(mode == Vfs::WindowsCfApi ? tr("Enable virtual file support…")
                                                                       : tr("Enable virtual file support %1…").arg(tr("(experimental)")));
        // The root of a Windows drive partition, such as D:\, keeps the entry visible but greyed
        // out.
        enableVfs->setEnabled(!Utility::isPathWindowsDrivePartitionRoot(folder->path()));
        connect(enableVfs, &QAction::triggered, this, &AccountSettings::slotEnableVfsCurrentFolder);
    }
    return menu;
}

// Picks the menu by the kind of row under the pointer. Rows that are neither a subfolder nor a
// sync folder, and empty space, get none.
void AccountSettings::slotCustomContextMenuRequested(const QPoint &pos)
{
    QTreeView *tv = ui._folderList;
    const QModelIndex index = tv->indexAt(pos);
    if (!index.isValid()) {
        return;
    }
    const auto classification = _model->classify(index);
    if (classification == FolderStatusModel::SubFolder) {
        slotSubfolderContextMenuRequested(index, pos);
        return;
    }
    if (classification != FolderStatusModel::RootFolder) {
        return;
    }
    // The menu's slots act on the current row and not on the index given here, so the clicked row
    // has to become current before the menu is shown.
    tv->setCurrentIndex(index);
    if (QMenu *menu = createFolderMenu(index)) {
        // popup returns at once, which is why this menu deletes itself on closing instead of being
        // held in a local owner.
        menu->popup(tv->mapToGlobal(pos));
    }
}

// Builds a menu without a parent, so the caller owns it and must delete it.
QMenu *AccountSettings::createSubfolderMenu(const QModelIndex &index)
{
    auto *menu = new QMenu;

    QAction *openAction = menu->addAction(tr("Open folder"), this, &AccountSettings::slotOpenCurrentLocalSubFolder);
    const QString fileName = _model->data(index, FolderStatusModel::FolderLocalPathRole).toString();
    if (!QFile::exists(fileName)) {
        openAction->setEnabled(false);
    }

    const auto *info = _model->itemInfo(index);
    if (info && _accountState->account()->capabilities().clientSideEncryptionAvailable()) {
        // True only for a direct child of a sync folder's row: the parent exists and has no parent
        // of its own. In a sync folder holding A, which holds B, this is true for A and false for
        // B.
        const bool isTopFolder = index.parent().isValid() && !index.parent().parent().isValid();
        if (!info->_isEncrypted && !_model->hasEncryptedAncestor(index) && !info->_isExternal && isTopFolder) {
            // The record may go while the menu is open: the entry carries the
            // row's folder, path and file id, never the record.
            const QString alias = info->_folder ? info->_folder->alias() : QString();
            const QString path = info->_path;
            const QByteArray fileId = info->_fileId;
            QAction *encrypt = menu->addAction(tr("Encrypt"));
            // Finds the row again by alias and path when the entry is chosen. The lookup wants the
            // path without its closing slash, so "Photos/" is searched as "Photos". The file id
            // must match too, so that another folder which has taken the same path meanwhile is
            // not passed on as the row that was clicked.
            connect(encrypt, &QAction::triggered, this, [this, alias, path, fileId] {
                Folder *folder = FolderMan::instance()->folder(alias);
                const QModelIndex current =
                    folder ? _model->indexOfPath(folder, path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path)
                           : QModelIndex();
                auto *record = _model->itemInfo(current);
                if (record && record->_fileId == fileId) {
                    slotMarkSubfolderEncrypted(record);
                    return;
                }
                // The row was listed anew meanwhile; a fresh record of the
                // same path and id serves as well.
                FolderStatusModel::SubFolderInfo copy;
                // This record lives on the stack of the handler, so the pointer handed on is valid
                // only during the call. Null is passed when the sync folder itself is gone.
                copy._folder = folder;
                copy._path = path;
                copy._fileId = fileId;
                slotMarkSubfolderEncrypted(folder ? &copy : nullptr);
            });
        }
    }

    menu->addAction(tr("Edit ignored files"), this, &AccountSettings::slotEditCurrentLocalIgnoredFiles);

    QAction *createNewFolderAction =
        menu->addAction(tr("Create new folder"), this, &AccountSettings::slotOpenMakeFolderDialog);
    createNewFolderAction->setEnabled(QFile::exists(fileName));

    if (info && info->_folder && info->_folder->virtualFilesEnabled()) {
        Folder *folder = info->_folder;
        QMenu *availabilityMenu = menu->addMenu(tr("Availability"));
        QString remotePath = info->_path;
        // Drops the closing slash, turning "Photos/" into "Photos"; slotSetSubFolderAvailability
        // asserts that its path has none.
        remotePath.chop(1);
        SyncJournalFileRecord rec;
        if (!folder->journalDb().getFileRecordByE2eMangledName(remotePath, &rec)) {
            qCWarning(lcFolderStatus) << "Could not get file record by E2E Mangled Name from local DB" << remotePath;
        }
        // An encrypted folder is known to the server by a mangled name, while the pin state needs
        // the local one. A record found under the mangled name supplies that path; without a valid
        // record the remote path is used as it is.
        const QString path = rec.isValid() ? QString::fromUtf8(rec._path) : remotePath;
        const QString alias = folder->alias();
        // Captures copies only, and is itself copied into both handlers, so it does not depend on
        // locals of this method or on the row's record.
        const auto setPin = [this, alias, path](PinState state) {
            // The folder may be gone once the entry is chosen.
            if (Folder *current = FolderMan::instance()->folder(alias)) {
                slotSetSubFolderAvailability(current, path, state);
            }
        };
        connect(availabilityMenu->addAction(Utility::vfsPinActionText()), &QAction::triggered, this,
            [setPin] { setPin(PinState::AlwaysLocal); });
        connect(availabilityMenu->addAction(Utility::vfsFreeSpaceActionText()), &QAction::triggered, this,
            [setPin] { setPin(PinState::OnlineOnly); });
    }
    return menu;
}

// Runs the menu at the cursor; the position passed in is not used. exec blocks until the menu
// closes, and the unique_ptr then frees it.
void AccountSettings::slotSubfolderContextMenuRequested(const QModelIndex &idx, const QPoint &)
{
    std::unique_ptr<QMenu> menu(createSubfolderMenu(idx));
    menu->exec(QCursor::pos());
}

void AccountSettings::slotOpenCurrentFolder()
{
    const QString alias = selectedFolderAlias();
    if (!alias.isEmpty()) {
        Q_EMIT openFolderAlias(alias);
    }
}

// Reads the current row afresh and checks its kind, because the path role is wanted for a
// subfolder only; on any other row nothing happens.
void AccountSettings::slotOpenCurrentLocalSubFolder()
{
    const QModelIndex selected = ui._folderList->selectionModel()->currentIndex();
    if (!selected.isValid() || _model->classify(selected) != FolderStatusModel::SubFolder) {
        return;
    }
    const QString fileName = _model->data(selected, FolderStatusModel::FolderLocalPathRole).toString();
    QDesktopServices::openUrl(QUrl::fromLocalFile(fileName));
}

void AccountSettings::slotEditCurrentIgnoredFiles()
{
    Folder *f = FolderMan::instance()->folder(selectedFolderAlias());
    if (!f) {
        return;
    }
    openIgnoredFilesDialog(f->path());
}

void AccountSettings::slotEditCurrentLocalIgnoredFiles()
{
    const QModelIndex selected = ui._folderList->selectionModel()->currentIndex();
    if (!selected.isValid() || _model->classify(selected) != FolderStatusModel::SubFolder) {
        return;
    }
    openIgnoredFilesDialog(_model->data(selected, FolderStatusModel::FolderLocalPathRole).toString());
}

// Edits the ignore list stored inside the given folder. The file name is appended directly, so the
// path must end with a slash: "/data/Docs/" gives "/data/Docs/.sync-exclude.lst", while without
// the slash the name would run into "Docs".
void AccountSettings::openIgnoredFilesDialog(const QString &absFolderPath)
{
    const QString ignoreFile = absFolderPath + QStringLiteral(".sync-exclude.lst");
    auto *layout = new QVBoxLayout;
    auto *ignoreListWidget = new IgnoreListTableWidget(this);
    ignoreListWidget->readIgnoreFile(ignoreFile, false);
    layout->addWidget(ignoreListWidget);
    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttonBox);
    auto *dialog = new QDialog;
    dialog->setLayout(layout);
    // The folder's own list: the title says which, in place of the program's
    // name the window manager would show.
    QString folderPath = absFolderPath;
    // The size test keeps a lone "/" whole, which would otherwise leave the title without a path;
    // "/data/Docs/" becomes "/data/Docs".
    if (folderPath.size() > 1 && folderPath.endsWith(QLatin1Char('/'))) {
        folderPath.chop(1);
    }
    dialog->setWindowTitle(tr("Ignored files in %1").arg(QDir::toNativeSeparators(folderPath)));
    // Ok writes the list to the file before closing; Cancel closes without writing, so edits in
    // the table are dropped. The layout's widgets are owned by the dialog and stay valid for this
    // handler as long as it exists.
    connect(buttonBox, &QDialogButtonBox::clicked, dialog, [=](QAbstractButton *button) {
        if (buttonBox->buttonRole(button) == QDialogButtonBox::AcceptRole) {
            ignoreListWidget->slotWriteIgnoreFile(ignoreFile);
        }
        dialog->close();
    });
    connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    dialog->open();
}

// Serves both menus, so the parent directory comes from two places: the path role for a subfolder,
// and the Folder object for a sync folder's own row.
void AccountSettings::slotOpenMakeFolderDialog()
{
    const QModelIndex selected = ui._folderList->selectionModel()->currentIndex();
    if (!selected.isValid()) {
        qCWarning(lcAccountSettings) << "Selection model current folder index is not valid.";
        return;
    }
    const auto classification = _model->classify(selected);
    if (classification != FolderStatusModel::SubFolder && classification != FolderStatusModel::RootFolder) {
        return;
    }
    QString fileName;
    if (classification == FolderStatusModel::SubFolder) {
        fileName = _model->data(selected, FolderStatusModel::FolderLocalPathRole).toString();
    } else if (const auto *info = _model->itemInfo(selected); info && info->_folder) {
        fileName = info->_folder->path();
    }
    if (fileName.endsWith(QLatin1Char('/'))) {
        fileName.chop(1);
    }
    // Reached when no path could be found, or when the path was just "/" and the slash has been
    // removed; no dialog opens then.
    if (fileName.isEmpty()) {
        return;
    }
    auto *dialog = new FolderCreationDialog(fileName, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// Sets the pin state of the sync folder's root. Only the two states offered in the menu are
// accepted here; Unspecified is set elsewhere, when virtual files are switched on.
void AccountSettings::slotSetCurrentFolderAvailability(PinState state)
{
    FHX_ASSERT(state == PinState::OnlineOnly || state == PinState::AlwaysLocal);
    const QModelIndex selected = ui._folderList->selectionModel()->currentIndex();
    Folder *folder = FolderMan::instance()->folder(selectedFolderAlias());
    if (!selected.isValid() || !folder) {
        return;
    }
    folder->setRootPinState(state);
    folder->startScheduleSelfTimer();
}

// Pins one subfolder, with path relative to the sync folder and without a closing slash. A pin
// that could not be set is only logged, and the path is still queued for local discovery.
void AccountSettings::slotSetSubFolderAvailability(Folder *folder, const QString &path, PinState state)
{
    FHX_ASSERT(folder && folder->virtualFilesEnabled());
    FHX_ASSERT(!path.endsWith(QLatin1Char('/')));
    if (!folder->vfs().setPinState(path, state)) {
        qCWarning(lcAccountSettings) << "Could not set pin state of" << path << "to" << state;
    }
    folder->schedulePathForLocalDiscovery(path);
    folder->startScheduleSelfTimer();
}

void AccountSettings::slotEnableVfsCurrentFolder()
{
    const QModelIndex selected = ui._folderList->selectionModel()->currentIndex();
    Folder *folder = FolderMan::instance()->folder(selectedFolderAlias());
    if (!selected.isValid() || !folder) {
        return;
    }
    // The answer may come after the folder was removed: it carries the alias
    // and looks the folder up again.
    const QString alias = folder->alias();
    // The confirmation takes a plain callback that is not tied to this object's lifetime as a
    // connection would be. The guarded pointer turns null if the page is destroyed first, and the
    // callback then leaves without touching it.
    QPointer<AccountSettings> self(this);
    FernholdWizard::confirmVirtualFilesMode(this, [self, alias](bool enable) {
        if (!enable || !self || !FolderMan::instance()->folder(alias)) {
            return;
        }
        self->switchVirtualFiles(alias, true);
    });
}

// Asks before switching virtual files off. The handler remembers the alias, so the answer applies
// to the folder that was selected when the box opened.
void AccountSettings::slotDisableVfsCurrentFolder()
{
    const QModelIndex selected = ui._folderList->selectionModel()->currentIndex();
    Folder *folder = FolderMan::instance()->folder(selectedFolderAlias());
    if (!selected.isValid() || !folder) {
        return;
    }
    const QString alias = folder->alias();
    auto *msgBox = new QMessageBox(QMessageBox::Question, tr("Disable virtual file support?"),
        tr("This action will disable virtual file support. As a consequence contents of folders that are currently "
           "marked as \"available online only\" will be downloaded.\n\nThe only advantage of disabling virtual file "
           "support is that the selective sync feature will become available again.\n\nThis action will abort any "
           "currently running synchronization."),
        QMessageBox::NoButton, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    QPointer<QAbstractButton> acceptButton = msgBox->addButton(tr("Disable support"), QMessageBox::AcceptRole);
    msgBox->addButton(tr("Cancel"), QMessageBox::RejectRole);
    connect(msgBox, &QMessageBox::finished, this, [this, msgBox, alias, acceptButton] {
        // The box has no parent and no delete-on-close flag, so it is freed here. Deletion waits
        // for the event loop, which keeps clickedButton() usable on the next line.
        msgBox->deleteLater();
        if (msgBox->clickedButton() != acceptButton || !FolderMan::instance()->folder(alias)) {
            return;
        }
        switchVirtualFiles(alias, false);
    });
    msgBox->open();
}

// First step of the switch, for both directions. Without a running sync the change is made at
// once; otherwise the run is stopped and the change follows its syncFinished.
void AccountSettings::switchVirtualFiles(const QString &alias, bool enable)
{
    Folder *folder = FolderMan::instance()->folder(alias);
    if (!folder) {
        return;
    }
    FolderMan::instance()->navigationPaneHelper().scheduleUpdateCloudStorageRegistry();

    // Only a running sync can be waited for: a folder that is busy only
    // fetching a file on demand never reports a sync end.
    if (folder->syncEngine().isSyncRunning()) {
        // The handler must cut its own connection, whose handle exists only after connect has
        // returned. Sharing it through a pointer lets the lambda, created earlier, see the value
        // assigned afterwards. Without the disconnect the switch would run again after every later
        // sync.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(folder, &Folder::syncFinished, this, [this, alias, enable, connection] {
            disconnect(*connection);
            runVirtualFilesSwitch(alias, enable);
        });
        // Marks the folder as waiting until runVirtualFilesSwitch clears the flag. It is set, and
        // the handler connected, before the sync is stopped, so an immediate end is handled in the
        // right order.
        folder->setVfsOnOffSwitchPending(true);
        folder->slotTerminateSync();
        ui._folderList->doItemsLayout();
        return;
    }
    runVirtualFilesSwitch(alias, enable);
}

// Second step, which needs the folder's sync to be stopped already. The alias is looked up again
// because the folder may have been removed while the run was ending.
void AccountSettings::runVirtualFilesSwitch(const QString &alias, bool enable)
{
    Folder *folder = FolderMan::instance()->folder(alias);
    if (!folder) {
        return;
    }
    if (enable) {
        qCInfo(lcAccountSettings) << "Enabling vfs support for folder" << folder->path();
        bool ok = false;
        // Read before the next line empties the list: the old entries are needed below to give the
        // formerly excluded folders their pin state.
        const QStringList oldBlacklist =
            folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {});
        folder->setVirtualFilesEnabled(true);
        folder->setVfsOnOffSwitchPending(false);
        // The root gets no preference of its own, while the former black list entries below are
        // pinned online only. What was left out of the sync thus shows up as placeholders instead
        // of being downloaded.
        folder->setRootPinState(PinState::Unspecified);
        for (const QString &entry : oldBlacklist) {
            folder->journalDb().schedulePathForRemoteDiscovery(entry);
            // Entries are relative to the folder: tested there, not in the
            // program's working directory.
            if (FileSystem::fileExists(folder->path() + entry)
                && !folder->vfs().setPinState(entry, PinState::OnlineOnly)) {
                qCWarning(lcAccountSettings) << "Could not set pin state of" << entry << "to online only";
            }
        }
        folder->slotNextSyncFullLocalDiscovery();
        FolderMan::instance()->scheduleFolder(folder);
        ui._folderList->doItemsLayout();
        // Hides the selective sync status, since the black list has just been emptied and the
        // folder now works with virtual files.
        ui.selectiveSyncStatus->setVisible(false);
    } else {
        qCInfo(lcAccountSettings) << "Disabling vfs support for folder" << folder->path();
        folder->setVirtualFilesEnabled(false);
        folder->setVfsOnOffSwitchPending(false);
        // With virtual files off, everything is wanted as real local content, so the root is
        // pinned local and the black list emptied. Nothing stays excluded, and the scheduled run
        // has the whole tree to fetch.
        folder->setRootPinState(PinState::AlwaysLocal);
        folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {});
        // A full local pass is requested before scheduling, so that the next run looks at the
        // entire local tree after the change of mode and not only at paths noted as changed.
        folder->slotNextSyncFullLocalDiscovery();
        FolderMan::instance()->scheduleFolder(folder);
        ui._folderList->doItemsLayout();
    }
}

void AccountSettings::slotScheduleCurrentFolder()
{
    if (Folder *folder = FolderMan::instance()->folder(selectedFolderAlias())) {
        FolderMan::instance()->scheduleFolder(folder);
    }
}

// Goes further than slotScheduleCurrentFolder: it wipes the error black list and forces a remote
// discovery. Both come before scheduling so that the run it starts already works with them.
void AccountSettings::slotScheduleCurrentFolderForceRemoteDiscovery()
{
    if (Folder *folder = FolderMan::instance()->folder(selectedFolderAlias())) {
        folder->slotWipeErrorBlacklist();
        folder->journalDb().forceRemoteDiscoveryNextSync();
        FolderMan::instance()->scheduleFolder(folder);
    }
}

// Stands behind both "Restart sync" and "Force sync now"; a busy folder is not treated differently
// here but left to FolderMan.
void AccountSettings::slotForceSyncCurrentFolder()
{
    if (Folder *folder = FolderMan::instance()->folder(selectedFolderAlias())) {
        FolderMan::instance()->forceSyncForFolder(folder);
    }
}

} // namespace FHX
