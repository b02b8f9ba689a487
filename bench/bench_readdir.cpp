// Reading a local tree with the directory reader, against find(1) printing the
// size and modification time of every entry of the same warm tree.

#include "rezir/vio/rezir_vio_local.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

using namespace FHX;

namespace {

constexpr int folderCount = 100;
constexpr int filesPerFolder = 1000;

const QString treePath = QStringLiteral("/tmp/tessarine-bench-readdir");
// Written outside the tree once the tree is complete, so an interrupted build
// of the tree is redone rather than measured.
const QString readyMarker = QStringLiteral("/tmp/tessarine-bench-readdir.ready");

double bestReaddirSeconds = std::numeric_limits<double>::max();
double bestFindSeconds = std::numeric_limits<double>::max();

bool buildTree()
{
    if (QFile::exists(readyMarker)) {
        return true;
    }
    QDir(treePath).removeRecursively();
    for (int folder = 0; folder < folderCount; ++folder) {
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
            const QByteArray content = QByteArray::number(file);
            const bool written = ::write(fd, content.constData(), content.size()) == content.size();
            ::close(fd);
            if (!written) {
                return false;
            }
        }
    }
    QFile marker(readyMarker);
    return marker.open(QIODevice::WriteOnly);
}

struct WalkTotals
{
    qint64 entries = 0;
    qint64 bytes = 0;
};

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
    find.setStandardOutputFile(QProcess::nullDevice());
    find.start(QStringLiteral("find"), {treePath, QStringLiteral("-printf"), QStringLiteral("%s %T@\n")});
    return find.waitForFinished(-1) && find.exitStatus() == QProcess::NormalExit && find.exitCode() == 0;
}

void BM_ReaddirTree(benchmark::State &state)
{
    WalkTotals totals;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        totals = {};
        walk(treePath, totals);
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        bestReaddirSeconds = std::min(bestReaddirSeconds, seconds);
        benchmark::DoNotOptimize(totals.bytes);
    }
    if (totals.entries != folderCount * (filesPerFolder + 1)) {
        state.SkipWithError("the tree is incomplete");
    }
    state.counters["entries"] = double(totals.entries);
}

void BM_FindTree(benchmark::State &state)
{
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        if (!runFind()) {
            state.SkipWithError("find failed");
            break;
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        bestFindSeconds = std::min(bestFindSeconds, seconds);
    }
}

BENCHMARK(BM_ReaddirTree)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FindTree)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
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

    if (bestReaddirSeconds == std::numeric_limits<double>::max() || bestFindSeconds == std::numeric_limits<double>::max()) {
        return 0; // a filter left one side out
    }
    const double ratio = bestReaddirSeconds / bestFindSeconds;
    std::printf("\n%d entries in %d folders (best of each)\n", folderCount * (filesPerFolder + 1), folderCount);
    std::printf("rezir_vio_local_readdir: %.1f ms\n", bestReaddirSeconds * 1e3);
    std::printf("find -printf '%%s %%T@':  %.1f ms\n", bestFindSeconds * 1e3);
    std::printf("ratio: %.2f (target at most 1.50)%s\n", ratio, ratio <= 1.5 ? "" : "  ABOVE TARGET");
    return 0;
}
