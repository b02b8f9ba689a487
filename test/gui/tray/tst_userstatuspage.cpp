// The user-status page as the tray's drawer shows it: the QML page from the
// program's resources, on its own model of the first account, against the
// server emulator over loopback HTTPS. Offscreen, or on a display for
// screenshots.

#include "tray/userstatusselectormodel.h"

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "account/account.h"
#include "config/configfile.h"
#include "app/fernholdgui.h"

#include "accountfixture.h"
#include "connectionfixture.h"
#include "fault.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtQuick/QQuickItem>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickView>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;
using Emulator::Fault;

namespace {

// Searches depth first, testing the item itself before its children, and returns the first match
// or null. In Qt Quick isVisible() is false for an item whose parent is hidden too, so null tells
// the tests that something is missing or not shown. The start item must not be null.
QQuickItem *find(QQuickItem *from, const QString &name)
{
    if (from->objectName() == name && from->isVisible()) {
        return from;
    }
    for (QQuickItem *child : from->childItems()) {
        if (QQuickItem *found = find(child, name)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

// The test slots share one server and one connected account, while open() gives each test its own
// page. The status that one test sets on the server is still there for the next, so a test either
// copes with whatever status it finds or sets up its own starting point.
class TestUserStatusPage : public QObject
{
    Q_OBJECT

    QTemporaryDir _confDir;
    Emulator::ServerEmulator *_server = nullptr;
    QUrl _url;
    AccountState *_accountState = nullptr;
    // Replaced by each open(). Items fetched through item() belong to this view, so pointers to
    // them must not be kept across another open().
    std::unique_ptr<QQuickView> _view;

    // Looks the item up anew at each call, because views and the error box come and go while the
    // page runs. It needs a loaded page, as rootObject() is null before that.
    QQuickItem *item(const QString &name) const { return find(_view->rootObject(), name); }

    // Gives null when the page has no such property or it holds another type, which lets open()
    // use it as a loading condition.
    UserStatusSelectorModel *model() const { return _view->rootObject()->property("model").value<UserStatusSelectorModel *>(); }

    // QVERIFY in a helper returns only from the helper: a null target marks the test as failed,
    // but the calling test runs on. The click goes to the centre in scene coordinates, so an
    // unscaled 100 by 40 item at (20, 60) is hit at (70, 80).
    void click(QQuickItem *target)
    {
        QVERIFY(target);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(_view.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    QList<Emulator::RecordedRequest> puts(const QString &pathEnd) const
    {
        QList<Emulator::RecordedRequest> found;
        for (const auto &request : AccountFixture::requestsTo(*_server, pathEnd)) {
            if (request.method == "PUT") {
                found.append(request);
            }
        }
        return found;
    }

    // A new page, as every opening of the drawer makes, loaded.
    bool open(const QString &mode)
    {
        _view = std::make_unique<QQuickView>();
        // Initial properties take effect when the root object is created, so they have to be set
        // before setSource(). Index 0 is the account added in initTestCase().
        _view->setInitialProperties({{QStringLiteral("userIndex"), 0}, {QStringLiteral("mode"), mode}});
        _view->setResizeMode(QQuickView::SizeRootObjectToView);
        // The views take their sizes and colours from the Style module.
        _view->engine()->addImportPath(QStringLiteral("qrc:/qml/theme"));
        _view->setSource(QUrl(QStringLiteral("qrc:/qml/tray/UserStatusSelectorPage.qml")));
        // A page from the resources loads synchronously, so the status can be read right after
        // setSource().
        if (_view->status() != QQuickView::Ready) {
            qWarning() << _view->errors();
            return false;
        }
        _view->resize(420, 520);
        _view->show();
        // Being exposed is not enough: the page is ready for a test once its model holds the five
        // predefined statuses that the server sends. A timeout of either wait gives false, which
        // the callers check.
        return QTest::qWaitForWindowExposed(_view.get())
            && QTest::qWaitFor([this] { return model() && model()->predefinedStatuses().size() == 5; }, 60000);
    }

    void screenshot(const QString &name)
    {
        const QString folder = qEnvironmentVariable("TESSARINE_TEST_SCREENSHOTS");
        if (folder.isEmpty() || QGuiApplication::platformName() == QLatin1String("offscreen")) {
            return;
        }
        _view->grabWindow().save(folder + QStringLiteral("/userstatus-") + name + QStringLiteral(".png"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        _server = AccountFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        ConnectionFixture::trustEverywhere(_server->certificate());
        AccountPtr account = AccountFixture::makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        _accountState = AccountManager::instance()->addAccount(account);
        QVERIFY(_accountState);
        // The page's model works through the status connector, so being connected alone does not
        // make the account ready for the tests.
        QTRY_VERIFY_WITH_TIMEOUT(_accountState->isConnected() && account->userStatusConnector(), 60000);
        // The page's QML can use the program's types only once they are registered, so this comes
        // before the first open().
        fernHoldGui::registerQmlTypes();
    }

    void cleanupTestCase()
    {
        // The page and its model go first, while the account they work on is still there.
        _view.reset();
        AccountManager::instance()->shutdown();
    }

    void init()
    {
        // The tests count recorded requests exactly, so requests or unused faults from an earlier
        // test would upset them.
        _server->state().faults().clear();
        _server->state().clearRequests();
    }

    void theOnlineStatusIsSentAtOnceAndThePageCloses()
    {
        QVERIFY(open(QStringLiteral("setStatus")));
        QVERIFY(item(QStringLiteral("userStatusSetStatusView")));
        QVERIFY(!item(QStringLiteral("userStatusMessageView")));
        QVERIFY(item(QStringLiteral("statusButton_Busy")));
        screenshot(QStringLiteral("onlinestatus"));

        // The current status closes the page without a request.
        QSignalSpy finished(_view->rootObject(), SIGNAL(finished()));
        // Stays empty for a status other than Away or Online; the click on the current status is
        // then skipped and the counts below start from zero.
        const QString current = model()->onlineStatus() == UserStatus::OnlineStatus::Away ? QStringLiteral("Away")
            : model()->onlineStatus() == UserStatus::OnlineStatus::Online                  ? QStringLiteral("Online")
                                                                                           : QString();
        if (!current.isEmpty()) {
            click(item(QStringLiteral("statusButton_") + current));
            QCOMPARE(finished.size(), 1);
            QVERIFY(puts(QStringLiteral("/user_status/status")).isEmpty());
        }

        // This choice differs from the current status in each case: Away is swapped for Do not
        // disturb, and anything else for Away. Picking the current one would send nothing.
        const QString other = current == QLatin1String("Away") ? QStringLiteral("Do not disturb") : QStringLiteral("Away");
        click(item(QStringLiteral("statusButton_") + other));
        // The spy already holds one signal if the current status was clicked above, so the second
        // one is awaited then, and the first one otherwise.
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() >= 2 || (current.isEmpty() && finished.size() >= 1), 60000);
        const auto sent = puts(QStringLiteral("/user_status/status"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(sent.first().body).object().value(QStringLiteral("statusType")).toString(),
            other == QLatin1String("Away") ? QStringLiteral("away") : QStringLiteral("dnd"));
    }

    void aMessageWithClearAfterIsAppliedAndAnErrorKeepsThePageOpen()
    {
        QVERIFY(open(QStringLiteral("statusMessage")));
        QVERIFY(item(QStringLiteral("userStatusMessageView")));
        // No emoji yet: the dimmed fallback.
        model()->setUserStatusEmoji(QString());
        QQuickItem *emoji = item(QStringLiteral("emojiLabel"));
        QTRY_COMPARE_WITH_TIMEOUT(emoji->property("text").toString(), QStringLiteral("😀"), 30000);
        QCOMPARE(emoji->opacity(), 0.7);

        // Typing the message, choosing "30 minutes".
        click(item(QStringLiteral("statusMessageField")));
        // Selects what the field already holds, so that the typed text replaces it instead of
        // being added to it.
        QTest::keyClick(_view.get(), Qt::Key_A, Qt::ControlModifier);
        for (const QChar character : QStringLiteral("Lunch")) {
            QTest::keyClick(_view.get(), character.toLatin1());
        }
        QQuickItem *box = item(QStringLiteral("clearAfterBox"));
        // Emits the box's signal directly with index 1, the second choice, without opening its
        // popup. The text then shown is the model's readable "30 minute(s)", not the "30 minutes"
        // of the list.
        QVERIFY(QMetaObject::invokeMethod(box, "activated", Q_ARG(int, 1)));
        QCOMPARE(box->property("displayText").toString(), QStringLiteral("30 minute(s)"));
        screenshot(QStringLiteral("message"));

        // The server refuses: the page stays and says why.
        _server->addFault(Fault::on("PUT", QStringLiteral("*/user_status/message/custom")).withStatus(500).once());
        QSignalSpy finished(_view->rootObject(), SIGNAL(finished()));
        click(item(QStringLiteral("applyButton")));
        QQuickItem *error = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((error = item(QStringLiteral("userStatusErrorBox"))), 60000);
        QCOMPARE(error->property("text").toString(),
            QStringLiteral("Error: Could not set status. Make sure you are connected to the server."));
        QCOMPARE(finished.size(), 0);
        screenshot(QStringLiteral("error"));

        // Again: the error goes, the message reaches the server, the page closes.
        click(item(QStringLiteral("applyButton")));
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() >= 1, 60000);
        QVERIFY(!item(QStringLiteral("userStatusErrorBox")));
        const auto sent = puts(QStringLiteral("/user_status/message/custom"));
        // The refused attempt is recorded as well, hence two requests, and the last one is the one
        // that was accepted.
        QCOMPARE(sent.size(), 2);
        const QJsonObject body = QJsonDocument::fromJson(sent.last().body).object();
        QCOMPARE(body.value(QStringLiteral("message")).toString(), QStringLiteral("Lunch"));
        // Thirty minutes are 1800 seconds; the bound of 1700 leaves 100 seconds for the time
        // between sending the request and this check.
        QVERIFY(body.value(QStringLiteral("clearAt")).toInteger() > QDateTime::currentSecsSinceEpoch() + 1700);
    }
};

QTEST_MAIN(TestUserStatusPage)
#include "tst_userstatuspage.moc"
