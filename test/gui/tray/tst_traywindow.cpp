// The tray window as the program builds it: MainWindow.qml on the tray's own
// engine, fed by the real user list and activity models of two accounts on
// the server emulator over loopback HTTPS. Items are found by their object
// names and clicked like a user would, offscreen. A warning of the window's
// QML (a call of something that is not there, a failed binding) fails the
// test that caused it.

#include "userfixture.h"

#include "app/fernholdgui.h"
#include "tray/activitylistmodel.h"
#include "tray/systray.h"
#include "tray/userappsmodel.h"
#include "tray/usermodel.h"

#include "dialogs/conflictdialog.h"
#include "dialogs/invalidfilenamedialog.h"
#include "propagator/progressdispatcher.h"

#include "activityhandler.h"
#include "assistanthandler.h"
#include "chathandler.h"
#include "logcapture.h"
#include "trayfixture.h"
#include "navigationappshandler.h"
#include "notificationshandler.h"
#include "openedfiles.h"
#include "playedbrowser.h"
#include "screenshot.h"
#include "virtualdisplay.h"
#include "windowanswerer.h"

#include <QtCore/QScopeGuard>
#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlProperty>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QApplication>

#include "quickitemfinder.h"

using namespace FHX;

namespace {

// A server notification with one action per verb.
QJsonObject notification(const QString &objectType, const QString &objectId, const QString &subject, const QStringList &verbs)
{
    // For the verb POST this gives the label "post" and a link ending in /post. "{server}" goes
    // out as it stands, as text in the link, and each action is marked primary.
    QJsonArray actions;
    for (const QString &verb : verbs) {
        actions.append(QJsonObject{{QStringLiteral("label"), verb.toLower()},
            {QStringLiteral("link"), QStringLiteral("{server}/ocs/v2.php/apps/test/%1").arg(verb.toLower())},
            {QStringLiteral("type"), verb}, {QStringLiteral("primary"), true}});
    }
    // The message differs from the subject, so a test that finds a row by its subject cannot match
    // the message by mistake. The time lies ten minutes back.
    return QJsonObject{
        {QStringLiteral("object_type"), objectType},
        {QStringLiteral("object_id"), objectId},
        {QStringLiteral("subject"), subject},
        {QStringLiteral("message"), QString(subject + QStringLiteral(" in full"))},
        {QStringLiteral("link"), QStringLiteral("/index.php/apps/x/")},
        {QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().addSecs(-600).toString(Qt::ISODate)},
        {QStringLiteral("actions"), actions},
    };
}

} // namespace

// The tests share one server, one engine, one window and two accounts, and Qt Test runs them in
// the order they are declared. What a test leaves behind is therefore met by the next one: init()
// puts back the open window and the current account, while rows, files, faults and extra accounts
// are for the test itself to take away. A failure in initTestCase() keeps the tests from running
// at all.
class TestTrayWindow : public QObject
{
    Q_OBJECT

private:
    // Made once the test runs: Qt Test and the program's logger each take the
    // messages for themselves when they start, the capture goes in front.
    std::unique_ptr<Fixtures::LogCapture> _log;
    // Holds the emulated server, the clock that tests move forward and the folder manager.
    // Accounts and folders are made through it, and the pointers below are borrowed from it.
    UserFixture::Setup _setup;
    AccountState *_alice = nullptr;
    AccountState *_bob = nullptr;
    // The one folder that is there from the start. Bob has none, which his side of the account
    // menu test relies on.
    Folder *_aliceFolder = nullptr;
    // Declared after the setup, so it is destroyed before it. cleanupTestCase() resets the setup's
    // contents earlier than that, with the engine still alive.
    std::unique_ptr<QQmlApplicationEngine> _engine;

    Systray *tray() const { return Systray::instance(); }
    // Null until the tray has loaded its QML. initTestCase() checks it once, and the helpers below
    // use it unchecked.
    QQuickWindow *window() const { return Systray::instance()->trayWindow(); }
    // The tests take null to mean that the item does not show, so the same call serves to wait for
    // an item and to check that it is gone.
    QQuickItem *item(const QString &name) const { return findItem(window()->contentItem(), name); }
    Emulator::NotificationsHandler *notifications() { return _setup.server->dispatcher().handler<Emulator::NotificationsHandler>(); }
    // Looked up by the account on each call, so it does not depend on which row or which account
    // is current.
    User *alice() const { return UserModel::instance()->findUserForAccount(_alice); }
    User *bob() const { return UserModel::instance()->findUserForAccount(_bob); }

    // Waits up to a minute for the item, then sends a real mouse click to the window at the item's
    // centre. What lies on top there gets the click, which need not be the item found: a test
    // below uses this to click a button under an open menu. The result tells that the click was
    // sent, not that it had an effect.
    bool click(const QString &name)
    {
        QQuickItem *target = nullptr;
        // The item is looked up again on each poll, so one that appears late or is rebuilt is
        // still found. A width of zero means it has not been laid out yet, and its centre would be
        // no place to click.
        if (!QTest::qWaitFor([&] { return (target = item(name)) && target->isEnabled() && target->width() > 0; }, 60000)) {
            // The text names no QML file, so qmlWarnings() does not count it a second time; the
            // caller's QVERIFY reports the failure.
            qWarning("no visible, enabled item %s", qPrintable(name));
            return false;
        }
        // The centre is in the item's own coordinates and the window wants scene coordinates: an
        // unscaled 40 x 20 item at (100, 50) is clicked at (120, 60).
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        return true;
    }

    // The delegate of the row whose title reads `title`.
    QQuickItem *rowTitled(const QString &title) const
    {
        QQuickItem *list = item(QStringLiteral("activityListView"));
        if (!list) {
            return nullptr;
        }
        // The delegates sit below the list's content item, not directly under the list, so the
        // whole tree is walked, level by level.
        QList<QQuickItem *> rows;
        QList<QQuickItem *> pending = list->childItems();
        while (!pending.isEmpty()) {
            QQuickItem *next = pending.takeFirst();
            rows.append(next);
            pending.append(next->childItems());
        }
        for (QQuickItem *row : std::as_const(rows)) {
            // Delegates are told apart from other items by the prefix of their object name. Hidden
            // ones are skipped, as a user could not click them.
            if (!row->objectName().startsWith(QLatin1String("activityItem_")) || !row->isVisible()) {
                continue;
            }
            QQuickItem *label = findItem(row, QStringLiteral("activityTitle"));
            // The title must match exactly, and of several rows with the same title the first one
            // met is returned.
            if (label && label->property("text").toString() == title) {
                return row;
            }
        }
        // Null is an ordinary answer here: callers poll with QTRY until the row comes or goes.
        return nullptr;
    }

    // Like click(), but the name is searched within one row, since the rows repeat the same object
    // names. The row has to outlive the wait, so callers pass one they have just looked up.
    bool clickIn(QQuickItem *row, const QString &name)
    {
        QQuickItem *target = nullptr;
        if (!QTest::qWaitFor([&] { return (target = findItem(row, name)) && target->isEnabled(); }, 60000)) {
            qWarning("no visible item %s in the row", qPrintable(name));
            return false;
        }
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        return true;
    }

    // Typed into the item with the focus, a key at a time.
    void typeText(const QString &text)
    {
        // toLatin1() gives 0 for a character outside Latin-1, so this serves plain text only. The
        // keys go to the window, and an item must have taken the focus before, usually by a click.
        for (const QChar character : text) {
            QTest::keyClick(window(), character.toLatin1());
        }
    }

