/*
 * Builds the settings window: a vertical bar of page buttons beside a stack with one general page
 * and one page for each account. Choosing a page always goes through triggering its action, which
 * the exclusive group reports to slotSwitchPage, so button and page stay in step. accountAdded and
 * accountRemoved follow the account manager and keep the maps between actions, pages and accounts
 * consistent. Palette and style changes redraw the bar and are passed on to the pages by a signal.
 */
#include "settings/settingsdialog.h"

#include "account/account.h"
#include "accounts/accountmanager.h"
#include "settings/accountsettings.h"
#include "accounts/accountstate.h"
#include "app/fernholdgui.h"
#include "settings/generalsettings.h"
#include "widgets/toolbuttonaction.h"
#include "accounts/userinfo.h"

#include "config/configfile.h"
#include "config/theme.h"
#include "jobs/avatarjob.h"
#include "widgets/windowgeometry.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QActionGroup>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace FHX {

namespace {

    // The property under which an action remembers where its icon came from; applyStyle reads it
    // to draw the icon again in the new colours.
    const char iconPathProperty[] = "iconPath";
    const QString generalIconPath = QStringLiteral(":/client/theme/settings.svg");
    const QString accountIconPath = QStringLiteral(":/client/theme/account.svg");

    // The colours are palette roles, so the same text serves light and dark themes once it is
    // applied again.
    const QString toolBarStyle = QStringLiteral(
        "QToolBar { background: transparent; margin: 0; padding: 0; border: none; spacing: 0; } "
        "QToolBar QToolButton { background: transparent; border: none; margin: 0; padding: 8px 12px; font-size: 14px; border-radius: 8px; } "
        "QToolBar QToolBarExtension { padding: 0; } "
        "QToolBar QToolButton:checked { background: palette(highlight); color: palette(highlighted-text); }");

    // The selectors match object names, among them those set in buildWindowLayout and in the
    // constructor. Renaming such a widget silently drops its styling.
    const QString windowStyle = QStringLiteral(
        "#Settings { background: palette(window); border-radius: 0; }"
        "#settings_navigation_scroll { background: palette(alternate-base); border-radius: 12px; padding: 4px; }"
        "#settings_navigation { background: transparent; border: none; padding: 0px; }"
        "#settings_content, #settings_content_scroll { background: palette(window); border-radius: 12px; }"
        "#generalGroupBox, #advancedGroupBox, #aboutAndUpdatesGroupBox,"
        "#accountStatusPanel, #connectionSettingsPanel, #fileProviderPanel, #syncFoldersPanel { background: palette(alternate-base); "
        "border-radius: 10px; margin: 0px; padding: 6px; }"
        "#generalGroupBoxTitle, #advancedGroupBoxTitle, #aboutAndUpdatesGroupBoxTitle { margin-bottom: 6px; }");

    // The page stack takes its size from the page on show, not from the
    // largest page.
    class CurrentPageSizeStackedWidget : public QStackedWidget
    {
    public:
        using QStackedWidget::QStackedWidget;

        // Asks the page on show, and falls back to the frame's own hint while the stack is empty.
        // slotSwitchPage has to announce the new size, since the answer changes with the page.
        QSize sizeHint() const override
        {
            const QWidget *page = currentWidget();
            return page ? page->sizeHint() : QFrame::sizeHint();
        }

        QSize minimumSizeHint() const override
        {
            const QWidget *page = currentWidget();
            return page ? page->minimumSizeHint() : QWidget::minimumSizeHint();
        }

        int heightForWidth(int width) const override
        {
            const QWidget *page = currentWidget();
            if (!page) {
                return QWidget::heightForWidth(width);
            }
            // A page whose height does not depend on its width answers with its plain hint.
            return page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
        }

        bool hasHeightForWidth() const override
        {
            const QWidget *page = currentWidget();
            return page ? page->hasHeightForWidth() : QWidget::hasHeightForWidth();
        }
    };

    // Wraps content in a frameless area that scrolls only vertically. The name matters twice: the
    // style sheet selects by it, and growToFitPages looks up the navigation area by it.
    QScrollArea *makeScrollArea(const char *name, QWidget *content, QWidget *parent)
    {
        auto *area = new QScrollArea(parent);
        area->setObjectName(QLatin1String(name));
        area->setWidget(content);
        // The content is stretched to the viewport, so pages use the full width instead of staying
        // at their size hint.
        area->setWidgetResizable(true);
        area->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        area->setFrameShape(QFrame::NoFrame);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // The viewport paints no background of its own, so the colour the style sheet gives the
        // area shows through.
        area->viewport()->setAutoFillBackground(false);
        return area;
    }

} // namespace

