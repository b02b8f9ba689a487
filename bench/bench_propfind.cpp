// A folder listing is the client's most frequent large request. Two figures:
//
// 1. Reading the multistatus answer for a folder of 10,000 entries into
//    RemoteInfo records (the parse and the conversion that discovery runs),
//    beside `xmllint --stream --noout` reading the same document from /tmp.
//    The target is at most the reference's time.
// 2. The whole Depth 1 listing of that folder from the server emulator over
//    loopback HTTPS (request, answer, parse, records), beside curl sending the
//    same PROPFIND to the same server. The server's share of the time is the
//    same on both sides.

#include "account/account.h"
#include "creds/httpcredentials.h"
#include "jobs/lscoljob.h"
#include "serveremulator.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QMap>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QSslConfiguration>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <future>
#include <vector>

using namespace FHX;
using namespace FHX::Emulator;

namespace {

constexpr int folderEntries = 10000;
// Every hundredth entry is a folder, as in a real tree.
constexpr int folderEvery = 100;
const QString documentPath = QStringLiteral("/tmp/bench_propfind_listing.xml");

QUrl httpsUrl;
QString certificatePath;
QByteArray certificatePem;
QByteArray listingDocument;
QByteArray requestBody;
QString expectedPath;
AccountPtr account;

struct Figure
{
    double seconds = 0;
    int runs = 0;
    qint64 entries = 0;
};
QMap<QString, Figure> figures;

void note(const QString &name, double seconds, qint64 entries = 0)
{
    Figure &figure = figures[name];
    figure.seconds += seconds;
    ++figure.runs;
    figure.entries = entries;
}

double average(const QString &name)
{
    const Figure figure = figures.value(name);
    return figure.runs > 0 ? figure.seconds / figure.runs : 0;
}

// Credentials that never ask: the benchmark's password is known.
class BenchCredentials : public HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;
    void askFromUser() override {}
};

// The records a listener builds from the entries, as discovery does.
struct Records
{
    std::vector<RemoteInfo> infos;

    void add(const QString &name, const QMap<QString, QString> &properties)
    {
        RemoteInfo info;
        info.name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
        LsColJob::propertyMapToRemoteInfo(properties, RemotePermissions::MountedPermissionAlgorithm::DeriveMountedSub, info);
        infos.push_back(std::move(info));
    }
};

// Runs a program to its end while this thread's event loop keeps running; the
// seconds it took, or a negative value on failure.
double runProgram(const QString &program, const QStringList &arguments)
{
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return -1;
    }
    return seconds;
}

void BM_ParseListing(benchmark::State &state)
{
    qint64 entries = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        Records records;
        records.infos.reserve(folderEntries + 1);
        QHash<QString, ExtraFolderInfo> folderInfos;
        {
            LsColXMLParser parser;
            QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, &parser,
                [&records](const QString &name, const QMap<QString, QString> &properties) { records.add(name, properties); });
            if (!parser.parse(listingDocument, &folderInfos, expectedPath)) {
                state.SkipWithError("the listing did not parse");
                return;
            }
        }
        entries = static_cast<qint64>(records.infos.size());
        benchmark::DoNotOptimize(records.infos.data());
        note(QStringLiteral("parse"), timer.nsecsElapsed() / 1e9, entries);
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.SetBytesProcessed(state.iterations() * listingDocument.size());
}

void BM_XmllintStream(benchmark::State &state)
{
    for (auto _ : state) {
        const double seconds = runProgram(QStringLiteral("xmllint"), {QStringLiteral("--stream"), QStringLiteral("--noout"), documentPath});
        if (seconds < 0) {
            state.SkipWithError("xmllint failed");
            return;
        }
        state.SetIterationTime(seconds);
        note(QStringLiteral("xmllint"), seconds);
    }
    state.SetBytesProcessed(state.iterations() * listingDocument.size());
}

void BM_ListingOverHttps(benchmark::State &state)
{
    for (auto _ : state) {
        Records records;
        records.infos.reserve(folderEntries + 1);
        bool succeeded = false;
        QElapsedTimer timer;
        timer.start();
        auto *job = new LsColJob(account, QStringLiteral("Folder"));
        job->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, account));
        QObject::connect(job, &LsColJob::directoryListingIterated, job,
            [&records](const QString &name, const QMap<QString, QString> &properties) { records.add(name, properties); });
        QObject::connect(job, &LsColJob::finishedWithoutError, job, [&succeeded] { succeeded = true; });
        QEventLoop loop;
        QObject::connect(job, &QObject::destroyed, &loop, &QEventLoop::quit);
        job->start();
        loop.exec();
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (!succeeded || records.infos.size() != folderEntries + 1) {
            state.SkipWithError("the listing failed");
            return;
        }
        state.SetIterationTime(seconds);
        note(QStringLiteral("client"), seconds, static_cast<qint64>(records.infos.size()));
    }
}

