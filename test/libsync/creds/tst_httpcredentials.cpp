/*
 * Checks how HttpCredentials sign requests, load their secrets from the system's keychain, store
 * them there and drop them. Requests go through a real network access manager to a local server
 * emulator, or to a small TLS server that records the client certificate. The keychain tests write
 * entries with the fixture, run a fetch or a persist and then read the store back, polling where
 * the work goes on after the call returns. The emulator and the client identity are made once in
 * initTestCase and shared, while each account gets an id of its own so that entries in the common
 * store stay apart.
 */
#include "account/account.h"
#include "config/configfile.h"
#include "creds/httpcredentials.h"
#include "keychainfixture.h"
#include "logcapture.h"
#include "serverfixture.h"
#include "testclient.h"
#include "config/theme.h"

#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkCookieJar>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QSslServer>
#include <QtNetwork/QSslSocket>
#include <QtTest/QtTest>

#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <qt6keychain/keychain.h>

using namespace FHX;
using FHX::Emulator::ServerEmulator;
using FHX::Emulator::TestCertificate;
using FHX::Emulator::TestClient;

namespace {

// The one user of the emulator, and also the DAV user of the accounts, so that the login and the
// DAV path agree.
const QString alice = QStringLiteral("alice");

// The prompting part belongs to the program; here the prompt ends at once.
class TestCredentials : public HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;
    // Reports the end of the prompt without setting a password, so credentials for which nothing
    // was found stay not ready.
    void askFromUser() override { Q_EMIT asked(); }

    // These four read inherited state that the tests have to compare directly, such as the
    // password kept after an invalidation.
    QString previousPassword() const { return _previousPassword; }
    QString fetchError() const { return _fetchErrorString; }
    QSslCertificate clientCertificate() const { return _clientSslCertificate; }
    QSslKey clientKey() const { return _clientSslKey; }
};

using KeychainFixture::store;
using KeychainFixture::stored;

// A PKCS#12 bundle of the certificate and key, as another program would export it.
QByteArray pkcs12(const TestCertificate &identity, const QByteArray &password)
{
    // PEM is the bridge between the two libraries: Qt writes it, and OpenSSL reads it back into
    // its own types.
    const QByteArray certPem = identity.certificate.toPem();
    const QByteArray keyPem = identity.key.toPem();
    // A memory BIO made this way reads from the given buffer without copying it, so certPem and
    // keyPem must stay alive and unchanged until both have been read.
    BIO *certBio = BIO_new_mem_buf(certPem.constData(), int(certPem.size()));
    BIO *keyBio = BIO_new_mem_buf(keyPem.constData(), int(keyPem.size()));
    X509 *cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    EVP_PKEY *key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    // The null pointer means no further certificates in the bundle, and the zeros leave the
    // ciphers, iteration counts and key type to OpenSSL's defaults.
    PKCS12 *bundle = PKCS12_create(password.constData(), "client", key, cert, nullptr, 0, 0, 0, 0, 0);
    BIO *out = BIO_new(BIO_s_mem());
    i2d_PKCS12_bio(out, bundle);
    char *data = nullptr;
    // The pointer leads into the BIO's own memory, so the bytes are copied into the QByteArray
    // before the BIO is freed.
    const long size = BIO_get_mem_data(out, &data);
    const QByteArray result(data, size);
    // PKCS12_create does not take over the key or the certificate, so each object made above is
    // freed here on its own.
    BIO_free(out);
    PKCS12_free(bundle);
    EVP_PKEY_free(key);
    X509_free(cert);
    BIO_free(keyBio);
    BIO_free(certBio);
    return result;
}

