/*
 * Checks how a network job handles redirects, repeated request bodies, credentials, cookies,
 * time-outs and error texts, mostly by running requests against local emulated servers. A typical
 * test queues a Fault on a server, runs a TestJob to its end, then compares the Outcome the job
 * filled in with the requests the server recorded. The two shared servers live for the whole run,
 * while init() clears their faults and records and rewrites alice's two files before each row.
 * That reset is what lets the tests compare exact request counts.
 */
#include "account/abstractnetworkjob.h"
#include "account/account.h"
#include "account/redirectrule.h"

#include "accountfixture.h"
#include "logcapture.h"
#include "scriptedhttpserver.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QHstsPolicy>
#include <QtTest/QtTest>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::Fault;
using FHX::Emulator::ServerEmulator;

// Needed so that the enum can be a test data column; bodyIsSentAgain() fetches its rows' body kind
// that way.
Q_DECLARE_METATYPE(AccountFixture::TestJob::Body)

namespace {

// The tests compare these texts in full, typographic apostrophes included, so a change of wording
// in the library has to be made here as well.
const QString timeoutText = QStringLiteral("The server took too long to respond. Check your connection and try syncing again. If it still doesn’t work, reach out to your server administrator.");
const QString genericText = QStringLiteral("An unexpected error occurred. Please try syncing again or contact your server administrator if the issue continues.");
const QString notFoundText = QStringLiteral("We couldn’t find what you were looking for. It might have been moved or deleted. If you need help, contact your server administrator.");
const QString noPermissionText = QStringLiteral("You don’t have permission to access this resource. If you believe this is an error, contact your server administrator to ask for assistance.");
const QString hstsText = QStringLiteral("The server enforces strict transport security and does not accept untrusted certificates.");

// Builds the value a request must carry when it is sent with credentials: user and password joined
// by a colon, then encoded as base64. Tests compare it with the recorded header as a whole.
QByteArray basicAuthorization(const QByteArray &user, const QByteArray &password)
{
    return "Basic " + QByteArray(user + ':' + password).toBase64();
}

} // namespace

// QtTest runs the private slots as tests, and a slot whose name ends in _data supplies the rows
// for the slot named before that suffix. The members are filled once by initTestCase() and stay
// the same for the whole run.
class TestAbstractNetworkJob : public QObject
{
    Q_OBJECT

private:
    ServerEmulator *_server = nullptr;
    // Another origin, whose certificate the accounts trust too.
    ServerEmulator *_otherServer = nullptr;
    QUrl _url;
    // Root of alice's files. Names are appended to it without a separator, so it has to end in a
    // slash.
    QUrl _davUrl;
    QUrl _otherUrl;

    // Makes an account for alice on the main server. With `trust` its TLS configuration accepts
    // the certificates of both servers, so a request redirected to the other one can complete its
    // handshake; without it the configuration is left as makeAccount() set it, which
    // strictTransportSecurityText() uses to make the handshake fail. A password other than
    // "secret" is for tests of refused credentials.
    AccountPtr account(const QString &password = QStringLiteral("secret"), bool trust = true)
    {
        auto acc = makeAccount(*_server, _url, QStringLiteral("alice"), password, trust);
        if (trust) {
            QSslConfiguration configuration = trusting(_server->certificate());
            configuration.addCaCertificate(_otherServer->certificate());
            setUpAccount(acc, {.sslConfiguration = configuration});
        }
        return acc;
    }

    // The joined text is parsed as a URL, so a query in `name` becomes the URL's query:
    // "a.txt?attempt=2" still has the path of a.txt.
    QUrl davFile(const QString &name) const { return QUrl(_davUrl.toString() + name); }

private Q_SLOTS:
    void initTestCase()
    {
        _server = startAliceServer(this, &_url);
        QVERIFY(_server);
        // Derived from _url, which startAliceServer() fills in, so the server has to be started
        // first.
        _davUrl = ServerEmulator::davUrl(_url, QStringLiteral("alice"));
        _otherServer = otherHostServer(this);
        _otherUrl = _otherServer->listen();
        QVERIFY(_otherUrl.isValid());
    }

    void init()
    {
        // Some tests queue faults without once(). Left in place, such a fault would also hit the
        // next row that asks for the same path, and old request records would spoil the counts.
        for (auto *server : {_server, _otherServer}) {
            server->state().faults().clear();
            server->state().clearRequests();
        }
        // Restores the contents that redirectTargets() compares against after a refused change.
        auto &files = _server->user(QStringLiteral("alice"))->files();
        files.writeFile(QStringLiteral("a.txt"), "alpha");
        files.writeFile(QStringLiteral("b.txt"), "beta");
        // A static switch shared by the jobs; timeout() turns it off in one of its rows, so it is
        // put back here for whatever runs next.
        AbstractNetworkJob::enableTimeout = true;
    }

    void redirect_data()
    {
        // `status` is the one the job ends with: 200 from the target when the redirect is
        // followed, 302 when the redirect itself stays the final answer. `warning` is looked for
        // in the log, and the %1 in `error` stands for the target URL.
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("error");

        QTest::newRow("a redirect to another path of the same server is followed") << "b.txt" << 200 << QString() << QString();
        QTest::newRow("a redirect to the same URL is a loop, not followed and named as one")
            << "a.txt" << 302 << "Redirect loop detected!" << "The server keeps redirecting the request (a redirect loop); it was last redirected to \"%1\".";
        QTest::newRow("an https URL redirected to http is not followed and fails naming the target")
            << "{http}" << 302 << "HTTPS->HTTP downgrade detected!"
            << "The server redirected the request to \"%1\", which is not encrypted. The request was not sent there.";
    }

