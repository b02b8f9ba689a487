/*
 * Builds the tray menu and loads the tray window, and ties both to the accounts, the current user
 * and the sync folders. The constructor makes the menu and the lasting connections; create() loads
 * the window, so the engine must have been set before it. Pause state runs in a circle: a menu
 * entry or QML writes it to the folders, and their syncPausedChanged signal leads back to
 * _syncIsPaused. The window's open state is kept in _isOpen, which showWindow() and hideWindow()
 * check before acting.
 */
#include "tray/systray.h"

#include "accounts/accountmanager.h"
#include "folders/folderman.h"
#include "widgets/guiutility.h"
#include "tray/usermodel.h"

#include "config/configfile.h"
#include "config/theme.h"
#include "platform/desktopnotifications.h"

#include <QtGui/QGuiApplication>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlComponent>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QMenu>

#include <algorithm>

namespace FHX {

Q_LOGGING_CATEGORY(lcSystray, "stratovel.gui.systray", QtInfoMsg)

namespace {

    // Pauses or resumes every folder of the listed accounts; a paused
    // folder's running sync stops at once.
    void applyPauseToAllFolders(bool pause)
    {
        QList<AccountState *> accounts;
        for (const AccountStatePtr &accountState : AccountManager::instance()->accounts()) {
            accounts.append(accountState.data());
        }
        FolderMan *folderMan = FolderMan::instance();
        if (!folderMan) {
            return;
        }
        for (Folder *folder : folderMan->map()) {
            // A folder whose account the manager does not list is left as it is.
            if (!accounts.contains(folder->accountState())) {
                continue;
            }
            // The folder is marked as paused before its run is stopped, so whatever reacts to the
            // stop already sees it paused. Resuming only lifts the mark here.
            folder->setSyncPaused(pause);
            if (pause) {
                folder->slotTerminateSync();
            }
        }
    }

    Folder::Map currentFolderMap()
    {
        FolderMan *folderMan = FolderMan::instance();
        return folderMan ? folderMan->map() : Folder::Map();
    }

} // namespace

Systray *Systray::instance()
{
    static Systray *systray = new Systray;
    return systray;
}

Systray::Systray()
    : QSystemTrayIcon(nullptr)
{
    AccountManager *accountManager = AccountManager::instance();
    // Qt calls directly connected slots in the order they were connected. This one precedes the
    // connection that shows the window, so the menu is rebuilt first.
    connect(accountManager, &AccountManager::accountAdded, this, &Systray::buildTrayMenu);
    connect(accountManager, &AccountManager::accountRemoved, this, &Systray::buildTrayMenu);
    buildTrayMenu();

    connect(UserModel::instance(), &UserModel::currentUserChanged, this, &Systray::slotCurrentUserChanged);
    connect(UserModel::instance(), &UserModel::addAccount, this, &Systray::openAccountWizard);
    connectUserSignals();

    // A newly added account opens the tray window at the tray.
    connect(accountManager, &AccountManager::accountAdded, this, [this] { showWindow(); });

    if (FolderMan *folderMan = FolderMan::instance()) {
        connect(folderMan, &FolderMan::folderListChanged, this, &Systray::slotSyncFoldersChanged);
        // Folders loaded before this object existed send no signal any more, so their present
        // state is read once by hand.
        slotSyncFoldersChanged(folderMan->map());
    }
}

QString Systray::windowTitle() const
{
    return Theme::instance()->appNameGUI();
}

bool Systray::useNormalWindow() const
{
    // Without a tray there is no icon to place the window at, so the setting is not even asked.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return true;
    }
    return ConfigFile().showMainDialogAsNormalWindow();
}

