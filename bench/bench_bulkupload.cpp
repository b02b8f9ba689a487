// Upload of 10,000 files of 1 KiB to the server emulator over loopback HTTPS:
// the bulk upload job (one multipart request) against the propagator's
// per-file PUTs of the same files, side by side in the same run.

#include "benchrun.h"
#include "accountfixture.h"
#include "pairedruns.h"

#include "common/syncjournaldb.h"
#include "common/vfsoff.h"
#include "core/syncoptions.h"
#include "propagator/fernholdpropagator.h"
#include "core/filesystem.h"
#include "transfers/bulkpropagatorjob.h"
#include "transfers/standardtransferjobfactory.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

using namespace FHX;

// TESSARINE_BENCH_BULK_FILES changes the number of files.
int fileCount = 10000;
constexpr qint64 fileSize = 1024;
const QString folderName = QStringLiteral("Up");

struct Setup
{
    QTemporaryDir dir;
    QString localRoot;
    Emulator::ServerEmulator *server = nullptr;
    AccountPtr account;
    QObject owner;
};

Setup *setup = nullptr;
PairedBenchmarks comparisons;

bool buildSetup()
{
    setup = new Setup;
    QUrl url;
    setup->server = AccountFixture::startAliceServer(&setup->owner, &url);
    if (!setup->server) {
        return false;
    }
    setup->account = AccountFixture::makeAccount(*setup->server, url, QStringLiteral("alice"), QStringLiteral("secret"));
    setup->localRoot = setup->dir.filePath(QStringLiteral("local"));
    if (!QDir().mkpath(setup->localRoot + QLatin1Char('/') + folderName)) {
        return false;
    }
    // Seeded random bytes that no transfer can compress, a slice per file.
    QByteArray random(fileCount * fileSize, Qt::Uninitialized);
    QRandomGenerator(1).fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    const qint64 anHourAgo = QDateTime::currentSecsSinceEpoch() - 3600;
    for (int i = 0; i < fileCount; ++i) {
        const QString path = setup->localRoot + QStringLiteral("/%1/file-%2.bin").arg(folderName).arg(i);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(random.constData() + i * fileSize, fileSize) != fileSize) {
            return false;
        }
        file.close();
        if (!FileSystem::setModTime(path, anHourAgo)) {
            return false;
        }
    }
    return true;
}

// An empty server folder and the items that upload every local file into it.
SyncFileItemVector freshItems()
{
    auto &tree = setup->server->user(QStringLiteral("alice"))->files();
    if (auto *old = tree.find(folderName)) {
        tree.remove(old, true);
    }
    tree.mkdir(folderName);
    SyncFileItemVector items;
    items.reserve(fileCount);
    for (int i = 0; i < fileCount; ++i) {
        auto item = SyncFileItemPtr::create();
        item->_file = QStringLiteral("%1/file-%2.bin").arg(folderName).arg(i);
        item->_originalFile = item->_file;
        item->_instruction = REZIR_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Up;
        item->_type = ItemTypeFile;
        item->_size = fileSize;
        item->_modtime = FileSystem::getModTime(setup->localRoot + QLatin1Char('/') + item->_file);
        items.append(item);
    }
    return items;
}

// Runs one upload of every file; `start` begins it on the propagator and
// answers the object whose `finished` ends it.
bool uploadAll(Lap &lap, bool bulk)
{
    QTemporaryDir journalDir;
    SyncJournalDb journal(journalDir.filePath(QStringLiteral("journal.db")));
    QSet<QString> exclusions;
    FernholdPropagator propagator(setup->account, setup->localRoot, QStringLiteral("/"), &journal, exclusions);
    propagator.setTransferJobFactory(std::make_shared<StandardTransferJobFactory>());
    SyncOptions options;
    options._vfs = QSharedPointer<VfsOff>::create();
    propagator.setSyncOptions(options);
    int succeeded = 0;
    QObject::connect(&propagator, &FernholdPropagator::itemCompleted, &propagator,
        [&succeeded](const SyncFileItemPtr &item, ErrorCategory) { succeeded += item->_status == SyncFileItem::Success; });
    SyncFileItemVector items = freshItems();
    // The parent folder is there already; only the files go up.
    // As in a sync run, discovery has opened the journal, and the engine
    // holds a transaction open while the items propagate.
    if (!journal.open()) {
        return false;
    }
    journal.commitIfNeededAndStartNewTransaction(QStringLiteral("Post discovery"));

    QEventLoop loop;
    bool ended = false;
    lap.start();
    if (bulk) {
        const std::deque<SyncFileItemPtr> queue(items.begin(), items.end());
        auto *job = new BulkPropagatorJob(&propagator, queue);
        QObject::connect(job, &PropagatorJob::finished, &loop, [&] {
            ended = true;
            loop.quit();
        });
        job->scheduleSelfOrChild();
    } else {
        QObject::connect(&propagator, &FernholdPropagator::finished, &loop, [&] {
            ended = true;
            loop.quit();
        });
        propagator.start(std::move(items));
    }
    if (!ended) {
        QTimer::singleShot(30 * 60 * 1000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    lap.stop();
    lap.result = QByteArray::number(succeeded);
    return ended && succeeded == fileCount;
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIntValue("TESSARINE_BENCH_BULK_FILES") > 0) {
        fileCount = qEnvironmentVariableIntValue("TESSARINE_BENCH_BULK_FILES");
    }
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    const bool built = buildSetup();
    // Its folder of local files goes with it at the end, the emulator and
    // the account before the application.
    const std::unique_ptr<Setup> ownedSetup(setup);
    if (!built) {
        std::fprintf(stderr, "could not set up the server and the local files\n");
        return 1;
    }
    // The bulk path is to take at most a third of the per-file PUTs' time.
    const std::string files = std::to_string(fileCount);
    comparisons.add("BulkUpload/" + files + "x1KiB/vs/per-file-PUT",
        PairedRuns(files + " files of 1 KiB over loopback HTTPS", "bulk upload (one multipart POST)",
            "per-file PUTs through the propagator", 1.0 / 3.0),
        3, [](Lap &lap) { return uploadAll(lap, true); }, [](Lap &lap) { return uploadAll(lap, false); });

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nThe files are in the page cache; each run starts with an empty server folder and a new journal.");
    comparisons.printAll();
    return 0;
}