    void redirect()
    {
        QFETCH(QString, target);
        QFETCH(int, status);
        QFETCH(QString, warning);
        QFETCH(QString, error);

        // For the "{http}" row this value is a throwaway that the branch below replaces.
        QUrl targetUrl = davFile(target);
        if (target == QLatin1String("{http}")) {
            targetUrl = davFile(QStringLiteral("b.txt"));
            // Only the scheme changes; host, port and path stay those of b.txt, so the downgrade
            // is the one thing that can make the job refuse.
            targetUrl.setScheme(QStringLiteral("http"));
        }
        // Without once() the fault keeps answering a.txt. A job that did follow the loop would be
        // redirected again, and the request count below would show it.
        _server->addFault(Fault::on("GET", QStringLiteral("*/a.txt")).redirected(targetUrl.toString()));

        Fixtures::LogCapture log;
        Outcome outcome;
        auto acc = account();
        QVERIFY(runJob(new TestJob(acc, &outcome, "GET", davFile(QStringLiteral("a.txt")))));

        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(outcome.status, status);
        // An empty warning marks the row whose redirect is followed.
        if (warning.isEmpty()) {
            const auto followed = requestsTo(*_server, QStringLiteral("/b.txt"));
            QCOMPARE(followed.size(), 1);
            // The target has the same origin as the account's server, so the credentials go along
            // with the second request.
            QCOMPARE(followed.first().header("Authorization"), basicAuthorization("alice", "secret"));
            const auto origin = requestsTo(*_server, QStringLiteral("/a.txt"));
            QCOMPARE(origin.size(), 1);
            // The second request gets an id of its own, and the job reports the id of the request
            // that was answered last.
            QVERIFY(origin.first().header("X-Request-ID") != followed.first().header("X-Request-ID"));
            QCOMPARE(outcome.requestId, followed.first().header("X-Request-ID"));
            // The redirected reply was not deleted under its own finished signal.
            QCOMPARE(outcome.repliesAdopted, 2);
            QCOMPARE(outcome.repliesSeenAliveAfterJob, 2);
        } else {
            // One request to a.txt and none to b.txt: the job judged the target before sending
            // anything to it.
            QCOMPARE(requestsTo(*_server, QStringLiteral("/a.txt")).size(), 1);
            QVERIFY(requestsTo(*_server, QStringLiteral("/b.txt")).isEmpty());
            QVERIFY(!log.matching(warning).isEmpty());
            QCOMPARE(outcome.error, QNetworkReply::ProtocolFailure);
            QCOMPARE(outcome.errorText, error.arg(targetUrl.toString()));
            QCOMPARE(outcome.networkErrors, 1);
            QVERIFY(outcome.networkErrorFirst);
        }
    }

    void redirectChainStopsAtTheTenth()
    {
        // Twelve redirects, r0 to r1 up to r11 to r12, are more than the job follows. The chain
        // therefore ends at the job's limit and not because the server ran out of redirects. The
        // targets are relative and resolve against the URL that was asked for.
        for (int hop = 0; hop < 12; ++hop) {
            _server->addFault(Fault::on("GET", QStringLiteral("*/r%1").arg(hop)).redirected(QStringLiteral("r%1").arg(hop + 1)));
        }
        Fixtures::LogCapture log;
        Outcome outcome;
        QVERIFY(runJob(new TestJob(account(), &outcome, "GET", davFile(QStringLiteral("r0")))));

        // r0 and nine followed redirects; the tenth is refused.
        QCOMPARE(_server->state().requests().size(), 10);
        // The last request is for r9. Its 302 stays the final answer, and its target r10 is the
        // URL the error text has to name.
        QCOMPARE(outcome.status, 302);
        // No URL repeats in this chain, yet reaching the limit is reported with the same wording
        // as a redirect to the same URL.
        QVERIFY(!log.matching(QStringLiteral("Redirect loop detected!")).isEmpty());
        QCOMPARE(outcome.error, QNetworkReply::ProtocolFailure);
        QVERIFY2(outcome.errorText.contains(QStringLiteral("(a redirect loop)")), qPrintable(outcome.errorText));
        QVERIFY2(outcome.errorText.contains(davFile(QStringLiteral("r10")).toString()), qPrintable(outcome.errorText));
    }

