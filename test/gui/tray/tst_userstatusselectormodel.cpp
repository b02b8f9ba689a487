// The model behind the tray's user-status page: readable clear-after texts on
// a fixed clock, and the status, message, emoji, predefined status and
// clear-after choice as the server emulator receives them over loopback HTTPS.

#include "tray/userstatusselectormodel.h"

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "account/account.h"
#include "config/configfile.h"
#include "e2ee/datetimeprovider.h"

#include "accountfixture.h"
#include "connectionfixture.h"
#include "fault.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;
using Emulator::Fault;

namespace {

// Handed to the model so that "now" is a constant and the remaining times in the tables come out
// the same on each run.
class FixedClock : public DateTimeProvider
{
public:
    explicit FixedClock(const QDateTime &now)
        : _now(now)
    {
    }
    QDateTime currentDateTime() const override { return _now; }
    QDate currentDate() const override { return _now.date(); }

private:
    QDateTime _now;
};

// The common "now" of the tests that need no other date. Timestamps in the tables are counted from
// it, not from the machine's clock.
const QDateTime clockTime = QDateTime(QDate(2026, 5, 4), QTime(10, 0), Qt::UTC);

// Fills only the field that belongs to the given type: a period or timestamp ignores endof, and an
// end-of entry ignores the value. A period is narrowed to 32 bits, which is ample for the table's
// largest, 90000 seconds. A timestamp becomes unsigned, so it must not be negative.
UserStatus withClearAt(ClearAtType type, qint64 value, const QString &endof = {})
{
    ClearAt clearAt;
    clearAt.type = type;
    if (type == ClearAtType::Period) {
        clearAt.period = static_cast<qint32>(value);
    } else if (type == ClearAtType::Timestamp) {
        clearAt.timestamp = static_cast<quint64>(value);
    } else {
        clearAt.endof = endof;
    }
    UserStatus status;
    status.setClearAt(clearAt);
    return status;
}

// A body that is not a JSON object gives an empty object, so the comparisons on its values fail
// instead of crashing.
QJsonObject bodyOf(const Emulator::RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

} // namespace

// Two kinds of tests share this class. The text tests build a model without a connector and need
// only a fixed clock; the others use a model on the account's connector and check what the server
// recorded. The account and server live for the whole run, so a status set by one test is what the
// next one loads.
class TestUserStatusSelectorModel : public QObject
{
    Q_OBJECT

    QTemporaryDir _confDir;
    Emulator::ServerEmulator *_server = nullptr;
    QUrl _url;
    AccountState *_accountState = nullptr;

    // Filters by method as well as path, since the same address can be read with GET and written
    // with PUT or DELETE. The order is the one requestsTo() gives.
    QList<Emulator::RecordedRequest> requests(const QByteArray &method, const QString &pathEnd) const
    {
        QList<Emulator::RecordedRequest> found;
        for (const auto &request : AccountFixture::requestsTo(*_server, pathEnd)) {
            if (request.method == method) {
                found.append(request);
            }
        }
        return found;
    }

    // A model on the account's connector, loaded.
    std::unique_ptr<UserStatusSelectorModel> loadedModel(const QDateTime &now = clockTime)
    {
        auto model = std::make_unique<UserStatusSelectorModel>(
            _accountState->account()->userStatusConnector(), std::make_unique<FixedClock>(now));
        // The spy is attached before the event loop runs again, so the signal that follows the
        // server's answer cannot be missed. Null means that no answer came within a minute, which
        // is why each caller checks the pointer first.
        QSignalSpy predefined(model.get(), &UserStatusSelectorModel::predefinedStatusesChanged);
        if (!predefined.wait(60000)) {
            return nullptr;
        }
        return model;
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
        QTRY_VERIFY_WITH_TIMEOUT(_accountState->isConnected() && account->userStatusConnector(), 60000);
    }

    void cleanupTestCase()
    {
        AccountManager::instance()->shutdown();
    }

