// On-demand files end to end: a whole engine in Cloud Files mode against the
// server emulator over loopback HTTPS, the layer's real mount over the sync
// folder, and readers in child processes that open, read and list through it.

#include "../../engine/enginefixture.h"

#include "common/vfspluginloader.h"
#include "config/configfile.h"
#include "journalrecords.h"
#include "platform/placeholder.h"
#include "platform/registry.h"
#include "rezir/rezir_file_stat.h"
#include "rezir/vio/rezir_vio_local.h"
#include "vfs/cfapi/cfapicallbacks.h"
#include "vfs/cfapi/vfs_cfapi.h"
#include "tempfiles.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtTest/QtTest>

#include <sys/stat.h>

using namespace FHX;
using namespace EngineFixture;
using FHX::Emulator::Fault;
using JournalRecords::recordsOf;
using JournalRecords::sortedWords;

namespace {

using Fixtures::pattern;

// A program of another process, with what it printed.
struct Reader
{
    int exitCode = -1;
    bool ended = false;
    QByteArray out;
    QByteArray err;
};

Reader runReader(const QString &program, const QStringList &arguments)
{
    Reader reader;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(30000)) {
        return reader;
    }
    // The event loop keeps running: the folder answers the layer's requests.
    QSignalSpy finished(&process, &QProcess::finished);
    reader.ended = finished.wait(120000) || process.state() == QProcess::NotRunning;
    reader.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    reader.out = process.readAllStandardOutput();
    reader.err = process.readAllStandardError();
    return reader;
}

int getRequests(SyncFolder &folder, const QString &pathEnd)
{
    int count = 0;
    for (const auto &request : folder.server().state().requests()) {
        count += request.method == "GET" && request.url.path().endsWith(pathEnd) ? 1 : 0;
    }
    return count;
}

// The file's state as the client's placeholder operations read it.
bool isDehydrated(const QString &path)
{
    const auto state = Platform::readPlaceholderState(path);
    return state && state->dehydrated;
}

qint64 journalType(SyncFolder &folder, const QString &path)
{
    SyncJournalFileRecord record;
    if (!folder.journal->getFileRecord(path, &record) || !record.isValid()) {
        return -1;
    }
    return record._type;
}

// The type the local directory reader gives the entry `name` of `folder`.
qint64 readerType(const QString &folder, const QString &name, Vfs *vfs)
{
    rezir_vio_handle_t *handle = rezir_vio_local_opendir(folder);
    if (!handle) {
        return -1;
    }
    qint64 type = -1;
    while (auto entry = rezir_vio_local_readdir(handle, vfs, false)) {
        if (QString::fromUtf8(entry->path) == name) {
            type = entry->type;
        }
    }
    rezir_vio_local_closedir(handle);
    return type;
}

// Whether a file system is mounted exactly at `path`.
bool isMounted(const QString &path)
{
    QFile mountInfo(QStringLiteral("/proc/self/mountinfo"));
    if (!mountInfo.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray wanted = QFile::encodeName(QDir::cleanPath(path));
    for (const QByteArray &line : mountInfo.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4 && fields[4] == wanted) {
            return true;
        }
    }
    return false;
}

// The folder's engine with a started Cloud Files backend over its folder;
// the root, a placeholder since its registration, is neither always local nor
// online only, as a folder's is when on-demand files are switched on. Stopped
// on destruction, before the folder goes.
class OnDemandFolder : public SyncFolder
{
public:
    OnDemandFolder()
    {
        if (!isValid()) {
            return;
        }
        vfs.reset(qobject_cast<VfsCfApi *>(createVfsFromPlugin(Vfs::WindowsCfApi).release()));
        if (!vfs) {
            return;
        }
        VfsSetupParams params;
        params.localPath = localRoot;
        params.displayName = QStringLiteral("Tessarine");
        params.alias = QStringLiteral("1");
        params.navigationPaneClsid = QStringLiteral("{0B8E4A55-1C6D-4E21-9A4F-3D2B7C6E5F10}");
        params.remotePath = QStringLiteral("/");
        params.account = account;
        params.journal = journal.get();
        params.providerName = QStringLiteral("Tessarine");
        params.providerVersion = QStringLiteral("1.0");
        vfs->start(params);
        vfs->setPinState(QString(), PinState::Unspecified);
        SyncOptions options = engine->syncOptions();
        options._vfs = vfs;
        engine->setSyncOptions(options);
    }

    ~OnDemandFolder()
    {
        if (vfs) {
            vfs->stop();
            vfs->unregisterFolder();
        }
    }

