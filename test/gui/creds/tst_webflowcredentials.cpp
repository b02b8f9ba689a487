// The credentials factory and the app-password credentials of the browser
// login: what they store in the real credential store, what they read back,
// and what their requests carry to the server emulator over loopback HTTPS.

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"

#include "account/account.h"
#include "config/configfile.h"
#include "creds/credentialsfactory.h"
#include "creds/dummycredentials.h"
#include "creds/httpcredentialsgui.h"
#include "creds/webflowcredentials.h"
#include "account/simplenetworkjob.h"

#include "accountfixture.h"
#include "connectionfixture.h"
#include "keychainfixture.h"
#include "logcapture.h"
#include "scriptedhttpserver.h"
#include "testcertificates.h"

#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QSslKey>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;

namespace {

// Waits until every credential-store job started before has been served: the
// store answers in order.
void drainStore()
{
    // The value read is thrown away and the entry need not exist. The call is made only for its
    // wait, since it returns once the store has answered it.
    KeychainFixture::stored(QStringLiteral("tessarine-test-drain"));
}

// The TLS client identity that WebFlowCredentials takes next to user and password. The position in
// caCertificates counts: two of them end up in the entries numbered 0 and 1.
struct ClientCertificate
{
    QSslCertificate certificate;
    QSslKey key;
    QList<QSslCertificate> caCertificates;
};

// Makes every certificate from one key pair, so only the common name tells them apart: caCount 2
// gives "alice", "ca 0" and "ca 1". With 0 the CA list stays empty.
ClientCertificate makeClientCertificate(int caCount)
{
    ClientCertificate result;
    const Fixtures::TestKeyPair pair = Fixtures::makeRsaKeyPair();
    Fixtures::TestCertificateOptions options;
    options.commonName = "alice";
    result.certificate = QSslCertificate(Fixtures::makeCertificate(pair, options), QSsl::Pem);
    result.key = QSslKey(pair.privateKeyPem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
    for (int i = 0; i < caCount; ++i) {
        Fixtures::TestCertificateOptions caOptions;
        caOptions.commonName = "ca " + QByteArray::number(i);
        caOptions.isCertificateAuthority = true;
        result.caCertificates.append(QSslCertificate(Fixtures::makeCertificate(pair, caOptions), QSsl::Pem));
    }
    return result;
}

} // namespace

// The tests share one emulator, and nothing here takes an app password away from alice again once
// it was appended. Each test therefore uses a password of its own, such as app-pw-3 or app-pw-9,
// so that one left by another test can't make its requests succeed.
class TestWebFlowCredentials : public QObject
{
    Q_OBJECT

private:
    // Holds the configuration of the run and is deleted together with the test object.
    QTemporaryDir _confDir;
    Emulator::ServerEmulator *_server = nullptr;
    QUrl _url;
    // Source of the ids for accounts made here: the first one gets "100". A test that puts entries
    // into the store before its account exists takes an id from here itself.
    int _nextId = 100;
    // Store jobs of an account may still run when a test ends; they use
    // their account until they are done, so every account lives as long as
    // the program.
    QList<AccountPtr> _accounts;

    // An account of alice at the emulator with its own id, so the entries of
    // one test never meet another's.
    AccountPtr makeAccount(AbstractCredentials *credentials, QString *id = nullptr)
    {
        auto account = Account::create();
        account->setUrl(_url);
        const QString accountId = QString::number(_nextId++);
        // The id is part of every key in the credential store, so it has to be set before anything
        // is persisted. Otherwise key() would look in another place than the credentials wrote to.
        account->setProperty("id", accountId);
        account->setSslConfiguration(AccountFixture::trusting(_server->certificate()));
        account->setCredentials(credentials);
        // Stored under the credentials' type, so only once they are bound.
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        account->setDavUser(QStringLiteral("alice"));
        if (id) {
            *id = accountId;
        }
        _accounts.append(account);
        return account;
    }

    // A second account with the same id and URL, as a restart would make it.
    AccountPtr sameAccountAgain(const QString &id, AbstractCredentials *credentials)
    {
        // The credentials passed in are built without a user name, so the "user" setting below is
        // what names alice on this account. No DAV user is set, because these accounts only read
        // the store and send no requests.
        auto account = Account::create();
        account->setUrl(_url);
        account->setProperty("id", id);
        account->setSslConfiguration(AccountFixture::trusting(_server->certificate()));
        account->setCredentials(credentials);
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        _accounts.append(account);
        return account;
    }