SettingsDialog::SettingsDialog(fernHoldGui *gui, QWidget *parent)
    : QDialog(parent)
    , _gui(gui)
{
    ConfigFile cfg;
    // Creates the navigation bar and the page stack, which all code below adds to.
    buildWindowLayout();

    auto *closeWindowAction = new QAction(this);
    closeWindowAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+W")));
    connect(closeWindowAction, &QAction::triggered, this, &QWidget::close);
    addAction(closeWindowAction);

    setObjectName(QStringLiteral("Settings"));
    setWindowTitle(tr("%1 Settings").arg(Theme::instance()->appNameGUI()));

    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &SettingsDialog::accountAdded);
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, &SettingsDialog::accountRemoved);

    _pageActionGroup = new QActionGroup(this);
    // Exclusive, so that ticking one page's button unticks the one before.
    _pageActionGroup->setExclusive(true);
    connect(_pageActionGroup, &QActionGroup::triggered, this, &SettingsDialog::slotSwitchPage);

    QAction *generalAction = makeThemedAction(generalIconPath, tr("General"));
    _pageActionGroup->addAction(generalAction);
    // The first action on the bar, which showFirstPage relies on to open the general page by
    // default.
    _navigationBar->addAction(generalAction);
    auto *gap = new QWidget(_navigationBar);
    gap->setFixedHeight(16);
    // The gap and the separator also count as actions of the bar, but they are not in the page
    // group and so never switch a page.
    _navigationBar->addWidget(gap);
    _navigationBar->addSeparator();

    auto *generalSettings = new GeneralSettings;
    _pageStack->addWidget(generalSettings);
    _pageStack->setStyleSheet(QStringLiteral("QStackedWidget { background: transparent; }"));
    connect(this, &SettingsDialog::styleChanged, generalSettings, &GeneralSettings::slotStyleChanged);
    _actionPages.insert(generalAction, generalSettings);

    const auto accounts = AccountManager::instance()->accounts();
    // Accounts that exist already take the same way as those announced later by accountAdded.
    for (const AccountStatePtr &accountState : accounts) {
        accountAdded(accountState.data());
    }

    // accountAdded triggers each new action, so the last account would be on show now. The timer
    // fires only once control is back in the event loop, which gives the creator time to call
    // setInitialAccount first.
    QTimer::singleShot(1, this, &SettingsDialog::showFirstPage);

    auto *showLogWindow = new QAction(this);
    showLogWindow->setShortcut(QKeySequence(QStringLiteral("F12")));
    connect(showLogWindow, &QAction::triggered, gui, &fernHoldGui::slotToggleLogBrowser);
    addAction(showLogWindow);

    auto *showLogWindow2 = new QAction(this);
    showLogWindow2->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(showLogWindow2, &QAction::triggered, gui, &fernHoldGui::slotToggleLogBrowser);
    addAction(showLogWindow2);

    connect(this, &SettingsDialog::onActivate, gui, &fernHoldGui::slotSettingsDialogActivated);

    // Needs the bar, the action group and the actions made so far, so it comes after them.
    applyStyle();

    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Qt::Window makes it a window in its own right even when it has a parent.
    setWindowFlags(windowFlags() | Qt::Window);

    // Comes after the flags and the default size from buildWindowLayout, so the stored geometry
    // has the last word here.
    WindowGeometry::restore(this);
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::buildWindowLayout()
{
    setGeometry(0, 0, 950, 500);
    setMinimumSize(950, 500);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);

    auto *navigation = new QWidget;
    navigation->setObjectName(QStringLiteral("settings_navigation"));
    navigation->setAttribute(Qt::WA_StyledBackground, true);
    auto *navigationLayout = new QVBoxLayout(navigation);
    navigationLayout->setContentsMargins(0, 0, 0, 0);
    navigationLayout->setSpacing(0);

    _navigationBar = new QToolBar(navigation);
    _navigationBar->setIconSize(QSize(32, 32));
    _navigationBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _navigationBar->setOrientation(Qt::Vertical);
    _navigationBar->setMovable(false);
    _navigationBar->setMinimumWidth(220);
    _navigationBar->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    navigationLayout->addWidget(_navigationBar);
    navigationLayout->addStretch(1);

    // The stretch of 0 here and 1 for the pages gives extra width to the page side.
    layout->addWidget(makeScrollArea("settings_navigation_scroll", navigation, this), 0);

    _pageStack = new CurrentPageSizeStackedWidget;
    _pageStack->setObjectName(QStringLiteral("settings_content"));
    layout->addWidget(makeScrollArea("settings_content_scroll", _pageStack, this), 1);
}

