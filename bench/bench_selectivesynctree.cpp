// Expanding a folder in the selective-sync tree lists its sub-folders from the
// server. Measured: from the click that expands a folder of 10,000 sub-folders
// until every one of them is an item of the filled and sorted tree (request,
// answer, parse, exclusion checks, items, sorting), over loopback HTTPS from
// the server emulator, beside curl sending the same PROPFIND in the same run.
// Target: at most 4x.

#include "folderwizard/selectivesyncwidget.h"

#include "account/account.h"
#include "config/configfile.h"
#include "creds/httpcredentials.h"
#include "pairedruns.h"
#include "serveremulator.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QSslConfiguration>
#include <QtWidgets/QApplication>
#include <QtWidgets/QTreeWidget>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <future>

using namespace FHX;
using namespace FHX::Emulator;

namespace {

constexpr int subFolders = 10000;

QUrl httpsUrl;
QString certificatePath;
QByteArray requestBody;
SelectiveSyncWidget *widget = nullptr;
PairedBenchmarks comparisons;

class BenchCredentials : public HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;
    void askFromUser() override {}
};

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

QTreeWidgetItem *bigFolder()
{
    QTreeWidgetItem *root = widget->findChild<QTreeWidget *>()->topLevelItem(0);
    return root && root->childCount() > 0 ? root->child(0) : nullptr;
}

// The account's root lists the one folder "Big"; the lap is its expansion.
bool treeExpansion(Lap &lap)
{
    widget->setFolderAndBlackList(QString(), QStringLiteral("bench"));
    if (!waitFor([] { return bigFolder() != nullptr; }, 60000)) {
        return false;
    }
    lap.start();
    bigFolder()->setExpanded(true);
    const bool listed = waitFor([] { return bigFolder()->childCount() == subFolders; }, 120000);
    lap.stop();
    return listed;
}

bool curlListing(Lap &)
{
    QUrl url = ServerEmulator::davUrl(httpsUrl, QStringLiteral("bench"));
    url.setPath(url.path() + QStringLiteral("Big"));
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    process.start(QStringLiteral("curl"),
        {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("--cacert"),
            certificatePath, QStringLiteral("-u"), QStringLiteral("bench:bench"), QStringLiteral("-X"), QStringLiteral("PROPFIND"),
            QStringLiteral("-H"), QStringLiteral("Depth: 1"), QStringLiteral("-H"),
            QStringLiteral("Content-Type: application/xml; charset=utf-8"), QStringLiteral("--data-binary"),
            QString::fromUtf8(requestBody), url.toString()});
    loop.exec();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QTemporaryDir temporary;
    if (!temporary.isValid() || !ConfigFile::setConfDir(temporary.filePath(QStringLiteral("config")))) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }

    // The emulator answers from its own thread, so both sides are served alike.
    std::promise<bool> started;
    QEventLoop *serverLoop = nullptr;
    ServerEmulator *server = nullptr;
    QByteArray certificatePem;
    QThread *serverThread = QThread::create([&] {
        ServerEmulator emulator;
        ServerUser *user = emulator.addUser(QStringLiteral("bench"), "bench");
        for (int i = 0; i < subFolders; ++i) {
            // Unpadded numbers: the tree sorts them by value, not as text.
            user->files().mkdir(QStringLiteral("Big/folder %1").arg(i));
        }
        httpsUrl = emulator.listen(LoopbackServer::Scheme::Https);
        certificatePem = emulator.certificate().toPem();
        server = &emulator;
        QEventLoop loop;
        serverLoop = &loop;
        started.set_value(!httpsUrl.isEmpty());
        loop.exec();
    });
    serverThread->start();
    if (!started.get_future().get()) {
        std::fprintf(stderr, "The emulator did not start\n");
        return 1;
    }
    certificatePath = temporary.filePath(QStringLiteral("cert.pem"));
    QFile certificate(certificatePath);
    if (!certificate.open(QIODevice::WriteOnly) || certificate.write(certificatePem) <= 0) {
        return 1;
    }
    certificate.close();
    const auto trusted = QSslCertificate::fromData(certificatePem);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(trusted);
    QSslConfiguration::setDefaultConfiguration(configuration);

    AccountPtr account = Account::create();
    account->setUrl(httpsUrl);
    account->setSslConfiguration(configuration);
    account->setCredentials(new BenchCredentials(QStringLiteral("bench"), QStringLiteral("bench")));
    account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("bench"));
    account->setDavUser(QStringLiteral("bench"));

    SelectiveSyncWidget tree(account);
    widget = &tree;
    tree.show();
    Lap warmUp;
    if (!treeExpansion(warmUp)) {
        std::fprintf(stderr, "The tree's listing failed\n");
        return 1;
    }
    // curl sends the body the tree sent.
    QMetaObject::invokeMethod(
        server,
        [&] {
            const auto requests = server->state().requests();
            for (auto it = requests.crbegin(); it != requests.crend(); ++it) {
                if (it->method == "PROPFIND" && it->url.path().endsWith(QStringLiteral("/Big"))) {
                    requestBody = it->body;
                    break;
                }
            }
        },
        Qt::BlockingQueuedConnection);
    if (requestBody.isEmpty()) {
        std::fprintf(stderr, "The tree's request was not seen\n");
        return 1;
    }

    comparisons.add("SelectiveSyncTree/vs/curl",
        {"expand a folder of 10,000 sub-folders until the tree is filled and sorted, loopback HTTPS",
            "SelectiveSyncWidget (LsColJob, exclusions, items, sorting)", "curl, the same PROPFIND", 4.0},
        7, treeExpansion, curlListing);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nSelective-sync tree of %d folders; curl pays a process start and a TLS handshake per run", subFolders);
    comparisons.printAll();

    widget = nullptr;
    QMetaObject::invokeMethod(serverLoop, "quit", Qt::QueuedConnection);
    serverThread->wait();
    delete serverThread;
    return 0;
}
