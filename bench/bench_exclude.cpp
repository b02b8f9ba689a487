// The exclude verdict of every entry of a 100,000-file tree, with the default
// system list and a nested list of 20 patterns, against reading the same warm
// tree with the directory reader (which examines every entry as it lists it).
// Deciding what to skip must stay well below the cost of finding the items.
// The two run in pairs, one after the other, and the medians are compared. The
// tree lies in a temporary folder (TMPDIR) for the run only.

#include "benchrun.h"
#include "rezir/excludedfiles.h"
#include "rezir/vio/rezir_vio_local.h"
#include "pairedruns.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace FHX;

namespace {

constexpr int folderCount = 100;
constexpr int filesPerFolder = 1000;

// The sync folder, ending in "/"; the tree and its nested list lie in "tree/" below it.
QString syncRoot;
const QString treeName = QStringLiteral("tree");

const char nestedList[] = "*.bak\n*.o\nbuild/\nnode_modules/\ncache/*.bin\n*.pyc\n__pycache__/\n.idea/\n*.log\nThumbs?.db\n"
                          "[Dd]esktop*.lnk\n*.iso\n*.vmdk\nlogs/\n]*.orig\n*.rej\ntmp/\nout/*.obj\n*.class\n.gradle/\n";

PairedBenchmarks comparisons;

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
    return true;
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

bool readTree(Lap &lap)
{
    qint64 count = 0;
    read(treeName, nullptr, count);
    lap.result = QByteArray::number(count) + " entries";
    return count == qint64(allEntries.size());
}

bool traversalVerdicts(Lap &lap)
{
    ExcludedFiles files(syncRoot);
    files.addExcludeFilePath(systemListPath());
    files.reloadExcludeFiles();

    lap.start();
    qint64 excluded = files.traversalPatternMatch(treeName, ItemTypeDirectory) != REZIR_EXCLUDE_NONE;
    for (const auto &[path, type] : allEntries) {
        excluded += files.traversalPatternMatch(path, type) != REZIR_EXCLUDE_NONE;
    }
    lap.stop();
    // The same number of entries as the reader: every one had its verdict.
    lap.result = QByteArray::number(qint64(allEntries.size())) + " entries";
    return excluded > 0;
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    QCoreApplication app(argc, argv);
    comparisons.add("TraversalVerdicts/vs/ReadTree",
        {"exclude verdicts of every entry, against reading the tree", "traversalPatternMatch", "reading (readdir + stat)", 0.5}, 11,
        traversalVerdicts, readTree);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (!QFile::exists(systemListPath())) {
        std::fprintf(stderr, "the system exclude list is missing: %s\n", qPrintable(systemListPath()));
        return 1;
    }
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    syncRoot = folder.path() + QLatin1Char('/');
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

    std::printf("\n%lld entries", count);
    comparisons.printAll();
    return 0;
}