QWidget *SettingsDialog::currentPage() const
{
    return _pageStack->currentWidget();
}

QAction *SettingsDialog::makeAction(const QIcon &icon, const QString &text, const QString &iconPath)
{
    auto *action = new ToolButtonAction(icon, text, this);
    action->setCheckable(true);
    // Without a path no property is set, and applyStyle then has no icon source for the action.
    if (!iconPath.isEmpty()) {
        action->setProperty(iconPathProperty, iconPath);
    }
    return action;
}

QAction *SettingsDialog::makeThemedAction(const QString &iconPath, const QString &text)
{
    return makeAction(Theme::createColorAwareIcon(iconPath, palette()), text, iconPath);
}

int SettingsDialog::accountButtonWidth() const
{
    // Derives the text width from the height the bar asks for: a height of 100 gives 161, as the
    // fraction is cut off.
    return static_cast<int>(static_cast<float>(_navigationBar->sizeHint().height()) * 1.618f);
}

QString SettingsDialog::accountButtonText(const Account *account, int width)
{
    QString user = account->prettyName();
    const QUrl url = account->url();
    QString host = url.host(QUrl::FullyDecoded);
    const int port = url.port();
    // QUrl gives -1 when the address names no port. That, 80 and 443 add nothing, while 8443
    // appends ":8443" to the host.
    if (port > 0 && port != 80 && port != 443) {
        host += QLatin1Char(':') + QString::number(port);
    }
    // With a width of 0 or less both lines stay whole. Otherwise the host is shortened in the
    // middle, which keeps its start and its end readable, and the user name at its end.
    if (width > 0) {
        const QFontMetrics metrics{QFont()};
        host = metrics.elidedText(host, Qt::ElideMiddle, width);
        user = metrics.elidedText(user, Qt::ElideRight, width);
    }
    // Both values are put in by one call, so a "%2" inside a user name is not taken for a
    // placeholder.
    return QStringLiteral("%1\n%2").arg(user, host);
}

QWidget *SettingsDialog::createAccountPage(AccountState *accountState)
{
    auto *page = new AccountSettings(accountState, this);
    connect(page, &AccountSettings::folderChanged, _gui, &fernHoldGui::slotComputeOverallSyncStatus);
    connect(page, &AccountSettings::openFolderAlias, _gui, &fernHoldGui::slotFolderOpenAction);
    connect(page, &AccountSettings::showIssuesList, this, &SettingsDialog::showIssuesList);
    // Pages hear of a new palette or style through the dialog's signal.
    connect(this, &SettingsDialog::styleChanged, page, &AccountSettings::slotStyleChanged);
    return page;
}