    // The server is not trusted with where a request goes next: never to a
    // local file or inline data, a listing never to another server, and a
    // change only sent again as it is, to the same resource. A refused
    // redirect ends the job with a failure that names the target.
    void redirectTargets_data()
    {
        // `target` is a keyword that redirectTargets() turns into a URL: "file", "data", "other",
        // "again" for the same path with a query added, and "same" for another path of the same
        // server.
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("followed");

        // These rows use 307, a code that keeps method and body. The refusal therefore comes from
        // where the redirect points and not from the code.
        for (const char *verb : {"PUT", "MOVE", "COPY", "MKCOL", "DELETE", "PROPPATCH", "LOCK", "UNLOCK", "POST"}) {
            QTest::addRow("a %s redirected to a local file is refused", verb) << QByteArray(verb) << "file" << 307 << false;
            QTest::addRow("a %s redirected to inline data is refused", verb) << QByteArray(verb) << "data" << 307 << false;
            QTest::addRow("a %s redirected to another server is refused", verb) << QByteArray(verb) << "other" << 307 << false;
            QTest::addRow("a %s redirected to another path of the server is refused", verb) << QByteArray(verb) << "same" << 307 << false;
        }
        for (const char *verb : {"PUT", "MOVE", "DELETE"}) {
            // After 301, 302 or 303 a client may send a GET in place of the original method, which
            // would not carry out the change. With 307 and 308 the method and body stay, so the
            // same change can be repeated, and those two are followed.
            for (int code : {301, 302, 303}) {
                QTest::addRow("a %s redirected by %d to the same resource is refused", verb, code) << QByteArray(verb) << "again" << code << false;
            }
            QTest::addRow("a %s sent again by 307 to the same resource is followed", verb) << QByteArray(verb) << "again" << 307 << true;
            QTest::addRow("a %s sent again by 308 to the same resource is followed", verb) << QByteArray(verb) << "again" << 308 << true;
        }
        // Requests that only read may go to another path, but a target that is not a server at all
        // is refused for them too.
        for (const char *verb : {"GET", "HEAD", "PROPFIND"}) {
            QTest::addRow("a %s redirected to a local file is refused", verb) << QByteArray(verb) << "file" << 307 << false;
            QTest::addRow("a %s redirected to inline data is refused", verb) << QByteArray(verb) << "data" << 307 << false;
        }
        // To another server a GET may go, though without the password, while a PROPFIND may not.
        // Within the server the same PROPFIND is followed.
        QTest::newRow("a GET redirected to another server is followed without credentials") << QByteArray("GET") << "other" << 302 << true;
        QTest::newRow("a PROPFIND redirected to another server is refused") << QByteArray("PROPFIND") << "other" << 301 << false;
        QTest::newRow("a PROPFIND redirected within the server is followed") << QByteArray("PROPFIND") << "same" << 301 << true;
    }

