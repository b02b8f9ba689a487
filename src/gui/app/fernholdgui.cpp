#include "app/fernholdgui.h"

#include "account/account.h"
#include "accounts/accountmanager.h"
#include "app/application.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "emoji/emojimodel.h"
#include "wizard/fernholdsetupwizard.h"
#include "widgets/guiutility.h"
#include "settings/logbrowser.h"
#include "settings/settingsdialog.h"
#include "dialogs/syncconflictsmodel.h"
#include "tray/callstatechecker.h"
#include "tray/unifiedsearchresultslistmodel.h"
#include "tray/userstatusselectormodel.h"
#include "widgets/wheelhandler.h"

#include "tray/activitylistmodel.h"
#include "tray/syncstatussummary.h"
#include "tray/systray.h"
#include "tray/user.h"
#include "tray/userappsmodel.h"
#include "tray/usermodel.h"
#include "tray/sortedactivitylistmodel.h"
#include "tray/assistanttext.h"
#include "filedetails/datefieldbackend.h"
#include "filedetails/fileactivitylistmodel.h"
#include "filedetails/filedetails.h"
#include "integration/fileactionsmodel.h"
#include "socketapi/socketapi.h"
#include "filedetails/sharee.h"
#include "filedetails/shareemodel.h"
#include "filedetails/sharemodel.h"
#include "filedetails/sortedsharemodel.h"

#include "config/logger.h"
#include "config/theme.h"
#include "platform/freememory.h"
#include "propagator/progressdispatcher.h"
#include "propagator/progressinfo.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <QtGui/QDesktopServices>
#include <QtGui/QWindow>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlEngine>
#include <QtQml/qqml.h>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>

namespace FHX {

Q_LOGGING_CATEGORY(lcFernHoldGui, "com.stratovel.fernholdgui", QtInfoMsg)

namespace {

