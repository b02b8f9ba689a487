// The exclude verdict of every entry of a 100,000-file tree, with the default
// system list and a nested list of 20 patterns, against reading the same warm
// tree with the directory reader (which examines every entry as it lists it).
// Deciding what to skip must stay well below the cost of finding the items.

#include "rezir/excludedfiles.h"
#include "rezir/vio/rezir_vio_local.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace FHX;

namespace {

constexpr int folderCount = 100;
constexpr int filesPerFolder = 1000;

// The sync folder; the tree and its nested list lie in "tree/" below it.
const QString syncRoot = QStringLiteral("/tmp/tessarine-bench-exclude/");
const QString treeName = QStringLiteral("tree");
// Written outside the tree once the tree is complete, so an interrupted build
// of the tree is redone rather than measured.
const QString readyMarker = QStringLiteral("/tmp/tessarine-bench-exclude.ready");

const char nestedList[] = "*.bak\n*.o\nbuild/\nnode_modules/\ncache/*.bin\n*.pyc\n__pycache__/\n.idea/\n*.log\nThumbs?.db\n"
                          "[Dd]esktop*.lnk\n*.iso\n*.vmdk\nlogs/\n]*.orig\n*.rej\ntmp/\nout/*.obj\n*.class\n.gradle/\n";

double bestReadSeconds = std::numeric_limits<double>::max();
double bestVerdictSeconds = std::numeric_limits<double>::max();

// Mostly ordinary names, with a little of what the lists are there for.
QByteArray fileName(int file)
{
    const QByteArray n = QByteArray::number(file).rightJustified(4, '0');
    switch (file % 20) {
    case 0:
        return "scratch-" + n + ".tmp";
    case 1:
        return "notes " + n + ".txt~";
    case 2:
        return "build-" + n + ".log";
    case 3:
        return "~$Report " + n + ".docx";
    case 4:
        return "Report " + n + " (final).docx";
    case 5:
        return "data_" + n + ".csv";
    case 6:
        return "module_" + n + ".py";
    default:
        return "IMG_" + n + ".jpg";
    }
}

bool buildTree()
{
    if (QFile::exists(readyMarker)) {
        return true;
    }
    QDir(syncRoot).removeRecursively();
    const QByteArray tree = QFile::encodeName(syncRoot + treeName);
    for (int folder = 0; folder < folderCount; ++folder) {
        const QByteArray folderPath = tree + "/folder-" + QByteArray::number(folder).rightJustified(3, '0');
        if (!QDir().mkpath(QFile::decodeName(folderPath))) {
            return false;
        }
        for (int file = 0; file < filesPerFolder; ++file) {
            const QByteArray filePath = folderPath + '/' + fileName(file);
            const int fd = ::open(filePath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) {
                return false;
            }
            ::close(fd);
        }
    }
    QFile list(QFile::decodeName(tree) + QLatin1String("/.sync-exclude.lst"));
    if (!list.open(QIODevice::WriteOnly) || list.write(nestedList) != qint64(sizeof(nestedList) - 1)) {
        return false;
    }
    list.close();
    QFile marker(readyMarker);
    return marker.open(QIODevice::WriteOnly);
}

using Entry = std::pair<QString, ItemType>; // path relative to the sync folder

// Lists a folder as the discovery does: its entries first, then each subfolder.
void read(const QString &relative, std::vector<Entry> *entries, qint64 &count)
{
    rezir_vio_handle_t *handle = rezir_vio_local_opendir(syncRoot + relative);
    if (!handle) {
        return;
    }
    std::vector<QString> folders;
    while (auto entry = rezir_vio_local_readdir(handle, nullptr, false)) {
        ++count;
        const QString path = relative + QLatin1Char('/') + QString::fromUtf8(entry->path);
        if (entries) {
            entries->emplace_back(path, ItemType(entry->type));
        }
        if (entry->type == ItemTypeDirectory) {
            folders.push_back(path);
        }
    }
    rezir_vio_local_closedir(handle);
    for (const auto &folder : folders) {
        read(folder, entries, count);
    }
}

QString systemListPath()
{
    return QCoreApplication::applicationDirPath() + QLatin1String("/../../share/tessarine/sync-exclude.lst");
}

std::vector<Entry> allEntries;

void BM_ReadTree(benchmark::State &state)
{
    qint64 count = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        count = 0;
        read(treeName, nullptr, count);
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        bestReadSeconds = std::min(bestReadSeconds, seconds);
    }
    state.counters["entries"] = double(count);
}

void BM_TraversalVerdicts(benchmark::State &state)
{
    qint64 excluded = 0;
    for (auto _ : state) {
        ExcludedFiles files(syncRoot);
        files.addExcludeFilePath(systemListPath());
        files.reloadExcludeFiles();

        QElapsedTimer timer;
        timer.start();
        excluded = 0;
        excluded += files.traversalPatternMatch(treeName, ItemTypeDirectory) != REZIR_EXCLUDE_NONE;
        for (const auto &[path, type] : allEntries) {
            excluded += files.traversalPatternMatch(path, type) != REZIR_EXCLUDE_NONE;
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        bestVerdictSeconds = std::min(bestVerdictSeconds, seconds);
    }
    state.counters["excluded"] = double(excluded);
}

BENCHMARK(BM_ReadTree)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TraversalVerdicts)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (!QFile::exists(systemListPath())) {
        std::fprintf(stderr, "the system exclude list is missing: %s\n", qPrintable(systemListPath()));
        return 1;
    }
    if (!buildTree()) {
        std::fprintf(stderr, "could not build the tree in %s\n", qPrintable(syncRoot));
        return 1;
    }
    // Collecting the entries also warms the caches before anything is timed.
    qint64 count = 0;
    read(treeName, &allEntries, count);
    if (count != folderCount * (filesPerFolder + 1) + 1) {
        std::fprintf(stderr, "the tree in %s is incomplete (%lld entries)\n", qPrintable(syncRoot), count);
        return 1;
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (bestReadSeconds < std::numeric_limits<double>::max() && bestVerdictSeconds < std::numeric_limits<double>::max()) {
        const double ratio = bestVerdictSeconds / bestReadSeconds;
        std::printf("\n%lld entries: reading (readdir + stat) %.1f ms, traversal verdicts %.1f ms, ratio %.2f "
                    "(target at most 0.50): %s\n",
            count, bestReadSeconds * 1e3, bestVerdictSeconds * 1e3, ratio, ratio <= 0.5 ? "met" : "NOT MET");
    }
    return 0;
}
