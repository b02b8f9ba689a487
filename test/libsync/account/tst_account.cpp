/*
 * Exercises Account, partly on bare objects that need no network and partly with real requests to
 * an emulated server. The server and its user alice are shared by the slots, so init drops
 * leftover faults and recorded requests and writes a.txt again before each test function and data
 * row. Network tests usually build an account with account(), send a GET through get() and read
 * the Outcome that the job filled in. Where a result shows up only in the log or as a signal, the
 * capture or spy has to exist before the call that causes it. The tests go from identity and
 * version numbers through credentials and access managers to certificates and stored app
 * passwords.
 */
#include "account/account.h"

#include "account/accessmanager.h"
#include "accountfixture.h"
#include "account/cookiejar.h"
#include "creds/dummycredentials.h"
#include "e2ee/clientsideencryption.h"
#include "logcapture.h"
#include "account/simplenetworkjob.h"

#include <QtCore/QFile>
#include <QtCore/QUuid>
#include <QtNetwork/QNetworkProxy>
#include <QtTest/QtTest>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::Fault;
using FHX::Emulator::ServerEmulator;
using FHX::Emulator::ServerUser;

namespace {

// Answers certificate errors as told and counts how often it was asked.
class TestSslErrorHandler : public AbstractSslErrorHandler
{
public:
    bool accept = false;
    // Has an effect only together with accept: the verdict is then given along with the
    // certificates it applies to, instead of for this one request alone.
    bool nameCertificates = false;
    int calls = 0;
    // Runs inside handleErrors, while the request is held up waiting for the verdict, so a test
    // can look at the job at that very moment.
    std::function<void()> whileAsking;

    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &, QList<QSslCertificate> *certificates, AccountPtr) override
    {
        ++calls;
        if (whileAsking) {
            whileAsking();
        }
        if (accept && nameCertificates) {
            // Several errors can concern the same certificate; the check keeps it from being
            // listed twice, so one server certificate gives one approval.
            for (const QSslError &error : errors) {
                if (!certificates->contains(error.certificate())) {
                    certificates->append(error.certificate());
                }
            }
        }
        return accept;
    }
};

QByteArray ocsUserReply(const QByteArray &id)
{
    return R"({"ocs":{"meta":{"status":"ok","statuscode":100,"message":"OK"},"data":{"id":")" + id + R"("}}})";
}

} // namespace

class TestAccount : public QObject
{
    Q_OBJECT

private:
    ServerEmulator *_server = nullptr;
    QUrl _url;

    // With trust set to false the account does not know the server's certificate, so the first
    // request runs into a TLS error; the certificate tests rely on this.
    AccountPtr account(const QString &password = QStringLiteral("secret"), bool trust = true)
    {
        return makeAccount(*_server, _url, QStringLiteral("alice"), password, trust);
    }

    QUrl davFile(const QString &name) const { return QUrl(ServerEmulator::davUrl(_url, QStringLiteral("alice")).toString() + name); }

    // Sends a GET of a.txt through the account and waits for the reply.
    Outcome get(const AccountPtr &acc, std::function<void(TestJob *)> prepare = {})
    {
        // The job writes its result through a pointer to this local variable, so runJob may return
        // only once the job has finished with it.
        Outcome outcome;
        auto *job = new TestJob(acc, &outcome, "GET", davFile(QStringLiteral("a.txt")));
        if (prepare) {
            // The job has not been run yet, so it has no reply to look at here; a callback that
            // needs the reply must fetch it later, as certificateDecision does.
            prepare(job);
        }
        runJob(job);
        return outcome;
    }

    // The app password's store entry, read back through the account.
    QString readAppPassword(const AccountPtr &acc)
    {
        QSignalSpy retrieved(acc.data(), &Account::appPasswordRetrieved);
        acc->retrieveAppPassword();
        if (!retrieved.wait(10000)) {
            // A marker instead of an empty string, because empty is a proper answer here: it means
            // that no password is stored. A timeout can therefore not pass for a missing entry.
            return QStringLiteral("<no answer>");
        }
        return retrieved.first().first().toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        _server = startAliceServer(this, &_url);
        QVERIFY(_server);
    }

    void init()
    {
        // A fault that an earlier test added but never triggered would otherwise hit the next
        // request that matches it.
        _server->state().faults().clear();
        _server->state().clearRequests();
        _server->user(QStringLiteral("alice"))->files().writeFile(QStringLiteral("a.txt"), "alpha");
    }

    // --- identity and URLs ---

