/*
 * Builds the running program and ties its parts together: settings, accounts, folders, windows,
 * signals and links to open. The constructor does most of the work in a fixed order. It reads the
 * options, stops early for help, quit or a second instance, settles the settings, restores
 * accounts and folders, and only then creates the windows and connects accounts to them. After
 * that the event loop drives the slots, which react to added or removed accounts, the network
 * coming back and the end of the set-up wizard. On quitting, slotCleanup saves and unloads first
 * and the destructor ends what remains. After an early stop _gui and _folderManager stay unset,
 * which is why many methods test them.
 */
#include "app/application.h"

#include "account/account.h"
#include "app/accountsetupcommandlinemanager.h"
#include "app/accountsetupfromcommandlinejob.h"
#include "editlocally/editlocallymanager.h"
#include "app/fernholdgui.h"
#include "app/graphicsapichoice.h"
#include "folders/folderman.h"
#include "integration/shellextensionsserver.h"
#include "app/singleapplication.h"
#include "widgets/browserlauncher.h"

#include "account/abstractnetworkjob.h"
#include "common/utility.h"
#include "common/vfspluginloader.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "e2ee/clientsideencryption.h"
#include "widgets/widgetencryptionprompt.h"

#include <QtCore/QMetaEnum>
#include <QtGui/QFileOpenEvent>
#include <QtNetwork/QNetworkInformation>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QSystemTrayIcon>

#include <QtCore/QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace FHX {

// The info threshold leaves debug lines of this category off by default; logging rules can turn
// them on.
Q_LOGGING_CATEGORY(lcApplication, "stratovel.gui.application", QtInfoMsg)

namespace {

    // The maker's reverse-domain identifier of this program.
    constexpr char applicationDomain[] = "com.stratovel.desktopclient";

    // Works only for enums registered with Qt's meta-object system. A value without a key gives an
    // empty string.
    template <typename Enum>
    QString enumName(Enum value)
    {
        return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(value));
    }

    // One line per account with no line break at the end; without accounts the result is empty.
    QString bulletedAccountList()
    {
        QStringList lines;
        for (const AccountStatePtr &accountState : AccountManager::instance()->accounts()) {
            lines.append(QStringLiteral("- ") + accountState->account()->prettyName());
        }
        return lines.join(QLatin1Char('\n'));
    }

    // The signal handler writes to the first socket and the event loop reads from the second. They
    // are global because a handler receives nothing but the signal number.
    int quitSignalFds[2] = {-1, -1};

    // Runs in the middle of arbitrary code, so it keeps to calls that are allowed in a signal
    // handler; logging or Qt calls here could deadlock. The saved errno keeps the interrupted code
    // from seeing the result of this write. A failed write is ignored, as nothing could be done
    // about it here.
    void quitSignalHandler(int)
    {
        const int savedErrno = errno;
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(quitSignalFds[0], &byte, 1);
        errno = savedErrno;
    }

    // SIGTERM, SIGINT and SIGHUP end the event loop, so the accounts are saved
    // and the folders unloaded as on any other quit. The handler only writes
    // a byte; the event loop reads it.
    void quitOnTerminationSignals(QCoreApplication *app)
    {
        // Close-on-exec keeps child processes from inheriting the sockets. If the pair can't be
        // made, no handler is installed and the signals keep the action they had.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quitSignalFds) != 0) {
            qCWarning(lcApplication) << "Cannot watch for termination signals:" << strerror(errno);
            return;
        }
        auto *notifier = new QSocketNotifier(quitSignalFds[1], QSocketNotifier::Read, app);
        QObject::connect(notifier, &QSocketNotifier::activated, app, [notifier] {
            char byte;
            // Takes the byte out again; otherwise the socket would stay readable and the notifier
            // would fire without end.
            [[maybe_unused]] const auto got = ::read(quitSignalFds[1], &byte, 1);
            qCInfo(lcApplication) << "Termination signal received, quitting";
            QCoreApplication::quit();
            Q_UNUSED(notifier);
        });
        // Installed last, once sockets and notifier exist, so the handler can't write to a
        // descriptor that is still -1.
        struct sigaction action = {};
        action.sa_handler = quitSignalHandler;
        sigemptyset(&action.sa_mask);
        // System calls interrupted by one of these signals are resumed where possible instead of
        // failing with EINTR.
        action.sa_flags = SA_RESTART;
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
            ::sigaction(signal, &action, nullptr);
        }
    }

} // namespace