void SettingsDialog::accountAdded(AccountState *accountState)
{
    if (!accountState || !accountState->account()) {
        return;
    }
    // Measured before the new action joins the bar, so the new button does not count towards its
    // own text width.
    const int barHeight = _navigationBar->sizeHint().height();
    const Account *account = accountState->account().data();
    const bool multiAccount = Theme::instance()->multiAccount();
    const QString actionText = multiAccount ? account->displayName() : tr("Account");

    QAction *accountAction = makeThemedAction(accountIconPath, actionText);
    if (multiAccount) {
        accountAction->setToolTip(account->displayName());
        // The tool button shows the icon text, here user above host, while the plain display name
        // stays as the action's text and tooltip.
        accountAction->setIconText(accountButtonText(account, static_cast<int>(static_cast<float>(barHeight) * 1.618f)));
    }
    _navigationBar->addAction(accountAction);

    QWidget *page = createAccountPage(accountState);
    page->setObjectName(QStringLiteral("accountSettings_") + account->displayName());
    // Account pages go in front of the general page. The position has no effect on switching,
    // which finds pages by action.
    _pageStack->insertWidget(0, page);
    _pageActionGroup->addAction(accountAction);
    // These maps have to be filled before the trigger below, because slotSwitchPage finds the page
    // through _actionPages, and before the avatar is applied, which finds the action through
    // _accountActions.
    _actionPages.insert(accountAction, page);
    _accountActions.insert(accountState->account().data(), accountAction);
    _pageAccounts.insert(page, accountState);

    applyAccountAvatar(accountState->account().data());
    accountAction->trigger();

    connect(accountState->account().data(), &Account::accountChangedAvatar, this, &SettingsDialog::slotAccountAvatarChanged);
    connect(accountState->account().data(), &Account::accountChangedDisplayName, this, &SettingsDialog::slotAccountDisplayNameChanged);

    // Once, for the avatar and the display name.
    auto *userInfo = new UserInfo(accountState, false, true, this);
    // The helper removes itself after its first result. As a child of the dialog it goes with the
    // window at the latest, should no result come.
    connect(userInfo, &UserInfo::fetchedLastInfo, this, [](UserInfo *info) {
        info->deleteLater();
    });
    userInfo->setEnabled(true);
    userInfo->slotFetchInfo();
}

void SettingsDialog::accountRemoved(AccountState *accountState)
{
    for (auto it = _actionPages.begin(); it != _actionPages.end(); ++it) {
        // The page is matched by its account state, since the actions themselves do not know their
        // account.
        if (_pageAccounts.value(it.value()) != accountState) {
            continue;
        }
        QAction *action = it.key();
        QWidget *page = it.value();
        _navigationBar->removeAction(action);
        // Another page is brought up before this one is deleted, so the stack does not have to
        // pick one by itself.
        if (_pageStack->currentWidget() == page) {
            showFirstPage();
        }
        // Deleted later rather than at once, as a signal from the action or the page may still be
        // running.
        action->deleteLater();
        page->deleteLater();
        _pageAccounts.remove(page);
        // Erasing makes the iterator invalid, so the loop has to end right here; an account has
        // one page, so nothing is missed.
        _actionPages.erase(it);
        break;
    }
    if (accountState && accountState->account()) {
        _accountActions.remove(accountState->account().data());
    }
    // Once the last account is gone the window hides but is not destroyed.
    if (AccountManager::instance()->accounts().isEmpty()) {
        hide();
    }
}

void SettingsDialog::applyAccountAvatar(Account *account)
{
    // An account without an action, or without an avatar yet, keeps the icon it has.
    QAction *action = account ? _accountActions.value(account) : nullptr;
    if (!action) {
        return;
    }
    const QImage avatar = account->avatar();
    if (avatar.isNull()) {
        return;
    }
    action->setIcon(QIcon(QPixmap::fromImage(AvatarJob::makeCircularAvatar(avatar))));
}

void SettingsDialog::slotAccountAvatarChanged()
{
    // The slot serves all accounts and learns from sender() which one changed, so it works only as
    // the target of a signal, not as a direct call.
    if (auto *account = qobject_cast<Account *>(sender())) {
        applyAccountAvatar(account);
    }
}

void SettingsDialog::slotAccountDisplayNameChanged()
{
    auto *account = qobject_cast<Account *>(sender());
    QAction *action = account ? _accountActions.value(account) : nullptr;
    if (!action) {
        return;
    }
    // The order matters little to the menu text, but the icon text is built anew because the
    // button shows user and host, shortened to the present width.
    action->setText(account->displayName());
    action->setIconText(accountButtonText(account, accountButtonWidth()));
}

void SettingsDialog::slotSwitchPage(QAction *action)
{
    QWidget *page = _actionPages.value(action);
    if (!page) {
        return;
    }
    _pageStack->setCurrentWidget(page);
    // The stack's hints follow the page on show, so both the stack and the widget around it have
    // to ask for a new layout after a switch.
    _pageStack->updateGeometry();
    if (QWidget *parent = _pageStack->parentWidget()) {
        parent->updateGeometry();
    }
}

void SettingsDialog::showFirstPage()
{
    // The requested account counts once. It is cleared after use, so later calls, such as the one
    // after an account is removed, open the general page.
    if (_initialAccount) {
        showAccount(_initialAccount);
        _initialAccount = nullptr;
        return;
    }
    const auto actions = _navigationBar->actions();
    if (!actions.isEmpty()) {
        actions.first()->trigger();
    }
}