// A TLS server that asks for a client certificate and notes which one came.
class CertificateServer
{
public:
    // Starts listening at once; the certificate is kept as a member so that a test can make its
    // client trust it.
    explicit CertificateServer(const TestCertificate &identity)
        : certificate(identity.certificate)
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(identity.certificate);
        configuration.setPrivateKey(identity.key);
        // QueryPeer asks for a certificate but lets the handshake pass without one. The row in
        // which none may be sent depends on that, as its request still has to succeed.
        configuration.setPeerVerifyMode(QSslSocket::QueryPeer);
        server.setSslConfiguration(configuration);
        // The handlers capture this, so the object has to stay where it was built for as long as
        // the server runs.
        QObject::connect(&server, &QSslServer::pendingConnectionAvailable, &server, [this] {
            auto socket = qobject_cast<QSslSocket *>(server.nextPendingConnection());
            QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
                // A request can arrive in pieces, so the bytes are gathered until the blank line
                // that ends the headers. Nothing empties the buffer, so an instance suits a single
                // request.
                request += socket->readAll();
                if (request.contains("\r\n\r\n")) {
                    peerCertificate = socket->peerCertificate();
                    // A length of 0 and the closing of the connection let the client finish its
                    // reply without waiting for a body.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                }
            });
        });
        // Without a port given, the system picks a free one, which url() then reads back. So url()
        // makes sense only once this call has been made.
        server.listen(QHostAddress::LocalHost);
    }

    QUrl url() const { return QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(server.serverPort())); }

    QSslServer server;
    QSslCertificate certificate;
    QByteArray request;
    // Null until a whole request has arrived, and null afterwards too if the client sent no
    // certificate.
    QSslCertificate peerCertificate;
};

} // namespace

class TestHttpCredentials : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Started in initTestCase and shared by the tests that need a real answer; they clear its
    // request list before they look at it.
    std::unique_ptr<ServerEmulator> _server;
    QUrl _serverUrl;
    int _accountCount = 0;
    // The identity the client shows, not that of a server. It is used as PEM entries and inside
    // PKCS#12 bundles alike.
    TestCertificate _clientIdentity;

    // An account of its own for each test, so the store's entries of one test
    // never meet another's. The user id is known, so no lookup goes out.
    AccountPtr newAccount(TestCredentials *credentials, const QUrl &url = QUrl(QStringLiteral("https://cloud.example.org/")))
    {
        auto account = Account::create();
        account->setUrl(url);
        // The id joins the process id and a running number: the third account of process 4711 gets
        // "4711-3". The number keeps the tests of one run apart, and the process id separates runs
        // going on at the same time.
        account->setProperty("id", QStringLiteral("%1-%2").arg(QCoreApplication::applicationPid()).arg(++_accountCount));
        account->setDavUser(alice);
        account->setCredentials(credentials);
        // The servers here listen on the local machine, and a proxy set up on the system could
        // keep the requests from reaching them.
        account->networkAccessManager()->setProxy(QNetworkProxy::NoProxy);
        return account;
    }

    // With withId false the account id is left empty, which gives the name that entries had in
    // older versions. The migration tests write under that name and expect the entry under the
    // full one.
    static QString key(const AccountPtr &account, const QString &userPart, bool withId = true)
    {
        return AbstractCredentials::keychainKey(account->url().toString(), userPart, withId ? account->id() : QString());
    }

    // Returns true if fetched came exactly once, whether or not a password was found.
    static bool fetch(TestCredentials *credentials)
    {
        // The spy has to exist before the call, since the signal can come while
        // fetchFromKeychain() is still running. In that case wait() would look for a further
        // signal and time out, so the count is checked first.
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        return fetched.count() == 1 || (fetched.wait(10000) && fetched.count() == 1);
    }

    // The caller owns the returned reply. A request that takes longer than ten seconds comes back
    // unfinished.
    static QNetworkReply *get(const AccountPtr &account, const QUrl &url, bool foreignHost = false)
    {
        QNetworkRequest request(url);
        // Only the attribute marks the host as foreign; the URL still leads to the same test
        // server, which can therefore show what was left out.
        if (foreignHost) {
            request.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
        }
        QNetworkReply *reply = account->networkAccessManager()->get(request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!reply->isFinished()) {
            finished.wait(10000);
        }
        return reply;
    }

