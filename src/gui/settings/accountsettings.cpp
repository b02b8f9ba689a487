/*
 * Builds and runs the settings page of one account: connection status, encryption area, folder
 * tree with its selective-sync bar and big-folder notice, and network settings. The constructor
 * creates the widgets through buildForm() first, then wires the tree model, the account state and
 * the quota to slots here. Account state and quota changes both end in slotAccountStateChanged(),
 * which rewrites the status label and decides whether the tree may be opened. Model changes and
 * tree expansion lead to refreshSelectiveSyncStatus(), which rebuilds the notice from the folders'
 * journals, and links in that notice come back through slotLinkActivated() to select the folder in
 * the tree.
 */
#include "settings/accountsettings.h"

#include "accounts/accountmanager.h"
#include "folders/folderman.h"
#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusview.h"
#include "settings/mousecursorchanger.h"
#include "settings/networksettings.h"
#include "dialogs/sslbutton.h"
#include "widgets/tooltipupdater.h"

#include "core/abstractcredentials.h"
#include "account/account.h"
#include "common/utility.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "e2ee/clientsideencryption.h"
#include "widgets/guiutility.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QEvent>
#include <QtCore/QPropertyAnimation>
#include <QtGui/QAction>
#include <QtGui/QCursor>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QToolTip>

namespace FHX {

// The category's threshold is info, so the qCDebug output in showConnectionLabel() stays silent
// unless logging rules switch it on, while the warning in slotLinkActivated() is printed by
// default.
Q_LOGGING_CATEGORY(lcAccountSettings, "stratovel.gui.account.settings", QtInfoMsg)

namespace {

// Makes an unframed container owned by its parent. The object name is the handle by which style
// sheets and findChild() can reach it, so renaming one can break such a lookup without a compile
// error.
QFrame *panel(const QString &name, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setFrameShape(QFrame::NoFrame);
    return frame;
}

// Only the weight is changed on a copy of the label's own font, so family and size still follow
// the application's font.
QLabel *panelTitle(const QString &name, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    QFont font = label->font();
    font.setWeight(QFont::Bold);
    label->setFont(font);
    return label;
}

} // namespace

// Creates the widget tree by hand and stores in `ui` the widgets that other methods need. Each
// widget gets a parent here, so Qt deletes them with the page and the `ui` pointers own nothing.
// It must run once, before anything touches `ui`. Texts set here for the connection label are
// placeholders that the constructor replaces.
void AccountSettings::buildForm()
{
    setObjectName(QStringLiteral("FHX__AccountSettings"));
    resize(1028, 871);
    setWindowTitle(QStringLiteral("Form"));

    auto *verticalLayout_2 = new QVBoxLayout(this);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);

    // Account status, with the encryption area below it.
    ui.accountStatusPanel = panel(QStringLiteral("accountStatusPanel"), this);
    auto *accountStatusLayout = new QVBoxLayout(ui.accountStatusPanel);
    accountStatusLayout->setObjectName(QStringLiteral("accountStatusLayout"));
    accountStatusLayout->setContentsMargins(0, 0, 0, 0);
    ui.accountStatus = new QWidget(ui.accountStatusPanel);
    ui.accountStatus->setObjectName(QStringLiteral("accountStatus"));
    auto *gridLayout_2 = new QGridLayout(ui.accountStatus);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    ui.sslButton = new SslButton(ui.accountStatus);
    ui.sslButton->setObjectName(QStringLiteral("sslButton"));
    ui.sslButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    gridLayout_2->addWidget(ui.sslButton, 0, 0);
    ui.connectLabel = new QLabel(tr("Connected with <server> as <user>"), ui.accountStatus);
    ui.connectLabel->setObjectName(QStringLiteral("connectLabel"));
    ui.connectLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    // The status texts carry an HTML link to the server, so the label is fixed to rich text.
    // Whatever goes into it from outside must therefore be escaped first, as
    // slotAccountStateChanged() and showConnectionLabel() do.
    ui.connectLabel->setTextFormat(Qt::RichText);
    ui.connectLabel->setWordWrap(true);
    ui.connectLabel->setOpenExternalLinks(true);
    gridLayout_2->addWidget(ui.connectLabel, 0, 1);
    accountStatusLayout->addWidget(ui.accountStatus);

    ui.encryptionMessage = new QWidget(ui.accountStatusPanel);
    ui.encryptionMessage->setObjectName(QStringLiteral("encryptionMessage"));
    auto *encryptionMessageLayout = new QVBoxLayout(ui.encryptionMessage);
    encryptionMessageLayout->setObjectName(QStringLiteral("encryptionMessageLayout"));
    // Created without a parent: addLayout() below hands it to the enclosing layout, which then
    // owns it. The other nested layouts in this method work the same way.
    auto *encryptionMessageHeaderLayout = new QHBoxLayout;
    encryptionMessageHeaderLayout->setObjectName(QStringLiteral("encryptionMessageHeaderLayout"));
    ui.encryptionMessageIcon = new QLabel(ui.encryptionMessage);
    ui.encryptionMessageIcon->setObjectName(QStringLiteral("encryptionMessageIcon"));
    ui.encryptionMessageIcon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    ui.encryptionMessageIcon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    encryptionMessageHeaderLayout->addWidget(ui.encryptionMessageIcon);
    ui.encryptionMessageLabel = new QLabel(ui.encryptionMessage);
    ui.encryptionMessageLabel->setObjectName(QStringLiteral("encryptionMessageLabel"));
    ui.encryptionMessageLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    ui.encryptionMessageLabel->setWordWrap(true);
    encryptionMessageHeaderLayout->addWidget(ui.encryptionMessageLabel);
    encryptionMessageLayout->addLayout(encryptionMessageHeaderLayout);
    // Left empty here and kept in `ui`, because buttons and stretch are added to this row after
    // the form is built.
    ui.encryptionMessageButtonsLayout = new QHBoxLayout;
    ui.encryptionMessageButtonsLayout->setObjectName(QStringLiteral("encryptionMessageButtonsLayout"));
    encryptionMessageLayout->addLayout(ui.encryptionMessageButtonsLayout);
    accountStatusLayout->addWidget(ui.encryptionMessage);
    verticalLayout_2->addWidget(ui.accountStatusPanel);

