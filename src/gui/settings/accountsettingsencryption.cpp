// The end-to-end encryption area of the page and encrypting a sub-folder.

#include "settings/accountsettings.h"

#include "folders/folderman.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "config/theme.h"
#include "e2ee/clientsideencryption.h"
#include "propagator/encryptfolderjob.h"

#include <QtCore/QDir>
#include <QtCore/QLoggingCategory>
#include <QtGui/QAction>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QStyle>

namespace FHX {

// This only declares the category; one definition in the same namespace must be linked into the
// program.
Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)

namespace {

// Name of the dynamic property that holds an action's id. Lookup, removal and the enabling of the
// set-up action all compare it, so they must use the same key.
const char idProperty[] = "id";

// The box has no parent and may outlive the page that asked: the answer
// reaches the page only while it exists, and the box goes with the page.
QMessageBox *encryptionConfirmationBox(QObject *page, const QString &text, const QString &informativeText, bool richText,
    std::function<void()> callback)
{
    auto *box = new QMessageBox;
    // With no parent to delete it, the box frees itself when it closes, whichever button was used.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setText(text);
    if (richText) {
        box->setTextFormat(Qt::RichText);
    }
    box->setInformativeText(informativeText);
    // Only the captions are replaced. The standard buttons keep their roles, so Ok still emits
    // accepted, while Cancel closes the box without running the callback.
    box->addButton(QMessageBox::Cancel)->setText(AccountSettings::tr("Do not encrypt folder"));
    box->addButton(QMessageBox::Ok)->setText(AccountSettings::tr("Encrypt folder"));
    // Using the page as context drops this connection when the page is destroyed. The callback has
    // been moved from after this line and must not be used again.
    QObject::connect(box, &QMessageBox::accepted, page, std::move(callback), Qt::DirectConnection);
    QObject::connect(page, &QObject::destroyed, box, &QWidget::close);
    // open() returns at once, unlike exec(), so the answer arrives only through the callback.
    // Whatever the callback needs must be captured by value, not by reference to the caller's
    // locals.
    box->open();
    return box;
}

// Returns before the user has answered; the callback runs only if encryption is confirmed.
void confirmFolderEncryption(QObject *page, std::function<void()> callback)
{
    encryptionConfirmationBox(page, AccountSettings::tr("End-to-end Encryption"),
        AccountSettings::tr("This will encrypt your folder and all files within it. These files will no longer be "
                            "accessible without your encryption mnemonic key. \n<b>This process is not reversible. Are "
                            "you sure you want to proceed?</b>"),
        true, std::move(callback));
}

// Same flow as the plain confirmation, with different text and the box's default text format.
void confirmFolderEncryptionWithVirtualFiles(QObject *page, std::function<void()> callback)
{
    encryptionConfirmationBox(page, AccountSettings::tr("End-to-end Encryption with Virtual Files"),
        AccountSettings::tr("You seem to have the Virtual Files feature enabled on this folder. At the moment, it is "
                            "not possible to implicitly download virtual files that are end-to-end encrypted. To get "
                            "the best experience with virtual files and end-to-end encryption, make sure the "
                            "encrypted folder is marked with \"Make always available locally\"."),
        false, std::move(callback));
}

} // namespace

// Keeps at most one action for an id that was set: the area's list is searched first, and a new
// action is made only if nothing matches. Asking twice for "forget_encryption" therefore gives the
// same action, with its handlers still connected.
QAction *AccountSettings::findOrAddEncryptionMessageAction(const QString &title, const QString &id)
{
    const auto actions = ui.encryptionMessage->actions();
    for (QAction *action : actions) {
        if (action->property(idProperty) == QVariant(id)) {
            return action;
        }
    }
    // The page is the parent, so the action outlives its removal from the area and is freed with
    // the page at the latest.
    auto *action = new QAction(title, this);
    if (!id.isEmpty()) {
        action->setProperty(idProperty, id);
    }
    ui.encryptionMessage->addAction(action);
    // The button can be made before the caller connects a handler, because a click triggers the
    // action and the action then reaches whatever is connected by that time.
    rebuildEncryptionMessageButtons();
    return action;
}

// Detaches the first action with this id, then rebuilds the row so that its button goes too.
void AccountSettings::removeActionFromEncryptionMessage(const QString &actionId)
{
    const auto actions = ui.encryptionMessage->actions();
    for (QAction *action : actions) {
        if (action->property(idProperty).toString() == actionId) {
            ui.encryptionMessage->removeAction(action);
            // Deletion is deferred because the action may be the one whose triggered signal led
            // here, as when a set-up finishes before initialize() returns.
            action->deleteLater();
            rebuildEncryptionMessageButtons();
            return;
        }
    }
}

