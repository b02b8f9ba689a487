// Carrying out the instructions of a run that creates a tree of empty local
// folders, and one that creates the same folders holding empty files, against
// cp -r of the same empty trees. Both sides start from an empty destination in
// a temporary folder (TMPDIR); the propagator's side includes its journal
// writes, as a real run does. The two run in pairs, one after the other, and
// the medians are compared.
//
// And a run that removes a synced folder of files deleted on the server
// (TESSARINE_BENCH_REMOVED_FILES, default 10000, in 100 folders), against
// rm -r of the same tree: the propagator's side gets the items as discovery
// makes them and looks at every entry once more before it goes, as a real
// run does. Each side lays out its tree before its time starts.
//
// The files are the server emulator's, listed as discovery lists them (ETag,
// time, checksum), and the propagator runs against the emulator through its
// in-process face: a new empty file needs no request, so none is sent, but
// anything that did need one would be answered as in a real run.
// TESSARINE_BENCH_FILES sets the number of files (default 100000, spread
// evenly over the folders); TESSARINE_BENCH_PAIRS the number of pairs.

#include "benchrun.h"
#include "common/syncjournaldb.h"
#include "platform/filestatus.h"
#include "creds/httpcredentials.h"
#include "common/syncjournalfilerecord.h"
#include "core/syncfileitem.h"
#include "core/syncoptions.h"
#include "propagator/fernholdpropagator.h"
#include "transfers/standardtransferjobfactory.h"
#include "pairedruns.h"

#include "inprocessaccessmanager.h"
#include "serveremulator.h"
#include "serveruser.h"
#include "filetree.h"

#include "accountfixture.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <QtNetwork/QNetworkRequest>

#include <cstdio>

using namespace FHX;

namespace {

constexpr int topFolders = 100;
constexpr int foldersInEach = 99;
constexpr int folderCount = topFolders * (foldersInEach + 1);

int fileCount = 100000;

constexpr int removedFolders = 100;
int removedFileCount = 10000;

QString workPath;
QString referenceTree;
QString referenceTreeWithFiles;
Emulator::ServerEmulator *server = nullptr;
const QString benchUser = QStringLiteral("bench");
const QByteArray benchPassword = "secret";

// Every request goes to the emulator's dispatcher, signed in as the bench user.
class InProcessManager : public QNetworkAccessManager
{
public:
    explicit InProcessManager(Emulator::RequestDispatcher *dispatcher)
        : _dispatcher(dispatcher)
    {
    }

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *outgoingData) override
    {
        QNetworkRequest signedIn(request);
        signedIn.setRawHeader("Authorization", "Basic " + QByteArray(benchUser.toUtf8() + ':' + benchPassword).toBase64());
        return Emulator::InProcessAccessManager::createServerReply(_dispatcher, this, operation, signedIn, outgoingData);
    }

private:
    Emulator::RequestDispatcher *_dispatcher;
};

class InProcessCredentials : public HttpCredentials
{
public:
    InProcessCredentials()
        : HttpCredentials(benchUser, QString::fromUtf8(benchPassword))
    {
    }
    QNetworkAccessManager *createQNAM() const override { return new InProcessManager(&server->dispatcher()); }
    void askFromUser() override { }
};

AccountPtr inProcessAccount()
{
    return AccountFixture::makeAccount({.url = server->inProcessUrl(),
        .credentials = new InProcessCredentials,
        .credentialSettings = {{QStringLiteral("user"), benchUser}},
        .davUser = benchUser});
}

QString filePath(int index)
{
    const int folder = index % folderCount;
    const int top = folder / (foldersInEach + 1);
    const int sub = folder % (foldersInEach + 1);
    QString path = QStringLiteral("folder-%1").arg(top, 3, 10, QLatin1Char('0'));
    if (sub > 0) {
        path += QStringLiteral("/sub-%1").arg(sub - 1, 3, 10, QLatin1Char('0'));
    }
    return path + QStringLiteral("/file-%1").arg(index, 6, 10, QLatin1Char('0'));
}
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