    // The virtual files panel, kept hidden.
    ui.fileProviderPanel = panel(QStringLiteral("fileProviderPanel"), this);
    // With a vertical Minimum policy the size hint is the lower bound, so a short window cannot
    // squeeze the panel below its contents. The other two panels with a title use the same policy.
    ui.fileProviderPanel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto *fileProviderPanelLayout = new QVBoxLayout(ui.fileProviderPanel);
    fileProviderPanelLayout->setObjectName(QStringLiteral("fileProviderPanelLayout"));
    fileProviderPanelLayout->addWidget(
        panelTitle(QStringLiteral("fileProviderPanelTitle"), tr("Virtual files"), ui.fileProviderPanel));
    ui.fileProviderPanelContents = new QWidget(ui.fileProviderPanel);
    ui.fileProviderPanelContents->setObjectName(QStringLiteral("fileProviderPanelContents"));
    fileProviderPanelLayout->addWidget(ui.fileProviderPanelContents);
    verticalLayout_2->addWidget(ui.fileProviderPanel);

    // The folder tree with the selective-sync bar and the big-folder notice.
    ui.syncFoldersPanel = panel(QStringLiteral("syncFoldersPanel"), this);
    ui.syncFoldersPanel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto *syncFoldersPanelLayout = new QVBoxLayout(ui.syncFoldersPanel);
    syncFoldersPanelLayout->setObjectName(QStringLiteral("syncFoldersPanelLayout"));
    syncFoldersPanelLayout->addWidget(
        panelTitle(QStringLiteral("syncFoldersPanelTitle"), tr("Classic sync"), ui.syncFoldersPanel));
    ui.syncFoldersPanelContents = new QWidget(ui.syncFoldersPanel);
    ui.syncFoldersPanelContents->setObjectName(QStringLiteral("syncFoldersPanelContents"));
    auto *syncFoldersLayout = new QVBoxLayout(ui.syncFoldersPanelContents);
    syncFoldersLayout->setObjectName(QStringLiteral("syncFoldersLayout"));
    syncFoldersLayout->setContentsMargins(0, 0, 0, 0);

    ui._folderList = new FolderStatusView(ui.syncFoldersPanelContents);
    ui._folderList->setObjectName(QStringLiteral("_folderList"));
    // Makes the view emit customContextMenuRequested instead of handling the menu itself; the
    // constructor connects that signal to the slot that also serves the "more" button of a folder
    // row.
    ui._folderList->setContextMenuPolicy(Qt::CustomContextMenu);
    ui._folderList->setAutoFillBackground(false);
    ui._folderList->setFrameShape(QFrame::NoFrame);
    // The view's size hint follows its rows. A changed row count has to be announced to the
    // layout, which is why the constructor connects the model's row and reset signals to
    // updateGeometry().
    ui._folderList->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    ui._folderList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui._folderList->setAnimated(true);
    syncFoldersLayout->addWidget(ui._folderList);