    // Showing alone is not enough: clicks and pictures need a window that is exposed, so the
    // result is false when that does not happen in time.
    bool openWindow()
    {
        tray()->showWindow();
        return QTest::qWaitForWindowExposed(window());
    }

    // Rows follow the order in which accounts were added: 0 is alice, 1 is bob. The id is read
    // back, so a change the model did not take is reported as false.
    bool makeCurrent(int row)
    {
        UserModel::instance()->setCurrentUserId(row);
        return UserModel::instance()->currentUserId() == row;
    }

    // What the program's QML said wrong since the last look. A picture
    // that is missing from the resources is the icon walk's concern.
    QStringList qmlWarnings()
    {
        // Reads the capture and empties it, so a message is judged once, by the test during which
        // it came.
        QStringList warnings;
        // The messages come out grouped, warnings before critical ones, and not in the order of
        // time.
        for (QtMsgType type : {QtWarningMsg, QtCriticalMsg}) {
            for (const QString &message : _log->messages(type)) {
                // Only messages that name a QML file of the program count. Warnings from
                // elsewhere, such as those of the click helpers, pass.
                if (message.contains(QLatin1String("qrc:/qml/")) && !message.contains(QLatin1String("Failed to get image from provider"))) {
                    warnings.append(message);
                }
            }
        }
        // Drops the messages that were filtered out as well, so the next test starts from an empty
        // capture.
        _log->clear();
        return warnings;
    }

    // A sync run's report of one of its items, as the folder hands it to
    // the tray.
    static void reportItem(Folder *folder, const QString &file, SyncFileItem::Status status, const QString &error = QString())
    {
        // Stands for a finished item without a sync run: no file is read, written or sent. Both
        // file names are the same, as for an item that was not renamed. A success counts as a
        // download and other results as an upload, which together with the "new" instruction gives
        // the "Synced" title the tests look for.
        auto item = SyncFileItemPtr::create();
        item->_file = file;
        item->_originalFile = file;
        item->_status = status;
        item->_errorString = error;
        item->_direction = status == SyncFileItem::Success ? SyncFileItem::Down : SyncFileItem::Up;
        item->_instruction = REZIR_INSTRUCTION_NEW;
        // The alias tells the receivers which folder the report belongs to. Callers still wait for
        // the row, as the view needs time to build it.
        Q_EMIT ProgressDispatcher::instance()->itemCompleted(folder->alias(), item, ErrorCategory::Unspecified);
    }

    // Takes the rows of that file out of alice's list again.
    void forgetRowsOf(const QString &file)
    {
        // Works on alice's model whichever account is current, so it can run from a scope guard
        // after a test has switched.
        ActivityListModel *model = alice()->getActivityModel();
        // The loop runs over its own copy of the list, since each removal changes the model's
        // list.
        const ActivityList rows = model->finalList();
        for (const Activity &row : rows) {
            // The bare file name is compared, so repeated reports of one file go together, and a
            // file without rows changes nothing.
            if (row.file == file) {
                model->removeActivityFromActivityList(row);
            }
        }
    }

