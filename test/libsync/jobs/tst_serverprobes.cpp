// The server probes against the server emulator over loopback HTTPS: the
// "status.php" probe with its redirects and subfolder retry, the choice of the
// login method, and the redirect check of the cost-free URL.

#include "account/account.h"
#include "jobs/checkredirectcostfreeurljob.h"
#include "jobs/checkserverjob.h"
#include "config/configfile.h"
#include "jobs/determineauthtypejob.h"

#include "accountfixture.h"
#include "serverfixture.h"
#include "debugoutput.h"
#include "logcapture.h"
#include "jobfixture.h"

#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkProxy>
#include <QtTest/QtTest>

#include <optional>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::Fault;
using FHX::Emulator::ServerEmulator;

// Declares the type for the data tables. With it QList<Fault>, the column type in
// redirects_data(), is known to the metatype system as well.
Q_DECLARE_METATYPE(FHX::Emulator::Fault)

namespace {

// What a CheckServerJob reported; filled while the job still exists.
struct ProbeOutcome
{
    // Takes one entry for each signal. The tests compare the whole list with a single entry, which
    // also proves that the probe did not report a second result.
    QStringList signals;
    QUrl url;
    QJsonObject info;
    // -1 means that instanceNotFound did not come; 0 means that it came with a reply that has no
    // HTTP status.
    int notFoundStatus = -1;
    QNetworkReply::NetworkError notFoundError = QNetworkReply::NoError;
    QUrl timeoutUrl;
    // False if the job was still there when the wait ended. The signals alone would not show that.
    bool ended = false;
};

// Runs a probe that has not been started yet and collects whichever of its three results it
// reports. Values are copied inside the slots, since the reply and the job are not available after
// the run. The job is the context of the connections, so they end with it.
ProbeOutcome runProbe(CheckServerJob *job)
{
    ProbeOutcome outcome;
    QObject::connect(job, &CheckServerJob::instanceFound, job, [&outcome](const QUrl &url, const QJsonObject &info) {
        outcome.signals.append(QStringLiteral("found"));
        outcome.url = url;
        outcome.info = info;
    });
    QObject::connect(job, &CheckServerJob::instanceNotFound, job, [&outcome](QNetworkReply *reply) {
        outcome.signals.append(QStringLiteral("not found"));
        outcome.notFoundStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        outcome.notFoundError = reply->error();
    });
    QObject::connect(job, &CheckServerJob::timeout, job, [&outcome](const QUrl &url) {
        outcome.signals.append(QStringLiteral("timeout"));
        outcome.timeoutUrl = url;
    });
    outcome.ended = JobFixture::runUntilGone(job);
    return outcome;
}

// Takes the URL by value and replaces its whole path, so the caller's URL keeps its own while
// scheme, host and port are carried over.
QUrl withPath(QUrl url, const QString &path)
{
    url.setPath(path);
    return url;
}

} // namespace

// One emulator serves all the tests, and its options, capabilities and version decide how it
// answers, while faults replace single answers. The tests change these, run one job to its end and
// compare its signals with the recorded requests. Because the settings are shared, init() has to
// put back whatever a test may alter; a test that changes a further setting must have it reset
// there.
class TestServerProbes : public QObject
{
    Q_OBJECT

private:
    ServerEmulator *_server = nullptr;
    QUrl _url;
    // A copy of the emulator's initial capabilities, from which init() restores them. Without it
    // the desktop-login capability set by one row of authType() would still apply in the next.
    QJsonObject _capabilities;
    // Holds the configuration for the whole run and is deleted with the test object. The tests
    // write to ConfigFile, which must not reach the settings of the person running them.
    QTemporaryDir _configDir;

    AccountPtr account()
    {
        return makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
    }

    QByteArray statusJson(bool installed = true)
    {
        return QJsonDocument(QJsonObject{
                                 {QStringLiteral("installed"), installed},
                                 {QStringLiteral("maintenance"), false},
                                 {QStringLiteral("version"), QStringLiteral("30.0.5.1")},
                                 {QStringLiteral("versionstring"), QStringLiteral("30.0.5")},
                             })
            .toJson(QJsonDocument::Compact);
    }

private Q_SLOTS:
    // The configuration directory is set before anything else, because init() already writes
    // through ConfigFile. The version set here is the one serverFoundAtItsUrl() expects, and the
    // capabilities are copied before a test can change them.
    void initTestCase()
    {
        QVERIFY(_configDir.isValid());
        QVERIFY(ConfigFile::setConfDir(_configDir.path()));
        _server = ServerFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        _server->state().setVersion(QStringLiteral("30.0.5.1"));
        _capabilities = _server->state().capabilities();
    }