    // How a request for a window that this build does not have is answered.
    void reportMissingWindow(const char *window)
    {
        if (AccountManager::instance()->accounts().isEmpty()) {
            qCWarning(lcApplication).noquote()
                << QStringLiteral("The %1 is not part of this build. Set up an account from the command line: "
                                  "tessarine --serverurl URL --userid USER --apppassword APP_PASSWORD [--localdirpath FOLDER]")
                       .arg(QLatin1String(window));
        } else {
            qCWarning(lcApplication).noquote() << QStringLiteral("The %1 is not part of this build.").arg(QLatin1String(window));
        }
    }

} // namespace

fernHoldGui::fernHoldGui(QObject *parent, TrayIcon trayIcon)
    : QObject(parent)
{
    if (trayIcon == TrayIcon::Now) {
        setUpTrayIcon();
    }
    // Desktop notifications and new-activity hints depend on whether the
    // tray window is open.
    const auto trayWindowOpen = [] { return Systray::instance()->isOpen(); };
    User::setTrayWindowOpenQuery(trayWindowOpen);
    ActivityListModel::setTrayWindowOpenQuery(trayWindowOpen);

    connect(ProgressDispatcher::instance(), &ProgressDispatcher::progressInfo, this, &fernHoldGui::slotUpdateProgress);
    if (FolderMan *folderMan = FolderMan::instance()) {
        connect(folderMan, &FolderMan::folderSyncStateChange, this, &fernHoldGui::slotSyncStateChange);
        connect(folderMan, &FolderMan::folderSyncStateChange, this, &fernHoldGui::slotComputeOverallSyncStatus);
    }
    connect(Logger::instance(), &Logger::guiLog, this, &fernHoldGui::slotShowTrayMessage);
    connect(Logger::instance(), &Logger::guiMessage, this, &fernHoldGui::slotShowGuiMessage);

    // The file manager's share, activity and file-actions commands open
    // the tray's windows for the file.
    if (FolderMan *folderMan = FolderMan::instance(); folderMan && folderMan->socketApi()) {
        SocketApi *socketApi = folderMan->socketApi();
        connect(socketApi, &SocketApi::shareCommandReceived, this, &fernHoldGui::slotShowShareDialog);
        connect(socketApi, &SocketApi::fileActivityCommandReceived, this, &fernHoldGui::slotShowFileActivityDialog);
        connect(socketApi, &SocketApi::fileActionsCommandReceived, this, &fernHoldGui::slotShowFileActionsDialog);
    }
}

void fernHoldGui::setUpTrayIcon()
{
    if (_tray) {
        return;
    }
    _tray = Systray::instance();
    // The status set meanwhile, else the one of a program not yet connected.
    setTrayStatus(_trayIcon.isNull() ? Theme::instance()->folderOfflineIcon(true) : _trayIcon, _trayToolTip);
    _tray->setVisible(true);

    _tray->setTrayEngineMaker([this] { prepareTrayEngine(); });
    connect(_tray.data(), &QSystemTrayIcon::activated, this, &fernHoldGui::slotTrayClicked);
    connect(_tray.data(), &Systray::openHelp, this, &fernHoldGui::slotHelp);
    connect(_tray.data(), &Systray::openAccountWizard, this, &fernHoldGui::slotNewAccountWizard);
    connect(_tray.data(), &Systray::openSettings, this, &fernHoldGui::slotShowSettings);
    connect(_tray.data(), &Systray::shutdown, this, &QCoreApplication::quit);
    connect(_tray.data(), &Systray::isOpenChanged, this, [this] {
        if (_tray && !_tray->isOpen()) {
            scheduleReturnFreeMemory();
        }
    });
}

Systray *fernHoldGui::readyTray()
{
    setUpTrayIcon();
    return _tray;
}

void fernHoldGui::registerQmlTypes()
{
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    const char *uri = "com.stratovel.desktopclient";
    // Only the types that exist in this build; the tray's models, the file
    // details and the other windows' types join them in the same order as
    // they arrive.
    qmlRegisterType<SyncStatusSummary>(uri, 1, 0, "SyncStatusSummary");
    qmlRegisterType<WheelHandler>(uri, 1, 0, "WheelHandler");
    qmlRegisterType<SyncConflictsModel>(uri, 1, 0, "SyncConflictsModel");
    qmlRegisterUncreatableType<QAbstractItemModel>(uri, 1, 0, "QAbstractItemModel", QStringLiteral("QAbstractItemModel"));
    qmlRegisterSingletonInstance(uri, 1, 0, "Theme", Theme::instance());
    qmlRegisterUncreatableType<UnifiedSearchResultsListModel>(
        uri, 1, 0, "UnifiedSearchResultsListModel", QStringLiteral("UnifiedSearchResultsListModel"));
    qRegisterMetaType<UnifiedSearchResultsListModel *>("UnifiedSearchResultsListModel*");
    qmlRegisterType<UserStatusSelectorModel>(uri, 1, 0, "UserStatusSelectorModel");
    // QML type names begin with a capital letter.
    qmlRegisterUncreatableMetaObject(UserStatus::staticMetaObject, uri, 1, 0, "UserStatus", QStringLiteral("Access to Status enum"));
    qmlRegisterType<EmojiModel>(uri, 1, 0, "EmojiModel");
    qmlRegisterSingletonInstance(uri, 1, 0, "Systray", Systray::instance());

    qmlRegisterType<ShareModel>(uri, 1, 0, "ShareModel");
    qmlRegisterType<SortedShareModel>(uri, 1, 0, "SortedShareModel");
    qmlRegisterType<ShareeModel>(uri, 1, 0, "ShareeModel");
    qmlRegisterType<Quick::DateFieldBackend>(uri, 1, 0, "DateFieldBackend");
    qmlRegisterType<FileActivityListModel>(uri, 1, 0, "FileActivityListModel");
    qmlRegisterUncreatableMetaObject(Sharee::staticMetaObject, uri, 1, 0, "sharee", QStringLiteral("Access to Type enum"));
    qRegisterMetaType<ShareePtr>("ShareePtr");
    qRegisterMetaType<Sharee>("Sharee");
    qRegisterMetaType<SharePtr>("SharePtr");

    qmlRegisterType<FileDetails>(uri, 1, 0, "FileDetails");
    qmlRegisterType<FileActionsModel>(uri, 1, 0, "FileActionsModel");
    qRegisterMetaType<FileActionsModel::QueryList>("FHX::FileActionsModel::QueryList");
    // Created on first use from QML, not here: they follow the account
    // manager and the folder manager from the moment they exist.
    qmlRegisterSingletonType<UserModel>(uri, 1, 0, "UserModel", [](QQmlEngine *, QJSEngine *) -> UserModel * {
        QQmlEngine::setObjectOwnership(UserModel::instance(), QQmlEngine::CppOwnership);
        return UserModel::instance();
    });
    qmlRegisterSingletonType<UserAppsModel>(uri, 1, 0, "UserAppsModel", [](QQmlEngine *, QJSEngine *) -> UserAppsModel * {
        QQmlEngine::setObjectOwnership(UserAppsModel::instance(), QQmlEngine::CppOwnership);
        return UserAppsModel::instance();
    });
    qmlRegisterType<ActivityListModel>(uri, 1, 0, "ActivityListModel");
    qmlRegisterType<SortedActivityListModel>(uri, 1, 0, "SortedActivityListModel");
    qmlRegisterUncreatableType<User>(uri, 1, 0, "User", QStringLiteral("The tray's users come from UserModel"));
    qmlRegisterSingletonInstance(uri, 1, 0, "AssistantText", AssistantText::instance());
    qmlRegisterType<CallStateChecker>(uri, 1, 0, "CallStateChecker");
}

void fernHoldGui::prepareTrayEngine()
{
    // The QML engine and its types are made when the first QML window is,
    // not at start: a set-up wizard opened first is on the screen sooner.
    if (_trayEngine || !_tray) {
        return;
    }
    registerQmlTypes();
    // Lent to the tray, which builds its windows from QML under it.
    _trayEngine = new QQmlApplicationEngine(this);
    _tray->setTrayEngine(_trayEngine);
}

void fernHoldGui::createTrayWindow()
{
    setUpTrayIcon();
    prepareTrayEngine();
    if (_tray) {
        _tray->create();
    }
    scheduleReturnFreeMemory();
    // The last step of the start-up: scripts and tests wait for this line.
    qCInfo(lcApplication) << "Tray set up," << (_tray && _tray->trayWindow() ? "with its window" : "without a window");
    // No other line may follow soon to take it out of the log's buffer.
    Logger::instance()->flush();
    Q_EMIT trayCreated();
}

void fernHoldGui::createTrayWindowAfterFirstPaint()
{
    // Long enough for a window opened at start to be painted under load.
    constexpr int noWindowWaitMs = 3000;
    _trayWindowPending = true;
    qApp->installEventFilter(this);
    QTimer::singleShot(noWindowWaitMs, this, &fernHoldGui::createPendingTrayWindow);
    // A new account opens the tray window, so it is needed at once then.
    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &fernHoldGui::createPendingTrayWindow);
}

