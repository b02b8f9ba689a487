// Replying to a chat notification through the emulator over loopback HTTPS:
// the reply goes as query items without a body, the row shows what the
// server stored, and a late answer finds its own row even when rows before
// it have gone.

#include "tray/parloreply.h"

#include "tray/activitylistmodel.h"

#include "chathandler.h"
#include "config/configfile.h"

#include "trayfixture.h"

#include <QtTest/QAbstractItemModelTester>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;
using namespace FHX::Emulator;

namespace {

// Every value that reaches the server is derived from the id, so id 2 gives token "tok2" and
// message id "20". Callers pass the account's display name as accName, and the single REPLY link
// mirrors what a chat notification carries.
Activity chatRow(qint64 id, const QString &accName)
{
    Activity activity;
    activity.type = Activity::NotificationType;
    activity.id = id;
    activity.accName = accName;
    activity.objectType = QStringLiteral("chat");
    activity.parloNotificationData.conversationToken = QStringLiteral("tok%1").arg(id);
    activity.parloNotificationData.messageId = QString::number(id * 10);
    ActivityLink reply;
    reply.verb = "REPLY";
    activity.links.append(reply);
    return activity;
}

} // namespace

// The slots share one emulator and one connected account, because starting and connecting them is
// slow. What a test leaves on the server is wiped by init(), so a new test should not count on
// messages or requests from an earlier one.
class TestParloReply : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _confDir;
    ServerEmulator *_server = nullptr;
    QUrl _url;
    AccountState *_alice = nullptr;

    // Looks the handler up through the emulator on each call, so it may be used only after
    // initTestCase() has set _server.
    ChatHandler *chat() { return _server->dispatcher().handler<ChatHandler>(); }