    QString key(const QString &name, const QString &id) const
    {
        // Uses the same key function as the credentials do. An empty id gives the older form of
        // the key, without an account in it. The result fits only accounts whose URL is _url, not
        // those that a test moves to another address.
        return AbstractCredentials::keychainKey(_url.toString(), name, id);
    }

    // Persists and returns true only if credentialsPersisted came exactly once. A timeout of 30
    // seconds or a second signal gives false.
    static bool persist(AbstractCredentials *credentials)
    {
        // The spy has to exist before persist() is called, since the signal may be emitted inside
        // that call.
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        credentials->persist();
        // With nothing to write to the store the signal comes at once.
        if (persisted.isEmpty() && !persisted.wait(30000)) {
            return false;
        }
        // Counting waits until the store is idle and queued events are delivered. A repeated
        // signal would otherwise arrive after the count and go unnoticed.
        drainStore();
        QCoreApplication::processEvents();
        return persisted.count() == 1;
    }

    // Reads the credentials back and returns true only if fetched came exactly once. It doesn't
    // tell whether a password was found; callers check ready() for that.
    static bool fetch(AbstractCredentials *credentials)
    {
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        // The wait counts only signals that arrive after it has begun. A fetched emitted from
        // within fetchFromKeychain() would not end it, so the answer has to come through the event
        // loop.
        if (!fetched.wait(30000)) {
            return false;
        }
        // Nothing more may follow, also not from a second pass.
        drainStore();
        QCoreApplication::processEvents();
        return fetched.count() == 1;
    }

    // The status of one authenticated request of the account.
    static int propfindStatus(const AccountPtr &account, QNetworkRequest request = QNetworkRequest())
    {
        // Depth 0 asks for the folder itself without its children. The request was passed by
        // value, so the caller's copy doesn't get the header.
        request.setRawHeader("Depth", "0");
        auto *job = account->sendRequest("PROPFIND", account->davUrl(), request);
        QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
        if (!finished.wait(30000)) {
            // No HTTP status is negative, so a timeout can't be mistaken for an answer of the
            // server.
            return -1;
        }
        auto *reply = finished.first().first().value<QNetworkReply *>();
        // A reply that ended without an HTTP response has no such attribute and gives 0, which
        // differs from each status the tests expect.
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    // Entries in the real store outlive the program, so tests clean up by id. Both key forms are
    // removed, with the id and without, which also covers what a migration may have left.
    void removeEntries(const QString &id)
    {
        // The list ends at CA slot 1, matching the two CA certificates that the tests store at
        // most. A test with a third one has to add slot 2 here.
        for (const QString &name : {QStringLiteral("alice"), QStringLiteral("alice_clientCertificatePEM"), QStringLiteral("alice_clientKeyPEM"),
                 QStringLiteral("alice_clientCaCertificatePEM0"), QStringLiteral("alice_clientCaCertificatePEM1")}) {
            KeychainFixture::remove(key(name, id));
            KeychainFixture::remove(key(name, QString()));
        }
    }

private Q_SLOTS:
    // A failed check here keeps Qt Test from running the test functions, so they may rely on
    // _server and _url being set.
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        AccountFixture::prepareNetworkTest();
        // Has to come before any account is saved or restored: aRestoredAccountLogsIn deletes the
        // configuration file, which must be the one in the temporary directory.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        _server = AccountFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        // Account states check the server from the process's default TLS set-up.
        ConnectionFixture::trustEverywhere(_server->certificate());
    }