// The steps depend on their order, so move them with care. Everything up to the primary instance
// check also runs in processes that stop right there, and therefore leaves settings and accounts
// alone.
Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
    , _singleApp(std::make_unique<SingleApplication>())
    , _theme(Theme::instance())
{
    _startedAt.start();
    // Every account's key manager asks for its mnemonic and token PIN with
    // the program's dialogs.
    ClientSideEncryption::setDefaultPromptFactory([] { return std::make_unique<WidgetEncryptionPrompt>(); });
    // The list as given, before the secrets in the process's own copy are
    // overwritten: a second instance forwards it, the set-up reads it.
    _arguments = QCoreApplication::arguments();
    blankSecretArguments(argc, argv);

    // OpenSSL keeps the system's own configuration: a file beside the
    // program would replace its policy for this process and its children.

    if (qEnvironmentVariableIsSet("VMWARE")
        || (qEnvironmentVariableIsSet("SESSIONNAME") && qEnvironmentVariable("SESSIONNAME").startsWith(QLatin1String("RDP-")))) {
        // A VMWARE variable is enough whatever its value, while SESSIONNAME has to start with
        // RDP-: RDP-Tcp#0 matches, Console does not.
        qputenv("SVGA_ALLOW_LLVMPIPE", QByteArray());
        qCInfo(lcApplication) << "Disabling graphics acceleration, application might be running in a virtual or in a remote desktop.";
    }

    setOrganizationDomain(QString::fromLatin1(applicationDomain));
    setDesktopFileName(QString::fromLatin1(applicationDomain) + QStringLiteral(".tessarine"));
    setApplicationName(_theme->appName());
    setWindowIcon(_theme->applicationIcon());

    // Fills the option members tested below. An empty result means that there was nothing to
    // complain about.
    const QString optionsError = parseOptions(_arguments, OptionsOrigin::CommandLine);
    if (!optionsError.isEmpty()) {
        showHint(optionsError.toStdString());
    }

    if (_helpOnly || _versionOnly) {
        return;
    }

    if (_quitInstance) {
        // The event loop isn't running yet, and quitting before it runs has no effect. The timer
        // fires in its first round.
        QTimer::singleShot(0, this, &QCoreApplication::quit);
        return;
    }

    // A second instance ends its construction here, before it reads or migrates any settings or
    // creates a window.
    if (!_singleApp->isPrimaryInstance()) {
        return;
    }
    // Web links go to xdg-open, watched: a desktop without a browser is
    // told, not taken for one.
    BrowserLauncher::instance()->install();

    quitOnTerminationSignals(this);

    // Settles which settings file is in use before the steps below read from it.
    if (ConfigFile().exists()) {
        setupConfigFile();
    } else {
        migrateFromGenericConfigLocation();
    }

    setupLogging();
    // Before any window of the program exists.
    GraphicsApiChoice::apply();
    setupTranslations();
    keepUnreadableSettingsAside();

    // A failed migration is only logged; the start goes on with the settings as they are.
    if (!configVersionMigration()) {
        qCWarning(lcApplication) << "Config version migration was not possible.";
    }

    {
        ConfigFile cfg;
        // Only a command line that sets up an account says whether its
        // folder uses virtual files; a plain start keeps the stored choice.
        if (AccountSetupCommandLineManager::instance()->isCommandLineParsed()) {
            cfg.setVfsEnabled(AccountSetupCommandLineManager::instance()->isVfsEnabled());
        }
        // Set by the options that merely store a value for later starts. The process then ends
        // with code 0 before accounts are restored or a window opens. The virtual files choice
        // above doesn't count, since its command line goes on to set up an account.
        bool written = false;
        if (!_overrideServerUrl.isEmpty()) {
            cfg.setOverrideServerUrl(_overrideServerUrl);
            written = true;
        }
        if (!_overrideLocalDir.isEmpty()) {
            cfg.setOverrideLocalDir(_overrideLocalDir);
            written = true;
        }
        // Tests for null, not for empty: a language given as an empty text is still stored, while
        // an option that wasn't given changes nothing.
        if (!_setLanguage.isNull()) {
            cfg.setLanguage(_setLanguage);
            written = true;
        }
        if (written) {
            std::exit(0);
        }

        // Zero stands for not set yet, so a timeout chosen earlier wins over the configured one.
        if (AbstractNetworkJob::httpTimeout == 0) {
            AbstractNetworkJob::httpTimeout = cfg.timeout();
        }

        _theme->setSystrayUseMonoIcons(cfg.monoIcons());
    }
    connect(this, &Application::systemPaletteChanged, _theme, &Theme::systemPaletteHasChanged);

    connect(_singleApp.get(), &SingleApplication::messageReceived, this, &Application::slotParseMessage);

    // Creates the folder manager, which the shell-extensions server and the account slots below
    // rely on, even if no account is found.
    setupAccountsAndFolders();

    // The shell-extensions server answers from the folder manager's folders,
    // so it starts once the manager exists; no request is read before the
    // event loop runs.
    _shellExtensionsServer = std::make_unique<ShellExtensionsServer>(_folderManager.get());

    // The program lives on in the tray, so closing its last window must not end it.
    setQuitOnLastWindowClosed(false);

    // Without an account the set-up wizard is the first window; the tray
    // icon comes up with the tray window, once the wizard is on the screen.
    const bool wizardFirst = AccountManager::instance()->accounts().isEmpty();
    _gui = new fernHoldGui(this, wizardFirst ? fernHoldGui::TrayIcon::WithTrayWindow : fernHoldGui::TrayIcon::Now);
    connect(_theme, &Theme::systrayUseMonoIconsChanged, _gui.data(), &fernHoldGui::slotComputeOverallSyncStatus);
    if (_showLogWindow) {
        _gui->slotToggleLogBrowser();
    }

    _proxy.setupQtProxyFromConfig();

    // Accounts restored above were added before these connections existed, so the loop passes them
    // to the slot by hand. Both need _gui and _folderManager, which slotAccountStateAdded uses
    // without a test.
    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &Application::slotAccountStateAdded);
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, &Application::slotAccountStateRemoved);
    for (const AccountStatePtr &accountState : AccountManager::instance()->accounts()) {
        slotAccountStateAdded(accountState.data());
    }

    connect(&_checkConnectionTimer, &QTimer::timeout, this, &Application::slotCheckConnection);
    // In milliseconds, so a check every 62 seconds. The single shot below adds a first one as soon
    // as the event loop runs.
    _checkConnectionTimer.setInterval(62000);
    _checkConnectionTimer.start();
    QTimer::singleShot(0, this, &Application::slotCheckConnection);

    connect(this, &QCoreApplication::aboutToQuit, this, &Application::slotCleanup);
    connect(_gui.data(), &fernHoldGui::isShowingSettingsDialog, this, &Application::slotGuiIsShowingSettings);

    if (wizardFirst) {
        // The set-up wizard opens first; the tray window and the rest of the
        // start follow it.
        connect(_gui.data(), &fernHoldGui::trayCreated, this, &Application::finishStartUp, Qt::SingleShotConnection);
        // Called after the connection, so the signal can't be missed. The connection serves once,
        // because a second finishStartUp would connect the reachability signal twice.
        _gui->createTrayWindowAfterFirstPaint();
    } else {
        finishStartUp();
        _gui->createTrayWindow();
    }

    // Waits until the GUI exists, since the request shows its progress in the tray icon.
    handleEditLocallyFromOptions();

    // Starts after the account signals are connected, so an account added by the job reaches
    // slotAccountStateAdded like others. The default ending applies: the process ends with the
    // job's exit code.
    if (AccountSetupCommandLineManager::instance()->isCommandLineParsed()) {
        _commandLineSetup = AccountSetupCommandLineManager::instance()->setupAccountFromCommandLine();
    }
    // The job holds its own copies of the values, so the manager and the app password in it
    // needn't stay around.
    AccountSetupCommandLineManager::destroy();

    if (!_unreadableSettingsFile.isEmpty()) {
        // After the first window has opened, so that it shows above it.
        QTimer::singleShot(0, this, &Application::showUnreadableSettingsWarning);
    }
}