void fernHoldGui::createPendingTrayWindow()
{
    if (!_trayWindowPending) {
        return;
    }
    _trayWindowPending = false;
    qApp->removeEventFilter(this);
    disconnect(AccountManager::instance(), &AccountManager::accountAdded, this, &fernHoldGui::createPendingTrayWindow);
    createTrayWindow();
    // The tray's own opening for an account added meanwhile found no window.
    if (_tray && !AccountManager::instance()->accounts().isEmpty()) {
        _tray->showWindow();
    }
}

bool fernHoldGui::eventFilter(QObject *watched, QEvent *event)
{
    // A dialog: the wizard, or a message about the settings; the tray
    // icon's own widget on an XEmbed tray is no reason.
    const auto *dialog = qobject_cast<QDialog *>(watched);
    if (_trayWindowPending && event->type() == QEvent::Paint && dialog && dialog->isWindow()) {
        // Queued: the window's paint reaches the screen first.
        QTimer::singleShot(0, this, &fernHoldGui::createPendingTrayWindow);
    }
    return QObject::eventFilter(watched, event);
}

void fernHoldGui::reshowTrayIcon()
{
    if (_tray) {
        _tray->setVisible(false);
        _tray->setVisible(true);
    }
}

void fernHoldGui::setTrayStatus(const QIcon &icon, const QString &shownToolTip)
{
    // The refused names it may list can hold characters no font draws.
    const QString toolTip = Utility::printableText(shownToolTip);
    _trayIcon = icon;
    if (_tray) {
        _tray->setIcon(icon);
        _tray->setToolTip(toolTip);
    }
    if (toolTip != _trayToolTip) {
        _trayToolTip = toolTip;
        if (!toolTip.isEmpty()) {
            qCInfo(lcApplication).noquote() << "Tray status:" << toolTip;
        }
    }
}