    // The ready column is the state right after creation, before any read of the store. Only the
    // placeholder credentials are ready then.
    void factoryMapsTypeNames_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("className");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("warned");
        QTest::newRow("http gives the password prompt") << QStringLiteral("http") << QStringLiteral("FHX::HttpCredentialsGui") << false << false;
        QTest::newRow("an account stored without a type gets the password prompt")
            << QString() << QStringLiteral("FHX::HttpCredentialsGui") << false << false;
        QTest::newRow("dummy gives placeholder credentials") << QStringLiteral("dummy") << QStringLiteral("FHX::DummyCredentials") << true << false;
        QTest::newRow("webflow gives credentials that wait for the store")
            << QStringLiteral("webflow") << QStringLiteral("FHX::WebFlowCredentials") << false << false;
        // Type names are compared with their case, so "WebFlow" is not "webflow". It ends in the
        // same class as "dummy" does, and only the warning tells the two cases apart.
        QTest::newRow("a type differing in letter case is unknown")
            << QStringLiteral("WebFlow") << QStringLiteral("FHX::DummyCredentials") << true << true;
    }

    void factoryMapsTypeNames()
    {
        QFETCH(QString, type);
        QFETCH(QString, className);
        QFETCH(bool, ready);
        QFETCH(bool, warned);

        // The capture has to start before create(), because the warning is written during that
        // call.
        Fixtures::LogCapture log;
        // No account takes these credentials over, so the pointer owns them. The check for a
        // missing parent below makes sure that no QObject would delete them a second time.
        std::unique_ptr<AbstractCredentials> credentials(CredentialsFactory::create(type));
        QVERIFY(credentials);
        QCOMPARE(QString::fromLatin1(credentials->metaObject()->className()), className);
        QVERIFY(!credentials->parent());
        QCOMPARE(credentials->ready(), ready);
        // The type is part of the searched text, so the warning must name the type that was asked
        // for. One line is expected for an unknown type and none for the others.
        QCOMPARE(log.matching(QStringLiteral("Unknown credentials type: %1").arg(type)).size(), warned ? 1 : 0);
    }

    // One object writes and a fresh one reads, so whatever the second knows must have come through
    // the store or the account's settings.
    void storedCredentialsReadBackWhole()
    {
        // Two CA certificates are the smallest number that shows the slots being counted up.
        const ClientCertificate client = makeClientCertificate(2);
        QString id;
        auto *written = new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("app-pw-1"), client.certificate, client.key,
            client.caCertificates);
        auto account = makeAccount(written, &id);
        QVERIFY(persist(written));
        // The app password lies under the plain user name, as its bare bytes. The certificate
        // entries add a suffix to that name.
        QCOMPARE(KeychainFixture::stored(key(QStringLiteral("alice"), id)), std::optional<QByteArray>("app-pw-1"));
        QCOMPARE(KeychainFixture::stored(key(QStringLiteral("alice_clientCertificatePEM"), id)), std::optional<QByteArray>(client.certificate.toPem()));
        QVERIFY(KeychainFixture::stored(key(QStringLiteral("alice_clientCaCertificatePEM1"), id)).has_value());