    bool ready() const { return isValid() && vfs && vfs->isConnected(); }

    bool syncOk()
    {
        const auto run = sync();
        if (!run.ended || !run.success) {
            qWarning() << "run failed:" << run.errors;
            return false;
        }
        return true;
    }

    QString local(const QString &path) const { return localRoot + path; }

    QSharedPointer<VfsCfApi> vfs;
};

} // namespace

class TestCfApiOnDemand : public QObject
{
    Q_OBJECT

    QTemporaryDir _configDir;
    QTemporaryDir _registry;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qRegisterMetaType<SyncFileItemPtr>();
        QVERIFY(_configDir.isValid() && _registry.isValid());
        ConfigFile::setConfDir(_configDir.path());
        ConfigFile().setPromptDeleteFiles(false);
        Platform::setRegistryFolder(_registry.path());
        QVERIFY(isVfsPluginAvailable(Vfs::WindowsCfApi));
        // Failures must reach the reader well within the tests' waits.
        CfApiCallbacks::setWaitLimit(std::chrono::seconds(60));
    }

    // The sync makes placeholders without fetching any content; another
    // program's read fills one with the server's bytes, and the journal then
    // knows it as a file. The client's own read is refused without a request.
    void aReaderHydratesAPlaceholder_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("slow");
        QTest::newRow("a file shorter than one block arrives in the final block") << qint64(100) << false;
        QTest::newRow("a file of whole blocks needs no final block") << qint64(8192) << false;
        QTest::newRow("a file of some megabytes arrives whole") << qint64(3 * 1024 * 1024 + 17) << false;
        QTest::newRow("an empty file reads empty") << qint64(0) << false;
        QTest::newRow("a body that dribbles in arrives whole") << qint64(64 * 1024 + 1000) << true;
    }

    void aReaderHydratesAPlaceholder()
    {
        QFETCH(qint64, size);
        QFETCH(bool, slow);
        OnDemandFolder folder;
        QVERIFY(folder.ready());
        const QByteArray content = pattern(size);
        folder.changeRemote(QStringLiteral("A/"));
        QVERIFY(folder.remote().writeFile(QStringLiteral("f.bin"), content, DiscoveryFixture::baseTime));
        folder.server().state().clearRequests();

        QVERIFY(folder.syncOk());
        QCOMPARE(getRequests(folder, QStringLiteral("/f.bin")), 0);
        QVERIFY(isDehydrated(folder.local(QStringLiteral("f.bin"))));
        QCOMPARE(QFileInfo(folder.local(QStringLiteral("f.bin"))).size(), size);
        QCOMPARE(journalType(folder, QStringLiteral("f.bin")), qint64(ItemTypeVirtualFile));
        QCOMPARE(journalType(folder, QStringLiteral("A")), qint64(ItemTypeVirtualDirectory));

        if (slow) {
            folder.server().state().faults().add(Fault::on("GET", QStringLiteral("*/f.bin")).trickled(1000, 5));
        }
        QFile own(folder.local(QStringLiteral("f.bin")));
        QVERIFY(!own.open(QIODevice::ReadOnly));
        QCOMPARE(getRequests(folder, QStringLiteral("/f.bin")), 0);

        const Reader reader = runReader(QStringLiteral("cat"), {folder.local(QStringLiteral("f.bin"))});
        QVERIFY(reader.ended);
        QCOMPARE(reader.exitCode, 0);
        QCOMPARE(reader.out.size(), content.size());
        QVERIFY(reader.out == content);
        QVERIFY(!isDehydrated(folder.local(QStringLiteral("f.bin"))));
        QCOMPARE(journalType(folder, QStringLiteral("f.bin")), qint64(ItemTypeFile));
        QTRY_VERIFY_WITH_TIMEOUT(!folder.vfs->isHydrating(), 30000);

        // Read again, the file is there: nothing more is fetched.
        folder.server().state().clearRequests();
        const Reader again = runReader(QStringLiteral("cat"), {folder.local(QStringLiteral("f.bin"))});
        QCOMPARE(again.exitCode, 0);
        QVERIFY(again.out == content);
        QCOMPARE(getRequests(folder, QStringLiteral("/f.bin")), 0);
    }

    // Whatever goes wrong on the server side, the reader gets an error, never
    // a short or foreign content, and the placeholder stays dehydrated.
    void aFailedDownloadFailsTheRead_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("kind");
        QTest::newRow("a missing server file fails the read") << 404 << QStringLiteral("status");
        QTest::newRow("a server error fails the read") << 500 << QStringLiteral("status");
        QTest::newRow("a body cut short fails the read") << 0 << QStringLiteral("truncated");
        QTest::newRow("a dropped connection fails the read") << 0 << QStringLiteral("dropped");
    }

    void aFailedDownloadFailsTheRead()
    {
        QFETCH(int, status);
        QFETCH(QString, kind);
        OnDemandFolder folder;
        QVERIFY(folder.ready());
        const QByteArray content = pattern(300 * 1024 + 5);
        QVERIFY(folder.remote().writeFile(QStringLiteral("f.bin"), content, DiscoveryFixture::baseTime));
        QVERIFY(folder.syncOk());
        QVERIFY(isDehydrated(folder.local(QStringLiteral("f.bin"))));

        Fault fault = Fault::on("GET", QStringLiteral("*/f.bin"));
        if (kind == QLatin1String("truncated")) {
            fault.truncated(100 * 1024);
        } else if (kind == QLatin1String("dropped")) {
            fault.dropped();
        } else {
            fault.withStatus(status, "not the file");
        }
        folder.server().state().faults().add(fault);
        QSignalSpy failures(folder.vfs.data(), &Vfs::failureHydrating);

        const Reader reader = runReader(QStringLiteral("cat"), {folder.local(QStringLiteral("f.bin"))});
        QVERIFY(reader.ended);
        QVERIFY(reader.exitCode != 0);
        QVERIFY2(reader.err.contains("Input/output error"), reader.err.constData());
        QVERIFY(reader.out.isEmpty());
        QVERIFY(isDehydrated(folder.local(QStringLiteral("f.bin"))));
        QCOMPARE(journalType(folder, QStringLiteral("f.bin")), qint64(ItemTypeVirtualFile));
        QTRY_VERIFY_WITH_TIMEOUT(!folder.vfs->isHydrating(), 30000);
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().at(3).toString(), QStringLiteral("f.bin"));

        // Once the server answers again, the next read gets the file.
        folder.server().state().faults().clear();
        AccountFixture::dropIdleConnections(folder.account);
        const Reader later = runReader(QStringLiteral("cat"), {folder.local(QStringLiteral("f.bin"))});
        QCOMPARE(later.exitCode, 0);
        QVERIFY(later.out == content);
    }

    // A reader killed while the content streams in cancels the request: the
    // job goes, the placeholder is dehydrated again with none of the bytes,
    // and the journal still knows it as a placeholder.
    void killingTheReaderCancelsTheHydration()
    {
        OnDemandFolder folder;
        QVERIFY(folder.ready());
        const QByteArray content = pattern(2 * 1024 * 1024);
        QVERIFY(folder.remote().writeFile(QStringLiteral("slow.bin"), content, DiscoveryFixture::baseTime));
        QVERIFY(folder.syncOk());
        folder.server().state().faults().add(Fault::on("GET", QStringLiteral("*/slow.bin")).trickled(16 * 1024, 50));

        QProcess reader;
        reader.start(QStringLiteral("cat"), {folder.local(QStringLiteral("slow.bin"))});
        QVERIFY(reader.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(folder.vfs->isHydrating(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(getRequests(folder, QStringLiteral("/slow.bin")) == 1, 30000);
        reader.kill();
        QSignalSpy finished(&reader, &QProcess::finished);
        QVERIFY(finished.wait(30000) || reader.state() == QProcess::NotRunning);
        QVERIFY(reader.readAllStandardOutput().isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(!folder.vfs->isHydrating(), 60000);
        QVERIFY(isDehydrated(folder.local(QStringLiteral("slow.bin"))));
        QCOMPARE(QFileInfo(folder.local(QStringLiteral("slow.bin"))).size(), content.size());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(folder.local(QStringLiteral("slow.bin"))).constData(), &st), 0);
        QCOMPARE(qint64(st.st_blocks), qint64(0));
        QCOMPARE(journalType(folder, QStringLiteral("slow.bin")), qint64(ItemTypeVirtualFile));
    }

    // Stopping the folder while a reader waits answers the reader with an
    // error and drops the request's job; started again, the folder serves
    // the same placeholder.
    void stoppingTheFolderEndsAWaitingRead()
    {
        OnDemandFolder folder;
        QVERIFY(folder.ready());
        const QByteArray content = pattern(1024 * 1024);
        QVERIFY(folder.remote().writeFile(QStringLiteral("slow.bin"), content, DiscoveryFixture::baseTime));
        QVERIFY(folder.syncOk());
        folder.server().state().faults().add(Fault::on("GET", QStringLiteral("*/slow.bin")).trickled(8 * 1024, 50).once());

        QProcess reader;
        reader.start(QStringLiteral("cat"), {folder.local(QStringLiteral("slow.bin"))});
        QVERIFY(reader.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(getRequests(folder, QStringLiteral("/slow.bin")) == 1, 30000);
        QSignalSpy done(folder.vfs.data(), &Vfs::doneHydrating);
        folder.vfs->stop();
        QVERIFY(!folder.vfs->isHydrating());
        QCOMPARE(done.size(), 1);
        QSignalSpy finished(&reader, &QProcess::finished);
        QVERIFY(finished.wait(30000) || reader.state() == QProcess::NotRunning);
        QVERIFY(reader.exitCode() != 0);
        QVERIFY(reader.readAllStandardOutput().isEmpty());
        QVERIFY(isDehydrated(folder.local(QStringLiteral("slow.bin"))));

        folder.vfs->start(folder.vfs->params());
        QVERIFY(folder.vfs->isConnected());
        const Reader again = runReader(QStringLiteral("cat"), {folder.local(QStringLiteral("slow.bin"))});
        QCOMPARE(again.exitCode, 0);
        QVERIFY(again.out == content);
    }

    // A client killed while its folder is mounted leaves a mount that answers
    // nothing; the folder's next start clears it and serves the folder again,
    // and syncs go on.
    void aKilledClientsMountIsClearedAtTheNextStart()
    {
        OnDemandFolder folder;
        QVERIFY(folder.ready());
        const QByteArray content = pattern(100 * 1024);
        QVERIFY(folder.remote().writeFile(QStringLiteral("f.bin"), content, DiscoveryFixture::baseTime));
        QVERIFY(folder.syncOk());
        QVERIFY(isDehydrated(folder.local(QStringLiteral("f.bin"))));
        folder.vfs->stop();
        QVERIFY(!isMounted(folder.localRoot));

        QProcess child;
        QStringList environment = QProcess::systemEnvironment();
        environment << QStringLiteral("TESSARINE_REGISTRY_DIR=%1").arg(_registry.path());
        child.setEnvironment(environment);
        child.start(QStringLiteral(CFAPIFOLDER_CHILD_PATH), {folder.localRoot});
        QVERIFY(child.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() == QProcess::NotRunning, 60000);
        QCOMPARE(child.readLine(), QByteArray("mounted\n"));
        QVERIFY(isMounted(folder.localRoot));
        child.kill(); // SIGKILL: nothing is unmounted
        QVERIFY(child.waitForFinished(60000));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(folder.local(QStringLiteral("f.bin"))).constData(), &st), -1);
        QCOMPARE(errno, ENOTCONN);

        folder.vfs->start(folder.vfs->params());
        QVERIFY(folder.vfs->isConnected());
        QVERIFY(isMounted(folder.localRoot));
        const Reader reader = runReader(QStringLiteral("cat"), {folder.local(QStringLiteral("f.bin"))});
        QCOMPARE(reader.exitCode, 0);
        QVERIFY(reader.out == content);
        QVERIFY(folder.remote().writeFile(QStringLiteral("g.txt"), "after the restart", DiscoveryFixture::baseTime));
        QVERIFY(folder.syncOk());
        QVERIFY(isDehydrated(folder.local(QStringLiteral("g.txt"))));
        QCOMPARE(journalType(folder, QStringLiteral("f.bin")), qint64(ItemTypeFile));
    }

    // Pinning a placeholder always local fetches its content in the next
    // sync; pinning a file online only drops its content again.
    void pinStatesHydrateAndDehydrate()
    {
        OnDemandFolder folder;
        QVERIFY(folder.ready());
        QVERIFY(folder.remote().writeFile(QStringLiteral("p.txt"), "pinned", DiscoveryFixture::baseTime));
        QVERIFY(folder.syncOk());
        QVERIFY(isDehydrated(folder.local(QStringLiteral("p.txt"))));
        QCOMPARE(readerType(folder.localRoot, QStringLiteral("p.txt"), folder.vfs.data()), ItemTypeVirtualFile);

        QVERIFY(folder.vfs->setPinState(QStringLiteral("p.txt"), PinState::AlwaysLocal));
        QVERIFY(folder.syncOk());
        QVERIFY(!isDehydrated(folder.local(QStringLiteral("p.txt"))));
        QCOMPARE(journalType(folder, QStringLiteral("p.txt")), qint64(ItemTypeFile));
        QCOMPARE(*folder.vfs->availability(QStringLiteral("p.txt"), Vfs::AvailabilityRecursivity::NotRecursiveAvailability),
            VfsItemAvailability::AlwaysLocal);
        folder.server().state().clearRequests();
        const Reader reader = runReader(QStringLiteral("cat"), {folder.local(QStringLiteral("p.txt"))});
        QCOMPARE(reader.out, QByteArray("pinned"));
        QCOMPARE(getRequests(folder, QStringLiteral("/p.txt")), 0);

        QVERIFY(folder.vfs->setPinState(QStringLiteral("p.txt"), PinState::OnlineOnly));
        QVERIFY(folder.syncOk());
        QVERIFY(isDehydrated(folder.local(QStringLiteral("p.txt"))));
        QCOMPARE(journalType(folder, QStringLiteral("p.txt")), qint64(ItemTypeVirtualFile));
        QCOMPARE(*folder.vfs->availability(QStringLiteral("p.txt"), Vfs::AvailabilityRecursivity::NotRecursiveAvailability),
            VfsItemAvailability::OnlineOnly);
    }

    // The server's file went, and after discovery judged its placeholder
    // gone with it another program writes the file anew: the removal leaves
    // what it wrote.
    void aPlaceholderWrittenAnewAfterDiscoveryStays()
    {
        OnDemandFolder folder;
        QVERIFY(folder.ready());
        QVERIFY(folder.remote().writeFile(QStringLiteral("f.txt"), "server", DiscoveryFixture::baseTime));
        QVERIFY(folder.syncOk());
        QVERIFY(isDehydrated(folder.local(QStringLiteral("f.txt"))));
        folder.changeRemote(QStringLiteral("-f.txt"));

        Reader edit;
        const auto run = folder.sync([&](SyncEngine &engine) {
            QObject::connect(&engine, &SyncEngine::aboutToPropagate, &engine, [&](SyncFileItemVector &) {
                edit = runReader(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf mine >\"$1\""),
                                                           QStringLiteral("sh"), folder.local(QStringLiteral("f.txt"))});
            }, Qt::SingleShotConnection);
        });
        QVERIFY(edit.ended);
        QCOMPARE(edit.exitCode, 0);
        QVERIFY(run.ended);
        const auto removal = run.completedItem(QStringLiteral("f.txt"));
        QVERIFY(removal);
        QCOMPARE(removal->_instruction, REZIR_INSTRUCTION_REMOVE);
        QCOMPARE(removal->_status, SyncFileItem::SoftError);
        const Reader reader = runReader(QStringLiteral("cat"), {folder.local(QStringLiteral("f.txt"))});
        QCOMPARE(reader.exitCode, 0);
        QCOMPARE(reader.out, QByteArray("mine"));
    }

    // A folder the sync left unlisted is listed from the server when another
    // program first looks into it; its entries are then placeholders the
    // journal knows, and the folder a populated one.
    void listingAFolderPopulatesIt()
    {
        OnDemandFolder folder;
        QVERIFY(folder.ready());
        folder.changeRemote(QStringLiteral("A/ A/a.txt=aa A/B/ A/B/b.txt=bbb c.txt=c"));
        QVERIFY(folder.syncOk());
        QCOMPARE(recordsOf(*folder.journal), sortedWords(QStringLiteral("A:7 c.txt:4")));
        folder.server().state().clearRequests();

        const Reader listing = runReader(QStringLiteral("ls"), {QStringLiteral("-1"), folder.local(QStringLiteral("A"))});
        QVERIFY(listing.ended);
        QCOMPARE(listing.exitCode, 0);
        QCOMPARE(QString::fromUtf8(listing.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
            QStringList({QStringLiteral("B"), QStringLiteral("a.txt")}));
        // The look is answered once the journal knows the new entries: a sync
        // right after it takes them as they are.
        QCOMPARE(recordsOf(*folder.journal), sortedWords(QStringLiteral("A:2 A/B:7 A/a.txt:4 c.txt:4")));
        QVERIFY(isDehydrated(folder.local(QStringLiteral("A/a.txt"))));
        folder.server().state().clearRequests();
        QVERIFY(folder.syncOk());
        QCOMPARE(recordsOf(*folder.journal), sortedWords(QStringLiteral("A:2 A/B:7 A/a.txt:4 c.txt:4")));
        QVERIFY(isDehydrated(folder.local(QStringLiteral("A/a.txt"))));
        for (const auto &request : folder.server().state().requests()) {
            QVERIFY2(request.method == "PROPFIND", request.method.constData());
        }

        // Listed once: a second look asks the server nothing.
        folder.server().state().clearRequests();
        const Reader again = runReader(QStringLiteral("ls"), {QStringLiteral("-1"), folder.local(QStringLiteral("A"))});
        QCOMPARE(again.exitCode, 0);
        QVERIFY(folder.server().state().requests().isEmpty());

        // The new placeholders hydrate like the sync's own.
        const Reader reader = runReader(QStringLiteral("cat"), {folder.local(QStringLiteral("A/a.txt"))});
        QCOMPARE(reader.exitCode, 0);
        QCOMPARE(reader.out, QByteArray("aa"));
        QCOMPARE(journalType(folder, QStringLiteral("A/a.txt")), qint64(ItemTypeFile));

        // And the next sync takes the listed folder as it is.
        QVERIFY(folder.syncOk());
        QCOMPARE(recordsOf(*folder.journal), sortedWords(QStringLiteral("A:2 A/B:7 A/a.txt:0 c.txt:4")));
    }

    // A program that opens a file by its path in a folder the sync left
    // unlisted gets its content: the folder is listed on the way, and the
    // client records the new entries without looking them up through the
    // mount, where that program's own look-up of the name is still waiting.
    void openingAFileInAnUnlistedFolderFetchesIt()
    {
        OnDemandFolder folder;
        QVERIFY(folder.ready());
        folder.changeRemote(QStringLiteral("A/ A/a.txt=aa"));
        QVERIFY(folder.syncOk());
        QCOMPARE(journalType(folder, QStringLiteral("A")), qint64(ItemTypeVirtualDirectory));

        QElapsedTimer reading;
        reading.start();
        const Reader reader = runReader(QStringLiteral("cat"), {folder.local(QStringLiteral("A/a.txt"))});
        qInfo() << "Read in" << reading.elapsed() << "ms";
        QVERIFY(reader.ended);
        QCOMPARE(reader.exitCode, 0);
        QCOMPARE(reader.out, QByteArray("aa"));
        QCOMPARE(journalType(folder, QStringLiteral("A")), qint64(ItemTypeDirectory));
        QCOMPARE(journalType(folder, QStringLiteral("A/a.txt")), qint64(ItemTypeFile));
    }

    // An encrypted folder lists under encrypted names: listing its parent
    // leaves it to the sync, which reads its metadata.
    void listingLeavesEncryptedFoldersToTheSync()
    {
        OnDemandFolder folder;
        QVERIFY(folder.ready());
        folder.changeRemote(QStringLiteral("A/ A/a.txt=aa A/E/"));
        folder.remote().find(QStringLiteral("A/E"))->encrypted = true;
        QVERIFY(folder.syncOk());
        QCOMPARE(journalType(folder, QStringLiteral("A")), qint64(ItemTypeVirtualDirectory));

        const Reader listing = runReader(QStringLiteral("ls"), {folder.local(QStringLiteral("A"))});
        QCOMPARE(listing.exitCode, 0);
        QCOMPARE(listing.out, QByteArray("a.txt\n"));
        QCOMPARE(journalType(folder, QStringLiteral("A")), qint64(ItemTypeDirectory));
        QCOMPARE(journalType(folder, QStringLiteral("A/E")), qint64(-1));
    }

    // A listing the server refuses is no empty folder: the reader gets an
    // error and the folder is listed again at the next look.
    void aFailedListingFailsTheLook()
    {
        OnDemandFolder folder;
        QVERIFY(folder.ready());
        folder.changeRemote(QStringLiteral("A/ A/a.txt=aa"));
        QVERIFY(folder.syncOk());
        folder.server().state().faults().add(Fault::on("PROPFIND", QStringLiteral("*/A")).withStatus(500).once());

        const Reader failed = runReader(QStringLiteral("ls"), {folder.local(QStringLiteral("A"))});
        QVERIFY(failed.ended);
        QVERIFY(failed.exitCode != 0);
        QCOMPARE(journalType(folder, QStringLiteral("A")), qint64(ItemTypeVirtualDirectory));

        const Reader listing = runReader(QStringLiteral("ls"), {folder.local(QStringLiteral("A"))});
        QCOMPARE(listing.exitCode, 0);
        QCOMPARE(listing.out, QByteArray("a.txt\n"));
    }
};

QTEST_GUILESS_MAIN(TestCfApiOnDemand)
#include "tst_cfapiondemand.moc"
