#pragma once

#include "accounts/accountmanager.h"

#include "account/clientproxy.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QLoggingCategory>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtWidgets/QApplication>

#include <memory>
#include <optional>

namespace FHX {

Q_DECLARE_LOGGING_CATEGORY(lcApplication)

class fernHoldGui;
class FolderMan;
class ShellExtensionsServer;
class SingleApplication;
class Theme;

// The program's application object: its constructor is the start-up of the
// whole program, its destructor the end.
class Application : public QApplication
{
    Q_OBJECT

public:
    // Where a command line comes from. One given to this process may end
    // it on an error; one forwarded by another start never does.
    enum class OptionsOrigin {
        CommandLine,
        Message,
    };

    Application(int &argc, char **argv);
    ~Application() override;

    bool helpRequested() const { return _helpOnly; }
    bool versionRequested() const { return _versionOnly; }
    bool backgroundMode() const { return _backgroundMode; }
    bool isSecondaryInstance() const;

    // The command line as it was given; the process's own copy has the app
    // password blanked out (see blankSecretArguments).
    QStringList arguments() const { return _arguments; }

    void showHelp();
    void showMainDialog();
    void handleEditLocallyFromOptions();

    // Hands the text to the first instance; its result code, or nothing when
    // it was not delivered.
    std::optional<int> sendMessage(const QString &message);
    // What a later start hands the running instance: its command line, with
    // the configuration folder it names made absolute (the running instance
    // has a working directory of its own).
    QString messageForRunningInstance() const;
    // The result, and exit code, of a later start that the running instance
    // turned away: it names another configuration folder than the one the
    // running instance works on, whose accounts, folders and logs are not
    // that start's to change.
    static constexpr int otherConfigurationExitCode = 3;

    // The options parsed so far: the values of the latest command line on
    // top of the earlier ones. Empty when the line was accepted, else the
    // error text.
    QString parseOptions(const QStringList &arguments, OptionsOrigin origin = OptionsOrigin::CommandLine);

    // Overwrites the values of secret options in the process's own argument
    // vector, so other processes that list ours do not see them.
    static void blankSecretArguments(int argc, char **argv);
    // The argument list as it may be logged: secret values masked.
    static QStringList maskedArguments(const QStringList &arguments);

    // Writes the hint and the usual pointer to --help to the standard error
    // stream and ends the process with exit code 1.
    [[noreturn]] static void showHint(const std::string &errorHint);

    // The folder the translation catalogues are taken from.
    static QString applicationTrPath();

    // What the user is told when the desktop never shows a system tray.
    static QString systrayUnavailableText();

    // The language the user configured; else the theme's enforced language
    // when its catalogue in the folder is complete (or it is English, which
    // needs none); else empty, for the system's languages to be tried.
    static QString configuredUiLanguage(const Theme *theme, const QString &translationFolder);

Q_SIGNALS:
    void isShowingSettingsDialog();
    void systemPaletteChanged();

public Q_SLOTS:
    void slotfernHoldWizardDone(int result);
    void openVirtualFile(const QString &filename);
    void tryTrayAgain();

protected:
    bool event(QEvent *event) override;

protected Q_SLOTS:
    void slotParseMessage(const QByteArray &msg);
    void slotCheckConnection();
    void slotCleanup();
    void slotAccountStateAdded(FHX::AccountState *accountState);
    void slotAccountStateRemoved(FHX::AccountState *accountState);
    void slotSystemOnlineConfigurationChanged();
    void slotGuiIsShowingSettings();

private:
    void setupConfigFile();
    void moveOldConfigFolder(const QString &oldDir);
    void migrateFromGenericConfigLocation();
    bool configVersionMigration();
    // A settings file that cannot be read is taken for a first start, and
    // new settings are written over the accounts it held: it is moved aside
    // first, and the user told.
    void keepUnreadableSettingsAside();
    void showUnreadableSettingsWarning();
    void setupLogging();
    void setupTranslations();
    void setupAccountsAndFolders();
    AccountManager::AccountsRestoreResult restoreLegacyAccount();
    // The part of the start that the first window does not need: it runs
    // after the set-up wizard of a first start is on the screen.
    void finishStartUp();
    void logVirtualFilesPlugins();
    void followNetworkReachability();

    QPointer<fernHoldGui> _gui;
    std::unique_ptr<SingleApplication> _singleApp;
    Theme *_theme = nullptr;
    bool _helpOnly = false;
    bool _versionOnly = false;
    QElapsedTimer _startedAt;
    bool _showLogWindow = false;
    bool _quitInstance = false;
    QString _logFile;
    QString _logDir;
    int _logExpire = 0;
    bool _logFlush = false;
    bool _logDebug = false;
    bool _backgroundMode = false;
    QUrl _editFileLocallyUrl;
    ClientProxy _proxy;
    QTimer _checkConnectionTimer;
    // The account set-up the command line asked for, while it runs: no
    // wizard opens behind its questions.
    QPointer<QObject> _commandLineSetup;
    QString _overrideServerUrl;
    QString _overrideLocalDir;
    QString _setLanguage;
    // The unreadable settings file found at start and where it was kept
    // (empty when it could not be moved).
    QString _unreadableSettingsFile;
    QString _unreadableSettingsKeptAs;
    std::unique_ptr<FolderMan> _folderManager;
    // Declared after the folder manager, so it goes first: it asks the
    // manager for folders while it serves.
    std::unique_ptr<ShellExtensionsServer> _shellExtensionsServer;
    QStringList _arguments;
};

// Shows the version text.
void showVersion();

} // namespace FHX
