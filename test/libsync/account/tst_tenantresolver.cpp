// Tenant resolution and the authorization check of a typed server address,
// against the server emulator acting as the tenant directory service over
// loopback HTTPS.

#include "account/networktenantresolver.h"
#include "account/tenantauthorizationcheck.h"
#include "common/utility.h"

#include "peakmemory.h"
#include "serverfixture.h"
#include "tenantresolverhandler.h"
#include "testclient.h"

#include <QtCore/QPointer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtTest/QtTest>

#include <optional>

using namespace FHX;
using FHX::Emulator::Fault;
using FHX::Emulator::ServerEmulator;
using FHX::Emulator::TenantResolverHandler;

Q_DECLARE_METATYPE(FHX::Emulator::Fault)
Q_DECLARE_METATYPE(FHX::TenantResolveResult::Status)

namespace {

const QString suffix = QStringLiteral("nuvem.example");

// Long enough for a loaded machine, short enough to keep the time-out tests brief.
constexpr int shortTimeoutMs = 300;
constexpr int slowAnswerMs = 2500;

// A resolver that records what it is asked and, when given an answer, gives it
// inside resolve: the check must still decide from the event loop.
class FakeResolver : public TenantResolver
{
public:
    using TenantResolver::TenantResolver;

    void resolve(const QString &host) override
    {
        hosts.append(host);
        if (answer) {
            Q_EMIT resolved(*answer);
        }
    }

    void answerNow(const TenantResolveResult &result) { Q_EMIT resolved(result); }

    QStringList hosts;
    std::optional<TenantResolveResult> answer;
};

} // namespace

class TestTenantResolver : public QObject
{
    Q_OBJECT

private:
    ServerEmulator *_server = nullptr;
    QUrl _httpsUrl;
    QUrl _otherHttpsUrl;
    QUrl _httpUrl;
    QNetworkAccessManager *_manager = nullptr;

    TenantResolverHandler *directory() { return _server->dispatcher().handler<TenantResolverHandler>(); }
    QUrl endpoint() const { return TenantResolverHandler::endpoint(_httpsUrl); }

    NetworkTenantResolver *makeResolver(QObject *parent = nullptr)
    {
        return new NetworkTenantResolver(endpoint(), _manager, parent);
    }

    int requestsOverHttp() const
    {
        int count = 0;
        for (const auto &request : _server->state().requests()) {
            count += request.url.scheme() == QLatin1String("http") ? 1 : 0;
        }
        return count;
    }

    static TenantResolveResult resultOf(const QSignalSpy &spy, int index = 0)
    {
        return spy.at(index).at(0).value<TenantResolveResult>();
    }

    static TenantAuthorizationDecision decisionOf(const QSignalSpy &spy, int index = 0)
    {
        return spy.at(index).at(0).value<TenantAuthorizationDecision>();
    }

    // Starts the check and waits for its one decision, which must not come
    // from inside start.
    static std::optional<TenantAuthorizationDecision> decide(TenantAuthorizationCheck &check, const QString &input)
    {
        QSignalSpy decided(&check, &TenantAuthorizationCheck::decided);
        check.start(input);
        if (!decided.isEmpty()) {
            qWarning("decided inside start");
            return std::nullopt;
        }
        if (!decided.wait(10000) || decided.size() != 1) {
            return std::nullopt;
        }
        return decisionOf(decided);
    }

private Q_SLOTS:
    void initTestCase()
    {
        ServerFixture::Options options;
        options.users.clear();
        _server = ServerFixture::startServer(options, this, &_httpsUrl);
        QVERIFY(_server);
        _otherHttpsUrl = _server->listen(Emulator::LoopbackServer::Scheme::Https);
        _httpUrl = _server->listen(Emulator::LoopbackServer::Scheme::Http);
        QVERIFY(_httpsUrl.isValid() && _otherHttpsUrl.isValid() && _httpUrl.isValid());
        QVERIFY(directory());
        _manager = new QNetworkAccessManager(this);
        Emulator::TestClient::trustCertificate(*_manager, _server->certificate());
    }

    void init()
    {
        // A row that cuts a connection off leaves it in the manager's pool;
        // each row starts on fresh connections so it tests only its own case.
        _manager->clearConnectionCache();
        _server->state().clearRequests();
        _server->state().faults().clear();
        directory()->clearTenants();
        directory()->setTenant(QStringLiteral("cloud.example.com"),
            {QStringLiteral("https://srv7.nuvem.example/cloud"), QStringLiteral("t-0042"), QStringLiteral("Example Ltda"),
                QStringLiteral("active")});
    }