void fernHoldGui::slotComputeOverallSyncStatus()
{
    bool allSignedOut = true;
    QList<AccountState *> problemAccounts;
    for (const AccountStatePtr &accountState : AccountManager::instance()->accounts()) {
        if (!accountState->isSignedOut()) {
            allSignedOut = false;
        }
        if (!accountState->isConnected()) {
            problemAccounts.append(accountState.data());
        }
    }

    FolderMan *folderMan = FolderMan::instance();
    const auto folderMap = folderMan ? folderMan->map() : Folder::Map();
    bool allPaused = !folderMap.isEmpty();
    for (Folder *folder : folderMap) {
        if (!folder->syncPaused()) {
            allPaused = false;
        }
    }

    const Theme *theme = Theme::instance();
    if (!problemAccounts.isEmpty()) {
        QStringList names;
        for (AccountState *accountState : std::as_const(problemAccounts)) {
            names.append(accountState->account()->displayName());
        }
        setTrayStatus(theme->folderOfflineIcon(true), tr("Disconnected from %1").arg(names.join(QStringLiteral(", "))));
        return;
    }
    if (allSignedOut) {
        setTrayStatus(theme->folderOfflineIcon(true), tr("Please sign in"));
        return;
    }
    if (allPaused) {
        setTrayStatus(theme->syncStateIcon(SyncResult::Paused, true), tr("Account synchronization is disabled"));
        return;
    }

    SyncResult::Status overallStatus = SyncResult::Undefined;
    bool hasUnresolvedConflicts = false;
    ProgressInfo *progress = nullptr;
    QStringList invalidNames;
    const QList<Folder *> folders = folderMap.values();
    FolderMan::overallSyncStatus(folders, &overallStatus, &hasUnresolvedConflicts, &progress, &invalidNames);

    // Refused names wait for the user as conflicts do.
    SyncResult::Status iconStatus = overallStatus;
    if ((iconStatus == SyncResult::Success && (hasUnresolvedConflicts || !invalidNames.isEmpty())) || iconStatus == SyncResult::Undefined) {
        iconStatus = SyncResult::Problem;
    }
    const QString toolTip = folderMap.isEmpty()
        ? tr("There are no sync folders configured.")
        : FolderMan::syncStatusText(overallStatus, hasUnresolvedConflicts, false, progress, invalidNames);
    setTrayStatus(theme->syncStateIcon(iconStatus, true), toolTip);
}

void fernHoldGui::slotUpdateProgress(const QString &, const ProgressInfo &progress)
{
    if (progress.status() == ProgressInfo::Finished) {
        QTimer::singleShot(2000, this, &fernHoldGui::slotComputeOverallSyncStatus);
    }
    if (progress.status() == ProgressInfo::Propagation) {
        slotComputeOverallSyncStatus();
    }
}

void fernHoldGui::slotSyncStateChange(Folder *folder)
{
    if (!folder) {
        return;
    }
    const SyncResult result = folder->syncResult();
    qCInfo(lcApplication).noquote().nospace() << "Sync state changed for folder " << folder->remoteUrl().toString() << ": " << result.statusString();
    const auto status = result.status();
    if (status == SyncResult::Success || status == SyncResult::Problem || status == SyncResult::SyncAbortRequested
        || status == SyncResult::Error) {
        Logger::instance()->enterNextLogFile(QStringLiteral("stratovel.log"), Logger::LogType::Log);
        scheduleReturnFreeMemory();
    }
}