    // The bar for pending checkbox changes: a removal warning on the left and Cancel and Apply on
    // the right. Label, buttons and the bar itself are shown and hidden separately, so a change to
    // one of them must keep slotHideSelectiveSyncWidget() and slotSelectiveSyncChanged() in step.
    ui.selectiveSyncStatus = new QWidget(ui.syncFoldersPanelContents);
    ui.selectiveSyncStatus->setObjectName(QStringLiteral("selectiveSyncStatus"));
    auto *horizontalLayout_3 = new QHBoxLayout(ui.selectiveSyncStatus);
    auto *verticalLayout_3 = new QVBoxLayout;
    ui.selectiveSyncLabel = new QLabel(tr("Unchecked folders will be <b>removed</b> from your local file system and "
                                          "will not be synchronized to this computer anymore"),
        ui.selectiveSyncStatus);
    ui.selectiveSyncLabel->setObjectName(QStringLiteral("selectiveSyncLabel"));
    ui.selectiveSyncLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
    ui.selectiveSyncLabel->setTextFormat(Qt::RichText);
    ui.selectiveSyncLabel->setWordWrap(true);
    ui.selectiveSyncLabel->setOpenExternalLinks(true);
    verticalLayout_3->addWidget(ui.selectiveSyncLabel);
    horizontalLayout_3->addLayout(verticalLayout_3);
    ui.selectiveSyncButtons = new QWidget(ui.selectiveSyncStatus);
    ui.selectiveSyncButtons->setObjectName(QStringLiteral("selectiveSyncButtons"));
    auto *horizontalLayout = new QHBoxLayout(ui.selectiveSyncButtons);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    ui.selectiveSyncCancel = new QPushButton(tr("Cancel"), ui.selectiveSyncButtons);
    ui.selectiveSyncCancel->setObjectName(QStringLiteral("selectiveSyncCancel"));
    ui.selectiveSyncCancel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Maximum);
    horizontalLayout->addWidget(ui.selectiveSyncCancel);
    ui.selectiveSyncApply = new QPushButton(tr("Apply"), ui.selectiveSyncButtons);
    ui.selectiveSyncApply->setObjectName(QStringLiteral("selectiveSyncApply"));
    ui.selectiveSyncApply->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Maximum);
    horizontalLayout->addWidget(ui.selectiveSyncApply);
    horizontalLayout_3->addWidget(ui.selectiveSyncButtons);
    syncFoldersLayout->addWidget(ui.selectiveSyncStatus);

    // Notice about folders that still wait for a decision. Its text comes from
    // refreshSelectiveSyncStatus(), and its visibility depends on whether that text is empty.
    ui.bigFolderUi = new QWidget(ui.syncFoldersPanelContents);
    ui.bigFolderUi->setObjectName(QStringLiteral("bigFolderUi"));
    auto *verticalLayout = new QVBoxLayout(ui.bigFolderUi);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    // Unlike the other labels with links, this one does not open links externally: its links name
    // folders in the tree, and linkActivated is emitted for them so that slotLinkActivated() can
    // handle them.
    ui.selectiveSyncNotification = new QLabel(ui.bigFolderUi);
    ui.selectiveSyncNotification->setObjectName(QStringLiteral("selectiveSyncNotification"));
    ui.selectiveSyncNotification->setStyleSheet(QStringLiteral("color: red"));
    ui.selectiveSyncNotification->setWordWrap(true);
    verticalLayout->addWidget(ui.selectiveSyncNotification);
    auto *horizontalLayout_2 = new QHBoxLayout;
    // The expanding spacer takes the spare width and pushes the three buttons to the end of the
    // row.
    horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    ui.bigFolderSyncAll = new QPushButton(tr("Synchronize all"), ui.bigFolderUi);
    ui.bigFolderSyncAll->setObjectName(QStringLiteral("bigFolderSyncAll"));
    horizontalLayout_2->addWidget(ui.bigFolderSyncAll);
    ui.bigFolderSyncNone = new QPushButton(tr("Synchronize none"), ui.bigFolderUi);
    ui.bigFolderSyncNone->setObjectName(QStringLiteral("bigFolderSyncNone"));
    horizontalLayout_2->addWidget(ui.bigFolderSyncNone);
    ui.bigFolderApply = new QPushButton(tr("Apply manual changes"), ui.bigFolderUi);
    ui.bigFolderApply->setObjectName(QStringLiteral("bigFolderApply"));
    horizontalLayout_2->addWidget(ui.bigFolderApply);
    verticalLayout->addLayout(horizontalLayout_2);
    syncFoldersLayout->addWidget(ui.bigFolderUi);
    syncFoldersPanelLayout->addWidget(ui.syncFoldersPanelContents);
    verticalLayout_2->addWidget(ui.syncFoldersPanel);

    // Connection settings: the account's network page goes here.
    ui.connectionSettingsPanel = panel(QStringLiteral("connectionSettingsPanel"), this);
    ui.connectionSettingsPanel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto *connectionSettingsPanelLayout = new QVBoxLayout(ui.connectionSettingsPanel);
    connectionSettingsPanelLayout->addWidget(
        panelTitle(QStringLiteral("connectionSettingsPanelTitle"), tr("Connection settings"), ui.connectionSettingsPanel));
    ui.connectionSettingsPanelContents = new QWidget(ui.connectionSettingsPanel);
    ui.connectionSettingsPanelContents->setObjectName(QStringLiteral("connectionSettingsPanelContents"));
    connectionSettingsPanelLayout->addWidget(ui.connectionSettingsPanelContents);
    verticalLayout_2->addWidget(ui.connectionSettingsPanel);

    // Takes the height that is left over, so the panels stay together at the top instead of being
    // spread over a tall window.
    verticalLayout_2->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));
}

