/*
 * Runs OcsAssistantConnector against a server emulator and checks both ends of every exchange:
 * what went over the wire and which signals came back. Each test gets a fresh server from init(),
 * builds a connector for alice, starts an operation and waits for its signal. It then compares the
 * requests the server recorded, the order of the signals and, in places, the log. The recorded
 * requests and the tasks live in the server, so a test that needs a known count starts from an
 * empty record or clears it first.
 */
#include "services/ocsassistantconnector.h"

#include "accountfixture.h"
#include "serverfixture.h"
#include "assistanthandler.h"
#include "logcapture.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QStandardPaths>
#include <QtNetwork/QNetworkProxy>
#include <QtTest/QtTest>

#include <memory>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::AssistantHandler;
using FHX::Emulator::Fault;
using FHX::Emulator::RecordedRequest;
using FHX::Emulator::ServerEmulator;

namespace {

// The row for listing tasks spells this value out again inside its expected query, so the two must
// change together.
const QString chatType = QStringLiteral("core:text2text:chat");

// The items of a form body in their order, decoded as a server decodes them.
QList<QPair<QString, QString>> formItems(const QByteArray &body)
{
    // An empty body still gives one pair of empty strings, because splitting an empty array yields
    // one empty item.
    QList<QPair<QString, QString>> items;
    for (QByteArray item : body.split('&')) {
        // This must come before the percent decoding. In "2%2B2" the escaped plus has to survive:
        // decoded first, it would turn into "2+2" and then into "2 2".
        item.replace('+', ' ');
        // Only the first equals sign separates key and value, so a later one would stay part of
        // the value.
        const auto equals = item.indexOf('=');
        items.append({QString::fromUtf8(QByteArray::fromPercentEncoding(item.left(equals))),
            QString::fromUtf8(QByteArray::fromPercentEncoding(item.mid(equals + 1)))});
    }
    return items;
}

// The numeric values matter: they index the spy list and the lists of context and signal names
// below, and they are stepped through modulo 4. A new or moved entry needs those places changed as
// well.
enum Operation {
    TaskTypes,
    Tasks,
    Schedule,
    Delete,
};

}

class TestOcsAssistantConnector : public QObject
{
    Q_OBJECT

private:
    // Replaced before every test function and every data row, so requests, faults and tasks do not
    // leak from one into the next.
    std::unique_ptr<ServerEmulator> _server;
    // Filled in by init() when the server starts; makeConnector() depends on it.
    QUrl _url;

    // Looked up anew on each call, because the server behind it is replaced for each test.
    AssistantHandler *handler() { return _server->dispatcher().handler<AssistantHandler>(); }

