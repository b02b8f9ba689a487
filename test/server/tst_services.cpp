/*
 * Sends HTTP requests to an in-process server and checks the status codes, JSON answers and images
 * that come back. Each test starts with a new server, the user alice and one file of hers.
 * Requests on her behalf go through call(), which adds her credentials, and data() unwraps the
 * JSON envelope of the answer; icons are fetched without credentials. Where HTTP alone cannot
 * finish or show something, a test reaches into the server's handler: to complete an assistant
 * task and to read the stored diagnostics.
 */
#include "assistanthandler.h"
#include "diagnosticshandler.h"
#include "imagehandler.h"
#include "serveremulator.h"
#include "testclient.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QImage>
#include <QtTest/QtTest>

using namespace FHX::Emulator;

// The smaller OCS services a client talks to: user status, direct editing,
// hover cards, the assistant, client diagnostics, avatars, and the icons the
// web front end serves to anyone.
class TestServices : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ServerEmulator> _server;
    // Made by init() from the current server, so it belongs to one test and must not be used after
    // cleanup().
    QNetworkAccessManager *_manager = nullptr;

    // Sends a request as alice and returns the whole reply, refused ones included, so callers can
    // check the status. The path may carry a query, as it is appended to the server URL as text.
    TestClient::Reply call(const QByteArray &verb, const QString &path, const QByteArray &body = {},
        const QByteArray &contentType = "application/json")
    {
        HeaderList headers = {{"OCS-APIREQUEST", "true"},
            {"Authorization", TestClient::basicAuthorization(QStringLiteral("alice"), "secret")}};
        // A content type goes out only with a body, so GET, DELETE and the POST that has its
        // parameters in the query send none.
        if (!body.isEmpty()) {
            headers.append({"Content-Type", contentType});
        }
        return TestClient::send(*_manager, verb, QUrl(_server->inProcessUrl().toString() + path), body, headers);
    }

    // Takes the payload from under "ocs" and "data". If the body is not JSON or a key is missing,
    // the result is undefined, and further lookups on it stay undefined; a test then fails in its
    // comparison and does not crash.
    static QJsonValue data(const TestClient::Reply &reply)
    {
        return QJsonDocument::fromJson(reply.body)["ocs"]["data"];
    }