    void setUrl_data()
    {
        // The URLs are set one after another on the same account, and the other columns describe
        // the state after the last one. An empty prettyName means that the account's WebDAV user
        // is expected in its place.
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<bool>("shareLink");
        QTest::addColumn<QString>("accountUrl");
        QTest::addColumn<QString>("davPathRoot");
        QTest::addColumn<QString>("prettyName");

        QTest::newRow("an ordinary server URL")
            << QStringList{"https://cloud.example.org/sub"} << false << "https://cloud.example.org/sub" << "/remote.php/dav/files/" << "";
        QTest::newRow("a share link keeps scheme and host and carries the token as user")
            << QStringList{"https://cloud.example.org:8443/index.php/s/Tok3n"} << true << "https://Tok3n@cloud.example.org:8443"
            << "/public.php/webdav" << "Public Share Link";
        QTest::newRow("a share link without token is still a share link")
            << QStringList{"https://cloud.example.org/s/"} << true << "https://cloud.example.org" << "/public.php/webdav" << "Public Share Link";
        QTest::newRow("an ordinary URL after a share link makes an ordinary account")
            << QStringList{"https://cloud.example.org/s/Tok3n", "https://cloud.example.org"} << false << "https://cloud.example.org"
            << "/remote.php/dav/files/" << "";
    }

    void setUrl()
    {
        QFETCH(QStringList, urls);
        QFETCH(bool, shareLink);
        QFETCH(QString, accountUrl);
        QFETCH(QString, davPathRoot);
        QFETCH(QString, prettyName);

        auto acc = Account::create();
        for (const QString &url : urls) {
            acc->setUrl(QUrl(url));
        }
        QCOMPARE(acc->isPublicShareLink(), shareLink);
        QCOMPARE(acc->url().toString(), accountUrl);
        // A share link has a fixed root without a user. An ordinary account gets its WebDAV user
        // appended, which is still empty here, so the path ends in "files/".
        QCOMPARE(acc->davPathRoot(), davPathRoot + (shareLink ? QString() : acc->davUser()));
        QCOMPARE(acc->prettyName(), prettyName.isEmpty() ? acc->davUser() : prettyName);
        // The link is kept as it was given, although url() has lost its path. Going back to an
        // ordinary URL must clear it.
        QCOMPARE(acc->publicShareLinkUrl(), shareLink ? QUrl(urls.last()) : QUrl());
        if (shareLink) {
            // Takes the text after the last slash as the token: "/index.php/s/Tok3n" gives
            // "Tok3n", and "/s/" gives an empty user.
            QCOMPARE(acc->davUser(), QUrl(urls.last()).path().section(QLatin1Char('/'), -1));
        } else {
            QVERIFY(acc->davUser().isEmpty());
        }
    }

    void names_data()
    {
        // The login name is alice in each row, while the WebDAV user is alice-id or empty, so the
        // expected strings show which of the two a name is built from: displayName uses the login,
        // the other two the WebDAV user.
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("davUser");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("userIdAtHost");
        QTest::addColumn<QString>("shortcutName");

        QTest::newRow("a port other than 80 and 443 is shown")
            << "https://cloud.example.org:8080" << "alice-id" << "alice@cloud.example.org:8080" << "alice-id@cloud.example.org:8080"
            << "cloud.example.org:8080 - alice-id";
        QTest::newRow("port 443 is not shown") << "https://cloud.example.org:443" << "alice-id" << "alice@cloud.example.org"
                                               << "alice-id@cloud.example.org" << "cloud.example.org - alice-id";
        QTest::newRow("port 80 is not shown") << "http://cloud.example.org:80" << "alice-id" << "alice@cloud.example.org"
                                              << "alice-id@cloud.example.org" << "cloud.example.org - alice-id";
        QTest::newRow("without WebDAV user the credentials' user stands in, but not for the user id")
            << "https://cloud.example.org" << "" << "alice@cloud.example.org" << "@cloud.example.org" << "cloud.example.org - alice";
    }