    // The visible dialog of that class, null when none shows.
    template<typename Dialog>
    static Dialog *shownDialog()
    {
        // A dialog that was closed but not yet deleted is still a top-level widget; asking for
        // visibility keeps it from being taken for a new one.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<Dialog *>(widget); dialog && dialog->isVisible()) {
                return dialog;
            }
        }
        return nullptr;
    }

    // A window written in QML has no C++ class to ask for, so it is told by its object name
    // instead.
    static QQuickWindow *shownQuickWindow(const QString &name)
    {
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (auto *quick = qobject_cast<QQuickWindow *>(window); quick && quick->objectName() == name && quick->isVisible()) {
                return quick;
            }
        }
        return nullptr;
    }

    // The file's details from its activity row's menu, in the drawer once
    // it opened; null when it did not.
    QObject *openFileDetails(const QString &file)
    {
        // Takes the way a user takes: report the file, wait for its row to settle, open the row's
        // menu, choose the entry, wait for the drawer. The row and the open drawer are left to the
        // caller to clear away.
        reportItem(_aliceFolder, file, SyncFileItem::Success);
        QQuickItem *row = nullptr;
        // The row moves while the list makes room for it: clicked once it
        // stays in place.
        QPointF last(-1, -1);
        // True once the button was at the same place in two looks in a row. A click aimed at a
        // moving row would land on its neighbour.
        bool inPlace = false;
        // Looks every 100 ms for at most a minute. With the button at y 40, then 60, then 60
        // again, the third look ends the loop.
        for (QDeadlineTimer deadline(60000); !inPlace && !deadline.hasExpired(); QTest::qWait(100)) {
            // The row is looked up anew each time, since the list may replace a delegate while it
            // changes.
            row = rowTitled(QStringLiteral("Synced %1").arg(file));
            QQuickItem *button = row ? findItem(row, QStringLiteral("fileDetailsButton")) : nullptr;
            const QPointF place = button ? button->mapToScene(QPointF()) : QPointF(-1, -1);
            // Without a button the place is (-1, -1), the same as the starting value of `last`, so
            // the button itself has to be asked for too.
            inPlace = button && place == last;
            last = place;
        }
        // The menu button belongs to the row and is searched there; the entry belongs to the menu
        // that opens and is searched in the whole window.
        if (!inPlace || !clickIn(row, QStringLiteral("fileDetailsButton")) || !click(QStringLiteral("fileDetailsEntry"))) {
            return nullptr;
        }
        // A drawer is a popup, not an item: found among the window's objects.
        QObject *drawer = window()->findChild<QObject *>(QStringLiteral("fileDetailsDrawer"));
        // "opened" turns true when the opening transition is over, later than "visible". Before
        // that the drawer's contents are still sliding.
        if (!drawer || !QTest::qWaitFor([drawer] { return drawer->property("opened").toBool(); }, 60000)) {
            return nullptr;
        }
        return drawer;
    }

    // What a button shows of its icon and its text.
    struct ButtonFace
    {
        // Whether at least one visible image of the button has loaded. An image that is loading or
        // failed leaves it false.
        bool picture = false;
        QString text;
    };

    // Judges the button by what it paints and not by its icon property, which keeps its value even
    // when the picture cannot be loaded.
    static ButtonFace faceOf(QQuickItem *button)
    {
        ButtonFace face;
        // A button without a content item puts a null in the list; the loop skips it and the face
        // stays empty.
        QList<QQuickItem *> pending{button->property("contentItem").value<QQuickItem *>()};
        while (!pending.isEmpty()) {
            QQuickItem *next = pending.takeFirst();
            if (!next || !next->isVisible() || next->width() <= 0 || next->height() <= 0) {
                continue;
            }
            // An image shows a picture once it is ready (QQuickImageBase::Ready).
            if (next->inherits("QQuickImage") && next->property("status").toInt() == 1) {
                face.picture = true;
            }
            // Texts of several items are joined, so an empty string means that no text shows at
            // all. The Qt Quick classes are private, which is why they are asked for by name.
            if (next->inherits("QQuickText")) {
                face.text += next->property("text").toString();
            }
            pending.append(next->childItems());
        }
        return face;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Called for its effect alone: the logger has to exist before the capture is made, or it
        // would take the messages away from it later.
        Logger::instance();
        _log = std::make_unique<Fixtures::LogCapture>();
        // Sizes follow the default font: pinned, so they are known.
        QFont font(QStringLiteral("DejaVu Sans"));
        // The window's size of 561 px, checked below, holds for this font size. It is set before
        // the QML is loaded.
        font.setPixelSize(10);
        QGuiApplication::setFont(font);

        QVERIFY(_setup.start(this));
        // Set before the accounts exist, so they meet the setting from the start.
        ConfigFile().setOptionalServerNotifications(true);
        // The order matters: it makes alice row 0 and bob row 1, and the tests use those numbers.
        _alice = _setup.addAccount(QStringLiteral("alice"));
        _bob = _setup.addAccount(QStringLiteral("bob"));
        QVERIFY(_alice && _bob);
        _aliceFolder = _setup.addFolder(_alice);
        // One full run first, so the tests start from a folder that is in sync.
        QVERIFY(_setup.sync(_aliceFolder));

        // What the program's hub tells the models: activities are fetched
        // while the window is open.
        const auto trayWindowOpen = [] { return Systray::instance()->isOpen(); };
        // The models ask this function instead of knowing the tray, and both classes need it. It
        // reads the tray's state at each call, so opening and closing the window later is seen.
        User::setTrayWindowOpenQuery(trayWindowOpen);
        ActivityListModel::setTrayWindowOpenQuery(trayWindowOpen);
        // The types have to be registered before the window is loaded, as its imports are resolved
        // then.
        fernHoldGui::registerQmlTypes();
        _engine = std::make_unique<QQmlApplicationEngine>();
        // The engine is handed over before create(), which loads the window on it.
        tray()->setTrayEngine(_engine.get());
        tray()->create();
        QVERIFY2(window(), "MainWindow.qml did not load");
        // The accounts reach the user model on their own time, and a row can be made current only
        // when it is there.
        QTRY_COMPARE_WITH_TIMEOUT(UserModel::instance()->rowCount(), 2, 60000);
        QVERIFY(makeCurrent(0));
        QVERIFY(openWindow());
    }

    // The window is hidden while the accounts it shows still exist; the setup goes after it.
    void cleanupTestCase()
    {
        tray()->hideWindow();
        _setup.reset();
    }

    // Runs before each test and each data row. A test may close the window or end on bob; this
    // brings back the open window with alice current.
    void init()
    {
        if (!tray()->isOpen()) {
            QVERIFY(openWindow());
        }
        QVERIFY(makeCurrent(0));
    }

    // Runs after a failed test too, and a QML warning fails the test it belongs to even when all
    // its own checks passed.
    void cleanup()
    {
        const QStringList warnings = qmlWarnings();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    void theWindowLoadsWithoutWarnings()
    {
        // Whatever the start-up said is judged here, in the first test.
        QVERIFY(window());
    }

    void withoutATrayItIsASquareNormalWindow()
    {
        // Offscreen there is no tray: a normal window as high as the tray
        // window, for a 10 px font 561 px.
        QVERIFY(tray()->useNormalWindow());
        // The window is a square: without a tray the width follows the height.
        QCOMPARE(window()->height(), 561);
        QCOMPARE(window()->width(), 561);
        QVERIFY(window()->flags().testFlag(Qt::Window));
        QVERIFY(!window()->flags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(window()->title(), tray()->windowTitle());
    }

    // The signal tells of changes, not of calls. The spy counts on through the test: one for the
    // first showWindow(), still one after the second, two after both calls of hideWindow().
    void showingTwiceShowsOnceAndHidingClosesIt()
    {
        // init() has opened the window, so it is closed before the spy exists and this change is
        // not counted.
        tray()->hideWindow();
        QVERIFY(!window()->isVisible());
        QSignalSpy opened(tray(), &Systray::isOpenChanged);
        tray()->showWindow();
        tray()->showWindow();
        QCOMPARE(opened.size(), 1);
        QVERIFY(tray()->isOpen());
        QVERIFY(window()->isVisible());
        tray()->hideWindow();
        tray()->hideWindow();
        QCOMPARE(opened.size(), 2);
        QVERIFY(!window()->isVisible());
    }

    // Goes from alice to bob by clicks and checks the three things that must follow: the name, the
    // list's model and the buttons that need a local folder.
    void theAccountMenuSwitchesAccounts()
    {
        QCOMPARE(item(QStringLiteral("currentAccountName"))->property("text").toString(), alice()->name());
        QVERIFY(click(QStringLiteral("currentAccountButton")));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("userLine_1")), 60000);
        Fixtures::saveScreenshot(window(), QStringLiteral("tray-window-account-menu"));
        // The number is the row in the user model, so this is bob's line.
        QVERIFY(click(QStringLiteral("userLine_1")));
        QTRY_COMPARE_WITH_TIMEOUT(UserModel::instance()->currentUserId(), 1, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(item(QStringLiteral("currentAccountName"))->property("text").toString(), bob()->name(), 60000);
        // The list shows the new account's activities.
        QObject *shown = tray()->trayEngine()->rootContext()->contextProperty(QStringLiteral("activityModel")).value<QObject *>();
        // The addresses are compared: the QML must be given bob's own model, not one with equal
        // contents.
        QCOMPARE(shown, bob()->getActivityModel());
        // Bob has no local folder: no folders button, no "Sync now".
        QTRY_VERIFY_WITH_TIMEOUT(!item(QStringLiteral("trayFoldersMenuButton")), 60000);
        // Can be checked without waiting, since the line above has already waited for the folder
        // buttons to follow the switch.
        QVERIFY(!item(QStringLiteral("syncNowButton")));
    }

    // The account goes, and its line with it, while the entry's click is
    // handled: the menu closes first, and no warning is left behind.
    void anAccountIsRemovedFromItsLinesMenu()
    {
        // A third account just for this test, in row 2 and therefore on "userLine_2". It is
        // removed again here, which brings the model back to the two rows other tests count on.
        AccountState *carol = _setup.addAccount(QStringLiteral("carol"));
        QVERIFY(carol);
        QTRY_COMPARE_WITH_TIMEOUT(UserModel::instance()->rowCount(), 3, 60000);
        QVERIFY(click(QStringLiteral("currentAccountButton")));
        QQuickItem *line = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((line = item(QStringLiteral("userLine_2"))), 60000);
        QVERIFY(clickIn(line, QStringLiteral("userActionsButton")));
        // In place before the entry is clicked, so it can press the button as soon as the
        // confirmation shows.
        Fixtures::WindowAnswerer answerer({Fixtures::WindowAnswerer::clickButton(QStringLiteral("Remove connection"))});
        QVERIFY(click(QStringLiteral("removeAccountEntry")));
        QTRY_COMPARE_WITH_TIMEOUT(answerer.answered(), 1, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(UserModel::instance()->rowCount(), 2, 60000);
        const auto accounts = AccountManager::instance()->accounts();
        // The pointer is only compared as an address, never followed, because the account may
        // already be destroyed.
        QVERIFY(std::none_of(accounts.cbegin(), accounts.cend(), [carol](const AccountStatePtr &account) { return account.data() == carol; }));
        QObject *menu = window()->findChild<QObject *>(QStringLiteral("accountMenu"));
        QVERIFY(menu);
        // A menu is a popup and not an item, so it is found among the window's objects and asked
        // for its own "visible".
        QTRY_VERIFY_WITH_TIMEOUT(!menu->property("visible").toBool(), 60000);
    }

    void anAccountsStatusOpensInTheDrawer()
    {
        QVERIFY(click(QStringLiteral("currentAccountButton")));
        QQuickItem *line = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((line = item(QStringLiteral("userLine_0"))), 60000);
        QVERIFY(clickIn(line, QStringLiteral("userActionsButton")));
        QVERIFY(click(QStringLiteral("setStatusEntry")));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("userStatusLoader")), 60000);
        // The loaded page is the loader's child item. value(0) gives null when nothing was loaded,
        // and the next line catches that.
        QQuickItem *page = item(QStringLiteral("userStatusLoader"))->childItems().value(0);
        QVERIFY(page);
        QCOMPARE(page->property("userIndex").toInt(), 0);
        QCOMPARE(page->property("mode").toString(), QStringLiteral("setStatus"));
        // Closing the window closes the drawer.
        tray()->hideWindow();
        // Opened again by hand, as the check that the drawer is gone needs a window that shows.
        QVERIFY(openWindow());
        QTRY_VERIFY_WITH_TIMEOUT(!item(QStringLiteral("userStatusLoader")), 60000);
    }

    void syncNowRunsTheCurrentAccountsFolder()
    {
        // Both buttons would stand in for "Sync now", so the test first makes sure that alice has
        // neither a conflict nor another reason for them.
        QVERIFY(!item(QStringLiteral("resolveConflictsButton")));
        QVERIFY(!item(QStringLiteral("openBrowserButton")));
        // The spy is made before the click, so even a run that ends at once is counted.
        QSignalSpy finished(_aliceFolder, &Folder::syncFinished);
        QVERIFY(click(QStringLiteral("syncNowButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 60000);
    }

    // A click outside an open menu closes it and does nothing else: the
    // button under the pointer is not clicked with it.
    void aClickThatClosesAMenuDoesNothingElse()
    {
        // The button has to show before the menu opens, as an earlier run may still be hiding it.
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("syncNowButton")), 60000);
        QVERIFY(click(QStringLiteral("currentAccountButton")));
        QObject *menu = window()->findChild<QObject *>(QStringLiteral("accountMenu"));
        QVERIFY(menu);
        // Waits for the end of the opening transition, so the next click meets a menu that is
        // fully open.
        QTRY_VERIFY_WITH_TIMEOUT(menu->property("opened").toBool(), 60000);
        QSignalSpy started(_aliceFolder, &Folder::syncStarted);
        // click() finds the button by name although the menu is open, and aims at its place. The
        // open menu gets the press and closes.
        QVERIFY(click(QStringLiteral("syncNowButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!menu->property("visible").toBool(), 60000);
        // That nothing happens cannot be waited for, so a run started by mistake gets a second to
        // show itself.
        QTest::qWait(1000);
        QCOMPARE(started.size(), 0);
        // The next click is the user's own again.
        QVERIFY(click(QStringLiteral("syncNowButton")));
        // Exactly one run: a press held back and delivered later would make it two.
        QTRY_VERIFY_WITH_TIMEOUT(started.size() == 1, 60000);
        // Its run over, the button shows again.
        QTRY_VERIFY_WITH_TIMEOUT(!_aliceFolder->isBusy() && item(QStringLiteral("syncNowButton")), 60000);
    }

    void aConflictOffersResolveConflictsInPlaceOfSyncNow()
    {
        // Filled by hand instead of by reportItem(), because the same object is needed again to
        // take the row out at the end.
        Activity conflict;
        conflict.type = Activity::SyncFileItemType;
        conflict.id = 4711;
        conflict.accName = AccountFixture::displayName(_alice->account());
        conflict.folder = _aliceFolder->alias();
        conflict.file = QStringLiteral("file (conflicted copy).txt");
        conflict.message = conflict.file;
        // This status, not the file's name, is what marks the activity as a conflict.
        conflict.syncFileItemStatus = SyncFileItem::Conflict;
        alice()->getActivityModel()->addErrorToActivityList(conflict, ActivityListModel::ErrorType::SyncError);
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("resolveConflictsButton")), 60000);
        QVERIFY(!item(QStringLiteral("syncNowButton")));
        // With the conflict gone, "Sync now" can come back for the tests that follow.
        alice()->getActivityModel()->removeActivityFromActivityList(conflict);
    }

    // What happened to a file is read whole in its row, on as many lines as
    // it takes, however narrow the window.
    void aRowsReportReadsWhole()
    {
        // A name longer than two lines of the row: it reads whole too, its
        // extension included.
        const QString conflict = QStringLiteral("the quarterly report of the northern region with every appendix and the minutes "
                                                "(conflicted copy 2024-05-01 101010).txt");
        const QString report = QStringLiteral("Conflict: Server version downloaded, local copy renamed and not uploaded.");
        // A guard, because a failing QVERIFY or QTRY returns from the function at once and would
        // leave the row behind.
        auto forget = qScopeGuard([&] { forgetRowsOf(conflict); });
        // As narrow as a tray window on a small screen.
        const int width = window()->width();
        // Guards run in reverse order, so the width is restored first and the row is forgotten
        // after it.
        auto restore = qScopeGuard([&] { window()->setWidth(width); });
        window()->setWidth(360);
        QTRY_VERIFY_WITH_TIMEOUT(window()->width() <= 360, 10000);
        reportItem(_aliceFolder, conflict, SyncFileItem::Conflict, report);
        QQuickItem *row = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((row = rowTitled(conflict)), 60000);
        QQuickItem *info = findItem(row, QStringLiteral("activityInfo"));
        QVERIFY(info);
        // The whole text has to be there before its layout is judged; a shortened string would
        // pass the checks for truncation below.
        QCOMPARE(info->property("text").toString(), report);
        // The text takes more than one line in the window's width.
        QTRY_VERIFY_WITH_TIMEOUT(info->property("implicitWidth").toReal() > info->width(), 10000);
        // Two conditions, since a text can be untruncated on one line that runs out of its item.
        QTRY_VERIFY_WITH_TIMEOUT(!info->property("truncated").toBool() && info->property("lineCount").toInt() > 1, 10000);
        QQuickItem *title = findItem(row, QStringLiteral("activityTitle"));
        QVERIFY(title);
        QTRY_VERIFY_WITH_TIMEOUT(!title->property("truncated").toBool() && title->property("lineCount").toInt() > 2, 10000);
        // As high as its lines: none of them under the report.
        QTRY_VERIFY_WITH_TIMEOUT(title->height() >= title->property("contentHeight").toReal(), 10000);
        // Both ends are compared in scene coordinates, as the title and the report may have
        // different parents. contentHeight is the height of the painted text, which can be more
        // than that of the item.
        QVERIFY(title->mapToScene(QPointF(0, title->property("contentHeight").toReal())).y() <= info->mapToScene(QPointF(0, 0)).y());
        // All its lines above the row's button, none under it.
        QQuickItem *button = findItem(row, QStringLiteral("activityActionButton_Resolve conflict"));
        QVERIFY(button);
        const auto bottomOf = [](QQuickItem *item) { return item->mapToScene(QPointF(0, item->height())).y(); };
        const auto topOf = [](QQuickItem *item) { return item->mapToScene(QPointF(0, 0)).y(); };
        // First the painted lines, then the item's own box: the text could spill over a box that
        // ends above the button.
        QTRY_VERIFY_WITH_TIMEOUT(info->mapToScene(QPointF(0, info->property("contentHeight").toReal())).y() <= topOf(button), 10000);
        QVERIFY(bottomOf(info) <= topOf(button));
        Fixtures::saveScreenshot(window(), QStringLiteral("tray-window-report"));
    }

    void aConflictIsResolvedFromItsRow()
    {
        // Only the report: files left in the folder would be synced by the
        // tests that follow.
        const QString conflict = QStringLiteral("notes (conflicted copy 2024-05-01 101010).txt");
        auto forget = qScopeGuard([&] { forgetRowsOf(conflict); });
        // Alice's folder receives no file of this name; the report alone makes the row and its
        // button.
        reportItem(_aliceFolder, conflict, SyncFileItem::Conflict, QStringLiteral("Conflict: Server version downloaded"));
        QQuickItem *row = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((row = rowTitled(conflict)), 60000);

        // The row's own button opens the dialog of this one conflict.
        QVERIFY(clickIn(row, QStringLiteral("activityActionButton_Resolve conflict")));
        ConflictDialog *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = shownDialog<ConflictDialog>()), 60000);
        // The original name is the conflict's name without its tag: "notes (conflicted copy
        // 2024-05-01 101010).txt" belongs to "notes.txt".
        QCOMPARE(dialog->baseFilename(), QStringLiteral("notes.txt"));
        // The two parts are joined without a separator, so the folder's path has to end with one.
        QCOMPARE(dialog->localVersionFilename(), _aliceFolder->path() + conflict);
        dialog->reject();
        // The first dialog must be gone, or the search after the next click could find it again
        // and prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!shownDialog<ConflictDialog>(), 60000);

        // So does a click on the row itself.
        QTRY_VERIFY_WITH_TIMEOUT((row = rowTitled(conflict)), 60000);
        // A quarter across and halfway down the row, so on the row itself and not on its button: a
        // row 400 px wide is clicked 100 px from its left edge.
        const QPointF centre = row->mapToScene(QPointF(row->width() / 4, row->height() / 2));
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        QTRY_VERIFY_WITH_TIMEOUT((dialog = shownDialog<ConflictDialog>()), 60000);
        dialog->reject();
    }

    void resolveConflictsOpensTheWindowOfAllConflicts()
    {
        // Two conflicts, as the window has to list both, where the row's button opens the dialog
        // of one.
        const QStringList conflicts{QStringLiteral("a (conflicted copy 2024-05-01 101010).txt"),
            QStringLiteral("b (conflicted copy 2024-05-01 101010).txt")};
        auto forget = qScopeGuard([&] {
            for (const QString &conflict : conflicts) {
                forgetRowsOf(conflict);
            }
        });
        for (const QString &conflict : conflicts) {
            reportItem(_aliceFolder, conflict, SyncFileItem::Conflict, QStringLiteral("Conflict"));
        }
        // click() waits for the button, which shows once the model has taken the reports.
        QVERIFY(click(QStringLiteral("resolveConflictsButton")));
        QQuickWindow *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = shownQuickWindow(QStringLiteral("resolveConflictsDialog"))), 60000);
        Fixtures::saveScreenshot(dialog, QStringLiteral("tray-resolve-conflicts"));
        // The model belongs to the dialog and is reached through its object name. The count also
        // shows that no conflict was left by an earlier test.
        auto *model = dialog->findChild<QAbstractItemModel *>(QStringLiteral("syncConflictsModel"));
        QVERIFY(model);
        QCOMPARE(model->rowCount(), 2);
        // Closed, it ends itself.
        const QPointer<QQuickWindow> closed = dialog;
        dialog->close();
        QTRY_VERIFY_WITH_TIMEOUT(!closed, 60000);
    }

    // The dialog asks the server whether the user may rename a file only
    // when the server may hold it: a file here that no run synced is the
    // user's own, whatever rule refused its name.
    void anInvalidNameIsRenamedFromItsRow_data()
    {
        QTest::addColumn<QString>("invalid");
        // Whether the file lies in the local folder. It decides both what the test writes to disk
        // and whether a request to the server is expected.
        QTest::addColumn<bool>("local");
        QTest::newRow("a file of the server's asks the server first") << QStringLiteral("bad:name.txt") << false;
        // A control character: no run can ever upload it.
        QTest::newRow("a new local file asks nothing") << QStringLiteral("bad\x01local.txt") << true;
    }

    void anInvalidNameIsRenamedFromItsRow()
    {
        QFETCH(QString, invalid);
        QFETCH(bool, local);
        const QString localPath = _aliceFolder->path() + invalid;
        // Removing the file when none was written just returns false, so one guard serves both
        // rows.
        auto forget = qScopeGuard([&] {
            forgetRowsOf(invalid);
            QFile::remove(localPath);
        });
        if (local) {
            QVERIFY(UserFixture::writeFile(localPath, "mine"));
        }
        reportItem(_aliceFolder, invalid, SyncFileItem::FileNameInvalid, QStringLiteral("File names containing the character \":\" are not supported"));
        // A control character shows as the replacement character.
        QString shown = invalid;
        // Needed to find the row, whose title holds the replaced character. In the literal the
        // escape ends after 01, as the letter l is no hex digit.
        shown.replace(QChar(0x01), QChar(QChar::ReplacementCharacter));
        QQuickItem *row = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((row = rowTitled(shown)), 60000);
        QVERIFY(clickIn(row, QStringLiteral("activityActionButton_Rename file")));
        InvalidFilenameDialog *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = shownDialog<InvalidFilenameDialog>()), 60000);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Invalid filename"));
        auto *field = dialog->findChild<QWidget *>(QStringLiteral("filenameLineEdit"));
        QVERIFY(field);
        // The field opens for input once the dialog knows that the file may be renamed. The
        // requests are read after that, when the question, if there was one, has been asked.
        QTRY_VERIFY_WITH_TIMEOUT(field->isEnabled(), 60000);
        const auto requests = _setup.server->state().requests();
        // The path is compared fully decoded, because the colon or the control character may be
        // percent-encoded in the request. The name occurs in this test alone, so a match comes
        // from the dialog.
        const bool asked = std::any_of(requests.cbegin(), requests.cend(),
            [&invalid](const auto &request) { return request.url.path(QUrl::FullyDecoded).endsWith(QLatin1Char('/') + invalid); });
        QCOMPARE(asked, !local);
        dialog->reject();
    }

    // A scroll bar shows only where the list has more than its room.
    void theActivityListScrollsOnlyWhenItMust()
    {
        // Searches the scroll view's direct children for a visible vertical bar. Without a scroll
        // view the list is empty and the answer is false.
        const auto barShown = [this] {
            QQuickItem *scrollView = item(QStringLiteral("activityList"));
            const QList<QQuickItem *> children = scrollView ? scrollView->childItems() : QList<QQuickItem *>();
            return std::any_of(children.cbegin(), children.cend(), [](QQuickItem *child) {
                return child->inherits("QQuickScrollBar") && child->property("orientation").toInt() == Qt::Vertical && child->isVisible();
            });
        };
        // Two accounts with lists of their own; what is expected is worked out from each list and
        // not fixed here.
        for (int user : {0, 1}) {
            QVERIFY(makeCurrent(user));
            QQuickItem *list = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((list = item(QStringLiteral("activityListView"))), 60000);
            // With 600 px of rows in a list 400 px high the bar must show, with 300 px it must
            // not.
            const bool scrolls = list->property("contentHeight").toReal() > list->height();
            QTRY_COMPARE_WITH_TIMEOUT(barShown(), scrolls, 10000);
        }
    }

    void fileDetailsOpenInTheDrawerOnTheSharingPage()
    {
        const QString file = QStringLiteral("file.txt");
        // The details are those of a file on disk, so a missing one is reported here and not as a
        // drawer that stays empty.
        QVERIFY(QFileInfo::exists(_aliceFolder->path() + file));
        auto forget = qScopeGuard([&] { forgetRowsOf(file); });
        QObject *drawer = openFileDetails(file);
        QVERIFY(drawer);
        QCOMPARE(drawer->property("fileLocalPath").toString(), _aliceFolder->path() + file);
        QCOMPARE(drawer->property("pageToShow").toInt(), int(Systray::FileDetailsPage::Sharing));
        QQuickItem *name = nullptr;
        // Waits for the page inside the drawer, which is loaded on its own and can come later than
        // the drawer.
        QTRY_VERIFY_WITH_TIMEOUT((name = item(QStringLiteral("fileName"))), 60000);
        QCOMPARE(name->property("text").toString(), file);
        // Over the whole window once open: no strip of the list beside it.
        QTRY_COMPARE_WITH_TIMEOUT(drawer->property("position").toReal(), 1.0, 30000);
        // The height of the comparison is exact: both sides are made qreal, as QCOMPARE wants
        // equal types.
        QCOMPARE(drawer->property("width").toReal(), qreal(window()->width()));
        Fixtures::saveScreenshot(window(), QStringLiteral("tray-window-file-details"));
        // close() is called by name, since the drawer is known here as a plain QObject.
        QMetaObject::invokeMethod(drawer, "close");
        // The next test needs the window uncovered, so the end of the closing transition is
        // awaited.
        QTRY_VERIFY_WITH_TIMEOUT(!drawer->property("visible").toBool(), 60000);
    }

    // The details' close button shows its icon; a "×" stands in only where
    // the icon does not load.
    void theDetailsCloseButtonShowsItsIconOrElseACross()
    {
        const QString file = QStringLiteral("file.txt");
        auto forget = qScopeGuard([&] { forgetRowsOf(file); });
        QObject *drawer = openFileDetails(file);
        QVERIFY(drawer);
        QQuickItem *button = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((button = item(QStringLiteral("closeButton"))), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(faceOf(button).picture, 60000);
        QCOMPARE(faceOf(button).text, QString());

        // "icon.source" is a property within a group, which QObject::setProperty() does not reach.
        // The failed load brings a provider warning, the very one qmlWarnings() leaves out.
        QVERIFY(QQmlProperty::write(button, QStringLiteral("icon.source"), QUrl(QStringLiteral("image://svgimage-custom-color/no-such-icon.svg/black"))));
        QTRY_COMPARE_WITH_TIMEOUT(faceOf(button).text, QStringLiteral("×"), 60000);
        QVERIFY(!faceOf(button).picture);
        QMetaObject::invokeMethod(drawer, "close");
        QTRY_VERIFY_WITH_TIMEOUT(!drawer->property("visible").toBool(), 60000);
    }

    void theRowsTellTheirAgeAsTimePasses()
    {
        const QString file = QStringLiteral("file.txt");
        auto forget = qScopeGuard([&] { forgetRowsOf(file); });
        reportItem(_aliceFolder, file, SyncFileItem::Success);
        // Looks the row up at each call, as the view may rebuild it. An empty string stands for a
        // missing row, so the comparisons below go on waiting.
        const auto shownAge = [this, &file] {
            QQuickItem *row = rowTitled(QStringLiteral("Synced %1").arg(file));
            QQuickItem *age = row ? findItem(row, QStringLiteral("activityDateTime")) : nullptr;
            return age ? age->property("text").toString() : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(shownAge(), QStringLiteral("now"), 60000);

        // The window stays open while time passes.
        _setup.clock->advance(14000);
        // Follows from the emulated clock, moved by 14000 ms; the test does not sit through the
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(shownAge(), QStringLiteral("14s"), 60000);
        _setup.clock->advance(60000);
        // 14 s and 60 s make 74 s, shown as whole minutes, rounded down.
        QTRY_COMPARE_WITH_TIMEOUT(shownAge(), QStringLiteral("1min"), 60000);

        // The age keeps clear of the row's menu button, whose frame shows
        // under the pointer.
        QQuickItem *row = rowTitled(QStringLiteral("Synced %1").arg(file));
        QVERIFY(row);
        QQuickItem *age = findItem(row, QStringLiteral("activityDateTime"));
        QQuickItem *menuButton = findItem(row, QStringLiteral("fileDetailsButton"));
        QVERIFY(age && menuButton);
        // From the right end of the age to the left edge of the button, in scene coordinates: an
        // age ending at 320 and a button starting at 330 leave 10 px. An overlap would be
        // negative.
        const qreal gap = menuButton->mapToScene(QPointF(0, 0)).x() - age->mapToScene(QPointF(age->width(), 0)).x();
        // At least the style's small spacing, 5 pixels.
        QVERIFY2(gap >= 5, qPrintable(QStringLiteral("%1 pixels").arg(gap)));
    }

    void aChatMessageIsAnsweredFromItsRow()
    {
        auto *chat = _setup.server->dispatcher().handler<Emulator::ChatHandler>();
        chat->clear();
        _alice->setDesktopNotificationsAllowed(true);
        // The object id holds the conversation and the message, "tok9" and 77, and the reply has
        // to name both. No verbs are given, so the "Reply" button comes from the chat type.
        QJsonObject message = notification(QStringLiteral("chat"), QStringLiteral("tok9/77"), QStringLiteral("Carol wrote"), {});
        // The picture is asked for by the id, bob, while the name shown is another. That makes
        // clear below which of the two went into the address.
        message.insert(QStringLiteral("subjectRichParameters"),
            QJsonObject{{QStringLiteral("user"),
                QJsonObject{{QStringLiteral("type"), QStringLiteral("user")}, {QStringLiteral("id"), QStringLiteral("bob")},
                    {QStringLiteral("name"), QStringLiteral("Carol")}}}});
        notifications()->addNotification(QStringLiteral("alice"), message);
        // Asks for the notifications now, so the test does not depend on when the next regular
        // fetch is due.
        alice()->slotRefreshNotifications();
        QQuickItem *row = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((row = rowTitled(QStringLiteral("Carol wrote"))), 60000);

        // The writer's picture is behind alice's login: it shows, fetched
        // with her credentials.
        const QPointer<QQuickItem> thumbnail = findItem(row, QStringLiteral("activityThumbnail"));
        QVERIFY(thumbnail);
        const auto thumbnailStatus = [&thumbnail] { return thumbnail ? thumbnail->property("status").toInt() : -1; };
        const int imageReady = 1; // Image.Ready
        QTRY_COMPARE_WITH_TIMEOUT(thumbnailStatus(), imageReady, 60000);
        const auto avatarRequests = AccountFixture::requestsTo(*_setup.server, QStringLiteral("/index.php/avatar/bob/128"));
        QVERIFY(!avatarRequests.isEmpty());
        // Each request has to be logged in and answered. A first try without credentials would
        // fail here even if a second one brought the picture.
        for (const auto &request : avatarRequests) {
            QCOMPARE(request.status, 200);
            QCOMPARE(request.user, QStringLiteral("alice"));
        }

        // The field shows after "Reply", which then goes.
        QVERIFY(!findItem(row, QStringLiteral("parloReplyTextField")));
        QVERIFY(clickIn(row, QStringLiteral("activityActionButton_Reply")));
        QTRY_VERIFY_WITH_TIMEOUT(findItem(row, QStringLiteral("parloReplyTextField")), 60000);
        QVERIFY(!findItem(row, QStringLiteral("activityActionButton_Reply")));

        // An empty field sends nothing.
        QVERIFY(clickIn(row, QStringLiteral("parloReplyTextField")));
        QTest::keyClick(window(), Qt::Key_Return);
        // Time for a message sent by mistake to reach the server before its absence is checked.
        QTest::qWait(200);
        QVERIFY(chat->messages().isEmpty());

        // The field still has the focus from the click above.
        typeText(QStringLiteral("On my way"));
        QTest::keyClick(window(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(chat->messages().size(), 1, 60000);
        QCOMPARE(chat->messages().constFirst().token, QStringLiteral("tok9"));
        QCOMPARE(chat->messages().constFirst().message, QStringLiteral("On my way"));
        QCOMPARE(chat->messages().constFirst().replyTo, QStringLiteral("77"));
        // The row shows what the server stored, and no field any more.
        QTRY_VERIFY_WITH_TIMEOUT((row = rowTitled(QStringLiteral("Carol wrote"))) && findItem(row, QStringLiteral("parloReplyMessageSent")), 60000);
        QCOMPARE(findItem(row, QStringLiteral("parloReplyMessageSent"))->property("text").toString(), QStringLiteral("On my way"));
        Fixtures::saveScreenshot(window(), QStringLiteral("tray-window-chat-replied"));
        QVERIFY(!findItem(row, QStringLiteral("parloReplyTextField")));
    }

    void dismissRemovesTheNotification()
    {
        notifications()->addNotification(QStringLiteral("alice"),
            notification(QStringLiteral("announcement"), QStringLiteral("a1"), QStringLiteral("Maintenance tonight"), {QStringLiteral("POST")}));
        alice()->slotRefreshNotifications();
        QQuickItem *row = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((row = rowTitled(QStringLiteral("Maintenance tonight"))), 60000);
        Fixtures::saveScreenshot(window(), QStringLiteral("tray-window-notification-with-actions"));
        // The handler keeps the actions of earlier tests, so the count is compared with the one
        // before the click.
        const auto before = notifications()->performedActions().size();
        QVERIFY(clickIn(row, QStringLiteral("dismissButton")));
        QTRY_COMPARE_WITH_TIMEOUT(notifications()->performedActions().size(), before + 1, 60000);
        // The notification offers a POST action too; DELETE shows that the dismissal was sent and
        // not that action.
        QCOMPARE(notifications()->performedActions().constLast().method, QByteArray("DELETE"));
        QTRY_VERIFY_WITH_TIMEOUT(!rowTitled(QStringLiteral("Maintenance tonight")), 60000);
    }

    void aFileOfTheUserOpensWhateverItsName()
    {
        // "#", "?" and "%" are part of the name, not of the link.
        const QString name = QStringLiteral("plan #2 ?50%.txt");
        // The file is written here and only reported by the server as changed: the test is about
        // opening the local file, not about fetching it.
        QVERIFY(UserFixture::writeFile(_aliceFolder->path() + name, "plan"));
        // "?" cannot be synced: left in the folder, the name would keep a
        // problem in alice's folder for the tests that follow.
        auto removeFile = qScopeGuard([&] {
            QFile::remove(_aliceFolder->path() + name);
            QVERIFY(_setup.sync(_aliceFolder));
        });
        QVERIFY(_setup.sync(_aliceFolder));
        // The activity names the file by its path on the server, and the client has to find its
        // way from there to the local folder.
        QJsonObject changed = TrayFixture::activity(0, QDateTime::currentDateTimeUtc(), _aliceFolder->remotePath() + QLatin1Char('/') + name);
        changed[QStringLiteral("user")] = QStringLiteral("alice");
        changed[QStringLiteral("subject")] = QStringLiteral("You changed the plan");
        _setup.server->dispatcher().handler<Emulator::ActivityHandler>()->addActivity(QStringLiteral("alice"), changed);
        alice()->slotRefreshActivities();
        QQuickItem *row = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((row = rowTitled(QStringLiteral("You changed the plan"))), 60000);

        // In place before the click, so the opening is recorded here.
        Fixtures::OpenedFiles opened;
        const QPointF centre = row->mapToScene(QPointF(row->width() / 4, row->height() / 2));
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        QTRY_COMPARE_WITH_TIMEOUT(opened.opened().size(), 1, 60000);
        // fromLocalFile() takes the string as a path, so "#", "?" and "%" stay in it. Read as a
        // link, the name would end at "plan ", with the rest taken for a fragment.
        QCOMPARE(opened.opened().constFirst(), QUrl::fromLocalFile(_aliceFolder->path() + name));
    }

    // Goes through both directions, so the folder syncs again for the tests that follow. Label,
    // tray and folder are checked each time, as each could lag behind the others.
    void thePauseEntryFollowsThePauseState()
    {
        QVERIFY(!tray()->syncIsPaused());
        QVERIFY(click(QStringLiteral("currentAccountButton")));
        QTRY_COMPARE_WITH_TIMEOUT(item(QStringLiteral("pauseSyncEntry"))->property("text").toString(), QStringLiteral("Pause sync for all"), 60000);
        QVERIFY(click(QStringLiteral("pauseSyncEntry")));
        QTRY_VERIFY_WITH_TIMEOUT(tray()->syncIsPaused(), 60000);
        QVERIFY(_aliceFolder->syncPaused());

        // The menu has to be closed before its button is clicked again; a click while it is open
        // would just close it.
        QTRY_VERIFY_WITH_TIMEOUT(!item(QStringLiteral("pauseSyncEntry")), 60000);
        QVERIFY(click(QStringLiteral("currentAccountButton")));
        QTRY_COMPARE_WITH_TIMEOUT(item(QStringLiteral("pauseSyncEntry"))->property("text").toString(), QStringLiteral("Resume sync for all"), 60000);
        QVERIFY(click(QStringLiteral("pauseSyncEntry")));
        QTRY_VERIFY_WITH_TIMEOUT(!tray()->syncIsPaused(), 60000);
        QVERIFY(!_aliceFolder->syncPaused());
    }

    void newActivitiesShowWhileTheListIsScrolledDown()
    {
        ActivityListModel *model = alice()->getActivityModel();
        // Forty rows are meant to be more than two windows high, which the check further down
        // confirms before anything is scrolled.
        for (int i = 0; i < 40; ++i) {
            Activity row;
            row.type = Activity::NotificationType;
            row.id = 9000 + i;
            row.accName = AccountFixture::displayName(_alice->account());
            row.subject = QStringLiteral("Filler %1").arg(i);
            // Each row is a second older than the one before, so their order by time is settled.
            row.dateTime = QDateTime::currentDateTimeUtc().addSecs(-i);
            model->addNotificationToActivityList(row);
        }
        QQuickItem *list = item(QStringLiteral("activityListView"));
        QVERIFY(list);
        // At the top nothing shows.
        list->setProperty("contentY", 0);
        Q_EMIT model->interactiveActivityReceived();
        // At the top the new row is in sight already, so there is nothing to point to.
        QVERIFY(!item(QStringLiteral("newActivitiesButton")));

        // The view learns of the new rows with a delay. Without the wait, the end could be near
        // enough to the top to leave the list unscrolled.
        QTRY_VERIFY_WITH_TIMEOUT(list->property("contentHeight").toReal() > list->height() * 2, 60000);
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QTRY_VERIFY_WITH_TIMEOUT(!list->property("atYBeginning").toBool(), 60000);
        Q_EMIT model->interactiveActivityReceived();
        // The signal is sent by hand in both places, so the scroll position is the one thing that
        // differs between them.
        QVERIFY(click(QStringLiteral("newActivitiesButton")));
        QTRY_VERIFY_WITH_TIMEOUT(list->property("atYBeginning").toBool(), 60000);
        QVERIFY(!item(QStringLiteral("newActivitiesButton")));
    }

    void theAppsMenuOpensAnApp()
    {
        // The server's navigation lists its files app.
        QTRY_VERIFY_WITH_TIMEOUT(UserAppsModel::instance()->rowCount() == 1, 60000);
        // In place before the click, so the address is recorded by the fixture and can be read
        // from it.
        Fixtures::PlayedBrowser browser;
        QVERIFY(click(QStringLiteral("appsButton")));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("appEntry_Files")), 60000);
        Fixtures::saveScreenshot(window(), QStringLiteral("tray-window-apps-menu"));
        QVERIFY(click(QStringLiteral("appEntry_Files")));
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened().size(), 1, 60000);
        // The path alone is compared, as the emulator's host and port are not this test's concern.
        QCOMPARE(browser.opened().constFirst().path(), QStringLiteral("/index.php/apps/files/"));
    }

    void theAppsButtonOpensTheServerWithoutApps()
    {
        auto *navigation = _setup.server->dispatcher().handler<Emulator::NavigationAppsHandler>();
        // Kept for the guard, which puts the list back and reconnects, as the apps menu needs the
        // server's app again.
        const QJsonArray apps = navigation->apps();
        auto restore = qScopeGuard([&] {
            navigation->setApps(apps);
            UserFixture::Setup::reconnect(_alice);
        });
        navigation->setApps({});
        // The changed navigation reaches the apps model with a new connection, so the wait below
        // comes after it.
        QVERIFY(UserFixture::Setup::reconnect(_alice));
        QTRY_VERIFY_WITH_TIMEOUT(UserAppsModel::instance()->rowCount() == 0, 60000);

        Fixtures::PlayedBrowser browser;
        QVERIFY(click(QStringLiteral("appsButton")));
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened().size(), 1, 60000);
        // With no app to choose, the button skips the menu and opens the server itself.
        QCOMPARE(browser.opened().constFirst().host(), _setup.url.host());
        QVERIFY(!item(QStringLiteral("appEntry_Files")));
    }

    void theAssistantPanelShowsAnswersWithoutFetchingTheirImages()
    {
        auto *assistant = _setup.server->dispatcher().handler<Emulator::AssistantHandler>();
        // A chat task type on the server is what the check in the next line depends on; the
        // panel's button comes with it.
        assistant->setTaskTypes(QJsonObject{{QStringLiteral("core:text2text:chat"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Chat")}}}});
        QVERIFY(alice()->isAssistantEnabled());
        QVERIFY(click(QStringLiteral("featuredAppButton")));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("assistantQuestionInput")), 60000);
        // The panel takes the place of the activity list, and the same button brings the list back
        // at the end.
        QVERIFY(!item(QStringLiteral("activityList")));

        // Blanks are no question.
        QVERIFY(click(QStringLiteral("assistantQuestionInput")));
        typeText(QStringLiteral("   "));
        QVERIFY(!item(QStringLiteral("assistantSendButton"))->isEnabled());
        // The Return key is a second way to send, apart from the disabled button, and has to
        // refuse blanks as well.
        QTest::keyClick(window(), Qt::Key_Return);
        QVERIFY(alice()->assistantMessages().isEmpty());

        // The highest task id so far. The handler may hold older tasks, and the new one is told by
        // a greater id: with 1 and 2 there, `before` is 2 and task 3 is the one asked for.
        qint64 before = 0;
        for (const QJsonObject &task : assistant->tasks()) {
            before = qMax(before, task.value(QLatin1String("id")).toInteger());
        }
        typeText(QStringLiteral("Show me the chart"));
        QVERIFY(click(QStringLiteral("assistantSendButton")));
        qint64 task = -1;
        // The lambda is put in parentheses to reach the macro as one argument. It returns false
        // until the question has become a task on the server.
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
            for (const QJsonObject &scheduled : assistant->tasks()) {
                if (scheduled.value(QLatin1String("id")).toInteger() > before) {
                    task = scheduled.value(QLatin1String("id")).toInteger();
                }
            }
            return task > 0;
        })(), 60000);
        // The image lies on the emulator's own address, so a fetch would arrive there and be
        // counted below.
        const QString image = _setup.url.toString() + QStringLiteral("/tracking/pixel.png");
        QVERIFY(assistant->completeTask(task, QStringLiteral("**Here** it is: ![the chart](%1)").arg(image)));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("assistantBubble")), 60000);
        QQuickItem *text = findItem(item(QStringLiteral("assistantBubble")), QStringLiteral("bubbleText"));
        QVERIFY(text);
        // The image's description has to remain readable where the picture is left out.
        QVERIFY(text->property("text").toString().contains(QLatin1String("the chart")));
        Fixtures::saveScreenshot(window(), QStringLiteral("tray-window-assistant"));
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        // A fetch would begin once the answer is painted, so it gets a moment before the requests
        // are counted.
        QTest::qWait(300);
        QCOMPARE(AccountFixture::requestsTo(*_setup.server, QStringLiteral("/tracking/pixel.png")).size(), 0);

        // A new conversation, after confirmation, empties it.
        QVERIFY(click(QStringLiteral("assistantResetButton")));
        // The pause for the transition is spent only when pictures are wanted; click() below needs
        // no such wait.
        if (Fixtures::screenshotsWanted()) {
            // After the dialog's opening transition.
            QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("newConversationAccept")), 60000);
            QTest::qWait(1000);
            Fixtures::saveScreenshot(window(), QStringLiteral("tray-window-new-conversation"));
        }
        QVERIFY(click(QStringLiteral("newConversationAccept")));
        // The messages go from the model first and the bubble from the view after it, so each is
        // waited for.
        QTRY_VERIFY_WITH_TIMEOUT(alice()->assistantMessages().isEmpty(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!item(QStringLiteral("assistantBubble")), 60000);

        // Back to the activity list, which the following test starts from.
        QVERIFY(click(QStringLiteral("featuredAppButton")));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("activityList")), 60000);
    }

    void theBannerNamesAnotherAccountWithSyncProblems()
    {
        QVERIFY(!item(QStringLiteral("syncWarningBanner")));
        // Bob's folder cannot be listed on the server.
        _setup.server->addFault(Emulator::Fault::on("PROPFIND", QStringLiteral("*/files/bob/f0*")).withStatus(500));
        // Bob's folder is made for this test, after the fault is set, so that its first run
        // already meets the error.
        Folder *bobsFolder = _setup.addFolder(_bob);
        // The result is not checked, because this run is meant to fail.
        _setup.sync(bobsFolder);
        // Asks for the list of accounts with problems at once, so the banner does not depend on a
        // later update.
        UserModel::instance()->refreshSyncErrorUsers();
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("syncWarningBanner")), 60000);
        QCOMPARE(item(QStringLiteral("syncWarningText"))->property("text").toString(), QStringLiteral("Issue with account %1").arg(bob()->name()));
        Fixtures::saveScreenshot(window(), QStringLiteral("tray-window-banner"));

        // A click makes that account current; its own problems need no banner.
        QVERIFY(click(QStringLiteral("syncWarningBanner")));
        // Row 1 is bob, the account the banner named.
        QTRY_COMPARE_WITH_TIMEOUT(UserModel::instance()->currentUserId(), 1, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!item(QStringLiteral("syncWarningBanner")), 60000);

        // The fault, the folder and the account's entry in the list of problems are taken back in
        // this order, so the last refresh finds nothing left to report.
        _setup.server->state().faults().clear();
        _setup.folderMan->removeFolder(bobsFolder);
        UserModel::instance()->refreshSyncErrorUsers();
    }
};

// A main of its own, because the platform has to be chosen before the application object exists.
// The display is declared first and so outlives the application that draws on it.
int main(int argc, char *argv[])
{
    // Offscreen, or on a virtual X display of its own when a person wants
    // pictures of the window (TESSARINE_TEST_SCREENSHOTS).
    Fixtures::VirtualDisplay display;
    // The display is started only when the variable is set. When it does not start, the platform
    // stays as the environment gives it.
    if (qEnvironmentVariableIsSet("TESSARINE_TEST_SCREENSHOTS") && display.start()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication app(argc, argv);
    TestTrayWindow test;
    // Tells Qt Test where this source lies, as QTEST_MAIN would, so that test data can be found
    // relative to it.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_traywindow.moc"