// The folders as above, each followed by its files, as the engine sorts them.
SyncFileItemVector treeItems()
{
    QVector<QList<int>> filesOf(folderCount);
    for (int index = 0; index < fileCount; ++index) {
        filesOf[index % folderCount].append(index);
    }
    const auto &files = server->user(benchUser)->files();
    SyncFileItemVector items;
    items.reserve(folderCount + fileCount);
    const SyncFileItemVector folders = folderItems();
    for (int folder = 0; folder < folderCount; ++folder) {
        items.append(folders.at(folder));
        for (const int index : std::as_const(filesOf.at(folder))) {
            const QString path = filePath(index);
            const Emulator::FileNode *node = files.find(path);
            auto item = SyncFileItemPtr::create();
            item->_file = path;
            item->_originalFile = path;
            item->_type = ItemTypeFile;
            item->_instruction = REZIR_INSTRUCTION_NEW;
            item->_direction = SyncFileItem::Down;
            item->_size = 0;
            if (node) {
                item->_modtime = node->mtime;
                item->_etag = node->etag;
                item->_fileId = QByteArray::number(node->fileId);
                item->_checksumHeader = node->checksum;
            }
            items.append(item);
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

int countFiles(const QString &root)
{
    int count = 0;
    for (const auto &top : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString topPath = root + QLatin1Char('/') + top;
        count += QDir(topPath).entryList(QDir::Files).size();
        for (const auto &sub : QDir(topPath).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            count += QDir(topPath + QLatin1Char('/') + sub).entryList(QDir::Files).size();
        }
    }
    return count;
}

// Says in the lap's result what a run made under root, and whether that is
// the whole tree.
bool madeTheWholeTree(Lap &lap, const QString &root, bool withFiles)
{
    const int created = countFolders(root);
    const int files = withFiles ? countFiles(root) : 0;
    lap.result = QByteArray::number(created) + " folders, " + QByteArray::number(files) + " files";
    return created == folderCount && files == (withFiles ? fileCount : 0);
}

// Starts the propagator on the items and waits for it to finish; the lap
// times the run alone.
SyncFileItem::Status runTimed(FernholdPropagator &propagator, SyncFileItemVector items, Lap &lap)
{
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
    return status;
}

bool propagate(Lap &lap, bool withFiles)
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
        FernholdPropagator propagator(withFiles ? inProcessAccount() : AccountFixture::makeAccount(), localRoot, QStringLiteral("/"), &journal,
            exclusions);
        propagator.setTransferJobFactory(std::make_shared<StandardTransferJobFactory>());
        propagator.setSyncOptions(SyncOptions());
        ok = runTimed(propagator, withFiles ? treeItems() : folderItems(), lap) == SyncFileItem::Success;
    }
    const bool whole = madeTheWholeTree(lap, localRoot, withFiles);
    QDir(base).removeRecursively();
    return ok && whole;
}

bool copy(Lap &lap, bool withFiles)
{
    const QString destination = workPath + QStringLiteral("/copy-%1").arg(++runNumber);
    QProcess cp;
    cp.start(QStringLiteral("cp"), { QStringLiteral("-r"), withFiles ? referenceTreeWithFiles : referenceTree, destination });
    const bool ok = cp.waitForFinished(-1) && cp.exitStatus() == QProcess::NormalExit && cp.exitCode() == 0;
    lap.stop();
    const bool whole = madeTheWholeTree(lap, destination, withFiles);
    QDir(destination).removeRecursively();
    return ok && whole;
}

// The folder a run removes: "gone" with its folders and files, relative to
// the sync folder, a folder before its contents as the engine sorts them.
QStringList removedTreePaths()
{
    QStringList paths{QStringLiteral("gone")};
    for (int folder = 0; folder < removedFolders; ++folder) {
        const QString folderPath = QStringLiteral("gone/d%1").arg(folder, 3, 10, QLatin1Char('0'));
        paths << folderPath;
        for (int index = folder; index < removedFileCount; index += removedFolders) {
            paths << folderPath + QStringLiteral("/f%1").arg(index, 6, 10, QLatin1Char('0'));
        }
    }
    return paths;
}

bool layOutRemovedTree(const QString &root)
{
    for (const QString &path : removedTreePaths()) {
        const bool isFolder = !path.contains(QLatin1String("/f"));
        if (isFolder ? !QDir().mkpath(root + path) : !QFile(root + path).open(QIODevice::WriteOnly)) {
            return false;
        }
    }
    return true;
}

// Lays out the tree, records it in the journal as the last run left it, and
// gives the items of a run that finds it deleted on the server: each with the
// record's size and time and the inode and times to the nanosecond found here.
bool seedRemovedTree(const QString &root, SyncJournalDb &journal, SyncFileItemVector *items)
{
    if (!layOutRemovedTree(root)) {
        return false;
    }
    for (const QString &path : removedTreePaths()) {
        Platform::FileStatus status;
        if (Platform::readFileStatus(QFile::encodeName(root + path).constData(), &status) != 0) {
            return false;
        }
        const bool isFolder = status.kind == Platform::FileKind::Directory;
        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._type = isFolder ? ItemTypeDirectory : ItemTypeFile;
        record._modtime = status.modificationTime;
        record._fileSize = isFolder ? 0 : status.size;
        record._inode = status.inode;
        record._etag = "etag";
        record._fileId = "id-" + path.toUtf8();
        if (!journal.setFileRecord(record)) {
            return false;
        }
        auto item = SyncFileItem::fromSyncJournalFileRecord(record);
        item->_originalFile = path;
        item->_instruction = REZIR_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
        item->_localChangeTime = status.changeTime;
        item->_localBirthTime = status.birthTime;
        item->_localModtimeNanoseconds = status.modificationNanoseconds;
        items->append(item);
    }
    return journal.commit(QStringLiteral("bench"));
}

// Says in the lap's result whether the removed tree is gone from under root.
bool removedTreeIsGone(Lap &lap, const QString &root)
{
    const bool gone = !QFileInfo::exists(root + QStringLiteral("gone"));
    lap.result = gone ? "tree removed" : "tree left";
    return gone;
}

bool removeByPropagator(Lap &lap)
{
    const QString base = workPath + QStringLiteral("/remove-%1").arg(++runNumber);
    const QString localRoot = base + QStringLiteral("/sync/");
    if (!QDir().mkpath(localRoot)) {
        return false;
    }
    bool ok = false;
    {
        SyncJournalDb journal(base + QStringLiteral("/.sync_journal.db"));
        SyncFileItemVector items;
        if (!seedRemovedTree(localRoot, journal, &items)) {
            return false;
        }
        QSet<QString> exclusions;
        FernholdPropagator propagator(AccountFixture::makeAccount(), localRoot, QStringLiteral("/"), &journal, exclusions);
        propagator.setSyncOptions(SyncOptions());
        const SyncFileItem::Status status = runTimed(propagator, std::move(items), lap);
        SyncJournalFileRecord record;
        ok = status == SyncFileItem::Success && journal.getFileRecord(QStringLiteral("gone"), &record) && !record.isValid();
    }
    const bool gone = removedTreeIsGone(lap, localRoot);
    QDir(base).removeRecursively();
    return ok && gone;
}

bool removeByRm(Lap &lap)
{
    const QString base = workPath + QStringLiteral("/rm-%1/").arg(++runNumber);
    if (!layOutRemovedTree(base)) {
        return false;
    }
    lap.start();
    QProcess rm;
    rm.start(QStringLiteral("rm"), {QStringLiteral("-r"), base + QStringLiteral("gone")});
    const bool ok = rm.waitForFinished(-1) && rm.exitStatus() == QProcess::NormalExit && rm.exitCode() == 0;
    lap.stop();
    const bool gone = removedTreeIsGone(lap, base);
    QDir(base).removeRecursively();
    return ok && gone;
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    QCoreApplication app(argc, argv);
    // Only what goes wrong is of interest to a timed run, as in the other
    // benchmarks: the lines of every item on the standard error are no part
    // of carrying out the instructions.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nstratovel.*.info=false"));
    if (qEnvironmentVariableIsSet("TESSARINE_BENCH_FILES")) {
        fileCount = qMax(0, qEnvironmentVariableIntValue("TESSARINE_BENCH_FILES"));
    }
    comparisons.add("LocalFolders/vs/cp", { "create a tree of empty folders", "FernholdPropagator", "cp -r", 1.5 }, 5,
        [](Lap &lap) { return propagate(lap, false); }, [](Lap &lap) { return copy(lap, false); });
    comparisons.add("LocalTree/vs/cp", { "create a tree of empty folders and empty files", "FernholdPropagator", "cp -r", 1.5 }, 3,
        [](Lap &lap) { return propagate(lap, true); }, [](Lap &lap) { return copy(lap, true); });
    if (qEnvironmentVariableIsSet("TESSARINE_BENCH_REMOVED_FILES")) {
        removedFileCount = qMax(0, qEnvironmentVariableIntValue("TESSARINE_BENCH_REMOVED_FILES"));
    }
    comparisons.add("LocalRemoval/vs/rm", { "remove a folder of files deleted on the server", "FernholdPropagator", "rm -r" }, 5,
        removeByPropagator, removeByRm);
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
    referenceTreeWithFiles = folder.filePath(QStringLiteral("reference-with-files"));
    for (const auto &item : folderItems()) {
        if (!QDir().mkpath(referenceTree + QLatin1Char('/') + item->_file)
            || !QDir().mkpath(referenceTreeWithFiles + QLatin1Char('/') + item->_file)) {
            std::fprintf(stderr, "could not build the reference tree in %s\n", qPrintable(referenceTree));
            return 1;
        }
    }
    Emulator::ServerEmulator emulator;
    server = &emulator;
    auto *user = emulator.addUser(benchUser, benchPassword);
    if (!user) {
        std::fprintf(stderr, "the emulator refused the user\n");
        return 1;
    }
    for (int index = 0; index < fileCount; ++index) {
        QFile empty(referenceTreeWithFiles + QLatin1Char('/') + filePath(index));
        if (!empty.open(QIODevice::WriteOnly) || !user->files().writeFile(filePath(index), QByteArray(), 1700000000)) {
            std::fprintf(stderr, "could not make the file %s\n", qPrintable(filePath(index)));
            return 1;
        }
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%d folders, %d files; %d files removed", folderCount, fileCount, removedFileCount);
    comparisons.printAll();
    return 0;
}