void fernHoldGui::scheduleReturnFreeMemory()
{
    // Late enough for what the work left to be deleted later to be gone,
    // and once for several folders that end their syncs together.
    constexpr int settleMs = 2000;
    if (!_returnFreeMemoryTimer) {
        _returnFreeMemoryTimer = new QTimer(this);
        _returnFreeMemoryTimer->setSingleShot(true);
        _returnFreeMemoryTimer->setInterval(settleMs);
        connect(_returnFreeMemoryTimer, &QTimer::timeout, this, [] { Platform::returnFreeMemory(); });
    }
    _returnFreeMemoryTimer->start();
}

void fernHoldGui::slotTrayClicked(QSystemTrayIcon::ActivationReason reason)
{
    // A double click opens the current account's local folder; no other
    // click but a single one means anything.
    if (reason == QSystemTrayIcon::DoubleClick) {
        UserModel::instance()->openCurrentAccountLocalFolder();
        return;
    }
    if (reason != QSystemTrayIcon::Trigger || !_tray) {
        return;
    }
    if (FernholdSetupWizard::raiseWizardIfRunning()) {
        return;
    }
    if (_tray->isOpen()) {
        _tray->hideWindow();
    } else if (AccountManager::instance()->accounts().isEmpty()) {
        slotOpenSettingsDialog();
    } else {
        slotOpenMainDialog();
    }
}

SettingsDialog *fernHoldGui::settingsDialog() const
{
    return _settingsDialog;
}

LogBrowser *fernHoldGui::logBrowser() const
{
    return _logBrowser;
}

void fernHoldGui::slotShowSettings()
{
    if (!_settingsDialog) {
        _settingsDialog = new SettingsDialog(this);
        _settingsDialog->setAttribute(Qt::WA_DeleteOnClose, true);
        _settingsDialog->show();
    }
    raiseDialog(_settingsDialog);
}

void fernHoldGui::slotShowSyncProtocol()
{
    slotShowSettings();
}

void fernHoldGui::slotOpenSettingsDialog()
{
    if (AccountManager::instance()->accounts().isEmpty()) {
        qCInfo(lcApplication) << "No configured folders yet, starting setup wizard";
        slotNewAccountWizard();
        return;
    }
    if (_settingsDialog && QApplication::activeWindow() == _settingsDialog) {
        _settingsDialog->close();
        return;
    }
    slotShowSettings();
}

void fernHoldGui::slotOpenMainDialog()
{
    if (readyTray()) {
        _tray->showWindow();
        if (!_tray->isOpen()) {
            reportMissingWindow("tray window");
        }
    }
}

void fernHoldGui::slotSettingsDialogActivated()
{
    Q_EMIT isShowingSettingsDialog();
}

void fernHoldGui::slotNewAccountWizard()
{
    // The program's application takes the result; another one (a test's)
    // has nothing to do with it.
    auto *application = qobject_cast<Application *>(qApp);
    FernholdSetupWizard::startWizard(qApp, [application](int result) {
        if (application) {
            application->slotfernHoldWizardDone(result);
        }
    });
}

void fernHoldGui::slotToggleLogBrowser()
{
    if (!_logBrowser) {
        _logBrowser = new LogBrowser;
    }
    if (_logBrowser->isVisible()) {
        _logBrowser->hide();
    } else {
        raiseDialog(_logBrowser);
    }
}

void fernHoldGui::slotShutdown()
{
    if (_logBrowser) {
        _logBrowser->deleteLater();
    }
}

void fernHoldGui::slotShowTrayMessage(const QString &title, const QString &msg)
{
    qCDebug(lcFernHoldGui) << "Going to show notification with title: '" << title << "' and message: '" << msg << "'";
    if (readyTray()) {
        _tray->showMessage(title, msg, QSystemTrayIcon::Information);
    } else {
        qCWarning(lcApplication) << "Tray not ready: " << msg;
    }
}

void fernHoldGui::slotShowTrayUpdateMessage(const QString &title, const QString &msg, const QUrl &webUrl)
{
    if (readyTray()) {
        _tray->showUpdateMessage(title, msg, webUrl);
    } else {
        qCWarning(lcApplication) << "Tray not ready: " << msg;
    }
}

