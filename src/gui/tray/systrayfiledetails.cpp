// The Systray's file-details and file-actions windows: which QML file each
// opens, with which properties, and how an open details window is found again.

#include "tray/systray.h"

#include "accounts/accountstate.h"
#include "folders/folderman.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlComponent>
#include <QtQuick/QQuickWindow>

namespace FHX {

namespace {

    const QString fileDetailsWindowUrl = QStringLiteral("qrc:/qml/filedetails/qml/FileDetailsWindow.qml");
    const QString fileActionsWindowUrl = QStringLiteral("qrc:/qml/integration/FileActionsWindow.qml");

    // Showing comes first, since raising and activating act on a shown window. For a window that
    // is already visible, show() changes nothing.
    void bringToFront(QQuickWindow *window)
    {
        window->show();
        window->raise();
        window->requestActivate();
    }

} // namespace

// Raises the open window of localPath, or every open one when the path is empty, and tidies the
// list on the way. Returns true if at least one window was raised, which tells
// createFileDetailsDialog() not to build another.
bool Systray::bringFileDetailsWindowsToFront(const QString &localPath)
{
    bool found = false;
    // The loop header does not advance the iterator: erase() already returns the next entry, and a
    // further step would skip it or run past the end.
    for (auto it = _fileDetailsWindows.begin(); it != _fileDetailsWindows.end();) {
        QQuickWindow *window = it->data();
        // An entry reads as null once its window has been deleted elsewhere; only the entry is
        // left to remove.
        if (!window) {
            it = _fileDetailsWindows.erase(it);
            continue;
        }
        // A hidden window is one the user has closed. It is destroyed rather than shown again, so
        // reopening the file builds a new window with fresh properties.
        if (!window->isVisible()) {
            destroyDialog(window);
            it = _fileDetailsWindows.erase(it);
            continue;
        }
        // The windows of other files stay tracked: they are still open, and
        // only the tray destroys them once the user has closed them.
        if (localPath.isEmpty() || window->property("localPath").toString() == localPath) {
            bringToFront(window);
            found = true;
        }
        ++it;
    }
    return found;
}

// Reuses the open window of this file if there is one. Otherwise it needs an engine, a sync folder
// holding the path and a QML root that is a window; if one is missing it logs a warning and
// returns.
void Systray::createFileDetailsDialog(const QString &localPath)
{
    if (bringFileDetailsWindowsToFront(localPath)) {
        qCDebug(lcSystray) << "Reopening an existing file details dialog for " << localPath;
        return;
    }
    qCDebug(lcSystray) << "Opening new file details dialog for " << localPath;
    if (!ensureTrayEngine()) {
        qCWarning(lcSystray) << "Could not open file details dialog for" << localPath << "as no tray engine was available";
        return;
    }
    // The folder supplies the account the window works with. A missing folder manager is treated
    // like a path outside all sync folders.
    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folderForPath(localPath) : nullptr;
    if (!folder) {
        qCWarning(lcSystray) << "Could not open file details dialog for" << localPath << "no responsible folder found";
        return;
    }
    const QVariantMap properties{
        {QStringLiteral("accountState"), QVariant::fromValue(folder->accountState())},
        {QStringLiteral("localPath"), localPath},
    };
    QQmlComponent component(_trayEngine.data(), QUrl(fileDetailsWindowUrl));
    if (component.isError()) {
        qCWarning(lcSystray) << component.errorString();
        return;
    }
    QObject *created = component.createWithInitialProperties(properties);
    auto *window = qobject_cast<QQuickWindow *>(created);
    // The cast gives null both when creation failed and when the root is no window; deleting a
    // null object does nothing.
    if (!window) {
        qCWarning(lcSystray) << "File details dialog window resulted in creation of object that was not a window!";
        delete created;
        return;
    }
    // Tracking the window lets a later call find it by its localPath property and lets the tray
    // destroy it after closing.
    _fileDetailsWindows.append(window);
    bringToFront(window);
}

// The signal follows the window's creation, because a window built after it would miss it. It is
// also sent when an open window was merely raised, which can then change its page.
void Systray::createShareDialog(const QString &localPath)
{
    createFileDetailsDialog(localPath);
    Q_EMIT showFileDetailsPage(localPath, FileDetailsPage::Sharing);
}

// Keeps the same order as createShareDialog(): window first, page signal second.
void Systray::createFileActivityDialog(const QString &localPath)
{
    createFileDetailsDialog(localPath);
    Q_EMIT showFileDetailsPage(localPath, FileDetailsPage::Activity);
}

void Systray::showFileActionsDialog(const QString &localPath)
{
    createFileActionsDialog(localPath);
}

void Systray::presentFileActionsViewInSystray(const QString &localPath)
{
    qCDebug(lcSystray) << "Opening file actions view in tray for " << localPath;
    createFileActionsDialog(localPath);
}

// Creates no window and no engine here: the folder's account state and the path go out by signal,
// and the receivers do the showing.
void Systray::presentShareViewInTray(const QString &localPath)
{
    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folderForPath(localPath) : nullptr;
    if (!folder) {
        qCWarning(lcSystray) << "Could not open file details view in tray for" << localPath << "no responsible folder found";
        return;
    }
    qCDebug(lcSystray) << "Opening file details view in tray for " << localPath;
    Q_EMIT showFileDetails(folder->accountState(), localPath, FileDetailsPage::Sharing);
}

// Makes sure of the engine before handing over, as the function that builds the window uses it
// without asking. Only the local path is known here, so the file id and the remote path are passed
// empty.
void Systray::createFileActionsDialog(const QString &localPath)
{
    if (!ensureTrayEngine()) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath << "as no tray engine was available";
        return;
    }
    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folderForPath(localPath) : nullptr;
    if (!folder) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath << "no responsible folder found";
        return;
    }
    createFileActionsDialogWithAccountState(localPath, folder->accountState(), QString(), QString());
}

