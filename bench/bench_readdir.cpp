// Reading a local tree with the directory reader, against find(1) printing the
// size and modification time of every entry of the same warm tree. The two run
// in pairs, one after the other, and the medians are compared. The tree lies in
// a temporary folder (TMPDIR) for the run only.

#include "benchrun.h"
#include "rezir/vio/rezir_vio_local.h"
#include "pairedruns.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace FHX;

namespace {

// The tree holds 100 * (1000 + 1) = 100,100 entries below its root, since each folder counts as an
// entry beside its files.
constexpr int folderCount = 100;
constexpr int filesPerFolder = 1000;

QString treePath;
PairedBenchmarks comparisons;

bool buildTree()
{
    for (int folder = 0; folder < folderCount; ++folder) {
        // Kept as encoded bytes because open(2) takes them directly; only mkpath needs the name
        // decoded again.
        const QByteArray folderPath = QFile::encodeName(treePath) + "/folder-" + QByteArray::number(folder);
        if (!QDir().mkpath(QFile::decodeName(folderPath))) {
            return false;
        }
        for (int file = 0; file < filesPerFolder; ++file) {
            const QByteArray filePath = folderPath + "/file-" + QByteArray::number(file) + ".dat";
            const int fd = ::open(filePath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) {
                return false;
            }
            // The content is the file's own number, so sizes run from one byte (file 7) to three
            // (file 999), 2,890 bytes per folder.
            const QByteArray content = QByteArray::number(file);
            const bool written = ::write(fd, content.constData(), content.size()) == content.size();
            ::close(fd);
            if (!written) {
                return false;
            }
        }
    }
    return true;
}

struct WalkTotals
{
    qint64 entries = 0;
    qint64 bytes = 0;
};

// Adds to the caller's totals without resetting them. A folder that cannot be opened is skipped
// without an error and shows only as a count that is too low, which readdirTree checks. Each level
// keeps its handle open while it descends, so this tree needs two at a time.
void walk(const QString &path, WalkTotals &totals)
{
    rezir_vio_handle_t *handle = rezir_vio_local_opendir(path);
    if (!handle) {
        return;
    }
    while (auto entry = rezir_vio_local_readdir(handle, nullptr, false)) {
        ++totals.entries;
        totals.bytes += entry->size;
        if (entry->type == ItemTypeDirectory) {
            walk(path + QLatin1Char('/') + QString::fromUtf8(entry->path), totals);
        }
    }
    rezir_vio_local_closedir(handle);
}

bool runFind()
{
    QProcess find;
    // find still formats every line, but no pipe has to be drained here.
    find.setStandardOutputFile(QProcess::nullDevice());
    find.start(QStringLiteral("find"), {treePath, QStringLiteral("-printf"), QStringLiteral("%s %T@\n")});
    // Waits without a time limit. A find that cannot be started, crashes or exits with an error
    // gives false.
    return find.waitForFinished(-1) && find.exitStatus() == QProcess::NormalExit && find.exitCode() == 0;
}

bool readdirTree(Lap &lap)
{
    WalkTotals totals;
    walk(treePath, totals);
    lap.stop();
    benchmark::DoNotOptimize(totals.bytes);
    // The root itself is not counted here, though find prints a line for it too.
    return totals.entries == folderCount * (filesPerFolder + 1);
}

// The lap is left untouched; the work includes starting the find process and waiting for its exit.
bool findTree(Lap &)
{
    return runFind();
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    // Registered before the tree exists, which works because both sides read treePath only when
    // they run.
    comparisons.add("ReaddirTree/vs/find", {"read every entry with its size and time", "rezir_vio_local_readdir", "find -printf '%s %T@'", 1.5},
        11, readdirTree, findTree);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Removes the tree when main returns, on the error paths as well.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    treePath = folder.filePath(QStringLiteral("tree"));
    if (!buildTree()) {
        std::fprintf(stderr, "could not build the tree in %s\n", qPrintable(treePath));
        return 1;
    }
    // Warm the caches for both sides before anything is timed.
    WalkTotals warm;
    walk(treePath, warm);
    if (!runFind()) {
        std::fprintf(stderr, "find failed on %s\n", qPrintable(treePath));
        return 1;
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%d entries in %d folders", folderCount * (filesPerFolder + 1), folderCount);
    comparisons.printAll();
    return 0;
}