void BM_CurlPropfindHttps(benchmark::State &state)
{
    QUrl url = ServerEmulator::davUrl(httpsUrl, QStringLiteral("bench"));
    url.setPath(url.path() + QStringLiteral("Folder"));
    const QStringList arguments{QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
        QStringLiteral("--cacert"), certificatePath, QStringLiteral("-u"), QStringLiteral("bench:bench"), QStringLiteral("-X"),
        QStringLiteral("PROPFIND"), QStringLiteral("-H"), QStringLiteral("Depth: 1"), QStringLiteral("-H"),
        QStringLiteral("Content-Type: application/xml; charset=utf-8"), QStringLiteral("--data-binary"), QString::fromUtf8(requestBody),
        url.toString()};
    for (auto _ : state) {
        const double seconds = runProgram(QStringLiteral("curl"), arguments);
        if (seconds < 0) {
            state.SkipWithError("curl failed");
            return;
        }
        state.SetIterationTime(seconds);
        note(QStringLiteral("curl"), seconds);
    }
}

BENCHMARK(BM_ParseListing)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmllintStream)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingOverHttps)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlPropfindHttps)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void report()
{
    const double parse = average(QStringLiteral("parse"));
    const double xmllint = average(QStringLiteral("xmllint"));
    const double client = average(QStringLiteral("client"));
    const double curl = average(QStringLiteral("curl"));
    std::printf("\nListing of a folder with %d entries (%.1f MiB of multistatus XML):\n", folderEntries,
        listingDocument.size() / (1024.0 * 1024.0));
    std::printf("%-48s %9.1f ms   reference xmllint --stream --noout %9.1f ms   ratio %.2f (target at most 1.00)\n",
        "parse into RemoteInfo records", parse * 1000, xmllint * 1000, xmllint > 0 ? parse / xmllint : 0);
    std::printf("%-48s %9.1f ms   reference curl, same PROPFIND      %9.1f ms   ratio %.2f\n",
        "Depth 1 listing over loopback HTTPS", client * 1000, curl * 1000, curl > 0 ? client / curl : 0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QTemporaryDir temporary;

    // The emulator answers from its own thread, so curl and the client are
    // served alike while this thread waits or runs its own event loop.
    std::promise<bool> started;
    QEventLoop *serverLoop = nullptr;
    ServerEmulator *server = nullptr;
    QThread *serverThread = QThread::create([&] {
        ServerEmulator emulator;
        ServerUser *user = emulator.addUser(QStringLiteral("bench"), "bench");
        FileTree &files = user->files();
        for (int i = 0; i < folderEntries; ++i) {
            const QString name = QStringLiteral("Folder/entry %1").arg(i, 5, 10, QLatin1Char('0'));
            if (i % folderEvery == 0) {
                files.mkdir(name);
            } else {
                files.writeFile(name + QStringLiteral(".txt"), QByteArray::number(i), 1700000000 + i,
                    "SHA1:" + QByteArray::number(i).rightJustified(40, '0'));
            }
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

    account = Account::create();
    account->setUrl(httpsUrl);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QSslCertificate::fromData(certificatePem));
    account->setSslConfiguration(configuration);
    account->setCredentials(new BenchCredentials(QStringLiteral("bench"), QStringLiteral("bench")));
    account->setDavUser(QStringLiteral("bench"));
    account->setServerVersion(QStringLiteral("30.0.5"));
    account->setCapabilities({{QStringLiteral("files"), QVariantMap{{QStringLiteral("locking"), QStringLiteral("1.0")}}}});

    // One listing by the client: it checks the set-up, and the body it sent
    // is what curl sends. The document for the parse comes from curl.
    {
        auto *job = new LsColJob(account, QStringLiteral("Folder"));
        job->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, account));
        bool succeeded = false;
        QObject::connect(job, &LsColJob::finishedWithoutError, job, [&succeeded] { succeeded = true; });
        QEventLoop loop;
        QObject::connect(job, &QObject::destroyed, &loop, &QEventLoop::quit);
        job->start();
        loop.exec();
        if (!succeeded) {
            std::fprintf(stderr, "The client's listing failed\n");
            return 1;
        }
    }
    QMetaObject::invokeMethod(
        server, [&] { requestBody = server->state().requests().constLast().body; }, Qt::BlockingQueuedConnection);
    QUrl url = ServerEmulator::davUrl(httpsUrl, QStringLiteral("bench"));
    url.setPath(url.path() + QStringLiteral("Folder"));
    expectedPath = url.path();
    const QString download = temporary.filePath(QStringLiteral("listing.xml"));
    if (runProgram(QStringLiteral("curl"),
            {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), download, QStringLiteral("--cacert"), certificatePath,
                QStringLiteral("-u"), QStringLiteral("bench:bench"), QStringLiteral("-X"), QStringLiteral("PROPFIND"), QStringLiteral("-H"),
                QStringLiteral("Depth: 1"), QStringLiteral("--data-binary"), QString::fromUtf8(requestBody), url.toString()})
        < 0) {
        return 1;
    }
    QFile downloaded(download);
    if (!downloaded.open(QIODevice::ReadOnly)) {
        return 1;
    }
    listingDocument = downloaded.readAll();
    QFile::remove(documentPath);
    QFile document(documentPath);
    if (!document.open(QIODevice::WriteOnly) || document.write(listingDocument) != listingDocument.size()) {
        std::fprintf(stderr, "Could not write %s\n", qPrintable(documentPath));
        return 1;
    }
    document.close();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    report();

    account.reset();
    QFile::remove(documentPath);
    QMetaObject::invokeMethod(serverLoop, "quit", Qt::QueuedConnection);
    serverThread->wait();
    delete serverThread;
    return 0;
}
