// Writing the placeholders of a folder in suffix mode: 100,000 placeholders in
// 100 folders through the suffix plug-in's createPlaceholders, against
// `xargs touch` creating the same 100,000 names. Each side starts from its own
// fresh tree of the 100 empty folders in a temporary folder (TMPDIR); making
// the folders and removing the tree afterwards are not timed. The plug-in is
// the one of this build, loaded through the base library's loader.
//
// TESSARINE_BENCH_FILES sets the number of placeholders (default 100000,
// spread evenly over the folders); TESSARINE_BENCH_PAIRS the number of pairs.

#include "benchrun.h"
#include "childprocess.h"
#include "pairedruns.h"

#include "common/syncjournaldb.h"
#include "common/vfspluginloader.h"
#include "core/syncfileitem.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace FHX;

namespace {

constexpr int folderCount = 100;
int fileCount = 100000;

QString workPath;
int treeNumber = 0;
QList<SyncFileItemPtr> items;
PairedBenchmarks comparisons;

QString relativePath(int index)
{
    return QStringLiteral("folder%1/file%2.txt.tessarine").arg(index % folderCount, 3, 10, QLatin1Char('0')).arg(index, 6, 10, QLatin1Char('0'));
}

// A new tree of the empty folders; its path ends with "/".
QString freshTree(const char *side)
{
    const QString root = workPath + QStringLiteral("/%1-%2/").arg(QLatin1String(side)).arg(++treeNumber);
    for (int folder = 0; folder < folderCount; ++folder) {
        if (!QDir().mkpath(root + QStringLiteral("folder%1").arg(folder, 3, 10, QLatin1Char('0')))) {
            return {};
        }
    }
    return root;
}

// The number of files in the tree and their total size, as the result both
// sides must agree on apart from the size: placeholders hold one byte each.
QByteArray filesIn(const QString &root)
{
    int count = 0;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return QByteArray::number(count) + " files";
}

bool createPlaceholders(Lap &lap)
{
    const QString root = freshTree("placeholders");
    const auto vfs = createVfsFromPlugin(Vfs::WithSuffix);
    if (root.isEmpty() || !vfs) {
        return false;
    }
    // Started as a sync folder starts it, on the folder's journal.
    SyncJournalDb journal(workPath + QStringLiteral("/journal-%1.db").arg(treeNumber));
    VfsSetupParams params;
    params.localPath = root;
    params.journal = &journal;
    vfs->start(params);

    lap.start();
    const auto result = vfs->createPlaceholders(items);
    lap.stop();

    lap.result = filesIn(root);
    QDir(root).removeRecursively();
    journal.close();
    QFile::remove(journal.databaseFilePath());
    if (!result) {
        std::fprintf(stderr, "createPlaceholders failed: %s\n", qPrintable(result.error()));
    }
    return bool(result);
}

bool touchNames(Lap &lap)
{
    const QString root = freshTree("touch");
    if (root.isEmpty()) {
        return false;
    }
    const QString names = workPath + QStringLiteral("/names-%1").arg(treeNumber);
    {
        QFile file(names);
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
        for (const auto &item : std::as_const(items)) {
            file.write(QFile::encodeName(root + item->_file));
            file.write("", 1);
        }
    }

    lap.start();
    const auto outcome = BenchChild::run({QStringLiteral("xargs"), QStringLiteral("-0"), QStringLiteral("-a"), names, QStringLiteral("touch")},
        {}, workPath + QStringLiteral("/touch-output"));
    lap.stop();

    lap.result = filesIn(root);
    QDir(root).removeRecursively();
    QFile::remove(names);
    return outcome.exitCode == 0;
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("TESSARINE_BENCH_FILES")) {
        fileCount = qMax(1, qEnvironmentVariableIntValue("TESSARINE_BENCH_FILES"));
    }
    comparisons.add("SuffixPlaceholders/vs/touch",
        {"create placeholders in 100 folders", "VfsSuffix::createPlaceholders", "xargs touch", 1.5}, 5, createPlaceholders, touchNames);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    workPath = folder.path();
    if (!isVfsPluginAvailable(Vfs::WithSuffix)) {
        std::fprintf(stderr, "the suffix plug-in is missing from %s\n", qPrintable(vfsPluginFolder()));
        return 1;
    }
    for (int index = 0; index < fileCount; ++index) {
        auto item = SyncFileItemPtr::create();
        item->_file = relativePath(index);
        item->_type = ItemTypeVirtualFile;
        item->_modtime = 1700000000 + index;
        item->_size = 1000 + index;
        items.append(item);
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%d folders, %d placeholders", folderCount, fileCount);
    comparisons.printAll();
    return 0;
}
