// A folder listing is the client's most frequent large request. Each side
// runs in pairs with its reference, one after the other, and the medians are
// compared:
//
// 1. Reading the multistatus answer for a folder of 10,000 entries into
//    RemoteInfo records (the parse and the conversion that discovery runs),
//    beside `xmllint --stream --noout` reading the same document from a file.
//    The target is at most the reference's time.
// 2. The whole Depth 1 listing of that folder from the server emulator over
//    loopback HTTPS (request, answer, parse, records), several in a row on the
//    client's one kept connection, beside curl sending the same PROPFIND as
//    often on one connection (`--next`). The server's share of the time is the
//    same on both sides.
// 3. One listing by the client beside one curl process: curl then pays a
//    process start and a TLS handshake, which is printed apart as its fixed cost.
// 4. A listing whose entries name a million distinct properties, a thousand
//    each, beside xmllint reading the same document: the client refuses it
//    once it uses more names than any server does, where the XML library
//    alone, whose table of names slows down as it fills, takes long to read
//    it.
//
// BENCH_PROPFIND_ENTRIES sets the folder's number of entries (10,000).

#include "benchrun.h"
#include "emulatorthread.h"
#include "account/lscoljob.h"
#include "benchsize.h"
#include "pairedruns.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QMap>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QSslConfiguration>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

using namespace FHX;
using namespace FHX::Emulator;

namespace {

int folderEntries = 10000;
// The listing with distinct property names: entries, and names in each.
constexpr int distinctNamesEntries = 1000;
constexpr int distinctNamesPerEntry = 1000;
// Every hundredth entry is a folder, as in a real tree.
constexpr int folderEvery = 100;
// Listings per run on one connection, for both the client and curl.
constexpr int listingsPerConnection = 10;
QString documentPath;
QString distinctNamesPath;
QByteArray distinctNamesDocument;

QUrl httpsUrl;
QString certificatePath;
QByteArray listingDocument;
QByteArray requestBody;
QString expectedPath;
AccountPtr account;

PairedBenchmarks comparisons;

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

bool parseListing(Lap &lap)
{
    Records records;
    records.infos.reserve(folderEntries + 1);
    QHash<QString, ExtraFolderInfo> folderInfos;
    {
        LsColXMLParser parser;
        QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, &parser,
            [&records](const QString &name, const QMap<QString, QString> &properties) { records.add(name, properties); });
        if (!parser.parse(listingDocument, &folderInfos, expectedPath)) {
            return false;
        }
    }
    lap.stop();
    benchmark::DoNotOptimize(records.infos.data());
    return records.infos.size() == folderEntries + 1;
}

bool xmllintStream(Lap &)
{
    return runProgram(QStringLiteral("xmllint"), {QStringLiteral("--stream"), QStringLiteral("--noout"), documentPath}) >= 0;
}

// A listing of `entries` files, each with `perEntry` empty properties of
// names that no other property has.
QByteArray distinctNamesListing(const QString &folderPath)
{
    const QByteArray folder = QUrl::toPercentEncoding(folderPath, "/");
    QByteArray document = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:fh=\"http://fernhold.org/ns\">";
    const auto entry = [&document](const QByteArray &href, const QByteArray &properties) {
        document += "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + properties
            + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    };
    entry(folder + '/', "<d:resourcetype><d:collection/></d:resourcetype>");
    for (qint64 i = 0; i < distinctNamesEntries; ++i) {
        QByteArray properties;
        for (qint64 j = 0; j < distinctNamesPerEntry; ++j) {
            properties += "<fh:p" + QByteArray::number(i * distinctNamesPerEntry + j, 36) + "/>";
        }
        entry(folder + "/f" + QByteArray::number(i), properties);
    }
    return document + "</d:multistatus>";
}

bool refuseDistinctNames(Lap &lap)
{
    QHash<QString, ExtraFolderInfo> folderInfos;
    LsColXMLParser parser;
    const bool parsed = parser.parse(distinctNamesDocument, &folderInfos, expectedPath);
    lap.stop();
    return !parsed && parser.error().contains(QStringLiteral("different names"));
}

bool xmllintDistinctNames(Lap &)
{
    return runProgram(QStringLiteral("xmllint"), {QStringLiteral("--stream"), QStringLiteral("--noout"), distinctNamesPath}) >= 0;
}

// One Depth 1 listing by the client on the account's connection.
bool clientListing()
{
    Records records;
    records.infos.reserve(folderEntries + 1);
    bool succeeded = false;
    auto *job = new LsColJob(account, QStringLiteral("Folder"));
    job->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, account));
    QObject::connect(job, &LsColJob::directoryListingIterated, job,
        [&records](const QString &name, const QMap<QString, QString> &properties) { records.add(name, properties); });
    QObject::connect(job, &LsColJob::finishedWithoutError, job, [&succeeded] { succeeded = true; });
    QEventLoop loop;
    QObject::connect(job, &QObject::destroyed, &loop, &QEventLoop::quit);
    job->start();
    loop.exec();
    return succeeded && records.infos.size() == folderEntries + 1;
}

bool clientListings(Lap &lap)
{
    for (int i = 0; i < listingsPerConnection; ++i) {
        if (!clientListing()) {
            return false;
        }
    }
    lap.repetitions = listingsPerConnection;
    return true;
}

