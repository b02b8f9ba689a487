#pragma once

#include "accounts/accountstate.h"

#include "account/accountfwd.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtWidgets/QSystemTrayIcon>

class QQmlApplicationEngine;
class QTimer;
class QWidget;

namespace FHX {

class Systray;

Q_DECLARE_LOGGING_CATEGORY(lcFernHoldGui)

class Folder;
class LogBrowser;
class ProgressInfo;
class SettingsDialog;

// The program's GUI hub: ties the tray icon and the top-level windows to the
// accounts and sync folders.
//
// The tray icon is the `Systray`; its window is not part of this build yet:
// a request for it says so in the log. The overall status sets the tray icon and its tool tip, whose text
// is logged when it changes.
class fernHoldGui : public QObject
{
    Q_OBJECT

public:
    // When the tray icon comes up: with the hub, or with the tray window.
    enum class TrayIcon { Now, WithTrayWindow };

    explicit fernHoldGui(QObject *parent = nullptr, TrayIcon trayIcon = TrayIcon::Now);

    void createTrayWindow();
    // The same, once the first window the program opens has been painted
    // (or after a moment when none opens): a program without an account
    // shows the set-up wizard first, and building the tray window's QML
    // (and, made with TrayIcon::WithTrayWindow, the tray icon, its menu and
    // its session-bus registration) before it would keep the wizard off the
    // screen.
    void createTrayWindowAfterFirstPaint();
    // Brings the tray icon up if it is not yet; whatever needs the tray
    // calls it first.
    void setUpTrayIcon();
    void reshowTrayIcon();

    // Shows, raises and activates a top-level window. A null widget, or one
    // that has a parent widget, is left alone. The window system decides
    // whether the window really takes the focus; nothing is reported.
    static void raiseDialog(QWidget *raiseWidget);

    // Makes the program's types known to QML under "com.stratovel.desktopclient" 1.0.
    static void registerQmlTypes();

    // The text the tray icon's tool tip has now.
    QString trayToolTip() const { return _trayToolTip; }

    // The open settings window and the log window; null while there is none.
    SettingsDialog *settingsDialog() const;
    LogBrowser *logBrowser() const;

Q_SIGNALS:
    void isShowingSettingsDialog();
    // The tray is set up (createTrayWindow has run).
    void trayCreated();

public Q_SLOTS:
    void slotComputeOverallSyncStatus();
    void slotShowTrayMessage(const QString &title, const QString &msg);
    void slotShowTrayUpdateMessage(const QString &title, const QString &msg, const QUrl &webUrl);
    void slotFolderOpenAction(const QString &alias);
    void slotUpdateProgress(const QString &folder, const FHX::ProgressInfo &progress);
    void slotShowGuiMessage(const QString &title, const QString &message);
    void slotShowSettings();
    void slotShowSyncProtocol();
    void slotShutdown();
    void slotSyncStateChange(FHX::Folder *folder);
    void slotTrayClicked(QSystemTrayIcon::ActivationReason reason);
    void slotToggleLogBrowser();
    void slotOpenFernHold();
    void slotOpenSettingsDialog();
    void slotOpenMainDialog();
    void slotSettingsDialogActivated();
    void slotHelp();
    void slotOpenPath(const QString &path);
    void slotTrayMessageIfServerUnsupported(FHX::AccountPtr account);
    void slotNeedToAcceptTermsOfService(FHX::AccountPtr account, FHX::AccountState::State state);
    void slotShowShareDialog(const QString &localPath);
    void slotShowFileActivityDialog(const QString &localPath);
    void slotShowFileActionsDialog(const QString &localPath);
    void slotNewAccountWizard();

private Q_SLOTS:
    void slotLogin();
    void slotLogout();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setTrayStatus(const QIcon &icon, const QString &toolTip);
    void createPendingTrayWindow();
    void prepareTrayEngine();
    // The tray, its icon brought up first if it is not yet; null without one.
    Systray *readyTray();

    // Soon after a burst of work (start-up, a sync, the tray window
    // closing) the memory it freed goes back to the system.
    void scheduleReturnFreeMemory();

    QPointer<Systray> _tray;
    QTimer *_returnFreeMemoryTimer = nullptr;
    QQmlApplicationEngine *_trayEngine = nullptr;
    // The status the tray icon shows, kept for an icon not yet up; null
    // until a status is set.
    QIcon _trayIcon;
    QString _trayToolTip;
    bool _trayWindowPending = false;
    QPointer<SettingsDialog> _settingsDialog;
    QPointer<LogBrowser> _logBrowser;
};

} // namespace FHX
