// One whole connection check of an account, as the account state runs it
// before it syncs: the cost-free URL, the server status, the authenticated
// PROPFIND, the capabilities, the terms of service, the user and the avatar,
// over loopback HTTPS against the test server program in a process of its
// own. Each check starts from a new access manager, as a full check does, so
// it pays for its own TLS handshake. The reference is curl sending the same
// seven requests on one connection (--next) in the same run; the check is to
// take at most 1.5 times curl's time.
//
// TESSARINE_BENCH_PAIRS sets the number of pairs (default 30).

#include "benchrun.h"
#include "accounts/accountstate.h"
#include "accounts/connectionvalidator.h"

#include "account/account.h"

#include "accountfixture.h"
#include "pairedruns.h"
#include "serverprogram.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>

#include <cstdio>

using namespace FHX;

namespace {

// The account state must start no check of its own beside the measured ones.
class QuietCredentials : public AccountFixture::TestCredentials
{
public:
    using TestCredentials::TestCredentials;
    void fetchFromKeychain(const QString &) override { }
};

const QByteArray controlToken = "bench-connection-check";
QString certificatePath;
QUrl serverUrl;
AccountStatePtr accountState;
PairedBenchmarks comparisons;
QProcess server;

bool startServer(const QString &dataDir)
{
    serverUrl = BenchServer::startServerProgram(&server, QStringLiteral(TEST_SERVER_PROGRAM), dataDir, certificatePath,
        {QStringLiteral("--control-token"), QString::fromLatin1(controlToken)});
    return !serverUrl.isEmpty();
}

using BenchServer::runCurl;

// Capabilities with nothing the account would fetch on its own (user status,
// direct editors), so that both sides send the same requests.
bool setPlainCapabilities()
{
    const QJsonObject capabilities{{QStringLiteral("core"),
        QJsonObject{{QStringLiteral("pollinterval"), 60}, {QStringLiteral("webdav-root"), QStringLiteral("remote.php/webdav")}}}};
    const QString body = QString::fromUtf8(QJsonDocument(capabilities).toJson(QJsonDocument::Compact));
    return runCurl({QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("--cacert"),
               certificatePath, QStringLiteral("-X"), QStringLiteral("PUT"), QStringLiteral("-H"),
               QStringLiteral("X-Control-Token: ") + QString::fromLatin1(controlToken), QStringLiteral("--data-binary"), body,
               serverUrl.toString() + QStringLiteral("/_emulator/capabilities")})
        == 0;
}

bool clientCheck(Lap &lap)
{
    // As the account state starts a full check.
    const AccountPtr account = accountState->account();
    account->resetNetworkAccessManager();
    account->setSslConfiguration(QSslConfiguration::defaultConfiguration());

    auto *validator = new ConnectionValidator(accountState);
    ConnectionValidator::Status status = ConnectionValidator::Undefined;
    QEventLoop loop;
    QObject::connect(validator, &ConnectionValidator::connectionResult, &loop,
        [&status](ConnectionValidator::Status result) { status = result; });
    QObject::connect(validator, &QObject::destroyed, &loop, &QEventLoop::quit);
    validator->checkServerAndAuth();
    loop.exec();
    lap.result = status == ConnectionValidator::Connected ? "connected" : "failed";
    return status == ConnectionValidator::Connected;
}

bool curlCheck(Lap &lap)
{
    const QString base = serverUrl.toString();
    const QString auth = QStringLiteral("bench:bench");
    const QString ocs = QStringLiteral("OCS-APIREQUEST: true");
    const QString propfindBody = QStringLiteral(
        "<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\">\n  <d:prop>\n    <d:getlastmodified />\n  </d:prop>\n</d:propfind>\n");
    const auto request = [&](const QStringList &extra, const QString &url) {
        return QStringList{QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("--cacert"), certificatePath,
                   QStringLiteral("-u"), auth}
            + extra + QStringList{url};
    };
    QStringList arguments;
    const QList<QStringList> requests{
        request({}, base + QStringLiteral("/index.php/204")),
        request({}, base + QStringLiteral("/status.php")),
        request({QStringLiteral("-X"), QStringLiteral("PROPFIND"), QStringLiteral("-H"), QStringLiteral("Depth: 0"), QStringLiteral("-H"),
                    QStringLiteral("Content-Type: text/xml; charset=utf-8"), QStringLiteral("--data-binary"), propfindBody},
            base + QStringLiteral("/remote.php/dav/files/bench/")),
        request({QStringLiteral("-H"), ocs}, base + QStringLiteral("/ocs/v1.php/cloud/capabilities?format=json")),
        request({QStringLiteral("-H"), ocs}, base + QStringLiteral("/ocs/v2.php/apps/terms_of_service/terms?format=json")),
        request({QStringLiteral("-H"), ocs}, base + QStringLiteral("/ocs/v1.php/cloud/user?format=json")),
        request({}, base + QStringLiteral("/remote.php/dav/avatars/bench/128.png")),
    };
    for (const QStringList &one : requests) {
        if (!arguments.isEmpty()) {
            arguments << QStringLiteral("--next");
        }
        arguments << one;
    }
    if (runCurl(arguments) != 0) {
        return false;
    }
    lap.result = "connected";
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false\n*.warning=false"));
    QStandardPaths::setTestModeEnabled(true);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    QTemporaryDir workDir;
    if (!workDir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    certificatePath = workDir.filePath(QStringLiteral("server.pem"));
    QDir().mkpath(workDir.filePath(QStringLiteral("server")));
    if (!startServer(workDir.filePath(QStringLiteral("server"))) || !setPlainCapabilities()) {
        std::fprintf(stderr, "the test server program did not start\n");
        return 1;
    }
    // A full check starts from the default TLS configuration.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QSslCertificate::fromPath(certificatePath));
    QSslConfiguration::setDefaultConfiguration(configuration);

    auto account = Account::create();
    account->setUrl(serverUrl);
    account->setCredentials(new QuietCredentials(QStringLiteral("bench"), QStringLiteral("bench")));
    account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("bench"));
    account->setDavUser(QStringLiteral("bench"));
    accountState = AccountStatePtr(new AccountState(account));

    comparisons.add("connection_check",
        PairedRuns("Connection check: seven requests over loopback HTTPS", "client connection check", "curl --next, one connection", 1.5),
        30, clientCheck, curlCheck);

    benchmark::RunSpecifiedBenchmarks();
    comparisons.printAll();
    benchmark::Shutdown();

    accountState.reset();
    server.terminate();
    server.waitForFinished(10000);
    return 0;
}