    void names()
    {
        QFETCH(QString, url);
        QFETCH(QString, davUser);
        QFETCH(QString, displayName);
        QFETCH(QString, userIdAtHost);
        QFETCH(QString, shortcutName);

        auto acc = Account::create();
        acc->setUrl(QUrl(url));
        acc->setCredentials(new TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        acc->setDavUser(davUser);
        QCOMPARE(acc->displayName(), displayName);
        QCOMPARE(acc->userIdAtHostWithPort(), userIdAtHost);
        QCOMPARE(acc->shortcutName(), shortcutName);
        // The getter falls back to the credentials' user when the WebDAV user is empty, whereas
        // userIdAtHostWithPort does not and then starts with the bare "@".
        QCOMPARE(acc->davUser(), davUser.isEmpty() ? QStringLiteral("alice") : davUser);
    }

    void credentialSetting()
    {
        auto acc = Account::create();
        // There are no credentials yet, so there is no kind to keep the value under, and it cannot
        // be read back.
        acc->setCredentialSetting(QStringLiteral("user"), QStringLiteral("nobody"));
        QVERIFY(!acc->credentialSetting(QStringLiteral("user")).isValid());

        acc->setCredentials(new TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        acc->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        QCOMPARE(acc->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("alice"));

        // Values are kept per kind of credentials.
        acc->setCredentials(new DummyCredentials);
        QVERIFY(!acc->credentialSetting(QStringLiteral("user")).isValid());
    }

    void serverVersion_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("unsupported");
        QTest::addColumn<bool>("mountRoot");
        QTest::addColumn<bool>("legacyChecksumHeader");

        QTest::newRow("an unknown version") << "" << 0 << false << false << true;
        QTest::newRow("19.0.13 is unsupported") << "19.0.13" << (19 << 16 | 13) << true << false << true;
        QTest::newRow("27.1 packs a zero patch") << "27.1" << (27 << 16 | 1 << 8) << false << false << true;
        QTest::newRow("28.0.2 lacks the mount-root property") << "28.0.2" << (28 << 16 | 2) << false << false << true;
        QTest::newRow("28.0.3 has it") << "28.0.3.1" << (28 << 16 | 3) << false << true << true;
        QTest::newRow("32.0.0 needs no legacy checksum header") << "32.0.0" << (32 << 16) << false << true << false;
        const int newest = std::numeric_limits<int>::max();
        QTest::newRow("an oversized major version counts as the newest") << "99999" << newest << false << true << false;
        // 32768 * 65536 is 2147483648, one more than an int can hold, so the result is capped.
        QTest::newRow("the first major version past the int range counts as the newest") << "32768.0.0" << newest << false << true << false;
        // No cap is needed here: 32767 * 65536 + 255 * 256 + 255 is exactly 2147483647, the
        // largest int.
        QTest::newRow("the last major version in range is exact") << "32767.255.255" << newest << false << true << false;
        // The large minor part carries over into the major one: (19 * 256 + 99999) * 256 =
        // 26844928, which is above 32.0.0 (2097152). That is why this row has the mount-root
        // property and needs no legacy header.
        QTest::newRow("an oversized minor part is added unmasked") << "19.99999.0" << ((19 * 256 + 99999) << 8) << false << true << false;
        QTest::newRow("an oversized minor part past the int range counts as the newest") << "1.99999999" << newest << false << true << false;
        // 1245184 + 99999 = 1345183, the same number as 20.134.159. It is therefore no longer
        // unsupported like 19.0.13, but still below 28.0.3.
        QTest::newRow("an oversized patch part is added unmasked") << "19.0.99999" << ((19 << 16) + 99999) << false << false << true;
    }

    void serverVersion()
    {
        QFETCH(QString, version);
        QFETCH(int, number);
        QFETCH(bool, unsupported);
        QFETCH(bool, mountRoot);
        QFETCH(bool, legacyChecksumHeader);

        auto acc = Account::create();
        QSignalSpy changed(acc.data(), &Account::serverVersionChanged);
        acc->setServerVersion(version);
        // Setting the same version again must not emit a second signal. The empty version equals
        // the initial value, so that row expects no signal at all.
        acc->setServerVersion(version);
        QCOMPARE(changed.size(), version.isEmpty() ? 0 : 1);
        QCOMPARE(acc->serverVersionInt(), number);
        QCOMPARE(acc->serverVersionUnsupported(), unsupported);
        QCOMPARE(acc->serverHasMountRootProperty(), mountRoot);
        QCOMPARE(acc->bulkUploadNeedsLegacyChecksumHeader(), legacyChecksumHeader);
        // The limit is 26.0.0, packed as 1703936. An unknown version (0) is treated as supporting
        // it, although the number itself is lower.
        QCOMPARE(acc->secureFileDropSupported(), number == 0 || number >= (26 << 16));
    }

    void capabilitiesKeepColoursTheyDoNotName()
    {
        auto acc = Account::create();
        QSignalSpy changed(acc.data(), &Account::capabilitiesChanged);
        acc->setCapabilities(QVariantMap{{QStringLiteral("theming"), QVariantMap{{QStringLiteral("color"), QStringLiteral("#0082c9")}, {QStringLiteral("color-text"), QStringLiteral("#ffffff")}}}});
        QCOMPARE(acc->headerColor(), QColor(QStringLiteral("#0082c9")));

        // These capabilities have no theming section; the colours from the first call must
        // survive, yet the change is still announced, which makes two signals.
        acc->setCapabilities(QVariantMap{{QStringLiteral("core"), QVariantMap()}});
        QCOMPARE(acc->headerColor(), QColor(QStringLiteral("#0082c9")));
        QCOMPARE(acc->headerTextColor(), QColor(Qt::white));
        QCOMPARE(changed.size(), 2);
    }

    // Nothing in this program registers the account's services: the sync
    // library does so as it loads.
    void newAccountHasAnEncryptionIdentityBoundToIt()
    {
        auto acc = Account::create();
        QVERIFY(acc->e2e());

        acc->setEncryptionCertificateFingerprint(QByteArrayLiteral("0a1b2c"));
        QCOMPARE(acc->e2e()->usbTokenInformation()->sha256Fingerprint(), QByteArrayLiteral("0a1b2c"));

        QSignalSpy migration(acc.data(), &Account::userCertificateNeedsMigrationChanged);
        // Emitted by hand on the identity to see that the account passes it on. Exactly one signal
        // is expected, so a connection made twice would show as well.
        Q_EMIT acc->e2e()->userCertificateNeedsMigrationChanged();
        QCOMPARE(migration.size(), 1);
    }

    void transferLimitSetting_data()
    {
        // The two outdated settings are replaced by NoLimit and leave a message in the log; an
        // empty message means that the row checks no log line.
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("message");

        QTest::newRow("the legacy global limit falls back to none")
            << int(Account::LegacyGlobalLimit) << int(Account::NoLimit) << "Upload limit setting was requested to be set to the legacy global limit, falling back to unlimited";
        QTest::newRow("the automatic limit falls back to none")
            << int(Account::AutoLimit) << int(Account::NoLimit) << "Upload limit setting was requested to be set to the deprecated auto limit, falling back to unlimited";
        QTest::newRow("a manual limit is kept") << int(Account::ManualLimit) << int(Account::ManualLimit) << "";
    }

    void transferLimitSetting()
    {
        QFETCH(int, requested);
        QFETCH(int, stored);
        QFETCH(QString, message);

        auto acc = Account::create();
        Fixtures::LogCapture log;
        QSignalSpy changed(acc.data(), &Account::uploadLimitSettingChanged);
        acc->setUploadLimitSetting(Account::AccountNetworkTransferLimitSetting(requested));
        QCOMPARE(int(acc->uploadLimitSetting()), stored);
        // One signal is expected in each row, including those where the stored value differs from
        // the requested one.
        QCOMPARE(changed.size(), 1);
        if (!message.isEmpty()) {
            QCOMPARE(log.matching(message).size(), 1);
        }
    }

    // --- credentials and network access ---

    void setCredentialsAgainWithTheSameObjectChangesNothing()
    {
        auto acc = account();
        QNetworkAccessManager *manager = acc->networkAccessManager();
        AbstractCredentials *credentials = acc->credentials();
        // New credentials normally bring a new access manager. Here the pointer is the one already
        // in use, so both objects must stay, and the GET at the end shows that they still work
        // together.
        acc->setCredentials(credentials);
        QCOMPARE(acc->credentials(), credentials);
        QCOMPARE(acc->networkAccessManager(), manager);
        QCOMPARE(get(acc).status, 200);
    }

    void newManagerKeepsCookiesAndProxy()
    {
        auto acc = account();
        // A server on this machine would be reached past any proxy.
        acc->setUrl(QUrl(QStringLiteral("https://cloud.example.com/")));
        acc->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("proxy.invalid"), 3128, false, QString(), QString());
        // QNetworkAccessManager owns its cookie jar and would delete it along with itself. The
        // comparisons below are by pointer, so the same jar has to move from manager to manager.
        // No request is sent in this test, so the host names are never looked up.
        QNetworkCookieJar *jar = acc->networkAccessManager()->cookieJar();

        acc->setCredentials(new TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        QCOMPARE(acc->networkAccessManager()->cookieJar(), jar);
        QCOMPARE(acc->networkAccessManager()->proxy().hostName(), QStringLiteral("proxy.invalid"));
        QCOMPARE(acc->networkAccessManager()->proxy().port(), quint16(3128));

        acc->resetNetworkAccessManager();
        QCOMPARE(acc->networkAccessManager()->cookieJar(), jar);
        QCOMPARE(acc->networkAccessManager()->proxy().type(), QNetworkProxy::HttpProxy);
    }

    void aRequestUnderWayWhenTheManagerIsReplacedEndsWithAnError_data()
    {
        QTest::addColumn<bool>("newCredentials");
        QTest::newRow("a connection check starts over with a new manager") << false;
        QTest::newRow("new credentials bring a new manager") << true;
    }

    void aRequestUnderWayWhenTheManagerIsReplacedEndsWithAnError()
    {
        QFETCH(bool, newCredentials);
        auto acc = account();
        // The server would answer long after the test gave up.
        _server->addFault(Fault::on("GET", QStringLiteral("*/a.txt")).withDelay(60000).once());
        Outcome outcome;
        auto *job = new TestJob(acc, &outcome, "GET", davFile(QStringLiteral("a.txt")));
        // The job deletes itself when it is done, so its end is seen through destroyed. After that
        // only outcome may be read, not the job.
        QSignalSpy gone(job, &QObject::destroyed);
        job->start();
        // Under way: the connection is up and the request goes out.
        QSignalSpy connected(job->reply(), &QNetworkReply::encrypted);
        // The signal comes once the TLS handshake is complete. Replacing the manager any earlier
        // would test a connection being set up rather than a request under way.
        QVERIFY(connected.wait(20000));

        if (newCredentials) {
            acc->setCredentials(new TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        } else {
            acc->resetNetworkAccessManager();
        }
        QVERIFY(gone.wait(20000));
        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(outcome.networkErrors, 1);
        // Replacing the manager has to end the old request as cancelled and report it once. The
        // waits of 20 seconds are shorter than the server's delay of 60, so a late answer cannot
        // be the cause.
        QCOMPARE(outcome.error, QNetworkReply::OperationCanceledError);
        // The new manager serves the next request (without the slow answer,
        // which the server may not have given yet).
        _server->state().faults().clear();
        QCOMPARE(get(acc).status, 200);
    }

    void sendRawRequestVerbs_data()
    {
        // Only the exact upper-case verbs reach the dedicated operations, and GET and DELETE only
        // without a body. Whichever way is taken, the server must receive verb and body unchanged.
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("operation");

        QTest::newRow("GET without a body") << QByteArray("GET") << QByteArray() << int(QNetworkAccessManager::GetOperation);
        QTest::newRow("GET with a body goes out as a custom request") << QByteArray("GET") << QByteArray("x") << int(QNetworkAccessManager::CustomOperation);
        QTest::newRow("get in lower case is a custom request") << QByteArray("get") << QByteArray() << int(QNetworkAccessManager::CustomOperation);
        QTest::newRow("HEAD") << QByteArray("HEAD") << QByteArray() << int(QNetworkAccessManager::HeadOperation);
        QTest::newRow("DELETE without a body") << QByteArray("DELETE") << QByteArray() << int(QNetworkAccessManager::DeleteOperation);
        QTest::newRow("DELETE with a body") << QByteArray("DELETE") << QByteArray("x") << int(QNetworkAccessManager::CustomOperation);
        QTest::newRow("PUT") << QByteArray("PUT") << QByteArray("x") << int(QNetworkAccessManager::PutOperation);
        QTest::newRow("POST") << QByteArray("POST") << QByteArray("x") << int(QNetworkAccessManager::PostOperation);
        QTest::newRow("any other verb") << QByteArray("PROPFIND") << QByteArray() << int(QNetworkAccessManager::CustomOperation);
    }

    void sendRawRequestVerbs()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, body);
        QFETCH(int, operation);

        auto acc = account();
        QNetworkReply *reply = acc->sendRawRequest(verb, davFile(QStringLiteral("verb.txt")), QNetworkRequest(), body);
        QCOMPARE(int(reply->operation()), operation);
        QSignalSpy done(reply, &QNetworkReply::finished);
        QVERIFY(done.wait(10000));
        QCOMPARE(_server->state().requests().first().method, verb);
        QCOMPARE(_server->state().requests().first().body, body);
        // sendRawRequest returns the bare reply with no job around it to clean up, so the test
        // deletes it.
        delete reply;
    }