    void parseReply_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<TenantResolveResult::Status>("status");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("tenant");
        QTest::addColumn<QString>("displayName");

        const QByteArray active = "{\"url\":\"https://srv7.nuvem.example/cloud\",\"status\":\"active\",\"tenant\":\"t-1\",\"display_name\":\"Acme\"}";
        QTest::newRow("an active tenant resolves with every member")
            << 200 << active << TenantResolveResult::Resolved << "https://srv7.nuvem.example/cloud" << "t-1" << "Acme";
        QTest::newRow("a missing status counts as active, missing names as empty")
            << 200 << QByteArray("{\"url\":\"https://srv7.nuvem.example\"}") << TenantResolveResult::Resolved
            << "https://srv7.nuvem.example" << "" << "";
        QTest::newRow("a status that is not text counts as active")
            << 200 << QByteArray("{\"url\":\"https://srv7.nuvem.example\",\"status\":1}") << TenantResolveResult::Resolved
            << "https://srv7.nuvem.example" << "" << "";
        QTest::newRow("the url comes back fully encoded")
            << 200 << QByteArray("{\"url\":\"https://nuvem.exämple.com/cloud dir\"}") << TenantResolveResult::Resolved
            << "https://nuvem.xn--exmple-cua.com/cloud%20dir" << "" << "";
        QTest::newRow("a suspended tenant is not found")
            << 200 << QByteArray("{\"url\":\"https://srv7.nuvem.example\",\"status\":\"suspended\",\"tenant\":\"t-1\"}")
            << TenantResolveResult::NotFound << "" << "" << "";
        QTest::newRow("only the exact word active authorizes")
            << 200 << QByteArray("{\"url\":\"https://srv7.nuvem.example\",\"status\":\"Active\"}")
            << TenantResolveResult::NotFound << "" << "" << "";
        QTest::newRow("404 means the domain is unknown") << 404 << active << TenantResolveResult::NotFound << "" << "" << "";
        QTest::newRow("no answer at all is an error") << 0 << QByteArray() << TenantResolveResult::Error << "" << "" << "";
        QTest::newRow("a server error is an error") << 500 << active << TenantResolveResult::Error << "" << "" << "";
        QTest::newRow("an unfollowed redirect is an error") << 302 << QByteArray() << TenantResolveResult::Error << "" << "" << "";
        QTest::newRow("a JSON array is an error") << 200 << QByteArray("[{\"url\":\"https://srv7.nuvem.example\"}]")
                                                  << TenantResolveResult::Error << "" << "" << "";
        QTest::newRow("a body that is not JSON is an error") << 200 << QByteArray("<html>ok</html>")
                                                             << TenantResolveResult::Error << "" << "" << "";
        QTest::newRow("an http url is an error") << 200 << QByteArray("{\"url\":\"http://srv7.nuvem.example\"}")
                                                 << TenantResolveResult::Error << "" << "" << "";
        QTest::newRow("a url without host is an error") << 200 << QByteArray("{\"url\":\"https:///cloud\"}")
                                                        << TenantResolveResult::Error << "" << "" << "";
        QTest::newRow("a missing url is an error") << 200 << QByteArray("{\"status\":\"active\"}")
                                                   << TenantResolveResult::Error << "" << "" << "";
        QTest::newRow("a url carrying a login is an error")
            << 200 << QByteArray("{\"url\":\"https://admin:secret@srv7.nuvem.example\"}") << TenantResolveResult::Error
            << "" << "" << "";
    }

    void parseReply()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(TenantResolveResult::Status, status);

        const TenantResolveResult result = NetworkTenantResolver::parseReply(httpStatus, body);
        QCOMPARE(result.status, status);
        QTEST(result.url, "url");
        QTEST(result.tenant, "tenant");
        QTEST(result.displayName, "displayName");
    }

    void resolve_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<TenantResolveResult::Status>("status");
        QTest::addColumn<QString>("url");

        const QString path = QStringLiteral("*") + QLatin1String(TenantResolverHandler::path);
        QTest::newRow("a known domain resolves to its server")
            << "cloud.example.com" << Fault() << TenantResolveResult::Resolved << "https://srv7.nuvem.example/cloud";
        QTest::newRow("an unknown domain is not found") << "other.example.com" << Fault() << TenantResolveResult::NotFound << "";
        QTest::newRow("a body that is not a JSON object is an error")
            << "cloud.example.com" << Fault::on("GET", path).withStatus(200, "[]", "application/json")
            << TenantResolveResult::Error << "";
        QTest::newRow("a server error is an error")
            << "cloud.example.com" << Fault::on("GET", path).withStatus(503) << TenantResolveResult::Error << "";
        QTest::newRow("a dropped connection is an error")
            << "cloud.example.com" << Fault::on("GET", path).dropped() << TenantResolveResult::Error << "";
        QTest::newRow("an answer cut off inside the body is an error")
            << "cloud.example.com" << Fault::on("GET", path).truncated(12) << TenantResolveResult::Error << "";

        QUrl otherEndpoint = TenantResolverHandler::endpoint(_otherHttpsUrl);
        otherEndpoint.setQuery(QStringLiteral("host=cloud.example.com"));
        QTest::newRow("a redirect to another https address is followed")
            << "cloud.example.com" << Fault::on("GET", path).redirected(otherEndpoint.toString()).once()
            << TenantResolveResult::Resolved << "https://srv7.nuvem.example/cloud";
        QUrl httpEndpoint = TenantResolverHandler::endpoint(_httpUrl);
        httpEndpoint.setQuery(QStringLiteral("host=cloud.example.com"));
        QTest::newRow("a redirect to plain http is not followed")
            << "cloud.example.com" << Fault::on("GET", path).redirected(httpEndpoint.toString()).once()
            << TenantResolveResult::Error << "";
    }

    void resolve()
    {
        QFETCH(QString, host);
        QFETCH(Fault, fault);
        QFETCH(TenantResolveResult::Status, status);
        QFETCH(QString, url);
        if (!fault.path.isEmpty()) {
            _server->addFault(fault);
        }

        NetworkTenantResolver resolver(endpoint(), _manager);
        QSignalSpy resolved(&resolver, &TenantResolver::resolved);
        resolver.resolve(host);
        QVERIFY(resolved.wait(10000));
        QCOMPARE(resolved.size(), 1);
        QCOMPARE(resultOf(resolved).status, status);
        QCOMPARE(resultOf(resolved).url, url);
        QCOMPARE(requestsOverHttp(), 0);
    }

    // However long the answer, no more than the bound waits in memory: the
    // resolver says it failed.
    void anAnswerThatNeverEndsIsAnError()
    {
        const QString path = QStringLiteral("*") + QLatin1String(TenantResolverHandler::path);
        _server->addFault(Fault::on("GET", path).withEndlessBody());
        constexpr qint64 bound = 128 * 1024 * 1024;
        Fixtures::PeakMemory memory(bound);
        auto *resolver = new NetworkTenantResolver(endpoint(), _manager);
        resolver->setTimeoutMs(60000);
        QSignalSpy resolved(resolver, &TenantResolver::resolved);
        resolver->resolve(QStringLiteral("cloud.example.com"));
        memory.waitFor([&] { return !resolved.isEmpty(); }, 60000);
        const qint64 growth = memory.growth();
        delete resolver;
        QVERIFY2(growth < bound, qPrintable(QStringLiteral("the answer took %1").arg(Fixtures::PeakMemory::megabytes(growth))));
        QCOMPARE(resolved.size(), 1);
        QCOMPARE(resultOf(resolved).status, TenantResolveResult::Error);
    }

    void requestCarriesOnlyTheHost()
    {
        NetworkTenantResolver resolver(endpoint(), _manager);
        QSignalSpy resolved(&resolver, &TenantResolver::resolved);
        resolver.resolve(QStringLiteral("cloud.example.com"));
        QVERIFY(resolved.wait(10000));

        const auto requests = _server->state().requests();
        QCOMPARE(requests.size(), 1);
        const auto &request = requests.first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.url.path(), endpoint().path());
        QCOMPARE(request.url.query(QUrl::FullyEncoded), QStringLiteral("host=cloud.example.com"));
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        QCOMPARE(request.header("User-Agent"), Utility::userAgentString());
        QVERIFY(request.header("Authorization").isEmpty());
    }

    void unusableResolverAnswersAtOnce_data()
    {
        QTest::addColumn<QUrl>("resolverUrl");
        QTest::addColumn<bool>("withManager");

        QTest::newRow("a plain http endpoint is never contacted") << TenantResolverHandler::endpoint(_httpUrl) << true;
        QTest::newRow("without an access manager nothing is sent") << endpoint() << false;
        QTest::newRow("an invalid endpoint is never contacted") << QUrl(QStringLiteral("https://exa mple.com/%zz")) << true;
        QTest::newRow("an endpoint without a scheme is never contacted") << QUrl(QStringLiteral("//127.0.0.1/tenants")) << true;
    }

    void unusableResolverAnswersAtOnce()
    {
        QFETCH(QUrl, resolverUrl);
        QFETCH(bool, withManager);

        NetworkTenantResolver resolver(resolverUrl, withManager ? _manager : nullptr);
        QSignalSpy resolved(&resolver, &TenantResolver::resolved);
        resolver.resolve(QStringLiteral("cloud.example.com"));
        QCOMPARE(resolved.size(), 1);
        QCOMPARE(resultOf(resolved).status, TenantResolveResult::Error);
        QTest::qWait(50);
        QCOMPARE(resolved.size(), 1);
        QVERIFY(_server->state().requests().isEmpty());
    }

    void untrustedCertificateIsAnError()
    {
        QNetworkAccessManager untrusting;
        NetworkTenantResolver resolver(endpoint(), &untrusting);
        QSignalSpy resolved(&resolver, &TenantResolver::resolved);
        resolver.resolve(QStringLiteral("cloud.example.com"));
        QVERIFY(resolved.wait(10000));
        QCOMPARE(resultOf(resolved).status, TenantResolveResult::Error);
        QVERIFY(_server->state().requests().isEmpty());
    }

    void silenceEndsInOneErrorAfterTheTimeout()
    {
        _server->addFault(Fault::on("GET", QStringLiteral("*/tenants/resolve")).withDelay(slowAnswerMs));
        NetworkTenantResolver resolver(endpoint(), _manager);
        resolver.setTimeoutMs(shortTimeoutMs);
        QSignalSpy resolved(&resolver, &TenantResolver::resolved);
        resolver.resolve(QStringLiteral("cloud.example.com"));
        QVERIFY(resolved.wait(10000));
        QCOMPARE(resultOf(resolved).status, TenantResolveResult::Error);

        // Past the moment the server answers: nothing more arrives.
        QTest::qWait(slowAnswerMs);
        QCOMPARE(resolved.size(), 1);
    }

    void secondResolveReplacesTheFirst()
    {
        directory()->setTenant(QStringLiteral("files.other.org"), {QStringLiteral("https://srv9.nuvem.example"), {}, {}, {}});
        _server->addFault(Fault::on("GET", QStringLiteral("*/tenants/resolve")).withDelay(slowAnswerMs).once());

        NetworkTenantResolver resolver(endpoint(), _manager);
        QSignalSpy resolved(&resolver, &TenantResolver::resolved);
        resolver.resolve(QStringLiteral("cloud.example.com"));
        QTRY_COMPARE_WITH_TIMEOUT(_server->state().requests().size(), 1, 30000);
        resolver.resolve(QStringLiteral("files.other.org"));
        QVERIFY(resolved.wait(10000));
        QCOMPARE(resultOf(resolved).status, TenantResolveResult::Resolved);
        QCOMPARE(resultOf(resolved).url, QStringLiteral("https://srv9.nuvem.example"));

        QTest::qWait(slowAnswerMs);
        QCOMPARE(resolved.size(), 1);
    }

    void resolverGoneWhileAsking()
    {
        _server->addFault(Fault::on("GET", QStringLiteral("*/tenants/resolve")).withDelay(200));
        int results = 0;
        auto *resolver = makeResolver();
        connect(resolver, &TenantResolver::resolved, this, [&results] { ++results; });
        resolver->resolve(QStringLiteral("cloud.example.com"));
        QTRY_COMPARE_WITH_TIMEOUT(_server->state().requests().size(), 1, 30000);
        delete resolver;
        QTest::qWait(400);
        QCOMPARE(results, 0);
    }

    void decidesWithoutAsking_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("withResolver");
        QTest::addColumn<bool>("authorized");
        QTest::addColumn<QString>("serverUrl");
        QTest::addColumn<QString>("message");

        const QString invalid = TenantAuthorizationCheck::invalidAddressMessage();
        const QString unauthorized = TenantAuthorizationCheck::unauthorizedDomainMessage();
        QTest::newRow("a company name is authorized with its tenant address")
            << "  Acme  " << true << true << "https://acme.nuvem.example" << "";
        QTest::newRow("a host under the suffix is authorized without query or trailing slash")
            << "https://files.acme.nuvem.example/sub/?x=1#top" << true << true << "https://files.acme.nuvem.example/sub" << "";
        QTest::newRow("the suffix itself is authorized") << "nuvem.example" << false << true << "https://nuvem.example" << "";
        QTest::newRow("another scheme is refused as invalid") << "ftp://cloud.example.com" << true << false << "" << invalid;
        QTest::newRow("a name that is no label is refused as invalid, also without resolver")
            << "minha_empresa" << false << false << "" << invalid;
        QTest::newRow("an address with a login is refused as invalid") << "user@cloud.example.com" << true << false << ""
                                                                        << invalid;
        QTest::newRow("a custom domain without a resolver is refused as unauthorized")
            << "cloud.example.com" << false << false << "" << unauthorized;
    }

    void decidesWithoutAsking()
    {
        QFETCH(QString, input);
        QFETCH(bool, withResolver);

        auto *resolver = withResolver ? new FakeResolver : nullptr;
        TenantAuthorizationCheck check(suffix, resolver);
        const auto decision = decide(check, input);
        QVERIFY(decision);
        QTEST(decision->authorized, "authorized");
        QTEST(decision->serverUrl, "serverUrl");
        QTEST(decision->message, "message");
        if (resolver) {
            QVERIFY(resolver->hosts.isEmpty());
        }
    }

    void customDomainThroughTheResolver_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("askedHost");
        QTest::addColumn<bool>("authorized");
        QTest::addColumn<QString>("serverUrl");
        QTest::addColumn<QString>("message");

        const QString path = QStringLiteral("*") + QLatin1String(TenantResolverHandler::path);
        const QString unauthorized = TenantAuthorizationCheck::unauthorizedDomainMessage();
        const QString unavailable = TenantAuthorizationCheck::resolverUnavailableMessage();
        QTest::newRow("a known custom domain is authorized with the server the resolver names")
            << "HTTPS://Cloud.Example.COM/files/" << Fault() << "cloud.example.com" << true
            << "https://srv7.nuvem.example/cloud" << "";
        QTest::newRow("an international domain is asked in its ASCII form and refused when unknown")
            << "nuvem.exämple.com" << Fault() << "nuvem.xn--exmple-cua.com" << false << "" << unauthorized;
        QTest::newRow("a resolver naming an http server leaves the domain unconfirmed")
            << "cloud.example.com"
            << Fault::on("GET", path).withStatus(200, "{\"url\":\"http://srv7.nuvem.example\"}", "application/json")
            << "cloud.example.com" << false << "" << unavailable;
        QTest::newRow("a resolver naming no host leaves the domain unconfirmed")
            << "cloud.example.com" << Fault::on("GET", path).withStatus(200, "{\"url\":\"https://\"}", "application/json")
            << "cloud.example.com" << false << "" << unavailable;
        QTest::newRow("a JSON array answer leaves the domain unconfirmed")
            << "cloud.example.com" << Fault::on("GET", path).withStatus(200, "[]", "application/json")
            << "cloud.example.com" << false << "" << unavailable;
        QTest::newRow("a failing resolver leaves the domain unconfirmed")
            << "cloud.example.com" << Fault::on("GET", path).withStatus(500) << "cloud.example.com" << false << ""
            << unavailable;
    }

    void customDomainThroughTheResolver()
    {
        QFETCH(QString, input);
        QFETCH(Fault, fault);
        QFETCH(QString, askedHost);
        if (!fault.path.isEmpty()) {
            _server->addFault(fault);
        }

        TenantAuthorizationCheck check(suffix, makeResolver());
        const auto decision = decide(check, input);
        QVERIFY(decision);
        QTEST(decision->authorized, "authorized");
        QTEST(decision->serverUrl, "serverUrl");
        QTEST(decision->message, "message");

        const auto requests = _server->state().requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(QUrlQuery(requests.first().url).queryItemValue(QStringLiteral("host")), askedHost);
    }

    void suspendedCustomDomainIsUnauthorized()
    {
        directory()->setTenant(QStringLiteral("cloud.example.com"),
            {QStringLiteral("https://srv7.nuvem.example"), {}, {}, QStringLiteral("suspended")});
        TenantAuthorizationCheck check(suffix, makeResolver());
        const auto decision = decide(check, QStringLiteral("cloud.example.com"));
        QVERIFY(decision);
        QVERIFY(!decision->authorized);
        QCOMPARE(decision->message, TenantAuthorizationCheck::unauthorizedDomainMessage());
    }

    void silentResolverGivesOneRefusal()
    {
        _server->addFault(Fault::on("GET", QStringLiteral("*/tenants/resolve")).withDelay(slowAnswerMs));
        auto *resolver = makeResolver();
        resolver->setTimeoutMs(shortTimeoutMs);
        TenantAuthorizationCheck check(suffix, resolver);
        QSignalSpy decided(&check, &TenantAuthorizationCheck::decided);
        check.start(QStringLiteral("cloud.example.com"));
        QVERIFY(decided.wait(10000));
        QVERIFY(!decisionOf(decided).authorized);
        QCOMPARE(decisionOf(decided).message, TenantAuthorizationCheck::resolverUnavailableMessage());

        QTest::qWait(slowAnswerMs);
        QCOMPARE(decided.size(), 1);
    }

    void httpResolverEndpointRefusesEveryCustomDomain()
    {
        TenantAuthorizationCheck check(suffix, new NetworkTenantResolver(TenantResolverHandler::endpoint(_httpUrl), _manager));
        const auto decision = decide(check, QStringLiteral("cloud.example.com"));
        QVERIFY(decision);
        QVERIFY(!decision->authorized);
        QCOMPARE(decision->message, TenantAuthorizationCheck::resolverUnavailableMessage());
        QVERIFY(_server->state().requests().isEmpty());
    }

    void answerOfTheResolver_data()
    {
        QTest::addColumn<TenantResolveResult>("answer");
        QTest::addColumn<bool>("authorized");
        QTest::addColumn<QString>("serverUrl");
        QTest::addColumn<QString>("message");

        QTest::newRow("an answer given inside resolve still decides from the event loop")
            << TenantResolveResult{TenantResolveResult::Resolved, QStringLiteral("https://srv7.nuvem.example"), {}, {}}
            << true << "https://srv7.nuvem.example" << "";
        QTest::newRow("a domain authorized without a server is refused as unconfirmed")
            << TenantResolveResult{TenantResolveResult::Resolved, {}, QStringLiteral("t-1"), {}} << false << ""
            << TenantAuthorizationCheck::resolverUnavailableMessage();
    }

    void answerOfTheResolver()
    {
        QFETCH(TenantResolveResult, answer);
        auto *resolver = new FakeResolver;
        resolver->answer = answer;
        TenantAuthorizationCheck check(suffix, resolver);
        const auto decision = decide(check, QStringLiteral("cloud.example.com"));
        QVERIFY(decision);
        QTEST(decision->authorized, "authorized");
        QTEST(decision->serverUrl, "serverUrl");
        QTEST(decision->message, "message");
        QCOMPARE(resolver->hosts, QStringList{QStringLiteral("cloud.example.com")});
    }

    void lateAnswerForAReplacedAddressIsIgnored()
    {
        auto *resolver = new FakeResolver;
        TenantAuthorizationCheck check(suffix, resolver);
        QSignalSpy decided(&check, &TenantAuthorizationCheck::decided);
        check.start(QStringLiteral("cloud.example.com"));
        check.start(QStringLiteral("acme"));
        QVERIFY(decided.wait(10000));
        resolver->answerNow({TenantResolveResult::Resolved, QStringLiteral("https://srv7.nuvem.example"), {}, {}});
        QTest::qWait(50);
        QCOMPARE(decided.size(), 1);
        QCOMPARE(decisionOf(decided).serverUrl, QStringLiteral("https://acme.nuvem.example"));
    }

    void checkGoneBeforeTheEventLoopSaysNothing()
    {
        int decisions = 0;
        auto *check = new TenantAuthorizationCheck(suffix, new FakeResolver);
        QPointer<TenantResolver> resolver = check->findChild<TenantResolver *>();
        QVERIFY(resolver);
        connect(check, &TenantAuthorizationCheck::decided, this, [&decisions] { ++decisions; });
        check->start(QStringLiteral("acme"));
        delete check;
        QTest::qWait(50);
        QCOMPARE(decisions, 0);
        // The check owned its resolver.
        QVERIFY(!resolver);
    }
};

QTEST_GUILESS_MAIN(TestTenantResolver)
#include "tst_tenantresolver.moc"
