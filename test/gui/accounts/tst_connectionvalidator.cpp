// One connection check against the server emulator over loopback HTTPS: how
// each kind of server answer becomes the check's status and error texts, and
// what the check writes into the account.

#include "accounts/accountstate.h"
#include "accounts/connectionvalidator.h"

#include "account/account.h"

#include "accountfixture.h"
#include "connectionfixture.h"
#include "logcapture.h"
#include "tempfiles.h"
#include "testcertificate.h"

#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QTcpServer>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <functional>

using namespace FHX;
using namespace FHX::Emulator;

namespace {

// Credentials that never finish a read from the store, so that the account
// state never starts a check of its own beside the one under test.
class QuietCredentials : public AccountFixture::TestCredentials
{
public:
    using TestCredentials::TestCredentials;
    // The empty body leaves a started read unanswered, since nothing here reports success or
    // failure. The user name and password still come from the inherited constructor.
    void fetchFromKeychain(const QString &) override { }
};

using ServerSetup = std::function<void(ServerEmulator &server, const QUrl &url)>;

} // namespace

// Lets a setup function travel in a QVariant, which addColumn and QFETCH need to carry it from a
// data row to its test. The macro has to stand at global scope, outside the unnamed namespace, and
// before the first addColumn<ServerSetup>.
Q_DECLARE_METATYPE(ServerSetup)

class TestConnectionValidator : public QObject
{
    Q_OBJECT

private:
    // Address of the emulator started by the latest check(); each call overwrites it, and it is
    // invalid if that emulator could not listen.
    QUrl _url;
    // Made once with the test object, so initTestCase() can trust it a single time and every later
    // emulator in check() can present it.
    TestCertificate _certificate = TestCertificate::generate();

    // The defaults describe a check that never reported: status Undefined and zero results. A test
    // that compares `results` with 1 therefore also notices a check that gave no answer at all.
    struct Outcome
    {
        ConnectionValidator::Status status = ConnectionValidator::Undefined;
        QStringList errors;
        // Counts the emissions of connectionResult. Status and errors keep only the last emission,
        // so a check that reported twice would show up here and nowhere else.
        int results = 0;
        // "METHOD path" of every request the server saw, in order.
        QStringList requests;
    };