private Q_SLOTS:
    // Runs once before the tests. The configuration directory is moved to a temporary one first,
    // so that the settings of the user running the tests stay untouched.
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY(ConfigFile::setConfDir(_dir.path()));
        // The program names itself at start-up, as the settings file does.
        QCoreApplication::setApplicationName(Theme::instance()->appNameGUI());
        ServerFixture::Options options;
        options.users = {{alice}};
        _server = ServerFixture::startServer(options, &_serverUrl);
        QVERIFY(_server);
        // The file gives the authorization test a target that answers 200 to a right login and 401
        // otherwise.
        _server->user(alice)->files().writeFile(QStringLiteral("a.txt"), "hello");
        _clientIdentity = TestCertificate::generate(QStringLiteral("alice-device"));
        QVERIFY(!_clientIdentity.isNull());
    }

    // The password belongs to the credentials, and the user-info is put into the request's URL.
    // The expected header is empty where none may be sent, and the status is what the emulator
    // answers to that.
    void authorizationHeader_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("urlUserInfo");
        QTest::addColumn<bool>("foreignHost");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("status");

        const QByteArray basic = TestClient::basicAuthorization(alice, "secret");
        QTest::newRow("the password goes as Basic authorization") << QStringLiteral("secret") << QString() << false << basic << 200;
        QTest::newRow("a request for a foreign host goes without it") << QStringLiteral("secret") << QString() << true << QByteArray() << 401;
        QTest::newRow("without a password the URL's user-info is used")
            << QString() << QStringLiteral("alice:secret") << false << basic << 200;
        // A user name alone is not enough to build a header, so the request goes out bare and gets
        // a 401.
        QTest::newRow("a URL with a user but no password adds nothing") << QString() << QStringLiteral("alice") << false << QByteArray() << 401;
        QTest::newRow("a wrong password is refused") << QStringLiteral("wrong") << QString() << false
                                                     << TestClient::basicAuthorization(alice, "wrong") << 401;
        QTest::newRow("a refused login from the URL is logged without the URL's password")
            << QString() << QStringLiteral("alice:wrong") << false << TestClient::basicAuthorization(alice, "wrong") << 401;
    }

    void authorizationHeader()
    {
        QFETCH(QString, password);
        QFETCH(QString, urlUserInfo);
        QFETCH(bool, foreignHost);
        QFETCH(QByteArray, expected);
        QFETCH(int, status);

        auto account = newAccount(new TestCredentials(alice, password), _serverUrl);
        TestClient::trustCertificate(*account->networkAccessManager(), _server->certificate());
        // The relative name is resolved against the user's DAV address. An empty user-info in the
        // next line leaves the URL as it is.
        QUrl url = ServerEmulator::davUrl(_serverUrl, alice).resolved(QUrl(QStringLiteral("a.txt")));
        url.setUserInfo(urlUserInfo);

        // The request list is shared by all rows, so it is emptied for first() below to mean the
        // request of this row.
        _server->state().clearRequests();
        Fixtures::LogCapture log;
        std::unique_ptr<QNetworkReply> reply(get(account, url, foreignHost));
        QVERIFY(reply->isFinished());
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        QVERIFY(!_server->state().requests().isEmpty());
        // Looks at the first request on purpose: the header has to be there from the start and not
        // only after the server has asked for it.
        QCOMPARE(_server->state().requests().first().header("Authorization"), expected);
        // Only the 401 may count against the credentials; with any other status in these rows they
        // stay valid.
        QCOMPARE(account->credentials()->stillValid(reply.get()), status != 401);
        if (status == 401) {
            QVERIFY(!log.matching(QStringLiteral("Stop request: Authentication failed for")).isEmpty());
        }
        // No password, from the credentials or the URL, ever reaches the log.
        QVERIFY(log.matching(QStringLiteral("wrong")).isEmpty());
        QVERIFY(log.matching(QStringLiteral("secret")).isEmpty());
    }

    void clientCertificate_data()
    {
        QTest::addColumn<bool>("foreignHost");
        QTest::addColumn<bool>("sent");

        QTest::newRow("the client certificate goes with requests to the account's host") << false << true;
        QTest::newRow("a request for a foreign host goes without it") << true << false;
    }

    // Covers both ends of one connection: the client must accept the server's certificate, and the
    // server notes the certificate the client shows.
    void clientCertificate()
    {
        QFETCH(bool, foreignHost);
        QFETCH(bool, sent);

        CertificateServer server(TestCertificate::generate());
        auto credentials = new TestCredentials(alice, QStringLiteral("secret"), pkcs12(_clientIdentity, "bundle pass"), "bundle pass");
        // Confirms that the constructor has unpacked the bundle with its password. Otherwise a
        // missing certificate at the server could have its cause here and not in the request.
        QCOMPARE(credentials->clientCertificate(), _clientIdentity.certificate);
        auto account = newAccount(credentials, server.url());
        TestClient::trustCertificate(*account->networkAccessManager(), server.certificate);

        std::unique_ptr<QNetworkReply> reply(get(account, server.url(), foreignHost));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        // With nothing sent, the server's member is a null certificate, which equals a
        // default-built one.
        QCOMPARE(server.peerCertificate, sent ? _clientIdentity.certificate : QSslCertificate());
    }

    // A bundle that cannot be read costs the certificate and one log message, but not the login:
    // the password alone still makes the credentials ready.
    void unreadableBundleIsLeftOut()
    {
        Fixtures::LogCapture log;
        TestCredentials credentials(alice, QStringLiteral("secret"), "not a bundle", "pass");
        QCOMPARE(log.matching(QStringLiteral("pkcs12 client cert bundle passed to HttpCredentials must be valid")).size(), 1);
        QVERIFY(credentials.ready());
        QVERIFY(credentials.clientCertificate().isNull());
    }

    // The second column sets up an entry under the old name in a store that is locked before the
    // fetch.
    void fetch_data()
    {
        QTest::addColumn<bool>("passwordStored");
        QTest::addColumn<bool>("oldEntryInLockedStore");
        QTest::addColumn<bool>("ready");

        QTest::newRow("a stored password makes them ready") << true << false << true;
        QTest::newRow("no stored password leaves them to the prompt, without error") << false << false << false;
        QTest::newRow("an older entry that the locked store cannot give leaves them to the prompt and is kept")
            << false << true << false;
    }

    void fetch()
    {
        QFETCH(bool, passwordStored);
        QFETCH(bool, oldEntryInLockedStore);
        QFETCH(bool, ready);

        // Locking would disturb the other tests that use the same store, so this row is handed
        // over to a private one. There inPrivateStore() is true, the branch is skipped and the
        // body below runs.
        if (oldEntryInLockedStore && !KeychainFixture::inPrivateStore()) {
            // The name has Qt Test's own form of function, colon and row, so just this row is run.
            // An empty text back means that it passed.
            const QString failure = KeychainFixture::runInPrivateStore(QStringLiteral("fetch:") + QString::fromUtf8(QTest::currentDataTag()));
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            return;
        }

        // Built without a user, which the fetch has to take from the account's "user" setting
        // written below.
        auto credentials = new TestCredentials;
        auto account = newAccount(credentials);
        account->setCredentialSetting(QStringLiteral("user"), alice);
        if (passwordStored) {
            // The password has a letter outside ASCII, so the comparison below fails if the stored
            // bytes are decoded as anything but UTF-8.
            store(key(account, alice), QStringLiteral("pässword").toUtf8());
        }
        if (oldEntryInLockedStore) {
            // The entry is written before the store is locked, and under the old name only, so
            // nothing can be found under the current one.
            store(key(account, alice, false), "old secret");
            QVERIFY(KeychainFixture::lockStore());
        }

        Fixtures::LogCapture log;
        // The fetch must report its end in all three rows, as a caller waiting for the signal
        // would hang otherwise. Whether it found a password is told by ready().
        QVERIFY(fetch(credentials));
        QVERIFY(credentials->wasFetched());
        QCOMPARE(credentials->user(), alice);
        QCOMPARE(credentials->ready(), ready);
        QCOMPARE(credentials->password(), ready ? QStringLiteral("pässword") : QString());
        // The store answers a locked entry that it cannot unlock as missing,
        // so no error text is looked for there.
        if (!oldEntryInLockedStore) {
            QCOMPARE(credentials->fetchError(), QString());
        }
        // Found nowhere, nothing is moved: no empty password is stored. (The
        // store runs its jobs in order, so a write started by the fetch would
        // be seen here.)
        if (!passwordStored) {
            QCOMPARE(stored(key(account, alice)), std::optional<QByteArray>());
        }
        // What could not be read is not moved, and so not removed either
        // (any removal the fetch started has ended by now, as above).
        if (oldEntryInLockedStore) {
            QVERIFY(log.matching(QStringLiteral("Migrated old keychain entries")).isEmpty());
            QVERIFY(KeychainFixture::isLockedEntry(key(account, alice, false)));
        }
    }

    // Entries under the old names, without the account id, are used at once and then moved in the
    // background: written under the new name and removed under the old one.
    void fetchMovesEntriesOfOlderVersions()
    {
        auto credentials = new TestCredentials;
        auto account = newAccount(credentials);
        account->setCredentialSetting(QStringLiteral("user"), alice);
        store(key(account, alice, false), "old secret");
        // The certificate and the key are entries of their own, named after the user with a
        // suffix, and each has to move along with the password.
        store(key(account, alice + QStringLiteral("_clientCertificatePEM"), false), _clientIdentity.certificate.toPem());
        store(key(account, alice + QStringLiteral("_clientKeyPEM"), false), _clientIdentity.key.toPem());

        Fixtures::LogCapture log;
        QVERIFY(fetch(credentials));
        QVERIFY(credentials->ready());
        QCOMPARE(credentials->password(), QStringLiteral("old secret"));
        QCOMPARE(credentials->clientCertificate(), _clientIdentity.certificate);
        QCOMPARE(credentials->clientKey(), _clientIdentity.key);

        // The fetch has ended by now but the move may still be going on, so the store is polled
        // for up to 30 seconds instead of being read once.
        QTRY_COMPARE_WITH_TIMEOUT(stored(key(account, alice)), std::optional<QByteArray>(QByteArray("old secret")), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(stored(key(account, alice + QStringLiteral("_clientCertificatePEM"))), std::optional(_clientIdentity.certificate.toPem()), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(stored(key(account, alice + QStringLiteral("_clientKeyPEM"))), std::optional(_clientIdentity.key.toPem()), 30000);
        // The old entries are looked at only after the new ones have been seen, and each must be
        // gone in the end.
        for (const QString &part : QStringList{ alice, alice + QStringLiteral("_clientCertificatePEM"), alice + QStringLiteral("_clientKeyPEM") }) {
            QTRY_VERIFY_WITH_TIMEOUT(!stored(key(account, part, false)), 30000);
        }
        // One message stands for the whole move of three entries. It is counted last, when all of
        // them have been moved.
        QCOMPARE(log.matching(QStringLiteral("Migrated old keychain entries")).size(), 1);
    }

    void bundlePasswordOfAnUpgradedAccountIsFound_data()
    {
        QTest::addColumn<bool>("passwordUnderNewName");

        QTest::newRow("with the password already under the new name") << true;
        QTest::newRow("with every entry under the old names") << false;
    }

    void bundlePasswordOfAnUpgradedAccountIsFound()
    {
        QFETCH(bool, passwordUnderNewName);

        auto credentials = new TestCredentials;
        auto account = newAccount(credentials);
        account->setCredentialSetting(QStringLiteral("user"), alice);
        // The bundle itself lies in the account's settings, and only its password is a secret in
        // the store, so the two have to be brought together by the fetch.
        account->setCredentialSetting(QStringLiteral("clientCertPkcs12"), pkcs12(_clientIdentity, "bundle pass"));
        store(key(account, alice + QStringLiteral("_clientCertPassword"), false), "bundle pass");
        store(key(account, alice, !passwordUnderNewName), "secret");

        Fixtures::LogCapture log;
        QVERIFY(fetch(credentials));
        QVERIFY(credentials->ready());
        // No certificate or key entry was stored, so the certificate can only come from the
        // bundle, which opens only with the password kept under the old name.
        QCOMPARE(credentials->clientCertificate(), _clientIdentity.certificate);
        QVERIFY(log.matching(QStringLiteral("Could not unpack client cert bundle")).isEmpty());

        // The next fetch finds it under the current name.
        QTRY_COMPARE_WITH_TIMEOUT(stored(key(account, alice + QStringLiteral("_clientCertPassword"))), std::optional<QByteArray>("bundle pass"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!stored(key(account, alice + QStringLiteral("_clientCertPassword"), false)), 30000);
    }

    // Credentials that already have their password must answer a fetch without asking the store.
    void fetchWhenReadyTouchesNoStore()
    {
        auto credentials = new TestCredentials(alice, QStringLiteral("secret"));
        auto account = newAccount(credentials);
        account->setCredentialSetting(QStringLiteral("user"), alice);
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        // There is no waiting here: the signal has to come during the call itself.
        QCOMPARE(fetched.count(), 1);
        QCOMPARE(credentials->password(), QStringLiteral("secret"));
        // The password was given to the constructor and never persisted, so an entry here would
        // mean that the fetch had written one.
        QVERIFY(!stored(key(account, alice)));
    }

    void persist_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("withBundle");

        QTest::newRow("the password goes to the store, the user to the settings") << alice << false;
        QTest::newRow("a bundle goes to the settings, its password to the store") << alice << true;
        QTest::newRow("without a user nothing is written") << QString() << false;
    }

    void persist()
    {
        QFETCH(QString, user);
        QFETCH(bool, withBundle);

        const QByteArray bundle = withBundle ? pkcs12(_clientIdentity, "bundle pass") : QByteArray();
        auto credentials = new TestCredentials(user, QStringLiteral("secret"), bundle, withBundle ? "bundle pass" : "");
        auto account = newAccount(credentials);
        // The settings are saved by whoever listens to this signal, so persist() has to send it
        // once when it has changed them.
        QSignalSpy saved(account.get(), &Account::wantsAccountSaved);
        credentials->persist();

        // Without a user there is no name to store under. The call must then leave both the
        // settings and the save signal alone, and nothing is left to read back.
        if (user.isEmpty()) {
            QCOMPARE(saved.count(), 0);
            QVERIFY(!account->credentialSetting(QStringLiteral("user")).isValid());
            return;
        }
        QCOMPARE(saved.count(), 1);
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), user);
        // Without a bundle both sides are empty, whether the setting is missing or holds an empty
        // value.
        QCOMPARE(account->credentialSetting(QStringLiteral("clientCertPkcs12")).toByteArray(), bundle);
        QTRY_COMPARE_WITH_TIMEOUT(stored(key(account, user)), std::optional<QByteArray>("secret"), 30000);
        // A missing entry and an empty one are treated alike here, since either means that the
        // bundle has no password.
        QCOMPARE(stored(key(account, user + QStringLiteral("_clientCertPassword"))).value_or(QByteArray()), QByteArray(withBundle ? "bundle pass" : ""));

        // What was written is what a restored account reads.
        auto restored = new TestCredentials;
        // Built by hand and not by newAccount(), which would give it a new id. URL and id have to
        // equal those of the first account, or the entries would be looked up under other names.
        auto restoredAccount = Account::create();
        restoredAccount->setUrl(account->url());
        restoredAccount->setProperty("id", account->id());
        restoredAccount->setDavUser(alice);
        restoredAccount->setCredentials(restored);
        restoredAccount->setCredentialSetting(QStringLiteral("user"), user);
        if (withBundle) {
            restoredAccount->setCredentialSetting(QStringLiteral("clientCertPkcs12"), bundle);
        }
        // The second object knows neither password nor certificate, so what it has afterwards came
        // from the store and the settings.
        QVERIFY(fetch(restored));
        QVERIFY(restored->ready());
        QCOMPARE(restored->password(), QStringLiteral("secret"));
        QCOMPARE(restored->clientCertificate(), withBundle ? _clientIdentity.certificate : QSslCertificate());
    }

    void invalidateToken()
    {
        auto credentials = new TestCredentials(alice, QStringLiteral("secret"));
        auto account = newAccount(credentials, _serverUrl);
        account->setCredentialSetting(QStringLiteral("user"), alice);
        credentials->persist();
        // Waits until the password has really been stored. Otherwise the check for its removal
        // below could pass because it had never been written.
        QTRY_VERIFY_WITH_TIMEOUT(stored(key(account, alice)), 30000);
        QNetworkCookie cookie("session", "abc");
        // The cookie needs the server's host as its domain, or the jar would not give it out for
        // the server's URL and the later check for an empty list would prove nothing.
        cookie.setDomain(_serverUrl.host());
        account->networkAccessManager()->cookieJar()->insertCookie(cookie);

        credentials->invalidateToken();
        QVERIFY(!credentials->ready());
        QCOMPARE(credentials->password(), QString());
        // The password moves to the previous one instead of vanishing, and stays there until
        // forgetSensitiveData() is called.
        QCOMPARE(credentials->previousPassword(), QStringLiteral("secret"));
        QVERIFY(account->networkAccessManager()->cookieJar()->cookiesForUrl(_serverUrl).isEmpty());
        // The removal from the store ends after the call has returned, so it is polled for, unlike
        // the state in memory checked above.
        QTRY_VERIFY_WITH_TIMEOUT(!stored(key(account, alice)), 30000);

        credentials->forgetSensitiveData();
        QCOMPARE(credentials->previousPassword(), QString());
    }

    // Without a user there is no entry to remove, so the call stops early with one log message.
    // The password in memory must be gone all the same.
    void invalidateTokenWithoutUser()
    {
        auto credentials = new TestCredentials(QString(), QStringLiteral("secret"));
        auto account = newAccount(credentials);
        Fixtures::LogCapture log;
        credentials->invalidateToken();
        QCOMPARE(credentials->password(), QString());
        QCOMPARE(log.matching(QStringLiteral("InvalidateToken: User is empty, bailing out!")).size(), 1);
    }

    // An aborted reply has the same error code in both rows; only the mark on it tells a refused
    // login from a cancel with another cause.
    void stillValid_data()
    {
        QTest::addColumn<bool>("markedAsFailedLogin");
        QTest::addColumn<bool>("valid");

        QTest::newRow("a cancel of a refused login proves them wrong") << true << false;
        QTest::newRow("another cancel does not") << false << true;
    }

    void stillValid()
    {
        QFETCH(bool, markedAsFailedLogin);
        QFETCH(bool, valid);

        auto credentials = new TestCredentials(alice, QStringLiteral("secret"));
        auto account = newAccount(credentials, _serverUrl);
        // The reply is aborted before control returns to the event loop, so the test does not
        // depend on what the server would answer.
        std::unique_ptr<QNetworkReply> reply(account->networkAccessManager()->get(QNetworkRequest(_serverUrl)));
        if (markedAsFailedLogin) {
            // The mark is a dynamic property found by its name, so this text has to equal the one
            // that stillValid() looks for. A misspelling would show as a valid login and not as a
            // compile error.
            reply->setProperty("fernhold-authentication-failed", true);
        }
        reply->abort();
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        QCOMPARE(credentials->stillValid(reply.get()), valid);
    }
};

// The QCoreApplication made here supplies the event loop that the network replies, the keychain
// jobs and the waiting macros depend on, without needing a display.
QTEST_GUILESS_MAIN(TestHttpCredentials)
#include "tst_httpcredentials.moc"