    void redirectTargets()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, target);
        QFETCH(int, code);
        QFETCH(bool, followed);

        // A file of the user's outside any sync folder.
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        const QString victim = outside.filePath(QStringLiteral("victim.txt"));
        const QByteArray victimContent = "the victim's own content";
        {
            // The block closes the file, so its content is on disk before the job runs.
            QFile file(victim);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(victimContent);
        }

        QUrl targetUrl;
        // The start of the target as the error text must show it. The check further down puts an
        // opening quote before it and expects no closing one, so text may follow.
        QString shown;
        if (target == QLatin1String("file")) {
            targetUrl = QUrl::fromLocalFile(victim);
            shown = targetUrl.toString();
        } else if (target == QLatin1String("data")) {
            targetUrl = QUrl(QStringLiteral("data:text/plain;base64,") + QString::fromLatin1(QByteArray("inline content").toBase64()));
            // Just the prefix is expected, so the check holds however much of the inline data the
            // message repeats.
            shown = QStringLiteral("data:text/plain;base64,");
        } else if (target == QLatin1String("other")) {
            // Points at a page of the second server, which keeps its own request record. That
            // record tells whether the request arrived there.
            targetUrl = _otherUrl;
            targetUrl.setPath(QStringLiteral("/status.php"));
            shown = targetUrl.toString();
        } else if (target == QLatin1String("again")) {
            // The query makes this URL differ from the one requested, so it is not taken for a
            // redirect to itself, while the path still names the same resource. `shown` leaves the
            // query out and so matches a message with or without it.
            targetUrl = davFile(QStringLiteral("a.txt?attempt=2"));
            shown = davFile(QStringLiteral("a.txt")).toString();
        } else {
            targetUrl = davFile(QStringLiteral("b.txt"));
            shown = targetUrl.toString();
        }
        // Once: the request sent again reaches the same path.
        _server->addFault(Fault::on(verb, QStringLiteral("*/a.txt")).redirected(targetUrl.toString(), code).once());

        // These verbs are sent with a body, which must arrive unchanged when the request is
        // repeated. The other verbs run with Body::None.
        const bool withBody = verb == "PUT" || verb == "POST" || verb == "PROPPATCH" || verb == "LOCK";
        Fixtures::LogCapture log;
        Outcome outcome;
        QVERIFY(runJob(new TestJob(account(), &outcome, verb, davFile(QStringLiteral("a.txt")),
            withBody ? TestJob::Body::Bytes : TestJob::Body::None, "the upload's content")));

        QCOMPARE(outcome.finishedCount, 1);
        // Nothing of the user's outside the server changed or was read.
        QFile file(victim);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), victimContent);
        // Had the job opened the local file as its reply, the content could have shown up in the
        // log; an empty match rules that out.
        QCOMPARE(log.matching(QString::fromLatin1(victimContent)), QStringList());
        if (followed) {
            // A status other than the redirect's own shows that the final answer came from the
            // target.
            QVERIFY(outcome.status != code);
            if (target == QLatin1String("other")) {
                const auto sent = _otherServer->state().requests();
                QCOMPARE(sent.size(), 1);
                // The request did reach the second server, but without alice's credentials.
                QVERIFY(sent.first().header("Authorization").isEmpty());
            } else if (withBody) {
                const auto sent = _server->state().requests();
                // The redirected request and its repeat. The second one is checked for the full
                // body, because a body already read to its end would arrive empty.
                QCOMPARE(sent.size(), 2);
                QCOMPARE(sent.at(1).body, QByteArray("the upload's content"));
            }
            return;
        }
        // When refused, the redirect's answer is the job's last one: its code stays as the status,
        // and the error is a protocol failure and not a network one.
        QCOMPARE(outcome.status, code);
        QCOMPARE(outcome.error, QNetworkReply::ProtocolFailure);
        QVERIFY2(outcome.errorText.contains(QStringLiteral("\"") + shown), qPrintable(outcome.errorText));
        QCOMPARE(outcome.networkErrors, 1);
        // One request in total: the original. Nothing was sent on to this server or to the second
        // one after the refusal.
        QCOMPARE(_server->state().requests().size(), 1);
        QVERIFY(_otherServer->state().requests().isEmpty());
        // Whatever the server answered the change with, nothing of it was done.
        auto &files = _server->user(QStringLiteral("alice"))->files();
        // A DELETE or MOVE carried out in spite of the refusal would have removed a.txt, and a PUT
        // would have changed its content.
        QVERIFY(files.find(QStringLiteral("a.txt")));
        QCOMPARE(files.content(files.find(QStringLiteral("a.txt"))), QByteArray("alpha"));
        QCOMPARE(files.content(files.find(QStringLiteral("b.txt"))), QByteArray("beta"));
    }

    // Nothing that proves who the user is leaves for another origin, however
    // the request gets there: not the password, and not the session cookie,
    // which the jar would give any port of the same host.
    void otherOriginsGetNoCredentialsOrCookies_data()
    {
        // `redirected` chooses between reaching the other origin through a redirect and asking for
        // it directly. `otherHost` chooses between another host name and another port. `reached`
        // tells whether a request may arrive there at all; the redirected PROPFIND must not.
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<bool>("redirected");
        QTest::addColumn<bool>("otherHost");
        QTest::addColumn<bool>("reached");

        QTest::newRow("a GET redirected to another host") << QByteArray("GET") << true << true << true;
        QTest::newRow("a GET redirected to another port of the same host") << QByteArray("GET") << true << false << true;
        QTest::newRow("a PROPFIND redirected to another port of the same host is not sent there")
            << QByteArray("PROPFIND") << true << false << false;
        QTest::newRow("a GET sent straight to another port of the same host") << QByteArray("GET") << false << false << true;
        QTest::newRow("a PROPFIND sent straight to another port of the same host") << QByteArray("PROPFIND") << false << false << true;
    }

    void otherOriginsGetNoCredentialsOrCookies()
    {
        QFETCH(QByteArray, verb);
        QFETCH(bool, redirected);
        QFETCH(bool, otherHost);
        QFETCH(bool, reached);

        QUrl target = _url;
        if (otherHost) {
            // The same server on the same port, reached by another name, so the host is the one
            // part of the origin that differs.
            target.setHost(QStringLiteral("localhost"));
        } else {
            // Listens on a further port of the same emulator. Requests to both origins then land
            // in one record, where the port in the URL tells them apart.
            target = _server->listen();
        }
        target.setPath(target.path() + QStringLiteral("/status.php"));

        // Both jobs use this account and so share one cookie jar; the second job would have
        // nothing to leak if it had an account of its own.
        auto acc = account();
        // A session cookie of the origin.
        _server->addFault(Fault::on("GET", QStringLiteral("*/b.txt")).withCookie("session=origin-only; Path=/").once());
        Outcome first;
        // Runs ahead of the real check to put the session cookie into the jar.
        QVERIFY(runJob(new TestJob(acc, &first, "GET", davFile(QStringLiteral("b.txt")))));

        Outcome outcome;
        if (redirected) {
            _server->addFault(Fault::on(verb, QStringLiteral("*/a.txt")).redirected(target.toString(), 301).once());
            QVERIFY(runJob(new TestJob(acc, &outcome, verb, davFile(QStringLiteral("a.txt")))));
            const auto origin = requestsTo(*_server, QStringLiteral("/a.txt"));
            QCOMPARE(origin.size(), 1);
            QCOMPARE(origin.first().header("Authorization"), basicAuthorization("alice", "secret"));
            // Shows that the cookie is in the jar and goes to its own origin, so its absence at
            // the other one below is not due to an empty jar.
            QVERIFY(origin.first().header("Cookie").contains("session=origin-only"));
        } else {
            QVERIFY(runJob(new TestJob(acc, &outcome, verb, target)));
        }

        const auto sentThere = requestsTo(*_server, QStringLiteral("/status.php"));
        // In the row that must not be reached the list is empty, and the loop below has nothing to
        // check.
        QCOMPARE(sentThere.size(), reached ? 1 : 0);
        for (const auto &request : sentThere) {
            QCOMPARE(request.url.port(), target.port());
            // Headers were recorded, so the missing Authorization and Cookie mean that they were
            // not sent, not that the record is blank.
            QVERIFY(!request.headers.isEmpty());
            QVERIFY(request.header("Authorization").isEmpty());
            QVERIFY2(!request.header("Cookie").contains("session=origin-only"), request.header("Cookie").constData());
        }
    }

    // The same port over another scheme is another origin as well: an https
    // account's password never goes out over plain http.
    void theAccountsPortOverPlainHttpGetsNoCredentials()
    {
        Fixtures::ScriptedHttpServer plain([](const Fixtures::ScriptedHttpServer::Request &) {
            return Fixtures::ScriptedHttpServer::Answer{200, "Content-Type: text/plain\r\n", Fixtures::ScriptedHttpServer::repeated("ok", {}, 0, {})};
        });
        QVERIFY(plain.url().isValid());
        auto acc = account();
        QUrl accountUrl = plain.url();
        // The account claims https at the plain server's host and port, while the job asks for the
        // http address. Nothing but the scheme separates the two origins.
        accountUrl.setScheme(QStringLiteral("https"));
        acc->setUrl(accountUrl);

        Outcome outcome;
        QVERIFY(runJob(new TestJob(acc, &outcome, "GET", QUrl(plain.url().toString() + QStringLiteral("/status.php")))));
        QCOMPARE(outcome.status, 200);
        QCOMPARE(plain.requests().size(), 1);
        // Here the headers are one raw block of text. Header names are case-insensitive, so the
        // block is lowered before the search.
        QVERIFY2(!plain.requests().first().headers.toLower().contains("authorization:"), plain.requests().first().headers.constData());
    }

    // A server that moved (the account's URL changed) is the server from
    // then on: the new address gets the credentials, the old one none.
    void aMovedServerIsTheAccountsServerFromThenOn()
    {
        auto acc = account();
        // A second port of the same emulator plays the new address; alice and her files are there
        // as well, so a.txt can be fetched from it.
        const QUrl moved = _server->listen();
        QVERIFY(moved.isValid());
        acc->setUrl(moved);

        Outcome atNew;
        // The DAV address is worked out again from `moved`, since _davUrl still points at the old
        // port.
        QVERIFY(runJob(new TestJob(acc, &atNew, "GET", QUrl(ServerEmulator::davUrl(moved, QStringLiteral("alice")).toString() + QStringLiteral("a.txt")))));
        QCOMPARE(atNew.status, 200);
        Outcome atOld;
        // status.php answers without a login, so a 200 is possible even though no credentials are
        // sent. Using a different path than above also keeps the two requests apart in the shared
        // record.
        QVERIFY(runJob(new TestJob(acc, &atOld, "GET", QUrl(_url.toString() + QStringLiteral("/status.php")))));
        QCOMPARE(atOld.status, 200);

        const auto sentToNew = requestsTo(*_server, QStringLiteral("/a.txt"));
        QCOMPARE(sentToNew.size(), 1);
        // The port proves which address got the request: the new one here with the password, the
        // old one below without it.
        QCOMPARE(sentToNew.first().url.port(), moved.port());
        QCOMPARE(sentToNew.first().header("Authorization"), basicAuthorization("alice", "secret"));
        const auto sentToOld = requestsTo(*_server, QStringLiteral("/status.php"));
        QCOMPARE(sentToOld.size(), 1);
        for (const auto &request : sentToOld) {
            QCOMPARE(request.url.port(), _url.port());
            QVERIFY(request.header("Authorization").isEmpty());
        }
    }

    // Another origin of the same host does not set the cookies the account's
    // server is sent: it could plant a session of its choosing.
    void cookiesOfAnotherOriginStayOutOfTheJar()
    {
        // A further port of the same host. Cookies are not separated by port, so a plain jar would
        // accept this cookie for the account's server too.
        QUrl other = _server->listen();
        other.setPath(other.path() + QStringLiteral("/status.php"));
        auto acc = account();
        _server->addFault(Fault::on("GET", QStringLiteral("*/status.php")).withCookie("session=planted; Path=/").once());
        Outcome planted;
        QVERIFY(runJob(new TestJob(acc, &planted, "GET", other)));
        QCOMPARE(planted.status, 200);

        // The same account and therefore the same jar as above; a planted cookie that had been
        // kept would go out with this request.
        Outcome outcome;
        QVERIFY(runJob(new TestJob(acc, &outcome, "GET", davFile(QStringLiteral("a.txt")))));
        const auto sent = requestsTo(*_server, QStringLiteral("/a.txt"));
        QCOMPARE(sent.size(), 1);
        QVERIFY2(!sent.first().header("Cookie").contains("session=planted"), sent.first().header("Cookie").constData());
    }

    void bodyIsSentAgain_data()
    {
        // `viaRetry` picks the reason for the second sending: a retry of the job when true, a 307
        // from the server when false.
        QTest::addColumn<TestJob::Body>("body");
        QTest::addColumn<bool>("viaRetry");

        QTest::newRow("a byte-array body survives a redirect") << TestJob::Body::Bytes << false;
        QTest::newRow("a device body is rewound for a redirect") << TestJob::Body::Buffer << false;
        QTest::newRow("a multipart body survives a redirect") << TestJob::Body::MultiPart << false;
        QTest::newRow("a byte-array body survives a retry") << TestJob::Body::Bytes << true;
        QTest::newRow("a multipart body survives a retry") << TestJob::Body::MultiPart << true;
    }

    void bodyIsSentAgain()
    {
        QFETCH(TestJob::Body, body);
        QFETCH(bool, viaRetry);

        // 19 bytes repeated 200 times give a body of 3,800 bytes.
        const QByteArray content = QByteArray("the file's content ").repeated(200);
        if (!viaRetry) {
            // 307 keeps the PUT and its body. The added query keeps the target from being the same
            // URL, and once() lets the second request through to be stored.
            _server->addFault(Fault::on("PUT", QStringLiteral("*/up.txt")).redirected(QStringLiteral("up.txt?attempt=2"), 307).once());
        }
        Outcome outcome;
        auto *job = new TestJob(account(), &outcome, "PUT", davFile(QStringLiteral("up.txt")), body, content);
        // Has to be set before runJob(), because the job is gone by the time that returns.
        job->retryOnce = viaRetry;
        QVERIFY(runJob(job));
        // Created, or replaced when the retry wrote the file a second time.
        QVERIFY2(outcome.status == 201 || outcome.status == 204, qPrintable(QString::number(outcome.status)));

        const auto sent = requestsTo(*_server, QStringLiteral("/up.txt"));
        QCOMPARE(sent.size(), 2);
        // contains() and not equality, because a multipart body wraps the content in boundaries
        // and part headers. Comparing the two whole bodies afterwards also requires the repeat to
        // use the same boundary.
        QVERIFY(sent.at(0).body.contains(content));
        QCOMPARE(sent.at(1).body, sent.at(0).body);
        // The repeat counts as a request of its own and gets a new id, whether it comes from a
        // redirect or from a retry.
        QVERIFY(sent.at(0).header("X-Request-ID") != sent.at(1).header("X-Request-ID"));

        auto &files = _server->user(QStringLiteral("alice"))->files();
        QVERIFY(files.find(QStringLiteral("up.txt")));
        QVERIFY(files.content(files.find(QStringLiteral("up.txt"))).contains(content));
    }

    // A sequential device cannot be rewound, so once its data has been sent there is nothing to
    // send a second time. The job must then end with the 307 as a failure, even though the target
    // would be allowed for a body that can be repeated.
    void sequentialBodyIsNotRedirected()
    {
        _server->addFault(Fault::on("PUT", QStringLiteral("*/up.txt")).redirected(QStringLiteral("up.txt?attempt=2"), 307).once());
        Fixtures::LogCapture log;
        Outcome outcome;
        QVERIFY(runJob(new TestJob(account(), &outcome, "PUT", davFile(QStringLiteral("up.txt")), TestJob::Body::Sequential, "data")));

        QCOMPARE(outcome.status, 307);
        QCOMPARE(_server->state().requests().size(), 1);
        QVERIFY(!log.matching(QStringLiteral("cannot redirect request with sequential body")).isEmpty());
        QCOMPARE(outcome.error, QNetworkReply::ProtocolFailure);
        // The whole text is compared, and the URL in it is up.txt without the "?attempt=2" of the
        // target: the query does not appear in the message.
        QCOMPARE(outcome.errorText,
            QStringLiteral("The server redirected the request to \"%1\", where it cannot be sent again.").arg(davFile(QStringLiteral("up.txt")).toString()));
    }

    void userInfoStaysOutOfTheLog()
    {
        // Redirecting to a file that does not exist gives one run with both a redirect and an
        // error, the two occasions on which the URL is logged.
        _server->addFault(Fault::on("GET", QStringLiteral("*/a.txt")).redirected(QStringLiteral("missing.txt")).once());
        QUrl url = davFile(QStringLiteral("a.txt"));
        url.setUserInfo(QStringLiteral("alice:pw-in-url"));

        Fixtures::LogCapture log;
        Outcome outcome;
        QVERIFY(runJob(new TestJob(account(), &outcome, "GET", url)));
        QCOMPARE(outcome.status, 404);
        // These two checks show that the log lines were really written; without them the search
        // for the password would also pass on an empty log.
        QVERIFY(!log.matching(QStringLiteral("Redirecting")).isEmpty());
        QVERIFY(!log.matching(QStringLiteral("Network request error")).isEmpty());
        QCOMPARE(log.matching(QStringLiteral("pw-in-url")), QStringList());
    }

    void timeout_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("errorText");

        // The answer would come after 5,000 ms but the limit is 200 ms, so the job ends with
        // status 0, as no HTTP answer arrived. In the next row 600 ms exceeds the limit of 100 ms
        // too, yet the 200 arrives because time-outs are off.
        QTest::newRow("a silent server is cut off with the time-out text") << true << 5000 << 200 << 0 << timeoutText;
        QTest::newRow("with time-outs off a slow answer is waited for") << false << 600 << 100 << 200 << QString();
    }

    void timeout()
    {
        QFETCH(bool, enabled);
        QFETCH(int, delayMs);
        QFETCH(int, timeoutMs);
        QFETCH(int, status);
        QFETCH(QString, errorText);

        AbstractNetworkJob::enableTimeout = enabled;
        _server->addFault(Fault::on("GET", QStringLiteral("*/a.txt")).withDelay(delayMs).once());
        Outcome outcome;
        auto *job = new TestJob(account(), &outcome, "GET", davFile(QStringLiteral("a.txt")));
        // The job deletes itself when it is done, so its destruction marks the end. `outcome`
        // lives outside the job and can still be read afterwards; `job` cannot.
        QSignalSpy gone(job, &QObject::destroyed);
        job->start();
        job->setTimeout(timeoutMs);
        QVERIFY(gone.wait(10000));

        QCOMPARE(outcome.status, status);
        if (!errorText.isEmpty()) {
            // The cut-off shows as a cancelled operation, but the user gets the time-out text and
            // not one about cancelling.
            QCOMPARE(outcome.error, QNetworkReply::OperationCanceledError);
            QCOMPARE(outcome.errorText, errorText);
        }
    }

    void aTransferThatKeepsReceivingIsNotCutOff()
    {
        // 2,500 bytes, 100 every 100 ms: steady data for about two and a half
        // seconds against a time-out of one and a half. Every piece that
        // arrives starts the time-out again.
        _server->user(QStringLiteral("alice"))->files().writeFile(QStringLiteral("slow.bin"), QByteArray(2500, 's'));
        _server->addFault(Fault::on("GET", QStringLiteral("*/slow.bin")).trickled(100, 100).once());
        Outcome outcome;
        auto *job = new TestJob(account(), &outcome, "GET", davFile(QStringLiteral("slow.bin")));
        QElapsedTimer clock;
        // Started before the job, so the elapsed time covers the whole transfer.
        clock.start();
        QSignalSpy gone(job, &QObject::destroyed);
        job->start();
        job->setTimeout(1500);
        QVERIFY(gone.wait(20000));

        QCOMPARE(outcome.error, QNetworkReply::NoError);
        QCOMPARE(outcome.status, 200);
        // The transfer did outlast the time-out (24 pauses of 100 ms at least).
        QVERIFY(clock.elapsed() >= 2400);
    }

    // The job is not started, so there is no reply to abort or to finish. The time-out set by
    // setTimeout() alone must still delete the job, and it does so without a finished call.
    void timeoutWithoutReplyDeletesTheJob()
    {
        Outcome outcome;
        auto *job = new TestJob(account(), &outcome, "GET", davFile(QStringLiteral("a.txt")));
        QSignalSpy gone(job, &QObject::destroyed);
        job->setTimeout(50);
        QVERIFY(gone.wait(5000));
        QCOMPARE(outcome.finishedCount, 0);
    }

    void newJobTimeoutFollowsHttpTimeout_data()
    {
        QTest::addColumn<int>("httpTimeout");
        QTest::addColumn<qint64>("msec");

        // The setting is in seconds and the job's time-out in milliseconds: 30 becomes 30,000, and
        // 0 stands for no setting and gives 300,000.
        QTest::newRow("no setting means five minutes") << 0 << qint64(300000);
        QTest::newRow("a setting in seconds") << 30 << qint64(30000);
    }

    void newJobTimeoutFollowsHttpTimeout()
    {
        QFETCH(int, httpTimeout);
        QFETCH(qint64, msec);

        // The setting is static and read when a job is constructed, so it needs to be in place
        // just for that. It is restored before the comparison because a failing QCOMPARE returns
        // at once and would leave the value behind for later tests.
        const int saved = AbstractNetworkJob::httpTimeout;
        AbstractNetworkJob::httpTimeout = httpTimeout;
        Outcome outcome;
        TestJob job(account(), &outcome, "GET", davFile(QStringLiteral("a.txt")));
        AbstractNetworkJob::httpTimeout = saved;
        QCOMPARE(job.timeoutMsec(), msec);
    }

    void errorText_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("errorHeader");
        QTest::addColumn<QString>("text");

        // Status 0 stands for a connection dropped without an answer. The rows cover a status with
        // its own text, one without, a text sent by the server, and no status at all.
        QTest::newRow("a 404 tells the user that the file is gone") << 404 << QByteArray() << notFoundText;
        QTest::newRow("a 418 has no text of its own") << 418 << QByteArray() << genericText;
        QTest::newRow("a 513 has a text of its own") << 513 << QByteArray() << noPermissionText;
        // The umlaut also checks that the header's bytes are decoded as UTF-8.
        QTest::newRow("the server's own text beats the table") << 503 << QByteArray("Wartung läuft") << QStringLiteral("Wartung läuft");
        QTest::newRow("a dropped connection gets the generic text") << 0 << QByteArray() << genericText;
    }

    void errorText()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, errorHeader);
        QFETCH(QString, text);

        Fault fault = Fault::on("GET", QStringLiteral("*/a.txt"));
        if (status) {
            // The calls change `fault` itself, so it can be put together step by step before it is
            // queued.
            fault.withStatus(status);
        } else {
            fault.dropped();
        }
        if (!errorHeader.isEmpty()) {
            fault.withHeader("FH-ErrorString", errorHeader);
        }
        _server->addFault(fault);

        Outcome outcome;
        QVERIFY(runJob(new TestJob(account(), &outcome, "GET", davFile(QStringLiteral("a.txt")))));
        QCOMPARE(outcome.status, status);
        QCOMPARE(outcome.errorText, text);
        QVERIFY(outcome.networkErrorFirst);
    }

    void errorStringParsingBody_data()
    {
        QTest::addColumn<QByteArray>("errorHeader");
        QTest::addColumn<QString>("text");

        QTest::newRow("the message of the server's error body is shown") << QByteArray() << QStringLiteral("Quota exceeded");
        QTest::newRow("the server's own text beats the body") << QByteArray("Out of space") << QStringLiteral("Out of space");
    }

    void errorStringParsingBody()
    {
        QFETCH(QByteArray, errorHeader);
        QFETCH(QString, text);

        const QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                "<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://stratovel.org/ns\">"
                                "<s:exception>Sabre\\DAV\\Exception\\InsufficientStorage</s:exception>"
                                "<s:message>Quota exceeded</s:message></d:error>";
        Fault fault = Fault::on("GET", QStringLiteral("*/a.txt")).withStatus(507, body, "application/xml; charset=utf-8");
        if (!errorHeader.isEmpty()) {
            fault.withHeader("FH-ErrorString", errorHeader);
        }
        _server->addFault(fault);

        QString parsed;
        QByteArray readBody;
        Outcome outcome;
        auto *job = new TestJob(account(), &outcome, "GET", davFile(QStringLiteral("a.txt")));
        // The body has to be read while the reply still exists, so this happens inside the
        // networkError signal; after runJob() the job is gone. The captured locals outlive the job
        // for the same reason.
        connect(job, &AbstractNetworkJob::networkError, this, [&](QNetworkReply *) {
            parsed = job->errorStringParsingBody(&readBody);
        });
        QVERIFY(runJob(job));
        QCOMPARE(parsed, text);
        // The raw body is handed back in both rows, even in the one where the header's text wins
        // over the message in it.
        QCOMPARE(readBody, body);
    }

    void extractErrorMessage_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("exception");

        // Elements are found by their local name, so prefixes and namespace URIs make no
        // difference; a later row has no namespace at all.
        QTest::newRow("message and exception in any namespace")
            << QByteArray("<d:error xmlns:d=\"DAV:\" xmlns:s=\"x\"><s:exception>E</s:exception><s:message>M</s:message></d:error>")
            << "M" << "E";
        // An empty message counts as none, and the exception's name takes its place, which is why
        // both columns hold the same word.
        QTest::newRow("an empty message gives the exception")
            << QByteArray("<error><message/><exception>Locked</exception></error>") << "Locked" << "Locked";
        QTest::newRow("a root element other than error gives nothing")
            << QByteArray("<response><message>M</message></response>") << QString() << QString();
        // JSON does not parse as XML, so both results are empty and errorMessage() below keeps its
        // plain base text.
        QTest::newRow("a JSON body gives nothing") << QByteArray("{\"message\": \"M\"}") << QString() << QString();
    }

    void extractErrorMessage()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, exception);

        QCOMPARE(FHX::extractErrorMessage(body), message);
        QCOMPARE(FHX::extractException(body), exception);
        // The message is added in parentheses: "Failed" with "M" gives "Failed (M)", while an
        // empty message leaves "Failed" without empty brackets.
        QCOMPARE(FHX::errorMessage(QStringLiteral("Failed"), body), message.isEmpty() ? QStringLiteral("Failed") : QStringLiteral("Failed (%1)").arg(message));
    }

    void unauthorizedReply_data()
    {
        QTest::addColumn<bool>("ignoreCredentialFailure");
        QTest::addColumn<int>("invalidCredentials");

        QTest::newRow("a 401 makes the account's credentials invalid") << false << 1;
        QTest::newRow("a job that ignores credential failures leaves them alone") << true << 0;
    }

    void unauthorizedReply()
    {
        QFETCH(bool, ignoreCredentialFailure);
        QFETCH(int, invalidCredentials);

        // The wrong password is what makes the server answer 401; no fault is queued here.
        auto acc = account(QStringLiteral("wrong"));
        QSignalSpy invalid(acc.data(), &Account::invalidCredentials);
        Outcome outcome;
        auto *job = new TestJob(acc, &outcome, "GET", davFile(QStringLiteral("a.txt")));
        job->setIgnoreCredentialFailure(ignoreCredentialFailure);
        QVERIFY(runJob(job));

        QCOMPARE(outcome.status, 401);
        // The job reports its own error in both rows. The flag decides just whether the account
        // announces that its credentials are invalid.
        QCOMPARE(outcome.networkErrors, 1);
        QVERIFY(outcome.networkErrorFirst);
        QCOMPARE(invalid.size(), invalidCredentials);
    }

    void strictTransportSecurityText_data()
    {
        QTest::addColumn<bool>("expired");
        QTest::addColumn<QString>("text");

        // The two rows differ in the policy's expiry alone: one hour ahead gives the strict text,
        // one minute in the past gives the generic one.
        QTest::newRow("an untrusted certificate of a strict host gets its own text") << false << hstsText;
        QTest::newRow("an expired policy does not count") << true << genericText;
    }

    void strictTransportSecurityText()
    {
        QFETCH(bool, expired);
        QFETCH(QString, text);

        // Without trust in the emulator's certificate and without a handler to
        // ask, the handshake fails. Policies are kept for host names only.
        QUrl url = davFile(QStringLiteral("a.txt"));
        url.setHost(QStringLiteral("localhost"));
        auto acc = account(QStringLiteral("secret"), false);
        const QDateTime expiry = QDateTime::currentDateTimeUtc().addSecs(expired ? -60 : 3600);
        // The policy goes into the account's own network manager before the job starts, under the
        // host name the job is about to ask for.
        acc->networkAccessManager()->addStrictTransportSecurityHosts({QHstsPolicy(expiry, {}, url.host())});

        Outcome outcome;
        QVERIFY(runJob(new TestJob(acc, &outcome, "GET", url)));
        // The handshake fails in the same way in both rows, so the error text is the one thing the
        // policy changes.
        QCOMPARE(outcome.error, QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(outcome.errorText, text);
    }
};

// Runs the tests with an event loop but without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TestAbstractNetworkJob)
#include "tst_abstractnetworkjob.moc"