// The folder manager is missing if the constructor stopped early. After a normal quit slotCleanup
// has already unloaded the folders; this call covers an end without it.
Application::~Application()
{
    if (_folderManager) {
        _folderManager->unloadAndDeleteAllFolders();
    }
    // Cut before the accounts shut down, so that a removal at this point can't open the new
    // account wizard.
    disconnect(AccountManager::instance(), &AccountManager::accountRemoved, this, &Application::slotAccountStateRemoved);
    AccountManager::instance()->shutdownAndEndRequests();
}

// Holds the slower part of the start that no window needs. With the wizard first it runs once the
// tray is created, otherwise directly from the constructor.
void Application::finishStartUp()
{
    logVirtualFilesPlugins();
    followNetworkReachability();
}

// Only writes to the log; the mode for a folder is chosen elsewhere.
void Application::logVirtualFilesPlugins()
{
    // Each look loads the plug-in.
    if (_theme->showVirtualFilesOption() && bestAvailableVfsMode() == Vfs::Off) {
        qCWarning(lcApplication) << "Theme wants to show vfs mode, but no vfs plugins are available";
    }
    if (isVfsPluginAvailable(Vfs::WindowsCfApi)) {
        qCInfo(lcApplication) << "VFS on-demand files plugin is available";
    }
    if (isVfsPluginAvailable(Vfs::WithSuffix)) {
        qCInfo(lcApplication) << "VFS suffix plugin is available";
    }
}

