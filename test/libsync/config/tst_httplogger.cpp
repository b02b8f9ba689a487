#include "config/httplogger.h"

#include "serverfixture.h"

#include <QtCore/QBuffer>
#include <QtCore/QLoggingCategory>
#include <QtNetwork/QNetworkCookieJar>
#include <QtNetwork/QNetworkProxy>
#include <QtTest/QtTest>

using namespace FHX;
using FHX::Emulator::Fault;
using FHX::Emulator::LoopbackServer;
using FHX::Emulator::ServerEmulator;

namespace {

// Logs its requests the way the program's access manager does: right after
// the network layer has created the reply.
class LoggingAccessManager : public QNetworkAccessManager
{
public:
    LoggingAccessManager() { setProxy(QNetworkProxy::NoProxy); }

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *outgoingData) override
    {
        QNetworkReply *reply = QNetworkAccessManager::createRequest(operation, request, outgoingData);
        HttpLogger::logRequest(reply, operation, outgoingData);
        return reply;
    }
};

// A line as the debug stream writes a string: quoted, with quotation marks and
// backslashes escaped.
QString quoted(QString raw)
{
    raw.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    raw.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + raw + QLatin1Char('"');
}

// Collects the info lines of the HTTP log without handing them on (one of them
// holds a megabyte of body); other messages go their usual way.
class HttpLines
{
public:
    HttpLines()
    {
        current = this;
        previous = qInstallMessageHandler(handler);
    }
    ~HttpLines()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    HttpLines(const HttpLines &) = delete;
    HttpLines &operator=(const HttpLines &) = delete;

    QStringList lines;

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (current && type == QtInfoMsg && context.category && qstrcmp(context.category, "sync.httplogger") == 0) {
            current->lines.append(message);
        } else if (previous) {
            previous(type, context, message);
        }
    }

    static inline HttpLines *current = nullptr;
    static inline QtMessageHandler previous = nullptr;
};

bool waitFor(QNetworkReply *reply)
{
    if (!reply->isFinished()) {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        return finished.wait(10000);
    }
    return true;
}

} // namespace

class TestHttpLogger : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ServerEmulator> server;
    QUrl base;
    LoggingAccessManager manager;

    QNetworkRequest request(const QString &path, const QByteArray &id = "req-1")
    {
        QUrl url = base;
        url.setPath(path);
        QNetworkRequest request(url);
        request.setRawHeader("X-Request-ID", id);
        return request;
    }