// Discards the whole row and builds it again from the area's action list, so button order follows
// action order. It must run after each change to that list; changes to a single action reach its
// button without a rebuild.
void AccountSettings::rebuildEncryptionMessageButtons()
{
    for (QPushButton *button : std::as_const(_messageButtons)) {
        ui.encryptionMessageButtonsLayout->removeWidget(button);
        // removeWidget() does not delete the button, and an immediate delete could destroy one
        // whose clicked signal is still running: the migrate button leads straight into this
        // method.
        button->deleteLater();
    }
    _messageButtons.clear();

    QHBoxLayout *layout = ui.encryptionMessageButtonsLayout;
    // Index at which the next button goes: that of the first spacer. With only a stretch in the
    // layout it is 0; two actions then land at 0 and 1 and the stretch moves to 2.
    int position = -1;
    for (int i = 0; i < layout->count(); ++i) {
        if (layout->itemAt(i)->spacerItem()) {
            position = i;
            break;
        }
    }
    // Without a spacer, one is appended and the buttons go before it. Later rebuilds find this
    // stretch and do not add another.
    if (position < 0) {
        layout->addStretch(0);
        position = layout->count() - 1;
    }

    const auto actions = ui.encryptionMessage->actions();
    for (QAction *action : actions) {
        auto *button = new QPushButton(ui.encryptionMessage);
        // Copies the action's state into the button, once now and again on every change, which is
        // how disabling the set-up action greys out its button.
        const auto copyFromAction = [button, action] {
            button->setText(action->text());
            button->setIcon(action->icon());
            button->setEnabled(action->isEnabled());
            button->setVisible(action->isVisible());
        };
        copyFromAction();
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
        // With the button as context, the connection ends when the button is deleted, so the
        // captured pointer is not used after that.
        connect(action, &QAction::changed, button, copyFromAction);
        layout->insertWidget(position++, button);
        _messageButtons.insert(action, button);
    }
}

// A null icon clears and hides the label, so that it takes no room in the layout; any other icon
// is drawn at the style's small icon size.
void AccountSettings::showEncryptionMessageIcon(const QIcon &icon)
{
    if (icon.isNull()) {
        ui.encryptionMessageIcon->clear();
        ui.encryptionMessageIcon->setVisible(false);
        return;
    }
    const int size = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    ui.encryptionMessageIcon->setPixmap(icon.pixmap(size, size));
    ui.encryptionMessageIcon->setVisible(true);
}

// Changes only the action with the set-up id. If that action is not in the area, the flag alone
// changes, so callers that want the button disabled must add the action first.
void AccountSettings::setEncryptionSetupRunning(bool running)
{
    _e2eGenerateRunning = running;
    const auto actions = ui.encryptionMessage->actions();
    for (QAction *action : actions) {
        if (action->property(idProperty).toString() == QLatin1String("setup_encryption")) {
            action->setEnabled(!running);
        }
    }
}

void AccountSettings::showEncryptionSetupNeededMessage()
{
    ui.encryptionMessageLabel->setText(tr("This account supports end-to-end encryption, but it needs to be set up first."));
    showEncryptionMessageIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/info.svg")));
    // Leaves the area hidden; whether it appears is decided afterwards, for example by
    // checkClientSideEncryptionState().
    ui.encryptionMessage->hide();
    QAction *action = findOrAddEncryptionMessageAction(tr("Set up encryption"), QStringLiteral("setup_encryption"));
    // The action survives as long as the area shows it; connect its handler
    // once.
    connect(action, &QAction::triggered, this, &AccountSettings::slotE2eEncryptionGenerateKeys, Qt::UniqueConnection);
}

// Only ever shows the area. When the capability is absent, the current visibility stays as it is,
// so a caller that wants it hidden must hide it first.
void AccountSettings::checkClientSideEncryptionState()
{
    const bool available = _accountState->account()->capabilities().clientSideEncryptionAvailable();
    qCInfo(lcAccountSettings) << "Account" << _accountState->account()->displayName() << "Client Side Encryption"
                              << available;
    if (available) {
        ui.encryptionMessage->show();
    }
}