    // The exact request counts in the tests rely on this clean start. The account's status on the
    // server is left as it is.
    void init()
    {
        _server->state().faults().clear();
        _server->state().clearRequests();
    }

    void clearAtReadsAsText_data()
    {
        QTest::addColumn<UserStatus>("status");
        QTest::addColumn<QString>("text");

        const qint64 now = clockTime.toSecsSinceEpoch();
        QTest::newRow("no clear-at is don't clear") << UserStatus() << "Don't clear";
        // Anything under 60 seconds has no number in its text; the next row pins the first value
        // that does.
        QTest::newRow("59 seconds is less than a minute") << withClearAt(ClearAtType::Period, 59) << "Less than a minute";
        QTest::newRow("60 seconds is one minute") << withClearAt(ClearAtType::Period, 60) << "1 minute(s)";
        // Counts are rounded up: 90 / 60 is 1.5 and reads as 2.
        QTest::newRow("90 seconds round up to two minutes") << withClearAt(ClearAtType::Period, 90) << "2 minute(s)";
        // The unit is chosen from the seconds before rounding: 3599 is below 3600, so it stays in
        // minutes, and 59.98 rounds up to 60 rather than turning into one hour.
        QTest::newRow("3599 seconds are sixty minutes") << withClearAt(ClearAtType::Period, 3599) << "60 minute(s)";
        QTest::newRow("3600 seconds are one hour") << withClearAt(ClearAtType::Period, 3600) << "1 hour(s)";
        QTest::newRow("5400 seconds round up to two hours") << withClearAt(ClearAtType::Period, 5400) << "2 hour(s)";
        // The same edge one unit up: 86399 / 3600 is just under 24 and stays in hours, while 86400
        // in the next row is the first value in days.
        QTest::newRow("86399 seconds are 24 hours") << withClearAt(ClearAtType::Period, 86399) << "24 hour(s)";
        QTest::newRow("86400 seconds are one day") << withClearAt(ClearAtType::Period, 86400) << "1 day(s)";
        // 90000 seconds are 25 hours, or 1.04 days, which rounds up to 2.
        QTest::newRow("90000 seconds round up to two days") << withClearAt(ClearAtType::Period, 90000) << "2 day(s)";
        QTest::newRow("end of day is today") << withClearAt(ClearAtType::EndOf, 0, QStringLiteral("day")) << "Today";
        QTest::newRow("end of week is this week") << withClearAt(ClearAtType::EndOf, 0, QStringLiteral("week")) << "This week";
        QTest::newRow("any other end is this week") << withClearAt(ClearAtType::EndOf, 0, QStringLiteral("month")) << "This week";
        // The remaining time is -600 seconds here; it must read like a very short one, not as a
        // negative or huge number.
        QTest::newRow("a time in the past is less than a minute") << withClearAt(ClearAtType::Timestamp, now - 600) << "Less than a minute";
        // 1800 seconds remain by the fixed clock, so a timestamp ends up with the same wording as
        // a period of that length.
        QTest::newRow("a time half an hour ahead is 30 minutes") << withClearAt(ClearAtType::Timestamp, now + 1800) << "30 minute(s)";
    }

    void clearAtReadsAsText()
    {
        QFETCH(UserStatus, status);
        QFETCH(QString, text);
        // Building a model on a null connector logs this warning. The expectation has to be set
        // before the constructor runs, and QtTest fails the test if the message does not come.
        QTest::ignoreMessage(QtWarningMsg, "No user status connector set");
        UserStatusSelectorModel model(nullptr, std::make_unique<FixedClock>(clockTime));
        QCOMPARE(model.clearAtReadable(status), text);
    }

