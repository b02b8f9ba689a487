// Carrying out the instructions of a run that creates a tree of empty local
// folders, against cp -r of the same empty tree. Both sides start from an
// empty destination in a temporary folder (TMPDIR); the propagator's side
// includes its journal writes, as a real run does. The two run in pairs, one
// after the other, and the medians are compared.
//
// Only folders for now: empty files arrive through downloads, whose job is
// not part of this build yet.

#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "engine/syncfileitem.h"
#include "engine/syncoptions.h"
#include "propagator/fernholdpropagator.h"
#include "pairedruns.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace FHX;

namespace {

constexpr int topFolders = 100;
constexpr int foldersInEach = 99;
constexpr int folderCount = topFolders * (foldersInEach + 1);

QString workPath;
QString referenceTree;
PairedBenchmarks comparisons;
int runNumber = 0;

// The run's items, sorted as the engine sorts them: a folder before its contents.
SyncFileItemVector folderItems()
{
    SyncFileItemVector items;
    items.reserve(folderCount);
    const auto folder = [&items](const QString &path) {
        auto item = SyncFileItemPtr::create();
        item->_file = path;
        item->_originalFile = path;
        item->_type = ItemTypeDirectory;
        item->_instruction = REZIR_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Down;
        item->_modtime = 1700000000;
        item->_etag = "etag";
        item->_fileId = "id";
        items.append(item);
    };
    for (int top = 0; top < topFolders; ++top) {
        const QString topPath = QStringLiteral("folder-%1").arg(top, 3, 10, QLatin1Char('0'));
        folder(topPath);
        for (int sub = 0; sub < foldersInEach; ++sub) {
            folder(topPath + QStringLiteral("/sub-%1").arg(sub, 3, 10, QLatin1Char('0')));
        }
    }
    return items;
}

int countFolders(const QString &root)
{
    int count = 0;
    for (const auto &top : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        count += 1 + QDir(root + QLatin1Char('/') + top).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    }
    return count;
}

bool propagateTree(Lap &lap)
{
    const QString base = workPath + QStringLiteral("/run-%1").arg(++runNumber);
    const QString localRoot = base + QStringLiteral("/sync");
    if (!QDir().mkpath(localRoot)) {
        return false;
    }
    bool ok = false;
    {
        SyncJournalDb journal(base + QStringLiteral("/.sync_journal.db"));
        SyncJournalFileRecord record;
        journal.getFileRecord(QStringLiteral("warm-up"), &record);
        QSet<QString> exclusions;
        FernholdPropagator propagator(Account::create(), localRoot, QStringLiteral("/"), &journal, exclusions);
        propagator.setSyncOptions(SyncOptions());
        SyncFileItemVector items = folderItems();

        QEventLoop loop;
        SyncFileItem::Status status = SyncFileItem::NoStatus;
        QObject::connect(&propagator, &FernholdPropagator::finished, &loop, [&](SyncFileItem::Status result) {
            status = result;
            loop.quit();
        });
        lap.start();
        propagator.start(std::move(items));
        loop.exec();
        lap.stop();
        ok = status == SyncFileItem::Success;
    }
    const int created = countFolders(localRoot);
    lap.result = QByteArray::number(created) + " folders";
    QDir(base).removeRecursively();
    return ok && created == folderCount;
}

bool copyTree(Lap &lap)
{
    const QString destination = workPath + QStringLiteral("/copy-%1").arg(++runNumber);
    QProcess cp;
    cp.start(QStringLiteral("cp"), { QStringLiteral("-r"), referenceTree, destination });
    const bool ok = cp.waitForFinished(-1) && cp.exitStatus() == QProcess::NormalExit && cp.exitCode() == 0;
    lap.stop();
    const int created = countFolders(destination);
    lap.result = QByteArray::number(created) + " folders";
    QDir(destination).removeRecursively();
    return ok && created == folderCount;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    comparisons.add("LocalFolders/vs/cp", { "create a tree of empty folders", "FernholdPropagator", "cp -r", 1.5 }, 5,
        propagateTree, copyTree);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    workPath = folder.path();
    referenceTree = folder.filePath(QStringLiteral("reference"));
    for (const auto &item : folderItems()) {
        if (!QDir().mkpath(referenceTree + QLatin1Char('/') + item->_file)) {
            std::fprintf(stderr, "could not build the reference tree in %s\n", qPrintable(referenceTree));
            return 1;
        }
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%d folders", folderCount);
    comparisons.printAll();
    return 0;
}