// Wires the page in a fixed order: widgets, model and delegate, signals, then one explicit run of
// the state slot to show the present state. The account state must not be null, since it is used
// here without a check, although some slots do test it.
AccountSettings::AccountSettings(AccountState *accountState, QWidget *parent)
    : QWidget(parent)
    , _model(new FolderStatusModel)
    , _accountState(accountState)
    , _userInfo(accountState, false, true)
{
    buildForm();

    // The model gets its account before the view is attached below, so the view never sees it
    // without one. It was created without a parent in the initializer list; setParent() hands its
    // lifetime to the page.
    _model->setAccountState(_accountState);
    _model->setParent(this);
    auto *delegate = new FolderStatusDelegate;
    delegate->setParent(this);

    // The contents widgets paint no background of their own, so that of the panels around them
    // shows through. The tree and its viewport get the same treatment further down; the viewport
    // is a separate widget and needs its own calls.
    for (QWidget *w : {ui.syncFoldersPanelContents, ui.fileProviderPanelContents, ui.connectionSettingsPanelContents}) {
        w->setAutoFillBackground(false);
        w->setAttribute(Qt::WA_StyledBackground, false);
        w->setContentsMargins(0, 0, 0, 0);
    }

    // The delegate does not learn of a style change by itself: slotStyleChanged() re-emits it as
    // styleChanged, and this connection passes it on.
    connect(this, &AccountSettings::styleChanged, delegate, &FolderStatusDelegate::slotStyleChanged);

    ui._folderList->header()->hide();
    ui._folderList->setAutoFillBackground(false);
    ui._folderList->setAttribute(Qt::WA_StyledBackground, false);
    ui._folderList->viewport()->setAutoFillBackground(false);
    ui._folderList->viewport()->setAttribute(Qt::WA_StyledBackground, false);
    ui._folderList->setItemDelegate(delegate);
    ui._folderList->setModel(_model);
    ui._folderList->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    ui._folderList->setMinimumWidth(300);
    new ToolTipUpdater(ui._folderList);

    ui.fileProviderPanel->setVisible(false);

    // Proxy and bandwidth settings exist per account only: its network page
    // sits in the connection settings panel, without margins of its own.
    auto *connectionSettingsLayout = new QVBoxLayout(ui.connectionSettingsPanelContents);
    auto *networkSettings = new NetworkSettings(_accountState->account(), ui.connectionSettingsPanelContents);
    // The layout is checked because the page may have none, in which case there are no margins to
    // remove.
    if (networkSettings->layout()) {
        networkSettings->layout()->setContentsMargins(0, 0, 0, 0);
    }
    connectionSettingsLayout->setContentsMargins(0, 0, 0, 0);
    connectionSettingsLayout->setSpacing(0);
    connectionSettingsLayout->addWidget(networkSettings, 1);

    // The helper needs its view and model set before it is installed as an event filter, since
    // events may reach it from then on.
    auto *mouseCursorChanger = new MouseCursorChanger(this);
    mouseCursorChanger->view = ui._folderList;
    mouseCursorChanger->model = _model;
    // Without mouse tracking a widget receives move events only while a button is held down, so a
    // filter on the view would miss plain pointer movement.
    ui._folderList->setAttribute(Qt::WA_MouseTracking);
    ui._folderList->setAttribute(Qt::WA_Hover);
    ui._folderList->installEventFilter(mouseCursorChanger);

    connect(this, &AccountSettings::removeAccountFolders, AccountManager::instance(),
        &AccountManager::removeAccountFolders);
    connect(ui._folderList, &QWidget::customContextMenuRequested, this,
        &AccountSettings::slotCustomContextMenuRequested);
    connect(ui._folderList, &QAbstractItemView::clicked, this, &AccountSettings::slotFolderListClicked);
    // Opening or closing a row refreshes the notice too, because an undecided folder is shown as a
    // link only while the model has an index for it.
    connect(ui._folderList, &QTreeView::expanded, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(ui._folderList, &QTreeView::collapsed, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(ui.selectiveSyncNotification, &QLabel::linkActivated, this, &AccountSettings::slotLinkActivated);
    connect(_model, &FolderStatusModel::suggestExpand, ui._folderList, &QTreeView::expand);
    connect(_model, &FolderStatusModel::dirtyChanged, this, &AccountSettings::refreshSelectiveSyncStatus);
    // Fills the notice once for the present journals; later refreshes come from the signals
    // connected around this call.
    refreshSelectiveSyncStatus();
    connect(_model, &QAbstractItemModel::rowsInserted, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(_model, &QAbstractItemModel::rowsInserted, ui._folderList, &QWidget::updateGeometry);
    connect(_model, &QAbstractItemModel::rowsRemoved, ui._folderList, &QWidget::updateGeometry);
    connect(_model, &QAbstractItemModel::modelReset, ui._folderList, &QWidget::updateGeometry);

    // The actions are added to the page itself and have no menu or button, so their shortcuts work
    // through the widget they are attached to. F6 schedules the current folder and Ctrl+F6 does so
    // with a forced remote discovery.
    auto *syncNowAction = new QAction(this);
    syncNowAction->setShortcut(QKeySequence(Qt::Key_F6));
    connect(syncNowAction, &QAction::triggered, this, &AccountSettings::slotScheduleCurrentFolder);
    addAction(syncNowAction);
    auto *syncNowWithRemoteDiscovery = new QAction(this);
    syncNowWithRemoteDiscovery->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F6));
    connect(syncNowWithRemoteDiscovery, &QAction::triggered, this,
        &AccountSettings::slotScheduleCurrentFolderForceRemoteDiscovery);
    addAction(syncNowWithRemoteDiscovery);

    // Puts the selective-sync bar in its hidden start state, with Apply disabled, before
    // dataChanged is connected below and can bring it up.
    slotHideSelectiveSyncWidget();
    ui.bigFolderUi->setVisible(false);
    connect(_model, &QAbstractItemModel::dataChanged, this, &AccountSettings::slotSelectiveSyncChanged);
    // Qt calls slots in the order they were connected, so a click on Apply or Cancel hides the bar
    // first and then lets the model apply or reset. Signals the model sends while doing so find
    // the bar already hidden.
    connect(ui.selectiveSyncApply, &QAbstractButton::clicked, this, &AccountSettings::slotHideSelectiveSyncWidget);
    connect(ui.selectiveSyncCancel, &QAbstractButton::clicked, this, &AccountSettings::slotHideSelectiveSyncWidget);
    connect(ui.selectiveSyncApply, &QAbstractButton::clicked, _model, &FolderStatusModel::slotApplySelectiveSync);
    connect(ui.selectiveSyncCancel, &QAbstractButton::clicked, _model, &FolderStatusModel::resetFolders);
    connect(ui.bigFolderApply, &QAbstractButton::clicked, _model, &FolderStatusModel::slotApplySelectiveSync);
    connect(ui.bigFolderSyncAll, &QAbstractButton::clicked, _model, &FolderStatusModel::slotSyncAllPendingBigFolders);
    connect(ui.bigFolderSyncNone, &QAbstractButton::clicked, _model, &FolderStatusModel::slotSyncNoPendingBigFolders);
    // A changed folder list makes the model rebuild its rows, the same reset that Cancel uses, so
    // checkbox changes not yet applied do not survive it.
    connect(FolderMan::instance(), &FolderMan::folderListChanged, _model, &FolderStatusModel::resetFolders);
    connect(this, &AccountSettings::folderChanged, _model, &FolderStatusModel::resetFolders);

    // Encryption setup is run here only for an account that is already connected. Otherwise a
    // plain text stands in, and slotAccountStateChanged() does the setup on the first connected
    // state that finds _e2eSetupDone unset.
    if (_accountState->isConnected()) {
        setupE2eEncryption();
    } else {
        ui.encryptionMessageLabel->setText(tr("End-to-end encryption has not been initialized on this account."));
    }
    ui.encryptionMessageLabel->setTextFormat(Qt::RichText);
    ui.encryptionMessageLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    ui.encryptionMessageLabel->setOpenExternalLinks(true);
    ui.encryptionMessageButtonsLayout->addStretch();
    showEncryptionMessageIcon(QIcon());

    // Only a start value: the direct call of slotAccountStateChanged() below replaces it before
    // the constructor returns.
    ui.connectLabel->setText(tr("No account configured."));

    // The signal reports changes only, so the slot is also called once by hand for the state the
    // account is in now.
    connect(_accountState, &AccountState::stateChanged, this, &AccountSettings::slotAccountStateChanged);
    slotAccountStateChanged();

    connect(&_userInfo, &UserInfo::quotaUpdated, this, &AccountSettings::slotUpdateQuota);

    customizeStyle();
    // The hardware-token discovery dialog belongs to the tray window, which
    // connects to the encryption object's token signals itself.
}

AccountSettings::~AccountSettings() = default;

// The width is fixed at 720 whatever the contents ask for, while the height still follows the
// layout. Long server names therefore wrap in the label instead of widening the preferred size.
QSize AccountSettings::sizeHint() const
{
    return {720, QWidget::sizeHint().height()};
}

// Does nothing until _homeUrl holds a valid address, so it may be called at any time.
void AccountSettings::slotOpenFH()
{
    if (_homeUrl.isValid()) {
        Utility::openBrowser(_homeUrl);
    }
}

// Goes by the tree's current index, so a row below a folder is asked for its alias too. The result
// is empty when nothing is current.
QString AccountSettings::selectedFolderAlias() const
{
    const QModelIndex selected = ui._folderList->selectionModel()->currentIndex();
    if (!selected.isValid()) {
        return {};
    }
    return _model->data(selected, FolderStatusModel::FolderAliasRole).toString();
}

// Splits a click by where it landed, since buttons in the tree are painted by the delegate and are
// not widgets. Rows with the add button are settled first; for a root folder the order is "more"
// button, message area, then the rest of the row, which toggles expansion. Clicks on rows of other
// kinds have no effect here.
void AccountSettings::slotFolderListClicked(const QModelIndex &indx)
{
    if (indx.data(FolderStatusModel::AddButtonRole).toBool()) {
        // Row rectangles are in viewport coordinates while this maps to the view. The two agree
        // because the view has no frame and its header is hidden; bringing either back would shift
        // the hit areas.
        const QPoint pos = ui._folderList->mapFromGlobal(QCursor::pos());
        QStyleOptionViewItem opt;
        opt.initFrom(ui._folderList);
        const QRect btnRect = ui._folderList->visualRect(indx);
        const QSize btnSize = ui._folderList->itemDelegateForIndex(indx)->sizeHint(opt, indx);
        // The row spans the view, but the button takes only its size hint at the leading edge,
        // mirrored for right-to-left. With a row 600 wide from x 0 and a button 120 wide, the hit
        // area is x 0 to 119 left-to-right and 480 to 599 right-to-left.
        const QRect actual = QStyle::visualRect(opt.direction, btnRect, QRect(btnRect.topLeft(), btnSize));
        if (!actual.contains(pos)) {
            return;
        }
        // A disabled add row explains itself: its tooltip text is shown at the pointer at once
        // instead of the folder wizard being started.
        if (indx.flags() & Qt::ItemIsEnabled) {
            slotAddFolder();
        } else {
            QToolTip::showText(QCursor::pos(), _model->data(indx, Qt::ToolTipRole).toString(), this);
        }
        return;
    }
    if (_model->classify(indx) == FolderStatusModel::RootFolder) {
        const QPoint pos = ui._folderList->mapFromGlobal(QCursor::pos());
        const QRect rect = ui._folderList->visualRect(indx);
        if (FolderStatusDelegate::moreButtonRect(rect, layoutDirection()).contains(pos)) {
            slotCustomContextMenuRequested(pos);
            return;
        }
        if (FolderStatusDelegate::messageAreaRect(rect).contains(pos)) {
            Q_EMIT showIssuesList(_accountState);
            return;
        }
        // setExpanded() works even when setItemsExpandable(false) is in force, as that setting
        // only limits the user's own actions in the view. The state must therefore be checked here
        // to keep the tree closed while not connected.
        if (_accountState && _accountState->state() == AccountState::Connected) {
            ui._folderList->setExpanded(indx, !ui._folderList->isExpanded(indx));
        }
    }
}

// Redraws everything that depends on the connection: lock button, folder states, status label,
// tree and notice. It can be called repeatedly, and slotUpdateQuota() uses it simply to rebuild
// the label. A missing account state is treated as Disconnected, and the label then says that no
// connection is configured.
void AccountSettings::slotAccountStateChanged()
{
    const AccountState::State state = _accountState ? _accountState->state() : AccountState::Disconnected;
    // An account between two checks (a changed proxy, say) is connecting,
    // not missing: "no connection configured" is for a page without one.
    if (_accountState) {
        // The connection's lock stays as it was until the check tells.
        if (state != AccountState::Disconnected) {
            ui.sslButton->setAccountState(_accountState);
        }
        const auto folders = FolderMan::instance()->map();
        // The map holds the folders of every account, and all of them are passed to the model
        // without filtering here.
        for (Folder *folder : folders) {
            _model->slotUpdateFolderState(folder);
        }

        const AccountPtr account = _accountState->account();
        // The link goes to the browser and its history: never with the
        // user's name or password in it.
        QUrl safeUrl(account->url());
        safeUrl.setUserInfo(QString());
        const QString safeText = Utility::escape(safeUrl.toString());
        // The two-argument arg() replaces both markers in one pass. A percent sequence in the
        // address, such as "%20", is thus never taken for a marker, which could happen with two
        // chained calls. The link and its text are the same escaped string.
        const QString server = QStringLiteral("<a href=\"%1\">%2</a>").arg(safeText, safeText);
        QString serverWithUser = server;
        // The user is named only when credentials exist; without them serverWithUser is the bare
        // server link. The display name is preferred and the credentials' user name is the
        // fallback.
        if (AbstractCredentials *cred = account->credentials()) {
            QString user = account->davDisplayName();
            if (user.isEmpty()) {
                user = cred->user();
            }
            serverWithUser = tr("%1 as %2").arg(server, Utility::escape(user));
        }

        switch (state) {
        case AccountState::Connected: {
            QStringList errors;
            if (account->serverVersionUnsupported()) {
                // Escaped with the other errors when shown, once.
                errors << tr("The server version %1 is unsupported! Proceed at your own risk.")
                              .arg(account->serverVersion());
            }
            showConnectionLabel(_quotaText.isEmpty() ? tr("Connected to %1.").arg(serverWithUser)
                                                     : tr("Connected to %1 (%2).").arg(serverWithUser, _quotaText),
                errors);
            break;
        }
        case AccountState::ServiceUnavailable:
            showConnectionLabel(tr("Server %1 is temporarily unavailable.").arg(server));
            break;
        case AccountState::MaintenanceMode:
            showConnectionLabel(tr("Server %1 is currently in maintenance mode.").arg(server));
            break;
        case AccountState::RedirectDetected:
            showConnectionLabel(
                tr("Server %1 is currently being redirected, or your connection is behind a captive portal.").arg(server));
            break;
        case AccountState::SignedOut:
            showConnectionLabel(tr("Signed out from %1.").arg(serverWithUser));
            break;
        case AccountState::AskingCredentials:
        case AccountState::Disconnected:
            showConnectionLabel(tr("Connecting to %1…").arg(serverWithUser));
            break;
        case AccountState::NetworkError:
            showConnectionLabel(tr("Unable to connect to %1.").arg(Utility::escape(Theme::instance()->appNameGUI())),
                _accountState->connectionErrors());
            break;
        case AccountState::ConfigurationError:
            showConnectionLabel(tr("Server configuration error: %1 at %2.")
                                    .arg(Utility::escape(Theme::instance()->appNameGUI()), server),
                _accountState->connectionErrors());
            break;
        case AccountState::NeedToSignTermsOfService:
            showConnectionLabel(tr("You need to accept the terms of service at %1.").arg(server));
            break;
        }
    } else {
        showConnectionLabel(
            tr("No %1 connection configured.").arg(Utility::escape(Theme::instance()->appNameGUI())));
    }

    // Keeps the user from opening rows unless connected. It does not close rows that are already
    // open; the branches below do that for the states that need it.
    ui._folderList->setItemsExpandable(state == AccountState::Connected);

    if (state == AccountState::Connected) {
        // A dirty model holds checkbox changes not yet applied, so its folders are opened to keep
        // those changes in view after a reconnect.
        if (_model->isDirty()) {
            doExpand();
        }
        // A listing the last new connection cut short.
        for (int i = 0; i < _model->rowCount(); ++i) {
            const QModelIndex idx = _model->index(i);
            if (_model->canFetchMore(idx)) {
                _model->fetchMore(idx);
            }
        }
        // An account that connects after the page was built gets its
        // encryption area set up then.
        if (!_e2eSetupDone) {
            setupE2eEncryption();
        }
        refreshSelectiveSyncStatus();
        checkClientSideEncryptionState();
    } else if (state == AccountState::Disconnected) {
        // A check of the connection is under way (a changed proxy, say): the
        // tree waits for its outcome, so the page does not shrink under the
        // user's pointer for a moment.
        refreshSelectiveSyncStatus();
    } else {
        // In the other states, such as signed out or a network error, the folders are closed,
        // since setItemsExpandable() alone would leave open rows standing.
        for (int i = 0; i < _model->rowCount(); ++i) {
            const QModelIndex idx = _model->index(i);
            if (ui._folderList->isExpanded(idx)) {
                ui._folderList->setExpanded(idx, false);
            }
        }
        refreshSelectiveSyncStatus();
    }
}

// Shows the message, which must already be escaped HTML because it may contain links, with
// optional plain-text errors below it. The error list is taken by value, so it can be escaped and
// extended here without touching the caller's. Callers must not escape errors themselves, or
// entities would show up as text.
void AccountSettings::showConnectionLabel(const QString &message, QStringList errors)
{
    const QString errStyle = QStringLiteral("color:#ffffff; background-color:#bb4d4d;padding:5px;"
                                            "border-width: 1px; border-style: solid; border-color: #aaaaaa;"
                                            "border-radius:5px;");
    if (errors.isEmpty()) {
        QString msg = message;
        Theme::replaceLinkColorStringBackgroundAware(msg);
        ui.connectLabel->setText(msg);
        ui.connectLabel->setToolTip(QString());
        ui.connectLabel->setStyleSheet(QString());
    } else {
        // Connection errors come from the network and the server: shown as
        // text, not as markup.
        for (auto &error : errors) {
            error = Utility::escape(error);
        }
        // The message is put in front only after the loop has escaped the errors; doing it earlier
        // would turn its links into visible markup.
        errors.prepend(message);
        QString msg = errors.join(QLatin1String("<br>"));
        qCDebug(lcAccountSettings) << msg;
        // The error style brings its own dark red background, so the link color is a fixed light
        // one here, whereas the plain case adapts it to the current background.
        Theme::replaceLinkColorString(msg, QColor(0xc1c8e6));
        ui.connectLabel->setText(msg);
        ui.connectLabel->setToolTip(QString());
        ui.connectLabel->setStyleSheet(errStyle);
    }
    ui.accountStatus->setVisible(!message.isEmpty());
}

// Turns the quota into the text that the connected label appends in brackets. A positive total
// gives used and total, 0 and -1 clear the text, and any other negative total, such as -3, gives
// the used amount alone. The text is kept in _quotaText, so later state changes show it again.
void AccountSettings::slotUpdateQuota(qint64 total, qint64 used)
{
    if (total > 0) {
        _quotaText = tr("%1 of %2 in use").arg(Utility::octetsToString(used), Utility::octetsToString(total));
    } else if (total == 0 || total == -1) {
        _quotaText.clear();
    } else {
        _quotaText = tr("%1 in use").arg(Utility::octetsToString(used));
    }
    slotAccountStateChanged();
}

// Recolors the links in the text already shown instead of rebuilding it from the account state, so
// it can run before or after any state change.
void AccountSettings::customizeStyle()
{
    QString msg = ui.connectLabel->text();
    Theme::replaceLinkColorStringBackgroundAware(msg);
    ui.connectLabel->setText(msg);
}

// Updates the page's own label and then passes the change on; the folder delegate is connected to
// the emitted signal.
void AccountSettings::slotStyleChanged()
{
    customizeStyle();
    Q_EMIT styleChanged();
}

// Hides the bar and its parts and disables Apply. slotSelectiveSyncChanged() is the counterpart
// that brings them back on the next checkbox change.
void AccountSettings::slotHideSelectiveSyncWidget()
{
    ui.selectiveSyncApply->setEnabled(false);
    ui.selectiveSyncStatus->setVisible(false);
    ui.selectiveSyncButtons->setVisible(false);
    ui.selectiveSyncLabel->hide();
}

// Reacts to a changed checkbox in the tree and slides the bar in or out to match the model's dirty
// flag. Other data changes, including those sent with an empty role list, are ignored. Only the
// first index of the changed range is looked at.
void AccountSettings::slotSelectiveSyncChanged(const QModelIndex &topLeft, const QModelIndex &, const QList<int> &roles)
{
    if (!roles.contains(Qt::CheckStateRole)) {
        return;
    }
    const auto *info = _model->itemInfo(topLeft);
    if (!info) {
        return;
    }
    // The removal warning appears when a folder was unchecked on a connected account. Checking a
    // folder again does not take it away, since another one may still be unchecked; it goes with
    // the bar.
    const bool showWarning = _model->isDirty() && _accountState->isConnected() && info->_checked == Qt::Unchecked;
    if (showWarning) {
        ui.selectiveSyncLabel->show();
    }

    const bool shouldBeVisible = _model->isDirty();
    // Must be read before the bar is shown below, or the comparison that decides on the animation
    // would find no difference. A page that is itself hidden counts as not visible here.
    const bool wasVisible = ui.selectiveSyncStatus->isVisible();
    if (shouldBeVisible) {
        ui.selectiveSyncStatus->setVisible(true);
    }
    ui.selectiveSyncApply->setEnabled(true);
    ui.selectiveSyncButtons->setVisible(true);

    if (shouldBeVisible != wasVisible) {
        // Taken after the label and buttons have been shown, so the height the animation runs to
        // has room for them.
        const auto hint = ui.selectiveSyncStatus->sizeHint();
        if (shouldBeVisible) {
            // The animation has no start value and begins at the property's current one. Setting 0
            // here makes the bar grow from nothing; without it, it would shrink from the unlimited
            // maximum.
            ui.selectiveSyncStatus->setMaximumHeight(0);
        }
        auto *anim = new QPropertyAnimation(ui.selectiveSyncStatus, "maximumHeight", ui.selectiveSyncStatus);
        anim->setEndValue(_model->isDirty() ? hint.height() : 0);
        anim->start(QAbstractAnimation::DeleteWhenStopped);
        // Lifts the limit once the animation is over. Left at the end value, the bar could not
        // grow when the warning wraps onto more lines, and after sliding out it would stay at
        // height 0 when shown again.
        connect(anim, &QPropertyAnimation::finished, anim, [this, shouldBeVisible] {
            ui.selectiveSyncStatus->setMaximumHeight(QWIDGETSIZE_MAX);
            if (!shouldBeVisible) {
                ui.selectiveSyncStatus->hide();
            }
        }, Qt::DirectConnection);
    }
}

// Rebuilds the big-folder notice from scratch. Each undecided path of this account's folders goes
// into one of two lists: paths found in the blacklist are not synchronized, the others are already
// synchronized and have grown. No entry in either list means no text and a hidden notice. It only
// reads journals, configuration and model, so it can be called as often as needed.
void AccountSettings::refreshSelectiveSyncStatus()
{
    QString msg;
    int cnt = 0;
    QString notSynced;
    QString grown;
    const QString separator = QStringLiteral(", ");
    Q_UNUSED(cnt)

    ui.bigFolderUi->setVisible(false);

    const auto folders = FolderMan::instance()->map();
    for (Folder *folder : folders) {
        if (folder->accountState() != _accountState) {
            continue;
        }
        bool ok = false;
        const QStringList undecidedList =
            folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok);
        QStringList blackList = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        blackList.sort();
        for (const QString &path : undecidedList) {
            const QString checkPath = Utility::trailingSlashPath(path);
            QString folderPath = path;
            // The model is asked without the trailing slash: "Photos/2020/" becomes "Photos/2020",
            // which is also the text shown to the user.
            if (folderPath.endsWith(QLatin1Char('/'))) {
                folderPath.chop(1);
            }
            const QModelIndex theIndx = _model->indexOfPath(folder, folderPath);
            QString entry;
            if (theIndx.isValid()) {
                // The link carries the path and the folder alias, and slotLinkActivated() takes it
                // apart at "?folder="; both places must change together. For path "Photos/2020"
                // and alias "3" the target is "Photos/2020?folder=3". Entries without an index
                // stay plain text, as there is no row to jump to.
                entry = QStringLiteral("<a href=\"%1?folder=%2\">%1</a>")
                            .arg(Utility::escape(folderPath), Utility::escape(folder->alias()));
            } else {
                // Remote names are text here too.
                entry = Utility::escape(folderPath);
            }
            // A reference picks the list, so the separator and the entry below are added to the
            // right one by the same code.
            QString &target = SyncJournalDb::findPathInSelectiveSyncList(blackList, checkPath) ? notSynced : grown;
            if (!target.isEmpty()) {
                target += separator;
            }
            target += entry;
        }
    }

    const ConfigFile cfg;
    if (!notSynced.isEmpty()) {
        QString prefix;
        // The wording follows the settings that can hold a folder back: without confirmation for
        // external storages only size is named, with it and a size limit both are, and without a
        // limit only external storage.
        if (!cfg.confirmExternalStorage()) {
            prefix = tr("There are folders that were not synchronized because they are too big: ");
        } else if (cfg.newBigFolderSizeLimit().first) {
            prefix = tr("There are folders that were not synchronized because they are too big or external storages: ");
        } else {
            prefix = tr("There are folders that were not synchronized because they are external storages: ");
        }
        msg = prefix + notSynced;
    }
    if (!grown.isEmpty()) {
        if (!msg.isEmpty()) {
            // The notice is rich text: a line break, not a new-line character.
            msg += QStringLiteral("<br>");
        }
        // Number and list go in through one arg() call, so a folder name containing "%1" or "%2"
        // stays as it is.
        msg += tr("There are folders that have grown in size beyond %1MB: %2")
                   .arg(QString::number(cfg.newBigFolderSizeLimit().second), grown);
    }
    ui.selectiveSyncNotification->setText(msg);
    ui.bigFolderUi->setVisible(!msg.isEmpty());
}

