// Discovery of an unchanged folder of 100,000 files (journal complete, server
// ETags unchanged, local tree warm) against reading the same local tree alone
// with the directory reader, in the same run, in pairs. And discovery of a
// folder of 10,000 files whose mode alone changed since the last sync: each is
// looked into by its checksum, and none goes up; against computing the same
// checksums alone.

#include "benchrun.h"
#include "accountfixture.h"
#include "pairedruns.h"

#include "common/computechecksum.h"
#include "common/syncjournaldb.h"
#include "discovery/discoveryphase.h"
#include "discovery/processdirectoryjob.h"
#include "rezir/excludedfiles.h"
#include "rezir/vio/rezir_vio_local.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

using namespace FHX;

constexpr int folderCount = 100;
constexpr int filesPerFolder = 1000;
constexpr qint64 fileTime = 1700000000;
// The folder of files whose mode changed: the content has a size, so the
// checksums cost what they cost.
constexpr int chmoddedFolders = 10;
constexpr qint64 chmoddedFileSize = 4096;

PairedBenchmarks comparisons;
// PROPFIND requests of the last discovery: none, the ETags being unchanged.
qint64 propfindsPerDiscovery = -1;

struct Setup
{
    QTemporaryDir dir;
    QString localRoot;
    Emulator::ServerEmulator *server = nullptr;
    AccountPtr account;
    std::unique_ptr<SyncJournalDb> journal;
    std::unique_ptr<ExcludedFiles> excludes;
    QObject owner;
};

Setup *setup = nullptr;
Setup *chmodded = nullptr;

// A sync folder of `folders` folders of 1,000 files of `fileSize` bytes, its
// journal as a complete sync leaves it; with `changeModes`, every file's mode
// changed after that sync.
bool buildSetup(Setup *setup, int folders, qint64 fileSize, bool changeModes)
{
    QUrl url;
    setup->server = AccountFixture::startAliceServer(&setup->owner, &url);
    if (!setup->server) {
        return false;
    }
    setup->account = AccountFixture::makeAccount(*setup->server, url, QStringLiteral("alice"), QStringLiteral("secret"));
    setup->localRoot = setup->dir.path() + QStringLiteral("/local/");
    setup->journal = std::make_unique<SyncJournalDb>(setup->dir.path() + QStringLiteral("/journal.db"));
    setup->excludes = std::make_unique<ExcludedFiles>(setup->localRoot);
    auto &tree = setup->server->user(QStringLiteral("alice"))->files();

    for (int folder = 0; folder < folders; ++folder) {
        const QString folderName = QStringLiteral("folder-%1").arg(folder);
        if (!QDir().mkpath(setup->localRoot + folderName)) {
            return false;
        }
        for (int file = 0; file < filesPerFolder; ++file) {
            const QString path = folderName + QStringLiteral("/file-%1.dat").arg(file);
            QFile f(setup->localRoot + path);
            // Empty where only the listing counts: a file without data has
            // no blocks to free when the tree is removed at the end, which
            // on a file system that discards freed blocks takes minutes for
            // 100,000 files.
            const QByteArray content(fileSize, char('a' + file % 26));
            if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size()) {
                return false;
            }
            f.close();
            if (c_utimes(f.fileName(), fileTime) != 0) {
                return false;
            }
            const QByteArray checksum = "SHA1:" + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
            tree.writeFile(path, content, fileTime, checksum);
        }
    }
    // The journal as a complete sync leaves it.
    const auto record = [&](const QString &path, const Emulator::FileNode *node) {
        rezir_file_stat_s st;
        rezir_vio_local_stat(setup->localRoot + path, &st, false);
        SyncJournalFileRecord rec;
        rec._path = path.toUtf8();
        rec._inode = st.inode;
        rec._modtime = node->isDirectory ? st.modtime : node->mtime;
        rec._modtimeNanoseconds = st.modtimeNanoseconds;
        rec._changeTime = st.changeTime;
        rec._checksumHeader = node->checksum;
        rec._type = node->isDirectory ? ItemTypeDirectory : ItemTypeFile;
        rec._etag = node->etag;
        rec._fileId = setup->server->state().longFileId(node->fileId).toUtf8();
        rec._fileSize = node->isDirectory ? 0 : node->size;
        rec._remotePerm = RemotePermissions::fromServerString(node->permissions,
            RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, QMap<QString, QString>());
        return bool(setup->journal->setFileRecord(rec));
    };
    for (const auto &folder : tree.root()->children) {
        if (!record(folder.first, folder.second.get())) {
            return false;
        }
        for (const auto &file : folder.second->children) {
            if (!record(folder.first + QLatin1Char('/') + file.first, file.second.get())) {
                return false;
            }
        }
    }
    setup->journal->commit(QStringLiteral("bench"));
    if (changeModes) {
        for (const auto &folder : tree.root()->children) {
            for (const auto &file : folder.second->children) {
                const QString path = setup->localRoot + folder.first + QLatin1Char('/') + file.first;
                if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
                    return false;
                }
            }
        }
    }
    return true;
}

struct Discovered
{
    qint64 items = -1;
    // Items with something to do, and those of them that would upload.
    qint64 changes = 0;
    qint64 uploads = 0;
};