void Systray::buildTrayMenu()
{
    // setContextMenu() does not take ownership, so the old menu has to be deleted here. It is
    // deleted later rather than at once because the rebuild may have been set off from one of its
    // own actions.
    if (_contextMenu) {
        _contextMenu->deleteLater();
    }
    auto *menu = new QMenu;
    _contextMenu = menu;
    setContextMenu(menu);

    // Decided when the menu is built, not when it opens, which is why a change of accounts
    // rebuilds the whole menu.
    if (!AccountManager::instance()->accounts().isEmpty()) {
        menu->addAction(tr("Open %1 Desktop", "Open Stratovel main window. Placeholer will be the application name. Please keep it.")
                            .arg(QStringLiteral("Tessarine")),
            this, [this] { showWindow(); });
    } else {
        menu->addAction(tr("Add account"), this, &Systray::openAccountWizard);
    }

    QAction *pauseAction = menu->addAction(tr("Pause sync"), this, &Systray::slotPauseAllFolders);
    QAction *resumeAction = menu->addAction(tr("Resume sync"), this, &Systray::slotUnpauseAllFolders);
    menu->addAction(tr("Settings"), this, &Systray::openSettings);
    menu->addAction(tr("Help"), this, &Systray::openHelp);
    menu->addAction(tr("Exit %1").arg(Theme::instance()->appNameGUI()), this, &Systray::shutdown);

    // The entries follow the folders' state each time the menu opens; a
    // desktop that shows the menu itself asks for it the same way.
    connect(
        menu, &QMenu::aboutToShow, menu,
        [pauseAction, resumeAction] {
            // With two folders, one of them paused, both entries show and say "for all". Without
            // folders any_of gives false twice and both are hidden. The menu is the receiver of
            // the connection, so the captured actions are not used after it is gone.
            const Folder::Map folders = currentFolderMap();
            const bool several = folders.size() > 1;
            const bool anyRunning = std::any_of(folders.cbegin(), folders.cend(), [](Folder *folder) { return !folder->syncPaused(); });
            const bool anyPaused = std::any_of(folders.cbegin(), folders.cend(), [](Folder *folder) { return folder->syncPaused(); });

            pauseAction->setText(several ? tr("Pause sync for all") : tr("Pause sync"));
            pauseAction->setVisible(anyRunning);
            pauseAction->setEnabled(anyRunning);

            resumeAction->setText(several ? tr("Resume sync for all") : tr("Resume sync"));
            resumeAction->setVisible(anyPaused);
            resumeAction->setEnabled(anyPaused);
        },
        Qt::DirectConnection);
}

void Systray::create()
{
    if (_trayEngine) {
        // Must come before the component is created, since the window's QML looks up
        // "activityModel" while it is being built.
        setActivityModelProperty();
        _trayWindowIsNormal = useNormalWindow();
        QQmlComponent component(_trayEngine.data(), QUrl(QStringLiteral("qrc:/qml/tray/MainWindow.qml")));
        if (component.isError()) {
            qCWarning(lcSystray) << component.errorString();
        } else if (auto *window = qobject_cast<QQuickWindow *>(component.create())) {
            _trayWindow.reset(window);
        } else {
            qCWarning(lcSystray) << "The tray window is not a window:" << component.errorString();
        }
    }
    hideWindow();
    Q_EMIT activated(QSystemTrayIcon::Unknown);
    slotUpdateSyncPausedState();
    if (FolderMan *folderMan = FolderMan::instance()) {
        // Folders added later are picked up through the list signal; the unique connection keeps a
        // repeated create() from doubling the calls.
        connect(folderMan, &FolderMan::folderListChanged, this, &Systray::slotUpdateSyncPausedState, Qt::UniqueConnection);
    }
}

void Systray::showWindow(WindowPosition position)
{
    if (_isOpen || !_trayWindow) {
        return;
    }
    // Placed before it is shown, so that it does not appear elsewhere first and then jump.
    placeTrayWindow(position);
    _trayWindow->show();
    _trayWindow->raise();
    _trayWindow->requestActivate();
    _shownTimer.start();
    setIsOpen(true);
    UserModel::instance()->fetchCurrentActivityModel();
}