    // Runs one full check of alice's account on a fresh server prepared by
    // `setup`, with every request limited to `timeoutMsec`.
    Outcome check(const ServerSetup &setup, AccountPtr *accountOut = nullptr, qint64 timeoutMsec = ConnectionValidator::defaultTimeoutMsec,
        bool authenticationOnly = false, const std::function<void(const AccountPtr &)> &prepareAccount = {})
    {
        Outcome outcome;
        // Every server of the test shows the same certificate: two trusted
        // certificates with one name would make each other's handshakes fail.
        auto owner = std::make_unique<ServerEmulator>();
        // `owner` is declared before the account and its state, so on return the server is
        // destroyed after the local references to them. This plain pointer is valid until then,
        // which covers the wait and the reading of the requests.
        ServerEmulator *server = owner.get();
        server->setCertificate(_certificate);
        server->addUser(QStringLiteral("alice"), "secret");
        _url = server->listen();
        // The early return leaves `results` at 0 and `accountOut` unset. Callers have to compare
        // the outcome before they use the account, because a failing QCOMPARE leaves the test
        // before a null pointer is reached.
        if (!_url.isValid()) {
            qWarning("the emulator could not listen");
            return outcome;
        }
        // Runs once the address is known but before an account exists, so a setup can build
        // redirect targets from the URL or change the server's copy of the user. Such a change
        // does not touch the password the account is given below.
        setup(*server, _url);

        auto account = AccountFixture::makeAccount(*server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        // Has to happen before the AccountState is created, since that is the object that could
        // otherwise start its own check and add requests to the recorded list.
        account->setCredentials(new QuietCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        // Runs after the credentials are set and before the state and the validator exist, so both
        // start out with the changed proxy or address. The default argument is an empty function,
        // which tests false and is skipped.
        if (prepareAccount) {
            prepareAccount(account);
        }
        AccountStatePtr state(new AccountState(account));

        // Nothing here deletes the validator: it is expected to delete itself once it has
        // reported, and the wait for destroyed() below depends on that.
        auto *validator = new ConnectionValidator(state);
        validator->setTimeout(timeoutMsec);
        // Only stores what arrives and leaves judging it to the tests. The signal is connected
        // before the check starts, so an answer given at once is counted too.
        connect(validator, &ConnectionValidator::connectionResult, this, [&outcome](ConnectionValidator::Status status, const QStringList &errors) {
            outcome.status = status;
            outcome.errors = errors;
            ++outcome.results;
        });
        // Watching for destruction instead of the result lets the whole life of the validator
        // pass, so a second result sent before it goes would still be counted.
        QSignalSpy gone(validator, &QObject::destroyed);
        if (authenticationOnly) {
            validator->checkAuthentication();
        } else {
            validator->checkServerAndAuth();
        }
        // Runs the event loop until the validator is gone, at most 60 seconds. The wait notices
        // only a signal emitted while it runs, so the validator must not be destroyed inside the
        // start call. Running out of time merely warns, and the outcome goes back as far as it was
        // filled.
        if (!gone.wait(60000)) {
            qWarning("the check did not end");
        }
        // Read after the check has ended, so the list is complete. Only method and path are kept:
        // query strings and host names play no part in the comparisons.
        for (const auto &request : server->state().requests()) {
            outcome.requests << QString::fromLatin1(request.method) + QLatin1Char(' ') + request.url.path();
        }
        // The shared pointer keeps the account alive after its server is gone, so callers can read
        // what the check stored in it but can no longer reach the emulator through it.
        if (accountOut) {
            *accountOut = account;
        }
        return outcome;
    }

private Q_SLOTS:
    void initTestCase()
    {
        ServerFixture::prepareNetworkTest();
        // A short-lived server that exists only to hand its certificate to the trust setup. Later
        // emulators present the same certificate, so this one step covers them although each
        // listens anew.
        ServerEmulator first;
        first.setCertificate(_certificate);
        first.listen();
        ConnectionFixture::trustEverywhere(first.certificate());
    }

    // Each row pairs one change to a healthy server with the expected status and the exact error
    // list. Statuses travel as int, so the rows and the comparison both cast.
    void eachAnswerBecomesOneStatus_data()
    {
        QTest::addColumn<ServerSetup>("setup");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("errors");

        // The lambdas below capture this by value because they run inside check(), after this
        // function has returned; a reference would dangle by then. The leading star leaves open
        // what comes before the path.
        const QString davRoot = QStringLiteral("*/remote.php/dav/files/alice/");
        QTest::newRow("a healthy server connects") << ServerSetup([](ServerEmulator &, const QUrl &) {}) << int(ConnectionValidator::Connected)
                                                   << QStringList();
        QTest::newRow("a server in maintenance says so")
            << ServerSetup([](ServerEmulator &server, const QUrl &) { server.state().options().maintenance = true; })
            << int(ConnectionValidator::MaintenanceMode) << QStringList();
        // This URL is the first request of a full check, so a temporary redirect of it decides the
        // status before the server status is asked for.
        QTest::newRow("a redirected cost-free URL is a captive portal")
            << ServerSetup([](ServerEmulator &server, const QUrl &) {
                   server.addFault(Fault::on("GET", QStringLiteral("*/index.php/204")).redirected(QStringLiteral("/portal"), 302));
               })
            << int(ConnectionValidator::StatusRedirect) << QStringList();
        // Differs from the row above only in the code, 308 in place of 302. The target is the
        // same, yet the check goes on and ends as Connected.
        QTest::newRow("a permanent redirect of the cost-free URL is no portal")
            << ServerSetup([](ServerEmulator &server, const QUrl &) {
                   server.addFault(Fault::on("GET", QStringLiteral("*/index.php/204")).redirected(QStringLiteral("/portal"), 308));
               })
            << int(ConnectionValidator::Connected) << QStringList();
        // The server's password becomes "changed" while the account still signs in with "secret".
        // The refusal comes at the server status, so the result is StatusNotFound with an
        // authentication text, not CredentialsWrong.
        QTest::newRow("a password refused at the server status is an authentication error")
            << ServerSetup([](ServerEmulator &server, const QUrl &) { server.user(QStringLiteral("alice"))->password = "changed"; })
            << int(ConnectionValidator::StatusNotFound) << QStringList{QStringLiteral("Authentication error: Either username or password are wrong.")};
        // Here the stored password still matches and only the PROPFIND answers 401. The server
        // status has passed by then, and the same kind of refusal becomes CredentialsWrong.
        QTest::newRow("a refused authenticated request means wrong credentials")
            << ServerSetup([davRoot](ServerEmulator &server, const QUrl &) {
                   server.addFault(Fault::on("PROPFIND", davRoot).withStatus(401));
               })
            << int(ConnectionValidator::CredentialsWrong) << QStringList{QStringLiteral("The provided credentials are not correct")};
        // The flag belongs to the emulator's user, and the result carries an error text. The next
        // row reaches the same status without one.
        QTest::newRow("unsigned terms of service ask for a signature")
            << ServerSetup([](ServerEmulator &server, const QUrl &) { server.user(QStringLiteral("alice"))->termsSigned = false; })
            << int(ConnectionValidator::NeedToSignTermsOfService) << QStringList{QStringLiteral("Terms of service not signed!")};
        QTest::newRow("the terms check alone can ask for a signature")
            << ServerSetup([](ServerEmulator &server, const QUrl &) {
                   // Only the terms request gets a made-up answer, with hasSigned false. The user
                   // is still signed as far as the rest of the server is concerned, so the
                   // requests before it pass and the error list stays empty.
                   server.addFault(Fault::on("GET", QStringLiteral("*/apps/terms_of_service/terms"))
                           .withStatus(200, R"({"ocs":{"meta":{"statuscode":200},"data":{"hasSigned":false}}})", "application/json"));
               })
            << int(ConnectionValidator::NeedToSignTermsOfService) << QStringList();
        // The error text is taken from the s:message element of the XML body, "No entry", and not
        // from the exception name or the HTTP reason. The status for such a 403 is Timeout,
        // although nothing ran out of time.
        QTest::newRow("another refusal is reported with its text")
            << ServerSetup([davRoot](ServerEmulator &server, const QUrl &) {
                   server.addFault(Fault::on("PROPFIND", davRoot)
                           .withStatus(403,
                               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                               "<s:exception>Sabre\\DAV\\Exception\\Forbidden</s:exception><s:message>No entry</s:message></d:error>",
                               "application/xml; charset=utf-8"));
               })
            << int(ConnectionValidator::Timeout) << QStringList{QStringLiteral("No entry")};
        // Same request as in the 401 and 403 rows, but 503 has a status of its own and comes with
        // an empty error list.
        QTest::newRow("an unavailable service reports no error text")
            << ServerSetup([davRoot](ServerEmulator &server, const QUrl &) { server.addFault(Fault::on("PROPFIND", davRoot).withStatus(503)); })
            << int(ConnectionValidator::ServiceUnavailable) << QStringList();
        // The HTML body of the 500 answer does not appear in the expected error; a general text
        // takes its place.
        QTest::newRow("a missing server status is a network error")
            << ServerSetup([](ServerEmulator &server, const QUrl &) {
                   server.addFault(Fault::on("GET", QStringLiteral("*status.php")).withStatus(500, "<html>down</html>", "text/html"));
               })
            << int(ConnectionValidator::StatusNotFound)
            << QStringList{QStringLiteral(
                   "Something went wrong on the server. Please try syncing again later, or contact your server administrator if the issue persists.")};
    }

    void eachAnswerBecomesOneStatus()
    {
        QFETCH(ServerSetup, setup);
        QFETCH(int, status);
        QFETCH(QStringList, errors);

        const Outcome outcome = check(setup);
        // Compared first because a check that never reported leaves 0 here, which explains the
        // failure better than a wrong status would.
        QCOMPARE(outcome.results, 1);
        QCOMPARE(int(outcome.status), status);
        QCOMPARE(outcome.errors, errors);
    }

    void anAccountWithoutCredentialsIsNotReadyAndNothingIsSent()
    {
        // No credentials yet, so no access manager to send through.
        AccountPtr account = Account::create();
        // The test starts no emulator, so this address only gives the account a URL. The expected
        // result has to come from the lacking credentials.
        account->setUrl(QUrl(QStringLiteral("https://127.0.0.1:9/")));
        AccountStatePtr state(new AccountState(account));

        auto *validator = new ConnectionValidator(state);
        QSignalSpy result(validator, &ConnectionValidator::connectionResult);
        QSignalSpy gone(validator, &QObject::destroyed);
        validator->checkServerAndAuth();
        // The validator has to delete itself on this early exit as well, and later than the start
        // call, because wait() sees only what is emitted while it runs.
        QVERIFY(gone.wait(30000));
        QCOMPARE(result.count(), 1);
        // The spy keeps each emission as a list of variants: the first first() picks the emission,
        // the second its first argument, the status.
        QCOMPARE(result.first().first().value<ConnectionValidator::Status>(), ConnectionValidator::CredentialsNotReady);
    }

    // A proxy given by hand where nothing listens: a server on this machine
    // is reached past it, as the network page's note promises; one elsewhere
    // cannot be, and the error says it was the proxy, naming it.
    void aManualProxyIsPassedByForThisMachineAndNamedWhenItFails_data()
    {
        QTest::addColumn<bool>("serverHere");
        QTest::newRow("a server on this machine connects directly") << true;
        QTest::newRow("a server elsewhere fails at the proxy, which is named") << false;
    }

    void aManualProxyIsPassedByForThisMachineAndNamedWhenItFails()
    {
        QFETCH(bool, serverHere);
        quint16 closedPort = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            closedPort = probe.serverPort();
        }
        AccountPtr account;
        // The server needs no change, hence the empty setup; the case is made entirely by the last
        // argument, which edits the account before its state is built.
        const Outcome outcome = check([](ServerEmulator &, const QUrl &) {}, &account, ConnectionValidator::defaultTimeoutMsec, false,
            [&](const AccountPtr &checked) {
                checked->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), closedPort, false, QString(), QString());
                // The .invalid domain is reserved and never resolves, so this host cannot be
                // mistaken for the local machine. The emulator keeps running, but the account no
                // longer points at it.
                if (!serverHere) {
                    checked->setUrl(QUrl(QStringLiteral("https://tessarine.invalid/")));
                }
            });
        QCOMPARE(outcome.results, 1);
        if (serverHere) {
            QCOMPARE(outcome.status, ConnectionValidator::Connected);
            // The settings still ask for an HTTP proxy, but the access manager itself must have
            // been switched to a direct connection. The recorded status.php request confirms that
            // the emulator was reached.
            QCOMPARE(account->networkAccessManager()->proxy().type(), QNetworkProxy::NoProxy);
            QVERIFY(outcome.requests.contains(QStringLiteral("GET /status.php")));
        } else {
            QCOMPARE(outcome.status, ConnectionValidator::StatusNotFound);
            QCOMPARE(outcome.errors.size(), 1);
            const QString named = QStringLiteral("The connection through the proxy 127.0.0.1:%1 failed: ").arg(closedPort);
            QVERIFY2(outcome.errors.constFirst().startsWith(named), qPrintable(outcome.errors.constFirst()));
            QVERIFY(outcome.requests.isEmpty());
        }
    }

    void aSlowServerTimesOut()
    {
        // Each request may take 300 ms, while the answer to status.php is held back for 5000 ms,
        // so the limit strikes long before the answer. The cost-free URL asked for earlier is not
        // delayed.
        const Outcome outcome = check(
            [](ServerEmulator &server, const QUrl &) { server.addFault(Fault::on("GET", QStringLiteral("*status.php")).withDelay(5000)); }, nullptr, 300);
        QCOMPARE(outcome.results, 1);
        QCOMPARE(outcome.status, ConnectionValidator::Timeout);
        QCOMPARE(outcome.errors, QStringList{QStringLiteral("Timeout")});
    }

    void aPermanentMoveOfTheServerStatusMovesTheAccount()
    {
        AccountPtr account;
        QUrl movedFrom;
        const Outcome outcome = check(
            [&movedFrom](ServerEmulator &server, const QUrl &url) {
                movedFrom = url;
                // From here on the emulator serves its content below /new. The fault on the old
                // path has no leading star, so it matches /status.php at the root but not
                // /new/status.php, and once() uses it up after one redirect.
                server.state().setBasePath(QStringLiteral("/new"));
                server.addFault(Fault::on("GET", QStringLiteral("/status.php")).redirected(QStringLiteral("/new/status.php"), 301).once());
            },
            &account);
        QCOMPARE(outcome.status, ConnectionValidator::Connected);
        QCOMPARE(account->url().toString(), movedFrom.toString(QUrl::StripTrailingSlash) + QStringLiteral("/new"));
    }

    void anEncryptedAccountNeverMovesToPlainHttp()
    {
        AccountPtr account;
        QUrl before;
        const Outcome outcome = check(
            [&before](ServerEmulator &server, const QUrl &url) {
                before = url;
                // The copy keeps host and port and changes only scheme and path, so the step down
                // to http is what sets this redirect apart from an ordinary permanent move.
                QUrl plain = url;
                plain.setScheme(QStringLiteral("http"));
                plain.setPath(QStringLiteral("/status.php"));
                server.addFault(Fault::on("GET", QStringLiteral("/status.php")).redirected(plain.toString(), 301));
            },
            &account);
        QCOMPARE(outcome.status, ConnectionValidator::StatusNotFound);
        QCOMPARE(account->url().scheme(), QStringLiteral("https"));
        // Comparing the whole URL covers more than the scheme: host, port and path must also be as
        // they were before the refused redirect.
        QCOMPARE(account->url(), before);
    }

    // A check the server redirects to a local file reads nothing of it: the
    // file's content reaches neither the account nor the log.
    void aRedirectToALocalFileReadsNothingOfIt_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");

        QTest::newRow("the server status redirected to a local file fails naming the file")
            << QStringLiteral("*status.php") << int(ConnectionValidator::StatusNotFound);
        // A failed capabilities request does not end the check, so this row still expects
        // Connected, whereas the status row above expects the check to stop.
        QTest::newRow("the capabilities redirected to a local file are not read")
            << QStringLiteral("*/cloud/capabilities") << int(ConnectionValidator::Connected);
    }

    void aRedirectToALocalFileReadsNothingOfIt()
    {
        QFETCH(QString, path);
        QFETCH(int, status);

        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        // The phrase "the private file's line" is a marker: it is searched for in the log
        // afterwards, so the two texts have to stay the same.
        const QString secretPath = Fixtures::writeFile(outside, QStringLiteral("passwd"), "root:x:0:0:the private file's line:/root:/bin/sh\n");
        QVERIFY(!secretPath.isEmpty());
        const QUrl secret = QUrl::fromLocalFile(secretPath);

        // Created before the check so that messages from the whole run are captured.
        Fixtures::LogCapture log;
        AccountPtr account;
        QUrl before;
        const Outcome outcome = check(
            [&](ServerEmulator &server, const QUrl &url) {
                before = url;
                server.addFault(Fault::on("GET", path).redirected(secret.toString(), 302));
            },
            &account);
        QCOMPARE(outcome.results, 1);
        QCOMPARE(int(outcome.status), status);
        QCOMPARE(log.matching(QStringLiteral("the private file's line")), QStringList());
        QCOMPARE(account->url(), before);
        // Only the server status row has a fixed error text. It names the target, so the expected
        // string is built from the temporary file's URL.
        if (status == ConnectionValidator::StatusNotFound) {
            QCOMPARE(outcome.errors,
                QStringList{QStringLiteral("The server redirected the request to \"%1\", which is not a web address. The request was not sent there.")
                        .arg(secret.toString())});
        }
    }

    void aFullCheckAsksInOrderAndThePingOnlyAuthenticates()
    {
        const ServerSetup healthy = [](ServerEmulator &, const QUrl &) {};
        const Outcome full = check(healthy);
        QCOMPARE(full.status, ConnectionValidator::Connected);
        // The order counts as well as the content: the cost-free URL comes before the server
        // status, and the authenticated PROPFIND before the requests for capabilities, terms, user
        // and avatar.
        const QStringList expected{
            QStringLiteral("GET /index.php/204"),
            QStringLiteral("GET /status.php"),
            QStringLiteral("PROPFIND /remote.php/dav/files/alice/"),
            QStringLiteral("GET /ocs/v1.php/cloud/capabilities"),
            QStringLiteral("GET /ocs/v2.php/apps/terms_of_service/terms"),
            QStringLiteral("GET /ocs/v1.php/cloud/user"),
            QStringLiteral("GET /remote.php/dav/avatars/alice/128.png"),
        };
        // The account reacts to new capabilities with requests of its own
        // (user status, direct editors); they are not the check's.
        QStringList checkRequests = full.requests;
        // Filters a copy, since the outcome is const. Removing the account's own requests by path
        // keeps the order of the others, wherever those requests happened to fall between them.
        checkRequests.removeIf([](const QString &request) {
            return request.contains(QStringLiteral("/apps/user_status/")) || request.contains(QStringLiteral("/directEditing"));
        });
        QCOMPARE(checkRequests.join(QLatin1Char('\n')), expected.join(QLatin1Char('\n')));

        // The last argument selects checkAuthentication(), which must send the PROPFIND and
        // nothing else. No filter is needed here: capabilities are not fetched, so the account has
        // nothing to react to.
        const Outcome ping = check(healthy, nullptr, ConnectionValidator::defaultTimeoutMsec, true);
        QCOMPARE(ping.status, ConnectionValidator::Connected);
        QCOMPARE(ping.requests, QStringList{QStringLiteral("PROPFIND /remote.php/dav/files/alice/")});
    }
};

// Supplies main() with an application object and runs the private slots. The moc include after it
// is needed because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(TestConnectionValidator)
#include "tst_connectionvalidator.moc"