bool clientOneListing(Lap &)
{
    return clientListing();
}

// curl's arguments for one PROPFIND of the folder.
QStringList curlListing()
{
    QUrl url = ServerEmulator::davUrl(httpsUrl, QStringLiteral("bench"));
    url.setPath(url.path() + QStringLiteral("Folder"));
    return curlPropfindArguments(url, certificatePath, requestBody);
}

// The same listings from one curl process: `--next` starts the options of the
// next transfer, which goes over the connection curl keeps open.
bool curlListings(Lap &lap)
{
    QStringList arguments = curlListing();
    for (int i = 1; i < listingsPerConnection; ++i) {
        arguments += QStringLiteral("--next");
        arguments += curlListing();
    }
    lap.repetitions = listingsPerConnection;
    return runProgram(QStringLiteral("curl"), arguments) >= 0;
}

bool curlOneListing(Lap &)
{
    return runProgram(QStringLiteral("curl"), curlListing()) >= 0;
}

void registerComparisons()
{
    comparisons.add("ParseListing/vs/xmllint", {"parse into RemoteInfo records", "LsColXMLParser", "xmllint --stream --noout", 1.0}, 11,
        parseListing, xmllintStream);
    comparisons.add("DistinctPropertyNames/vs/xmllint",
        {"a listing of a million distinct property names", "LsColXMLParser refusing it", "xmllint --stream --noout reading it", 1.0},
        3, refuseDistinctNames, xmllintDistinctNames);
    comparisons.add("ListingOverHttps/vs/curl-next",
        {"Depth 1 listing over loopback HTTPS, 10 in a row on one connection (per listing)", "LsColJob",
            "curl, one process, --next for each"},
        5, clientListings, curlListings);
    comparisons.add("OneListingOverHttps/vs/curl",
        {"one Depth 1 listing over loopback HTTPS", "LsColJob on its kept connection", "curl, a process and a handshake"}, 7,
        clientOneListing, curlOneListing);
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QTemporaryDir temporary;
    if (!temporary.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    documentPath = temporary.filePath(QStringLiteral("listing.xml"));
    distinctNamesPath = temporary.filePath(QStringLiteral("distinct-names.xml"));
    const qint64 entries = countFromEnvironment("BENCH_PROPFIND_ENTRIES", folderEntries);
    if (entries <= 0 || entries > LsColXMLParser::maximumEntries) {
        std::fprintf(stderr, "BENCH_PROPFIND_ENTRIES must be a number from 1 to %lld\n", LsColXMLParser::maximumEntries);
        return 1;
    }
    folderEntries = int(entries);

    // The emulator answers from its own thread, so curl and the client are
    // served alike while this thread waits or runs its own event loop.
    EmulatorThread server;
    certificatePath = temporary.filePath(QStringLiteral("cert.pem"));
    const bool started = server.start(
        [](ServerUser &user) {
            FileTree &files = user.files();
            for (int i = 0; i < folderEntries; ++i) {
                const QString name = QStringLiteral("Folder/entry %1").arg(i, 5, 10, QLatin1Char('0'));
                if (i % folderEvery == 0) {
                    files.mkdir(name);
                } else {
                    files.writeFile(name + QStringLiteral(".txt"), QByteArray::number(i), 1700000000 + i,
                        "SHA1:" + QByteArray::number(i).rightJustified(40, '0'));
                }
            }
        },
        certificatePath);
    if (!started) {
        std::fprintf(stderr, "The emulator did not start\n");
        return 1;
    }
    httpsUrl = server.httpsUrl();

    account = server.benchAccount();
    AccountFixture::setUpAccount(account, {.serverVersion = QStringLiteral("30.0.5"),
        .capabilities = QVariantMap{{QStringLiteral("files"), QVariantMap{{QStringLiteral("locking"), QStringLiteral("1.0")}}}}});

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
    requestBody = server.lastRequestBody("PROPFIND", QString()); // the listing just sent
    QUrl url = ServerEmulator::davUrl(httpsUrl, QStringLiteral("bench"));
    url.setPath(url.path() + QStringLiteral("Folder"));
    expectedPath = url.path();
    const QString download = documentPath;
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
    downloaded.close();
    distinctNamesDocument = distinctNamesListing(expectedPath);
    QFile distinctNames(distinctNamesPath);
    if (!distinctNames.open(QIODevice::WriteOnly) || distinctNames.write(distinctNamesDocument) != distinctNamesDocument.size()) {
        return 1;
    }
    distinctNames.close();

    registerComparisons();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nListing of a folder with %d entries (%.1f MiB of multistatus XML); CPU time includes the emulator's thread", folderEntries,
        listingDocument.size() / (1024.0 * 1024.0));
    comparisons.printAll();
    const PairedRuns *kept = comparisons.find("ListingOverHttps/vs/curl-next");
    const PairedRuns *single = comparisons.find("OneListingOverHttps/vs/curl");
    if (kept && single && !kept->empty() && !single->empty()) {
        std::printf("curl's fixed cost of a run (process start and TLS handshake), one run less one listing on a kept connection: %.1f ms\n",
            (single->referenceMedian() - kept->referenceMedian()) * 1e3);
    }

    account.reset();
    return 0;
}