private Q_SLOTS:
    void init()
    {
        _server = std::make_unique<ServerEmulator>();
        ServerUser *alice = _server->addUser(QStringLiteral("alice"), "secret", QStringLiteral("Alice Liddell"));
        alice->email = QStringLiteral("alice@example.org");
        // directEditing() opens this file, and uses a name that does not exist for the refusal.
        alice->files().writeFile(QStringLiteral("notes.md"), "# notes");
        _manager = _server->createAccessManager(_server.get());
    }

    void cleanup()
    {
        _server.reset();
    }

    // The steps build on each other: the status set first has to outlive every change of the
    // message, and each message replaces the one before.
    void userStatusRoundTrip()
    {
        const QString base = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1");
        // A user who has never set a status reads as offline.
        QCOMPARE(data(call("GET", base + QStringLiteral("/user_status?format=json")))["status"].toString(), QStringLiteral("offline"));

        const auto online = call("PUT", base + QStringLiteral("/user_status/status?format=json"), R"({"statusType":"dnd"})");
        QVERIFY(online.body.contains("\"statuscode\":200"));
        QCOMPARE(data(online)["status"].toString(), QStringLiteral("dnd"));
        // An unknown type is refused. The last line of this test shows that "dnd" is still in
        // place.
        QCOMPARE(call("PUT", base + QStringLiteral("/user_status/status?format=json"), R"({"statusType":"sleeping"})").status, 400);

        const QJsonArray predefined = data(call("GET", base + QStringLiteral("/predefined_statuses?format=json"))).toArray();
        QVERIFY(!predefined.isEmpty());
        // The id is taken from the server's own list, so the test does not depend on which
        // statuses it offers.
        const QString id = predefined.first()["id"].toString();
        call("PUT", base + QStringLiteral("/user_status/message/predefined?format=json"),
            QJsonDocument(QJsonObject{{QStringLiteral("messageId"), id}, {QStringLiteral("clearAt"), QJsonValue::Null}}).toJson());
        QJsonValue status = data(call("GET", base + QStringLiteral("/user_status?format=json")));
        QCOMPARE(status["messageId"].toString(), id);
        QCOMPARE(status["messageIsPredefined"], QJsonValue(true));
        // The request named only the id; the text was filled in from the predefined entry.
        QCOMPARE(status["message"].toString(), predefined.first()["message"].toString());

        // A custom message takes the place of the predefined one, so the flag must turn false
        // again.
        call("PUT", base + QStringLiteral("/user_status/message/custom?format=json"),
            R"({"statusIcon":"🎉","message":"Party","clearAt":1900000000})");
        status = data(call("GET", base + QStringLiteral("/user_status?format=json")));
        QCOMPARE(status["message"].toString(), QStringLiteral("Party"));
        QCOMPARE(status["icon"].toString(), QStringLiteral("🎉"));
        QCOMPARE(status["clearAt"].toInteger(), 1900000000);
        QCOMPARE(status["messageIsPredefined"], QJsonValue(false));

        const auto cleared = call("DELETE", base + QStringLiteral("/user_status/message?format=json"));
        QCOMPARE(cleared.status, 200);
        // With nothing left to report, the payload is an empty array, not an object or null.
        QCOMPARE(data(cleared), QJsonValue(QJsonArray()));
        status = data(call("GET", base + QStringLiteral("/user_status?format=json")));
        QVERIFY(status["message"].isNull());
        // Clearing the message removes the text but leaves the status type alone.
        QCOMPARE(status["status"].toString(), QStringLiteral("dnd"));
    }

    void directEditing()
    {
        // Asked through the v1 path, while the URL announced for direct editing is a v2 one.
        const QJsonValue capability = data(call("GET", QStringLiteral("/ocs/v1.php/cloud/capabilities?format=json")))["capabilities"]["files"]["directEditing"];
        QCOMPARE(capability["url"].toString(),
            _server->inProcessUrl().toString() + QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing"));
        QVERIFY(!capability["etag"].toString().isEmpty());

        const QJsonObject editors = data(call("GET", QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing?format=json")))["editors"].toObject();
        QCOMPARE(editors["text"]["name"].toString(), QStringLiteral("Text"));

        // Path and editor travel in the query, so this POST has no body.
        const auto opened = call("POST", QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing/open?path=notes.md&editorId=text&format=json"));
        QVERIFY(data(opened)["url"].toString().startsWith(_server->inProcessUrl().toString()));
        // A file that does not exist is answered with 403, not 404.
        QCOMPARE(call("POST", QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing/open?path=missing.md&editorId=text&format=json")).status, 403);
    }

    // Follows the links as a client would: each action names an absolute icon URL, which has to
    // lead to an SVG document.
    void hovercardActionsPointAtSvgIcons()
    {
        const QJsonArray actions = data(call("GET", QStringLiteral("/ocs/v2.php/hovercard/v1/alice?format=json")))["actions"].toArray();
        QCOMPARE(actions.size(), 2);
        for (const QJsonValue &action : actions) {
            QVERIFY(!action["title"].toString().isEmpty());
            // Sent without call(), as the action's URL is already complete and the icon needs no
            // credentials.
            const auto icon = TestClient::send(*_manager, "GET", QUrl(action["icon"].toString()));
            QCOMPARE(icon.status, 200);
            QVERIFY(icon.body.startsWith("<svg"));
        }
        QCOMPARE(call("GET", QStringLiteral("/ocs/v2.php/hovercard/v1/nobody?format=json")).status, 404);
    }

    // Follows one task through its life: scheduled by a form, completed, listed with its output,
    // deleted.
    void assistantTasks()
    {
        const QJsonObject types = data(call("GET", QStringLiteral("/ocs/v2.php/taskprocessing/tasktypes?format=json")))["types"].toObject();
        QVERIFY(types.contains(QStringLiteral("core:text2text:chat")));

        // Decoded, the keys read input[input], input[system_prompt] and input[history][0], and
        // plus signs stand for spaces. The brackets have to become nested JSON: an object under
        // "input" with an array under "history".
        const QByteArray form = "input%5Binput%5D=Hello+there&input%5Bsystem_prompt%5D=Be+nice"
                                "&input%5Bhistory%5D%5B0%5D=%7B%22role%22%3A%22human%22%7D&type=core%3Atext2text%3Achat&appId=assistant&customId=";
        const auto scheduled = call("POST", QStringLiteral("/ocs/v2.php/taskprocessing/schedule?format=json"), form,
            "application/x-www-form-urlencoded");
        const QJsonValue task = data(scheduled)["task"];
        QCOMPARE(task["status"].toString(), QStringLiteral("STATUS_SCHEDULED"));
        QCOMPARE(task["input"]["input"].toString(), QStringLiteral("Hello there"));
        // A history entry stays a string that holds JSON; it is not parsed into an object.
        QCOMPARE(task["input"]["history"][0].toString(), QStringLiteral("{\"role\":\"human\"}"));

        // The test plays the part of whatever would work on the task; the output looked for below
        // is the text given here.
        QVERIFY(_server->dispatcher().handler<AssistantHandler>()->completeTask(task["id"].toInteger(), QStringLiteral("Hi!")));
        const QJsonArray tasks = data(call("GET", QStringLiteral("/ocs/v2.php/apps/assistant/api/v1/tasks?taskType=core%3Atext2text%3Achat&format=json")))["tasks"].toArray();
        QCOMPARE(tasks.size(), 1);
        QCOMPARE(tasks.first()["output"]["output"].toString(), QStringLiteral("Hi!"));

        const QString taskPath = QStringLiteral("/ocs/v2.php/taskprocessing/task/%1?format=json").arg(task["id"].toInteger());
        QCOMPARE(call("DELETE", taskPath).status, 200);
        // The second deletion finds nothing, which proves that the first one removed the task.
        QCOMPARE(call("DELETE", taskPath).status, 404);
    }

    void diagnosticsAreKept()
    {
        const QByteArray report = R"({"problems":{"sync_error":{"count":2,"oldest":1700000000000}}})";
        const auto reply = call("PUT", QStringLiteral("/ocs/v2.php/apps/security_guard/diagnostics?format=json"), report);
        QVERIFY(reply.body.contains("\"statuscode\":200"));
        // Read from the handler itself, as the reply to the PUT only confirms receipt.
        const auto reports = _server->dispatcher().handler<DiagnosticsHandler>()->reports();
        QCOMPARE(reports.size(), 1);
        // The report names no user, so this can only come from the credentials that call() sent.
        QCOMPARE(reports.first().user, QStringLiteral("alice"));
        QCOMPARE(reports.first().document["problems"]["sync_error"]["count"].toInt(), 2);
    }

    void avatars_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("size");

        QTest::newRow("the WebDAV avatar has the asked size") << QStringLiteral("/remote.php/dav/avatars/alice/128.png") << 200 << 128;
        QTest::newRow("the older avatar path works too") << QStringLiteral("/index.php/avatar/alice/64") << 200 << 64;
        // The size is not looked at in this row, since there is no image to measure.
        QTest::newRow("an unknown user has none") << QStringLiteral("/remote.php/dav/avatars/nobody/64.png") << 404 << 0;
    }

    void avatars()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(int, size);

        const auto reply = call("GET", path);
        QCOMPARE(reply.status, status);
        if (status == 200) {
            // The format is named, so a body that is not PNG gives a null image and fails the size
            // check.
            const QImage image = QImage::fromData(reply.body, "PNG");
            QCOMPARE(image.size(), QSize(size, size));
        }
    }

    void iconsAreServedToAnyone_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");

        // The expected bytes come from the same functions the server's image handler offers. This
        // shows that the right icon is served under each path; theIconsHaveTwoColours() looks at
        // the pictures themselves.
        QTest::newRow("a file-type icon of the theming app")
            << QStringLiteral("/index.php/apps/theming/img/core/filetypes/x-office-document.svg") << 200 << QByteArray("image/svg+xml")
            << ImageHandler::fileTypeSvg(QStringLiteral("x-office-document"));
        // An empty body means that the content is not compared, only the status and the content
        // type.
        QTest::newRow("a file type the theming app has no icon for")
            << QStringLiteral("/index.php/apps/theming/img/core/filetypes/nosuchtype.svg") << 404 << QByteArray("text/html; charset=UTF-8")
            << QByteArray();
        QTest::newRow("an app's SVG icon") << QStringLiteral("/apps/calendar/img/app.svg") << 200 << QByteArray("image/svg+xml")
                                           << ImageHandler::appIconSvg(QStringLiteral("calendar"));
        QTest::newRow("an app's PNG icon") << QStringLiteral("/apps/calendar/img/app.png") << 200 << QByteArray("image/png")
                                           << ImageHandler::appIconPng(QStringLiteral("calendar"));
    }

    void iconsAreServedToAnyone()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);

        // Goes around call() on purpose: with alice's credentials the request would not show that
        // anyone may fetch the icon.
        const auto reply = TestClient::send(*_manager, "GET", QUrl(_server->inProcessUrl().toString() + path));
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.header("Content-Type"), contentType);
        if (!body.isEmpty()) {
            QCOMPARE(reply.body, body);
        }
    }

    // The SVG icons have two colours, so that a recoloured copy shows.
    void theIconsHaveTwoColours()
    {
        for (const QByteArray &svg : {ImageHandler::fileTypeSvg(QStringLiteral("text")), ImageHandler::appIconSvg(QStringLiteral("files"))}) {
            // Needs Qt's SVG image plugin. Without it the image is null and the size check fails.
            const QImage image = QImage::fromData(svg, "SVG");
            QCOMPARE(image.size(), QSize(16, 16));
            // The corner is fully transparent, so the icon has no filled background there.
            QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
            // Compares the centre with a point near the top edge on the same column; these two
            // must fall into differently coloured parts.
            QVERIFY(image.pixelColor(8, 8) != image.pixelColor(8, 2));
        }
        const QImage png = QImage::fromData(ImageHandler::appIconPng(QStringLiteral("files")), "PNG");
        // The PNG is only measured; it has twice the edge length of the SVG icons.
        QCOMPARE(png.size(), QSize(32, 32));
    }
};

// No window system is needed: QImage decodes and reads pixels without a GUI application.
QTEST_GUILESS_MAIN(TestServices)
#include "tst_services.moc"
