/*
 * Runs the OCS user-status connector against an emulated server and checks both ends: the requests
 * the server recorded, and the signals, stored status and log lines on the connector's side.
 * init() gives every test and data row a fresh server. A test first shapes that server's status,
 * capabilities or faults and then calls makeConnector(), which copies the capabilities into a new
 * account and empties the request record. Spies are attached before the call under test, and their
 * waits run the event loop in which replies are handled. Where a test expects nothing to happen,
 * it first lets outstanding replies finish and then counts.
 */
#include "account/account.h"
#include "services/ocsuserstatusconnector.h"

#include "accountfixture.h"
#include "serverfixture.h"
#include "logcapture.h"
#include "userstatushandler.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QStandardPaths>
#include <QtNetwork/QNetworkProxy>
#include <QtTest/QtTest>

#include <memory>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::Fault;
using FHX::Emulator::RecordedRequest;
using FHX::Emulator::ServerEmulator;
using FHX::Emulator::UserStatusHandler;
using OnlineStatus = FHX::UserStatus::OnlineStatus;

// Lets the error travel in a QVariant, which is how QSignalSpy stores it and how value<Error>()
// gets it back. The macro has to stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(FHX::UserStatusConnector::Error)

namespace {

// Holds no query, because the tests compare it with url.path(), which leaves out the format=json
// part. It is also the stem for the longer paths such as /status, /message and /message/custom.
const QString statusPath = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/user_status");
const QString predefinedPath = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/predefined_statuses");

// Builds a clear-at for a fixed moment, in seconds since the epoch. The 64-bit parameter matters
// for values such as 4102444800, which do not fit in 32 bits. The period and end-of fields keep
// their defaults.
ClearAt timestampClearAt(quint64 timestamp)
{
    ClearAt clearAt;
    clearAt.type = ClearAtType::Timestamp;
    clearAt.timestamp = timestamp;
    return clearAt;
}

// A body that is not a JSON object yields an empty object, so a comparison with expected members
// fails instead of crashing.
QJsonObject bodyOf(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

}

// Qt Test uses one object of this class for all tests, so state kept here has to be renewed by
// init() and dropped by cleanup(). Connectors are locals of the test functions and are therefore
// gone before cleanup() releases the account and the server.
class TestOcsUserStatusConnector : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ServerEmulator> _server;
    // Filled in by startAliceServer() and handed on to the account in makeConnector().
    QUrl _url;
    // The connector holds its account weakly.
    AccountPtr _account;

    // The pointer belongs to the current server, so it must not be kept across tests; asking again
    // each time avoids that.
    UserStatusHandler *handler() { return _server->dispatcher().handler<UserStatusHandler>(); }

    // A connector for alice with the capabilities the server announces.
    std::unique_ptr<OcsUserStatusConnector> makeConnector()
    {
        // A second call within one test replaces the account, so a connector from the first call
        // should no longer be used.
        _account = makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        // The account gets the capabilities as they are at this moment. Tests that switch one off
        // therefore do so before calling this helper.
        _account->setCapabilities(_server->state().capabilities().toVariantMap());
        // The account fetches the status through a connector of its own; only
        // the requests of the connector under test count.
        if (!QTest::qWaitFor([this] { return _account->networkAccessManager()->findChildren<QNetworkReply *>().isEmpty(); }, 20000)) {
            // A timeout can only warn here, because QVERIFY returns without a value and so does
            // not compile in a function that returns a pointer.
            qWarning("the account's own status request is still running; the request counts may be off");
        }
        // Has to come after the wait above. Cleared earlier, the record could still receive the
        // account's own GET, and a test expecting one request would count two.
        _server->state().clearRequests();
        return std::make_unique<OcsUserStatusConnector>(_account);
    }

    // The requests below the user-status app, in the order the server saw them.
    QList<RecordedRequest> userStatusRequests()
    {
        QList<RecordedRequest> found;
        for (const auto &request : _server->state().requests()) {
            // The prefix takes in both the status and the predefined-status paths and drops
            // whatever else the account asks the server for.
            if (request.url.path().startsWith(QStringLiteral("/ocs/v2.php/apps/user_status/"))) {
                found.append(request);
            }
        }
        return found;
    }