        auto *read = new WebFlowCredentials;
        auto restored = sameAccountAgain(id, read);
        // Binding the credentials to an account is not enough to make them ready; that takes the
        // fetch below.
        QVERIFY(!read->ready());
        QVERIFY(fetch(read));
        QVERIFY(read->ready());
        QCOMPARE(read->user(), QStringLiteral("alice"));
        QCOMPARE(read->password(), QStringLiteral("app-pw-1"));
        removeEntries(id);
    }

    // A CA entry that can't be parsed costs only itself and what would follow it. Here slot 0 is
    // intact and slot 1 is not, so the read logs one line, still signals once and still delivers
    // the password.
    void aDamagedCaSlotEndsTheRead()
    {
        const ClientCertificate client = makeClientCertificate(2);
        QString id;
        auto *written = new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("app-pw-2"), client.certificate, client.key,
            client.caCertificates);
        auto account = makeAccount(written, &id);
        // persist() returns only after the store is idle. Without that, a late write of the real
        // certificate could replace the damaged value stored next.
        QVERIFY(persist(written));
        // Slot 1 holds something that is no certificate.
        KeychainFixture::store(key(QStringLiteral("alice_clientCaCertificatePEM1"), id), "not a certificate");

        Fixtures::LogCapture log;
        auto *read = new WebFlowCredentials;
        auto restored = sameAccountAgain(id, read);
        QVERIFY(fetch(read));
        QVERIFY(read->ready());
        QCOMPARE(read->password(), QStringLiteral("app-pw-2"));
        QCOMPARE(log.matching(QStringLiteral("Unable to read client CA cert slot 1")).size(), 1);
        removeEntries(id);
    }

    // Follows one app password through storing, signing out and a save afterwards. The entry must
    // be gone after the sign-out and must not come back empty with the save, since a later start
    // would then find an entry without a usable password.
    void noEmptyAppPasswordIsStoredAfterSignOut()
    {
        _server->user(QStringLiteral("alice"))->appPasswords.append("app-pw-3");
        QString id;
        auto *credentials = new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("app-pw-3"));
        auto account = makeAccount(credentials, &id);
        QVERIFY(persist(credentials));
        const QString passwordKey = key(QStringLiteral("alice"), id);
        QVERIFY(KeychainFixture::stored(passwordKey).has_value());

        credentials->forgetSensitiveData();
        drainStore();
        // An entry holding an empty value would be an optional with an empty array, which differs
        // from nullopt. The comparison thus asks for a missing entry, not just for an empty one.
        QCOMPARE(KeychainFixture::stored(passwordKey), std::nullopt);
        QVERIFY(!credentials->ready());
        // Signing out drops the password but keeps the user name.
        QCOMPARE(credentials->user(), QStringLiteral("alice"));

        // The save at quit persists the signed-out credentials.
        QVERIFY(persist(credentials));
        drainStore();
        QCOMPARE(KeychainFixture::stored(passwordKey), std::nullopt);

        auto *read = new WebFlowCredentials;
        auto restored = sameAccountAgain(id, read);
        // The fetch has to signal even when there is nothing to read; otherwise whoever waits for
        // it would hang. Only ready() shows that the password is missing.
        QVERIFY(fetch(read));
        QVERIFY(!read->ready());
        removeEntries(id);
    }

    void anEmptyStoredAppPasswordIsNotReady()
    {
        // As an older version left it after a sign-out.
        const QString id = QString::number(_nextId++);
        // The value is written straight to the store, because credentials of today don't write an
        // empty password themselves.
        KeychainFixture::store(key(QStringLiteral("alice"), id), QByteArray());
        // A store that drops empty values answers nullopt here. The situation can't be set up
        // then, so the test is skipped rather than failed.
        if (KeychainFixture::stored(key(QStringLiteral("alice"), id)) != std::optional<QByteArray>(QByteArray())) {
            QSKIP("the store keeps no empty secrets");
        }
        auto *read = new WebFlowCredentials;
        auto restored = sameAccountAgain(id, read);
        QVERIFY(fetch(read));
        QVERIFY(!read->ready());
        QVERIFY(read->password().isEmpty());
        removeEntries(id);
    }

    // The password starts under the key without an id. One fetch has to deliver it from there,
    // copy it to the key with the id and delete the old entry.
    void entriesOfTheOlderFormAreMoved()
    {
        const QString id = QString::number(_nextId++);
        KeychainFixture::store(key(QStringLiteral("alice"), QString()), "app-pw-old");

        Fixtures::LogCapture log;
        auto *read = new WebFlowCredentials;
        auto restored = sameAccountAgain(id, read);
        QVERIFY(fetch(read));
        QVERIFY(read->ready());
        QCOMPARE(read->password(), QStringLiteral("app-pw-old"));
        // The move may still be going on when fetched arrives, so both ends of it are polled:
        // first the new entry with the same value, then the absence of the old one.
        QTRY_COMPARE_WITH_TIMEOUT(KeychainFixture::stored(key(QStringLiteral("alice"), id)), std::optional<QByteArray>("app-pw-old"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(KeychainFixture::stored(key(QStringLiteral("alice"), QString())), std::nullopt, 30000);
        QCOMPARE(log.matching(QStringLiteral("Migrated old keychain entries")).size(), 1);
        removeEntries(id);
    }

    // An empty authorization column means that the request must carry no such header. The status
    // then follows from the server: 207 with a valid password, 401 without.
    void requestsCarryTheAppPassword_data()
    {
        QTest::addColumn<QString>("appPassword");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<int>("status");
        QTest::newRow("a ready account authenticates with Basic")
            << QStringLiteral("app-pw-4") << false << QByteArray("Basic " + QByteArray("alice:app-pw-4").toBase64()) << 207;
        QTest::newRow("a request marked to go without credentials has none") << QStringLiteral("app-pw-4") << true << QByteArray() << 401;
        // Without a password the client must not send the header for "alice:", which would be
        // "Basic YWxpY2U6". The server knows app-pw-4 in this row too, so the 401 comes from the
        // missing header.
        QTest::newRow("an empty app password sends no header") << QString() << false << QByteArray() << 401;
    }

    void requestsCarryTheAppPassword()
    {
        QFETCH(QString, appPassword);
        QFETCH(bool, marked);
        QFETCH(QByteArray, authorization);
        QFETCH(int, status);

        _server->user(QStringLiteral("alice"))->appPasswords.append("app-pw-4");
        auto account = makeAccount(new WebFlowCredentials(QStringLiteral("alice"), appPassword));
        // The record is emptied right before the request, so that first() below is the request of
        // this row and not one of an earlier row.
        _server->state().clearRequests();
        QNetworkRequest request;
        if (marked) {
            request.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
        }
        QCOMPARE(propfindStatus(account, request), status);
        const auto propfinds = AccountFixture::requestsTo(*_server, QStringLiteral("/files/alice/"));
        QVERIFY(!propfinds.isEmpty());
        // Each request as it went out first, before any challenge was answered.
        QCOMPARE(propfinds.first().header("Authorization"), authorization);
    }

    // Another port of the account's host can be another party's service:
    // its challenge is not answered with the app password, and the client
    // certificate is not shown to it.
    void anotherPortOfTheHostGetsNeitherPasswordNorCertificate()
    {
        const ClientCertificate client = makeClientCertificate(0);
        Emulator::ServerOptions &options = _server->state().options();
        // The option is switched on only around the two listen() calls. Both new ports ask for a
        // client certificate, while the port opened in initTestCase and later ones don't.
        options.askClientCertificate = true;
        const QUrl own = _server->listen();
        const QUrl other = _server->listen();
        options.askClientCertificate = false;
        QVERIFY(own.isValid() && other.isValid());
        _server->user(QStringLiteral("alice"))->appPasswords.append("app-pw-9");
        auto account = makeAccount(new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("app-pw-9"), client.certificate, client.key));
        account->setUrl(own);
        const QByteArray authorization = "Basic " + QByteArray("alice:app-pw-9").toBase64();

        // The account's own port comes first to show that password and certificate work there.
        // Without this, their absence at the other port would prove nothing.
        _server->state().clearRequests();
        QCOMPARE(propfindStatus(account), 207);
        const auto atOwn = AccountFixture::requestsTo(*_server, QStringLiteral("/files/alice/"));
        QVERIFY(!atOwn.isEmpty());
        QCOMPARE(atOwn.first().url.port(), own.port());
        QCOMPARE(atOwn.first().header("Authorization"), authorization);
        QCOMPARE(atOwn.first().clientCertificate, client.certificate);

        _server->state().clearRequests();
        QNetworkRequest request;
        request.setRawHeader("Depth", "0");
        // propfindStatus() always goes to the account's own DAV address, so the request to the
        // other port is sent by hand. The same server knows the password, so the 401 means that it
        // didn't receive it.
        auto *job = account->sendRequest("PROPFIND", Emulator::ServerEmulator::davUrl(other, QStringLiteral("alice")), request);
        QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.first().first().value<QNetworkReply *>()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
        const auto atOther = AccountFixture::requestsTo(*_server, QStringLiteral("/files/alice/"));
        QVERIFY(!atOther.isEmpty());
        // All requests are looked at, not just the first: a client that answers the challenge
        // would send the password in a repeated one.
        for (const auto &sent : atOther) {
            QCOMPARE(sent.url.port(), other.port());
            QVERIFY2(sent.header("Authorization") != authorization, sent.header("Authorization").constData());
            QVERIFY(sent.clientCertificate.isNull());
        }
    }

    // The account's port over plain http is another origin as well: its
    // challenge is not answered with the app password.
    void theAccountsPortOverPlainHttpGetsNoPassword()
    {
        // Answers whatever it gets with a Basic challenge, which invites the network layer to send
        // the account's password.
        Fixtures::ScriptedHttpServer plain([](const Fixtures::ScriptedHttpServer::Request &) {
            return Fixtures::ScriptedHttpServer::Answer{401, "WWW-Authenticate: Basic realm=\"plain\"\r\nContent-Type: text/plain\r\n",
                Fixtures::ScriptedHttpServer::repeated("no", {}, 0, {})};
        });
        QVERIFY(plain.url().isValid());
        auto account = makeAccount(new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("app-pw-10")));
        // The account gets the plain server's host and port but with https, so the scheme is the
        // only difference between the two origins. Nothing is requested from the https address.
        QUrl accountUrl = plain.url();
        accountUrl.setScheme(QStringLiteral("https"));
        account->setUrl(accountUrl);

        auto *job = account->sendRequest("GET", QUrl(plain.url().toString() + QStringLiteral("/status.php")));
        QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
        QVERIFY(finished.wait(30000));
        // Header names and the scheme may be written in any case, so both sides are lowered, the
        // Base64 text included. That can't hide a match, as equal texts stay equal.
        const QByteArray authorization = "authorization: basic " + QByteArray("alice:app-pw-10").toBase64().toLower();
        QVERIFY(!plain.requests().isEmpty());
        for (const auto &sent : plain.requests()) {
            QVERIFY2(!sent.headers.toLower().contains(authorization), sent.headers.constData());
        }
    }

    void aRestoredAccountLogsIn_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("browser-login credentials") << QStringLiteral("webflow");
        // Restored as browser-login credentials, which read the same entry.
        QTest::newRow("password credentials of an older version") << QStringLiteral("http");
    }

    void aRestoredAccountLogsIn()
    {
        QFETCH(QString, type);
        auto *manager = AccountManager::instance();
        // Empties the manager and deletes the configuration, so the second row doesn't find the
        // account of the first. The restore that finds no accounts confirms this.
        manager->shutdown();
        QFile::remove(ConfigFile().configFile());
        QCOMPARE(manager->restore(false), AccountManager::AccountsNotFound);

        _server->user(QStringLiteral("alice"))->appPasswords.append("app-pw-5");
        // The two branches have different pointer types, so one is cast to the common base to make
        // the conditional expression valid.
        AbstractCredentials *credentials = type == QLatin1String("webflow")
            ? static_cast<AbstractCredentials *>(new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("app-pw-5")))
            : new HttpCredentialsGui(QStringLiteral("alice"), QStringLiteral("app-pw-5"), {}, {});
        auto account = AccountFixture::makeAccount(*_server, _url, QStringLiteral("alice"), QString());
        account->setCredentials(credentials);
        manager->addAccount(account);
        _accounts.append(account);
        manager->save(true);
        // The password is written to the store in the background after save(). Shutting down
        // before the entry exists could leave nothing for the restored account to read.
        QTRY_VERIFY_WITH_TIMEOUT(KeychainFixture::stored(key(QStringLiteral("alice"), account->id())).has_value(), 30000);
        manager->shutdown();
        // From here on only the restored object can be used by name. The old account itself stays
        // alive in _accounts.
        account.clear();

        QCOMPARE(manager->restore(false), AccountManager::AccountsRestoreSuccess);
        const AccountStatePtr state = manager->accounts().first();
        const AccountPtr restored = state->account();
        _accounts.append(restored);
        // The restored account is a new object and needs the trust in the emulator's certificate
        // set again, before the event loop runs and its state makes the first connection.
        restored->setSslConfiguration(AccountFixture::trusting(_server->certificate()));
        // Holds for both rows: an account saved with type "http" comes back with the type
        // "webflow".
        QCOMPARE(restored->credentials()->authType(), QStringLiteral("webflow"));
        // No events were processed since the restore, so the password can't be there yet. It
        // arrives while the next line waits.
        QVERIFY(!restored->credentials()->ready());

        // The account's state reads the store and checks the server on its own.
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 30000);
        QVERIFY(restored->credentials()->ready());
        QCOMPARE(propfindStatus(restored), 207);

        // The id is needed for the clean-up and is read before the manager lets go of its
        // accounts.
        const QString id = restored->id();
        manager->shutdown();
        removeEntries(id);
    }
};

QTEST_MAIN(TestWebFlowCredentials)
#include "tst_webflowcredentials.moc"