bool Systray::isDeactivationStale() const
{
    // The X platform waits 400 ms for another window to take the focus
    // before it reports the loss.
    constexpr qint64 lateReportMs = 500;
    // The limit leaves 100 ms of margin over the platform's delay: a loss reported 420 ms after
    // showing counts as stale, one after 600 ms as real. Before the first showing the timer is
    // invalid and the answer is false.
    return _shownTimer.isValid() && _shownTimer.elapsed() < lateReportMs;
}

void Systray::hideWindow()
{
    if (!_isOpen) {
        return;
    }
    if (_trayWindow) {
        _trayWindow->hide();
        setIsOpen(false);
    }
}

// Only records and announces the state; it neither shows nor hides the window, even when written
// as a property.
void Systray::setIsOpen(bool isOpen)
{
    _isOpen = isOpen;
    Q_EMIT isOpenChanged();
}

void Systray::setSyncIsPaused(bool syncIsPaused)
{
    // Set here as well as through the folders' signals, so the chosen value also holds when there
    // is no folder to report back.
    _syncIsPaused = syncIsPaused;
    if (syncIsPaused) {
        slotPauseAllFolders();
    } else {
        slotUnpauseAllFolders();
    }
    Q_EMIT syncIsPausedChanged();
}

void Systray::slotPauseAllFolders()
{
    applyPauseToAllFolders(true);
}

void Systray::slotUnpauseAllFolders()
{
    applyPauseToAllFolders(false);
}

void Systray::slotUpdateSyncPausedState()
{
    bool allPaused = true;
    for (Folder *folder : currentFolderMap()) {
        connect(folder, &Folder::syncPausedChanged, this, &Systray::slotUpdateSyncPausedState, Qt::UniqueConnection);
        if (!folder->syncPaused()) {
            allPaused = false;
            // Stopping early leaves the later folders unconnected, but they cannot matter while
            // this one runs. With A running and B paused the loop ends at A; when A is paused its
            // signal brings the loop on to B. Without folders the result is true, like the
            // member's initial value.
            break;
        }
    }
    _syncIsPaused = allPaused;
    Q_EMIT syncIsPausedChanged();
}

void Systray::slotSyncFoldersChanged(const Folder::Map &folderMap)
{
    const bool anyFolders = !folderMap.isEmpty();
    // Only the step between none and some is announced: going from 0 to 3 folders emits, going
    // from 3 to 5 does not.
    if (anyFolders == _anySyncFolders) {
        return;
    }
    _anySyncFolders = anyFolders;
    Q_EMIT anySyncFoldersChanged();
}

void Systray::showMessage(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon)
{
    Platform::DesktopNotification notification;
    notification.appName = Theme::instance()->appNameGUI();
    // The icon the program's desktop entry names.
    notification.appIcon = Theme::instance()->appName().toLower();
    // A file's name may hold a character no font draws.
    notification.summary = Utility::printableText(title);
    notification.body = Utility::printableText(message);
    notification.desktopEntry = QGuiApplication::desktopFileName();
    notification.timeoutMs = messageTimeoutMs;
    if (Platform::showDesktopNotification(notification)) {
        return;
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        qCInfo(lcSystray) << "Neither a notification service nor a tray to show the message:" << title;
    }
    // The class name is needed: this class's own showMessage() hides the base one, and an
    // unqualified call would not reach the balloon. The texts are the cleaned ones made for the
    // notification.
    QSystemTrayIcon::showMessage(notification.summary, notification.body, icon, messageTimeoutMs);
}

void Systray::showUpdateMessage(const QString &title, const QString &message, const QUrl &)
{
    showMessage(title, message, Information);
}

void Systray::showParloMessage(const QString &title, const QString &message, const QString &, const QString &, const AccountStatePtr &)
{
    showMessage(title, message, Information);
}

bool Systray::openUrlInBrowser(const QUrl &url)
{
    return Utility::openBrowser(url, nullptr);
}

} // namespace FHX
