// Creating 100,000 dehydrated placeholders in 100 folders, a batch per folder,
// against truncate(1) giving files of the same names the same size through
// xargs. The two run in pairs, one after the other, and the medians are
// compared. The trees lie in a temporary folder (TMPDIR) for the run only.

#include "benchrun.h"
#include "platform/placeholder.h"
#include "pairedruns.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

using namespace FHX;

namespace {

// The product of the two counts, 100 * 1000 = 100,000, is the number of files that both sides must
// leave behind to succeed.
constexpr int folderCount = 100;
constexpr int filesPerFolder = 1000;
// 1 << 20 is 1,048,576 bytes, the size each file reports; no content is written for it on either
// side.
constexpr qint64 fileSize = 1 << 20;

// Empty until main() has its temporary folder; both timed functions build their tree's path from
// it, so they can run only after that.
QString base;
QString namesFile;
PairedBenchmarks comparisons;

QString folderName(int folder)
{
    return QStringLiteral("folder-%1").arg(folder);
}

// The names repeat in every folder, which lets one array of entries serve all the folders.
QString fileName(int file)
{
    return QStringLiteral("file-%1.dat").arg(file);
}

// A fresh tree of empty folders; the files are what is timed.
bool freshFolders(const QString &tree)
{
    // A tree left by an earlier run goes first, so that each run creates its files anew. Callers
    // do this before they start the lap.
    QDir(tree).removeRecursively();
    for (int folder = 0; folder < folderCount; ++folder) {
        if (!QDir().mkpath(tree + QLatin1Char('/') + folderName(folder))) {
            return false;
        }
    }
    return true;
}

// A folder that is missing lists as empty and adds 0, so a loss shows up as a total that is too
// low.
qint64 countFiles(const QString &tree)
{
    qint64 count = 0;
    for (int folder = 0; folder < folderCount; ++folder) {
        count += QDir(tree + QLatin1Char('/') + folderName(folder)).entryList(QDir::Files | QDir::System | QDir::Hidden).size();
    }
    return count;
}

bool createPlaceholderTree(Lap &lap)
{
    const QString tree = base + QStringLiteral("/placeholders");
    if (!freshFolders(tree)) {
        return false;
    }
    // Filled once, before the lap starts, so that building the names and identities is not timed.
    // The names are relative, and only the folder passed with them changes.
    std::vector<Platform::PlaceholderCreateEntry> entries(filesPerFolder);
    for (int file = 0; file < filesPerFolder; ++file) {
        entries[file].relativeName = fileName(file);
        entries[file].size = fileSize;
        entries[file].modificationTime = 1700000000;
        entries[file].identity = QByteArray::number(file);
        entries[file].flags = Platform::PlaceholderCreateMarkInSync;
    }
    lap.start();
    for (int folder = 0; folder < folderCount; ++folder) {
        std::uint32_t processed = 0;
        if (!Platform::createPlaceholders(tree + QLatin1Char('/') + folderName(folder), entries.data(), filesPerFolder, &processed)) {
            return false;
        }
    }
    lap.stop();
    // Counted after the lap has stopped, to keep the listing of 100 folders out of the time.
    return countFiles(tree) == folderCount * filesPerFolder;
}

bool truncateTree(Lap &lap)
{
    const QString tree = base + QStringLiteral("/truncated");
    if (!freshFolders(tree)) {
        return false;
    }
    // Started before the process is, so the launch of xargs and of each truncate it runs is part
    // of the time.
    lap.start();
    QProcess xargs;
    // The names file holds paths such as "folder-0/file-0.dat", which resolve against this
    // directory.
    xargs.setWorkingDirectory(tree);
    xargs.start(QStringLiteral("xargs"), {QStringLiteral("-a"), namesFile, QStringLiteral("truncate"), QStringLiteral("-s"),
                                            QString::number(fileSize)});
    // -1 waits without a time limit. A failed truncate makes xargs exit with a non-zero code, so
    // it fails the run too.
    const bool ok = xargs.waitForFinished(-1) && xargs.exitStatus() == QProcess::NormalExit && xargs.exitCode() == 0;
    lap.stop();
    return ok && countFiles(tree) == folderCount * filesPerFolder;
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    // This only registers the pair; the functions run from RunSpecifiedBenchmarks(), when the
    // paths and the names file are ready.
    comparisons.add("CreatePlaceholders/vs/truncate",
        {"100,000 sized files without content in 100 folders", "Platform::createPlaceholders", "xargs truncate -s", 2.0}, 5,
        createPlaceholderTree, truncateTree);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    base = folder.path();
    namesFile = folder.filePath(QStringLiteral("names"));
    QFile names(namesFile);
    if (!names.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(namesFile));
        return 1;
    }
    for (int folderIndex = 0; folderIndex < folderCount; ++folderIndex) {
        for (int file = 0; file < filesPerFolder; ++file) {
            names.write(QFile::encodeName(folderName(folderIndex) + QLatin1Char('/') + fileName(file)) + '\n');
        }
    }
    // Closing flushes the buffered names to disk; xargs, a separate process, could otherwise read
    // a list cut short.
    names.close();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%d placeholders of %lld bytes in %d folders", folderCount * filesPerFolder, fileSize, folderCount);
    comparisons.printAll();
    return 0;
}