// Expects the tray engine to exist already; callers must have had ensureTrayEngine() succeed.
// Unlike the details window, a new window is built at each call, even for the same file.
void Systray::createFileActionsDialogWithAccountState(
    const QString &localPath, AccountState *accountState, const QString &fileId, const QString &remoteItemPath)
{
    QQmlComponent component(_trayEngine.data(), QUrl(fileActionsWindowUrl));
    if (component.isError()) {
        qCWarning(lcSystray) << component.errorString();
        qCWarning(lcSystray) << component.errors();
        return;
    }
    // The short name is the last part of the path: "/data/Docs/notes.txt" gives "notes.txt", while
    // a path ending in a slash gives an empty name.
    const QVariantMap properties{
        {QStringLiteral("accountState"), QVariant::fromValue(accountState)},
        {QStringLiteral("fileId"), fileId},
        {QStringLiteral("remoteItemPath"), remoteItemPath},
        {QStringLiteral("shortLocalPath"), QFileInfo(localPath).fileName()},
        {QStringLiteral("localPath"), localPath},
    };
    QObject *created = component.createWithInitialProperties(properties);
    if (auto *window = qobject_cast<QQuickWindow *>(created)) {
        // Nothing finds a file-actions window again: once closed it goes.
        connect(window, &QWindow::visibleChanged, window, [window](bool visible) {
            // The signal also fires with true when the window is first shown, which must not end
            // it. Deletion is deferred because the window is still emitting this signal.
            if (!visible) {
                window->deleteLater();
            }
        });
        bringToFront(window);
    } else {
        qCWarning(lcSystray) << "File Actions dialog window resulted in creation of object that was not a window!";
        delete created;
    }
}

// Releases the native window at once and the object later, from the event loop. The window must
// not be null, and the caller drops its own list entry.
void Systray::destroyDialog(QQuickWindow *window)
{
    window->destroy();
    window->deleteLater();
}

} // namespace FHX
