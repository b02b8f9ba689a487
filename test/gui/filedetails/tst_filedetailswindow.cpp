// The tray's file-details and file-actions windows from their real QML, on
// the engine the GUI hub gives the tray, against the emulator over loopback
// HTTPS: what they show, how pages are chosen from outside, and the file
// manager's commands that open them.

#include "filedetails/filedetails.h"
#include "filedetails/filetagmodel.h"

#include "activityhandler.h"
#include "filewindowsfixture.h"
#include "playedbrowser.h"

#include "account/account.h"
#include "config/theme.h"
#include "socketapi/socketapi.h"

#include <QtCore/QJsonArray>
#include <QtCore/QScopeGuard>
#include <QtNetwork/QLocalSocket>

#include <algorithm>

using namespace FHX;
using namespace FileWindowsFixture;

namespace {

// Drives the tray's windows end to end: a call to Systray, or a command line sent to the socket
// API, opens a window, and the tests then find its QML items by object name and read their
// properties. The helpers in the anonymous namespace search the tree of visual items. One
// WindowsSetup serves the whole class and holds the emulated server, its account and the synced
// folder; initTestCase puts two files there whose ids later tests rely on. Windows are closed
// after each test, but server and account state carries over, so tests that change lock options or
// capabilities put them back through scope guards.
void collectAll(QQuickItem *item, QList<QQuickItem *> *found)
{
    // A parent is added before its children, so the list is in depth-first order and a search for
    // the first match meets the outer item first.
    found->append(item);
    for (QQuickItem *child : item->childItems()) {
        collectAll(child, found);
    }
}

// The file-details object of the window's page.
FileDetails *fileDetailsOf(QQuickWindow *window)
{
    QList<QQuickItem *> items;
    collectAll(window->contentItem(), &items);
    for (QQuickItem *item : std::as_const(items)) {
        // childItems() yields visual items alone, so a plain QObject declared inside an item is
        // not in the list and has to be looked up among the item's own QObject children. The empty
        // name matches any name. Looking at direct children is enough, because the loop visits the
        // nested items itself.
        if (auto *details = item->findChild<FileDetails *>(QString(), Qt::FindDirectChildrenOnly)) {
            return details;
        }
    }
    // Null when no item of the window holds such an object; the tests check for that before they
    // use the result.
    return nullptr;
}

// Whether any item of the window, its popups included, shows that text.
bool showsText(QQuickWindow *window, const QString &text)
{
    QList<QQuickItem *> items;
    collectAll(window->contentItem(), &items);
    for (QObject *object : window->findChildren<QObject *>()) {
        // An item without a visual parent is the root of a tree of its own, which the walk down
        // from the content item cannot reach. The content item has no parent either, but it was
        // collected above and is left out here.
        if (auto *item = qobject_cast<QQuickItem *>(object); item && item->parentItem() == nullptr && item != window->contentItem()) {
            collectAll(item, &items);
        }
    }
    // The whole text must match, not a part of it. An item without a text property yields an empty
    // string, so a search for an empty text would match such items too.
    return std::any_of(items.cbegin(), items.cend(), [&](QQuickItem *item) { return item->isVisible() && item->property("text").toString() == text; });
}

// The visible items whose object name starts with the prefix.
QList<QQuickItem *> visibleItemsNamedFrom(QQuickWindow *window, const QString &prefix)
{
    QList<QQuickItem *> items;
    // Starts at the content item alone, so unlike showsText() this does not look into trees
    // without a visual parent.
    collectAll(window->contentItem(), &items);
    QList<QQuickItem *> found;
    for (QQuickItem *item : std::as_const(items)) {
        if (item->isVisible() && item->objectName().startsWith(prefix)) {
            found.append(item);
        }
    }
    return found;
}

// A server activity of a file, as the activity app lists it.
QJsonObject fileActivity(qint64 fileId, const QString &subject)
{
    // The id is a plain number here, while the file itself carries a padded string: 42 belongs to
    // the file made with "00000042". The time lies one hour back.
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("file_changed")},
        {QStringLiteral("user"), QStringLiteral("alice")},
        {QStringLiteral("object_type"), QStringLiteral("files")},
        {QStringLiteral("object_id"), fileId},
        {QStringLiteral("object_name"), QStringLiteral("/Docs/file")},
        {QStringLiteral("subject"), subject},
        {QStringLiteral("link"), QStringLiteral("{server}/index.php/apps/files/?dir=/Docs")},
        {QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().addSecs(-3600).toString(Qt::ISODate)},
    };
}