Discovered discoverOnce(Setup *setup)
{
    DiscoveryPhase phase;
    phase._account = setup->account;
    phase._journal = setup->journal.get();
    phase._localRootPath = setup->localRoot;
    phase._remoteRootPath = QStringLiteral("/");
    phase._excludedFiles = setup->excludes.get();
    phase._enforceWindowsNames = true;
    Discovered result;
    result.items = 0;
    bool finished = false;
    bool failed = false;
    QObject::connect(&phase, &DiscoveryPhase::itemDiscovered, &phase, [&result](const SyncFileItemPtr &item) {
        ++result.items;
        result.changes += item->_instruction != REZIR_INSTRUCTION_NONE;
        result.uploads += item->_direction == SyncFileItem::Up;
    });
    // Waits in an event loop, as the program does: a polling wait sleeps
    // whenever discovery waits for a listing, and that sleep would be timed.
    QEventLoop loop;
    QObject::connect(&phase, &DiscoveryPhase::finished, &loop, [&finished, &loop] {
        finished = true;
        loop.quit();
    });
    QObject::connect(&phase, &DiscoveryPhase::fatalError, &loop, [&failed, &loop] {
        failed = true;
        loop.quit();
    });
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    phase.startRootJob(new ProcessDirectoryJob(&phase, PinState::AlwaysLocal, 0, &phase));
    if (!finished && !failed) {
        loop.exec();
    }
    if (!finished || failed) {
        result.items = -1;
    }
    return result;
}

struct WalkTotals
{
    qint64 entries = 0;
};

void walk(const QString &path, WalkTotals &totals)
{
    rezir_vio_handle_t *handle = rezir_vio_local_opendir(path);
    if (!handle) {
        return;
    }
    while (auto entry = rezir_vio_local_readdir(handle, nullptr, false)) {
        ++totals.entries;
        if (entry->type == ItemTypeDirectory) {
            walk(path + QLatin1Char('/') + QString::fromUtf8(entry->path), totals);
        }
    }
    rezir_vio_local_closedir(handle);
}

// Unchanged: the same number of items every run, each with nothing to do.
bool discoverTree(Lap &lap)
{
    setup->server->state().resetPropfindCount();
    lap.start();
    const Discovered found = discoverOnce(setup);
    lap.stop();
    propfindsPerDiscovery = setup->server->state().propfindCount();
    lap.result = QByteArray::number(found.items) + " entries";
    // An unchanged folder must give nothing to do; anything else measures
    // another case.
    return found.items == qint64(folderCount) * (filesPerFolder + 1) && found.changes == 0;
}

// Every file's mode changed: every file's record is written again, none
// goes up.
bool discoverChmodded(Lap &lap)
{
    lap.start();
    const Discovered found = discoverOnce(chmodded);
    lap.stop();
    lap.result = QByteArray::number(found.changes) + " files looked into";
    return found.items == qint64(chmoddedFolders) * (filesPerFolder + 1) && found.changes == qint64(chmoddedFolders) * filesPerFolder
        && found.uploads == 0;
}

// The checksums of the same files, and nothing else.
bool checksumChmodded(Lap &lap)
{
    qint64 done = 0;
    for (int folder = 0; folder < chmoddedFolders; ++folder) {
        for (int file = 0; file < filesPerFolder; ++file) {
            const QString path = chmodded->localRoot + QStringLiteral("folder-%1/file-%2.dat").arg(folder).arg(file);
            done += !ComputeChecksum::computeNowOnFile(path, "SHA1").isEmpty();
        }
    }
    lap.stop();
    lap.result = QByteArray::number(done) + " files looked into";
    return done == qint64(chmoddedFolders) * filesPerFolder;
}

bool readdirTree(Lap &lap)
{
    WalkTotals totals;
    walk(setup->localRoot, totals);
    lap.stop();
    lap.result = QByteArray::number(totals.entries) + " entries";
    return totals.entries == qint64(folderCount) * (filesPerFolder + 1);
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    qputenv("QT_LOGGING_RULES", "stratovel.*=false");
    QCoreApplication app(argc, argv);
    // The CPU time is that of the whole process, every thread of the discovery.
    comparisons.add("DiscoveryUnchanged/vs/readdir",
        {"discovery of an unchanged folder", "discovery", "rezir_vio_local_readdir", 1.5}, 7, discoverTree, readdirTree);
    comparisons.add("DiscoveryChmodOnly/vs/checksums",
        {"discovery of 10,000 files whose mode alone changed", "discovery", "ComputeChecksum::computeNowOnFile", 1.5}, 7,
        discoverChmodded, checksumChmodded);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    setup = new Setup;
    chmodded = new Setup;
    // Their folders go with them at the end, the emulators and the accounts
    // before the application.
    const std::unique_ptr<Setup> ownedSetup(setup);
    const std::unique_ptr<Setup> ownedChmodded(chmodded);
    const bool built = buildSetup(setup, folderCount, 0, false) && buildSetup(chmodded, chmoddedFolders, chmoddedFileSize, true);
    if (!built) {
        std::fprintf(stderr, "could not set up the sync folder\n");
        return 1;
    }
    // Warm the local tree and the journal before anything is timed.
    WalkTotals warm;
    walk(setup->localRoot, warm);
    walk(chmodded->localRoot, warm);
    discoverOnce(setup);
    discoverOnce(chmodded);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%d files in %d folders, unchanged; PROPFIND requests per discovery: %lld", folderCount * filesPerFolder,
        folderCount, static_cast<long long>(propfindsPerDiscovery));
    comparisons.printAll();
    return 0;
}