    void sendRequestReportsItsReply()
    {
        auto acc = account();
        SimpleNetworkJob *job = acc->sendRequest("GET", davFile(QStringLiteral("a.txt")));
        QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
        // The job is gone after this line and must not be touched. The spy is a separate object
        // and keeps the signals it recorded.
        QVERIFY(JobFixture::waitUntilGone(job, 10000));
        QCOMPARE(finished.size(), 1);
    }

    void userIdLookup_data()
    {
        // A status of 0 installs no fault, so the emulated server answers with the real user id.
        // The refused ids come with status 200: it is their content that is rejected, and the
        // login still has to complete.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("davUser");

        QTest::newRow("the server's user id becomes the WebDAV user") << QByteArray() << 0 << "alice";
        QTest::newRow("a user id with a slash is refused") << ocsUserReply("x/../../etc") << 200 << "";
        QTest::newRow("a user id with a backslash is refused") << ocsUserReply("x\\\\y") << 200 << "";
        QTest::newRow("the user id .. is refused") << ocsUserReply("..") << 200 << "";
        QTest::newRow("the user id . is refused") << ocsUserReply(".") << 200 << "";
        QTest::newRow("a user id with a NUL is refused") << ocsUserReply("a\\u0000b") << 200 << "";
        QTest::newRow("a failed lookup lets the login go on") << QByteArray() << 500 << "";
    }