// The visible file-details window of that file, once it is shown.
QQuickWindow *detailsWindowOf(const QString &localPath)
{
    QQuickWindow *found = nullptr;
    (void)QTest::qWaitFor([&] {
        // Cleared at the start of each poll, so a window seen in an earlier round but hidden since
        // is not returned.
        found = nullptr;
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            auto *quick = qobject_cast<QQuickWindow *>(window);
            // Several details windows can be open at once under the same object name; the local
            // path tells them apart.
            if (quick && quick->objectName() == QLatin1String("fileDetailsWindow") && quick->isVisible()
                && quick->property("localPath").toString() == localPath) {
                found = quick;
            }
        }
        return found != nullptr;
    }, 20000);
    // The result of the wait is dropped because the pointer already carries it: null means that no
    // such window was shown within 20 seconds.
    return found;
}

} // namespace

class TestFileDetailsWindow : public QObject
{
    Q_OBJECT

private:
    // Made once for the class, so files, activities and settings that one test leaves behind are
    // still there for the next.
    WindowsSetup _setup;

    // Page 0 is the activity page and page 1 the sharing page.
    int currentPage(QQuickWindow *window) { return item(window, QStringLiteral("fileDetailsSwipeView"))->property("currentIndex").toInt(); }

    // Plays the file manager's part: opens its own connection, sends one command line and returns
    // true once that command was handled. A false result means that the connection or the answer
    // did not come within 20 seconds.
    bool sendCommand(const QByteArray &line)
    {
        QLocalSocket socket;
        socket.connectToServer(FolderMan::instance()->socketApi()->serverPath());
        if (!socket.waitForConnected(20000)) {
            return false;
        }
        socket.write(line + '\n');
        socket.flush();
        // The answer to the VERSION behind it comes once the command was handled.
        socket.write("VERSION\n");
        socket.flush();
        QByteArray answer;
        // The socket API runs in this same process, so the wait has to keep the event loop going
        // for the command to be handled at all. The answer may arrive in pieces and behind other
        // messages, hence the collecting and the search with contains().
        return QTest::qWaitFor([&] {
            answer += socket.readAll();
            return answer.contains("VERSION:");
        }, 20000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Set before a window exists, because the tests compare English texts literally and must
        // not depend on the language of the machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(_setup.start(this));
        // Five tags are two more than the header shows, which gives the overflow text "+2". The id
        // comes back as the activities' object_id 42 and as the file id sent with a file action.
        QVERIFY(_setup.taggedFile(QStringLiteral("report.txt"),
            {QStringLiteral("red"), QStringLiteral("green"), QStringLiteral("blue"), QStringLiteral("amber"), QStringLiteral("violet")}, "00000042"));
        QVERIFY(_setup.taggedFile(QStringLiteral("plain.txt"), {}, "00000043"));
    }

    // Runs after a failed test as well, so its windows do not disturb the counts of visible
    // windows in the next one.
    void cleanup() { _setup.closeWindows(); }

    void theHeaderShowsTheFileAndThreeOfItsTags()
    {
        const QString path = _setup.path(QStringLiteral("report.txt"));
        Systray::instance()->createFileDetailsDialog(path);
        QQuickWindow *window = openWindow(QStringLiteral("fileDetailsWindow"));
        QVERIFY(window);
        QCOMPARE(window->title(), QStringLiteral("File details of report.txt · ") + Theme::instance()->appNameGUI());
        QCOMPARE(item(window, QStringLiteral("fileName"))->property("text").toString(), QStringLiteral("report.txt"));
        // Just the size is compared, since the age behind it depends on when the test runs.
        QVERIFY(item(window, QStringLiteral("sizeAndAge"))->property("text").toString().startsWith(QStringLiteral("22 B · ")));
        QCOMPARE(visibleItems(window, QStringLiteral("lockText")).size(), 0);

        // The tags come with a server answer after the window is already open, so the row is
        // waited for.
        QTRY_COMPARE_WITH_TIMEOUT(visibleItems(window, QStringLiteral("fileTag")).size(), 3, 20000);
        QQuickItem *overflow = item(window, QStringLiteral("tagOverflow"));
        QVERIFY(overflow);
        QCOMPARE(overflow->property("text").toString(), QStringLiteral("+2"));
        FileDetails *details = fileDetailsOf(window);
        QVERIFY(details && details->fileTagModel());
        // The text is taken from the model and then searched for in the window, so the test does
        // not fix how the hidden tags are joined. "violet" is the last of the five tags and
        // therefore among the two hidden ones.
        const QString hidden = details->fileTagModel()->overflowTagsString();
        QVERIFY(hidden.contains(QStringLiteral("violet")));
        // Checked before the mouse moves: otherwise a text that is shown all the time would pass
        // the hover check below.
        QVERIFY(!showsText(window, hidden));
        // The event needs window coordinates, so the centre of the overflow label is mapped from
        // the item to the scene.
        QTest::mouseMove(window, overflow->mapToScene(QPointF(overflow->width() / 2, overflow->height() / 2)).toPoint());
        QTRY_VERIFY_WITH_TIMEOUT(showsText(window, hidden), 20000);

        QVERIFY(item(window, QStringLiteral("activityTab")));
        QVERIFY(item(window, QStringLiteral("sharingTab")));
        QCOMPARE(currentPage(window), 0);
    }

    void aFileWithoutTagsHasNoTagRow()
    {
        Systray::instance()->createFileDetailsDialog(_setup.path(QStringLiteral("plain.txt")));
        QQuickWindow *window = openWindow(QStringLiteral("fileDetailsWindow"));
        QVERIFY(window);
        FileDetails *details = fileDetailsOf(window);
        QVERIFY(details && details->fileTagModel());
        // Once the server answered for the tags, there is still no row.
        QTRY_VERIFY_WITH_TIMEOUT(!AccountFixture::requestsTo(*_setup.sharing.server, QStringLiteral("/Docs/plain.txt")).isEmpty(), 20000);
        // The request being recorded at the server does not mean that the client has read the
        // answer. The pause gives it time to, because a row that is merely late would also count
        // as zero.
        QTest::qWait(200);
        QCOMPARE(visibleItems(window, QStringLiteral("tagRow")).size(), 0);
    }

    void theLockTextCountsDownInTheHeader()
    {
        QVERIFY(_setup.taggedFile(QStringLiteral("locked.txt"), {}, "00000044"));
        // A lock that ends 75 seconds after it was taken: one whole minute
        // when the window opens, none left a few recomputations later.
        auto &options = _setup.sharing.server->state().options();
        const qint64 timeoutBefore = options.lockTimeout;
        options.lockTimeout = 75;
        // The options are held by reference, so the server uses the 75 seconds at once. The guard
        // puts the old value back even when a failed check leaves the test early.
        const auto restore = qScopeGuard([&] { options.lockTimeout = timeoutBefore; });
        Folder *folder = _setup.folder;
        // Listens before the lock is requested, so the success signal cannot be missed.
        QSignalSpy locked(_setup.sharing.account.data(), &Account::lockFileSuccess);
        // The etag is read from the emulator's own copy of the file, so the request carries the
        // one the server holds at this moment.
        _setup.sharing.account->setLockFileState(QStringLiteral("/Docs/locked.txt"), folder->remotePathTrailingSlash(), folder->path(),
            QString::fromLatin1(_setup.sharing.remote().find(QStringLiteral("Docs/locked.txt"))->etag), &folder->journalDb(),
            SyncFileItemEnums::LockStatus::LockedItem, SyncFileItemEnums::LockOwnerType::UserLock);
        QVERIFY(locked.wait(20000));

        Systray::instance()->createFileDetailsDialog(_setup.path(QStringLiteral("locked.txt")));
        QQuickWindow *window = openWindow(QStringLiteral("fileDetailsWindow"));
        QVERIFY(window);
        QQuickItem *lock = item(window, QStringLiteral("lockText"));
        QVERIFY(lock);
        // Compared without waiting, because the window was opened after the lock had succeeded. Up
        // to 75 seconds remain, which is one whole minute.
        QCOMPARE(lock->property("text").toString(), QStringLiteral("Locked by Alice - Expires in 1 minute(s)"));
        // About 15 seconds after the lock was taken fewer than 60 remain, and the whole minutes
        // drop from 1 to 0. The 40 seconds leave room for the header to recompute its text.
        QTRY_COMPARE_WITH_TIMEOUT(lock->property("text").toString(), QStringLiteral("Locked by Alice - Expires in 0 minute(s)"), 40000);
        QVERIFY(lock->isVisible());
    }

    void theActivityTabIsTheTraysListOfTheFile()
    {
        auto *activities = _setup.sharing.server->dispatcher().handler<Emulator::ActivityHandler>();
        QVERIFY(activities);
        activities->addActivity(QStringLiteral("alice"), fileActivity(42, QStringLiteral("You changed report.txt")));
        // An activity of another file is the counter-check: without it, a list that ignores the
        // file would show the same single row.
        activities->addActivity(QStringLiteral("alice"), fileActivity(43, QStringLiteral("You changed plain.txt")));

        Systray::instance()->createFileActivityDialog(_setup.path(QStringLiteral("report.txt")));
        QQuickWindow *window = openWindow(QStringLiteral("fileDetailsWindow"));
        QVERIFY(window);
        // The tray's own list, in its file mode, under the page's tab.
        QQuickItem *list = item(window, QStringLiteral("fileActivityList"));
        QVERIFY(list);
        QVERIFY(list->property("isFileActivityList").toBool());
        QVERIFY(item(window, QStringLiteral("activityListView")));

        // The one activity of this file, as a row of that list.
        QTRY_VERIFY_WITH_TIMEOUT(showsText(window, QStringLiteral("You changed report.txt")), 20000);
        // Counted by the start of the name, since the rows' names go on behind it.
        const auto rows = visibleItemsNamedFrom(window, QStringLiteral("activityItem_"));
        QCOMPARE(rows.size(), 1);
        QVERIFY(rows.first()->property("isFileActivityList").toBool());
        // Asked after the file's own row has appeared, so the server's list has arrived and a
        // missing text means that it was left out, not that it is late.
        QVERIFY(!showsText(window, QStringLiteral("You changed plain.txt")));
        QCOMPARE(visibleItems(window, QStringLiteral("emptyActivityList")).size(), 0);
    }

    void eachFileHasOneWindowAndClosedOnesGo()
    {
        const QString report = _setup.path(QStringLiteral("report.txt"));
        const QString plain = _setup.path(QStringLiteral("plain.txt"));
        Systray::instance()->createFileDetailsDialog(report);
        // Guarded pointers turn null when their window is destroyed, which is what the end of this
        // test waits for. Searching by path is needed because both windows share one object name.
        QPointer<QQuickWindow> first = detailsWindowOf(report);
        QVERIFY(first);
        Systray::instance()->createFileDetailsDialog(plain);
        QPointer<QQuickWindow> second = detailsWindowOf(plain);
        QVERIFY(second);
        QCOMPARE(visibleWindowCount(QStringLiteral("fileDetailsWindow")), 2);

        // Each file again: its own window comes back, no new one, and the
        // other file's window stays open.
        Systray::instance()->createFileDetailsDialog(report);
        Systray::instance()->createFileDetailsDialog(plain);
        QCOMPARE(visibleWindowCount(QStringLiteral("fileDetailsWindow")), 2);
        QVERIFY(first->isVisible() && second->isVisible());

        // Closed by the user, both are destroyed the next time the tray looks.
        first->close();
        second->close();
        Systray::instance()->bringFileDetailsWindowsToFront();
        QTRY_VERIFY_WITH_TIMEOUT(!first && !second, 20000);
    }

    void pagesAreChosenFromOutsideForTheirFileOnly()
    {
        const QString path = _setup.path(QStringLiteral("report.txt"));
        Systray::instance()->createFileActivityDialog(path);
        QQuickWindow *window = openWindow(QStringLiteral("fileDetailsWindow"));
        QVERIFY(window);
        QCOMPARE(currentPage(window), 0);

        // Names a file other than the one in the window, which must therefore stay on its page.
        // Handlers in the same thread have run when the emit returns, so the page can be checked
        // right after it.
        Q_EMIT Systray::instance()->showFileDetailsPage(_setup.path(QStringLiteral("plain.txt")), Systray::FileDetailsPage::Sharing);
        QCOMPARE(currentPage(window), 0);

        // The same file again raises its window, now on the sharing page.
        Systray::instance()->createShareDialog(path);
        QCOMPARE(visibleWindowCount(QStringLiteral("fileDetailsWindow")), 1);
        QTRY_COMPARE_WITH_TIMEOUT(currentPage(window), 1, 20000);
        QQuickItem *shareView = item(window, QStringLiteral("shareView"));
        QVERIFY(shareView);
        // The shares are fetched from the server first; the button for a new link is clicked once
        // that has finished.
        QTRY_VERIFY_WITH_TIMEOUT(!shareView->property("loading").toBool(), 30000);

        // The sharing page works with the page's own file-details object: a
        // new link's details page names the file.
        QVERIFY(click(window, item(window, QStringLiteral("createLinkButton"))));
        QVERIFY(item(window, QStringLiteral("moreButton")));
        QVERIFY(click(window, item(window, QStringLiteral("moreButton"))));
        QQuickItem *name = item(window, QStringLiteral("shareDetailsFileName"));
        QVERIFY(name);
        QCOMPARE(name->property("text").toString(), QStringLiteral("report.txt"));
        // The page keeps the margin of the file's page at its left edge.
        QQuickItem *details = item(window, QStringLiteral("shareDetailsPage"));
        QVERIFY(details);
        // The page may still be moving into place after the click, so its resting position is
        // waited for.
        QTRY_COMPARE_WITH_TIMEOUT(details->x(), 0.0, 20000);
        // Measured in the page's own coordinates: the file name and the label field below must
        // both start 12 pixels from its left edge.
        QCOMPARE(name->mapToItem(details, QPointF(0, 0)).x(), 12.0);
        QCOMPARE(item(window, QStringLiteral("labelField"))->mapToItem(details, QPointF(0, 0)).x(), 12.0);
        QVERIFY(click(window, item(window, QStringLiteral("closeShareDetailsButton"))));

        Systray::instance()->createFileActivityDialog(path);
        QTRY_COMPARE_WITH_TIMEOUT(currentPage(window), 0, 20000);
    }

    void withoutSharingOnlyTheActivityTab()
    {
        const QVariantMap before = _setup.sharing.server->state().capabilities().toVariantMap();
        QVariantMap without = before;
        // The maps are values, so the nested one is copied out, changed and put back; changing the
        // copy alone would leave the capabilities as they were.
        QVariantMap sharing = without.value(QStringLiteral("files_sharing")).toMap();
        sharing.insert(QStringLiteral("api_enabled"), false);
        without.insert(QStringLiteral("files_sharing"), sharing);
        // Changes just what the account believes; the server's own capabilities stay as they are,
        // and no new connection is made.
        _setup.sharing.account->setCapabilities(without);
        const auto restore = qScopeGuard([&] { _setup.sharing.account->setCapabilities(before); });

        const QString path = _setup.path(QStringLiteral("plain.txt"));
        Systray::instance()->createShareDialog(path);
        QQuickWindow *window = openWindow(QStringLiteral("fileDetailsWindow"));
        QVERIFY(window);
        QVERIFY(item(window, QStringLiteral("activityTab")));
        QCOMPARE(visibleItems(window, QStringLiteral("sharingTab")).size(), 0);
        // The sharing page was asked for, but without its tab the window has to open on the
        // activity page.
        QCOMPARE(currentPage(window), 0);
        QCOMPARE(visibleItems(window, QStringLiteral("shareView")).size(), 0);
    }

    void sharingFollowsTheServerWhileTheWindowIsOpen()
    {
        AccountState *state = _setup.sharing.state.data();
        Emulator::ServerState &server = _setup.sharing.server->state();
        const QJsonObject before = server.capabilities();
        // The server switches its sharing API on or off; the client learns of
        // it when it connects anew.
        const auto serverSharing = [&](bool enabled) {
            // Starts from the capabilities saved at the beginning, so repeated switching changes
            // this one setting and nothing adds up.
            QJsonObject capabilities = before;
            QJsonObject sharing = capabilities.value(QLatin1String("files_sharing")).toObject();
            sharing.insert(QStringLiteral("api_enabled"), enabled);
            capabilities.insert(QStringLiteral("files_sharing"), sharing);
            server.setCapabilities(capabilities);
            QSignalSpy changed(state->account().data(), &Account::capabilitiesChanged);
            state->freshConnectionAttempt();
            // Being connected is not enough, since the state may still be the one from before the
            // new attempt. The changed signal shows that the new capabilities were read, and the
            // last condition that they hold the wanted value.
            return QTest::qWaitFor([&] { return !changed.isEmpty() && state->isConnected(); }, 60000)
                && state->account()->capabilities().shareAPI() == enabled;
        };
        // Resetting the server is not enough, because the client keeps what it last read.
        // Switching sharing on once more makes it connect anew, so that later tests find the
        // account able to share.
        const auto restore = qScopeGuard([&] {
            server.setCapabilities(before);
            serverSharing(true);
        });
        QVERIFY(serverSharing(false));

        const QString path = _setup.path(QStringLiteral("plain.txt"));
        Systray::instance()->createFileActivityDialog(path);
        QQuickWindow *window = openWindow(QStringLiteral("fileDetailsWindow"));
        QVERIFY(window);
        QVERIFY(item(window, QStringLiteral("activityTab")));
        QCOMPARE(visibleItems(window, QStringLiteral("sharingTab")).size(), 0);

        // Sharing comes on: the open window gets its tab and its page.
        QVERIFY(serverSharing(true));
        QTRY_COMPARE_WITH_TIMEOUT(visibleItems(window, QStringLiteral("sharingTab")).size(), 1, 20000);
        Systray::instance()->createShareDialog(path);
        QTRY_COMPARE_WITH_TIMEOUT(currentPage(window), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(visibleItems(window, QStringLiteral("shareView")).size(), 1, 20000);

        // And goes again.
        QVERIFY(serverSharing(false));
        QTRY_COMPARE_WITH_TIMEOUT(visibleItems(window, QStringLiteral("sharingTab")).size(), 0, 20000);
        // The tab disappeared while its page was the current one, so the window has to fall back
        // to the activity page.
        QTRY_COMPARE_WITH_TIMEOUT(currentPage(window), 0, 20000);
    }

    void aFileActionRunsAndItsLinkOpens()
    {
        // Created before the click on the response, so that the link is recorded here and can be
        // checked.
        Fixtures::PlayedBrowser browser;
        // The answer nests rows and children under root, down to one URL element with a text and a
        // link. The tags in the text are deliberate: shown as markup, they would vanish from what
        // the user reads.
        _setup.actions().setAnswer(200,
            QJsonObject{{QStringLiteral("root"),
                QJsonObject{{QStringLiteral("rows"),
                    QJsonArray{QJsonObject{{QStringLiteral("children"),
                        QJsonArray{QJsonObject{{QStringLiteral("element"), QStringLiteral("URL")},
                            {QStringLiteral("text"), QStringLiteral("<b>Summary</b> is ready")},
                            {QStringLiteral("url"), QStringLiteral("{server}/apps/summarizer/s/42")}}}}}}}}}});

        Systray::instance()->showFileActionsDialog(_setup.path(QStringLiteral("report.txt")));
        // Guarded, because the window closes by itself after the link was opened and the pointer
        // then turns null.
        QPointer<QQuickWindow> window = openWindow(QStringLiteral("fileActionsWindow"));
        QVERIFY(window);
        QCOMPARE(window->title(), QStringLiteral("File actions for report.txt"));
        QCOMPARE(visibleItems(window, QStringLiteral("fileActionsResponse")).size(), 0);
        QVERIFY(click(window, item(window, QStringLiteral("fileAction"))));

        QQuickItem *response = item(window, QStringLiteral("fileActionsResponse"));
        QVERIFY(response);
        // The server's text as it is, never as markup.
        QQuickItem *text = item(window, QStringLiteral("fileActionsResponseText"));
        QCOMPARE(text->property("text").toString(), QStringLiteral("<b>Summary</b> is ready"));
        QCOMPARE(text->property("textFormat").toInt(), int(Qt::PlainText));

        QVERIFY(click(window, response));
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened().size(), 1, 20000);
        // By now "{server}" has been replaced, so the path starts at /apps. Comparing path and
        // scheme alone keeps the test independent of the emulator's address.
        QCOMPARE(browser.opened().first().path(), QStringLiteral("/apps/summarizer/s/42"));
        QCOMPARE(browser.opened().first().scheme(), QStringLiteral("https"));
        // Closed, and gone.
        QTRY_VERIFY_WITH_TIMEOUT(!window, 20000);

        // The request must carry the file's id in its full padded form, not the number 42.
        QCOMPARE(_setup.actions().calls().last().query.queryItemValue(QStringLiteral("fileId")), QStringLiteral("00000042"));
    }

    void theFileManagersCommandsOpenTheWindows()
    {
        const QString path = _setup.path(QStringLiteral("report.txt"));
        // True means that the command was handled, so what follows waits for the window and not
        // for the socket.
        QVERIFY(sendCommand("SHARE:" + path.toUtf8()));
        QQuickWindow *details = openWindow(QStringLiteral("fileDetailsWindow"));
        QVERIFY(details);
        QCOMPARE(details->property("localPath").toString(), path);
        QTRY_COMPARE_WITH_TIMEOUT(currentPage(details), 1, 20000);

        QVERIFY(sendCommand("ACTIVITY:" + path.toUtf8()));
        QTRY_COMPARE_WITH_TIMEOUT(currentPage(details), 0, 20000);
        // The second command switched the page of the window that was already open instead of
        // opening another.
        QCOMPARE(visibleWindowCount(QStringLiteral("fileDetailsWindow")), 1);

        QVERIFY(sendCommand("FILE_ACTIONS:" + path.toUtf8()));
        QQuickWindow *actions = openWindow(QStringLiteral("fileActionsWindow"));
        QVERIFY(actions);
        QCOMPARE(actions->property("localPath").toString(), path);
        QVERIFY(item(actions, QStringLiteral("fileAction")));
    }
};

// The windows need a GUI application, which this macro creates before it runs the tests.
QTEST_MAIN(TestFileDetailsWindow)
#include "tst_filedetailswindow.moc"