// Offers the commands at once if encryption is already initialized; otherwise tries to restore it
// without creating keys. The lambda connected below cannot be made unique, so running this again
// would add a second copy of it.
void AccountSettings::setupE2eEncryption()
{
    ClientSideEncryption *e2e = _accountState->account()->e2e();
    if (!e2e) {
        return;
    }
    // Set only once there is an encryption object; returning early above leaves it false.
    _e2eSetupDone = true;
    connect(e2e, &ClientSideEncryption::initializationFinished, this,
        &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync, Qt::UniqueConnection);

    if (e2e->isInitialized()) {
        slotE2eEncryptionMnemonicReady();
        return;
    }
    // Must come before the running flag is set, since that call disables the set-up action and can
    // only do so once the action is in the area.
    showEncryptionSetupNeededMessage();
    // Until this restore attempt ends, a set-up on request would run beside
    // it and could make a second key pair.
    setEncryptionSetupRunning(true);
    // Stays connected after the restore, so it also runs when a requested set-up ends. Being
    // connected earlier, it runs before slotE2eEncryptionInitializationFinished, whose success
    // text then replaces the one set here.
    connect(e2e, &ClientSideEncryption::initializationFinished, this, [this] {
        setEncryptionSetupRunning(false);
        // A public key without finished initialization means keys exist but this device still
        // needs the mnemonic, so the text asks for it.
        if (!_accountState->account()->e2e()->getPublicKey().isNull()) {
            ui.encryptionMessageLabel->setText(
                tr("End-to-end encryption has been initialized on this account with another device.<br>Enter the "
                   "unique mnemonic to have the encrypted folders synchronize on this device as well."));
        }
    });
    // Must be set before initialize(), so that this attempt can only restore. The requested set-up
    // switches it to true.
    _accountState->account()->setE2eEncryptionKeysGenerationAllowed(false);
    e2e->initialize(this);
}

// Common entry for the set-up button, the offer made when encrypting a folder, and certificate
// migration. It only starts the work; slotE2eEncryptionInitializationFinished handles the outcome.
void AccountSettings::slotE2eEncryptionGenerateKeys()
{
    ClientSideEncryption *e2e = _accountState->account()->e2e();
    if (!e2e || _e2eGenerateRunning) {
        // One set-up at a time: a second one would make a second key pair.
        return;
    }
    setEncryptionSetupRunning(true);
    // Connected per request and removed by the slot itself, so the earlier restore attempt does
    // not reach that slot.
    connect(e2e, &ClientSideEncryption::initializationFinished, this,
        &AccountSettings::slotE2eEncryptionInitializationFinished, Qt::UniqueConnection);
    // Both settings must be in place before initialize() starts: this run may create keys and may
    // ask the user for the mnemonic.
    _accountState->account()->setE2eEncryptionKeysGenerationAllowed(true);
    _accountState->account()->setAskUserForMnemonic(true);
    e2e->initialize(this);
}

// Ends a requested set-up. On success it swaps the set-up action for the regular commands, shows a
// newly made mnemonic and asks for a sync; on failure the set-up action stays and is enabled
// again.
void AccountSettings::slotE2eEncryptionInitializationFinished(bool isNewMnemonicGenerated)
{
    // The mnemonic box runs its own event loop, during which the page may
    // go: what follows it needs the account only.
    const AccountPtr account = _accountState->account();
    ClientSideEncryption *e2e = account->e2e();
    disconnect(e2e, &ClientSideEncryption::initializationFinished, this,
        &AccountSettings::slotE2eEncryptionInitializationFinished);
    setEncryptionSetupRunning(false);
    if (e2e->isInitialized()) {
        removeActionFromEncryptionMessage(QStringLiteral("setup_encryption"));
        // Done before the mnemonic is displayed, because this call uses the page and the page may
        // be gone once that box closes.
        slotE2eEncryptionMnemonicReady();
        if (isNewMnemonicGenerated) {
            displayMnemonic(e2e->getMnemonic());
        }
        Q_EMIT account->wantsFoldersSynced();
    }
    // Undoes the setting made by slotE2eEncryptionGenerateKeys, on failure as well as success, so
    // that later initializations do not prompt.
    account->setAskUserForMnemonic(false);
}

