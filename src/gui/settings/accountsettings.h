/*
 * Ties one account's widgets, folder model and encryption state together. The QActions attached to
 * the encryption area are the source of its buttons: the page adds or removes an action, then
 * rebuilds the row from the list. Encryption set-up goes through the account's
 * ClientSideEncryption object, whose finished signal brings control back to slots here, so a flag
 * keeps requested runs from overlapping. Encrypting a sub-folder passes through a check, a
 * confirmation box and a job, and ends with the model listing the parent row again. Several steps
 * run modal boxes during which the page may be destroyed, so code after them must not assume it
 * still exists.
 */
#pragma once

#include "accounts/accountstate.h"
#include "settings/folderstatusmodel.h"
#include "accounts/userinfo.h"

#include "common/pinstate.h"

#include <QtCore/QHash>
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtWidgets/QWidget>

#include <functional>

class QAction;
class QBoxLayout;
class QFrame;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QVBoxLayout;
class QWizard;

namespace FHX {

class Folder;
class FolderStatusDelegate;
class FolderStatusView;
class SslButton;

// The settings page of one account: connection status and quota, the
// end-to-end encryption area, the tree of the account's sync folders with
// selective sync, and the commands on a folder.
class AccountSettings : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(AccountState *accountState MEMBER _accountState)

public:
    // The widgets of the page, by the names the rest of the program uses.
    struct Form
    {
        // Each pointer in this struct starts as null and is usable only once the page has built
        // its widgets.
        QFrame *accountStatusPanel = nullptr;
        QWidget *accountStatus = nullptr;
        SslButton *sslButton = nullptr;
        QLabel *connectLabel = nullptr;
        // Carries the encryption QActions as well as the visible widgets; the buttons inside it
        // are made from that action list.
        QWidget *encryptionMessage = nullptr;
        QLabel *encryptionMessageIcon = nullptr;
        QLabel *encryptionMessageLabel = nullptr;
        // Buttons are inserted before the first spacer in this layout, so a stretch here keeps
        // them at the leading side.
        QHBoxLayout *encryptionMessageButtonsLayout = nullptr;
        QFrame *fileProviderPanel = nullptr;
        QWidget *fileProviderPanelContents = nullptr;
        QFrame *syncFoldersPanel = nullptr;
        QWidget *syncFoldersPanelContents = nullptr;
        FolderStatusView *_folderList = nullptr;
        QWidget *selectiveSyncStatus = nullptr;
        QLabel *selectiveSyncLabel = nullptr;
        QWidget *selectiveSyncButtons = nullptr;
        QPushButton *selectiveSyncCancel = nullptr;
        QPushButton *selectiveSyncApply = nullptr;
        QWidget *bigFolderUi = nullptr;
        QLabel *selectiveSyncNotification = nullptr;
        QPushButton *bigFolderSyncAll = nullptr;
        QPushButton *bigFolderSyncNone = nullptr;
        QPushButton *bigFolderApply = nullptr;
        QFrame *connectionSettingsPanel = nullptr;
        QWidget *connectionSettingsPanelContents = nullptr;
    };

    // Makes the folder wizard in place of FolderWizard (its field
    // "sourceFolder" and properties "targetPath", "useVirtualFiles" and
    // "selectiveSyncBlackList" carry the result); an empty function restores
    // FolderWizard.
    using FolderWizardFactory = std::function<QWizard *(const AccountPtr &account, QWidget *parent)>;
    // Static, so one factory serves every page rather than a single account's page.
    static void setFolderWizardFactory(FolderWizardFactory factory);

    explicit AccountSettings(AccountState *accountState, QWidget *parent = nullptr);
    ~AccountSettings() override;

    QSize sizeHint() const override;

    // The reference is valid only while the page lives. It is const, but the pointers in it still
    // give access to widgets that can be changed.
    const Form &form() const { return ui; }
    FolderStatusModel *model() const { return _model; }
    AccountState *accountState() const { return _accountState; }
    QString selectedFolderAlias() const;