// Opens the tree at the folder named by a link of the big-folder notice. "Photos/2020?folder=3"
// gives path "Photos/2020" and alias "3"; a link without the "?folder=" part is ignored.
void AccountSettings::slotLinkActivated(const QString &link)
{
    const QStringList parts = link.split(QStringLiteral("?folder="));
    if (parts.size() < 2) {
        return;
    }
    QString path = parts.at(0);
    if (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    const QString alias = parts.at(1);
    Folder *folder = FolderMan::instance()->folder(alias);

    // An empty path stands for the folder's own root row, which is opened before the path inside
    // it is looked up.
    const QModelIndex folderIndx = _model->indexOfPath(folder, QString());
    if (folderIndx.isValid() && !ui._folderList->isExpanded(folderIndx)) {
        ui._folderList->setExpanded(folderIndx, true);
    }
    const QModelIndex indx = _model->indexOfPath(folder, path);
    if (!indx.isValid()) {
        qCWarning(lcAccountSettings) << "Unable to find a valid index for " << path;
        return;
    }
    // Opens the ancestors from the nearest one up to the top; the loop ends at the invalid index
    // that a top-level row has as its parent.
    QModelIndex parentIndx = _model->parent(indx);
    while (parentIndx.isValid()) {
        if (!ui._folderList->isExpanded(parentIndx)) {
            ui._folderList->setExpanded(parentIndx, true);
        }
        parentIndx = _model->parent(parentIndx);
    }
    // setCurrentIndex() selects according to the view's selection mode, so single selection is set
    // first to have the target row highlighted and not merely current.
    ui._folderList->setSelectionMode(QAbstractItemView::SingleSelection);
    ui._folderList->setCurrentIndex(indx);
    ui._folderList->scrollTo(indx);
}

// Opens the top-level rows only; rows further down keep their state.
void AccountSettings::doExpand()
{
    for (int i = 0; i < _model->rowCount(); ++i) {
        const QModelIndex idx = _model->index(i);
        if (!ui._folderList->isExpanded(idx)) {
            ui._folderList->setExpanded(idx, true);
        }
    }
}

// Ties the quota queries to the page being on screen: they are switched on when it is shown and
// off when it is hidden. The event is then passed on to QWidget in every case.
bool AccountSettings::event(QEvent *e)
{
    if (e->type() == QEvent::Hide || e->type() == QEvent::Show) {
        _userInfo.setEnabled(isVisible());
    }
    // With at most two top-level rows, for instance one folder and the add button, the first is
    // opened at once on showing. With more rows the tree is left as it is. For an empty model
    // index(0) is invalid and the view ignores it.
    if (e->type() == QEvent::Show && _model->rowCount() <= 2) {
        ui._folderList->setExpanded(_model->index(0), true);
    }
    return QWidget::event(e);
}

// Signs in when signed out and signs out in any other state, including while a connection attempt
// is running or has failed.
void AccountSettings::slotToggleSignInState()
{
    if (_accountState->isSignedOut()) {
        // Done before signIn(), so certificates rejected in the earlier session do not carry over
        // into the new attempt.
        _accountState->account()->resetRejectedCertificates();
        _accountState->signIn();
    } else {
        _accountState->signOut();
    }
}

} // namespace FHX