private Q_SLOTS:
    void initTestCase()
    {
        ServerFixture::Options options;
        options.scheme = LoopbackServer::Scheme::Http;
        server = ServerFixture::startServer(options, &base);
        QVERIFY(server);
    }

    void init()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("sync.httplogger.info=true"));
        // No cookies carried over from one test to the next.
        manager.setCookieJar(new QNetworkCookieJar);
    }

    void cleanup()
    {
        QLoggingCategory::setFilterRules(QString());
        server->state().faults().clear();
    }

    void tokensInUrlsAreBlankedOut_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("logged");

        QTest::newRow("user-info goes") << QStringLiteral("https://alice:secret@cloud.example/remote.php/dav/files/alice/")
                                        << QStringLiteral("https://cloud.example/remote.php/dav/files/alice/");
        QTest::newRow("a folder lock token in the query")
            << QStringLiteral("https://cloud.example/ocs/v2.php/apps/end_to_end_encryption/api/v1/meta-data/7?e2e-token=abc")
            << QStringLiteral("https://cloud.example/ocs/v2.php/apps/end_to_end_encryption/api/v1/meta-data/7?e2e-token=[redacted]");
        QTest::newRow("an edit-locally link's token")
            << QStringLiteral("https://cloud.example/ocs/v2.php/apps/files/api/v1/openlocaleditor/t0k3n?path=/a.txt")
            << QStringLiteral("https://cloud.example/ocs/v2.php/apps/files/api/v1/openlocaleditor/[redacted]?path=/a.txt");
        QTest::newRow("a call's token on the fourth API version")
            << QStringLiteral("https://cloud.example/ocs/v2.php/apps/confab/api/v4/call/x7k2p9q4?format=json")
            << QStringLiteral("https://cloud.example/ocs/v2.php/apps/confab/api/v4/call/[redacted]?format=json");
        QTest::newRow("a call's token on the first API version")
            << QStringLiteral("https://cloud.example/cloud/ocs/v2.php/apps/confab/api/v1/call/x7k2p9q4")
            << QStringLiteral("https://cloud.example/cloud/ocs/v2.php/apps/confab/api/v1/call/[redacted]");
        QTest::newRow("a job's path alone") << QStringLiteral("ocs/v2.php/apps/confab/api/v4/call/x7k2p9q4")
                                            << QStringLiteral("ocs/v2.php/apps/confab/api/v4/call/[redacted]");
        QTest::newRow("other paths are kept") << QStringLiteral("https://cloud.example/ocs/v2.php/apps/notifications/api/v2/notifications")
                                              << QStringLiteral("https://cloud.example/ocs/v2.php/apps/notifications/api/v2/notifications");
    }

    void tokensInUrlsAreBlankedOut()
    {
        QFETCH(QString, url);
        QFETCH(QString, logged);
        QCOMPARE(HttpLogger::loggableUrl(QUrl(url)), logged);
    }

    void requestVerb_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QByteArray>("customVerb");
        QTest::addColumn<QByteArray>("verb");

        QTest::newRow("head") << int(QNetworkAccessManager::HeadOperation) << QByteArray() << QByteArray("HEAD");
        QTest::newRow("get") << int(QNetworkAccessManager::GetOperation) << QByteArray() << QByteArray("GET");
        QTest::newRow("put") << int(QNetworkAccessManager::PutOperation) << QByteArray() << QByteArray("PUT");
        QTest::newRow("post") << int(QNetworkAccessManager::PostOperation) << QByteArray() << QByteArray("POST");
        QTest::newRow("delete") << int(QNetworkAccessManager::DeleteOperation) << QByteArray() << QByteArray("DELETE");
        QTest::newRow("a custom request names its verb") << int(QNetworkAccessManager::CustomOperation) << QByteArray("PROPFIND") << QByteArray("PROPFIND");
        QTest::newRow("a custom request without verb has none") << int(QNetworkAccessManager::CustomOperation) << QByteArray() << QByteArray();
        QTest::newRow("an unknown operation has none") << int(QNetworkAccessManager::UnknownOperation) << QByteArray() << QByteArray();
    }

    void requestVerb()
    {
        QFETCH(int, operation);
        QFETCH(QByteArray, customVerb);
        QFETCH(QByteArray, verb);
        QNetworkRequest request(QUrl(QStringLiteral("https://example.org/")));
        if (!customVerb.isNull()) {
            request.setAttribute(QNetworkRequest::CustomVerbAttribute, customVerb);
        }
        QCOMPARE(HttpLogger::requestVerb(QNetworkAccessManager::Operation(operation), request), verb);
    }

    void nothingIsLoggedByDefault()
    {
        QLoggingCategory::setFilterRules(QString());
        server->addFault(Fault::on("GET", QStringLiteral("*/plain")).withStatus(200, "hello", "text/plain"));
        HttpLines capture;
        std::unique_ptr<QNetworkReply> reply(manager.get(request(QStringLiteral("/plain"))));
        QVERIFY(waitFor(reply.get()));
        QCOMPARE(reply->readAll(), QByteArray("hello"));
        QVERIFY(capture.lines.isEmpty());
    }

    void requestAndResponseLines()
    {
        server->addFault(Fault::on("GET", QStringLiteral("*/plain")).withStatus(200, "hello", "text/plain"));
        HttpLines capture;
        std::unique_ptr<QNetworkReply> reply(manager.get(request(QStringLiteral("/plain"), "42")));
        const QString url = base.toString() + QStringLiteral("/plain");
        QCOMPARE(capture.lines, QStringList{quoted(QStringLiteral("42: Request: GET %1 Header: { X-Request-ID: 42, } Data: []").arg(url))});

        // The response is logged before any handler the caller connects, and
        // logging it takes nothing away from the caller.
        QStringList seenByCaller;
        QByteArray body;
        connect(reply.get(), &QNetworkReply::finished, this, [&] {
            seenByCaller = capture.lines;
            body = reply->readAll();
        });
        QVERIFY(waitFor(reply.get()));
        QCOMPARE(seenByCaller.size(), 2);
        const QString response = seenByCaller.at(1);
        QVERIFY2(response.startsWith(quoted(QStringLiteral("42: Response: GET 200 %1 Header: { ").arg(url)).chopped(1)), qPrintable(response));
        QVERIFY2(response.endsWith(QStringLiteral(", } Data: [hello]\"")), qPrintable(response));
        QCOMPARE(body, QByteArray("hello"));
    }

    void emptyHeaderList()
    {
        server->addFault(Fault::on("GET", QStringLiteral("*/plain")).withStatus(200, "hello", "text/plain"));
        HttpLines capture;
        QUrl url = base;
        url.setPath(QStringLiteral("/plain"));
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
        QVERIFY(waitFor(reply.get()));
        QCOMPARE(capture.lines.first(), quoted(QStringLiteral(": Request: GET %1 Header: { } Data: []").arg(url.toString())));
    }

    void credentialsAreRedacted_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("logged");

        QTest::newRow("a bearer token") << QByteArray("Authorization") << QByteArray("Bearer abc.def.ghi") << QStringLiteral("Authorization: Bearer [redacted], ");
        QTest::newRow("basic credentials") << QByteArray("Authorization") << QByteArray("Basic YWxpY2U6c2VjcmV0") << QStringLiteral("Authorization: Basic [redacted], ");
        QTest::newRow("another scheme counts as basic") << QByteArray("Authorization") << QByteArray("Negotiate c2VjcmV0") << QStringLiteral("Authorization: Basic [redacted], ");
        QTest::newRow("a header name in lower case") << QByteArray("authorization") << QByteArray("Bearer abc.def.ghi") << QStringLiteral("authorization: Bearer [redacted], ");
        QTest::newRow("proxy credentials") << QByteArray("Proxy-Authorization") << QByteArray("Basic cHJveHk6c2VjcmV0") << QStringLiteral("Proxy-Authorization: Basic [redacted], ");
        QTest::newRow("cookies") << QByteArray("Cookie") << QByteArray("oc_sessionPassphrase=s3cr3t; nc_token=t0k3n") << QStringLiteral("Cookie: [redacted], ");
        QTest::newRow("other headers are kept") << QByteArray("OCS-APIREQUEST") << QByteArray("true") << QStringLiteral("OCS-APIREQUEST: true, ");
    }

    void credentialsAreRedacted()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(QString, logged);

        server->addFault(Fault::on("GET", QStringLiteral("*/plain")).withStatus(200, "hello", "text/plain"));
        HttpLines capture;
        QNetworkRequest get = request(QStringLiteral("/plain"));
        get.setRawHeader(name, value);
        std::unique_ptr<QNetworkReply> reply(manager.get(get));
        QVERIFY(waitFor(reply.get()));
        const QString line = capture.lines.first();
        QVERIFY2(line.contains(logged), qPrintable(line));
        const QByteArray secret = value.mid(value.indexOf(' ') + 1);
        QVERIFY2(logged.contains(QLatin1String(": true")) || !line.contains(QString::fromLatin1(secret)), qPrintable(line));
    }

    void responseCookiesAreRedacted()
    {
        server->addFault(Fault::on("GET", QStringLiteral("*/plain")).withStatus(200, "hello", "text/plain").withCookie("nc_session=s3cr3t; Path=/; HttpOnly"));
        HttpLines capture;
        std::unique_ptr<QNetworkReply> reply(manager.get(request(QStringLiteral("/plain"))));
        QVERIFY(waitFor(reply.get()));
        const QString response = capture.lines.at(1);
        QVERIFY2(response.contains(QRegularExpression(QStringLiteral("Set-Cookie: \\[redacted\\], "), QRegularExpression::CaseInsensitiveOption)), qPrintable(response));
        QVERIFY2(!response.contains(QLatin1String("s3cr3t")), qPrintable(response));
    }

    void urlsLoseTheirUserInfo()
    {
        server->addFault(Fault::on("GET", QStringLiteral("*/plain")).withStatus(200, "hello", "text/plain"));
        HttpLines capture;
        QNetworkRequest get = request(QStringLiteral("/plain"));
        QUrl url = get.url();
        url.setUserInfo(QStringLiteral("alice:s3cr3t"));
        get.setUrl(url);
        std::unique_ptr<QNetworkReply> reply(manager.get(get));
        QVERIFY(waitFor(reply.get()));
        const QStringList logged = capture.lines;
        QCOMPARE(logged.size(), 2);
        for (const QString &line : logged) {
            QVERIFY2(line.contains(base.toString() + QStringLiteral("/plain ")), qPrintable(line));
            QVERIFY2(!line.contains(QLatin1String("alice")) && !line.contains(QLatin1String("s3cr3t")), qPrintable(line));
        }
    }

    void requestBodies_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("data");

        const QString asText = QStringLiteral("a=1&b=[2]");
        const QString asSize = QStringLiteral("9 bytes of %1 data");
        QTest::newRow("json with a charset is text") << QByteArray("application/json; charset=utf-8") << asText;
        QTest::newRow("xml is text") << QByteArray("application/xml") << asText;
        QTest::newRow("form data is text") << QByteArray("application/x-www-form-urlencoded") << asText;
        QTest::newRow("every text type is text") << QByteArray("text/csv") << asText;
        QTest::newRow("jsonp is not text") << QByteArray("application/jsonp") << asSize.arg(QStringLiteral("application/jsonp"));
        QTest::newRow("an upper-case type is not text") << QByteArray("TEXT/PLAIN") << asSize.arg(QStringLiteral("TEXT/PLAIN"));
        QTest::newRow("no type is not text") << QByteArray() << asSize.arg(QString());
    }

    void requestBodies()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QString, data);

        server->addFault(Fault::on("PUT", QStringLiteral("*/form")).withStatus(200, "ok", "text/plain"));
        HttpLines capture;
        QNetworkRequest put = request(QStringLiteral("/form"));
        if (!contentType.isNull()) {
            put.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        }
        std::unique_ptr<QNetworkReply> reply(manager.put(put, QByteArray("a=1&b=[2]")));
        QVERIFY(waitFor(reply.get()));
        const QString line = capture.lines.first();
        QVERIFY2(line.endsWith(QStringLiteral("} Data: [%1]\"").arg(data)), qPrintable(line));
    }

    void largeTextBodyIsCutButSentWhole()
    {
        const QByteArray body = "[" + QByteArray(3 * 1024 * 1024 - 2, '1') + "]";
        QBuffer device;
        device.setData(body);
        QNetworkRequest put(ServerEmulator::davUrl(base, QStringLiteral("alice")).resolved(QUrl(QStringLiteral("big.json"))));
        put.setRawHeader("X-Request-ID", "big");
        put.setRawHeader("Authorization", "Basic " + QByteArray("alice:secret").toBase64());
        put.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        HttpLines capture;
        std::unique_ptr<QNetworkReply> reply(manager.put(put, &device));
        QVERIFY(waitFor(reply.get()));
        QCOMPARE(reply->error(), QNetworkReply::NoError);

        const QString line = capture.lines.first();
        QVERIFY2(line.endsWith(QStringLiteral("} Data: [%1...(2097152bytes elided)]\"").arg(QString::fromLatin1(body.left(1048576)))), qPrintable(line.right(80)));
        const auto *file = server->user(QStringLiteral("alice"))->files().find(QStringLiteral("big.json"));
        QVERIFY(file);
        QCOMPARE(server->user(QStringLiteral("alice"))->files().content(file), body);
    }

    void binaryResponseIsCounted()
    {
        server->addFault(Fault::on("GET", QStringLiteral("*/image")).withStatus(200, QByteArray(5000, '\x89'), "image/png"));
        HttpLines capture;
        std::unique_ptr<QNetworkReply> reply(manager.get(request(QStringLiteral("/image"))));
        QVERIFY(waitFor(reply.get()));
        const QString response = capture.lines.at(1);
        QVERIFY2(response.endsWith(QStringLiteral("} Data: [5000 bytes of image/png data]\"")), qPrintable(response));
        QCOMPARE(reply->readAll().size(), 5000);
    }

    void failedReplyHasStatusZero()
    {
        server->addFault(Fault::on("GET", QStringLiteral("*/gone")).dropped());
        HttpLines capture;
        std::unique_ptr<QNetworkReply> reply(manager.get(request(QStringLiteral("/gone"))));
        QVERIFY(waitFor(reply.get()));
        QVERIFY(reply->error() != QNetworkReply::NoError);
        const QStringList logged = capture.lines;
        QCOMPARE(logged.size(), 2);
        QVERIFY2(logged.at(1).startsWith(QStringLiteral("\"req-1: Response: GET 0 ")), qPrintable(logged.at(1)));
    }
};

QTEST_GUILESS_MAIN(TestHttpLogger)
#include "tst_httplogger.moc"
