// The tray user's conversation with the server's assistant, against the
// server emulator over loopback HTTPS.

#include "userfixture.h"

#include "assistanthandler.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

using namespace FHX;

namespace {

// Flattens the conversation to one "role:text" string per message, for example "user:Again?", so
// that a single comparison checks speakers, texts and order.
QStringList texts(const User &user)
{
    QStringList list;
    for (const QVariant &message : user.assistantMessages()) {
        const QVariantMap map = message.toMap();
        list.append(map.value(QStringLiteral("role")).toString() + QLatin1Char(':') + map.value(QStringLiteral("text")).toString());
    }
    return list;
}

} // namespace

// The tests share one server and one account, but each makes its own User and so starts with an
// empty conversation. The usual course is to note the highest task id, ask, find the task with a
// higher id on the server, and then let it finish, fail or be cleared. The emulator's tasks and
// its list of deletions build up across tests.
class TestUserAssistant : public QObject
{
    Q_OBJECT

private:
    UserFixture::Setup _setup;
    AccountState *_alice = nullptr;

    Emulator::AssistantHandler *assistant() { return _setup.server->dispatcher().handler<Emulator::AssistantHandler>(); }

    // The highest task id the server holds now; a task scheduled later has a
    // higher one (deletions still under way may shrink the list meanwhile).
    qint64 lastTaskId()
    {
        // Stays 0 when the server holds no task, so any task scheduled later counts as new.
        qint64 last = 0;
        for (const QJsonObject &task : assistant()->tasks()) {
            last = qMax(last, task.value(QLatin1String("id")).toInteger());
        }
        return last;
    }

    // The task the user's question scheduled, once it is there: the one
    // whose id is above `after`.
    qint64 scheduledTask(qint64 after)
    {
        // Stays -1 when no task turns up within a minute. Callers check for a value above 0 before
        // using it, so a missing task fails there.
        qint64 found = -1;
        (void)QTest::qWaitFor([&] {
            for (const QJsonObject &task : assistant()->tasks()) {
                if (task.value(QLatin1String("id")).toInteger() > after) {
                    found = task.value(QLatin1String("id")).toInteger();
                    return true;
                }
            }
            return false;
        }, 60000);
        return found;
    }

    // The entries are strings that each hold a JSON object, not objects themselves. An unknown id
    // gives an empty array, which the callers' size check then reports.
    QJsonArray historyOf(qint64 id)
    {
        for (const QJsonObject &task : assistant()->tasks()) {
            if (task.value(QLatin1String("id")).toInteger() == id) {
                return task.value(QLatin1String("input")).toObject().value(QLatin1String("history")).toArray();
            }
        }
        return {};
    }