    // In the first row the clock stands 848 seconds before 2^31 and the clear time 2752 seconds
    // after it. The difference is 3600 only if both are kept in more than 32 signed bits.
    void timesPastTheYear2038ReadRight_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<qint64>("ahead");
        QTest::addColumn<QString>("text");
        // 2^31 seconds after the epoch is 2038-01-19 03:14:08 UTC.
        QTest::newRow("an hour ahead across 2^31 seconds is one hour")
            << QDateTime(QDate(2038, 1, 19), QTime(3, 0), Qt::UTC) << qint64(3600) << "1 hour(s)";
        // Here both times lie past the limit, so the current time has to survive as well as the
        // clear time.
        QTest::newRow("half an hour ahead in 2040 is 30 minutes")
            << QDateTime(QDate(2040, 6, 1), QTime(12, 0), Qt::UTC) << qint64(1800) << "30 minute(s)";
        // A negative difference between two late times; an unsigned subtraction would turn it into
        // an enormous remaining time.
        QTest::newRow("a day behind in 2040 is less than a minute")
            << QDateTime(QDate(2040, 6, 1), QTime(12, 0), Qt::UTC) << qint64(-86400) << "Less than a minute";
    }

    void timesPastTheYear2038ReadRight()
    {
        QFETCH(QDateTime, now);
        QFETCH(qint64, ahead);
        QFETCH(QString, text);
        QTest::ignoreMessage(QtWarningMsg, "No user status connector set");
        UserStatusSelectorModel model(nullptr, std::make_unique<FixedClock>(now));
        // The timestamp is built from the row's own clock, so "ahead" is exactly the difference
        // the model has to find.
        QCOMPARE(model.clearAtReadable(withClearAt(ClearAtType::Timestamp, now.toSecsSinceEpoch() + ahead)), text);
    }

    void clearStagesAreTheSixChoices()
    {
        QTest::ignoreMessage(QtWarningMsg, "No user status connector set");
        UserStatusSelectorModel model(nullptr, std::make_unique<FixedClock>(clockTime));
        // The order matters: the position in this list is compared with the numeric value of the
        // stage type, 0 for "Don't clear" up to 5 for "This week".
        const QStringList texts = {"Don't clear", "30 minutes", "1 hour", "4 hours", "Today", "This week"};
        const QVariantList stages = model.clearStageTypes();
        QCOMPARE(stages.size(), 6);
        for (int i = 0; i < 6; ++i) {
            const QVariantMap stage = stages.at(i).toMap();
            QCOMPARE(stage.value(QStringLiteral("display")).toString(), texts.at(i));
            QCOMPARE(stage.value(QStringLiteral("clearStageType")).value<UserStatusSelectorModel::ClearStageType>(),
                UserStatusSelectorModel::ClearStageType(i));
        }

        // Two spies tell the signals apart: choosing a clear-after time announces a new display
        // text but not a changed status.
        QSignalSpy text(&model, &UserStatusSelectorModel::clearAtDisplayStringChanged);
        QSignalSpy status(&model, &UserStatusSelectorModel::userStatusChanged);
        model.setClearAt(UserStatusSelectorModel::ClearStageType::HalfHour);
        QCOMPARE(model.clearAtDisplayString(), QStringLiteral("30 minute(s)"));
        QCOMPARE(text.size(), 1);
        QCOMPARE(status.size(), 0);
        model.setClearAt(UserStatusSelectorModel::ClearStageType::DontClear);
        QCOMPARE(model.clearAtDisplayString(), QStringLiteral("Don't clear"));
    }