// Fills the area with the commands for a working set-up. It can run repeatedly: actions are looked
// up by id, and each is connected only the first time.
void AccountSettings::slotE2eEncryptionMnemonicReady()
{
    ClientSideEncryption *e2e = _accountState->account()->e2e();
    QAction *forget = findOrAddEncryptionMessageAction(tr("Forget encryption setup"), QStringLiteral("forget_encryption"));
    // Qt::UniqueConnection does not work with lambdas, so a property on the action records that
    // its handler is connected. A newly made action lacks the property and is connected afresh.
    if (!forget->property("fh_connected").toBool()) {
        forget->setProperty("fh_connected", true);
        connect(forget, &QAction::triggered, this, [this] { forgetEncryptionOnDeviceForAccount(_accountState->account()); });
    }
    if (e2e->userCertificateNeedsMigration()) {
        slotE2eEncryptionCertificateNeedMigration();
    }
    // With no mnemonic held there is nothing to show, so the command is not offered.
    if (!e2e->getMnemonic().isEmpty()) {
        QAction *display = findOrAddEncryptionMessageAction(tr("Display mnemonic"), QStringLiteral("display_mnemonic"));
        if (!display->property("fh_connected").toBool()) {
            display->setProperty("fh_connected", true);
            connect(display, &QAction::triggered, this, [this] {
                // Reads the mnemonic at the time of the click rather than capturing it, so the
                // handler keeps no copy and shows the current value.
                displayMnemonic(_accountState->account()->e2e()->getMnemonic());
            });
        }
    }
    ui.encryptionMessageLabel->setText(
        tr("Encryption is set-up. Remember to <b>Encrypt</b> a folder to end-to-end encrypt any new files added to it."));
    showEncryptionMessageIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/lock.svg")));
    ui.encryptionMessage->show();
}

// Adds the migrate command to those already in the area. The property check keeps one click from
// starting two migrations when this runs more than once.
void AccountSettings::slotE2eEncryptionCertificateNeedMigration()
{
    QAction *migrate =
        findOrAddEncryptionMessageAction(tr("Migrate certificate to a new one"), QStringLiteral("migrate_certificate"));
    if (!migrate->property("fh_connected").toBool()) {
        migrate->setProperty("fh_connected", true);
        connect(migrate, &QAction::triggered, this, [this] { migrateCertificateForAccount(_accountState->account()); });
    }
}

void AccountSettings::displayMnemonic(const QString &mnemonic)
{
    // Lives on the stack and is the parent of its contents, so everything in it is destroyed when
    // the method returns.
    QDialog widget;
    widget.setObjectName(QStringLiteral("Dialog"));
    widget.resize(588, 131);
    widget.setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    auto *gridLayout = new QGridLayout(&widget);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    auto *verticalLayout = new QVBoxLayout;
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(7);
    verticalLayout->setSizeConstraint(QLayout::SetMinimumSize);
    auto *label = new QLabel(QStringLiteral("Label"), &widget);
    label->setObjectName(QStringLiteral("label"));
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(true);
    verticalLayout->addWidget(label);
    verticalLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto *lineEdit = new QLineEdit(&widget);
    lineEdit->setObjectName(QStringLiteral("lineEdit"));
    verticalLayout->addWidget(lineEdit);
    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok, &widget);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    connect(buttonBox, &QDialogButtonBox::accepted, &widget, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, &widget, &QDialog::reject);
    verticalLayout->addWidget(buttonBox);
    gridLayout->addLayout(verticalLayout, 0, 0);

    widget.setWindowTitle(tr("End-to-end encryption mnemonic"));
    label->setText(tr("To protect your Cryptographic Identity, we encrypt it with a mnemonic of 12 dictionary words. "
                      "Please note it down and keep it safe. You will need it to set-up the synchronization of "
                      "encrypted folders on your other devices."));
    QFont monoFont(QStringLiteral("Monospace"));
    monoFont.setStyleHint(QFont::TypeWriter, QFont::PreferDefault);
    lineEdit->setFont(monoFont);
    lineEdit->setText(mnemonic);
    // The text can still be selected and copied but not altered, so what the user notes down is
    // the mnemonic passed in.
    lineEdit->setReadOnly(true);
    lineEdit->setStyleSheet(QStringLiteral("QLineEdit{ color: black; background: lightgrey; border-style: inset;}"));
    lineEdit->selectAll();
    lineEdit->setAlignment(Qt::AlignCenter);
    const QFont font(QString(), 0);
    const QFontMetrics fm(font);
    lineEdit->setFixedWidth(fm.horizontalAdvance(mnemonic));
    widget.resize(widget.sizeHint());
    // Runs a nested event loop; nothing after it touches the page.
    widget.exec();
}