    // Turns each request into method and path, such as "DELETE
    // /ocs/v2.php/apps/user_status/api/v1/user_status/message". Query and body are left out, so a
    // comparison checks the targets and their order alone.
    QStringList requestLines()
    {
        QStringList lines;
        for (const auto &request : userStatusRequests()) {
            lines.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.url.path());
        }
        return lines;
    }

    // Lets every reply still on its way arrive and be handled: the account's
    // access manager holds a reply until its job is done with it.
    bool settle()
    {
        // Returns false after 20 seconds, so callers wrap it in QVERIFY. A check that a signal did
        // not come, or that no further request went out, proves nothing before this has succeeded.
        return QTest::qWaitFor([this] { return _account->networkAccessManager()->findChildren<QNetworkReply *>().isEmpty(); }, 20000);
    }

    // A request counts as under way until its finished job is deleted, which
    // happens once the event loop is back.
    static void finishJobs()
    {
        // Carries out all pending deleteLater() calls at once. A fetch started right after another
        // one's signal could otherwise be taken for a repeat of a running request and be dropped
        // with just a log line.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Moves the standard paths to separate test directories, which keeps the user's real
        // settings and data out of the run.
        QStandardPaths::setTestModeEnabled(true);
        // Makes requests go straight to the emulated server, whatever proxy the machine is set up
        // to use.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        qRegisterMetaType<UserStatusConnector::Error>();
        // Turns debug output on for the connector's category, so that the tests counting log lines
        // see those too. The cast is needed because the accessor returns a const reference while
        // setEnabled() is not const.
        const_cast<QLoggingCategory &>(lcOcsUserStatusConnector()).setEnabled(QtDebugMsg, true);
    }

    void init()
    {
        // The unique_ptr takes over the returned server and deletes any earlier one. Statuses,
        // capabilities and faults set by one test or data row thus cannot reach the next. If no
        // server comes back, the check below fails and Qt Test skips the test function.
        _server.reset(ServerFixture::startAliceServer(nullptr, &_url));
        QVERIFY(_server);
    }

    void cleanup()
    {
        // The account goes before the server it talks to. This also runs after a failed test, and
        // resetting a null pointer does no harm.
        _account.reset();
        _server.reset();
    }

    void fetchReadsTheServersStatus()
    {
        // This is set before the connector exists, so its first fetch already finds a state other
        // than the online one it starts with.
        handler()->setStatus(QStringLiteral("alice"), QJsonObject{
            {QStringLiteral("status"), QStringLiteral("away")},
            {QStringLiteral("message"), QStringLiteral("Lunch")},
            {QStringLiteral("icon"), QStringLiteral("🍕")},
            {QStringLiteral("messageId"), QJsonValue::Null},
            {QStringLiteral("messageIsPredefined"), false},
            {QStringLiteral("clearAt"), 1900000000},
        });
        auto connector = makeConnector();
        QSignalSpy fetched(connector.get(), &UserStatusConnector::userStatusFetched);
        QSignalSpy changed(connector.get(), &UserStatusConnector::serverUserStatusChanged);

        connector->fetchUserStatus();
        // The reply is handled in the event loop that wait() runs, so the signal cannot have been
        // sent before this line.
        QVERIFY(fetched.wait(60000));

        // The first first() picks the earliest emission, the second its first argument, which the
        // spy keeps as a QVariant.
        const auto status = fetched.first().first().value<UserStatus>();
        QCOMPARE(status.state(), OnlineStatus::Away);
        QCOMPARE(status.message(), QStringLiteral("Lunch"));
        QCOMPARE(status.icon(), QStringLiteral("🍕"));
        // The clear-at is optional, so its presence is checked before the next lines dereference
        // it.
        QVERIFY(status.clearAt());
        QCOMPARE(status.clearAt()->type, ClearAtType::Timestamp);
        QCOMPARE(status.clearAt()->timestamp, quint64(1900000000));
        // The connector must keep what it announced: the stored status has to agree with the
        // signal's argument.
        QCOMPARE(connector->userStatus().message(), QStringLiteral("Lunch"));
        // Online before, away now.
        QCOMPARE(changed.size(), 1);

        const auto sent = userStatusRequests();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, QByteArray("GET"));
        QCOMPARE(sent.first().url.path(), statusPath);
        QCOMPARE(sent.first().header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(QUrlQuery(sent.first().url).queryItemValue(QStringLiteral("format")), QStringLiteral("json"));

        // The same state again: fetched, but no change to announce.
        finishJobs();
        connector->fetchUserStatus();
        // wait() needs a new emission, so passing it proves that the second fetch was really sent
        // and answered.
        QVERIFY(fetched.wait(60000));
        QCOMPARE(changed.size(), 1);
    }

    // Each row holds the raw JSON for the reply's data member and the values expected from it.
    // Keys that a row leaves out should read as empty text or false. In the last column -1 stands
    // for no clear-at, which cannot clash with a real time since those are not negative here.
    void currentStatusReader_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("predefined");
        QTest::addColumn<qint64>("clearAt");

        QTest::newRow("a status name in capitals reads like its lower-case form")
            << QByteArray(R"({"status":"DND"})") << int(OnlineStatus::DoNotDisturb) << QString() << QString() << QString() << false << qint64(-1);
        QTest::newRow("a status name outside the table reads as online")
            << QByteArray(R"({"status":"sleeping"})") << int(OnlineStatus::Online) << QString() << QString() << QString() << false << qint64(-1);
        // The id is a key to be matched exactly, so " party " must keep its spaces, while "
        // Party\n" becomes "Party".
        QTest::newRow("icon and message are trimmed, the id is not")
            << QByteArray(R"({"status":"busy","icon":" 🎉 ","message":"  Party\n","messageId":" party "})") << int(OnlineStatus::Busy)
            << QStringLiteral("Party") << QStringLiteral("🎉") << QStringLiteral(" party ") << false << qint64(-1);
        QTest::newRow("a predefined message is a JSON true")
            << QByteArray(R"({"status":"online","messageId":"meeting","messageIsPredefined":true})") << int(OnlineStatus::Online)
            << QString() << QString() << QStringLiteral("meeting") << true << qint64(-1);
        QTest::newRow("the text false is not a predefined message")
            << QByteArray(R"({"status":"online","messageIsPredefined":"true"})") << int(OnlineStatus::Online) << QString() << QString()
            << QString() << false << qint64(-1);
        QTest::newRow("a null clear-at gives none")
            << QByteArray(R"({"status":"away","clearAt":null})") << int(OnlineStatus::Away) << QString() << QString() << QString() << false
            << qint64(-1);
        QTest::newRow("a number gives a clearing time")
            << QByteArray(R"({"status":"away","clearAt":1700000000})") << int(OnlineStatus::Away) << QString() << QString() << QString()
            << false << qint64(1700000000);
        // 4102444800 is above 2147483647, the largest signed 32-bit number, so this row fails if
        // the value passes through an int on its way.
        QTest::newRow("a clearing time after 2038 is read whole")
            << QByteArray(R"({"status":"away","clearAt":4102444800})") << int(OnlineStatus::Away) << QString() << QString() << QString()
            << false << qint64(4102444800);
        // An array has no members to look up, so each field falls back to its default.
        QTest::newRow("data that is no object reads as online with empty texts")
            << QByteArray("[]") << int(OnlineStatus::Online) << QString() << QString() << QString() << false << qint64(-1);
    }

    void currentStatusReader()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, state);
        QFETCH(QString, message);
        QFETCH(QString, icon);
        QFETCH(QString, id);
        QFETCH(bool, predefined);
        QFETCH(qint64, clearAt);

        // Splices the row's text into the envelope unparsed: for "[]" the reply ends in
        // "data":[]}}. This way shapes can be tested that need not come from the emulator's own
        // handler.
        const QByteArray reply = R"({"ocs":{"meta":{"status":"ok","statuscode":200,"message":"OK"},"data":)" + data + "}}";
        // Without once() the fault stays in force, so it still answers the connector's fetch after
        // the account's own fetch in makeConnector() has met it.
        _server->addFault(Fault::on("GET", QStringLiteral("*/user_status")).withStatus(200, reply, "application/json; charset=utf-8"));
        auto connector = makeConnector();
        QSignalSpy fetched(connector.get(), &UserStatusConnector::userStatusFetched);
        connector->fetchUserStatus();
        QVERIFY(fetched.wait(60000));

        const auto status = connector->userStatus();
        QCOMPARE(int(status.state()), state);
        QCOMPARE(status.message(), message);
        QCOMPARE(status.icon(), icon);
        QCOMPARE(status.id(), id);
        QCOMPARE(status.messagePredefined(), predefined);
        // Checks presence in both directions: a clear-at that is missing fails, and so does one
        // that was not expected.
        QCOMPARE(bool(status.clearAt()), clearAt >= 0);
        if (clearAt >= 0) {
            QCOMPARE(status.clearAt()->type, ClearAtType::Timestamp);
            QCOMPARE(qint64(status.clearAt()->timestamp), clearAt);
        }
    }

    void predefinedStatusReader()
    {
        // Seven entries go in. The bare string is there to be dropped, so from "remote" onwards an
        // entry's index in the result is one lower than its place in this array.
        handler()->setPredefinedStatuses(QJsonArray{
            QJsonObject{{QStringLiteral("id"), QStringLiteral("meeting")}, {QStringLiteral("icon"), QStringLiteral("📅")},
                {QStringLiteral("message"), QStringLiteral("In a meeting")},
                {QStringLiteral("clearAt"), QJsonObject{{QStringLiteral("type"), QStringLiteral("period")}, {QStringLiteral("time"), 3600}}}},
            QStringLiteral("not an object"),
            QJsonObject{{QStringLiteral("id"), QStringLiteral("remote")},
                {QStringLiteral("clearAt"), QJsonObject{{QStringLiteral("type"), QStringLiteral("end-of")}}}},
            QJsonObject{{QStringLiteral("clearAt"), QJsonObject{{QStringLiteral("type"), QStringLiteral("end-of")}, {QStringLiteral("time"), QStringLiteral("week")}}}},
            QJsonObject{{QStringLiteral("clearAt"), QJsonObject{{QStringLiteral("type"), QStringLiteral("next-full-moon")}, {QStringLiteral("time"), 99}}}},
            QJsonObject{{QStringLiteral("clearAt"), QJsonObject{{QStringLiteral("time"), 60}}}},
            QJsonObject{{QStringLiteral("icon"), 5}, {QStringLiteral("clearAt"), QJsonValue::Null}},
        });
        auto connector = makeConnector();
        QSignalSpy fetched(connector.get(), &UserStatusConnector::predefinedStatusesFetched);
        // Created before the fetch, because the line it has to catch is logged while the reply is
        // being read.
        Fixtures::LogCapture log;

        connector->fetchPredefinedStatuses();
        QVERIFY(fetched.wait(60000));

        const auto statuses = fetched.first().first().value<QList<UserStatus>>();
        // Seven entries minus the one that is not an object.
        QCOMPARE(statuses.size(), 6);
        // The entries carry neither a state nor a predefined flag; the connector is expected to
        // supply online and true for each.
        for (const auto &status : statuses) {
            QCOMPARE(status.state(), OnlineStatus::Online);
            QVERIFY(status.messagePredefined());
        }

        QCOMPARE(statuses[0].id(), QStringLiteral("meeting"));
        QCOMPARE(statuses[0].message(), QStringLiteral("In a meeting"));
        QCOMPARE(statuses[0].icon(), QStringLiteral("📅"));
        QCOMPARE(statuses[0].clearAt()->type, ClearAtType::Period);
        QCOMPARE(statuses[0].clearAt()->period, 3600);

        // End-of without a time is the end of the day.
        QCOMPARE(statuses[1].clearAt()->type, ClearAtType::EndOf);
        QCOMPARE(statuses[1].clearAt()->endof, QStringLiteral("day"));
        QCOMPARE(statuses[2].clearAt()->endof, QStringLiteral("week"));

        // An unknown type is still a clear-at, of no time, and is logged.
        QCOMPARE(statuses[3].clearAt()->type, ClearAtType::Period);
        // The entry's time of 99 is not taken over: with a type that is not known, the period is
        // 0.
        QCOMPARE(statuses[3].clearAt()->period, 0);
        QCOMPARE(log.matching(QStringLiteral("Can not handle clear type value")).size(), 1);

        // Without a type it is a period.
        QCOMPARE(statuses[4].clearAt()->type, ClearAtType::Period);
        QCOMPARE(statuses[4].clearAt()->period, 60);

        // Missing texts have their placeholders; no clear-at object, no clear-at.
        QCOMPARE(statuses[5].id(), QStringLiteral("no-id"));
        QCOMPARE(statuses[5].message(), QStringLiteral("No message"));
        // The icon was given as the number 5. A value that is not text counts as missing and gets
        // the placeholder.
        QCOMPARE(statuses[5].icon(), QStringLiteral("no-icon"));
        QVERIFY(!statuses[5].clearAt());

        const auto sent = userStatusRequests();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, QByteArray("GET"));
        QCOMPARE(sent.first().url.path(), predefinedPath);
    }

    void predefinedReplyWithoutArrayEmitsNothing()
    {
        // The reply is well-formed and has status 200, but its data is an object where a list
        // belongs.
        _server->addFault(Fault::on("GET", QStringLiteral("*/predefined_statuses"))
                              .withStatus(200, R"({"ocs":{"meta":{"statuscode":200},"data":{}}})", "application/json"));
        auto connector = makeConnector();
        QSignalSpy fetched(connector.get(), &UserStatusConnector::predefinedStatusesFetched);
        QSignalSpy failed(connector.get(), &UserStatusConnector::error);
        connector->fetchPredefinedStatuses();
        // No signal is expected that could be waited for. The test therefore waits until the
        // server has seen the request and then until the reply has been handled; only after that
        // do two empty spies mean anything.
        QTRY_COMPARE_WITH_TIMEOUT(userStatusRequests().size(), 1, 30000);
        QVERIFY(settle());
        QCOMPARE(fetched.size(), 0);
        QCOMPARE(failed.size(), 0);
    }

    // The UserStatus arguments are id, message, icon, state, predefined flag and an optional
    // clear-at. All rows use the online state, which a new connector already has, so no state
    // request joins the message request. The path column is the part that follows statusPath.
    void messageRequest_data()
    {
        QTest::addColumn<UserStatus>("status");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("a predefined message sends its id and a null clear-at")
            << UserStatus(QStringLiteral("meeting"), QString(), QString(), OnlineStatus::Online, true) << QStringLiteral("/message/predefined")
            << QByteArray(R"({"clearAt":null,"messageId":"meeting"})");
        QTest::newRow("a custom message with an empty icon sends a null icon")
            << UserStatus(QString(), QStringLiteral("Busy day"), QString(), OnlineStatus::Online, false) << QStringLiteral("/message/custom")
            << QByteArray(R"({"clearAt":null,"message":"Busy day","statusIcon":null})");
        QTest::newRow("a clearing time is sent as it is")
            << UserStatus(QString(), QStringLiteral("Party"), QStringLiteral("🎉"), OnlineStatus::Online, false, timestampClearAt(1900000000))
            << QStringLiteral("/message/custom") << QByteArray(R"({"clearAt":1900000000,"message":"Party","statusIcon":"🎉"})");
        QTest::newRow("a clearing time after 2038 is sent whole")
            << UserStatus(QStringLiteral("vacationing"), QString(), QString(), OnlineStatus::Online, true, timestampClearAt(4102444800))
            << QStringLiteral("/message/predefined") << QByteArray(R"({"clearAt":4102444800,"messageId":"vacationing"})");
    }

    void messageRequest()
    {
        QFETCH(UserStatus, status);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);

        auto connector = makeConnector();
        QSignalSpy set(connector.get(), &UserStatusConnector::userStatusSet);
        QSignalSpy fetched(connector.get(), &UserStatusConnector::userStatusFetched);
        connector->setUserStatus(status);
        QVERIFY(set.wait(60000));
        // Setting the message reads the status back afterwards.
        QVERIFY(fetched.wait(60000));
        // One request gives one userStatusSet. When the state changes as well there are two, as in
        // newStateAndMessageGoOutSideBySide().
        QCOMPARE(set.size(), 1);

        // The state is the one the connector knows: only the message goes out.
        QCOMPARE(requestLines(), QStringList({QStringLiteral("PUT ") + statusPath + path, QStringLiteral("GET ") + statusPath}));
        // The PUT is first in the record; the second entry is the GET that reads the status back.
        const auto sent = userStatusRequests().first();
        // Comparing parsed objects ignores key order and spacing but still tells a null from a
        // missing key, so leaving out "clearAt" would fail here.
        QCOMPARE(bodyOf(sent), QJsonDocument::fromJson(body).object());
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(sent.header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(QUrlQuery(sent.url).queryItemValue(QStringLiteral("format")), QStringLiteral("json"));

        // What the server now holds.
        const QJsonObject onServer = handler()->status(QStringLiteral("alice"));
        // Predefined rows carry no message text of their own, so the id is what can be compared
        // for them.
        if (status.messagePredefined()) {
            QCOMPARE(onServer.value(QLatin1String("messageId")).toString(), status.id());
        } else {
            QCOMPARE(onServer.value(QLatin1String("message")).toString(), status.message());
        }
        // Maps a missing clear-at to -1 on both sides, so one comparison covers both "none" and
        // "the same time". The connector's value has been through the server, because the status
        // was read back before this.
        QCOMPARE(connector->userStatus().clearAt() ? qint64(connector->userStatus().clearAt()->timestamp) : qint64(-1),
            status.clearAt() ? qint64(status.clearAt()->timestamp) : qint64(-1));
    }

    void newStateAndMessageGoOutSideBySide()
    {
        auto connector = makeConnector();
        QSignalSpy set(connector.get(), &UserStatusConnector::userStatusSet);
        QSignalSpy changed(connector.get(), &UserStatusConnector::serverUserStatusChanged);
        QSignalSpy fetched(connector.get(), &UserStatusConnector::userStatusFetched);

        connector->setUserStatus(UserStatus(QString(), QStringLiteral("Heads down"), QStringLiteral("🎧"), OnlineStatus::DoNotDisturb, false));
        // Each of the two successful PUT requests emits its own userStatusSet.
        QTRY_COMPARE_WITH_TIMEOUT(set.size(), 2, 30000);
        // The read-back may already have arrived while the loop above was waiting. wait() would
        // then look for a further signal that does not come, so the count is checked first.
        QVERIFY(fetched.size() == 1 || fetched.wait(60000));

        // The two requests run side by side and may arrive in either order.
        const auto sent = userStatusRequests();
        QCOMPARE(sent.size(), 3);
        // The leading slash matters: ".../user_status/status" ends in "/status", while
        // ".../user_status" on its own ends in "_status" and does not match.
        const auto stateRequest = sent[0].url.path().endsWith(QStringLiteral("/status")) ? sent[0] : sent[1];
        const auto messageRequest = sent[0].url.path().endsWith(QStringLiteral("/status")) ? sent[1] : sent[0];
        QCOMPARE(stateRequest.method, QByteArray("PUT"));
        QCOMPARE(stateRequest.url.path(), statusPath + QStringLiteral("/status"));
        QCOMPARE(bodyOf(stateRequest), QJsonObject({{QStringLiteral("statusType"), QStringLiteral("dnd")}}));
        QCOMPARE(messageRequest.method, QByteArray("PUT"));
        QCOMPARE(messageRequest.url.path(), statusPath + QStringLiteral("/message/custom"));
        // The GET is sent only after the message request has succeeded, and by then both PUT
        // requests are out, so its place is fixed even though theirs is not.
        QCOMPARE(sent[2].method, QByteArray("GET"));

        QCOMPARE(connector->userStatus().state(), OnlineStatus::DoNotDisturb);
        QCOMPARE(connector->userStatus().message(), QStringLiteral("Heads down"));
        // The state moved once, from online to do-not-disturb.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(handler()->status(QStringLiteral("alice")).value(QLatin1String("status")).toString(), QStringLiteral("dnd"));
    }

    // Online is left out on purpose of the count below: a new connector is already online, so that
    // row would send no state request and give one userStatusSet instead of two.
    void everyOnlineStateHasItsServerName_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("name");

        QTest::newRow("do not disturb") << int(OnlineStatus::DoNotDisturb) << QStringLiteral("dnd");
        QTest::newRow("away") << int(OnlineStatus::Away) << QStringLiteral("away");
        QTest::newRow("busy") << int(OnlineStatus::Busy) << QStringLiteral("busy");
        QTest::newRow("offline") << int(OnlineStatus::Offline) << QStringLiteral("offline");
        QTest::newRow("invisible") << int(OnlineStatus::Invisible) << QStringLiteral("invisible");
    }

    void everyOnlineStateHasItsServerName()
    {
        QFETCH(int, state);
        QFETCH(QString, name);

        auto connector = makeConnector();
        QSignalSpy set(connector.get(), &UserStatusConnector::userStatusSet);
        // The message is the same in all rows; the state alone varies, and it always differs from
        // the initial online.
        connector->setUserStatus(UserStatus(QStringLiteral("meeting"), QString(), QString(), OnlineStatus(state), true));
        QTRY_COMPARE_WITH_TIMEOUT(set.size(), 2, 30000);

        QCOMPARE(handler()->status(QStringLiteral("alice")).value(QLatin1String("status")).toString(), name);
        QCOMPARE(int(connector->userStatus().state()), state);
    }

    void aSecondSetWhileOneIsUnderWayDoesNothing()
    {
        auto connector = makeConnector();
        QSignalSpy set(connector.get(), &UserStatusConnector::userStatusSet);
        QSignalSpy failed(connector.get(), &UserStatusConnector::error);
        Fixtures::LogCapture log;

        connector->setUserStatus(UserStatus(QStringLiteral("meeting"), QString(), QString(), OnlineStatus::Online, true));
        // Differs from the first call in state and in message, so anything it sent would show up
        // as a /status or /message/custom request.
        connector->setUserStatus(UserStatus(QString(), QStringLiteral("Other"), QString(), OnlineStatus::Away, false));
        // Can be checked without waiting: the refusal happens inside the call, and the event loop
        // has not run since the first one, so that request cannot have finished.
        QCOMPARE(log.matching(QStringLiteral("Set online status job or set message job are already running.")).size(), 1);

        QVERIFY(set.wait(60000));
        QTRY_COMPARE_WITH_TIMEOUT(requestLines(),
            QStringList({QStringLiteral("PUT ") + statusPath + QStringLiteral("/message/predefined"), QStringLiteral("GET ") + statusPath}), 30000);
        QVERIFY(settle());
        QCOMPARE(set.size(), 1);
        // A refused repeat is not reported through error(); the log line is its only trace.
        QCOMPARE(failed.size(), 0);
        QCOMPARE(userStatusRequests().size(), 2);
    }

    void aSecondFetchWhileOneIsUnderWayDoesNothing()
    {
        auto connector = makeConnector();
        QSignalSpy fetched(connector.get(), &UserStatusConnector::userStatusFetched);
        QSignalSpy predefined(connector.get(), &UserStatusConnector::predefinedStatusesFetched);
        Fixtures::LogCapture log;

        // The two kinds of fetch are guarded separately. Four calls in a row give two requests,
        // one of each kind, and two log lines.
        connector->fetchUserStatus();
        connector->fetchUserStatus();
        connector->fetchPredefinedStatuses();
        connector->fetchPredefinedStatuses();
        QCOMPARE(log.matching(QStringLiteral("Get user status job is already running.")).size(), 1);
        QCOMPARE(log.matching(QStringLiteral("Get predefined statuses job is already running")).size(), 1);

        QTRY_COMPARE_WITH_TIMEOUT(fetched.size() + predefined.size(), 2, 30000);
        // A surplus reply would have come in by the end of this wait, so the exact counts below
        // are reliable.
        QVERIFY(settle());
        QCOMPARE(fetched.size(), 1);
        QCOMPARE(predefined.size(), 1);
        QCOMPARE(userStatusRequests().size(), 2);

        // Once the reply is in, the next fetch goes out.
        connector->fetchUserStatus();
        QVERIFY(fetched.wait(60000));
        QCOMPARE(userStatusRequests().size(), 3);
    }

    void userStatusSwitchedOffOnTheServer()
    {
        _server->state().setCapability(QStringLiteral("user_status/enabled"), false);
        auto connector = makeConnector();
        QSignalSpy failed(connector.get(), &UserStatusConnector::error);
        QSignalSpy cleared(connector.get(), &UserStatusConnector::messageCleared);

        connector->fetchUserStatus();
        connector->fetchPredefinedStatuses();
        connector->setUserStatus(UserStatus(QStringLiteral("meeting"), QString(), QString(), OnlineStatus::Away, true));
        // Compared without a wait, because all three calls report the error before they return.
        // setUserStatus() gives one error here although both state and message were to be set.
        QCOMPARE(failed.size(), 3);
        for (const auto &arguments : std::as_const(failed)) {
            QCOMPARE(arguments.first().value<UserStatusConnector::Error>(), UserStatusConnector::Error::UserStatusNotSupported);
        }
        QVERIFY(!connector->supportsBusyStatus());

        // Clearing does not ask the capabilities.
        connector->clearMessage();
        QVERIFY(cleared.wait(60000));
        QCOMPARE(requestLines(), QStringList{QStringLiteral("DELETE ") + statusPath + QStringLiteral("/message")});
        // Still the three from before: clearing added no error.
        QCOMPARE(failed.size(), 3);
    }

    void customMessageWithoutEmojiSupport()
    {
        _server->state().setCapability(QStringLiteral("user_status/supports_emoji"), false);
        auto connector = makeConnector();
        QSignalSpy failed(connector.get(), &UserStatusConnector::error);
        QSignalSpy set(connector.get(), &UserStatusConnector::userStatusSet);

        // Away differs from the initial online state, so there is a state request to send even
        // though the emoji holds back the message.
        connector->setUserStatus(UserStatus(QString(), QStringLiteral("Party"), QStringLiteral("🎉"), OnlineStatus::Away, false));
        // Reported during the call itself, before the state request has been answered.
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().first().value<UserStatusConnector::Error>(), UserStatusConnector::Error::EmojisNotSupported);

        // The new state still goes out; the message does not.
        QVERIFY(set.wait(60000));
        QVERIFY(settle());
        // There is no GET either, as the status is read back after a message request and not after
        // a state request alone. The new state checked next thus comes from the accepted PUT.
        QCOMPARE(requestLines(), QStringList{QStringLiteral("PUT ") + statusPath + QStringLiteral("/status")});
        QCOMPARE(connector->userStatus().state(), OnlineStatus::Away);
    }

    void busySupportFollowsTheCapability()
    {
        // Each connector sees the capabilities copied when it was made, so a second one is needed
        // to notice the change. The temporary lives until the end of its statement, long enough
        // for the call.
        QVERIFY(makeConnector()->supportsBusyStatus());
        _server->state().setCapability(QStringLiteral("user_status/supports_busy"), false);
        QVERIFY(!makeConnector()->supportsBusyStatus());
    }

    // The operation number picks the branch in the switch of failedRequests(): 0 fetches the
    // status, 1 fetches the predefined ones, 2 changes the state, 3 changes the message and 4
    // clears it. Method and path pattern select the request that is made to fail.
    void failedRequests_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("pathEnd");
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("expectedError");

        QTest::newRow("a failed fetch") << QByteArray("GET") << QStringLiteral("*/user_status") << 0
                                        << int(UserStatusConnector::Error::CouldNotFetchUserStatus);
        QTest::newRow("a failed fetch of predefined statuses") << QByteArray("GET") << QStringLiteral("*/predefined_statuses") << 1
                                                               << int(UserStatusConnector::Error::CouldNotFetchPredefinedUserStatuses);
        QTest::newRow("a refused online state") << QByteArray("PUT") << QStringLiteral("*/user_status/status") << 2
                                                << int(UserStatusConnector::Error::CouldNotSetUserStatus);
        QTest::newRow("a refused message") << QByteArray("PUT") << QStringLiteral("*/message/custom") << 3
                                           << int(UserStatusConnector::Error::CouldNotSetUserStatus);
        QTest::newRow("a failed clear") << QByteArray("DELETE") << QStringLiteral("*/user_status/message") << 4
                                        << int(UserStatusConnector::Error::CouldNotClearMessage);
    }

    void failedRequests()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, pathEnd);
        QFETCH(int, operation);
        QFETCH(int, expectedError);

        // Gives the connector a status worth keeping, so the checks at the end can tell "left
        // alone" from "reset to empty".
        handler()->setStatus(QStringLiteral("alice"), QJsonObject{
            {QStringLiteral("status"), QStringLiteral("online")},
            {QStringLiteral("message"), QStringLiteral("Lunch")},
            {QStringLiteral("icon"), QStringLiteral("🍕")},
            {QStringLiteral("clearAt"), 1900000000},
        });
        auto connector = makeConnector();
        QSignalSpy fetched(connector.get(), &UserStatusConnector::userStatusFetched);
        connector->fetchUserStatus();
        QVERIFY(fetched.wait(60000));
        // Without this, operation 0 could be dropped as a repeat of the fetch just made, and no
        // error would follow.
        finishJobs();
        // Added only now because once() uses the fault up on its first match. Set earlier, the GET
        // on user_status would fail for the account's own fetch or for the preparing one above
        // instead of for the call under test.
        _server->addFault(Fault::on(method, pathEnd).withStatus(500).once());

        QSignalSpy failed(connector.get(), &UserStatusConnector::error);
        QSignalSpy set(connector.get(), &UserStatusConnector::userStatusSet);
        QSignalSpy cleared(connector.get(), &UserStatusConnector::messageCleared);
        QSignalSpy predefined(connector.get(), &UserStatusConnector::predefinedStatusesFetched);
        switch (operation) {
        case 0:
            connector->fetchUserStatus();
            break;
        case 1:
            connector->fetchPredefinedStatuses();
            break;
        case 2:
            // Message, icon and clearing time equal what the server already holds; only the state
            // is new. The message request can therefore succeed while the state request fails, and
            // the text checks below hold for this case too.
            connector->setUserStatus(
                UserStatus(QString(), QStringLiteral("Lunch"), QStringLiteral("🍕"), OnlineStatus::Away, false, timestampClearAt(1900000000)));
            break;
        case 3:
            // The state stays online, so the refused message is the only request and nothing is
            // read back.
            connector->setUserStatus(UserStatus(QString(), QStringLiteral("Dinner"), QStringLiteral("🍝"), OnlineStatus::Online, false));
            break;
        case 4:
            connector->clearMessage();
            break;
        }
        QVERIFY(failed.wait(60000));
        if (operation == 2) {
            // The message went through, and the status is read back.
            QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 2, 30000);
        }
        QVERIFY(settle());
        // Checked after settling, so a second error from the same failure would be caught as well.
        QCOMPARE(failed.size(), 1);
        QCOMPARE(int(failed.first().first().value<UserStatusConnector::Error>()), expectedError);
        QCOMPARE(cleared.size(), 0);
        QCOMPARE(predefined.size(), 0);

        // The failed request left the last known status as it was.
        const UserStatus status = connector->userStatus();
        QCOMPARE(status.message(), QStringLiteral("Lunch"));
        QCOMPARE(status.icon(), QStringLiteral("🍕"));
        QVERIFY(status.clearAt());
        if (operation == 2) {
            // Only the message request succeeded.
            QCOMPARE(set.size(), 1);
            // The server refused Away and still answers online, so the read-back must not show the
            // state that was asked for.
            QCOMPARE(status.state(), OnlineStatus::Online);
        } else {
            QCOMPARE(set.size(), 0);
        }
    }

    void clearingKeepsTheOnlineState()
    {
        // Every message field is filled in, so that each one can be seen to be emptied. The state
        // is away because online could not be told from a reset.
        handler()->setStatus(QStringLiteral("alice"), QJsonObject{
            {QStringLiteral("status"), QStringLiteral("away")},
            {QStringLiteral("message"), QStringLiteral("Lunch")},
            {QStringLiteral("icon"), QStringLiteral("🍕")},
            {QStringLiteral("messageId"), QStringLiteral("lunch")},
            {QStringLiteral("messageIsPredefined"), true},
            {QStringLiteral("clearAt"), 1900000000},
        });
        auto connector = makeConnector();
        QSignalSpy fetched(connector.get(), &UserStatusConnector::userStatusFetched);
        connector->fetchUserStatus();
        QVERIFY(fetched.wait(60000));

        QSignalSpy cleared(connector.get(), &UserStatusConnector::messageCleared);
        connector->clearMessage();
        QVERIFY(cleared.wait(60000));

        const UserStatus status = connector->userStatus();
        QCOMPARE(status.state(), OnlineStatus::Away);
        QVERIFY(status.message().isEmpty());
        QVERIFY(status.icon().isEmpty());
        QVERIFY(status.id().isEmpty());
        QVERIFY(!status.messagePredefined());
        QVERIFY(!status.clearAt());
        // The value has to be a JSON null. An empty text would fail, and so would a missing key,
        // which reads as undefined.
        QVERIFY(handler()->status(QStringLiteral("alice")).value(QLatin1String("message")).isNull());

        // The first recorded request is the GET of the fetch above; the DELETE came last.
        const auto sent = userStatusRequests().last();
        QCOMPARE(sent.method, QByteArray("DELETE"));
        QCOMPARE(sent.url.path(), statusPath + QStringLiteral("/message"));
    }

    // Both times are local, and "now" is passed in as data, so the results do not depend on the
    // day the test is run. The expected week end is 8 minus the weekday number days ahead:
    // Wednesday (3) gives 5 days, Sunday (7) gives 1 and Monday (1) gives 7.
    void clearAtTimestamp_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("period");
        QTest::addColumn<QString>("endof");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("expected");

        const QDateTime wednesdayNoon(QDate(2024, 5, 15), QTime(12, 0));
        // 12:00 plus 3600 seconds is 13:00 on the same day.
        QTest::newRow("a period counts from now") << int(ClearAtType::Period) << 3600 << QString() << wednesdayNoon
                                                  << QDateTime(QDate(2024, 5, 15), QTime(13, 0));
        QTest::newRow("the end of the day is the start of tomorrow")
            << int(ClearAtType::EndOf) << 0 << QStringLiteral("day") << wednesdayNoon << QDateTime(QDate(2024, 5, 16), QTime(0, 0));
        QTest::newRow("the end of the week is the start of next Monday")
            << int(ClearAtType::EndOf) << 0 << QStringLiteral("week") << wednesdayNoon << QDateTime(QDate(2024, 5, 20), QTime(0, 0));
        QTest::newRow("on a Sunday the week ends at midnight")
            << int(ClearAtType::EndOf) << 0 << QStringLiteral("week") << QDateTime(QDate(2024, 5, 19), QTime(23, 0))
            << QDateTime(QDate(2024, 5, 20), QTime(0, 0));
        QTest::newRow("on a Monday the week ends seven days later")
            << int(ClearAtType::EndOf) << 0 << QStringLiteral("week") << QDateTime(QDate(2024, 5, 20), QTime(0, 30))
            << QDateTime(QDate(2024, 5, 27), QTime(0, 0));
        // An end that is neither day nor week returns the given time unchanged and logs a line,
        // which clearAtTimestamp() counts.
        QTest::newRow("an unknown end is now") << int(ClearAtType::EndOf) << 0 << QStringLiteral("month") << wednesdayNoon << wednesdayNoon;
    }

    void clearAtTimestamp()
    {
        QFETCH(int, type);
        QFETCH(int, period);
        QFETCH(QString, endof);
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, expected);

        ClearAt clearAt;
        clearAt.type = ClearAtType(type);
        clearAt.period = period;
        clearAt.endof = endof;
        Fixtures::LogCapture log;
        // Calls the conversion directly as a static function, so neither a connector nor a request
        // is involved.
        QCOMPARE(OcsUserStatusConnector::clearAtToTimestamp(clearAt, now), expected.toSecsSinceEpoch());
        // The type has to be part of the condition: the period row also has an end that is neither
        // day nor week, namely an empty one, and must log nothing.
        const bool unknownEnd = clearAt.type == ClearAtType::EndOf && endof != QLatin1String("day") && endof != QLatin1String("week");
        QCOMPARE(log.matching(QStringLiteral("Can not handle clear at endof day type")).size(), unknownEnd ? 1 : 0);
    }

    void aPeriodIsSentAsTheClearingTime()
    {
        ClearAt inAnHour;
        inAnHour.type = ClearAtType::Period;
        inAnHour.period = 3600;
        auto connector = makeConnector();
        QSignalSpy set(connector.get(), &UserStatusConnector::userStatusSet);
        // The connector reads the clock itself somewhere between these two readings, so the result
        // is only known as a range. With 1000 before and 1001 after, 4600 and 4601 would both be
        // right.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        connector->setUserStatus(UserStatus(QString(), QStringLiteral("Back soon"), QString(), OnlineStatus::Online, false, inAnHour));
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        QVERIFY(set.wait(60000));

        // Reads the number as 64 bits. A missing or null clear-at gives 0, which lies outside the
        // range and fails the check.
        const qint64 sent = bodyOf(userStatusRequests().first()).value(QLatin1String("clearAt")).toInteger();
        QVERIFY2(sent >= before + 3600 && sent <= after + 3600, QByteArray::number(sent));
    }
};

// Runs the tests under a QCoreApplication, which supplies the event loop that the network replies
// and the spies' waits depend on, without needing a display.
QTEST_GUILESS_MAIN(TestOcsUserStatusConnector)
#include "tst_ocsuserstatusconnector.moc"