    static QJsonObject chatTypes()
    {
        return QJsonObject{{QStringLiteral("core:text2text:chat"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Chat")}}}};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_setup.start(this));
        _alice = _setup.addAccount(QStringLiteral("alice"));
        QVERIFY(_alice);
        // Checked up front, since none of the tests below would make sense with the assistant
        // switched off.
        QVERIFY(User(AccountStatePtr(_alice)).isAssistantEnabled());
    }

    void cleanupTestCase() { _setup.reset(); }

    // Runs before each test and each data row, so the task types that one test sets do not reach
    // the next.
    void init() { assistant()->setTaskTypes(chatTypes()); }

    // Has to stay ahead of the other tests that ask questions: it compares the server's complete
    // list of deletions, which would also contain theirs.
    void anAnswerJoinsTheConversationAndItsTaskGoesOnce()
    {
        User user{AccountStatePtr(_alice)};
        // A finished task that another device of the user left behind.
        const qint64 foreign = assistant()->addFinishedTask(QStringLiteral("alice"), QStringLiteral("core:text2text:chat"), QStringLiteral("not yours"));

        // Noted after the foreign task was added, so that task cannot be mistaken for the one the
        // question schedules.
        const qint64 before = lastTaskId();
        user.submitAssistantQuestion(QStringLiteral("  What is a tessarine?  "));
        // The blanks around the question are gone before it is stored or sent.
        QCOMPARE(user.assistantQuestion(), QStringLiteral("What is a tessarine?"));
        // The request counts as running as soon as the question is submitted, before the server
        // has replied.
        QVERIFY(user.assistantRequestInProgress());
        const qint64 ours = scheduledTask(before);
        QVERIFY(ours > 0);
        // The task can be seen on the server before the reply has reached the user, so the text is
        // waited for.
        QTRY_COMPARE_WITH_TIMEOUT(user.assistantResponse(), QStringLiteral("Waiting for the assistant response…"), 60000);

        // The first question asks with itself as the whole history.
        const QJsonArray history = historyOf(ours);
        QCOMPARE(history.size(), 1);
        // The entry is compact JSON. QJsonObject keeps its keys sorted, which is why "content"
        // comes before "role" in this exact comparison.
        QCOMPARE(history.at(0).toString(), QStringLiteral(R"({"content":"What is a tessarine?","role":"human"})"));

        QVERIFY(assistant()->completeTask(ours, QStringLiteral("A four-dimensional number.")));
        // The answer is noticed only when the user next polls, so this can take a few seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!user.assistantRequestInProgress(), 60000);
        QCOMPARE(texts(user), (QStringList{QStringLiteral("user:What is a tessarine?"), QStringLiteral("assistant:A four-dimensional number.")}));
        // Once the answer has joined the messages, the waiting text is no longer shown beside it.
        QCOMPARE(user.assistantResponse(), QString());
        QCOMPARE(user.assistantError(), QString());
        // An exact list and not just a search for the id: it fails if the task is deleted twice or
        // the foreign one is deleted as well.
        QTRY_COMPARE_WITH_TIMEOUT(assistant()->deleteRequests(), QList<qint64>{ours}, 60000);

        // A new conversation deletes nothing more: the task is gone already,
        // and the other device's task is not ours.
        user.clearAssistantResponse();
        QVERIFY(texts(user).isEmpty());
        // A question the server answers at once shows that nothing else was
        // sent in between.
        const qint64 beforeSecond = lastTaskId();
        user.submitAssistantQuestion(QStringLiteral("Again?"));
        const qint64 second = scheduledTask(beforeSecond);
        QVERIFY(second > 0);
        // Later questions send the conversation before them.
        const QJsonArray secondHistory = historyOf(second);
        // The conversation was cleared just before, so nothing precedes this question and the
        // history again holds one entry.
        QCOMPARE(secondHistory.size(), 1);
        QCOMPARE(secondHistory.at(0).toString(), QStringLiteral(R"({"content":"Again?","role":"human"})"));
        QVERIFY(assistant()->completeTask(second, QStringLiteral("Yes.")));
        QTRY_VERIFY_WITH_TIMEOUT(!user.assistantRequestInProgress(), 60000);
        // The list covers the whole test, so it now has the first task and then the second. An
        // extra request from clearing would have shown up between them.
        QTRY_COMPARE_WITH_TIMEOUT(assistant()->deleteRequests(), (QList<qint64>{ours, second}), 60000);
        QCOMPARE(user.assistantError(), QString());
        const bool foreignKept = std::any_of(assistant()->tasks().cbegin(), assistant()->tasks().cend(),
            [foreign](const QJsonObject &task) { return task.value(QLatin1String("id")).toInteger() == foreign; });
        QVERIFY(foreignKept);
    }

    void clearingWhileWaitingDeletesTheTaskAndResetsTheTexts()
    {
        User user{AccountStatePtr(_alice)};
        const qint64 before = lastTaskId();
        user.submitAssistantQuestion(QStringLiteral("Slow question"));
        const qint64 ours = scheduledTask(before);
        QVERIFY(ours > 0);
        // Clearing is meant to happen while the answer is awaited, not while the question is still
        // on its way.
        QTRY_COMPARE_WITH_TIMEOUT(user.assistantResponse(), QStringLiteral("Waiting for the assistant response…"), 60000);

        // All four signals write to one list, which records their order as well as how often each
        // one comes.
        QStringList order;
        connect(&user, &User::assistantQuestionChanged, this, [&] { order.append(QStringLiteral("question")); });
        connect(&user, &User::assistantResponseChanged, this, [&] { order.append(QStringLiteral("response")); });
        connect(&user, &User::assistantErrorChanged, this, [&] { order.append(QStringLiteral("error")); });
        connect(&user, &User::assistantMessagesChanged, this, [&] { order.append(QStringLiteral("messages")); });
        user.clearAssistantResponse();
        // Compared straight after the call, so the signals must be sent during it, each exactly
        // once and in this order.
        QCOMPARE(order, (QStringList{QStringLiteral("question"), QStringLiteral("response"), QStringLiteral("error"), QStringLiteral("messages")}));
        QVERIFY(!user.assistantRequestInProgress());
        // Earlier tests have deleted tasks too, so only the presence of this id is checked.
        QTRY_VERIFY_WITH_TIMEOUT(assistant()->deleteRequests().contains(ours), 60000);

        // Clearing an empty conversation changes no text.
        order.clear();
        user.clearAssistantResponse();
        QVERIFY(order.isEmpty());
    }

    void taskTypeChoice_data()
    {
        QTest::addColumn<QStringList>("offered");
        // The task type expected on the server; an empty one means that the question must be
        // refused.
        QTest::addColumn<QString>("used");

        QTest::newRow("the chat type is preferred") << QStringList{QStringLiteral("core:text2text"), QStringLiteral("core:text2text:chat")}
                                                    << QStringLiteral("core:text2text:chat");
        QTest::newRow("plain text serves without chat") << QStringList{QStringLiteral("core:text2text")} << QStringLiteral("core:text2text");
        QTest::newRow("without either the assistant cannot be asked") << QStringList{QStringLiteral("core:text2image")} << QString();
    }

    void taskTypeChoice()
    {
        QFETCH(QStringList, offered);
        QFETCH(QString, used);
        QJsonObject types;
        for (const QString &type : offered) {
            types.insert(type, QJsonObject{{QStringLiteral("name"), type}});
        }
        // Takes the place of the types set before the test, so exactly the offered ones are
        // available.
        assistant()->setTaskTypes(types);

        User user{AccountStatePtr(_alice)};
        const qint64 before = lastTaskId();
        user.submitAssistantQuestion(QStringLiteral("Which type?"));
        if (used.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(user.assistantError(), QStringLiteral("No supported assistant task types were returned."), 60000);
            QVERIFY(!user.assistantRequestInProgress());
            // Not an equality check, because a deletion from an earlier test may still arrive. If
            // the highest id was 7 and task 7 is deleted meanwhile, the value drops to 5, and
            // still nothing new was scheduled.
            QVERIFY(lastTaskId() <= before);
            // No task exists in this case, and looking for one would only use up the full minute.
            return;
        }
        const qint64 id = scheduledTask(before);
        QVERIFY(id > 0);
        QString type;
        for (const QJsonObject &task : assistant()->tasks()) {
            if (task.value(QLatin1String("id")).toInteger() == id) {
                type = task.value(QLatin1String("type")).toString();
            }
        }
        // If the task had vanished from the list, the type would be empty and the comparison would
        // fail.
        QCOMPARE(type, used);
        // Ends the request that is still waiting, so its task does not remain on the server for
        // later tests.
        user.clearAssistantResponse();
    }

    void aFailedPollEndsTheRequestWithItsStatus()
    {
        User user{AccountStatePtr(_alice)};
        const qint64 before = lastTaskId();
        // Only GET requests fail, so the question can still be scheduled, as the check for the
        // task confirms, and the error comes from polling.
        _setup.server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/apps/assistant/api/v1/tasks")).withStatus(404));
        user.submitAssistantQuestion(QStringLiteral("Will this fail?"));
        QVERIFY(scheduledTask(before) > 0);
        // The number in the message is the HTTP status that the fault above produces.
        QTRY_COMPARE_WITH_TIMEOUT(user.assistantError(), QStringLiteral("Assistant request failed (404)."), 60000);
        QVERIFY(!user.assistantRequestInProgress());
        // Removed before the tests that follow, whose polls would otherwise get the same 404.
        _setup.server->state().faults().clear();
        user.clearAssistantResponse();
    }

    void aQuestionWhileOneRunsIsRefused()
    {
        User user{AccountStatePtr(_alice)};
        user.submitAssistantQuestion(QStringLiteral("First"));
        // Submitted without returning to the event loop, so the first request cannot have finished
        // and must still be running.
        user.submitAssistantQuestion(QStringLiteral("Second"));
        QCOMPARE(user.assistantError(), QStringLiteral("Assistant is already processing a request."));
        // The refused question is reported as an error but leaves no trace in the conversation.
        QCOMPARE(texts(user), QStringList{QStringLiteral("user:First")});
        QSignalSpy anything(&user, &User::assistantQuestionChanged);
        user.submitAssistantQuestion(QStringLiteral("   "));
        // A question of blanks only must not touch the current question, even with a request under
        // way.
        QCOMPARE(anything.count(), 0);
        user.clearAssistantResponse();
    }

    void theRequestGivesUpAfterSixtyPolls()
    {
        User user{AccountStatePtr(_alice)};
        const qint64 before = lastTaskId();
        user.submitAssistantQuestion(QStringLiteral("Never answered"));
        QVERIFY(scheduledTask(before) > 0);
        // The ticks below count poll attempts, so they may start only when the request has got as
        // far as polling.
        QTRY_COMPARE_WITH_TIMEOUT(user.assistantResponse(), QStringLiteral("Waiting for the assistant response…"), 60000);
        // The poll timer's ticks, without waiting two seconds for each.
        for (int tick = 0; tick < User::assistantMaxPollAttempts; ++tick) {
            // The slot is called by name and, being in the same thread, runs at once, so its
            // effect can be checked on the next line. The loop does not return to the event loop,
            // so the real timer cannot add ticks that would upset the count.
            QVERIFY(QMetaObject::invokeMethod(&user, "slotAssistantPoll"));
            QVERIFY(user.assistantRequestInProgress());
        }
        // All allowed attempts have been used without ending the request; this one more call is
        // what ends it. With a limit of 3, the first three calls would keep it going and the
        // fourth would stop it.
        QVERIFY(QMetaObject::invokeMethod(&user, "slotAssistantPoll"));
        QVERIFY(!user.assistantRequestInProgress());
        // Giving up only stops the polling: the waiting text stays until the conversation is
        // cleared.
        QCOMPARE(user.assistantResponse(), QStringLiteral("Waiting for the assistant response…"));
        user.clearAssistantResponse();
    }

    void answerText_data()
    {
        // Each task is given as raw JSON, so the nesting that is being tested can be read in the
        // row itself.
        QTest::addColumn<QByteArray>("task");
        QTest::addColumn<QString>("answer");

        QTest::newRow("a string output is the answer") << QByteArray(R"({"output":"plain"})") << QStringLiteral("plain");
        QTest::newRow("an object's output string is the answer") << QByteArray(R"({"output":{"output":"inner"}})") << QStringLiteral("inner");
        // An object inside the output is searched one level further, first for "text" and, as the
        // next row shows, then for "answer".
        QTest::newRow("an output object's text is the answer") << QByteArray(R"({"output":{"output":{"text":"deep"}}})") << QStringLiteral("deep");
        QTest::newRow("an output object's answer serves without text")
            << QByteArray(R"({"output":{"output":{"answer":"reply"}}})") << QStringLiteral("reply");
        QTest::newRow("text beside the output object") << QByteArray(R"({"output":{"text":"side"}})") << QStringLiteral("side");
        // The number is not turned into the text "5": only strings count as an answer.
        QTest::newRow("no string anywhere is an empty answer") << QByteArray(R"({"output":{"output":5}})") << QString();
        QTest::newRow("no output is an empty answer") << QByteArray(R"({"status":"STATUS_FAILED"})") << QString();
    }

    void answerText()
    {
        QFETCH(QByteArray, task);
        QFETCH(QString, answer);
        // Calls the function directly with the parsed object; no question is asked and no task is
        // scheduled for these rows.
        QCOMPARE(assistantOutputText(QJsonDocument::fromJson(task).object()), answer);
    }
};

QTEST_MAIN(TestUserAssistant)
#include "tst_userassistant.moc"
