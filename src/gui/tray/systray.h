#pragma once

#include "folders/folder.h"
#include "tray/activitydata.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QLoggingCategory>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QStringListModel>
#include <QtCore/QUrl>
#include <QtQml/QQmlNetworkAccessManagerFactory>
#include <QtWidgets/QSystemTrayIcon>

#include <functional>

#include <memory>

class QMenu;
class QQmlEngine;
class QQmlApplicationEngine;
class QQuickWindow;

namespace FHX {

Q_DECLARE_LOGGING_CATEGORY(lcSystray)

// The program's icon in the desktop's tray area, its context menu, the
// pause-all and resume-all state of the sync folders, and the desktop
// notifications the program shows. One object per process, created on first
// use and kept until the process ends.
//
// On Linux Qt shows the icon as a StatusNotifierItem (its menu exported over
// com.canonical.dbusmenu) when a StatusNotifierWatcher is on the session bus,
// else in an XEmbed tray; with neither there is no icon, and messages still
// reach the desktop's notification service.
//
// The tray window is built from QML on the tray's own engine; until
// setTrayEngine() and create() have run there is no window, and showWindow()
// and hideWindow() change nothing.
class Systray : public QSystemTrayIcon
{
    Q_OBJECT
    Q_PROPERTY(QString windowTitle READ windowTitle CONSTANT)
    Q_PROPERTY(bool useNormalWindow READ useNormalWindow CONSTANT)
    Q_PROPERTY(bool syncIsPaused READ syncIsPaused WRITE setSyncIsPaused NOTIFY syncIsPausedChanged)
    Q_PROPERTY(bool anySyncFolders READ anySyncFolders NOTIFY anySyncFoldersChanged)
    Q_PROPERTY(bool isOpen READ isOpen WRITE setIsOpen NOTIFY isOpenChanged)
    Q_PROPERTY(bool enableAddAccount READ enableAddAccount CONSTANT)

public:
    enum class TaskBarPosition { Bottom = 0, Left = 1, Top = 2, Right = 3 };
    Q_ENUM(TaskBarPosition)
    enum class NotificationPosition { Default = 0, TopLeft = 1, TopRight = 2, BottomLeft = 3, BottomRight = 4 };
    Q_ENUM(NotificationPosition)
    enum class WindowPosition { Default = 0, Center = 1 };
    Q_ENUM(WindowPosition)
    enum class FileDetailsPage { Activity = 0, Sharing = 1 };
    Q_ENUM(FileDetailsPage)

    static Systray *instance();

    QString windowTitle() const;
    bool useNormalWindow() const;
    bool syncIsPaused() const { return _syncIsPaused; }
    bool anySyncFolders() const { return _anySyncFolders; }
    bool isOpen() const { return _isOpen; }
    bool enableAddAccount() const { return true; }
    // Whether a loss of focus the window reports now is the late word of its
    // earlier hiding: the X platform tells of a window losing focus only a
    // while after it went, and by then the window may be open again.
    Q_INVOKABLE bool isDeactivationStale() const;

    // How long a message stays on screen.
    static constexpr int messageTimeoutMs = 10000;

Q_SIGNALS:
    void openAccountWizard();
    void openSettings();
    void openSettingsForSandboxReapproval();
    void openHelp();
    void shutdown();
    void showErrorMessageDialog(const QString &error);
    void hideSettingsDialog();

    void syncIsPausedChanged();
    void anySyncFoldersChanged();
    void isOpenChanged();

public Q_SLOTS:
    // Starts following the folders' pause state; the application calls it
    // once at the end of its start-up.
    void create();
    void showWindow(FHX::Systray::WindowPosition position = WindowPosition::Default);
    void hideWindow();
    void setIsOpen(bool isOpen);
    void setSyncIsPaused(bool syncIsPaused);

    // Shown by the desktop's notification service when one is on the session
    // bus, else as a tray balloon, for messageTimeoutMs.
    void showMessage(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon = Information);
    void showUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl);
    void showParloMessage(const QString &title, const QString &message, const QString &replyTo, const QString &token,
        const FHX::AccountStatePtr &accountState);

    bool openUrlInBrowser(const QUrl &url);

    // The small window that says a file is being opened for local editing;
    // at most one at a time. The file name may be empty.
    void createEditFileLocallyLoadingDialog(const QString &fileName);
    void destroyEditFileLocallyLoadingDialog();
    // The window of an incoming call; at most one per notification id for
    // the life of the program.
    void createCallDialog(const FHX::Activity &callNotification, const FHX::AccountStatePtr &accountState);