// Asks first, then tells the encryption object to drop its data. The page and the local files are
// dealt with later, in forgetE2eEncryption, when sensitiveDataForgotten arrives.
void AccountSettings::forgetEncryptionOnDeviceForAccount(const AccountPtr &account)
{
    QMessageBox dialog;
    dialog.setWindowTitle(tr("Forget the end-to-end encryption on this device"));
    dialog.setText(tr("Do you want to forget the end-to-end encryption settings for %1 on this device?")
                       .arg(account->davUser()));
    dialog.setInformativeText(tr("Forgetting end-to-end encryption will remove the sensitive data and all the "
                                 "encrypted files from this device.<br>However, the encrypted files will remain on "
                                 "the server and all your other devices, if configured."));
    dialog.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    dialog.setDefaultButton(QMessageBox::Ok);
    dialog.adjustSize();
    // The box runs its own event loop, during which the page may go.
    const QPointer<AccountSettings> self(this);
    if (dialog.exec() != QMessageBox::Ok || !self) {
        return;
    }
    // Taken from the account passed in, after the box has closed and the page is known to exist.
    ClientSideEncryption *e2e = account->e2e();
    if (!_forgetConnected) {
        // Once for the page's life: every forget runs the clean-up once.
        _forgetConnected = true;
        connect(e2e, &ClientSideEncryption::sensitiveDataForgotten, this, &AccountSettings::forgetE2eEncryption);
    }
    e2e->forgetSensitiveData();
}

// Returns the area to its state before set-up, then removes the account's encrypted files from
// this device.
void AccountSettings::forgetE2eEncryption()
{
    const auto actions = ui.encryptionMessage->actions();
    for (QAction *action : actions) {
        // Detached actions are no longer found by id, so a later set-up makes new ones whose
        // handlers are connected again.
        ui.encryptionMessage->removeAction(action);
    }
    rebuildEncryptionMessageButtons();
    ui.encryptionMessageLabel->setText(QString());
    showEncryptionMessageIcon(QIcon());
    // This hides the area, and the check after it shows it again if the account has the
    // capability. In the reverse order the area would stay hidden.
    showEncryptionSetupNeededMessage();
    checkClientSideEncryptionState();

    const AccountPtr account = _accountState->account();
    // Files are removed only if encryption really is no longer initialized; otherwise they stay.
    if (!account->e2e()->isInitialized()) {
        FolderMan::instance()->removeE2eFiles(account);
    }
}

// Empties the area, migrates, then goes through the normal requested set-up, which puts the
// commands back when it succeeds.
void AccountSettings::migrateCertificateForAccount(const AccountPtr &account)
{
    const auto actions = ui.encryptionMessage->actions();
    for (QAction *action : actions) {
        // Detached but not deleted: this method runs from the migrate action's own triggered
        // signal, so that action must survive until the signal returns.
        ui.encryptionMessage->removeAction(action);
    }
    rebuildEncryptionMessageButtons();
    account->e2e()->migrateCertificate();
    slotE2eEncryptionGenerateKeys();
}

// Returns true only for a sub-folder that has a file id, with encryption initialized and an empty
// local directory. Each refusal except a missing folder is explained in a box, and no box is run
// on the way to true, so the caller can still use folderInfo then.
bool AccountSettings::checkSubfolderCanBeEncrypted(const FolderStatusModel::SubFolderInfo *folderInfo)
{
    if (!folderInfo || !folderInfo->_folder) {
        return false;
    }
    const auto folder = folderInfo->_folder;
    const auto folderSyncStatus = folder->syncResult().status();

    // The encryption job needs the file id, so an empty one stops here. The sync status only
    // selects the message: Problem and Error have their own, and any other status asks the user to
    // wait.
    if (folderInfo->_fileId.isEmpty()) {
        QString message = tr("Please wait for the folder to sync before trying to encrypt it.");
        if (folderSyncStatus == SyncResult::Problem) {
            message = tr("The folder has a minor sync problem. Encryption of this folder will be possible once it "
                         "has synced successfully");
        } else if (folderSyncStatus == SyncResult::Error) {
            message = tr("The folder has a sync error. Encryption of this folder will be possible once it has synced "
                         "successfully");
        }
        QMessageBox msgBox;
        msgBox.setText(message);
        msgBox.exec();
        return false;
    }

    ClientSideEncryption *e2e = _accountState->account()->e2e();
    if (!e2e || !e2e->isInitialized()) {
        QMessageBox msgBox;
        msgBox.setText(tr("You cannot encrypt this folder because the end-to-end encryption is not set-up yet on this "
                          "device.\nWould you like to do this now?"));
        msgBox.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        msgBox.setDefaultButton(QMessageBox::Ok);
        // The box runs its own event loop, so the page is checked again before set-up is started
        // on it.
        const QPointer<AccountSettings> self(this);
        if (msgBox.exec() == QMessageBox::Ok && self) {
            slotE2eEncryptionGenerateKeys();
        }
        // False even when set-up has just been started: the folder is not encrypted afterwards by
        // itself, and the user has to ask again.
        return false;
    }

    const QDir dir(folder->path() + folderInfo->_path);
    // Hidden and system entries count as contents too, so a directory holding a single dot file is
    // refused.
    if (!dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty()) {
        QMessageBox msgBox;
        msgBox.setText(tr("You cannot encrypt a folder with contents, please remove the files.\nWait for the new "
                          "sync, then encrypt it."));
        msgBox.exec();
        return false;
    }
    return true;
}