private Q_SLOTS:
    // The order matters: the configuration directory is redirected before an account exists, and
    // the emulator's certificate is trusted before the account makes its first HTTPS connection. A
    // failed check here makes Qt Test skip the test functions, so they can rely on _server and
    // _alice.
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        _server = AccountFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        ConnectionFixture::trustEverywhere(_server->certificate());
        _alice = TrayFixture::addAccount(*_server, _url, QStringLiteral("alice"));
        QTRY_COMPARE_WITH_TIMEOUT(_alice->state(), AccountState::Connected, 30000);
    }

    void cleanupTestCase() { AccountManager::instance()->shutdown(); }

    // Qt Test calls this before each test function and again before each data row, which is why
    // the tests can expect exactly one message and one request.
    void init()
    {
        chat()->clear();
        _server->state().clearRequests();
    }

    void theReplyTravelsAsQueryItems_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("replyTo");
        QTest::addColumn<QString>("stored");
        // The stored text differs from the typed one by its outer spaces, so a row that merely
        // echoed the input would fail here.
        QTest::newRow("the server's text is what the row shows") << QStringLiteral("  hello  ") << QStringLiteral("77") << QStringLiteral("hello");
        // Unescaped, the & would split the message into two query items, the # would start the
        // fragment, and the + could be read as a space.
        QTest::newRow("signs a form would read otherwise arrive as typed")
            << QStringLiteral("1+1 = 2 & 50% #sure?") << QStringLiteral("78") << QStringLiteral("1+1 = 2 & 50% #sure?");
        QTest::newRow("an empty message id is still sent") << QStringLiteral("hi") << QString() << QStringLiteral("hi");
    }

    void theReplyTravelsAsQueryItems()
    {
        QFETCH(QString, typed);
        QFETCH(QString, replyTo);
        QFETCH(QString, stored);

        auto *reply = new ParloReply(_alice, this);
        // The reply's parent is the test object, which outlives this function, so the guard
        // becomes null only if the reply deletes itself.
        QPointer<ParloReply> guard = reply;
        QSignalSpy sent(reply, &ParloReply::replyMessageSent);
        // The space and the slash in the token check that it travels as part of the path and
        // reaches the chat handler in one piece.
        reply->sendReplyMessage(QStringLiteral("tok 1/x"), typed, replyTo);
        QVERIFY(sent.wait(30000));
        QCOMPARE(sent.first().first().toString(), stored);
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 30000);

        QCOMPARE(chat()->messages().size(), 1);
        const ChatHandler::Message message = chat()->messages().first();
        QCOMPARE(message.token, QStringLiteral("tok 1/x"));
        QCOMPARE(message.replyTo, replyTo);
        QCOMPARE(message.actorId, QStringLiteral("alice"));

        const auto requests = AccountFixture::requestsTo(*_server, QStringLiteral("/apps/confab/api/v1/chat/tok 1/x"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("POST"));
        QCOMPARE(requests.first().header("OCS-APIREQUEST"), QByteArray("true"));
        // The fields travel in the query, the body stays empty.
        QCOMPARE(requests.first().body, QByteArray());
        const QUrlQuery fields(requests.first().url);
        // Only the names are gathered, since the values are checked through the signal and the
        // stored message. The list comparison also fixes their order and rules out further items.
        const QStringList keys = [&] {
            QStringList names;
            for (const auto &item : fields.queryItems()) {
                names.append(item.first);
            }
            return names;
        }();
        QCOMPARE(keys, (QStringList{QStringLiteral("message"), QStringLiteral("replyTo"), QStringLiteral("format")}));
    }

    // A failure is still reported through replyMessageSent, with an empty text. That equals what
    // the model returns for a row without a reply, so passing it on marks nothing as sent.
    void aFailedReplyLeavesTheRowUnreplied()
    {
        _server->addFault(Fault::on("POST", "*/apps/confab/api/v1/chat/*").withStatus(500).once());
        auto *reply = new ParloReply(_alice, this);
        QSignalSpy sent(reply, &ParloReply::replyMessageSent);
        reply->sendReplyMessage(QStringLiteral("tok"), QStringLiteral("hi"), QStringLiteral("1"));
        QVERIFY(sent.wait(30000));
        QCOMPARE(sent.first().first().toString(), QString());
    }

    void aLateAnswerMarksItsOwnRow()
    {
        ActivityListModel model(_alice);
        // Watches the model during the inserts and the removal below, and turns inconsistent
        // signals or indexes into test failures.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The tester asks for more rows: the account has no activities.
        QTRY_VERIFY_WITH_TIMEOUT(!model.currentlyFetching(), 30000);
        QCOMPARE(model.rowCount(), 0);
        const QString accName = AccountFixture::displayName(_alice->account());
        const Activity first = chatRow(1, accName);
        const Activity second = chatRow(2, accName);
        model.addNotificationToActivityList(first);
        model.addNotificationToActivityList(second);

        // The tray user's wiring: the row is remembered by what it is when the
        // reply is sent.
        const auto sendFor = [&](int row, const QString &text) {
            // value() yields a copy of the activity, so it still identifies the row after the rows
            // have shifted or the model has dropped others.
            const auto activity = model.data(model.index(row), ActivityListModel::ActivityRole).value<Activity>();
            auto *reply = new ParloReply(_alice, &model);
            reply->sendReplyMessage(activity.parloNotificationData.conversationToken, text, activity.parloNotificationData.messageId);
            // Connecting after the send works only because the answer is delivered later from the
            // event loop. The activity is captured by value, as the lambda outlives this call, and
            // the model as context ends the connection when it is destroyed.
            connect(reply, &ParloReply::replyMessageSent, &model,
                [&model, activity](const QString &message) { model.setReplyMessageSent(activity, message); });
        };
        // No event loop runs between this send and the removal, so the answer cannot be handled
        // while both rows are still there.
        sendFor(1, QStringLiteral("to the second"));
        // The first row goes before the answer arrives.
        model.removeActivityFromActivityList(first);
        QCOMPARE(model.rowCount(), 1);

        // The second activity has moved from row 1 to row 0. A remembered row number of 1 would
        // now point past the end, and the text would not appear.
        QTRY_COMPARE_WITH_TIMEOUT(model.data(model.index(0), ActivityListModel::ParloNotificationMessageSentRole).toString(),
            QStringLiteral("to the second"), 30000);
        QCOMPARE(model.data(model.index(0), ActivityListModel::ActivityRole).value<Activity>().id, Q_INT64_C(2));
    }

    void twoRepliesEachMarkTheirRow()
    {
        ActivityListModel model(_alice);
        const QString accName = AccountFixture::displayName(_alice->account());
        model.addNotificationToActivityList(chatRow(1, accName));
        model.addNotificationToActivityList(chatRow(2, accName));
        // Created after both rows are in, so it records just the changes made by the replies.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        for (int row = 0; row < 2; ++row) {
            const auto activity = model.data(model.index(row), ActivityListModel::ActivityRole).value<Activity>();
            auto *reply = new ParloReply(_alice, &model);
            connect(reply, &ParloReply::replyMessageSent, &model,
                [&model, activity](const QString &message) { model.setReplyMessageSent(activity, message); });
            // Both requests are under way together, and the text carries the row number: "reply 0"
            // belongs to row 0 and "reply 1" to row 1. Swapped answers would therefore show,
            // whichever arrives first.
            reply->sendReplyMessage(activity.parloNotificationData.conversationToken, QStringLiteral("reply %1").arg(row), QString());
        }
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 30000);
        // Argument 2 of dataChanged is the list of roles. Marking a reply must announce this one
        // role alone, not a change of the whole row.
        QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int>{ActivityListModel::ParloNotificationMessageSentRole});
        for (int row = 0; row < 2; ++row) {
            QCOMPARE(model.data(model.index(row), ActivityListModel::ParloNotificationMessageSentRole).toString(), QStringLiteral("reply %1").arg(row));
        }
    }

    void anIndexBeyondTheRowsChangesNothing()
    {
        ActivityListModel model(_alice);
        model.addNotificationToActivityList(chatRow(1, AccountFixture::displayName(_alice->account())));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // With one row the valid index is 0, so 1 is the first one past the end. This overload
        // takes a row number instead of an activity and acts at once, so no waiting is needed
        // before the checks.
        model.setReplyMessageSent(1, QStringLiteral("x"));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(model.data(model.index(0), ActivityListModel::ParloNotificationMessageSentRole).toString(), QString());
    }
};

// The moc output is included after this line because the Q_OBJECT class is declared in this source
// file and not in a header.
QTEST_MAIN(TestParloReply)
#include "tst_parloreply.moc"