    // --- placement (systrayplacement.cpp) ---
    // Each does nothing when the tray window is a normal window, which the
    // window manager places.
    // The tray window next to the tray icon, on the panel's side.
    void positionWindowAtTray(QQuickWindow *window) const;
    void positionWindowAtScreenCenter(QQuickWindow *window) const;
    // A notification window in the screen corner nearest to the icon.
    void positionNotificationWindow(QQuickWindow *window) const;
    // --- end placement ---
    // --- tray window (systraywindow.cpp) ---
    // Builds the tray's own engine as a child of `trayEngine`.
    void setTrayEngine(QQmlApplicationEngine *trayEngine);
    // What a QML window calls for when there is no engine yet; the hub
    // makes one then, not at start.
    void setTrayEngineMaker(std::function<void()> makeEngine);
    void forceWindowInit(QQuickWindow *window) const;
    // The URL that opens the local file `path` whatever characters its name
    // holds ("#", "?", "%" included).
    QUrl localFileUrl(const QString &path) const;
    void slotCurrentUserChanged();
    // --- end tray window ---

private Q_SLOTS:
    void slotPauseAllFolders();
    void slotUnpauseAllFolders();
    void slotUpdateSyncPausedState();
    void slotSyncFoldersChanged(const FHX::Folder::Map &folderMap);

private:
    Systray();

    void buildTrayMenu();

    // --- tray window (systraywindow.cpp) ---
public:
    QQmlApplicationEngine *trayEngine() const;
    QQuickWindow *trayWindow() const { return _trayWindow.get(); }

private:
    // The network access managers of the tray engine: the program's own, with
    // a disk cache in the user's cache folder.
    class AccessManagerFactory : public QQmlNetworkAccessManagerFactory
    {
    public:
        QNetworkAccessManager *create(QObject *parent) override;
    };

    // Puts the window where it opens: at the tray, or centred on the screen
    // under the cursor.
    void placeTrayWindow(WindowPosition position);
    // The placing itself, for a window that is not a normal one.
    void placeAtTray(QQuickWindow *window) const;
    void placeAtScreenCenter(QQuickWindow *window) const;
    // The current user's activity list, or the empty stand-in without
    // accounts, as the window's "activityModel".
    void setActivityModelProperty();
    // What every user reports for the tray icon itself.
    void connectUserSignals();

    // Whether there is an engine, made now through the maker if needed.
    bool ensureTrayEngine();

    QPointer<QQmlApplicationEngine> _trayEngine;
    std::function<void()> _makeTrayEngine;
    std::shared_ptr<QQuickWindow> _trayWindow;
    // Whether the tray window was built as a normal window (useNormalWindow
    // when it was made; the window's QML reads it once).
    bool _trayWindowIsNormal = false;
    // Since the tray window was last shown.
    QElapsedTimer _shownTimer;
    AccessManagerFactory _accessManagerFactory;
    QStringListModel _emptyActivityModel;
    // --- end tray window ---

    bool _isOpen = false;
    bool _syncIsPaused = true;
    bool _anySyncFolders = false;
    QPointer<QMenu> _contextMenu;
    // The engine of the tray's own dialogs, made on first use.
    QPointer<QQmlEngine> _dialogEngine;
    QPointer<QQuickWindow> _editLocallyDialog;
    // The notifications whose call window was opened; never forgotten, so a
    // call rings once.
    QSet<qint64> _notifiedCallIds;

    // --- the file-details and file-actions windows (systrayfiledetails.cpp) ---
public:
    // Opens the file-details window of a file in a sync folder, or brings
    // the one that shows it to the front.
    void createFileDetailsDialog(const QString &localPath);
    // Shows the tracked file-details windows of `localPath` (of every path
    // when empty); true when there was one. Windows the user closed are
    // destroyed on the way, whichever file they show; the open windows of
    // other files are left as they are.
    bool bringFileDetailsWindowsToFront(const QString &localPath = QString());
    void createFileActionsDialog(const QString &localPath);
    void createFileActionsDialogWithAccountState(
        const QString &localPath, FHX::AccountState *accountState, const QString &fileId, const QString &remoteItemPath);

Q_SIGNALS:
    // Asks the open file-details windows of that path to show a page.
    void showFileDetailsPage(const QString &fileLocalPath, FHX::Systray::FileDetailsPage page);
    // Asks the tray window to open its file-details drawer on that page.
    void showFileDetails(FHX::AccountState *accountState, const QString &localPath, FHX::Systray::FileDetailsPage fileDetailsPage);

public Q_SLOTS:
    void createShareDialog(const QString &localPath);
    void createFileActivityDialog(const QString &localPath);
    void showFileActionsDialog(const QString &localPath);
    void presentFileActionsViewInSystray(const QString &localPath);
    // The file's details in the tray window's drawer, on the sharing page.
    void presentShareViewInTray(const QString &localPath);
    // A new window that resolves the given conflicts at once; every call
    // opens one, and it ends itself.
    void createResolveConflictsDialog(const FHX::ActivityList &allConflicts);
    void destroyDialog(QQuickWindow *window);

private:
    // Every file-details window the tray made and has not destroyed yet,
    // whichever file it shows; null once something else deleted it.
    QList<QPointer<QQuickWindow>> _fileDetailsWindows;
};

} // namespace FHX