    // Runs before each test and each data row. Assigning a new ServerOptions resets all the
    // options at once, including any added later, while the forced login flow lives in the
    // configuration file and has to be cleared separately.
    void init()
    {
        _server->state().clearRequests();
        _server->state().faults().clear();
        _server->state().options() = Emulator::ServerOptions();
        _server->state().setCapabilities(_capabilities);
        ConfigFile().setForceLoginV2(false);
    }

    // --- status.php ---

    void serverFoundAtItsUrl()
    {
        // Kept in a variable because the test reads the certificate chain and the cipher from the
        // account after the probe has ended.
        auto acc = account();
        const auto outcome = runProbe(new CheckServerJob(acc));
        QVERIFY(outcome.ended);
        QCOMPARE(outcome.signals, QStringList{QStringLiteral("found")});
        // The reported URL is the base of the server, without the "/status.php" that the probe
        // requested.
        QCOMPARE(outcome.url, _url);
        QVERIFY(CheckServerJob::installed(outcome.info));
        QCOMPARE(CheckServerJob::version(outcome.info), QStringLiteral("30.0.5.1"));
        QCOMPARE(CheckServerJob::versionString(outcome.info), QStringLiteral("30.0.5"));

        // The connection view of the account shows this connection.
        QVERIFY(!acc->_peerCertificateChain.isEmpty());
        // The chain starts with the certificate of the server itself, so its first entry must be
        // the emulator's.
        QCOMPARE(acc->_peerCertificateChain.first(), _server->certificate());
        QVERIFY(!acc->_sessionCipher.isNull());

        const auto sent = _server->state().requests();
        // A server found at the first attempt must not cause a second request to the subfolder.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, QByteArray("GET"));
        QCOMPARE(sent.first().url.path(), QStringLiteral("/status.php"));
    }