    // A model without a connector must accept the calls the page can make and do nothing. The
    // index is still stored, even though no account stands behind it.
    void withoutConnectorNothingIsSent()
    {
        UserStatusSelectorModel model;
        QCOMPARE(model.userIndex(), -1);
        QVERIFY(!model.busyStatusSupported());
        QTest::ignoreMessage(QtWarningMsg, "No user status connector set");
        // Only one account was added, so index 7 finds no connector and logs the warning. The
        // default constructor above gives none, which is why the expectation is set just before
        // this call.
        model.setUserIndex(7);
        QCOMPARE(model.userIndex(), 7);
        model.setOnlineStatus(UserStatus::OnlineStatus::Away);
        model.setUserStatus();
        model.clearUserStatus();
        // The change to Away was dropped, because without a connector the status stays at its
        // initial Online.
        QCOMPARE(model.onlineStatus(), UserStatus::OnlineStatus::Online);
        QVERIFY(!model.busyStatusSupported());
        QVERIFY(requests("PUT", QStringLiteral("/status")).isEmpty());
        QVERIFY(requests("DELETE", QStringLiteral("/message")).isEmpty());
    }

    void selectingTheAccountLoadsItsStatus()
    {
        UserStatusSelectorModel model;
        QSignalSpy index(&model, &UserStatusSelectorModel::userIndexChanged);
        QSignalSpy busy(&model, &UserStatusSelectorModel::busyStatusSupportedChanged);
        QSignalSpy predefined(&model, &UserStatusSelectorModel::predefinedStatusesChanged);
        QSignalSpy status(&model, &UserStatusSelectorModel::userStatusChanged);
        model.setUserIndex(0);
        // The predefined statuses and the user's own status are announced by separate signals, so
        // both are awaited, in whichever order they come.
        QTRY_VERIFY_WITH_TIMEOUT(predefined.size() == 1 && status.size() == 1, 60000);
        QCOMPARE(model.predefinedStatuses().size(), 5);
        QCOMPARE(busy.size(), 1);
        QVERIFY(model.busyStatusSupported());
        QCOMPARE(requests("GET", QStringLiteral("/user_status")).size(), 1);
        // The connector asks once at a time: let its finished requests go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        // A negative index keeps the account; the same index loads again.
        model.setUserIndex(-1);
        QCOMPARE(model.userIndex(), 0);
        model.setUserIndex(0);
        // One signal for each call with index 0 and none for -1: selecting the same account again
        // counts as a change, and that is what triggers the reload.
        QCOMPARE(index.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(predefined.size() == 2 && status.size() == 2, 60000);
        QCOMPARE(requests("GET", QStringLiteral("/user_status")).size(), 2);
        QCOMPARE(requests("GET", QStringLiteral("/predefined_statuses")).size(), 2);
    }

    void theOnlineStatusIsSentAtOnce()
    {
        auto model = loadedModel();
        QVERIFY(model);
        QSignalSpy changed(model.get(), &UserStatusSelectorModel::userStatusChanged);
        // Setting the status the model already has is a no-op: no signal and no request.
        model->setOnlineStatus(model->onlineStatus());
        QCOMPARE(changed.size(), 0);
        QVERIFY(requests("PUT", QStringLiteral("/user_status/status")).isEmpty());

        // Picks a status that differs from the loaded one, whatever an earlier test left on the
        // server.
        const auto next = model->onlineStatus() == UserStatus::OnlineStatus::Away ? UserStatus::OnlineStatus::DoNotDisturb
                                                                                 : UserStatus::OnlineStatus::Away;
        QSignalSpy finished(model.get(), &UserStatusSelectorModel::finished);
        model->setOnlineStatus(next);
        // The change is announced at once, before the server has answered; finished follows only
        // with the answer.
        QCOMPARE(changed.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() >= 1, 60000);
        const auto sent = requests("PUT", QStringLiteral("/user_status/status"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(bodyOf(sent.first()).value(QStringLiteral("statusType")).toString(),
            next == UserStatus::OnlineStatus::Away ? QStringLiteral("away") : QStringLiteral("dnd"));
    }

    void aCustomMessageWithEmojiAndClearAfterReachesTheServer()
    {
        auto model = loadedModel();
        QVERIFY(model);
        model->setUserStatusMessage(QStringLiteral("Lunch"));
        model->setUserStatusEmoji(QStringLiteral("🍕"));
        model->setClearAt(UserStatusSelectorModel::ClearStageType::HalfHour);
        QSignalSpy finished(model.get(), &UserStatusSelectorModel::finished);
        // The model's own clock is fixed, but the time sent to the server is reckoned from the
        // real one. It must therefore lie between the two readings plus 1800 seconds: with
        // readings of 1000 and 1002, from 2800 to 2802.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        model->setUserStatus();
        QVERIFY(finished.wait(60000));
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        const auto sent = requests("PUT", QStringLiteral("/user_status/message/custom"));
        QCOMPARE(sent.size(), 1);
        const QJsonObject body = bodyOf(sent.first());
        QCOMPARE(body.value(QStringLiteral("message")).toString(), QStringLiteral("Lunch"));
        QCOMPARE(body.value(QStringLiteral("statusIcon")).toString(), QStringLiteral("🍕"));
        const qint64 clearAt = body.value(QStringLiteral("clearAt")).toInteger();
        QVERIFY2(clearAt >= before + 1800 && clearAt <= after + 1800, qPrintable(QString::number(clearAt)));
        QVERIFY(model->errorMessage().isEmpty());
    }

    void aPredefinedStatusIsSentByItsId()
    {
        auto model = loadedModel();
        QVERIFY(model);
        // The check relies on the emulator listing "meeting" first.
        const UserStatus meeting = model->predefinedStatuses().first();
        QCOMPARE(meeting.id(), QStringLiteral("meeting"));
        const auto online = model->onlineStatus();
        // Takes over the message and clear-after time of the predefined status but leaves the
        // online status alone, which the next check pins.
        model->setPredefinedStatus(meeting);
        QCOMPARE(model->onlineStatus(), online);
        QCOMPARE(model->userStatusMessage(), QStringLiteral("In a meeting"));
        QCOMPARE(model->clearAtDisplayString(), QStringLiteral("1 hour(s)"));
        QCOMPARE(model->clearAtReadable(meeting), QStringLiteral("1 hour(s)"));
        QSignalSpy finished(model.get(), &UserStatusSelectorModel::finished);
        model->setUserStatus();
        QVERIFY(finished.wait(60000));
        // The request goes to the predefined address with just the id checked, unlike a typed
        // message, which goes to the custom one.
        const auto sent = requests("PUT", QStringLiteral("/user_status/message/predefined"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(bodyOf(sent.first()).value(QStringLiteral("messageId")).toString(), QStringLiteral("meeting"));

        // Clearing the message.
        model->clearUserStatus();
        // wait() returns only for a new emission, so the signal from the first request does not
        // satisfy it.
        QVERIFY(finished.wait(60000));
        QCOMPARE(requests("DELETE", QStringLiteral("/user_status/message")).size(), 1);
    }

    void aServerErrorShowsItsTextAndDoesNotFinish()
    {
        auto model = loadedModel();
        QVERIFY(model);
        // Refuses a single request, so that the second attempt below succeeds.
        _server->addFault(Fault::on("PUT", QStringLiteral("*/user_status/message/custom")).withStatus(500).once());
        model->setUserStatusMessage(QStringLiteral("Away for a bit"));
        QSignalSpy finished(model.get(), &UserStatusSelectorModel::finished);
        QSignalSpy error(model.get(), &UserStatusSelectorModel::errorMessageChanged);
        model->setUserStatus();
        QTRY_COMPARE_WITH_TIMEOUT(model->errorMessage(),
            QStringLiteral("Could not set status. Make sure you are connected to the server."), 60000);
        QCOMPARE(finished.size(), 0);

        // Applying again empties the text before the request goes out.
        model->setUserStatus();
        // Checked before the event loop runs again, so it is the call itself that empties the text
        // and not the server's later answer.
        QVERIFY(model->errorMessage().isEmpty());
        QVERIFY(finished.wait(60000));
    }
};

QTEST_MAIN(TestUserStatusSelectorModel)
#include "tst_userstatusselectormodel.moc"
