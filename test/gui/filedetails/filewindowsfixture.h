#pragma once

// What the file-details, file-actions and sharing-view tests share beside the
// sharing fixture: journal rows for local files, finding and clicking the
// items of a QML window by their object names, and the program's side of the
// file windows.

#include "sharingfixture.h"

#include "accounts/accountmanager.h"
#include "app/fernholdgui.h"
#include "fileactionshandler.h"
#include "tray/systray.h"

#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"

#include <QtCore/QFile>
#include <QtCore/QJsonObject>
#include <QtGui/QGuiApplication>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QtTest>

#include <memory>

namespace FileWindowsFixture {

using namespace FHX;

// A local file of the folder with its journal row, as a finished sync
// leaves it.
inline bool syncedFile(Folder *folder, const QString &relativePath, const QByteArray &content, const QByteArray &fileId,
    ItemType type = ItemTypeFile)
{
    const QString path = folder->cleanPath() + QLatin1Char('/') + relativePath;
    QDir().mkpath(QFileInfo(path).path());
    if (type == ItemTypeDirectory) {
        QDir().mkpath(path);
    } else {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return false;
        }
        file.write(content);
    }
    SyncJournalFileRecord entry;
    entry._path = relativePath.toUtf8();
    entry._type = type;
    entry._etag = "etag";
    entry._modtime = QFileInfo(path).lastModified().toSecsSinceEpoch();
    entry._fileId = fileId;
    entry._fileSize = content.size();
    entry._remotePerm = RemotePermissions::fromDbValue("RGDNVW");
    return bool(folder->journalDb().setFileRecord(entry));
}

inline void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> *found)
{
    if (item->objectName() == name && item->isVisible()) {
        found->append(item);
    }
    const auto children = item->childItems();
    for (QQuickItem *child : children) {
        collect(child, name, found);
    }
}

// The visible items of that name, popups and tool tips included.
inline QList<QQuickItem *> visibleItems(QQuickWindow *window, const QString &name)
{
    QList<QQuickItem *> found;
    collect(window->contentItem(), name, &found);
    for (QObject *object : window->findChildren<QObject *>()) {
        if (auto *item = qobject_cast<QQuickItem *>(object); item && item->parentItem() == nullptr && item != window->contentItem()) {
            collect(item, name, &found);
        }
    }
    return found;
}

// Waits for a visible, enabled item of that name with a size; null when
// none came.
inline QQuickItem *item(QQuickWindow *window, const QString &name)
{
    QQuickItem *found = nullptr;
    const bool came = QTest::qWaitFor([&] {
        const auto items = visibleItems(window, name);
        found = items.isEmpty() ? nullptr : items.first();
        return found && found->isEnabled() && found->width() > 0;
    }, 20000);
    return came ? found : nullptr;
}

// Whether every view that holds the item has come to rest: no flick or drag
// under way, no page stack in a transition, and no list that keeps its
// current item in place (a swipe view's pages) still on its way there. A
// press on a view that is still moving only stops it: the item under it never
// gets the click.
inline bool atRest(QQuickItem *target)
{
    constexpr int strictlyEnforceRange = 2;
    for (QQuickItem *view = target; view; view = view->parentItem()) {
        if (view->inherits("QQuickStackView") && view->property("busy").toBool()) {
            return false;
        }
        if (!view->inherits("QQuickFlickable")) {
            continue;
        }
        if (view->property("moving").toBool() || view->property("flicking").toBool()) {
            return false;
        }
        if (view->inherits("QQuickListView") && view->property("highlightRangeMode").toInt() == strictlyEnforceRange) {
            auto *current = view->property("currentItem").value<QQuickItem *>();
            if (current) {
                const bool horizontal = view->property("orientation").toInt() == Qt::Horizontal;
                const QPointF at = current->mapToItem(view, QPointF(0, 0));
                const qreal begin = view->property("preferredHighlightBegin").toReal();
                if (qAbs((horizontal ? at.x() : at.y()) - begin) > 0.5) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Clicks the middle of the item once it is on the window and at rest: a page
// that slides in (a swipe view's, a page stack's) takes a while to get there,
// the more so under the software renderer and a loaded processor.
inline bool click(QQuickWindow *window, QQuickItem *target)
{
    if (!target) {
        return false;
    }
    const QPointer<QQuickItem> guarded(target);
    const auto centre = [&] { return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)); };
    const QRectF area(0, 0, window->width(), window->height());
    QPointF last = centre();
    // On the window, its views at rest, and the same place on two looks in a row.
    const bool arrived = QTest::qWaitFor([&] {
        if (!guarded) {
            return false;
        }
        const QPointF now = centre();
        const bool still = now == last;
        last = now;
        return still && area.contains(now) && atRest(target);
    }, 20000);
    if (!arrived) {
        return false;
    }
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, last.toPoint());
    return true;
}

// The one visible top-level window of that object name, once it is shown.
inline QQuickWindow *openWindow(const QString &name)
{
    QQuickWindow *found = nullptr;
    (void)QTest::qWaitFor([&] {
        found = nullptr;
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (auto *quick = qobject_cast<QQuickWindow *>(window); quick && quick->objectName() == name && quick->isVisible()) {
                found = quick;
            }
        }
        return found != nullptr;
    }, 20000);
    return found;
}