void fernHoldGui::slotShowGuiMessage(const QString &title, const QString &message)
{
    auto *box = new QMessageBox;
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setText(message);
    box->setWindowTitle(title);
    box->setIcon(QMessageBox::Information);
    box->open();
}

void fernHoldGui::slotTrayMessageIfServerUnsupported(AccountPtr account)
{
    if (account && account->serverVersionUnsupported()) {
        slotShowTrayMessage(tr("Unsupported Server Version"),
            tr("The server on account %1 runs an unsupported version %2. Using this client with unsupported server versions is "
               "untested and potentially dangerous. Proceed at your own risk.")
                .arg(account->displayName(), account->serverVersion()));
    }
}

void fernHoldGui::slotNeedToAcceptTermsOfService(AccountPtr account, AccountState::State state)
{
    if (state != AccountState::NeedToSignTermsOfService || !account) {
        return;
    }
    slotShowTrayMessage(tr("Terms of service"),
        tr("Your account %1 requires you to accept the terms of service of your server. You will be redirected to %2 to "
           "acknowledge that you have read it and agrees with it.")
            .arg(account->displayName(), account->url().toString()));
    // The address comes from the account's settings: only a web page may
    // open from it, never a local file or another program.
    Utility::openBrowser(account->url());
}

void fernHoldGui::slotFolderOpenAction(const QString &alias)
{
    FolderMan *folderMan = FolderMan::instance();
    Folder *folder = folderMan ? folderMan->folder(alias) : nullptr;
    if (!folder) {
        return;
    }
    qCInfo(lcApplication) << "opening local url " << folder->path();
    QUrl url = QUrl::fromLocalFile(folder->path());
    if (folder->path().startsWith(QLatin1String("\\\\")) || folder->path().startsWith(QLatin1String("//"))) {
        url = QUrl::fromLocalFile(QDir::toNativeSeparators(folder->path()));
    }
    QDesktopServices::openUrl(url);
}

void fernHoldGui::slotHelp()
{
    QDesktopServices::openUrl(QUrl::fromUserInput(Theme::instance()->helpUrl()));
}

void fernHoldGui::slotOpenPath(const QString &path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).isDir() ? path : QFileInfo(path).absolutePath()));
}

void fernHoldGui::slotShowShareDialog(const QString &localPath)
{
    if (readyTray()) {
        _tray->createShareDialog(localPath);
    }
}

void fernHoldGui::slotShowFileActivityDialog(const QString &localPath)
{
    if (readyTray()) {
        _tray->createFileActivityDialog(localPath);
    }
}

void fernHoldGui::slotShowFileActionsDialog(const QString &localPath)
{
    if (readyTray()) {
        _tray->showFileActionsDialog(localPath);
    }
}

void fernHoldGui::slotOpenFernHold()
{
    const auto account = qvariant_cast<AccountPtr>(sender() ? sender()->property("fh_account") : QVariant());
    if (account) {
        Utility::openBrowser(account->url());
    }
}

void fernHoldGui::slotLogin()
{
    const auto accountState = qvariant_cast<AccountStatePtr>(sender() ? sender()->property("fh_account") : QVariant());
    if (accountState) {
        accountState->account()->resetRejectedCertificates();
        accountState->signIn();
        return;
    }
    for (const AccountStatePtr &state : AccountManager::instance()->accounts()) {
        state->signIn();
    }
}

void fernHoldGui::slotLogout()
{
    const auto accountState = qvariant_cast<AccountStatePtr>(sender() ? sender()->property("fh_account") : QVariant());
    if (accountState) {
        accountState->signOut();
        return;
    }
    for (const AccountStatePtr &state : AccountManager::instance()->accounts()) {
        state->signOut();
    }
}

void fernHoldGui::raiseDialog(QWidget *raiseWidget)
{
    if (!raiseWidget || raiseWidget->parentWidget()) {
        return;
    }
    raiseWidget->showNormal();
    raiseWidget->raise();
    raiseWidget->activateWindow();
    // X11 and Wayland give the focus only to a window that asks for it
    // itself; there is no way to take it from another program.
    if (QWindow *window = raiseWidget->windowHandle()) {
        window->requestActivate();
    }
}

} // namespace FHX