void AccountSettings::slotMarkSubfolderEncrypted(FolderStatusModel::SubFolderInfo *folderInfo)
{
    if (!checkSubfolderCanBeEncrypted(folderInfo)) {
        return;
    }
    // Copied now because the confirmation box returns at once, and the row behind folderInfo may
    // be gone before the user answers.
    const QString alias = folderInfo->_folder->alias();
    const QString path = folderInfo->_path;
    const QByteArray fileId = folderInfo->_fileId;
    auto encryptFolder = [this, alias, path, fileId] { encryptSubfolder(alias, path, fileId); };

    Folder *folder = folderInfo->_folder;
    // The virtual files text is used only for the Windows Cloud Files mode; folders with another
    // mode, or without virtual files, get the plain confirmation.
    if (folder->virtualFilesEnabled() && folder->vfs().mode() == Vfs::WindowsCfApi) {
        confirmFolderEncryptionWithVirtualFiles(this, encryptFolder);
    } else {
        confirmFolderEncryption(this, encryptFolder);
    }
}

void AccountSettings::encryptSubfolder(const QString &alias, const QString &path, const QByteArray &fileId)
{
    // Looked up by alias because the sync folder may have been removed while the confirmation box
    // was open.
    Folder *folder = FolderMan::instance()->folder(alias);
    if (!folder) {
        qCWarning(lcAccountSettings) << "Could not encrypt folder because folder" << alias << "does not exist anymore";
        QMessageBox::warning(nullptr, tr("Encryption failed"),
            tr("Could not encrypt folder because the folder does not exist anymore"));
        return;
    }
    // The job gets the path without its trailing slash, so "Docs/" becomes "Docs"; a path without
    // one is unchanged.
    QString subPath = path;
    if (subPath.endsWith(QLatin1Char('/'))) {
        subPath.chop(1);
    }
    auto *job = new EncryptFolderJob(
        _accountState->account(), &folder->journalDb(), subPath, subPath, folder->remotePath(), fileId, nullptr, {});
    // As a child of the page the job cannot outlive it; normally slotEncryptFolderFinished deletes
    // it sooner.
    job->setParent(this);
    // Alias and path travel with the job, so the finished slot can find the row again without
    // holding pointers to the folder or the model's data.
    job->setProperty("folder", alias);
    job->setProperty("path", path);
    connect(job, &EncryptFolderJob::finished, this, &AccountSettings::slotEncryptFolderFinished);
    job->start();
}

// Reports any error text and then refreshes the list in either case. The status number is only
// logged; the error text decides whether a warning is shown.
void AccountSettings::slotEncryptFolderFinished(int status)
{
    qCInfo(lcAccountSettings) << "Current folder encryption status code:" << status;
    auto *job = qobject_cast<EncryptFolderJob *>(sender());
    if (!job) {
        return;
    }
    if (!job->errorString().isEmpty()) {
        QMessageBox::warning(nullptr, tr("Warning"), job->errorString());
    }
    // Looked up again: the folder and the listed row may be gone by now, and
    // only a row that still exists is listed again.
    Folder *folder = FolderMan::instance()->folder(job->property("folder").toString());
    QString path = job->property("path").toString();
    if (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    const QModelIndex index = folder ? _model->indexOfPath(folder, path) : QModelIndex();
    // The parent is fetched again because the encrypted sub-folder is one of its listed children.
    // An invalid index, or a parent without item data, skips the refresh.
    if (index.isValid() && _model->itemInfo(index.parent())) {
        _model->refetch(index.parent());
    }
    // Deferred, because the job is still emitting the signal that called this slot.
    job->deleteLater();
}

} // namespace FHX