inline int visibleWindowCount(const QString &name)
{
    int count = 0;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        count += window->objectName() == name && window->isVisible();
    }
    return count;
}

// The program's side of the file windows: the emulator with one file action
// for text files, a sync folder of alice's "Docs", and the GUI hub, which
// gives the tray its engine and follows the folder manager's socket API.
class WindowsSetup
{
public:
    QTemporaryDir runtimeDir;
    SharingFixture::Setup sharing;
    Folder *folder = nullptr;
    std::unique_ptr<fernHoldGui> gui;

    // The windows go before the engine they were made on.
    ~WindowsSetup()
    {
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (qobject_cast<QQuickWindow *>(window)) {
                delete window;
            }
        }
        // The account leaves the manager while the tray that follows it is
        // still there.
        AccountManager::instance()->shutdown();
    }

    bool start(QObject *owner)
    {
        // The socket API's endpoint in a folder of this test alone.
        if (!runtimeDir.isValid() || !QFile::setPermissions(runtimeDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
            return false;
        }
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
        const bool started = sharing.start(owner, [](Emulator::ServerEmulator &server) {
            server.dispatcher().handler<Emulator::FileActionsHandler>()->addAction(QStringLiteral("summarizer"),
                QJsonObject{
                    {QStringLiteral("name"), QStringLiteral("Summarize")},
                    {QStringLiteral("url"), QStringLiteral("/ocs/v2.php/apps/summarizer/api/{fileId}")},
                    {QStringLiteral("method"), QStringLiteral("POST")},
                    {QStringLiteral("mimetype_filters"), QStringLiteral("text/plain")},
                    {QStringLiteral("params"), QJsonObject{{QStringLiteral("fileId"), QString()}}},
                });
        });
        if (!started) {
            return false;
        }
        sharing.remote().mkdir(QStringLiteral("Docs"));
        folder = sharing.addFolder(QStringLiteral("docs"), QStringLiteral("/Docs"));
        if (!folder) {
            return false;
        }
        // The program's accounts are the account manager's: the tray's lists
        // find the account of each row there.
        AccountManager::instance()->addAccountState(sharing.state.data());
        if (!QTest::qWaitFor([this] { return sharing.state->isConnected(); }, 60000)) {
            return false;
        }
        gui = std::make_unique<fernHoldGui>();
        return true;
    }

    QString path(const QString &name) const { return folder->cleanPath() + QLatin1Char('/') + name; }

    // A file on the server and synced into the folder, with user tags.
    bool taggedFile(const QString &name, const QStringList &tags, const QByteArray &fileId)
    {
        const QByteArray content = "content of " + name.toUtf8() + '\n';
        Emulator::FileNode *node = sharing.remote().writeFile(QStringLiteral("Docs/") + name, content);
        node->tags = tags;
        return syncedFile(folder, name, content, fileId);
    }

    Emulator::FileActionsHandler &actions() { return *sharing.server->dispatcher().handler<Emulator::FileActionsHandler>(); }

    // Closes every window the tray opened; the next look for a details window
    // destroys the closed ones.
    void closeWindows()
    {
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (qobject_cast<QQuickWindow *>(window) && window->isVisible()) {
                window->close();
            }
        }
        Systray::instance()->bringFileDetailsWindowsToFront();
    }
};

} // namespace FileWindowsFixture
