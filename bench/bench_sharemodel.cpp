// The sharing page of a folder with 1,000 shares, as the file-details window
// opens it: from the share model's local path being set until every row is
// there and sorted (the item's sharing properties by PROPFIND, its shares and
// the shares made with the user), over loopback HTTPS against the test server
// program in a process of its own. Each load starts from a new access
// manager, so it pays for its own TLS handshake. The reference is curl
// sending the same three requests on one connection (--next) in the same run;
// the load is to take at most 3 times curl's time.
//
// TESSARINE_BENCH_PAIRS sets the number of pairs (default 20).

#include "benchrun.h"
#include "accounts/accountstate.h"
#include "account/account.h"
#include "config/configfile.h"
#include "filedetails/sharemodel.h"
#include "filedetails/sortedsharemodel.h"
#include "folders/folder.h"
#include "folders/folderdefinition.h"
#include "folders/folderman.h"

#include "accountfixture.h"
#include "pairedruns.h"
#include "serverprogram.h"

#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>
#include <QtWidgets/QApplication>

#include <cstdio>

using namespace FHX;

namespace {

// Times the sharing page's load against curl fetching the same data. main sets up a temporary work
// folder, starts the server, seeds the shares and builds an account with a paused sync folder,
// then registers clientLoad and curlLoad as a pair and runs the benchmarks. The steps share state
// through the variables of this namespace: startServer fills serverUrl, which seed and curlLoad
// read, while clientLoad needs accountState and itemPath. Their order in main is therefore fixed.
// A successful load of either kind reports the same row count as its result.
class QuietCredentials : public AccountFixture::TestCredentials
{
public:
    using TestCredentials::TestCredentials;
    // Does nothing, so asking these credentials to load never reaches a real keychain.
    void fetchFromKeychain(const QString &) override { }
};

// The seeding, the rows clientLoad waits for and curlLoad's result follow from these two counts,
// so they change together. The "1,000 shares" in main's title is plain text and has to be changed
// by hand.
constexpr int mailShares = 950;
constexpr int linkShares = 50;
const QByteArray controlToken = "bench-share-model";
QString certificatePath;
QString workPath;
QUrl serverUrl;
AccountStatePtr accountState;
QString itemPath;
PairedBenchmarks comparisons;
QProcess server;

bool startServer(const QString &dataDir)
{
    // certificatePath has to be set before this call. The token given to the server here is the
    // one seed sends in its X-Control-Token header. An empty URL means the start failed.
    serverUrl = BenchServer::startServerProgram(&server, QStringLiteral(TEST_SERVER_PROGRAM), dataDir, certificatePath,
        {QStringLiteral("--control-token"), QString::fromLatin1(controlToken)});
    return !serverUrl.isEmpty();
}

using BenchServer::runCurl;

// Used twice: seed puts it on the server and main sets it on the account, so both sides hold the
// same capabilities.
QJsonObject sharingCapabilities()
{
    return QJsonObject{
        {QStringLiteral("core"), QJsonObject{{QStringLiteral("pollinterval"), 60}, {QStringLiteral("webdav-root"), QStringLiteral("remote.php/webdav")}}},
        {QStringLiteral("files_sharing"), QJsonObject{
            {QStringLiteral("api_enabled"), true},
            {QStringLiteral("resharing"), true},
            {QStringLiteral("default_permissions"), 31},
            {QStringLiteral("public"), QJsonObject{{QStringLiteral("enabled"), true}}},
        }},
    };
}

// The folder and its shares, made once through the server's own API; a curl
// configuration file keeps the thousand requests on one connection.
bool seed()
{
    const QString body = QString::fromUtf8(QJsonDocument(sharingCapabilities()).toJson(QJsonDocument::Compact));
    // With -f curl exits with an error when the server answers with an HTTP error status, so a
    // refused request ends the seeding here.
    if (runCurl({QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("--cacert"), certificatePath,
            QStringLiteral("-X"), QStringLiteral("PUT"), QStringLiteral("-H"), QStringLiteral("X-Control-Token: ") + QString::fromLatin1(controlToken),
            QStringLiteral("--data-binary"), body, serverUrl.toString() + QStringLiteral("/_emulator/capabilities")})
        != 0) {
        return false;
    }
    // The folder has to exist before the loop below, as each share names /Shared as its path.
    if (runCurl({QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("--cacert"), certificatePath,
            QStringLiteral("-u"), QStringLiteral("bench:bench"), QStringLiteral("-X"), QStringLiteral("MKCOL"),
            serverUrl.toString() + QStringLiteral("/remote.php/dav/files/bench/Shared")})
        != 0) {
        return false;
    }
    QFile config(workPath + QStringLiteral("/seed.curl"));
    if (!config.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QString url = serverUrl.toString() + QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares?format=json");
    // Shares 0 to 949 are mail shares and 950 to 999 are links. "next" goes between two requests,
    // not before the first.
    for (int i = 0; i < mailShares + linkShares; ++i) {
        if (i > 0) {
            config.write("next\n");
        }
        // The number is padded to four digits, which keeps the names distinct and their text order
        // equal to their numeric order: 7 gives reader0007, 950 gives link0950.
        const QString form = i < mailShares ? QStringLiteral("path=/Shared&shareType=4&shareWith=reader%1@example.org").arg(i, 4, 10, QLatin1Char('0'))
                                            : QStringLiteral("path=/Shared&shareType=3&label=link%1").arg(i, 4, 10, QLatin1Char('0'));
        // curl's "next" starts a new set of options, so the certificate, user and header are
        // repeated for each request. The three values are filled in by one arg() call, so a
        // percent sign inside one of them is not taken for a place marker.
        config.write(QStringLiteral("silent\noutput = \"/dev/null\"\ncacert = \"%1\"\nuser = \"bench:bench\"\nheader = \"OCS-APIREQUEST: true\"\ndata = \"%2\"\nurl = \"%3\"\n")
                         .arg(certificatePath, form, url)
                         .toUtf8());
    }
    // Closing writes out what is still buffered before curl reads the file.
    config.close();
    return runCurl({QStringLiteral("-K"), config.fileName()}) == 0;
}

bool clientLoad(Lap &lap)
{
    const AccountPtr account = accountState->account();
    account->resetNetworkAccessManager();
    // The default configuration holds the server's certificate, which main adds before the first
    // load.
    account->setSslConfiguration(QSslConfiguration::defaultConfiguration());

    // The order of these locals matters at the end: the event loop goes first and takes the
    // connections with it, then the sorted model, then its source.
    ShareModel model;
    SortedShareModel sorted;
    sorted.setSourceModel(&model);
    model.setAccountState(accountState.data());
    // The one extra row is the internal link: 950 + 50 + 1 = 1001.
    const int expected = mailShares + linkShares + 1;
    QEventLoop loop;
    // The rows, the internal link and the end of the fetch are signalled separately, so each
    // signal runs the whole test and the one that completes the last condition ends the wait.
    const auto check = [&] {
        if (!model.fetchOngoing() && model.hasInitialShareFetchCompleted() && sorted.rowCount() == expected) {
            loop.quit();
        }
    };
    QObject::connect(&model, &ShareModel::sharesChanged, &loop, check);
    QObject::connect(&model, &ShareModel::internalLinkReady, &loop, check);
    QObject::connect(&model, &ShareModel::fetchOngoingChanged, &loop, check);
    // An error ends the wait at once; the row count below then decides whether the load failed.
    QObject::connect(&model, &ShareModel::serverError, &loop, &QEventLoop::quit);
    lap.start();
    model.setLocalPath(itemPath);
    loop.exec();
    lap.stop();
    if (sorted.rowCount() != expected) {
        return false;
    }
    // The page's order: links first, the internal link last.
    const bool ordered = sorted.index(0, 0).data(ShareModel::ShareTypeRole).toInt() == ShareModel::ShareTypeLink
        && sorted.index(expected - 1, 0).data(ShareModel::ShareTypeRole).toInt() == ShareModel::ShareTypeInternalLink;
    lap.result = ordered ? QByteArray::number(expected) : QByteArray("unordered");
    return ordered;
}

bool curlLoad(Lap &lap)
{
    const QString base = serverUrl.toString();
    const QString propfindBody = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:propfind xmlns:d=\"DAV:\"><d:prop>"
        "<share-permissions xmlns=\"http://open-collaboration-services.org/ns\" /><fileid xmlns=\"http://fernhold.org/ns\" />"
        "<privatelink xmlns=\"http://fernhold.org/ns\" /><owner-id xmlns=\"http://fernhold.org/ns\" />"
        "<owner-display-name xmlns=\"http://fernhold.org/ns\" /></d:prop></d:propfind>\n");
    // The common options are repeated for each request because --next makes curl start with a
    // fresh set.
    const auto request = [&](const QStringList &extra, const QString &url) {
        return QStringList{QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("--cacert"), certificatePath,
                   QStringLiteral("-u"), QStringLiteral("bench:bench")}
            + extra + QStringList{url};
    };
    const QString ocs = QStringLiteral("Ocs-APIREQUEST: true");
    // The URLs are joined with + and not filled in by arg(), which would read the %2 of %2F as a
    // place marker.
    const QList<QStringList> requests{
        request({QStringLiteral("-X"), QStringLiteral("PROPFIND"), QStringLiteral("-H"), QStringLiteral("Depth: 0"), QStringLiteral("-H"),
                    QStringLiteral("Content-Type: text/xml; charset=utf-8"), QStringLiteral("--data-binary"), propfindBody},
            base + QStringLiteral("/remote.php/dav/files/bench/Shared")),
        request({QStringLiteral("-H"), ocs}, base + QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares?path=%2FShared&reshares=true&format=json")),
        request({QStringLiteral("-H"), ocs}, base + QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares?path=%2FShared&shared_with_me=true&format=json")),
    };
    QStringList arguments;
    for (const QStringList &one : requests) {
        // Three requests get two separators; none stands before the first.
        if (!arguments.isEmpty()) {
            arguments << QStringLiteral("--next");
        }
        arguments << one;
    }
    if (runCurl(arguments) != 0) {
        return false;
    }
    // The answers are discarded, so this comes from the constants: 1001, the text clientLoad gives
    // for a sorted page.
    lap.result = QByteArray::number(mailShares + linkShares + 1);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    // The page's widgets need no screen: without a display the benchmark
    // still runs.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // Has to happen before QApplication is created, which picks the platform then. A platform
        // set by the caller is kept.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false\n*.warning=false"));
    // Keeps the standard paths away from the user's own settings and data.
    QStandardPaths::setTestModeEnabled(true);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    QTemporaryDir workDir;
    if (!workDir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    workPath = workDir.path();
    certificatePath = workDir.filePath(QStringLiteral("server.pem"));
    QDir().mkpath(workDir.filePath(QStringLiteral("server")));
    QDir().mkpath(workDir.filePath(QStringLiteral("config")));
    QDir().mkpath(workDir.filePath(QStringLiteral("sync/Shared")));
    // The order counts: the configuration folder is set before anything uses the configuration,
    // and seed needs the URL that startServer stores. The first step that fails skips the rest.
    if (!ConfigFile::setConfDir(workDir.filePath(QStringLiteral("config"))) || !startServer(workDir.filePath(QStringLiteral("server"))) || !seed()) {
        std::fprintf(stderr, "the test server program did not start or take the shares\n");
        return 1;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QSslCertificate::fromPath(certificatePath));
    // Later calls of defaultConfiguration(), as in clientLoad, now include the server's
    // certificate.
    QSslConfiguration::setDefaultConfiguration(configuration);

    auto account = Account::create();
    account->setUrl(serverUrl);
    account->setCredentials(new QuietCredentials(QStringLiteral("bench"), QStringLiteral("bench")));
    account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("bench"));
    account->setDavUser(QStringLiteral("bench"));
    account->setServerVersion(QStringLiteral("30.0.0"));
    account->setCapabilities(sharingCapabilities().toVariantMap());
    accountState = AccountStatePtr(new AccountState(account));

    {
        FolderMan folderMan;
        // Together with the paused definition below, this keeps sync runs out of the measured
        // time.
        folderMan.setSyncEnabled(false);
        FolderDefinition definition;
        definition.alias = QStringLiteral("sync");
        definition.localPath = FolderDefinition::prepareLocalPath(workDir.filePath(QStringLiteral("sync")));
        definition.targetPath = FolderDefinition::prepareTargetPath(QStringLiteral("/"));
        definition.paused = true;
        Folder *folder = folderMan.addFolder(accountState.data(), definition);
        if (!folder) {
            std::fprintf(stderr, "no sync folder\n");
            return 1;
        }
        // The local counterpart of the seeded server folder; clientLoad gives this path to the
        // model.
        itemPath = folder->cleanPath() + QStringLiteral("/Shared");

        comparisons.add("share_model",
            PairedRuns("Sharing page of a folder with 1,000 shares over loopback HTTPS", "share model, all rows sorted",
                "curl --next, one connection", 3.0),
            20, clientLoad, curlLoad);

        // Runs inside this block because the loads need the folder that folderMan holds.
        benchmark::RunSpecifiedBenchmarks();
        comparisons.printAll();
        benchmark::Shutdown();
    }

    // Released here, after folderMan is gone, because as a global it would otherwise outlive the
    // QApplication.
    accountState.reset();
    server.terminate();
    // Waits up to ten seconds for the server to exit, before the temporary folder it works in is
    // removed at the end of main.
    server.waitForFinished(10000);
    return 0;
}