void SettingsDialog::showAccount(AccountState *accountState)
{
    if (!accountState || !accountState->account()) {
        return;
    }
    if (QAction *action = _accountActions.value(accountState->account().data())) {
        // Triggering the action ticks its button and switches the page in one go; setting the page
        // directly would leave the old button ticked.
        action->trigger();
    }
}

void SettingsDialog::setInitialAccount(AccountState *accountState)
{
    // Only remembered here; showFirstPage uses it when it next runs.
    _initialAccount = accountState;
}

void SettingsDialog::showIssuesList(AccountState *accountState)
{
    // The tray window shows an account's issues; the hub opens it.
    Q_UNUSED(accountState)
    if (_gui) {
        _gui->slotOpenMainDialog();
    }
}

void SettingsDialog::applyStyle()
{
    // Setting a style sheet sends a style change to this very dialog, and changeEvent calls back
    // into this method. Without the guard that would repeat without end.
    if (_restyling) {
        return;
    }
    _restyling = true;
    _navigationBar->setStyleSheet(toolBarStyle);
    setStyleSheet(windowStyle);
    // A call before the action group exists styles the window and finds no icons to draw.
    const auto actions = _pageActionGroup ? _pageActionGroup->actions() : QList<QAction *>();
    for (QAction *action : actions) {
        const QIcon icon = Theme::createColorAwareIcon(action->property(iconPathProperty).toString(), palette());
        action->setIcon(icon);
        if (auto *button = qobject_cast<QToolButton *>(_navigationBar->widgetForAction(action))) {
            button->setIcon(icon);
        }
    }
    _restyling = false;
}

void SettingsDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
}

void SettingsDialog::showEvent(QShowEvent *event)
{
    // Once: a size the user gives the window later stays.
    if (!_grownToPages) {
        _grownToPages = true;
        growToFitPages();
    }
    QDialog::showEvent(event);
}

void SettingsDialog::growToFitPages()
{
    // A page cut at its last row looks complete, and its scroll bar is easily
    // missed: each page shows whole where the screen has room.
    QSize pages;
    for (int i = 0; i < _pageStack->count(); ++i) {
        // Takes the largest width and the largest height separately: pages of 600 by 900 and 800
        // by 500 give 800 by 900.
        pages = pages.expandedTo(_pageStack->widget(i)->sizeHint());
    }
    const QMargins margins = layout()->contentsMargins();
    const QWidget *navigation = findChild<QWidget *>(QStringLiteral("settings_navigation_scroll"));
    const int navigationWidth = navigation ? navigation->sizeHint().width() : 0;
    // With a navigation width of 230, a spacing of 12, pages of 800 by 900 and margins of 12 on
    // each side, this asks for 1066 by 924.
    QSize wanted(navigationWidth + layout()->spacing() + pages.width() + margins.left() + margins.right(),
        pages.height() + margins.top() + margins.bottom());
    if (const QScreen *shownOn = screen()) {
        // The window's frame and title bar take some of the screen, too.
        const QSize frame = frameGeometry().size() - size();
        // Before the first show the frame may not be known and measure 0, so at least 40 pixels of
        // height are set aside for the title bar. An available area of 1920 by 1040 then allows at
        // most 1920 by 1000.
        wanted = wanted.boundedTo(shownOn->availableGeometry().size() - frame.expandedTo(QSize(0, 40)));
    }
    // It only grows: the size it has is the one it was given or left at.
    wanted = wanted.expandedTo(size());
    if (wanted != size()) {
        resize(wanted);
    }
}

void SettingsDialog::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        // The dialog restyles itself first and then tells the pages.
        applyStyle();
        Q_EMIT styleChanged();
        break;
    case QEvent::ActivationChange:
        // The event comes both when the window gains and when it loses activation; only the gain
        // is reported.
        if (isActiveWindow()) {
            Q_EMIT onActivate();
        }
        break;
    default:
        break;
    }
    QDialog::changeEvent(event);
}

void SettingsDialog::accept()
{
    WindowGeometry::save(this);
    QDialog::accept();
}

void SettingsDialog::reject()
{
    // QDialog turns a close of the visible window into a reject, so Ctrl+W and the title bar
    // button save the geometry here too.
    WindowGeometry::save(this);
    QDialog::reject();
}

} // namespace FHX