    void userIdLookup()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(QString, davUser);

        if (status) {
            _server->addFault(Fault::on("GET", QStringLiteral("*/ocs/v1.php/cloud/user")).withStatus(status, reply, "application/json; charset=utf-8"));
        }
        auto acc = Account::create();
        acc->setUrl(_url);
        acc->setSslConfiguration(trusting(_server->certificate()));
        acc->setCredentials(new TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        // Has to follow setCredentials, because a setting made without credentials is lost, as
        // credentialSetting shows.
        acc->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));

        QSignalSpy fetched(acc.data(), &Account::credentialsFetched);
        acc->credentials()->fetchFromKeychain();
        QVERIFY(fetched.wait(10000));
        // Leaves time for a second credentialsFetched to arrive, so that the count below would
        // notice a login reported twice.
        QTest::qWait(50);
        QCOMPARE(fetched.size(), 1);
        // Reads the property instead of calling davUser(), which falls back to the credentials'
        // user and would answer alice even where the id was refused.
        QCOMPARE(acc->property("davUser").toString(), davUser);
    }

    void cookiesPersistInTheCookieFile()
    {
        auto acc = account();
        // The id becomes part of the file name, 3 giving cookies3.db. A file left by an earlier
        // run is removed before the test starts.
        acc->setProperty("id", QStringLiteral("3"));
        QVERIFY(acc->cookieJarPath().endsWith(QStringLiteral("/cookies3.db")));
        QFile::remove(acc->cookieJarPath());

        // The expiry a day ahead makes this a persistent cookie rather than one that ends with the
        // session. The C locale keeps the day and month names in English, as HTTP dates require.
        const QByteArray cookie = "session=kept; Path=/; Expires=" + QLocale::c().toString(QDateTime::currentDateTimeUtc().addDays(1), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
        // Only the first answer sets the cookie, so when a later request carries it, it must have
        // come from the jar.
        _server->addFault(Fault::on("GET", QStringLiteral("*/a.txt")).withCookie(cookie).once());
        QCOMPARE(get(acc).status, 200);

        // A new access manager keeps the jar.
        acc->resetNetworkAccessManager();
        QCOMPARE(get(acc).status, 200);
        QVERIFY(_server->state().requests().last().header("Cookie").contains("session=kept"));

        auto *jar = qobject_cast<CookieJar *>(acc->networkAccessManager()->cookieJar());
        QVERIFY(jar);
        QVERIFY(jar->save(acc->cookieJarPath()));
        const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
        // Neither group nor others may read or write the file, since a session cookie can stand in
        // for a login.
        QCOMPARE(QFile::permissions(acc->cookieJarPath()) & others, QFileDevice::Permissions());

        // A later run of the program restores them.
        auto later = account();
        // This account has no cookies yet and reads the file written by the first one. The
        // recorded requests are then cleared, so the last one is certain to be its own.
        QVERIFY(qobject_cast<CookieJar *>(later->networkAccessManager()->cookieJar())->restore(acc->cookieJarPath()));
        _server->state().clearRequests();
        QCOMPARE(get(later).status, 200);
        QVERIFY(_server->state().requests().last().header("Cookie").contains("session=kept"));

        acc->clearCookieJar();
        QVERIFY(jar->allCookies().isEmpty());
        QFile::remove(acc->cookieJarPath());
    }

    // --- TLS ---

    void defaultTlsConfiguration()
    {
        auto acc = Account::create();
        const QSslConfiguration fresh = acc->getOrCreateSslConfig();
        // The options are named after what they switch off, so false means that tickets, session
        // sharing and session persistence are in use.
        QVERIFY(!fresh.testSslOption(QSsl::SslOptionDisableSessionTickets));
        QVERIFY(!fresh.testSslOption(QSsl::SslOptionDisableSessionSharing));
        QVERIFY(!fresh.testSslOption(QSsl::SslOptionDisableSessionPersistence));

        QSslConfiguration stored = QSslConfiguration::defaultConfiguration();
        // The unusual depth sets this configuration apart from a default one, so the comparison
        // fails if the account builds a new one instead of returning what was stored.
        stored.setPeerVerifyDepth(3);
        acc->setSslConfiguration(stored);
        QCOMPARE(acc->getOrCreateSslConfig(), stored);
    }

    void certificateDecision_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("nameCertificates");
        // A status of 0 means that no HTTP answer arrived, because the handshake had already
        // failed.
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("saved");

        QTest::newRow("trusting without naming certificates lets the request through unsaved") << true << false << 200 << 0;
        QTest::newRow("trusting named certificates approves them and saves the account once") << true << true << 200 << 1;
        QTest::newRow("refusing fails the request") << false << false << 0 << 0;
    }

    void certificateDecision()
    {
        QFETCH(bool, accept);
        QFETCH(bool, nameCertificates);
        QFETCH(int, status);
        QFETCH(int, saved);

        auto acc = account(QStringLiteral("secret"), false);
        auto *handler = new TestSslErrorHandler;
        handler->accept = accept;
        handler->nameCertificates = nameCertificates;
        acc->setSslErrorHandler(handler);
        QSignalSpy savedSpy(acc.data(), &Account::wantsAccountSaved);

        // Starts out true so that the check below also fails if the handler's callback never ran.
        bool timerRanWhileAsking = true;
        const Outcome outcome = get(acc, [&](TestJob *job) {
            // The reply is looked up only when the question is asked, since the job does not have
            // one yet. The timer must be stopped at that point: the answer may take a user any
            // length of time, and the request should not time out meanwhile.
            handler->whileAsking = [&timerRanWhileAsking, job] {
                timerRanWhileAsking = job->reply()->property("timer").value<QTimer *>()->isActive();
            };
        });

        QCOMPARE(handler->calls, 1);
        QVERIFY(!timerRanWhileAsking);
        QCOMPARE(outcome.status, status);
        QCOMPARE(savedSpy.size(), saved);
        // Approval depends on the certificates named by the handler, not on its yes alone; without
        // names the list stays empty and nothing asks to be saved.
        QCOMPARE(acc->approvedCerts(), saved ? QList<QSslCertificate>{_server->certificate()} : QList<QSslCertificate>());
        if (!accept) {
            QCOMPARE(outcome.error, QNetworkReply::SslHandshakeFailedError);
        }
    }

    void refusedCertificateIsNotAskedAboutAgain()
    {
        auto acc = account(QStringLiteral("secret"), false);
        auto *handler = new TestSslErrorHandler;
        acc->setSslErrorHandler(handler);

        QCOMPARE(get(acc).error, QNetworkReply::SslHandshakeFailedError);
        // Capturing starts after the first refusal, so the message found must stem from the second
        // request, which is turned down without calling the handler.
        Fixtures::LogCapture log;
        QCOMPARE(get(acc).error, QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(handler->calls, 1);
        QVERIFY(!log.matching(QStringLiteral("Certs not trusted by user decision, returning.")).isEmpty());

        // Forgets the refusal, so the next request asks again; the handler now accepts, which
        // brings its calls to two.
        acc->resetRejectedCertificates();
        handler->accept = true;
        QCOMPARE(get(acc).status, 200);
        QCOMPARE(handler->calls, 2);
    }

    void approvalsStayWithTheirAccount()
    {
        auto first = account(QStringLiteral("secret"), false);
        auto *firstHandler = new TestSslErrorHandler;
        firstHandler->accept = true;
        firstHandler->nameCertificates = true;
        first->setSslErrorHandler(firstHandler);
        QCOMPARE(get(first).status, 200);
        QCOMPARE(first->approvedCerts().size(), 1);

        // The first account's approval must not enter the process-wide default configuration, from
        // which other accounts would pick it up.
        QVERIFY(!QSslConfiguration::defaultConfiguration().caCertificates().contains(_server->certificate()));
        auto second = account(QStringLiteral("secret"), false);
        QVERIFY(!second->getOrCreateSslConfig().caCertificates().contains(_server->certificate()));
        auto *secondHandler = new TestSslErrorHandler;
        second->setSslErrorHandler(secondHandler);
        QCOMPARE(get(second).error, QNetworkReply::SslHandshakeFailedError);
        // The second account has to ask its own handler although the first one has already
        // approved the same certificate.
        QCOMPARE(secondHandler->calls, 1);
        QVERIFY(second->approvedCerts().isEmpty());
    }

    void withoutHandlerTheRequestFails()
    {
        Fixtures::LogCapture log;
        auto acc = account(QStringLiteral("secret"), false);
        QCOMPARE(get(acc).error, QNetworkReply::SslHandshakeFailedError);
        QVERIFY(!log.matching(QStringLiteral("called without valid SSL error handler for account")).isEmpty());
    }

    // --- app password and app token ---

    void appPasswordRoundTrip()
    {
        Fixtures::LogCapture log;
        auto acc = account();
        // A random id gives this run an entry of its own in the store, apart from anything an
        // earlier run left behind.
        acc->setProperty("id", QUuid::createUuid().toString(QUuid::WithoutBraces));
        // The server's user id differs from the login name.
        acc->setDavUser(QStringLiteral("alice-id"));

        // The characters take two and three bytes in UTF-8, so a conversion to Latin-1 or ASCII on
        // the way to the store or back would change the password.
        const QString appPassword = QStringLiteral("pässwörd-€-\u4e2d");
        acc->writeAppPasswordOnce(appPassword);
        // Writing is asynchronous, and the log line tells when it is done; reading earlier could
        // miss the entry.
        QTRY_COMPARE_WITH_TIMEOUT(log.matching(QStringLiteral("appPassword stored in keychain")).size(), 1, 10000);
        QCOMPARE(readAppPassword(acc), appPassword);

        // Written once: a second call stores nothing.
        acc->writeAppPasswordOnce(QStringLiteral("other"));
        QCOMPARE(readAppPassword(acc), appPassword);

        acc->deleteAppPassword();
        QTRY_COMPARE_WITH_TIMEOUT(log.matching(QStringLiteral("appPassword deleted from keychain")).size(), 1, 10000);
        QCOMPARE(readAppPassword(acc), QString());

        // After a deletion the password can be written again.
        acc->writeAppPasswordOnce(QStringLiteral("again"));
        // The capture has been running since the start, so the count is cumulative. Two stored
        // messages also confirm that the write of "other" did not add one.
        QTRY_COMPARE_WITH_TIMEOUT(log.matching(QStringLiteral("appPassword stored in keychain")).size(), 2, 10000);
        QCOMPARE(readAppPassword(acc), QStringLiteral("again"));
        acc->deleteAppPassword();
        QTRY_COMPARE_WITH_TIMEOUT(log.matching(QStringLiteral("appPassword deleted from keychain")).size(), 2, 10000);
    }

    void appPasswordNeedsIdAndValue_data()
    {
        // Each row lacks one of the two things a write needs, the id in the first and the password
        // in the second.
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("appPassword");

        QTest::newRow("an account without id stores nothing") << "" << "secret-app";
        QTest::newRow("an empty app password is not stored") << "11" << "";
    }

    void appPasswordNeedsIdAndValue()
    {
        QFETCH(QString, id);
        QFETCH(QString, appPassword);

        Fixtures::LogCapture log;
        auto acc = account();
        acc->setProperty("id", id);
        acc->writeAppPasswordOnce(appPassword);
        // Waits for the store to answer, which also gives a wrongly started write time to appear
        // in the log before that is checked.
        QCOMPARE(readAppPassword(acc), QString());
        QVERIFY(log.matching(QStringLiteral("appPassword stored in keychain")).isEmpty());
    }

    void deleteAppToken_data()
    {
        QTest::addColumn<bool>("withAppPassword");
        QTest::addColumn<QString>("message");

        QTest::newRow("a session of an app password revokes it") << true << "has been removed.";
        QTest::newRow("a refusal is logged with its code") << false << "AppToken remove failed for user: ";
    }

    void deleteAppToken()
    {
        QFETCH(bool, withAppPassword);
        QFETCH(QString, message);

        ServerUser *user = _server->user(QStringLiteral("alice"));
        user->appPasswords = {"app-token-1"};
        // The login decides the outcome: signed in with the app password, the session may revoke
        // it; signed in with the ordinary password, it is refused.
        auto acc = account(withAppPassword ? QStringLiteral("app-token-1") : QStringLiteral("secret"));

        Fixtures::LogCapture log;
        acc->deleteAppToken();
        QTRY_VERIFY_WITH_TIMEOUT(!log.matching(message).isEmpty(), 10000);
        const auto sent = requestsTo(*_server, QStringLiteral("/ocs/v2.php/core/apppassword"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, QByteArray("DELETE"));
        // The server's list must be empty exactly when the app password was used; after a refusal
        // app-token-1 is still there.
        QCOMPARE(user->appPasswords.isEmpty(), withAppPassword);
        if (!withAppPassword) {
            QVERIFY(log.matching(message).first().contains(QStringLiteral("403")));
        }
        // The user belongs to the shared server, so the password left by the refused row is
        // removed for the tests that follow.
        user->appPasswords.clear();
    }
};

QTEST_GUILESS_MAIN(TestAccount)
#include "tst_account.moc"