    // The menus, built as the right-click shows them; the page owns none of
    // them after it returns. Null where no menu is shown.
    QMenu *createFolderMenu(const QModelIndex &index);
    QMenu *createSubfolderMenu(const QModelIndex &index);

Q_SIGNALS:
    void folderChanged();
    void openFolderAlias(const QString &alias);
    // The argument is written with its namespace because string-based Qt connections match
    // signatures by their text.
    void showIssuesList(FHX::AccountState *account);
    void requestMnemonic();
    void removeAccountFolders(FHX::AccountState *account);
    void styleChanged();

public Q_SLOTS:
    void slotOpenFH();
    void slotUpdateQuota(qint64 total, qint64 used);
    void slotAccountStateChanged();
    void slotStyleChanged();
    void slotHideSelectiveSyncWidget();

protected Q_SLOTS:
    void slotAddFolder();
    void slotEnableCurrentFolder(bool terminate = false);
    void slotScheduleCurrentFolder();
    void slotScheduleCurrentFolderForceRemoteDiscovery();
    void slotForceSyncCurrentFolder();
    void slotRemoveCurrentFolder();
    void slotOpenCurrentFolder();
    void slotOpenCurrentLocalSubFolder();
    void slotEditCurrentIgnoredFiles();
    void slotOpenMakeFolderDialog();
    void slotEditCurrentLocalIgnoredFiles();
    void slotEnableVfsCurrentFolder();
    void slotDisableVfsCurrentFolder();
    void slotSetCurrentFolderAvailability(FHX::PinState state);
    void slotSetSubFolderAvailability(FHX::Folder *folder, const QString &path, FHX::PinState state);
    void slotFolderWizardAccepted();
    void slotFolderWizardRejected();
    void slotToggleSignInState();
    void refreshSelectiveSyncStatus();
    // The pointer is read only before the confirmation box opens; alias, path and file id are
    // copied for later. SubFolderInfo is nested in the model, which is why the model's full header
    // is needed here rather than a forward declaration.
    void slotMarkSubfolderEncrypted(FHX::FolderStatusModel::SubFolderInfo *folderInfo);
    void slotSubfolderContextMenuRequested(const QModelIndex &idx, const QPoint &point);
    void slotCustomContextMenuRequested(const QPoint &pos);
    void slotFolderListClicked(const QModelIndex &indx);
    void doExpand();
    void slotLinkActivated(const QString &link);
    void slotE2eEncryptionMnemonicReady();
    void slotE2eEncryptionGenerateKeys();
    void slotE2eEncryptionInitializationFinished(bool isNewMnemonicGenerated);
    // Finds its job through sender(), so it works only as a slot of the job's signal; a direct
    // call logs the status and returns.
    void slotEncryptFolderFinished(int status);
    void slotSelectiveSyncChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);
    void slotPossiblyUnblacklistE2EeFoldersAndRestartSync();
    void slotE2eEncryptionCertificateNeedMigration();

private Q_SLOTS:
    void updateBlackListAndScheduleFolderSync(const QStringList &blackList, FHX::Folder *folder,
        const QStringList &foldersToRemoveFromBlacklist) const;
    void folderTerminateSyncAndUpdateBlackList(const QStringList &blackList, FHX::Folder *folder,
        const QStringList &foldersToRemoveFromBlacklist);
    // Blocks in its own event loop until the box is closed, so callers must not rely on the page
    // existing afterwards.
    void displayMnemonic(const QString &mnemonic);
    void forgetEncryptionOnDeviceForAccount(const FHX::AccountPtr &account);
    void migrateCertificateForAccount(const FHX::AccountPtr &account);
    void showConnectionLabel(const QString &message, QStringList errors = QStringList());
    void openIgnoredFilesDialog(const QString &absFolderPath);
    void customizeStyle();
    void setupE2eEncryption();
    void forgetE2eEncryption();
    void checkClientSideEncryptionState();
    // Does nothing when no action has the id.
    void removeActionFromEncryptionMessage(const QString &actionId);

protected:
    bool event(QEvent *) override;

private:
    void buildForm();
    // Returns the existing action when the id is already shown, in which case the title is
    // ignored. Callers must therefore guard against connecting a handler twice.
    QAction *findOrAddEncryptionMessageAction(const QString &title, const QString &id);
    void rebuildEncryptionMessageButtons();
    void showEncryptionMessageIcon(const QIcon &icon);
    void showEncryptionSetupNeededMessage();
    // Sets the flag and the enabled state of the set-up action together, so that the button always
    // shows whether a request would be accepted.
    void setEncryptionSetupRunning(bool running);
    bool checkSubfolderCanBeEncrypted(const FolderStatusModel::SubFolderInfo *folderInfo);
    // Takes copied values rather than a SubFolderInfo, because it runs after a box has been
    // answered and the row may have gone by then.
    void encryptSubfolder(const QString &alias, const QString &path, const QByteArray &fileId);
    void switchVirtualFiles(const QString &alias, bool enable);
    void runVirtualFilesSwitch(const QString &alias, bool enable);

    Form ui;
    // Has no default value, unlike the pointers in Form, so the constructor must set it.
    FolderStatusModel *_model;
    QUrl _homeUrl;
    AccountState *_accountState;
    UserInfo _userInfo;
    QHash<QString, QMetaObject::Connection> _terminateConnections;
    // Maps each shown action to the button made for it. It is emptied and refilled on every
    // rebuild, so it holds no button from an earlier round.
    QHash<QAction *, QPushButton *> _messageButtons;
    QString _quotaText;
    // Set-up and forgetting are connected once for the page's life, and a
    // set-up on request runs one at a time.
    bool _e2eSetupDone = false;
    // Guards the connection to sensitiveDataForgotten; a second connection would run the clean-up
    // twice for one forget.
    bool _forgetConnected = false;
    // True from the start of a restore or requested set-up until initializationFinished arrives;
    // requests made meanwhile are dropped, not queued.
    bool _e2eGenerateRunning = false;
};

} // namespace FHX