    // The test owns the connector as a local, so it is destroyed when the test function returns,
    // before cleanup() takes the server away.
    std::unique_ptr<OcsAssistantConnector> makeConnector()
    {
        return std::make_unique<OcsAssistantConnector>(makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret")));
    }

    // Picks out the requests of the two API paths the connector uses, so that the exact counts in
    // the tests do not depend on other traffic. The result is a copy and does not grow when
    // further requests arrive.
    QList<RecordedRequest> assistantRequests()
    {
        QList<RecordedRequest> found;
        for (const auto &request : _server->state().requests()) {
            if (request.url.path().contains(QStringLiteral("/taskprocessing/")) || request.url.path().contains(QStringLiteral("/assistant/"))) {
                found.append(request);
            }
        }
        return found;
    }

    // Lets the data rows choose an operation by number. Only Delete reads taskId. Schedule passes
    // an empty history and a null custom id, so the connector has to supply the first history
    // entry itself.
    static void start(OcsAssistantConnector *connector, int operation, qint64 taskId = 1)
    {
        switch (operation) {
        case TaskTypes:
            connector->fetchTaskTypes();
            break;
        case Tasks:
            connector->fetchTasks(chatType);
            break;
        case Schedule:
            connector->scheduleTask(QStringLiteral("Hello"), chatType, {}, QStringLiteral("assistant"), QString());
            break;
        case Delete:
            connector->deleteTask(taskId);
            break;
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Sends the standard paths to test locations, which keeps the user's own settings and data
        // out of the run.
        QStandardPaths::setTestModeEnabled(true);
        // A proxy configured on the machine must not get between the connector and the local
        // server.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        // The category accessor returns a const reference, hence the cast. With debug output on,
        // messages of that level are not dropped before a LogCapture can see them.
        const_cast<QLoggingCategory &>(lcOcsAssistantConnector()).setEnabled(QtDebugMsg, true);
    }

    void init()
    {
        // The function returns a raw pointer, which the unique_ptr takes over.
        _server.reset(ServerFixture::startAliceServer(nullptr, &_url));
        // A failure here makes QtTest skip the test function, so the tests can use _server without
        // checking it.
        QVERIFY(_server);
    }

    void cleanup()
    {
        // QtTest calls cleanup() after a failed test too, so the server goes away in that case as
        // well.
        _server.reset();
    }

    // With no history given, the connector must open the conversation itself: the question goes
    // out twice, once as the input and once as the first history entry in JSON.
    void scheduleStartsAConversation()
    {
        auto connector = makeConnector();
        QSignalSpy scheduled(connector.get(), &OcsAssistantConnector::taskScheduled);
        QSignalSpy failed(connector.get(), &OcsAssistantConnector::requestError);

        // Characters a form decoder would otherwise change or cut at.
        const QString question = QStringLiteral("Is 2+2 = 4 & 50% of 8? C++ says %41 é");
        // Sent without escaping, "2+2" would arrive as "2 2", the ampersand would end the item,
        // and "%41" would arrive as "A".
        connector->scheduleTask(question, chatType, {}, QStringLiteral("assistant"), QStringLiteral("chat-7"));
        QVERIFY(scheduled.wait(60000));
        QCOMPARE(failed.size(), 0);
        QCOMPARE(scheduled.first().at(1).toInt(), 200);
        const QJsonObject task = scheduled.first().at(0).value<QJsonDocument>()["ocs"]["data"]["task"].toObject();
        QCOMPARE(task.value(QLatin1String("status")).toString(), QStringLiteral("STATUS_SCHEDULED"));

        const auto sent = assistantRequests();
        // The exact count also shows that the connector sent nothing besides the one POST.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, QByteArray("POST"));
        QCOMPARE(sent.first().url.path(), QStringLiteral("/ocs/v2.php/taskprocessing/schedule"));
        QCOMPARE(sent.first().url.query(), QStringLiteral("format=json"));
        QCOMPARE(sent.first().header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(sent.first().header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));

        // QJsonObject keeps its keys sorted, so the text reads "content" before "role" whatever
        // the order here. The entry is compared as a string, so the compact form matters too.
        const QString firstMessage = QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("role"), QStringLiteral("human")}, {QStringLiteral("content"), question}})
                .toJson(QJsonDocument::Compact));
        // A list of pairs rather than a map, so that the order of the items is checked along with
        // their values.
        const QList<QPair<QString, QString>> expected{
            {QStringLiteral("input[input]"), question},
            {QStringLiteral("input[system_prompt]"), QString::fromUtf8(assistantSystemPrompt)},
            {QStringLiteral("input[history][0]"), firstMessage},
            {QStringLiteral("type"), chatType},
            {QStringLiteral("appId"), QStringLiteral("assistant")},
            {QStringLiteral("customId"), QStringLiteral("chat-7")},
        };
        QCOMPARE(formItems(sent.first().body), expected);
        // The comparison above has the same constant on both sides and would pass with any prompt
        // text. The fixed length makes a change to the prompt show up here.
        QCOMPARE(QString::fromUtf8(assistantSystemPrompt).size(), 385);

        // The server holds the question exactly as typed.
        const QJsonObject input = handler()->tasks().first().value(QLatin1String("input")).toObject();
        QCOMPARE(input.value(QLatin1String("input")).toString(), question);
        QCOMPARE(input.value(QLatin1String("history")).toArray(), QJsonArray{firstMessage});
    }

    // A history that is not empty is passed on entry by entry, and the new question is not added
    // to it: three entries in, three entries out.
    void scheduleSendsAGivenHistoryUnchanged()
    {
        auto connector = makeConnector();
        QSignalSpy scheduled(connector.get(), &OcsAssistantConnector::taskScheduled);
        const QList<QString> history{
            QStringLiteral(R"({"role":"human","content":"Hi"})"),
            QStringLiteral(R"({"role":"assistant","content":"Hello! 1+1=2"})"),
            QStringLiteral(R"({"role":"human","content":"Thanks"})"),
        };
        connector->scheduleTask(QStringLiteral("And 2+2?"), chatType, history, QStringLiteral("assistant"), QString());
        QVERIFY(scheduled.wait(60000));

        const auto items = formItems(assistantRequests().first().body);
        QStringList keys;
        for (const auto &item : items) {
            keys.append(item.first);
        }
        // customId is expected even though a null string was given: the key is sent in any case.
        QCOMPARE(keys, QStringList({QStringLiteral("input[input]"), QStringLiteral("input[system_prompt]"), QStringLiteral("input[history][0]"),
                           QStringLiteral("input[history][1]"), QStringLiteral("input[history][2]"), QStringLiteral("type"),
                           QStringLiteral("appId"), QStringLiteral("customId")}));
        // The history starts at index 2, behind the input and the system prompt.
        QCOMPARE(items[2].second, history[0]);
        QCOMPARE(items[3].second, history[1]);
        QCOMPARE(items[4].second, history[2]);
        QCOMPARE(handler()->tasks().first().value(QLatin1String("input")).toObject().value(QLatin1String("history")).toArray(),
            QJsonArray::fromStringList(history));
    }

    // taskId counts only for the Delete rows. statusCode is both the code the signal must carry
    // and the switch for whether a requestError is expected before it. Scheduling has its own
    // tests and no row here.
    void requests_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<qint64>("taskId");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("statusCode");

        QTest::newRow("task types") << int(TaskTypes) << qint64(0) << QByteArray("GET") << QStringLiteral("/ocs/v2.php/taskprocessing/tasktypes")
                                    << QStringLiteral("format=json") << 200;
        QTest::newRow("the tasks of a type") << int(Tasks) << qint64(0) << QByteArray("GET")
                                             << QStringLiteral("/ocs/v2.php/apps/assistant/api/v1/tasks")
                                             << QStringLiteral("taskType=core:text2text:chat&format=json") << 200;
        QTest::newRow("deleting a task") << int(Delete) << qint64(1) << QByteArray("DELETE") << QStringLiteral("/ocs/v2.php/taskprocessing/task/1")
                                         << QStringLiteral("format=json") << 200;
        // The fresh server holds just the one task scheduled by the test, so this id is unknown
        // and the reply is 404. An id formatted as unsigned would show up as a different path.
        QTest::newRow("a negative task id keeps its sign")
            << int(Delete) << qint64(-42) << QByteArray("DELETE") << QStringLiteral("/ocs/v2.php/taskprocessing/task/-42")
            << QStringLiteral("format=json") << 404;
    }

    void requests()
    {
        QFETCH(int, operation);
        QFETCH(qint64, taskId);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(int, statusCode);

        auto connector = makeConnector();
        // A task to list and to delete.
        QSignalSpy scheduled(connector.get(), &OcsAssistantConnector::taskScheduled);
        // On a fresh server this task gets the id 1, which the successful Delete row relies on.
        start(connector.get(), Schedule);
        QVERIFY(scheduled.wait(60000));
        // Drops the record of the scheduling request, so that the one request counted below is the
        // operation under test. The task itself stays on the server.
        _server->state().clearRequests();

        // The slots of all signals write into this one list, which makes the order between
        // different signals visible.
        QStringList order;
        connect(connector.get(), &OcsAssistantConnector::requestError, this, [&order](const QString &context, int code) {
            order.append(QStringLiteral("requestError %1 %2").arg(context).arg(code));
        });
        QJsonDocument document;
        // Builds a slot for a signal with a given name. The name is captured by value because the
        // parameter is gone by the time the slot runs; order and document are locals of the test
        // and outlive the wait.
        const auto received = [&order, &document](const QString &name) {
            return [&order, &document, name](const QJsonDocument &json, int code) {
                order.append(QStringLiteral("%1 %2").arg(name).arg(code));
                document = json;
            };
        };
        connect(connector.get(), &OcsAssistantConnector::taskTypesFetched, this, received(QStringLiteral("taskTypesFetched")));
        connect(connector.get(), &OcsAssistantConnector::tasksFetched, this, received(QStringLiteral("tasksFetched")));
        connect(connector.get(), &OcsAssistantConnector::taskDeleted, this,
            [&order](int code) { order.append(QStringLiteral("taskDeleted %1").arg(code)); });

        start(connector.get(), operation, taskId);
        // A failed request emits requestError first and its result signal second, so the wait goes
        // on until the result signal is there.
        QTRY_VERIFY_WITH_TIMEOUT(!order.isEmpty() && !order.last().startsWith(QLatin1String("requestError")), 30000);

        const auto sent = assistantRequests();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, method);
        QCOMPARE(sent.first().url.path(), path);
        // Decoded on purpose: the colons of the task type match whether or not they were escaped.
        QCOMPARE(QUrlQuery(sent.first().url).toString(QUrl::FullyDecoded), query);
        QCOMPARE(sent.first().header("OCS-APIREQUEST"), QByteArray("true"));

        // Indexed by Operation; the empty entry holds the place of Schedule. For the negative id
        // this gives "requestError deleteTask 404" followed by "taskDeleted 404".
        const QString context = QStringList{QStringLiteral("taskTypes"), QStringLiteral("tasks"), QString(), QStringLiteral("deleteTask")}[operation];
        const QString signal = QStringList{QStringLiteral("taskTypesFetched"), QStringLiteral("tasksFetched"), QString(), QStringLiteral("taskDeleted")}[operation];
        QStringList expected;
        if (statusCode != 200) {
            expected.append(QStringLiteral("requestError %1 %2").arg(context).arg(statusCode));
        }
        expected.append(QStringLiteral("%1 %2").arg(signal).arg(statusCode));
        QCOMPARE(order, expected);

        if (operation == TaskTypes) {
            QVERIFY(document["ocs"]["data"]["types"].toObject().contains(chatType));
        } else if (operation == Tasks) {
            QCOMPARE(document["ocs"]["data"]["tasks"].toArray().size(), 1);
        } else if (statusCode == 200) {
            // Reached only by the successful Delete row, after which the server must hold no task.
            QVERIFY(handler()->tasks().isEmpty());
        }
    }

    void oneRequestOfAKindAtATime_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("refusal");

        QTest::newRow("task types") << int(TaskTypes) << QStringLiteral("Task types job already running.");
        QTest::newRow("tasks") << int(Tasks) << QStringLiteral("Tasks job already running.");
        QTest::newRow("scheduling") << int(Schedule) << QStringLiteral("Schedule job already running.");
        QTest::newRow("deleting") << int(Delete) << QStringLiteral("Delete task job already running.");
    }

    // Checks that a second call of a kind is refused while the first is still running, that a
    // different kind may run beside it, and that the refusal ends with the reply.
    void oneRequestOfAKindAtATime()
    {
        QFETCH(int, operation);
        QFETCH(QString, refusal);

        auto connector = makeConnector();
        // In the order of Operation, since the operation number is the index. Pointers are used
        // because a QSignalSpy cannot be copied into a list.
        QList<QSignalSpy *> spies{
            new QSignalSpy(connector.get(), &OcsAssistantConnector::taskTypesFetched),
            new QSignalSpy(connector.get(), &OcsAssistantConnector::tasksFetched),
            new QSignalSpy(connector.get(), &OcsAssistantConnector::taskScheduled),
            new QSignalSpy(connector.get(), &OcsAssistantConnector::taskDeleted),
        };
        // The check macros return from the function on failure, so a plain delete at the end would
        // be skipped.
        const auto cleanupSpies = qScopeGuard([&spies] { qDeleteAll(spies); });
        Fixtures::LogCapture log;

        start(connector.get(), operation);
        // No event loop runs between the two calls, so the first reply cannot have been handled
        // yet and the second call meets a running job.
        start(connector.get(), operation);
        QCOMPARE(log.matching(refusal).size(), 1);
        // Another kind is not held back.
        const int other = (operation + 1) % 4;
        start(connector.get(), other);

        QTRY_COMPARE_WITH_TIMEOUT(spies[operation]->size() + spies[other]->size(), 2, 30000);
        // Leaves time for a request that should not have been sent to show up before the counts
        // are compared.
        QTest::qWait(200);
        QCOMPARE(spies[operation]->size(), 1);
        // Three calls, two requests: the refused one never reached the server.
        QCOMPARE(assistantRequests().size(), 2);

        // Once the reply is in, the next request of the kind goes out.
        start(connector.get(), operation);
        QTRY_COMPARE_WITH_TIMEOUT(spies[operation]->size(), 2, 30000);
        QCOMPARE(assistantRequests().size(), 3);
    }

    // httpStatus and body are what the server sends, statusCode is what the connector must report.
    // jsonDocument tells whether the signal carries a document that is not null, and an empty
    // warning means that no log text is checked.
    void scheduleReplies_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<bool>("jsonDocument");
        QTest::addColumn<QString>("warning");

        QTest::newRow("a blank after the colon does not hide the status code")
            << 200 << QByteArray(R"({"ocs": {"meta": {"statuscode": 200}, "data": {}}})") << 200 << true << QString();
        // 201 lies within 200 to 299, so no requestError is expected.
        QTest::newRow("a reply without status code keeps the HTTP status") << 201 << QByteArray(R"({"ocs":{}})") << 201 << true << QString();
        // The code in the body wins over the HTTP status: 200 on the wire is reported as 403, with
        // requestError first and a null document.
        QTest::newRow("a reply in XML takes the statuscode element")
            << 200 << QByteArray("<?xml version=\"1.0\"?>\n<ocs><meta><statuscode>403</statuscode></meta><data/></ocs>\n") << 403 << false
            << QStringLiteral("Invalid JSON response:");
        QTest::newRow("an empty 304 is no special case") << 304 << QByteArray() << 304 << false << QStringLiteral("Invalid JSON response:");
        // The body is valid JSON, yet the signal must carry a null document once the HTTP request
        // itself has failed.
        QTest::newRow("an HTTP failure reports its status with an empty document")
            << 404 << QByteArray(R"({"ocs":{"meta":{"statuscode":404}}})") << 404 << false << QStringLiteral("Network error:");
    }

    void scheduleReplies()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(int, statusCode);
        QFETCH(bool, jsonDocument);
        QFETCH(QString, warning);

        // The fault has to be in place before the request goes out. The content type is
        // application/json for the XML row too, so the header gives no hint of the real format.
        _server->addFault(Fault::on("POST", QStringLiteral("*/taskprocessing/schedule")).withStatus(httpStatus, body, "application/json"));
        auto connector = makeConnector();
        QStringList order;
        QJsonDocument document;
        connect(connector.get(), &OcsAssistantConnector::requestError, this, [&order](const QString &context, int code) {
            order.append(QStringLiteral("requestError %1 %2").arg(context).arg(code));
        });
        connect(connector.get(), &OcsAssistantConnector::taskScheduled, this, [&order, &document](const QJsonDocument &json, int code) {
            order.append(QStringLiteral("taskScheduled %1").arg(code));
            document = json;
        });
        Fixtures::LogCapture log;

        start(connector.get(), Schedule);
        QTRY_VERIFY_WITH_TIMEOUT(!order.isEmpty() && order.last().startsWith(QLatin1String("taskScheduled")), 30000);

        QStringList expected;
        // For 304 the expected list is "requestError schedule 304", "taskScheduled 304"; for 201
        // it is "taskScheduled 201" alone.
        if (statusCode < 200 || statusCode > 299) {
            expected.append(QStringLiteral("requestError schedule %1").arg(statusCode));
            QCOMPARE(log.matching(QStringLiteral("Assistant request failed:")).size(), 1);
        }
        expected.append(QStringLiteral("taskScheduled %1").arg(statusCode));
        QCOMPARE(order, expected);
        QCOMPARE(!document.isNull(), jsonDocument);
        if (!warning.isEmpty()) {
            QCOMPARE(log.matching(warning).size(), 1);
        }
    }

    // Without any HTTP reply there is no status to report, so both signals carry 0, and
    // taskScheduled still comes so that a caller waiting for it is not left hanging.
    void aDroppedConnectionReportsNoStatus()
    {
        _server->addFault(Fault::on("POST", QStringLiteral("*/taskprocessing/schedule")).dropped());
        auto connector = makeConnector();
        QStringList order;
        // Starts out not null, so the null check at the end proves that the signal delivered an
        // empty document.
        QJsonDocument document = QJsonDocument(QJsonObject{{QStringLiteral("not"), QStringLiteral("replaced")}});
        connect(connector.get(), &OcsAssistantConnector::requestError, this, [&order](const QString &context, int code) {
            order.append(QStringLiteral("requestError %1 %2").arg(context).arg(code));
        });
        connect(connector.get(), &OcsAssistantConnector::taskScheduled, this, [&order, &document](const QJsonDocument &json, int code) {
            order.append(QStringLiteral("taskScheduled %1").arg(code));
            document = json;
        });

        start(connector.get(), Schedule);
        QTRY_VERIFY_WITH_TIMEOUT(!order.isEmpty() && order.last().startsWith(QLatin1String("taskScheduled")), 30000);
        QCOMPARE(order, QStringList({QStringLiteral("requestError schedule 0"), QStringLiteral("taskScheduled 0")}));
        QVERIFY(document.isNull());
    }
};

// These tests need an event loop but no GUI, so a core application is enough. The class is
// declared in a source file, which is why its moc output is included after it.
QTEST_GUILESS_MAIN(TestOcsAssistantConnector)
#include "tst_ocsassistantconnector.moc"