// The order inside the condition matters: the instance is null until a back end has been loaded.
void Application::followNetworkReachability()
{
    // Without a back end of its own Qt reports no reachability changes; the
    // default one of this platform tells when the network comes back. It
    // loads GLib and asks the network manager over D-Bus.
    if (QNetworkInformation::loadDefaultBackend() && QNetworkInformation::instance()) {
        connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
            &Application::slotSystemOnlineConfigurationChanged);
    }
}

bool Application::isSecondaryInstance() const
{
    return !_singleApp->isPrimaryInstance();
}

// Restores accounts first and folders second, because a folder belongs to an account. The stored
// migration phase moves from 2 to 3 if accounts were restored and from 2 to 4 if not, so an
// interrupted start leaves its last phase in the settings.
void Application::setupAccountsAndFolders()
{
    _folderManager.reset(new FolderMan());
    ConfigFile().setMigrationPhase(ConfigFile::MigrationPhase(2));

    const auto result = restoreLegacyAccount();
    // Returns without enabling sync; slotfernHoldWizardDone does that after the wizard.
    if (result == AccountManager::AccountsRestoreFailure || result == AccountManager::AccountsNotFound) {
        qCWarning(lcApplication) << "Migration result: " << enumName(result);
        qCDebug(lcApplication) << "is migration disabled?" << 0;
        qCWarning(lcApplication) << "No accounts were migrated, prompting user to set up accounts and folders from scratch.";
        ConfigFile().setMigrationPhase(ConfigFile::MigrationPhase(4));
        return;
    }

    ConfigFile().setMigrationPhase(ConfigFile::MigrationPhase(3));
    const int foldersListSize = _folderManager->setupFolders();
    _folderManager->setSyncEnabled(true);

    const int accountsListSize = AccountManager::instance()->accounts().size();
    if (result == AccountManager::AccountsRestoreSuccessFromLegacyVersion && _theme->displayLegacyImportDialog()
        && !AccountManager::instance()->forceLegacyImport() && accountsListSize > 0) {
        // Singular and plural are separate texts: one account and three folders give "1 account"
        // and "3 folders".
        const QString accountsText = accountsListSize == 1 ? tr("1 account") : tr("%1 accounts", "number of accounts imported").arg(accountsListSize);
        const QString foldersText = foldersListSize == 1 ? tr("1 folder") : tr("%1 folders", "number of folders imported").arg(foldersListSize);
        auto *box = new QMessageBox(QMessageBox::Information, tr("Legacy import"),
            tr("Imported %1 and %2 from a legacy desktop client.\n%3", "number of accounts and folders imported. list of users.")
                .arg(accountsText, foldersText, bulletedAccountList()));
        // The box has no parent, so it has to delete itself on closing. It is opened without
        // waiting for an answer, which lets the start go on.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
    qCWarning(lcApplication) << "Account(s) setup result:" << enumName(result);
    qCWarning(lcApplication) << foldersListSize << "folder(s) migrated";
    qCWarning(lcApplication) << accountsListSize << "account(s) migrated:" << bulletedAccountList();
}

// Tries twice with a pause between, so settings that are unreadable for a moment don't end the
// start. A configured override server address turns the import from a legacy client off.
AccountManager::AccountsRestoreResult Application::restoreLegacyAccount()
{
    const bool tryLegacyImport = ConfigFile().overrideServerUrl().isEmpty();
    auto result = AccountManager::instance()->restore(tryLegacyImport);
    if (result != AccountManager::AccountsRestoreFailure) {
        return result;
    }
    Utility::sleep(5);
    result = AccountManager::instance()->restore(tryLegacyImport);
    if (result != AccountManager::AccountsRestoreFailure) {
        return result;
    }
    qCCritical(lcApplication) << "Could not read the account settings, quitting";
    QMessageBox::critical(nullptr, tr("Error accessing the configuration file"),
        tr("There was an error while accessing the configuration file at %1. Please make sure the file can be accessed by your system account.")
            .arg(ConfigFile().configFile()),
        QMessageBox::Ok);
    // Quits only when the event loop starts. Until then the caller sees the failure and carries on
    // as if there were no accounts.
    QTimer::singleShot(0, this, &QCoreApplication::quit);
    return AccountManager::AccountsRestoreFailure;
}

void Application::showMainDialog()
{
    if (_gui) {
        _gui->slotOpenMainDialog();
    }
}

// Serves links from the command line as well as links from a file-open event. An unset address is
// invalid, so a start without a link returns at once.
void Application::handleEditLocallyFromOptions()
{
    if (!_editFileLocallyUrl.isValid()) {
        return;
    }
    // Copied and cleared before it is handled, so a later call doesn't open the same link again.
    const QUrl url = _editFileLocallyUrl;
    _editFileLocallyUrl.clear();
    // Its progress and errors show in the tray.
    if (_gui) {
        _gui->setUpTrayIcon();
    }
    EditLocallyManager::instance()->handleRequest(url);
}

void Application::tryTrayAgain()
{
    qCInfo(lcApplication) << "Trying tray icon, tray available:" << QSystemTrayIcon::isSystemTrayAvailable();
    if (_gui) {
        _gui->reshowTrayIcon();
    }
}

void Application::slotGuiIsShowingSettings()
{
    Q_EMIT isShowingSettingsDialog();
}

// Tests no connection itself: it looks for a start without accounts and opens the settings dialog
// then.
void Application::slotCheckConnection()
{
    // The command line sets an account up: the wizard would open behind
    // the questions it asks (a certificate to trust) and flash away again.
    if (_commandLineSetup) {
        return;
    }
    if (AccountManager::instance()->accounts().isEmpty()) {
        if (_gui) {
            _gui->slotOpenSettingsDialog();
        }
        // Without this the dialog would be opened again at every interval. slotfernHoldWizardDone
        // restarts the timer.
        _checkConnectionTimer.stop();
    }
}

// Sync is enabled whatever the result, so cancelling the wizard doesn't leave it off. Only an
// accepted wizard restarts the check, registers the program to launch at login and opens the main
// window.
void Application::slotfernHoldWizardDone(int result)
{
    if (auto *folderMan = FolderMan::instance()) {
        folderMan->setSyncEnabled(true);
    }
    if (result == QDialog::Accepted) {
        _checkConnectionTimer.start();
        slotCheckConnection();
        Utility::setLaunchOnStartup(_theme->appName(), _theme->appNameGUI(), true, ConfigFile::confDirArguments());
        showMainDialog();
    }
}

void Application::slotAccountStateAdded(AccountState *accountState)
{
    connect(accountState, &AccountState::stateChanged, _gui.data(), &fernHoldGui::slotComputeOverallSyncStatus);
    connect(accountState->account().data(), &Account::serverVersionChanged, _gui.data(), &fernHoldGui::slotTrayMessageIfServerUnsupported);
    connect(accountState, &AccountState::termsOfServiceChanged, _gui.data(), &fernHoldGui::slotNeedToAcceptTermsOfService);
    connect(accountState, &AccountState::stateChanged, _folderManager.get(), &FolderMan::slotAccountStateChanged);
    connect(accountState->account().data(), &Account::serverVersionChanged, _folderManager.get(), &FolderMan::slotServerVersionChanged);
    // The server version may be known before the connection above was made, so the test runs once
    // directly.
    _gui->slotTrayMessageIfServerUnsupported(accountState->account());
}

// Can run while the program is being taken down, so both receivers are tested before use.
void Application::slotAccountStateRemoved(AccountState *accountState)
{
    if (_gui) {
        disconnect(accountState, &AccountState::stateChanged, _gui.data(), &fernHoldGui::slotComputeOverallSyncStatus);
        disconnect(accountState->account().data(), &Account::serverVersionChanged, _gui.data(),
            &fernHoldGui::slotTrayMessageIfServerUnsupported);
    }
    if (_folderManager) {
        disconnect(accountState, &AccountState::stateChanged, _folderManager.get(), &FolderMan::slotAccountStateChanged);
        disconnect(accountState->account().data(), &Account::serverVersionChanged, _folderManager.get(),
            &FolderMan::slotServerVersionChanged);
    }
    // Removing the last account leads straight to the wizard for a new one.
    if (_gui && AccountManager::instance()->accounts().isEmpty()) {
        _gui->slotNewAccountWizard();
    }
}

// Connected only after a back end was loaded, so the instance can be used without a test.
void Application::slotSystemOnlineConfigurationChanged()
{
    const auto reachability = QNetworkInformation::instance()->reachability();
    // Site and Online count as reachable; for other states, such as Local or Unknown, a check
    // isn't started.
    if (reachability != QNetworkInformation::Reachability::Site && reachability != QNetworkInformation::Reachability::Online) {
        return;
    }
    for (const AccountStatePtr &accountState : AccountManager::instance()->accounts()) {
        // Queued, so each check runs from the event loop and not inside the reachability signal. A
        // call whose account state is deleted in the meantime is dropped by Qt.
        QMetaObject::invokeMethod(accountState.data(), &AccountState::slotCheckConnection, Qt::QueuedConnection);
    }
}

// Saves while accounts and folders are still complete, then unloads the folders, and closes the
// GUI last.
void Application::slotCleanup()
{
    AccountManager::instance()->save(true);
    if (_folderManager) {
        _folderManager->unloadAndDeleteAllFolders();
    }
    if (_gui) {
        _gui->slotShutdown();
        _gui->deleteLater();
    }
}

bool Application::event(QEvent *event)
{
    if (event->type() == QEvent::FileOpen) {
        auto *openEvent = static_cast<QFileOpenEvent *>(event);
        qCDebug(lcApplication) << "macOS: Received a QFileOpenEvent";
        if (!openEvent->file().isEmpty()) {
            const QString fileName = openEvent->file();
            qCDebug(lcApplication) << "QFileOpenEvent" << fileName;
            // The name is copied because the event doesn't outlive this call, and the file is
            // opened from the event loop after delivery has finished.
            QTimer::singleShot(0, this, [this, fileName] { openVirtualFile(fileName); });
        } else {
            // An event without a file carries a link for local editing.
            const QUrl url = openEvent->url();
            if (url.isEmpty() || !url.isValid()) {
                // Without the query: the link's token opens the file to whoever has it.
                const QString message = QStringLiteral("The supplied url for local file editing '%1' is invalid!").arg(url.toString(QUrl::RemoveQuery));
                qCInfo(lcApplication) << message;
                showHint(message.toStdString());
            }
            qCInfo(lcApplication) << "macOS: Opening local file for editing: " << url.toString(QUrl::RemoveQuery);
            _editFileLocallyUrl = url;
            handleEditLocallyFromOptions();
        }
    } else if (event->type() == QEvent::ApplicationPaletteChange) {
        qCInfo(lcApplication) << "application palette changed";
        Q_EMIT systemPaletteChanged();
    }
    // Reached for the events handled above too, so Qt's own processing still takes place.
    return QApplication::event(event);
}

QString Application::systrayUnavailableText()
{
    return QCoreApplication::translate("main",
        "%1 requires a working system tray. "
        "If you are running XFCE, please follow "
        "<a href=\"https://docs.xfce.org/xfce/xfce4-panel/systray\">these instructions</a>. "
        "Otherwise, please install a system tray application such as \"trayer\" and try again.")
        .arg(Theme::instance()->appNameGUI());
}

} // namespace FHX