    void serverInTheSubfolderIsReportedThere()
    {
        // Makes the emulator answer below the subfolder instead of at the root, so the first
        // request fails and the probe has to try again.
        _server->state().options().statusInSubfolder = true;
        const auto outcome = runProbe(new CheckServerJob(account()));
        QCOMPARE(outcome.signals, QStringList{QStringLiteral("found")});
        // The caller must get the URL under which the server answered.
        QCOMPARE(outcome.url, withPath(_url, QStringLiteral("/stratovel")));

        const auto sent = _server->state().requests();
        // The order matters: the root is asked first and the subfolder only after that has failed.
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(0).url.path(), QStringLiteral("/status.php"));
        QCOMPARE(sent.at(1).url.path(), QStringLiteral("/stratovel/status.php"));
    }

    void serverNotFound_data()
    {
        // A default Fault has an empty path, which serverNotFound() takes as "plan no fault". The
        // installed column sets the emulator's own answer and matters only in the first row, as
        // the others replace that answer.
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<int>("httpStatus");

        QTest::newRow("a server that is not installed") << Fault() << false << 200;
        // The leading asterisk lets the pattern match the root and the subfolder. With
        // "/status.php" alone the second attempt would not be covered.
        QTest::newRow("status.php missing in both places") << Fault::on("GET", QStringLiteral("*status.php")).withStatus(404) << true << 404;
        QTest::newRow("a server error") << Fault::on("GET", QStringLiteral("/status.php")).withStatus(500) << true << 500;
        QTest::newRow("a page that is no JSON")
            << Fault::on("GET", QStringLiteral("/status.php")).withStatus(200, "<html><body>Welcome</body></html>", "text/html") << true << 200;
        QTest::newRow("an empty answer") << Fault::on("GET", QStringLiteral("/status.php")).withStatus(200, QByteArray(), "application/json") << true << 200;
        QTest::newRow("JSON without installed")
            << Fault::on("GET", QStringLiteral("/status.php")).withStatus(200, R"({"version":"30.0.5.1"})", "application/json") << true << 200;
        // The document is valid but 5031 bytes long: 29 before the padding, 5000 of padding and 2
        // after it. Cut at 4096 bytes it ends inside the string, so it does not parse, although
        // "installed" stands at its start.
        QTest::newRow("JSON longer than the first 4096 bytes")
            << Fault::on("GET", QStringLiteral("/status.php"))
                   .withStatus(200, R"({"installed":true,"padding":")" + QByteArray(5000, 'x') + R"("})", "application/json")
            << true << 200;
    }

    void serverNotFound()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, installed);
        QFETCH(int, httpStatus);

        if (!fault.path.isEmpty()) {
            _server->addFault(fault);
        }
        _server->state().options().installed = installed;
        const auto outcome = runProbe(new CheckServerJob(account()));
        QVERIFY(outcome.ended);
        QCOMPARE(outcome.signals, QStringList{QStringLiteral("not found")});
        // A status of 200 together with "not found" means that HTTP succeeded and the content was
        // rejected. Callers cannot judge by the status alone.
        QCOMPARE(outcome.notFoundStatus, httpStatus);
    }

    // Without an answer the subfolder cannot help either: the probe ends with "not found", status
    // 0 and a network error in the reply, which is how a caller can tell it from a wrong page.
    void droppedConnectionIsNotFound()
    {
        _server->addFault(Fault::on("GET", QStringLiteral("/status.php")).dropped());
        const auto outcome = runProbe(new CheckServerJob(account()));
        QCOMPARE(outcome.signals, QStringList{QStringLiteral("not found")});
        QCOMPARE(outcome.notFoundStatus, 0);
        QVERIFY(outcome.notFoundError != QNetworkReply::NoError);
    }

    void redirects_data()
    {
        // The faults form the chain of redirects. An empty serverPath means that the probe must
        // report the URL it started with, even though it followed the redirects.
        QTest::addColumn<QList<Fault>>("faults");
        QTest::addColumn<QString>("serverPath");

        const QString root = QStringLiteral("/status.php");
        // The new base is what remains of the target without "/status.php": "/cloud/status.php"
        // gives "/cloud".
        QTest::newRow("a permanent move of status.php moves the server")
            << QList<Fault>{Fault::on("GET", root).redirected(QStringLiteral("/cloud/status.php"), 301)} << QStringLiteral("/cloud");
        QTest::newRow("308 counts as a permanent move")
            << QList<Fault>{Fault::on("GET", root).redirected(QStringLiteral("/cloud/status.php"), 308)} << QStringLiteral("/cloud");
        QTest::newRow("two permanent moves move it twice")
            << QList<Fault>{Fault::on("GET", root).redirected(QStringLiteral("/a/status.php"), 301),
                   Fault::on("GET", QStringLiteral("/a/status.php")).redirected(QStringLiteral("/b/status.php"), 301)}
            << QStringLiteral("/b");
        QTest::newRow("307 never moves the server")
            << QList<Fault>{Fault::on("GET", root).redirected(QStringLiteral("/cloud/status.php"), 307)} << QString();
        QTest::newRow("303 never moves the server")
            << QList<Fault>{Fault::on("GET", root).redirected(QStringLiteral("/cloud/status.php"), 303)} << QString();
        // The 302 comes first, so the 301 after it no longer counts. The probe still follows both
        // and finds the server, but reports the original URL.
        QTest::newRow("a temporary redirect stops later permanent ones")
            << QList<Fault>{Fault::on("GET", root).redirected(QStringLiteral("/tmp/status.php"), 302),
                   Fault::on("GET", QStringLiteral("/tmp/status.php")).redirected(QStringLiteral("/cloud/status.php"), 301)}
            << QString();
        // The target "/info/state" does not end in "/status.php", so no base URL can be derived
        // from it. The answer found there is accepted and the URL stays as it was.
        QTest::newRow("a permanent move elsewhere is followed but moves nothing")
            << QList<Fault>{Fault::on("GET", root).redirected(QStringLiteral("/info/state"), 301),
                   Fault::on("GET", QStringLiteral("/info/state")).withStatus(200, R"({"installed":true,"version":"30.0.5.1"})", "application/json")}
            << QString();
    }

    void redirects()
    {
        QFETCH(QList<Fault>, faults);
        QFETCH(QString, serverPath);

        for (const Fault &fault : faults) {
            _server->addFault(fault);
        }
        auto acc = account();
        const auto outcome = runProbe(new CheckServerJob(acc));
        QCOMPARE(outcome.signals, QStringList{QStringLiteral("found")});
        QCOMPARE(outcome.url, serverPath.isEmpty() ? _url : withPath(_url, serverPath));
        // The probe only reports; the caller decides about the account.
        QCOMPARE(acc->url(), _url);
    }

    void tenRedirectsAreTooMany()
    {
        // Nine redirects are followed; the tenth answer is the probe's result.
        for (int i = 0; i < 10; ++i) {
            // Builds the chain /status.php, /r1/status.php and so on: for i = 0 the root leads to
            // /r1, for i = 9 /r9 leads to /r10, which must never be requested.
            const QString from = i == 0 ? QStringLiteral("/status.php") : QStringLiteral("/r%1/status.php").arg(i);
            _server->addFault(Fault::on("GET", from).redirected(QStringLiteral("/r%1/status.php").arg(i + 1), 301));
        }
        const auto outcome = runProbe(new CheckServerJob(account()));
        QCOMPARE(outcome.signals, QStringList{QStringLiteral("not found")});
        QCOMPARE(outcome.notFoundStatus, 301);
        // The root and /r1 to /r9 make ten requests. The last answer is itself a 301, which is why
        // 301 is the status reported above.
        QCOMPARE(_server->state().requests().size(), 10);
    }

    // A time-out has a signal of its own and must not be followed by "not found". It carries the
    // URL that was requested, including "/status.php", and not the base URL that instanceFound
    // gives.
    void timeoutReportsTheUrl()
    {
        _server->addFault(Fault::on("GET", QStringLiteral("/status.php")).withDelay(5000));
        auto *job = new CheckServerJob(account());
        job->setTimeout(300);
        const auto outcome = runProbe(job);
        QVERIFY(outcome.ended);
        QCOMPARE(outcome.signals, QStringList{QStringLiteral("timeout")});
        QCOMPARE(outcome.timeoutUrl, withPath(_url, QStringLiteral("/status.php")));
    }

    // --- the login method ---

    void authType_data()
    {
        // The rows fix which input wins. A public link gives Basic even with the desktop-login
        // capability, and a basic challenge gives Basic for 15.0.3 and 20.0.0 alike. Forcing flow
        // 2 beats the capability, and the capability beats the version: 20.0.0 alone gives flow 2,
        // with the capability the web view, and with both set flow 2 again.
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<bool>("basicChallenge");
        QTest::addColumn<bool>("desktopLogin");
        QTest::addColumn<bool>("forceLoginV2");
        QTest::addColumn<bool>("capabilitiesFail");
        QTest::addColumn<bool>("publicLink");
        QTest::addColumn<DetermineAuthTypeJob::AuthType>("expected");

        using A = DetermineAuthTypeJob;
        QTest::newRow("a 15.0.3 server with an open front page offers the web view") << QStringLiteral("15.0.3") << false << false << false << false << false << A::WebViewFlow;
        QTest::newRow("the same with flow 2 forced offers flow 2") << QStringLiteral("15.0.3") << false << false << true << false << false << A::LoginFlowV2;
        QTest::newRow("a basic challenge on the front page wins") << QStringLiteral("15.0.3") << true << false << false << false << false << A::Basic;
        QTest::newRow("a 20.0.0 server offers flow 2") << QStringLiteral("20.0.0") << false << false << false << false << false << A::LoginFlowV2;
        QTest::newRow("a 20.0.0 server with a basic challenge") << QStringLiteral("20.0.0") << true << false << false << false << false << A::Basic;
        QTest::newRow("a desktop-login capability asks for the web view") << QStringLiteral("20.0.0") << false << true << false << false << false << A::WebViewFlow;
        QTest::newRow("a desktop-login capability yields to forced flow 2") << QStringLiteral("20.0.0") << false << true << true << false << false << A::LoginFlowV2;
        QTest::newRow("an old server whose capabilities fail") << QStringLiteral("11.0.0") << false << false << false << true << false << A::Basic;
        // An empty version tells the job nothing about the login flows, so it has to choose the
        // method that needs none of them.
        QTest::newRow("an unknown version falls back to basic") << QStringLiteral("") << false << false << false << false << false << A::Basic;
        QTest::newRow("a public share link is always basic") << QStringLiteral("20.0.0") << false << true << false << false << true << A::Basic;
    }

    void authType()
    {
        QFETCH(QString, serverVersion);
        QFETCH(bool, basicChallenge);
        QFETCH(bool, desktopLogin);
        QFETCH(bool, forceLoginV2);
        QFETCH(bool, capabilitiesFail);
        QFETCH(bool, publicLink);
        QFETCH(DetermineAuthTypeJob::AuthType, expected);

        _server->state().options().basicChallengeOnRoot = basicChallenge;
        // Set only for the rows that need it, so the others run with the emulator's initial
        // capabilities, which init() has just restored.
        if (desktopLogin) {
            _server->state().setCapability(QStringLiteral("globalscale/desktoplogin"), 1);
        }
        if (capabilitiesFail) {
            // The leading asterisk covers the endpoint whatever stands before
            // "/cloud/capabilities".
            _server->addFault(Fault::on("GET", QStringLiteral("*/cloud/capabilities")).withStatus(500));
        }
        // Goes to the temporary configuration and must be written before the job runs, as it is
        // one of the inputs of the decision.
        ConfigFile().setForceLoginV2(forceLoginV2);

        auto acc = account();
        if (publicLink) {
            acc->setUrl(withPath(_url, QStringLiteral("/s/Xk3fP9aQ")));
        }
        acc->setServerVersion(serverVersion);

        auto *job = new DetermineAuthTypeJob(acc);
        QSignalSpy decided(job, &DetermineAuthTypeJob::authType);
        QVERIFY(JobFixture::runUntilGone(job));
        // One decision only, although the job sends several probes and could otherwise answer
        // after each.
        QCOMPARE(decided.size(), 1);
        QCOMPARE(decided.first().first().value<DetermineAuthTypeJob::AuthType>(), expected);
    }

    void authTypeProbesAskAnonymously()
    {
        auto acc = account();
        acc->setServerVersion(QStringLiteral("30.0.5"));
        auto *job = new DetermineAuthTypeJob(acc);
        QVERIFY(JobFixture::runUntilGone(job));

        const auto sent = _server->state().requests();
        // The capabilities, the front page and the WebDAV root are each asked once. The loop
        // recognises them by path and method and not by position, so the test does not depend on
        // the order in which they arrive.
        QCOMPARE(sent.size(), 3);
        for (const auto &request : sent) {
            if (request.url.path() == QLatin1String("/ocs/v2.php/cloud/capabilities")) {
                QCOMPARE(request.method, QByteArray("GET"));
                QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
                QCOMPARE(QUrlQuery(request.url).queryItemValue(QStringLiteral("format")), QStringLiteral("json"));
                // The capabilities request is the exception and carries the credentials. The other
                // two must not, because a server sends its challenge to a request without valid
                // credentials, and the challenge is what those probes look for.
                QVERIFY(!request.header("Authorization").isEmpty());
            } else if (request.method == "GET") {
                QCOMPARE(request.url.path(), QStringLiteral("/"));
                QVERIFY(request.header("Authorization").isEmpty());
            } else {
                QCOMPARE(request.method, QByteArray("PROPFIND"));
                QCOMPARE(request.url.path(), QStringLiteral("/remote.php/dav/files/alice/"));
                QVERIFY(request.header("Authorization").isEmpty());
                QVERIFY(request.body.isEmpty());
            }
        }
    }

    // The job must come to a decision without a single answer. The version is already set on the
    // account, so 20.0.0 still leads to flow 2, the same result as in authType() with a server
    // that answers.
    void authTypeSurvivesFailedProbes()
    {
        // Every probe loses its connection: each counts as its fallback answer.
        _server->addFault(Fault::on(QByteArray(), QStringLiteral("*")).dropped());
        auto acc = account();
        acc->setServerVersion(QStringLiteral("20.0.0"));
        auto *job = new DetermineAuthTypeJob(acc);
        QSignalSpy decided(job, &DetermineAuthTypeJob::authType);
        QVERIFY(JobFixture::runUntilGone(job));
        QCOMPARE(decided.size(), 1);
        QCOMPARE(decided.first().first().value<DetermineAuthTypeJob::AuthType>(), DetermineAuthTypeJob::LoginFlowV2);
    }

    // Whoever hears the answer may drop what owns the job (an account
    // removed as it signs out): the job is then gone with it, and nothing
    // of it is touched afterwards.
    void authTypeListenerMayDeleteTheJobsOwner()
    {
        auto acc = account();
        acc->setServerVersion(QStringLiteral("30.0.5"));
        auto *owner = new QObject;
        // A QPointer becomes null when its object is destroyed, so the test can check both objects
        // without touching freed memory.
        QPointer<QObject> ownerAlive(owner);
        // The owner is the parent of the job, so deleting it deletes the job too.
        auto *job = new DetermineAuthTypeJob(acc, owner);
        QPointer<DetermineAuthTypeJob> jobAlive(job);
        int answers = 0;
        // The slot deletes the sender while its signal is still being delivered. That is the case
        // under test: after emitting authType the job may not use its own members. The context is
        // the test object, which outlives both.
        connect(job, &DetermineAuthTypeJob::authType, this, [&answers, owner] {
            ++answers;
            delete owner;
        });
        job->start();
        // Runs the event loop until the answer is there, for at most 30 s. The helpers that wait
        // for a job to go are not used, because here the listener and not the job itself ends its
        // life.
        QTRY_COMPARE_WITH_TIMEOUT(answers, 1, 30000);
        QVERIFY(!ownerAlive);
        QVERIFY(!jobAlive);
        // Whatever the job left queued for itself must not reach it now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Delivers what is still queued. A leftover call into the deleted job would show up here,
        // within this test, and not in a later one.
        QCoreApplication::processEvents();
    }

    // --- the cost-free URL ---

    void costFreeUrl_data()
    {
        // As in serverNotFound_data(), a default Fault stands for no fault, so the first row gets
        // the emulator's own 204.
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("redirectLogged");

        const QString path = QStringLiteral("/index.php/204");
        QTest::newRow("a direct answer is 204") << Fault() << 204 << false;
        // Only the two rows made with redirected() expect a log line; the 300 and the 308 below
        // are reported by their status alone.
        QTest::newRow("a 302 is reported and logged") << Fault::on("GET", path).redirected(QStringLiteral("/login"), 302) << 302 << true;
        QTest::newRow("a 301 is reported and logged") << Fault::on("GET", path).redirected(QStringLiteral("/elsewhere/index.php/204"), 301) << 301 << true;
        QTest::newRow("a 300 is reported without the log") << Fault::on("GET", path).withStatus(300) << 300 << false;
        QTest::newRow("a 308 is reported without the log") << Fault::on("GET", path).withStatus(308) << 308 << false;
    }

    void costFreeUrl()
    {
        QFETCH(Fault, fault);
        QFETCH(int, status);
        QFETCH(bool, redirectLogged);

        if (!fault.path.isEmpty()) {
            _server->addFault(fault);
        }
        // Debug lines of the redirect check, whatever the logging rules of the run say.
        std::optional<Fixtures::DebugOutput> debugOutput(std::in_place, "stratovel.sync.networkjob.checkredirectcostfreeurl");
        // Has to be in place before the job runs, or the redirect line would be missed.
        Fixtures::LogCapture log;
        auto *job = new CheckRedirectCostFreeUrlJob(account());
        QSignalSpy finished(job, &CheckRedirectCostFreeUrlJob::jobFinished);
        QVERIFY(JobFixture::runUntilGone(job));
        // Ends the extra debug output as soon as the job is gone. The captured lines are already
        // in the log and can still be searched.
        debugOutput.reset();

        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), status);
        QCOMPARE(!log.matching(QStringLiteral("Redirecting cost-free URL")).isEmpty(), redirectLogged);
        // Redirects are reported, never followed.
        QCOMPARE(_server->state().requests().size(), 1);
        QCOMPARE(_server->state().requests().first().url.path(), QStringLiteral("/index.php/204"));
    }

    // A time-out gives both signals: first timeout with the requested URL, then jobFinished with
    // 0, as there was no HTTP answer. A listener of jobFinished is therefore called in this case
    // too and must accept 0 as a status.
    void costFreeUrlTimeout()
    {
        _server->addFault(Fault::on("GET", QStringLiteral("/index.php/204")).withDelay(5000));
        auto *job = new CheckRedirectCostFreeUrlJob(account());
        job->setTimeout(300);
        // Both slots write to one list, which is the only way to check the order across two
        // signals; two separate spies would give just the counts.
        QStringList order;
        QUrl timeoutUrl;
        int status = -1;
        connect(job, &CheckRedirectCostFreeUrlJob::timeout, this, [&](const QUrl &url) {
            order.append(QStringLiteral("timeout"));
            timeoutUrl = url;
        });
        connect(job, &CheckRedirectCostFreeUrlJob::jobFinished, this, [&](int code) {
            order.append(QStringLiteral("finished"));
            status = code;
        });
        QVERIFY(JobFixture::runUntilGone(job));
        QCOMPARE(order, QStringList({QStringLiteral("timeout"), QStringLiteral("finished")}));
        QCOMPARE(timeoutUrl, withPath(_url, QStringLiteral("/index.php/204")));
        QCOMPARE(status, 0);
    }
};

// The probes need an event loop but no display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestServerProbes)
#include "tst_serverprobes.moc"
