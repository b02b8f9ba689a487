/*
 * Tests the download job against an emulated server running inside the test process. A typical
 * test puts a file in the server's tree, builds the sync item a discovery would have made for it,
 * and runs one PropagateDownloadFile on that item. It then compares the item's status and error,
 * the bytes and leftover temporary files on disk, the journal's entries and the requests the
 * server recorded. init() builds the server, account, folder, journal and propagator in that
 * order, and cleanup() takes them down again, so tests share nothing. Cases that depend on
 * process-wide state, or that end the process, start this program again with environment variables
 * set.
 */
#include "common/checksums.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "common/vfsoff.h"
#include "core/syncoptions.h"
#include "propagator/fernholdpropagator.h"
#include "propagator/propagateitemjob.h"
#include "transfers/propagatedownload.h"
#include "transfers/standardtransferjobfactory.h"

#include "accountfixture.h"
#include "debugoutput.h"
#include "directdownloadhandler.h"
#include "logcapture.h"
#include "requestdispatcher.h"
#include "filesizelimit.h"
#include "tempfiles.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <condition_variable>
#include <memory>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::DirectDownloadHandler;
using FHX::Emulator::Fault;
using FHX::Emulator::ServerEmulator;

// The table for bodies of another size than listed has a column of this type, and
// QTest::addColumn() needs the type known to Qt's meta-type system. The macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(FHX::Emulator::Fault)

namespace {

// Whole seconds, because the tests compare it with toSecsSinceEpoch(). Local files that should be
// older than the server's get a time derived from it, such as serverMtime - 100, which is
// 1699999900.
constexpr qint64 serverMtime = 1700000000;

using Fixtures::pattern;

// Builds the "TYPE:hex" form in which the server, the item and the journal hold a checksum, with
// 40 lowercase digits after the colon. Empty content gives a full digest too, so "the checksum of
// an empty file" and "no checksum" (an empty header) stay different cases.
QByteArray sha1Header(const QByteArray &content)
{
    return "SHA1:" + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
}

// Gives a marker instead of an empty array when the file cannot be opened. A comparison with
// QByteArray() therefore fails for a missing file and passes for an empty one, which the tests of
// empty files rely on.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Returns false when the file cannot be opened, written whole or given its time, so callers wrap
// it in QVERIFY. With the default mtime of 0 the file keeps the time of writing.
bool writeFile(const QString &path, const QByteArray &content, qint64 mtime = 0)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        return false;
    }
    // QFile buffers its writes. Closing puts the bytes in the file first, so that a late write
    // cannot move the modification time set below.
    file.close();
    if (mtime > 0) {
        const QDateTime time = QDateTime::fromSecsSinceEpoch(mtime);
        // setFileTime() needs an open file, and the mode matters: ReadWrite keeps the content,
        // while WriteOnly alone would cut the file to nothing.
        QFile touched(path);
        return touched.open(QIODevice::ReadWrite) && touched.setFileTime(time, QFileDevice::FileModificationTime);
    }
    return true;
}

// Hidden download files left in a folder.
QStringList temporaryFiles(const QString &dir)
{
    // The names start with a dot, so QDir::Hidden is needed to see them. ".a.txt.~1f" matches and
    // "a.txt" does not. The result holds bare names of this one folder, without its subfolders.
    return QDir(dir).entryList({QStringLiteral(".*.~*")}, QDir::Files | QDir::Hidden);
}

// What one finished download job left.
struct DownloadOutcome
{
    // Stays false when run() gives up waiting. The other fields then keep their defaults, so a
    // test that expects a certain status also fails for a job that hangs.
    bool finished = false;
    SyncFileItem::Status status = SyncFileItem::NoStatus;
    QString error;
    ErrorCategory category = ErrorCategory::Unspecified;
    // Counts itemCompleted signals for the item. Tests expect exactly 1, which catches a path that
    // reports an item twice as well as one that finishes the job without reporting it.
    int completions = 0;
};

// Placeholders as "name.tessarine" files, pin states in the journal, and a
// record of what the download job asked of it.
class SuffixVfs : public VfsOff
{
public:
    static constexpr char suffix[] = ".tessarine";

    Mode mode() const override { return WithSuffix; }
    QString fileSuffix() const override { return QLatin1String(suffix); }

    // The item's name comes without the suffix: "Docs/a.txt" makes the empty file
    // "Docs/a.txt.tessarine" below the root. The call is noted in `created`, from which a test
    // learns that the job took this path.
    Result<void, QString> createPlaceholder(const SyncFileItem &item) override
    {
        created.append(item._file);
        writeFile(_root + item._file + QLatin1String(suffix), QByteArray());
        return {};
    }
    // Leaves the placeholder as the only trace of the file: the content is removed and an empty
    // file with the suffix takes its place. An empty `dehydrated` list afterwards shows that the
    // job refused to give up the content.
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) override
    {
        dehydrated.append(item._file);
        QFile::remove(_root + item._file);
        writeFile(_root + item._file + QLatin1String(suffix), QByteArray());
        return {};
    }
    // Pin states go to the journal rather than to the files, so a test can read them back through
    // the journal's internalPinStates().
    bool setPinState(const QString &folderPath, PinState state) override { return setPinStateInDb(folderPath, state); }
    Optional<PinState> pinState(const QString &folderPath) override { return pinStateInDb(folderPath); }

    QStringList created;
    QStringList dehydrated;

protected:
    // The root is joined to item paths without a separator, so localPath has to end in a slash.
    // local() with an empty path gives it in that form, as "<dir>/sync/".
    void startImpl(const VfsSetupParams &params) override { _root = params.localPath; }

private:
    QString _root;
};

// A flush of folders that the test can hold: a held flush waits until it is
// let go, or gives up after a minute, so that a client that blocks on it
// fails the test instead of hanging.
class HeldFolderFlush
{
public:
    // Gives the callable to install with setFolderFlush(). While hold() is in force each call
    // waits inside it; otherwise it answers at once.
    std::function<int(const QString &)> function()
    {
        return [this](const QString &folder) {
            // The wait below lets go of this lock while it sleeps. That is why hold(), release()
            // and held() can still be called from the test's thread while a flush is stuck here.
            std::unique_lock<std::mutex> lock(_mutex);
            if (_holding) {
                // Counted and announced before the wait starts, since waitUntilHeld() sleeps on
                // the same condition variable and has to learn of a flush that is still stuck.
                ++_held;
                _changed.notify_all();
                _changed.wait_for(lock, std::chrono::seconds(60), [this] { return !_holding; });
            }
            // Nothing is written to disk here; the result is 0 when the folder exists and the
            // errno of the check when it does not. A removed folder thus gives ENOENT, as opening
            // it for a real flush would.
            return ::access(QFile::encodeName(folder).constData(), F_OK) == 0 ? 0 : errno;
        };
    }
    void hold()
    {
        // Affects flushes that start from now on. One that has already passed the check of
        // _holding runs to its end.
        std::lock_guard<std::mutex> lock(_mutex);
        _holding = true;
    }
    void release()
    {
        // Wakes every waiting flush, and each one checks _holding again before it goes on. The
        // count of held flushes is kept, so held() still tells afterwards that there were some.
        std::lock_guard<std::mutex> lock(_mutex);
        _holding = false;
        _changed.notify_all();
    }
    // Flushes that were held so far.
    int held()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _held;
    }
    // Waits, without the event loop, until a flush is held; false after a minute.
    bool waitUntilHeld()
    {
        // The calling thread is blocked here, so this works for flushes that run on another
        // thread. As _held is not set back, the call returns at once when a flush was held at any
        // time before.
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::minutes(1), [this] { return _held > 0; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    // Both this flag and the count below are read and written under _mutex, by the test's thread
    // and by the thread that flushes.
    bool _holding = false;
    int _held = 0;
};

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the slot
// of the same name. init() and cleanup() run around each test and around each row of a table, so a
// row starts with a fresh server, an empty folder and an empty journal.
class TestPropagateDownload : public QObject
{
    Q_OBJECT

    ServerEmulator *_server = nullptr;
    QUrl _url;
    AccountPtr _account;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<SyncJournalDb> _journal;
    std::unique_ptr<FernholdPropagator> _propagator;
    QSet<QString> _bulkExclusions;

    // Turns a path as the server and the journal spell it into one on disk: "Docs/a.txt" becomes
    // "<dir>/sync/Docs/a.txt". The journal lies next to "sync", outside the tree that is synced.
    // An empty path gives the root with its trailing slash.
    QString local(const QString &path) const { return _dir->path() + QStringLiteral("/sync/") + path; }
    // A reference into the running server, so a change made through it shows in the next answer.
    // It is valid until cleanup() deletes the server.
    Emulator::FileTree &serverFiles() { return _server->user(QStringLiteral("alice"))->files(); }

    // The item discovery makes for a file that is new on the server.
    SyncFileItemPtr downloadItem(const QString &path)
    {
        // The file has to be on the server before this call, because size, time, etag and checksum
        // are copied from it now. Without a node the item keeps its defaults. Tests change single
        // fields afterwards to act out what another discovery would have found.
        const Emulator::FileNode *node = serverFiles().find(path);
        auto item = SyncFileItemPtr::create();
        item->_file = path;
        item->_type = ItemTypeFile;
        item->_direction = SyncFileItem::Down;
        item->_instruction = REZIR_INSTRUCTION_NEW;
        if (node) {
            item->_size = node->size;
            item->_modtime = node->mtime;
            item->_etag = node->etag;
            item->_checksumHeader = node->checksum;
        }
        return item;
    }

    // Starts one download job for the item and runs the event loop until the job has finished or
    // the time is up. Status and error are copied out of the item, which is then set back so that
    // it can be run again.
    DownloadOutcome run(const SyncFileItemPtr &item, int timeoutMs = 60000)
    {
        DownloadOutcome outcome;
        auto *job = new PropagateDownloadFile(_propagator.get(), item);
        // The propagator reports each item it completes, so the pointer is compared to count this
        // one alone. With the job as context object, the connection ends when the job is deleted.
        connect(_propagator.get(), &FernholdPropagator::itemCompleted, job,
            [&outcome, item](const SyncFileItemPtr &completed, ErrorCategory category) {
                if (completed == item) {
                    ++outcome.completions;
                    outcome.category = category;
                }
            });
        // The spy has to exist before the job starts: a job that needs no request may finish
        // inside scheduleSelfOrChild(). For the same reason the spy is looked at before wait(),
        // which waits for a further signal and would run into its time-out after one that had
        // already come.
        QSignalSpy finished(job, &PropagatorJob::finished);
        job->scheduleSelfOrChild();
        if (finished.isEmpty() && !finished.wait(timeoutMs)) {
            return outcome;
        }
        outcome.finished = true;
        outcome.status = item->_status;
        outcome.error = item->_errorString;
        // The next job of the run may use the same item again.
        item->_errorString.clear();
        item->_status = SyncFileItem::NoStatus;
        job->deleteLater();
        return outcome;
    }

    // Lists the GET requests for paths that end in pathEnd, in the order requestsTo() gives. The
    // PATCH that asks the server to recalculate a checksum is left out. The list is a copy, so it
    // has to be fetched again after another run.
    QList<Emulator::RecordedRequest> gets(const QString &pathEnd)
    {
        QList<Emulator::RecordedRequest> found;
        for (const auto &request : requestsTo(*_server, pathEnd)) {
            if (request.method == "GET") {
                found.append(request);
            }
        }
        return found;
    }

    // A suffix-mode Vfs for the rest of the test, owned by the options.
    SuffixVfs *useSuffixVfs()
    {
        // start() has to come before the first use, as it is what hands the root to startImpl()
        // and the journal for the pin states. The returned pointer stays good while the propagator
        // keeps these options; newPropagator() installs fresh ones without this Vfs.
        auto *vfs = new SuffixVfs;
        VfsSetupParams params;
        params.localPath = local(QString());
        params.journal = _journal.get();
        params.account = _account;
        vfs->start(params);
        SyncOptions options;
        options._vfs = QSharedPointer<Vfs>(vfs);
        _propagator->setSyncOptions(options);
        return vfs;
    }

    // Acts as the start of another sync run. What the propagator holds in memory, such as
    // _needsAnotherSync, begins anew, while the journal keeps its file records and the entries for
    // unfinished downloads.
    void newPropagator()
    {
        _propagator = std::make_unique<FernholdPropagator>(_account, local(QString()), QStringLiteral("/"), _journal.get(), _bulkExclusions);
        _propagator->setTransferJobFactory(std::make_shared<StandardTransferJobFactory>());
        _propagator->setSyncOptions(SyncOptions());
    }

private Q_SLOTS:
    void initTestCase() { prepareNetworkTest(); }

    void init()
    {
        // The order matters from here to the end: the account needs the server and the URL filled
        // in by this call, the journal needs the folder, and the propagator needs the account, the
        // folder and the journal.
        _server = startAliceServer(this, &_url);
        QVERIFY(_server);
        _account = makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        // Makes "sync" as well as "sync/Docs", so tests can place local files in Docs without
        // creating it first.
        QVERIFY(QDir().mkpath(local(QStringLiteral("Docs"))));
        _journal = std::make_unique<SyncJournalDb>(_dir->path() + QStringLiteral("/journal.db"));
        newPropagator();
    }

    // Also runs after a failed test. The propagator goes first because it works on the journal and
    // the account, and the folder goes last because the journal's database lies in it and
    // QTemporaryDir removes its content.
    void cleanup()
    {
        _propagator.reset();
        _journal.reset();
        _account.reset();
        delete _server;
        _server = nullptr;
        _dir.reset();
    }

    void tmpFileName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expectedPrefix");

        // A name is cut at 242 bytes. With the leading dot, ".~" and up to four hex digits that
        // makes at most 1 + 242 + 2 + 4 = 249 bytes, which stays under the 255 a file system
        // commonly takes for one name.
        const QString name242(242, QLatin1Char('n'));
        QTest::newRow("a name in a folder stays in its folder, hidden") << QStringLiteral("docs/report.pdf") << QStringLiteral("docs/.report.pdf.~");
        QTest::newRow("a name at the root has no folder part") << QStringLiteral("a.txt") << QStringLiteral(".a.txt.~");
        QTest::newRow("a name of 242 characters is used whole") << QStringLiteral("d/") + name242 << QStringLiteral("d/.") + name242 + QStringLiteral(".~");
        QTest::newRow("a name of 243 characters is cut to 242")
            << QStringLiteral("d/") + name242 + QLatin1Char('x') << QStringLiteral("d/.") + name242 + QStringLiteral(".~");
        // The two folders alone are 401 characters long, yet each part of the path is within the
        // limit. Cutting them would put the temporary file in another folder, from where it could
        // not simply be renamed into place.
        const QString deep = QStringLiteral("f").repeated(200) + QLatin1Char('/') + QStringLiteral("g").repeated(200);
        QTest::newRow("long folders are never shortened") << deep + QStringLiteral("/a") << deep + QStringLiteral("/.a.~");
        // The limit counts bytes: three for each of these, four for each emoji.
        const QString kanji = QStringLiteral("日");
        // 84 characters are 252 bytes. 80 of them make 240, and the 81st would end at byte 243, in
        // the middle of which a plain cut at 242 bytes would fall.
        QTest::newRow("a name of 84 three-byte characters is cut to 80 whole ones")
            << QStringLiteral("d/") + kanji.repeated(84) << QStringLiteral("d/.") + kanji.repeated(80) + QStringLiteral(".~");
        const QString emoji = QStringLiteral("😀");
        // 63 characters are 252 bytes. 60 of them make 240, and one more would make 244. In UTF-16
        // each is a pair of code units, which must not be split either.
        QTest::newRow("a name of 63 four-byte characters is cut to 60 whole ones")
            << QStringLiteral("d/") + emoji.repeated(63) << QStringLiteral("d/.") + emoji.repeated(60) + QStringLiteral(".~");
        // The letter "e" is one byte and the combining accent two, so a pair takes three and 80
        // pairs take 240. The bare "e" of the 81st pair would still fit in 242 bytes, but the cut
        // has to fall between whole letters as a reader sees them.
        const QString accented = QStringLiteral("e\u0301");
        QTest::newRow("a letter keeps its accent when the name is cut")
            << QStringLiteral("d/") + accented.repeated(84) << QStringLiteral("d/.") + accented.repeated(80) + QStringLiteral(".~");
        // 1 + 80 * 3 + 1 = 242 bytes, so the limit itself is still allowed. One byte more and the
        // name would be cut.
        QTest::newRow("a name of 242 bytes in three-byte characters is used whole")
            << QStringLiteral("d/x") + kanji.repeated(80) + QStringLiteral("y") << QStringLiteral("d/.x") + kanji.repeated(80) + QStringLiteral("y.~");
    }

    void tmpFileName()
    {
        QFETCH(QString, path);
        QFETCH(QString, expectedPrefix);

        // The random part is drawn anew for every name; try a few.
        for (int i = 0; i < 50; ++i) {
            const QString tmp = createDownloadTmpFileName(path);
            QVERIFY2(tmp.startsWith(expectedPrefix), qPrintable(tmp));
            const QString random = tmp.mid(expectedPrefix.size());
            // One to four lowercase digits without leading zeros, as printing a number in base 16
            // gives them: "0" and "7ffe" match, "0a" and "12345" do not.
            static const QRegularExpression hex(QStringLiteral("^(0|[1-9a-f][0-9a-f]{0,3})$"));
            QVERIFY2(hex.match(random).hasMatch(), qPrintable(random));
            bool ok = false;
            // The left side runs first and sets ok, which is then read on the right. The largest
            // value accepted is 32766.
            QVERIFY(random.toInt(&ok, 16) <= 0x7ffe && ok);
            // What a file system takes as a name.
            QVERIFY(QFile::encodeName(tmp.mid(tmp.lastIndexOf(QLatin1Char('/')) + 1)).size() <= 255);
        }
    }

    // A name of up to 255 bytes is one the file system takes; its temporary
    // name must be too.
    void longMultibyteNamesAreDownloaded_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("84 three-byte characters, 252 bytes") << QStringLiteral("日").repeated(84);
        QTest::newRow("63 four-byte characters, 252 bytes") << QStringLiteral("😀").repeated(63);
        // 85 * 3 = 255 bytes is the longest name that can exist at all. Adding anything to it for
        // a temporary name makes it too long, so this row fails unless the name is shortened
        // first.
        QTest::newRow("85 three-byte characters, 255 bytes") << QStringLiteral("日").repeated(85);
    }

    void longMultibyteNamesAreDownloaded()
    {
        QFETCH(QString, name);
        const QString path = QStringLiteral("Docs/") + name;
        const QByteArray content = pattern(5000);
        serverFiles().writeFile(path, content, serverMtime, sha1Header(content));

        const DownloadOutcome outcome = run(downloadItem(path));
        // The error is compared before the status, so a failure prints the message of the job
        // instead of just a number.
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.status, SyncFileItem::Success);
        QCOMPARE(readFile(local(path)), content);
        QVERIFY(temporaryFiles(local(QStringLiteral("Docs"))).isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(path, &record));
        QVERIFY(record.isValid());
    }

    void filesComingDownGetADownloadJob_data()
    {
        // The enums travel through the table as int, which needs no meta-type of their own, and
        // are cast back when the item is filled.
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("download");

        QTest::newRow("a new file") << int(REZIR_INSTRUCTION_NEW) << int(ItemTypeFile) << true;
        QTest::newRow("a changed file") << int(REZIR_INSTRUCTION_SYNC) << int(ItemTypeFile) << true;
        QTest::newRow("a conflict") << int(REZIR_INSTRUCTION_CONFLICT) << int(ItemTypeFile) << true;
        QTest::newRow("a file that replaces a folder") << int(REZIR_INSTRUCTION_TYPE_CHANGE) << int(ItemTypeFile) << true;
        QTest::newRow("a new virtual file") << int(REZIR_INSTRUCTION_NEW) << int(ItemTypeVirtualFile) << true;
        QTest::newRow("a new folder is no download") << int(REZIR_INSTRUCTION_NEW) << int(ItemTypeDirectory) << false;
    }

    void filesComingDownGetADownloadJob()
    {
        QFETCH(int, instruction);
        QFETCH(int, type);
        QFETCH(bool, download);

        auto item = SyncFileItemPtr::create();
        item->_file = QStringLiteral("Docs/a.txt");
        item->_type = ItemType(type);
        item->_direction = SyncFileItem::Down;
        item->_instruction = SyncInstructions(instruction);
        // The job is created but not started, so the server needs no such file. The cast gives
        // null for another kind of job and also for no job at all; both count as "no download" for
        // the row with the folder.
        const auto job = _propagator->createJob(item);
        QCOMPARE(qobject_cast<PropagateDownloadFile *>(job.get()) != nullptr, download);
    }

    // The plain successful case, checked from end to end: content, time, absence of leftovers, the
    // file record, and the download entry that has to be gone.
    void downloadPutsFileAndRecordInPlace()
    {
        const QByteArray content = pattern(300 * 1024);
        serverFiles().writeFile(QStringLiteral("Docs/report.bin"), content, serverMtime, sha1Header(content));
        const auto item = downloadItem(QStringLiteral("Docs/report.bin"));

        const DownloadOutcome outcome = run(item);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.status, SyncFileItem::Success);
        QCOMPARE(outcome.completions, 1);
        QCOMPARE(readFile(local(QStringLiteral("Docs/report.bin"))), content);
        QCOMPARE(QFileInfo(local(QStringLiteral("Docs/report.bin"))).lastModified().toSecsSinceEpoch(), serverMtime);
        QVERIFY(temporaryFiles(local(QStringLiteral("Docs"))).isEmpty());

        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(QStringLiteral("Docs/report.bin"), &record));
        QVERIFY(record.isValid());
        // The etag stored is the one the server lists. A later discovery compares the two to see
        // whether the file changed there.
        QCOMPARE(record._etag, serverFiles().find(QStringLiteral("Docs/report.bin"))->etag);
        QCOMPARE(record._checksumHeader, sha1Header(content));
        QCOMPARE(record._fileSize, qint64(content.size()));
        // The next discovery matches the file by the inode of the file in
        // place, not that of its temporary name.
        struct stat info {};
        QCOMPARE(::lstat(QFile::encodeName(local(QStringLiteral("Docs/report.bin"))).constData(), &info), 0);
        QCOMPARE(record._inode, quint64(info.st_ino));
        // The entry names a temporary file that has been renamed by now. If it stayed, the next
        // download of this path would try to resume from a file that is gone.
        QVERIFY(!_journal->getDownloadInfo(QStringLiteral("Docs/report.bin"))._valid);
    }

    void aStartTheJournalDidNotCommitMakesNoFile()
    {
        const QByteArray content = pattern(3000);
        serverFiles().writeFile(QStringLiteral("Docs/a.txt"), content, serverMtime, sha1Header(content));
        // As when a folder flush before the commit fails: the transaction
        // stays open and the temporary file's name is not recorded.
        const int owner = 0;
        // A callback that returns false makes the journal refuse the commit. Just the address of
        // `owner` matters: it is the key under which the callback is registered and removed again.
        _journal->setBeforeCommit(&owner, [] { return false; });

        const DownloadOutcome outcome = run(downloadItem(QStringLiteral("Docs/a.txt")));
        // Taken away before the checks, since a failing check leaves the function at once and the
        // callback would then still refuse commits while cleanup() closes the journal.
        _journal->removeBeforeCommit(&owner);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.status, SyncFileItem::NormalError);
        QCOMPARE(outcome.error, QStringLiteral("Error writing metadata to the database"));
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("Docs/a.txt"))));
        QVERIFY(temporaryFiles(local(QStringLiteral("Docs"))).isEmpty());
    }

    void startWaitingForAFolderFlushMakesNoFileAndHoldsNoPlace()
    {
        // A flush of the folder that the test holds: the platform's flush
        // otherwise.
        HeldFolderFlush flush;
        _propagator->setFolderFlush(flush.function());
        const QByteArray first = pattern(3000);
        const QByteArray second = pattern(5000);
        serverFiles().writeFile(QStringLiteral("Docs/a.txt"), first, serverMtime, sha1Header(first));
        serverFiles().writeFile(QStringLiteral("Docs/b.txt"), second, serverMtime, sha1Header(second));
        // Nothing is held yet, so this download passes through the installed flush without
        // waiting. It leaves Docs as a folder into which a file has been renamed.
        QCOMPARE(run(downloadItem(QStringLiteral("Docs/a.txt"))).status, SyncFileItem::Success);

        // Another rename into the folder, whose flush is under way when the
        // next download starts.
        flush.hold();
        _propagator->flushFolderBeforeCommit(local(QStringLiteral("Docs")));
        // Waiting without the event loop makes sure that the flush is stuck before the next
        // download starts. If the flush had not begun yet, the commit might find nothing to wait
        // for and the test would prove nothing.
        QVERIFY(flush.waitUntilHeld());
        const auto item = downloadItem(QStringLiteral("Docs/b.txt"));
        // Started by hand instead of through run(), which returns after the job has finished: the
        // checks below look at the job while it is still waiting.
        auto *job = new PropagateDownloadFile(_propagator.get(), item);
        QSignalSpy finished(job, &PropagatorJob::finished);
        job->scheduleSelfOrChild();

        // The answer arrives while the commit waits for the flush: the
        // download leaves its place to other transfers, and no file is made
        // before the journal knows its name.
        QTRY_VERIFY_WITH_TIMEOUT(gets(QStringLiteral("/Docs/b.txt")).size() == 1 && !_propagator->_activeJobList.contains(job), 30000);
        // At this point the server has answered and the job has left the list of active jobs, yet
        // it has not finished and neither the temporary nor the final file exists.
        QVERIFY(finished.isEmpty());
        QVERIFY(temporaryFiles(local(QStringLiteral("Docs"))).isEmpty());
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("Docs/b.txt"))));

        flush.release();
        // If the signal had come before wait() was entered, wait() would time out and return
        // false; the second condition accepts that case.
        QVERIFY(finished.wait(60000) || !finished.isEmpty());
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(readFile(local(QStringLiteral("Docs/b.txt"))), second);
        QVERIFY(temporaryFiles(local(QStringLiteral("Docs"))).isEmpty());
        job->deleteLater();
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(QStringLiteral("Docs/b.txt"), &record));
        QVERIFY(record.isValid());
    }

    // A file's record waits for the flush that makes its new name durable,
    // and only the record does: the next download's start is committed and
    // its file made while that flush is still under way.
    void aRecordWaitsForItsFolderFlushButTheNextStartDoesNot()
    {
        HeldFolderFlush flush;
        // Held from the start, so that the flush after the first rename gets stuck.
        flush.hold();
        _propagator->setFolderFlush(flush.function());
        const QByteArray first = pattern(3000);
        const QByteArray second = pattern(5000);
        serverFiles().writeFile(QStringLiteral("Docs/a.txt"), first, serverMtime, sha1Header(first));
        serverFiles().writeFile(QStringLiteral("Docs/b.txt"), second, serverMtime, sha1Header(second));

        const auto firstItem = downloadItem(QStringLiteral("Docs/a.txt"));
        auto *firstJob = new PropagateDownloadFile(_propagator.get(), firstItem);
        QSignalSpy firstFinished(firstJob, &PropagatorJob::finished);
        firstJob->scheduleSelfOrChild();
        // Passing this means that the first file has been renamed and the flush of its folder has
        // begun. The content can therefore be read under the final name although no record exists
        // for it yet.
        QTRY_VERIFY_WITH_TIMEOUT(flush.held() > 0, 30000);
        QCOMPARE(readFile(local(QStringLiteral("Docs/a.txt"))), first);

        const auto secondItem = downloadItem(QStringLiteral("Docs/b.txt"));
        auto *secondJob = new PropagateDownloadFile(_propagator.get(), secondItem);
        QSignalSpy secondFinished(secondJob, &PropagatorJob::finished);
        secondJob->scheduleSelfOrChild();
        // The second file reaches its final name with the flush of the first still stuck. If the
        // start of a download waited for that flush too, the file would not appear and this would
        // time out.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(local(QStringLiteral("Docs/b.txt"))), 30000);
        QCOMPARE(readFile(local(QStringLiteral("Docs/b.txt"))), second);

        // Neither record exists while the flush is held.
        QVERIFY(firstFinished.isEmpty());
        QVERIFY(secondFinished.isEmpty());
        for (const QString &path : {QStringLiteral("Docs/a.txt"), QStringLiteral("Docs/b.txt")}) {
            SyncJournalFileRecord record;
            // The call returns true also when the path has no record, as it just reports whether
            // the lookup worked. isValid() is what tells whether a record was found, which is why
            // both are checked.
            QVERIFY(_journal->getFileRecord(path, &record));
            QVERIFY2(!record.isValid(), qPrintable(path));
        }

        flush.release();
        // Both jobs are awaited together, as the commit after the flush may store the two records
        // in either order or at once.
        QTRY_VERIFY_WITH_TIMEOUT(!firstFinished.isEmpty() && !secondFinished.isEmpty(), 60000);
        QCOMPARE(firstItem->_status, SyncFileItem::Success);
        QCOMPARE(secondItem->_status, SyncFileItem::Success);
        for (const QString &path : {QStringLiteral("Docs/a.txt"), QStringLiteral("Docs/b.txt")}) {
            SyncJournalFileRecord record;
            QVERIFY(_journal->getFileRecord(path, &record));
            QVERIFY2(record.isValid(), qPrintable(path));
        }
        firstJob->deleteLater();
        secondJob->deleteLater();
    }

    void recordIsCommittedAlsoWhenItsFolderIsGone()
    {
        // The first download commits at once; the second one's record waits
        // for the next commit, and with it the flush of its folder.
        QVERIFY(QDir().mkpath(local(QStringLiteral("Other"))));
        for (const QString &path : {QStringLiteral("Docs/a.txt"), QStringLiteral("Other/b.txt")}) {
            const QByteArray content = pattern(3000);
            serverFiles().writeFile(path, content, serverMtime, sha1Header(content));
            const DownloadOutcome outcome = run(downloadItem(path));
            QVERIFY(outcome.finished);
            QCOMPARE(outcome.status, SyncFileItem::Success);
        }
        // A folder removed before that commit has no names left to flush: it
        // must not hold back the records of everything else.
        QVERIFY(QDir(local(QStringLiteral("Other"))).removeRecursively());
        // Closing brings on the commit that is still due. The lookups below then read what was
        // really stored, not what was waiting in an open transaction.
        _journal->close();

        for (const QString &path : {QStringLiteral("Docs/a.txt"), QStringLiteral("Other/b.txt")}) {
            SyncJournalFileRecord record;
            QVERIFY(_journal->getFileRecord(path, &record));
            QVERIFY2(record.isValid(), qPrintable(path));
        }
    }

    // Two runs over one journal: the first loses its connection halfway and keeps what came, and
    // the second asks for the rest and puts the two halves together.
    void droppedConnectionIsResumedByTheNextRun()
    {
        const QByteArray content = pattern(600 * 1024);
        serverFiles().writeFile(QStringLiteral("Docs/big.bin"), content, serverMtime, sha1Header(content));
        const qint64 half = content.size() / 2;
        // half is 307200 of 614400 bytes. With once() the fault is used up by the first request,
        // so the second run gets a proper answer.
        _server->addFault(Fault::on("GET", QStringLiteral("*/Docs/big.bin")).truncated(half).once());
        const auto item = downloadItem(QStringLiteral("Docs/big.bin"));

        const DownloadOutcome first = run(item);
        QVERIFY(first.finished);
        QVERIFY(first.status != SyncFileItem::Success);
        QVERIFY(!QFile::exists(local(QStringLiteral("Docs/big.bin"))));
        // The entry has to hold everything a later run needs: the etag, to tell whether the
        // partial file still belongs to the server's version, and the temporary file's path, which
        // is relative to the sync folder and so goes through local().
        const auto info = _journal->getDownloadInfo(QStringLiteral("Docs/big.bin"));
        QVERIFY(info._valid);
        QCOMPARE(info._etag, item->_etag);
        QCOMPARE(QFileInfo(local(info._tmpfile)).size(), half);

        // The next run: a new propagator over the same journal.
        newPropagator();
        // The item is built anew, as a new discovery would do it. The file on the server is
        // unchanged, so its etag equals the one in the journal and the partial file may be used.
        const DownloadOutcome second = run(downloadItem(QStringLiteral("Docs/big.bin")));
        QCOMPARE(second.status, SyncFileItem::Success);
        QCOMPARE(readFile(local(QStringLiteral("Docs/big.bin"))), content);
        const auto requests = gets(QStringLiteral("/Docs/big.bin"));
        QCOMPARE(requests.size(), 2);
        // The range is open at its end: "bytes=307200-" asks for everything from the first missing
        // byte on. The matching checksum of the whole file then proves that the halves fit.
        QCOMPARE(requests.last().header("Range"), "bytes=" + QByteArray::number(half) + '-');
        QVERIFY(!_journal->getDownloadInfo(QStringLiteral("Docs/big.bin"))._valid);
        QVERIFY(temporaryFiles(local(QStringLiteral("Docs"))).isEmpty());
    }

    void changedEtagStartsOver()
    {
        const QByteArray content = pattern(2000);
        serverFiles().writeFile(QStringLiteral("Docs/a.txt"), content, serverMtime, sha1Header(content));
        // Eleven stale bytes are fewer than the 2000 of the file, so their number alone would
        // allow a resume. The older etag in the journal entry is what rules it out.
        QVERIFY(writeFile(local(QStringLiteral("Docs/.a.txt.~old")), "stale bytes"));
        _journal->setDownloadInfo(QStringLiteral("Docs/a.txt"), {QStringLiteral("Docs/.a.txt.~old"), "an-older-etag", 0, true});

        QCOMPARE(run(downloadItem(QStringLiteral("Docs/a.txt"))).status, SyncFileItem::Success);
        QCOMPARE(readFile(local(QStringLiteral("Docs/a.txt"))), content);
        // The old temporary file has to be deleted and not just ignored: once the journal entry is
        // replaced, nothing would lead to it any more.
        QVERIFY(!QFile::exists(local(QStringLiteral("Docs/.a.txt.~old"))));
        QVERIFY(gets(QStringLiteral("/Docs/a.txt")).first().header("Range").isEmpty());
    }

    void aCompleteTemporaryFileLeftUncheckedIsFetchedAgain()
    {
        // An earlier run wrote the whole body and ended before comparing it
        // with the server's checksum: here the body was damaged on its way.
        const QByteArray content = pattern(5000);
        serverFiles().writeFile(QStringLiteral("Docs/a.txt"), content, serverMtime, sha1Header(content));
        const auto item = downloadItem(QStringLiteral("Docs/a.txt"));
        QByteArray damaged = content;
        // Changes one byte and keeps the length at 5000, so the file looks complete and only its
        // content is wrong.
        damaged[0] = char(damaged[0] ^ 0x5a);
        QVERIFY(writeFile(local(QStringLiteral("Docs/.a.txt.~1")), damaged));
        _journal->setDownloadInfo(QStringLiteral("Docs/a.txt"), {QStringLiteral("Docs/.a.txt.~1"), item->_etag, 0, true});

        QCOMPARE(run(item).status, SyncFileItem::Success);
        QCOMPARE(readFile(local(QStringLiteral("Docs/a.txt"))), content);
        // One request without a range: there is no missing rest to ask for, and the bytes at hand
        // are not trusted just because their number is right, so the whole file is fetched again.
        QCOMPARE(gets(QStringLiteral("/Docs/a.txt")).size(), 1);
        QVERIFY(gets(QStringLiteral("/Docs/a.txt")).first().header("Range").isEmpty());
        QVERIFY(!QFile::exists(local(QStringLiteral("Docs/.a.txt.~1"))));
    }

    void wrongContentRangeWritesNothing()
    {
        const QByteArray content = pattern(4000);
        serverFiles().writeFile(QStringLiteral("Docs/a.txt"), content, serverMtime, sha1Header(content));
        const auto item = downloadItem(QStringLiteral("Docs/a.txt"));
        QVERIFY(writeFile(local(QStringLiteral("Docs/.a.txt.~2")), content.left(1000)));
        _journal->setDownloadInfo(QStringLiteral("Docs/a.txt"), {QStringLiteral("Docs/.a.txt.~2"), item->_etag, 0, true});
        // 1000 bytes are here already, so the job asks for the rest from byte 1000 on. The answer
        // claims to start at 0. Appending it would put the wrong bytes at that place.
        _server->addFault(Fault::on("GET", QStringLiteral("*/Docs/a.txt")).withHeader("Content-Range", "bytes 0-2999/4000").once());

        const DownloadOutcome outcome = run(item);
        QCOMPARE(outcome.status, SyncFileItem::NormalError);
        QCOMPARE(outcome.error, QStringLiteral("Server returned wrong content-range"));
        // The 1000 bytes were right and stay exactly as they were; the answer was refused before
        // any of it was written.
        QCOMPARE(readFile(local(QStringLiteral("Docs/.a.txt.~2"))), content.left(1000));
        QVERIFY(!QFile::exists(local(QStringLiteral("Docs/a.txt"))));
    }

    void checksums_data()
    {
        // The server's version decides what follows a mismatch: for 23 the download is dropped at
        // once, while 24 is asked by PATCH to compute the checksum again. The last column counts
        // those requests.
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<bool>("falsifiedDownload");
        QTest::addColumn<bool>("falsifiedRecalculation");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("patches");

        QTest::newRow("a matching checksum is accepted") << QStringLiteral("23.0.0") << false << false << int(SyncFileItem::Success) << 0;
        QTest::newRow("a mismatch on an older server drops the download")
            << QStringLiteral("23.0.0") << true << false << int(SyncFileItem::SoftError) << 0;
        // The header sent with the download is wrong, but the recalculated value equals the digest
        // of what arrived. The stored checksum was at fault, not the bytes, so the file is kept.
        QTest::newRow("a mismatch the server recalculates to the same value is accepted")
            << QStringLiteral("24.0.0") << true << false << int(SyncFileItem::Success) << 1;
        // Here the recalculated value differs from the download as well, so the bytes are taken
        // for damaged.
        QTest::newRow("a mismatch the server confirms drops the download")
            << QStringLiteral("24.0.0") << true << true << int(SyncFileItem::SoftError) << 1;
    }

    void checksums()
    {
        QFETCH(QString, serverVersion);
        QFETCH(bool, falsifiedDownload);
        QFETCH(bool, falsifiedRecalculation);
        QFETCH(int, status);
        QFETCH(int, patches);

        setUpAccount(_account, {.serverVersion = serverVersion});
        const QByteArray content = pattern(70000);
        serverFiles().writeFile(QStringLiteral("Docs/a.txt"), content, serverMtime, sha1Header(content));
        QVERIFY(writeFile(local(QStringLiteral("Docs/a.txt")), "the local version", serverMtime - 100));
        const auto item = downloadItem(QStringLiteral("Docs/a.txt"));
        item->_instruction = REZIR_INSTRUCTION_SYNC;
        // "the local version" is 17 bytes long. Size and time have to match the local file, or the
        // job would stop because the file changed since discovery, before the checksum decides
        // anything.
        item->_previousSize = 17;
        item->_previousModtime = serverMtime - 100;
        if (falsifiedDownload) {
            _server->addFault(Fault::on("GET", QStringLiteral("*/Docs/a.txt")).withWrongChecksum());
        }
        if (falsifiedRecalculation) {
            _server->addFault(Fault::on("PATCH", QStringLiteral("*/Docs/a.txt")).withWrongChecksum());
        }

        const DownloadOutcome outcome = run(item);
        QCOMPARE(int(outcome.status), status);
        int patchCount = 0;
        for (const auto &request : requestsTo(*_server, QStringLiteral("/Docs/a.txt"))) {
            if (request.method == "PATCH") {
                ++patchCount;
                // The request names the kind of checksum to compute, which has to be the kind of
                // the header being checked, or the two values could not be compared.
                QCOMPARE(request.header("X-Recalculate-Hash"), QByteArray("SHA1"));
            }
        }
        QCOMPARE(patchCount, patches);
        QVERIFY(temporaryFiles(local(QStringLiteral("Docs"))).isEmpty());
        if (status == SyncFileItem::Success) {
            QCOMPARE(readFile(local(QStringLiteral("Docs/a.txt"))), content);
        } else {
            // Bytes that failed the check never replace the local file.
            QCOMPARE(readFile(local(QStringLiteral("Docs/a.txt"))), QByteArray("the local version"));
            // The item failed without the user being able to help it, so another run has to be
            // asked for to try the download again.
            QVERIFY(_propagator->_needsAnotherSync);
        }
    }

    void withoutChecksumThePreferredTypeIsComputed_data()
    {
        QTest::addColumn<qint64>("alreadyHere");
        // The whole body passes the digest as it arrives: the file is not
        // read again. A resumed transfer brings only the rest.
        QTest::newRow("while the whole body arrives") << qint64(0);
        QTest::newRow("from the file after a resumed transfer") << qint64(1000);
    }

    void withoutChecksumThePreferredTypeIsComputed()
    {
        QFETCH(qint64, alreadyHere);
        const QByteArray content = pattern(3000);
        // Written without a checksum, so there is nothing to compare the body with. The job has to
        // compute one for the record by itself.
        serverFiles().writeFile(QStringLiteral("Docs/a.txt"), content, serverMtime);
        const auto item = downloadItem(QStringLiteral("Docs/a.txt"));
        if (alreadyHere > 0) {
            QVERIFY(writeFile(local(QStringLiteral("Docs/.a.txt.~part")), content.left(alreadyHere)));
            _journal->setDownloadInfo(QStringLiteral("Docs/a.txt"), {QStringLiteral("Docs/.a.txt.~part"), item->_etag, 0, true});
        }
        // Counting the "checksum of" lines is how the test sees whether the finished file was read
        // once more. Both objects have to exist before the run.
        Fixtures::LogCapture log;
        const Fixtures::DebugOutput checksumLines("stratovel.sync.checksums");

        QCOMPARE(run(item).status, SyncFileItem::Success);
        // The item carried no checksum before and has one of the SHA1 kind now, the same whether
        // it was computed from the arriving body or from the file.
        QCOMPARE(item->_checksumHeader, sha1Header(content));
        QCOMPARE(readFile(local(QStringLiteral("Docs/a.txt"))), content);
        QCOMPARE(gets(QStringLiteral("/Docs/a.txt")).first().header("Range").isEmpty(), alreadyHere == 0);
        // With nothing here yet, no such line is expected. With 1000 of 3000 bytes here, the
        // digest of the arriving 2000 would miss the beginning, so the file is read once.
        QCOMPARE(log.matching(QStringLiteral("checksum of")).size(), alreadyHere == 0 ? 0 : 1);
    }

    void failedRequests_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<int>("status");
        // An empty text means that the row does not compare the message, just the status.
        QTest::addColumn<QString>("error");

        QTest::newRow("a file gone from the server is a soft error") << 404 << int(SyncFileItem::SoftError) << QStringLiteral("File was deleted from server");
        QTest::newRow("a locked file is its own status") << 423 << int(SyncFileItem::FileLocked) << QString();
        QTest::newRow("maintenance ends the run")
            << 503 << int(SyncFileItem::NormalError) << QString();
    }

    void failedRequests()
    {
        QFETCH(int, httpStatus);
        QFETCH(int, status);
        QFETCH(QString, error);

        const QByteArray content = pattern(3000);
        serverFiles().writeFile(QStringLiteral("Docs/a.txt"), content, serverMtime, sha1Header(content));
        // Set without once(), so a repeated request would meet the same answer.
        _server->addFault(Fault::on("GET", QStringLiteral("*/Docs/a.txt")).withStatus(httpStatus));
        const DownloadOutcome outcome = run(downloadItem(QStringLiteral("Docs/a.txt")));
        QCOMPARE(int(outcome.status), status);
        if (!error.isEmpty()) {
            QCOMPARE(outcome.error, error);
        }
        QVERIFY(!QFile::exists(local(QStringLiteral("Docs/a.txt"))));
        // Nothing of the error page reached a file.
        QVERIFY(temporaryFiles(local(QStringLiteral("Docs"))).isEmpty());
    }

    // A redirect the download cannot follow fails the item with what
    // happened: a loop is named as one, not as a file that came empty.
    void refusedRedirects_data()
    {
        QTest::addColumn<QString>("target");
        // The %1 is replaced by the redirect's target when the outcome is compared, as the
        // server's address is not known while the table is filled.
        QTest::addColumn<QString>("error");

        QTest::newRow("a redirect loop is named as one")
            << "self" << "The server keeps redirecting the request (a redirect loop); it was last redirected to \"%1\".";
        QTest::newRow("a redirect to a local file brings nothing of it")
            << "file" << "The server redirected the request to \"%1\", which is not a web address. The request was not sent there.";
    }

    void refusedRedirects()
    {
        QFETCH(QString, target);
        QFETCH(QString, error);

        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        // The file really exists and can be read, so a job that followed the redirect would find
        // content. The failure has to come from refusing the address, not from a missing file.
        const QString victim = Fixtures::writeFile(outside, QStringLiteral("private.txt"), "private content of another file");
        QVERIFY(!victim.isEmpty());
        // The other target is the address of the requested file itself. As the fault is set
        // without once(), each request is sent back to where it came from, which makes the loop.
        const QUrl targetUrl = target == QLatin1String("file")
            ? QUrl::fromLocalFile(victim)
            : QUrl(ServerEmulator::davUrl(_url, QStringLiteral("alice")).toString() + QStringLiteral("Docs/a.txt"));

        const QByteArray content = pattern(3000);
        serverFiles().writeFile(QStringLiteral("Docs/a.txt"), content, serverMtime, sha1Header(content));
        _server->addFault(Fault::on("GET", QStringLiteral("*/Docs/a.txt")).redirected(targetUrl.toString()));
        const DownloadOutcome outcome = run(downloadItem(QStringLiteral("Docs/a.txt")));

        QCOMPARE(int(outcome.status), int(SyncFileItem::NormalError));
        QCOMPARE(outcome.error, error.arg(targetUrl.toString()));
        QVERIFY(!QFile::exists(local(QStringLiteral("Docs/a.txt"))));
        QVERIFY(temporaryFiles(local(QStringLiteral("Docs"))).isEmpty());
    }

    void conflictShortcutAlwaysFinishes_data()
    {
        QTest::addColumn<qint64>("serverModtime");
        QTest::addColumn<int>("status");

        QTest::newRow("same content and a valid time needs no download") << serverMtime << int(SyncFileItem::Success);
        // A time of 0 counts as invalid. The shortcut has to report this and finish the item; if
        // it just returned, run() would wait until its time-out.
        QTest::newRow("same content with an invalid time still ends the item") << qint64(0) << int(SyncFileItem::NormalError);
    }

    void conflictShortcutAlwaysFinishes()
    {
        QFETCH(qint64, serverModtime);
        QFETCH(int, status);

        const QByteArray content = pattern(3000);
        serverFiles().writeFile(QStringLiteral("Docs/a.txt"), content, serverMtime, sha1Header(content));
        // The local file has the server's content but a time of 0 where the
        // server reported none.
        QVERIFY(writeFile(local(QStringLiteral("Docs/a.txt")), content));
        if (serverModtime == 0) {
            QVERIFY(QFile(local(QStringLiteral("Docs/a.txt"))).open(QIODevice::ReadWrite));
            QFile touched(local(QStringLiteral("Docs/a.txt")));
            QVERIFY(touched.open(QIODevice::ReadWrite));
            QVERIFY(touched.setFileTime(QDateTime::fromSecsSinceEpoch(0), QFileDevice::FileModificationTime));
        }
        const auto item = downloadItem(QStringLiteral("Docs/a.txt"));
        item->_instruction = REZIR_INSTRUCTION_CONFLICT;
        item->_modtime = serverModtime;
        // Equal sizes with unequal times leave it to the checksum to tell that the two files are
        // the same, so a conflict can be settled without fetching anything.
        item->_previousSize = content.size();
        item->_previousModtime = serverModtime - 1;

        const DownloadOutcome outcome = run(item, 30000);
        // Checked first and with a text of its own, since a job that never finishes is the failure
        // this test looks for.
        QVERIFY2(outcome.finished, "the item never finished");
        QCOMPARE(int(outcome.status), status);
        QCOMPARE(outcome.completions, 1);
        // No GET at all: the content was compared through the local file and the listed checksum.
        QVERIFY(gets(QStringLiteral("/Docs/a.txt")).isEmpty());
        QCOMPARE(readFile(local(QStringLiteral("Docs/a.txt"))), content);
    }

    void conflicts_data()
    {
        QTest::addColumn<QByteArray>("localContent");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("conflictCopy");

        QTest::newRow("a conflict whose local file has the server's content is none") << pattern(4000) << int(SyncFileItem::Success) << false;
        QTest::newRow("a conflict with other local content keeps it as a conflict copy")
            << QByteArray("edited here") << int(SyncFileItem::Conflict) << true;
    }

    void conflicts()
    {
        QFETCH(QByteArray, localContent);
        QFETCH(int, status);
        QFETCH(bool, conflictCopy);

        const QByteArray content = pattern(4000);
        // Stored without a checksum, so whether the contents differ can be told only when the body
        // is here. That is the difference to the shortcut tested above.
        serverFiles().writeFile(QStringLiteral("Docs/a.txt"), content, serverMtime);
        QVERIFY(writeFile(local(QStringLiteral("Docs/a.txt")), localContent, serverMtime - 50));
        const auto item = downloadItem(QStringLiteral("Docs/a.txt"));
        item->_instruction = REZIR_INSTRUCTION_CONFLICT;
        // Size and time are those of the local file, so the item is a conflict found by discovery
        // and not a file edited since.
        item->_previousSize = localContent.size();
        item->_previousModtime = serverMtime - 50;

        QCOMPARE(int(run(item).status), status);
        QCOMPARE(readFile(local(QStringLiteral("Docs/a.txt"))), content);
        // The star stands for the part of the name that differs from copy to copy, so the search
        // looks for the form "a (conflicted copy ...).txt" in front of the extension.
        const QStringList copies = QDir(local(QStringLiteral("Docs"))).entryList({QStringLiteral("a (conflicted copy *).txt")}, QDir::Files);
        QCOMPARE(copies.size(), conflictCopy ? 1 : 0);
        if (conflictCopy) {
            // The server's content has taken the original name, and the local content has to be
            // found unchanged in the copy.
            QCOMPARE(readFile(local(QStringLiteral("Docs/") + copies.first())), localContent);
        }
    }

    // The file is replaced after the body has arrived, so the local file is compared once more
    // with what discovery saw. A difference means an edit that would be lost.
    void localEditDuringTheDownloadIsKept()
    {
        const QByteArray content = pattern(4000);
        serverFiles().writeFile(QStringLiteral("Docs/a.txt"), content, serverMtime, sha1Header(content));
        QVERIFY(writeFile(local(QStringLiteral("Docs/a.txt")), "edited while downloading", serverMtime - 50));
        const auto item = downloadItem(QStringLiteral("Docs/a.txt"));
        item->_instruction = REZIR_INSTRUCTION_SYNC;
        // What discovery saw before the edit.
        item->_previousSize = 3;
        item->_previousModtime = serverMtime - 50;

        const DownloadOutcome outcome = run(item);
        QCOMPARE(outcome.status, SyncFileItem::SoftError);
        QCOMPARE(outcome.error, QStringLiteral("File has changed since discovery"));
        QCOMPARE(readFile(local(QStringLiteral("Docs/a.txt"))), QByteArray("edited while downloading"));
        QVERIFY(_propagator->_needsAnotherSync);
    }

    void invalidServerTimeIsNotSaved()
    {
        const QByteArray content = pattern(1000);
        serverFiles().writeFile(QStringLiteral("Docs/a.txt"), content, 0, sha1Header(content));
        const auto item = downloadItem(QStringLiteral("Docs/a.txt"));
        // Set on the item too, as the item's time is what the job goes by. The file is refused
        // instead of being stored with a date of 1970.
        item->_modtime = 0;

        const DownloadOutcome outcome = run(item);
        QCOMPARE(outcome.status, SyncFileItem::NormalError);
        QCOMPARE(outcome.error, QStringLiteral("File Docs/a.txt has invalid modified time reported by server. Do not save it."));
        QVERIFY(!QFile::exists(local(QStringLiteral("Docs/a.txt"))));
        QVERIFY(temporaryFiles(local(QStringLiteral("Docs"))).isEmpty());
    }

    void conflictHeadersAreRecorded()
    {
        const QByteArray content = pattern(1000);
        serverFiles().writeFile(QStringLiteral("Docs/a (conflicted copy).txt"), content, serverMtime, sha1Header(content));
        // The headers describe the file from which the conflict copy was made. The job passes them
        // on to the journal, so that this client knows the copy's origin even though it was made
        // elsewhere.
        _server->addFault(Fault::on("GET", QStringLiteral("*/a (conflicted copy).txt"))
                              .withHeader("FH-Conflict", "1")
                              .withHeader("FH-ConflictBaseFileId", "00000042")
                              .withHeader("FH-ConflictBaseEtag", "base-etag")
                              .withHeader("FH-ConflictInitialBasePath", "Docs/a.txt")
                              .withHeader("FH-ConflictBaseMtime", "1690000000"));

        QCOMPARE(run(downloadItem(QStringLiteral("Docs/a (conflicted copy).txt"))).status, SyncFileItem::Success);
        const ConflictRecord record = _journal->conflictRecord("Docs/a (conflicted copy).txt");
        QVERIFY(record.isValid());
        // The id stays text with its leading zeros, while the time below is turned from text into
        // a number.
        QCOMPARE(record.baseFileId, QByteArray("00000042"));
        QCOMPARE(record.baseEtag, QByteArray("base-etag"));
        QCOMPARE(record.basePath, QByteArray("Docs/a.txt"));
        QCOMPARE(record.baseModtime, qint64(1690000000));
    }

    void readOnlyByLockAndPermissions_data()
    {
        QTest::addColumn<bool>("empty");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("tokenLock");
        QTest::addColumn<QString>("lockOwner");
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<bool>("readOnly");

        // Downloaded, and empty files made in place, which set the same.
        for (const bool empty : {false, true}) {
            const char *kind = empty ? "an empty file" : "a file";
            // The values follow the order of the columns: empty, locked, token lock, owner,
            // permissions, read-only. This row has the write permission "W" and still ends
            // read-only, so another user's lock outweighs it.
            QTest::addRow("%s locked by another user ends read-only", kind)
                << empty << true << false << QStringLiteral("bob") << QStringLiteral("GWDNV") << true;
            QTest::addRow("%s locked by the account's own user follows the write permission", kind)
                << empty << true << false << QStringLiteral("alice") << QStringLiteral("GWDNV") << false;
            QTest::addRow("%s with the account's own token lock ends as the write permission says", kind)
                << empty << true << true << QStringLiteral("alice") << QStringLiteral("GWDNV") << false;
            QTest::addRow("%s with another user's token lock ends read-only", kind)
                << empty << true << true << QStringLiteral("bob") << QStringLiteral("GWDNV") << true;
            // "GDNV" is "GWDNV" without the "W", which makes the file read-only although nobody
            // has locked it.
            QTest::addRow("%s without write permission ends read-only", kind)
                << empty << false << false << QString() << QStringLiteral("GDNV") << true;
            QTest::addRow("%s that is writable ends writable", kind)
                << empty << false << false << QString() << QStringLiteral("GWDNV") << false;
        }
    }

    void readOnlyByLockAndPermissions()
    {
        QFETCH(bool, empty);
        QFETCH(bool, locked);
        QFETCH(bool, tokenLock);
        QFETCH(QString, lockOwner);
        QFETCH(QString, permissions);
        QFETCH(bool, readOnly);

        const QByteArray content = empty ? QByteArray() : pattern(1000);
        serverFiles().writeFile(QStringLiteral("Docs/a.txt"), content, serverMtime, sha1Header(content));
        const auto item = downloadItem(QStringLiteral("Docs/a.txt"));
        item->_remotePerm = RemotePermissions::fromServerString(permissions, RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, QMap<QString, QString>());
        if (locked) {
            item->_locked = SyncFileItemEnums::LockStatus::LockedItem;
            item->_lockOwnerType = tokenLock ? SyncFileItemEnums::LockOwnerType::TokenLock : SyncFileItemEnums::LockOwnerType::UserLock;
            item->_lockOwnerId = lockOwner;
        }

        QCOMPARE(run(item).status, SyncFileItem::Success);
        // Shows which of the two ways was taken: an empty file has to be there without any GET, a
        // file with content after exactly one.
        QCOMPARE(gets(QStringLiteral("a.txt")).size(), empty ? 0 : 1);
        const QFileInfo info(local(QStringLiteral("Docs/a.txt")));
        QCOMPARE(!(info.permissions() & QFileDevice::WriteOwner), readOnly);
    }

    void emptyFileInAReadOnlyFolder()
    {
        // The folder is made writable for the file, when it has to be, and
        // read-only again after it.
        serverFiles().writeFile(QStringLiteral("Docs/empty.txt"), QByteArray(), serverMtime, sha1Header(QByteArray()));
        const QString folder = local(QStringLiteral("Docs"));
        QVERIFY(QDir().mkpath(folder));
        const QByteArray nativeFolder = QFile::encodeName(folder);
        // 0555 lets nobody add a file, so the job has to add the write permission for a moment. A
        // user whom permissions do not bind, such as root, gets through without that.
        QCOMPARE(::chmod(nativeFolder.constData(), 0555), 0);

        const DownloadOutcome outcome = run(downloadItem(QStringLiteral("Docs/empty.txt")));
        struct stat folderInfo {};
        // The mode is read before it is set back and before the first check. A failing check
        // leaves the function, and a folder left read-only could not be emptied by QTemporaryDir.
        const int statted = ::stat(nativeFolder.constData(), &folderInfo);
        ::chmod(nativeFolder.constData(), 0755);
        QCOMPARE(outcome.status, SyncFileItem::Success);
        QCOMPARE(gets(QStringLiteral(".txt")).size(), 0);
        QCOMPARE(statted, 0);
        // The full mode is compared, so permissions that were opened for the file and left that
        // way, or restored to something else, are both noticed.
        QCOMPARE(folderInfo.st_mode & 0777, mode_t(0555));
        QCOMPARE(readFile(local(QStringLiteral("Docs/empty.txt"))), QByteArray());
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(QStringLiteral("Docs/empty.txt"), &record));
        QVERIFY(record.isValid());
    }

    void bodyShorterThanAnnouncedIsNoFile()
    {
        // No checksum to catch it: only the length tells the body is short.
        const QByteArray content = pattern(4000);
        serverFiles().writeFile(QStringLiteral("Docs/a.txt"), content, serverMtime);
        const auto item = downloadItem(QStringLiteral("Docs/a.txt"));
        // A proxy that re-framed the answer ended it early but properly.
        _server->addFault(Fault::on("GET", QStringLiteral("*/Docs/a.txt")).truncated(3000).reframedAsChunks().once());

        // The answer's chunks end in the regular way after 3000 of 4000 bytes, so the network
        // layer has no error to report. The job has to count for itself.
        const DownloadOutcome outcome = run(item);
        QCOMPARE(outcome.status, SyncFileItem::SoftError);
        QCOMPARE(outcome.error, QStringLiteral("The file could not be downloaded completely."));
        QVERIFY(!QFile::exists(local(QStringLiteral("Docs/a.txt"))));
        QVERIFY(_propagator->_needsAnotherSync);
        // What came is kept for the next attempt.
        QVERIFY(_journal->getDownloadInfo(QStringLiteral("Docs/a.txt"))._valid);
    }

    // The listing gave the file's size. An answer of its version that
    // brings another size leaves no file, no record and nothing to resume
    // from; the next run fetches the file whole.
    void bodyOfAnotherSizeThanListedIsNoFile_data()
    {
        // Each row gives a fault for the first request and the real size of the file. Whatever the
        // fault, the outcome expected is the same, so the table has no column for it.
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<qint64>("size");

        // The common start of the rows. Each row changes a copy of it, written as Fault(onFile),
        // so no row sees what another one added.
        const Fault onFile = Fault::on("GET", QStringLiteral("*/Docs/a.bin"));
        const qint64 small = 6;
        // Large enough to come on a socket of its own.
        const qint64 large = 40 * 1024 * 1024;
        const qint64 part = 10 * 1024 * 1024;
        // The length named and the bytes sent agree with each other here, so the answer is sound
        // in itself. Only the 6 bytes from the listing show that it is too short.
        QTest::newRow("a length that names 3 of 6 bytes") << Fault(onFile).truncated(3).announcingLength(3) << small;
        QTest::newRow("a body without a length that ends after 3 of 6 bytes") << Fault(onFile).truncated(3).withoutContentLength() << small;
        // The file changed between listing and download: the answer's size
        // says nothing against the listing, and nothing measures it.
        QTest::newRow("a body of another version without a length that ends after 3 of 6 bytes")
            << Fault(onFile).truncated(3).withoutContentLength().withHeader("ETag", "\"changed\"").withHeader("FH-ETag", "\"changed\"") << small;
        QTest::newRow("a body without a length that never ends") << Fault(onFile).withEndlessBody() << small;
        // Another version, so the listed size does not bound it: only the
        // length the answer names does.
        const auto changed = [&onFile] { return Fault(onFile).withHeader("ETag", "\"changed\"").withHeader("FH-ETag", "\"changed\""); };
        QTest::newRow("a body of another version whose length is named twice on one line and that never ends")
            << changed().withContentLengthLines({"6, 6"}).withEndlessBody() << small;
        QTest::newRow("chunks of another version that go on past the length they name")
            << changed().reframedAsChunks().announcingLength(6).withEndlessBody() << small;
        // Chunks carry no total length. Once more than 6 bytes have come, the body cannot be the
        // listed file, and the job has to stop without waiting for an end.
        QTest::newRow("chunks that never end") << Fault(onFile).withEndlessBody().reframedAsChunks() << small;
        // The large rows repeat the cases for the other way of receiving a body, where the
        // connection belongs to the one download. part is 10485760 bytes of 41943040.
        QTest::newRow("on a socket of its own, a length that names 10 of 40 MiB")
            << Fault(onFile).truncated(part).announcingLength(part) << large;
        QTest::newRow("on a socket of its own, a body without a length that ends after 10 of 40 MiB")
            << Fault(onFile).truncated(part).withoutContentLength() << large;
        QTest::newRow("on a socket of its own, a body without a length that never ends") << Fault(onFile).withEndlessBody() << large;
        QTest::newRow("on a socket of its own, chunks that never end") << Fault(onFile).withEndlessBody().reframedAsChunks() << large;
    }

    void bodyOfAnotherSizeThanListedIsNoFile()
    {
        QFETCH(Fault, fault);
        QFETCH(qint64, size);

        // Some answers never end: a download that does not stop fails here.
        const Fixtures::FileSizeLimit diskGuard(256 * 1024 * 1024);
        // No checksum to catch it: only the size tells.
        const QByteArray content = pattern(size);
        serverFiles().writeFile(QStringLiteral("Docs/a.bin"), content, serverMtime);
        // With once() just the first run meets the fault. The second one, further down, gets the
        // real file.
        _server->addFault(fault.once());

        // Long enough for forty MiB on a loaded machine, far shorter than the
        // time-out a stalled download would wait for.
        const DownloadOutcome first = run(downloadItem(QStringLiteral("Docs/a.bin")), 120000);
        QVERIFY(first.finished);
        QCOMPARE(first.status, SyncFileItem::SoftError);
        // The message differs from row to row, so the test asks merely that there is one.
        QVERIFY(!first.error.isEmpty());
        QVERIFY(!QFile::exists(local(QStringLiteral("Docs/a.bin"))));
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(QStringLiteral("Docs/a.bin"), &record));
        QVERIFY(!record.isValid());
        // Without this the next run would resume from bytes of which it is unknown what version
        // they belong to, and append the rest of the listed one to them.
        QVERIFY(!_journal->getDownloadInfo(QStringLiteral("Docs/a.bin"))._valid);
        QVERIFY(temporaryFiles(local(QStringLiteral("Docs"))).isEmpty());
        QVERIFY(_propagator->_needsAnotherSync);

        newPropagator();
        const DownloadOutcome second = run(downloadItem(QStringLiteral("Docs/a.bin")), 120000);
        QCOMPARE(second.status, SyncFileItem::Success);
        QVERIFY(readFile(local(QStringLiteral("Docs/a.bin"))) == content);
        QVERIFY(_journal->getFileRecord(QStringLiteral("Docs/a.bin"), &record));
        QVERIFY(record.isValid());
        QCOMPARE(record._fileSize, size);
        // The last request is the second run's. It has no range, so the file was fetched whole.
        QVERIFY(gets(QStringLiteral("/Docs/a.bin")).last().header("Range").isEmpty());
    }

    // A Content-Length that cannot be one refuses the download with what is
    // wrong with it; the same length twice is the length.
    void contentLengthsThatCannotBeRead_data()
    {
        // Each element is sent as a header line of its own: {"6", "6"} are two lines, while {"6,
        // 6"} is one line with a list. An empty error means that the download has to succeed.
        QTest::addColumn<QByteArrayList>("lines");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("resumeFrom");
        QTest::addColumn<QString>("error");

        const qint64 small = 6;
        // Large enough to come on a socket of its own.
        const qint64 large = 40 * 1024 * 1024;
        // The network layer frames a body by a single plain number only.
        const QString namedTwice = QStringLiteral("The server named the length of its answer more than once (6, 6); the connection cannot tell where such an answer ends, so it was refused.");
        QTest::newRow("the same length twice is refused, the connection does not hold the body to it")
            << QByteArrayList{"6", "6"} << small << qint64(0) << namedTwice;
        QTest::newRow("a list of the same length is refused, the connection does not hold the body to it")
            << QByteArrayList{"6, 6"} << small << qint64(0) << namedTwice;
        // 41943040 is 40 * 1024 * 1024, the real size. On this way the body's end is found by the
        // agreed length, so naming it twice does no harm, unlike in the two rows above.
        QTest::newRow("on a socket of its own, the same length twice is that length")
            << QByteArrayList{"41943040", "41943040"} << large << qint64(0) << QString();
        QTest::newRow("two different lengths are named")
            << QByteArrayList{"6", "3"} << small << qint64(0)
            << QStringLiteral("The server named different lengths in its Content-Length headers (6, 3).");
        // The number is 2 to the power of 64, one more than an unsigned 64-bit value can hold.
        // Read carelessly it could wrap around to 0.
        QTest::newRow("a length past 64 bits is too large")
            << QByteArrayList{"18446744073709551616"} << small << qint64(0)
            << QStringLiteral("The server sent a Content-Length too large to be a length (18446744073709551616).");
        // A conversion by toLongLong() would accept the sign and give 6. The header allows digits
        // alone, so the text has to be checked, not just converted.
        QTest::newRow("a length with a sign is no number")
            << QByteArrayList{"+6"} << small << qint64(0) << QStringLiteral("The server sent a Content-Length that is not a number (+6).");
        QTest::newRow("on a socket of its own, two different lengths are named")
            << QByteArrayList{"41943040", "3"} << large << qint64(0)
            << QStringLiteral("The server named different lengths in its Content-Length headers (41943040, 3).");
        QTest::newRow("on a socket of its own, a length past 64 bits is too large")
            << QByteArrayList{"18446744073709551616"} << large << qint64(0)
            << QStringLiteral("The server sent a Content-Length too large to be a length (18446744073709551616).");
        // 1000 of 4000 bytes are here and the rest is asked for. A length of 0 would mean that
        // nothing is missing, which the listed size contradicts.
        QTest::newRow("a resumed download answered with an empty length")
            << QByteArrayList{"0"} << qint64(4000) << qint64(1000)
            << QStringLiteral("Broken webserver returning empty content length for non-empty file on resume");
    }

    void contentLengthsThatCannotBeRead()
    {
        QFETCH(QByteArrayList, lines);
        QFETCH(qint64, size);
        QFETCH(qint64, resumeFrom);
        QFETCH(QString, error);

        const Fixtures::FileSizeLimit diskGuard(256 * 1024 * 1024);
        const QByteArray content = pattern(size);
        serverFiles().writeFile(QStringLiteral("Docs/a.bin"), content, serverMtime, sha1Header(content));
        const auto item = downloadItem(QStringLiteral("Docs/a.bin"));
        // Just the row for a resumed download comes in here. The etag is the item's own, so the
        // partial file is taken up and the request asks for a range.
        if (resumeFrom > 0) {
            QVERIFY(writeFile(local(QStringLiteral("Docs/.a.bin.~5")), content.left(resumeFrom)));
            _journal->setDownloadInfo(QStringLiteral("Docs/a.bin"), {QStringLiteral("Docs/.a.bin.~5"), item->_etag, 0, true});
        }
        _server->addFault(Fault::on("GET", QStringLiteral("*/Docs/a.bin")).withContentLengthLines(lines).once());

        const DownloadOutcome outcome = run(item, 120000);
        QVERIFY(outcome.finished);
        if (error.isEmpty()) {
            QCOMPARE(outcome.status, SyncFileItem::Success);
            QVERIFY(readFile(local(QStringLiteral("Docs/a.bin"))) == content);
            // The row that succeeds ends here; the checks below are for refused answers.
            return;
        }
        QCOMPARE(outcome.error, error);
        QVERIFY(!QFile::exists(local(QStringLiteral("Docs/a.bin"))));
        // Holds for the resumed row as well: its partial file, which was here before the run, has
        // to be gone too.
        QVERIFY(temporaryFiles(local(QStringLiteral("Docs"))).isEmpty());
    }

    void badRangeStartsOverNextTime()
    {
        const QByteArray content = pattern(4000);
        serverFiles().writeFile(QStringLiteral("Docs/a.txt"), content, serverMtime, sha1Header(content));
        const auto item = downloadItem(QStringLiteral("Docs/a.txt"));
        QVERIFY(writeFile(local(QStringLiteral("Docs/.a.txt.~3")), content.left(1000)));
        _journal->setDownloadInfo(QStringLiteral("Docs/a.txt"), {QStringLiteral("Docs/.a.txt.~3"), item->_etag, 0, true});
        // 416 says that the server cannot serve the range asked for. If the partial file stayed,
        // each later run would ask for the same range and fail in the same way.
        _server->addFault(Fault::on("GET", QStringLiteral("*/Docs/a.txt")).withStatus(416).once());

        QCOMPARE(run(item).status, SyncFileItem::SoftError);
        // The file and its journal entry go together. With either one left alone, a later run
        // would find an entry without a file, or leave a file that nothing refers to.
        QVERIFY(!QFile::exists(local(QStringLiteral("Docs/.a.txt.~3"))));
        QVERIFY(!_journal->getDownloadInfo(QStringLiteral("Docs/a.txt"))._valid);
        QVERIFY(_propagator->_needsAnotherSync);
    }

    void emptyBodyWhereDataWasAnnounced()
    {
        serverFiles().writeFile(QStringLiteral("Docs/a.txt"), QByteArray(), serverMtime);
        const auto item = downloadItem(QStringLiteral("Docs/a.txt"));
        // The listing claimed 100 bytes and the server has none. The size also keeps the job from
        // making the empty file in place, so the request is really sent.
        item->_size = 100;

        const DownloadOutcome outcome = run(item);
        QCOMPARE(outcome.status, SyncFileItem::NormalError);
        // Just the beginning is compared, as the message goes on after the number.
        QVERIFY2(outcome.error.startsWith(QStringLiteral("The downloaded file is empty, but the server said it should have been 100")),
            qPrintable(outcome.error));
        QVERIFY(!QFile::exists(local(QStringLiteral("Docs/a.txt"))));
    }

    void emptyFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("listedChecksum");
        QTest::addColumn<QByteArray>("localContent");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("status");

        const QString plain = QStringLiteral("Docs/empty.txt");
        // A listed size of 0 with the digest of nothing leaves no open question, so the file can
        // be made locally. The column of requests tells this way apart from a download.
        QTest::newRow("a new empty file is made in place without a request")
            << plain << sha1Header(QByteArray()) << QByteArray() << 0 << int(SyncFileItem::Success);
        QTest::newRow("a new empty file listed without a checksum gets the preferred one")
            << plain << QByteArray() << QByteArray() << 0 << int(SyncFileItem::Success);
        // Size and checksum contradict each other here, so the listing is not enough to go by and
        // the server is asked.
        QTest::newRow("a file listed empty with the checksum of other content is downloaded")
            << plain << sha1Header("other") << QByteArray() << 1 << int(SyncFileItem::Success);
        // Making the file in place would overwrite "local edit". The download finds the file
        // changed since discovery instead and gives up with a soft error.
        QTest::newRow("a name taken locally since discovery is left to the download, which keeps the local file")
            << plain << sha1Header(QByteArray()) << QByteArray("local edit") << 1 << int(SyncFileItem::SoftError);
        // The headers that describe a conflict copy come with the answer to a GET, so making the
        // file without one would lose them.
        QTest::newRow("a conflict copy is downloaded for the server's conflict headers")
            << QStringLiteral("Docs/empty (conflicted copy 2024-01-02 030405).txt") << sha1Header(QByteArray()) << QByteArray() << 1
            << int(SyncFileItem::Success);
    }

    void emptyFiles()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, listedChecksum);
        QFETCH(QByteArray, localContent);
        QFETCH(int, requests);
        QFETCH(int, status);

        serverFiles().writeFile(path, QByteArray(), serverMtime, sha1Header(QByteArray()));
        const auto item = downloadItem(path);
        // Replaces what the listing said. The server itself keeps the right checksum, so a row
        // with a wrong one is settled by the download.
        item->_checksumHeader = listedChecksum;
        if (!localContent.isEmpty()) {
            QVERIFY(writeFile(local(path), localContent));
        }

        const DownloadOutcome outcome = run(item);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.completions, 1);
        QCOMPARE(int(outcome.status), status);
        QCOMPARE(gets(QStringLiteral(".txt")).size(), requests);
        // The row with a local file has proved its point when the content is still there; no
        // record or time is expected for it.
        if (!localContent.isEmpty()) {
            QCOMPARE(readFile(local(path)), localContent);
            return;
        }
        QVERIFY(temporaryFiles(local(QStringLiteral("Docs"))).isEmpty());
        QCOMPARE(readFile(local(path)), QByteArray());
        if (status != SyncFileItem::Success) {
            return;
        }
        QCOMPARE(QFileInfo(local(path)).lastModified().toSecsSinceEpoch(), serverMtime);
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(path, &record));
        QVERIFY(record.isValid());
        QCOMPARE(record._etag, serverFiles().find(path)->etag);
        // The digest of empty content is stored in each row that gets here, also when the listing
        // gave none or a wrong one.
        QCOMPARE(record._checksumHeader, sha1Header(QByteArray()));
        QCOMPARE(record._modtime, serverMtime);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(local(path)).constData(), &info), 0);
        // The inode has to be that of the file as it lies in the folder now, whichever way it was
        // made, since the record is matched with the file by it.
        QCOMPARE(record._inode, quint64(info.st_ino));
        QVERIFY(!_journal->getDownloadInfo(path)._valid);
    }

    void suffixModeReplacesThePlaceholder_data()
    {
        QTest::addColumn<int>("placeholderPin");
        QTest::addColumn<int>("filePin");

        QTest::newRow("the placeholder's pin state goes to the file") << int(PinState::AlwaysLocal) << int(PinState::AlwaysLocal);
        // "Online only" would contradict a file whose content has just been fetched, and could
        // have it dehydrated again, so the state is not carried over.
        QTest::newRow("a file that is here is no longer online only") << int(PinState::OnlineOnly) << int(PinState::Unspecified);
    }

    void suffixModeReplacesThePlaceholder()
    {
        QFETCH(int, placeholderPin);
        QFETCH(int, filePin);

        auto *vfs = useSuffixVfs();
        const QByteArray content = pattern(3000);
        serverFiles().writeFile(QStringLiteral("Docs/a.txt"), content, serverMtime, sha1Header(content));
        // A placeholder consists of three things: the file with the suffix, its journal record and
        // its pin state. All three are set up here, and each is looked for again after the run.
        QVERIFY(writeFile(local(QStringLiteral("Docs/a.txt.tessarine")), QByteArray()));
        SyncJournalFileRecord placeholder;
        placeholder._path = "Docs/a.txt.tessarine";
        placeholder._type = ItemTypeVirtualFile;
        placeholder._modtime = serverMtime;
        placeholder._etag = "old";
        QVERIFY(_journal->setFileRecord(placeholder));
        QVERIFY(vfs->setPinState(QStringLiteral("Docs/a.txt.tessarine"), PinState(placeholderPin)));

        const auto item = downloadItem(QStringLiteral("Docs/a.txt"));
        // The item already bears the name without the suffix. The type is what tells the job that
        // a placeholder with the longer name has to make way.
        item->_type = ItemTypeVirtualFileDownload;
        item->_instruction = REZIR_INSTRUCTION_SYNC;
        QCOMPARE(run(item).status, SyncFileItem::Success);

        QCOMPARE(readFile(local(QStringLiteral("Docs/a.txt"))), content);
        QVERIFY(!QFile::exists(local(QStringLiteral("Docs/a.txt.tessarine"))));
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(QStringLiteral("Docs/a.txt.tessarine"), &record));
        QVERIFY(!record.isValid());
        QVERIFY(_journal->getFileRecord(QStringLiteral("Docs/a.txt"), &record));
        QVERIFY(record.isValid());
        // Reads the state noted for exactly this path, without what it would inherit from a folder
        // above. An empty result means that none was noted.
        const auto fileState = _journal->internalPinStates().rawForPath("Docs/a.txt");
        QVERIFY(fileState);
        QCOMPARE(int(*fileState), filePin);
        const auto placeholderState = _journal->internalPinStates().rawForPath("Docs/a.txt.tessarine");
        // Either no state or one that says "inherited" will do, as both leave nothing of the
        // placeholder's own setting behind.
        QVERIFY(!placeholderState || *placeholderState == PinState::Inherited);
    }

    void virtualFileShortcutsNeedNoDownload_data()
    {
        QTest::addColumn<int>("type");

        QTest::newRow("a new virtual file becomes a placeholder") << int(ItemTypeVirtualFile);
        QTest::newRow("a file to dehydrate loses its content") << int(ItemTypeVirtualFileDehydration);
    }

    void virtualFileShortcutsNeedNoDownload()
    {
        QFETCH(int, type);

        auto *vfs = useSuffixVfs();
        const QByteArray content = pattern(3000);
        serverFiles().writeFile(QStringLiteral("Docs/a.txt"), content, serverMtime, sha1Header(content));
        const auto item = downloadItem(QStringLiteral("Docs/a.txt"));
        item->_type = ItemType(type);
        // Dehydration starts from a file with content. Its size and time match what the item says
        // of the last sync, so the job has no reason to take it for edited.
        if (type == ItemTypeVirtualFileDehydration) {
            QVERIFY(writeFile(local(QStringLiteral("Docs/a.txt")), content, serverMtime));
            item->_instruction = REZIR_INSTRUCTION_SYNC;
            item->_originalFile = QStringLiteral("Docs/a.txt");
            item->_previousSize = content.size();
            item->_previousModtime = serverMtime;
        }

        QCOMPARE(run(item).status, SyncFileItem::Success);
        // Neither way needs the content, so no request may go out. The two lists then show that
        // the job called the right one of the Vfs's functions, and just once.
        QVERIFY(gets(QStringLiteral("/Docs/a.txt")).isEmpty());
        QCOMPARE(vfs->created, type == ItemTypeVirtualFile ? QStringList{QStringLiteral("Docs/a.txt")} : QStringList());
        QCOMPARE(vfs->dehydrated, type == ItemTypeVirtualFileDehydration ? QStringList{QStringLiteral("Docs/a.txt")} : QStringList());
        QVERIFY(QFile::exists(local(QStringLiteral("Docs/a.txt.tessarine"))));
    }

    // A file edited after discovery decided to dehydrate it, in a way that
    // keeps its size and time, still holds the user's work: it stays, and
    // the next run looks at it again.
    void aFileEditedSinceDiscoveryIsNotDehydrated()
    {
        auto *vfs = useSuffixVfs();
        const QByteArray content = pattern(3000);
        serverFiles().writeFile(QStringLiteral("Docs/a.txt"), content, serverMtime, sha1Header(content));
        const QString path = local(QStringLiteral("Docs/a.txt"));
        QVERIFY(writeFile(path, content, serverMtime));
        const auto item = downloadItem(QStringLiteral("Docs/a.txt"));
        item->_type = ItemTypeVirtualFileDehydration;
        item->_instruction = REZIR_INSTRUCTION_SYNC;
        item->_originalFile = QStringLiteral("Docs/a.txt");
        item->_previousSize = content.size();
        item->_previousModtime = serverMtime;
        // As discovery saw it.
        QVERIFY(item->noteLocalIdentity(path));
        QByteArray edited = content;
        // Flips the lowest bit of the first byte: the content differs and its length is still
        // 3000. Writing it with the old time completes the disguise.
        edited[0] = char(edited[0] ^ 1);
        QVERIFY(writeFile(path, edited, serverMtime));

        QCOMPARE(run(item).status, SyncFileItem::SoftError);
        // The list is empty, so the job decided against it before it called the Vfs, which would
        // have removed the file.
        QCOMPARE(vfs->dehydrated, QStringList());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), edited);
        QVERIFY(_propagator->_needsAnotherSync);
    }

    void directDownloadUrls_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("direct");

        // The second column tells where the content has to come from: true for the link, false for
        // the account's WebDAV address. The run succeeds with the right content in both cases.
        QTest::newRow("an https link is fetched without credentials") << QStringLiteral("https") << true;
        QTest::newRow("a file link goes through WebDAV instead") << QStringLiteral("file") << false;
        QTest::newRow("a plain http link under an https account goes through WebDAV") << QStringLiteral("http") << false;
        QTest::newRow("a link that needs its cookie gets it") << QStringLiteral("cookie") << true;
        QTest::newRow("a refused link is retried once through WebDAV") << QStringLiteral("refused") << false;
    }

    void directDownloadUrls()
    {
        QFETCH(QString, kind);
        QFETCH(bool, direct);

        const QByteArray content = pattern(9000);
        serverFiles().writeFile(QStringLiteral("Docs/a.txt"), content, serverMtime, sha1Header(content));
        auto *handler = _server->dispatcher().handler<DirectDownloadHandler>();
        // The link asks for the cookie in both kinds, but just the item of kind "cookie" is given
        // it further down. For "refused" the link turns the request away and the job has to fall
        // back.
        const QByteArray cookie = kind == QLatin1String("cookie") || kind == QLatin1String("refused") ? QByteArray("session=granted") : QByteArray();
        const QByteArray token = handler->addToken(QStringLiteral("alice"), QStringLiteral("Docs/a.txt"), cookie);
        QUrl link = DirectDownloadHandler::url(_url, token);
        if (kind == QLatin1String("file")) {
            // The file named by the link exists and holds other text. Had the job followed the
            // link, the content compared below would be wrong.
            link = QUrl::fromLocalFile(local(QStringLiteral("Docs/secret.txt")));
            QVERIFY(writeFile(link.toLocalFile(), "local secret"));
        } else if (kind == QLatin1String("http")) {
            link.setScheme(QStringLiteral("http"));
        }
        const auto item = downloadItem(QStringLiteral("Docs/a.txt"));
        item->_directDownloadUrl = link.toString();
        if (kind == QLatin1String("cookie")) {
            item->_directDownloadCookies = QStringLiteral("session=granted");
        }

        Fixtures::LogCapture log;
        QCOMPARE(run(item).status, SyncFileItem::Success);
        QCOMPARE(readFile(local(QStringLiteral("Docs/a.txt"))), content);

        const auto viaLink = gets(QStringLiteral("/direct/") + QString::fromLatin1(token));
        const auto viaDav = gets(QStringLiteral("/remote.php/dav/files/alice/Docs/a.txt"));
        if (direct) {
            QCOMPARE(viaLink.size(), 1);
            QVERIFY(viaDav.isEmpty());
            // The link may lead to another host, so the account's credentials must not be sent
            // along with the request.
            QVERIFY(viaLink.first().header("Authorization").isEmpty());
        } else {
            QCOMPARE(viaDav.size(), 1);
            // A refused link was tried once before WebDAV. Links with an unacceptable scheme must
            // not be tried at all, so for those the count is 0.
            QCOMPARE(viaLink.size(), kind == QLatin1String("refused") ? 1 : 0);
        }
        // A link is a secret of its own; it never reaches the log whole.
        // The server's own request log ("GET" url -> status) shows what it
        // was asked, as servers do; that is not the client's log.
        static const QRegularExpression serverLine(QStringLiteral("^\"[A-Z]+\" \".*\" -> \\d+$"));
        // Each captured line is checked: one that contains the token passes only in the form of
        // the server's own request log.
        for (const QString &line : log.messages()) {
            QVERIFY2(!line.contains(QString::fromLatin1(token)) || serverLine.match(line).hasMatch(), qPrintable(line));
        }
    }

    void acceptableDirectDownloadUrls_data()
    {
        // The second column is the account's address, because the answer for http depends on it:
        // such a link is accepted when the account itself uses http, since it is then no weaker
        // than the rest of the traffic.
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("acceptable");

        QTest::newRow("https is always acceptable") << QStringLiteral("https://cdn.example/x") << QStringLiteral("http://cloud.example") << true;
        QTest::newRow("http under an http account is acceptable") << QStringLiteral("http://cloud.example/x") << QStringLiteral("http://cloud.example") << true;
        QTest::newRow("http under an https account is not") << QStringLiteral("http://cloud.example/x") << QStringLiteral("https://cloud.example") << false;
        QTest::newRow("a local file is not") << QStringLiteral("file:///etc/passwd") << QStringLiteral("https://cloud.example") << false;
        QTest::newRow("inline data is not") << QStringLiteral("data:text/plain,hello") << QStringLiteral("https://cloud.example") << false;
        QTest::newRow("a resource compiled into the program is not") << QStringLiteral("qrc:/x") << QStringLiteral("https://cloud.example") << false;
        // Three slashes leave the host empty, so the scheme alone would pass although there is
        // nobody to connect to.
        QTest::newRow("https without a host is not") << QStringLiteral("https:///x") << QStringLiteral("https://cloud.example") << false;
    }

    void acceptableDirectDownloadUrls()
    {
        QFETCH(QString, url);
        QFETCH(QString, account);
        QFETCH(bool, acceptable);
        // Asks the static check directly, without a job or a request, so addresses that lead
        // nowhere can be used in the table.
        QCOMPARE(PropagateDownloadFile::isAcceptableDirectDownloadUrl(QUrl(url), QUrl(account)), acceptable);
    }

    void bandwidthLimitMetersTheBody()
    {
        // Three seconds' worth at the limit; the manager hands out a second's
        // worth at a time, so the file grows in steps.
        const qint64 limit = 64 * 1024;
        // 3 * 65536 = 196608 bytes.
        const QByteArray content = pattern(3 * limit);
        serverFiles().writeFile(QStringLiteral("Docs/a.txt"), content, serverMtime, sha1Header(content));
        // The steps of newPropagator() are written out here so that the rate limit can be set
        // before the options and before the first job.
        _propagator.reset();
        _propagator = std::make_unique<FernholdPropagator>(_account, local(QString()), QStringLiteral("/"), _journal.get(), _bulkExclusions);
        _propagator->setTransferJobFactory(std::make_shared<StandardTransferJobFactory>());
        _propagator->_downloadRateLimit = int(limit);
        _propagator->setSyncOptions(SyncOptions());

        QSet<qint64> partialSizes;
        QTimer sampler;
        // The timer fires in the event loop that run() spins while it waits, so the temporary file
        // is measured every 20 ms during the download. Sizes go into a set, so one seen many times
        // counts once.
        connect(&sampler, &QTimer::timeout, this, [&] {
            for (const QString &name : temporaryFiles(local(QStringLiteral("Docs")))) {
                const qint64 size = QFileInfo(local(QStringLiteral("Docs/") + name)).size();
                if (size > 0 && size < content.size()) {
                    partialSizes.insert(size);
                }
            }
        });
        sampler.start(20);
        QCOMPARE(run(downloadItem(QStringLiteral("Docs/a.txt"))).status, SyncFileItem::Success);
        sampler.stop();
        QCOMPARE(readFile(local(QStringLiteral("Docs/a.txt"))), content);
        // Whole steps strictly between 0 and 196608 are 65536 and 131072, and both have to be
        // seen. A file that arrived in one go would show neither.
        QVERIFY2(partialSizes.size() >= 2, "the file did not grow in steps");
        for (qint64 size : std::as_const(partialSizes)) {
            QVERIFY(size % limit == 0);
        }
    }

    void freeSpaceLimits_data()
    {
        QTest::addColumn<QByteArray>("freeSpace");
        QTest::addColumn<QByteArray>("criticalFreeSpace");
        QTest::addColumn<QString>("expected");

        // 2 to the power of 60 bytes, far more than a disk has free, so a limit of this size is
        // certain to be undercut. A limit of 0 cannot be.
        const QByteArray huge = QByteArray::number(Q_INT64_C(1) << 60);
        // The numbers are those of SyncFileItem::Status as freeSpaceChild() prints them, so they
        // have to be adapted when that enum changes. "storage" counts the insufficientLocalStorage
        // signals.
        QTest::newRow("below the limit a download is refused for the file")
            << huge << QByteArray("0") << QStringLiteral("status=11 storage=1 error=The download would reduce free local disk space below the limit");
        // Both limits are undercut here, and the critical one decides: another status, and no
        // signal about storage.
        QTest::newRow("below the critical limit the run ends") << huge << huge << QStringLiteral("status=1 storage=0 error=Free space on disk is less than ");
        QTest::newRow("enough space downloads") << QByteArray("0") << QByteArray("0") << QStringLiteral("status=13 storage=0 error=");
    }

    // The limits are read once per process, so each case runs in a process
    // of its own: this program, running only freeSpaceChild.
    void freeSpaceLimits()
    {
        QFETCH(QByteArray, freeSpace);
        QFETCH(QByteArray, criticalFreeSpace);
        QFETCH(QString, expected);

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("FERNHOLD_FREE_SPACE_BYTES"), QString::fromLatin1(freeSpace));
        environment.insert(QStringLiteral("FERNHOLD_CRITICAL_FREE_SPACE_BYTES"), QString::fromLatin1(criticalFreeSpace));
        environment.insert(QStringLiteral("TESSARINE_DOWNLOAD_CHILD"), QStringLiteral("1"));
        // Without this variable the child would skip its test and print no result line.
        child.setProcessEnvironment(environment);
        // The argument is the name of a test function, which makes Qt Test run that one alone,
        // between the usual init() and cleanup().
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("freeSpaceChild")});
        QVERIFY(child.waitForFinished(120000));
        const QString output = QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError());
        // The dot does not match a line break, so the capture ends with the line although other
        // output may follow. When the line is missing, the check below prints all the child wrote.
        const QRegularExpression line(QStringLiteral("DOWNLOAD-CHILD (.*)"));
        const auto match = line.match(output);
        QVERIFY2(match.hasMatch(), qPrintable(output));
        QVERIFY2(match.captured(1).startsWith(expected), qPrintable(match.captured(1)));
    }

    void freeSpaceChild()
    {
        // The slot is also found when the whole program runs, where the limits are not set; it is
        // skipped there.
        if (qEnvironmentVariableIsEmpty("TESSARINE_DOWNLOAD_CHILD")) {
            QSKIP("runs only as the child of freeSpaceLimits");
        }
        const QByteArray content = pattern(3000);
        serverFiles().writeFile(QStringLiteral("Docs/a.txt"), content, serverMtime, sha1Header(content));
        // Connected before the run, as the signal comes while the job checks the disk.
        QSignalSpy insufficient(_propagator.get(), &FernholdPropagator::insufficientLocalStorage);
        const DownloadOutcome outcome = run(downloadItem(QStringLiteral("Docs/a.txt")));
        QVERIFY(outcome.finished);
        // What a refused download leaves is checked here in the child, because its folder is gone
        // by the time the parent reads the output.
        if (outcome.status != SyncFileItem::Success) {
            QVERIFY(!QFile::exists(local(QStringLiteral("Docs/a.txt"))));
            QVERIFY(temporaryFiles(local(QStringLiteral("Docs"))).isEmpty());
        }
        // The one line the parent searches for; its form has to fit the pattern and the expected
        // beginnings in freeSpaceLimits(). It is flushed at once so that it is not lost in a
        // buffer.
        std::printf("DOWNLOAD-CHILD status=%d storage=%lld error=%s\n", int(outcome.status), static_cast<long long>(insufficient.size()),
            qPrintable(outcome.error));
        std::fflush(stdout);
    }

    // A process that ends at any moment of a download (killed, or the
    // machine losing power) must leave no temporary file that the journal
    // does not know, for no later run would resume it or clean it up. Each
    // case runs in a process of its own that ends itself on the log line of
    // the step: this program, running only cutOffChild.
    void cutOffLeavesNoUnknownTemporaryFile_data()
    {
        // Each text is a part of a log line. The child ends itself at the first message that
        // contains it, so a change to the wording of those messages has to be made here too.
        QTest::addColumn<QString>("lastWords");

        QTest::newRow("ended just before the start of the download is committed") << QStringLiteral("download file start");
        // The request goes out before that commit: its file must wait for it.
        QTest::newRow("ended when the request has gone out") << QStringLiteral("has X-Request-ID");
    }

    void cutOffLeavesNoUnknownTemporaryFile()
    {
        QFETCH(QString, lastWords);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TESSARINE_DOWNLOAD_CUT_OFF"), lastWords);
        // The folder belongs to the parent, so it outlives the child and can be looked at
        // afterwards.
        environment.insert(QStringLiteral("TESSARINE_DOWNLOAD_CUT_OFF_DIR"), folder.path());
        // Switches on the debug lines of the journal, so that its messages reach the child's
        // message handler too.
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("stratovel.sync.database.debug=true"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("cutOffChild")});
        QVERIFY(child.waitForFinished(120000));
        const QString output = QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError());
        // Just the message handler ends the child with 3. A failed test, or a run that never met
        // the line, gives another code, so this proves that the process really ended at the
        // intended step.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 3, qPrintable(output));

        SyncJournalDb journal(folder.path() + QStringLiteral("/journal.db"));
        const auto info = journal.getDownloadInfo(QStringLiteral("Docs/a.txt"));
        // No temporary file at all is fine, and then the loop has nothing to do. Any that exists
        // has to be the very one the journal names, with the folder put in front as the journal
        // stores it.
        for (const QString &name : temporaryFiles(folder.path() + QStringLiteral("/sync/Docs"))) {
            QVERIFY2(info._valid && info._tmpfile == QStringLiteral("Docs/") + name, qPrintable(name + QStringLiteral(" is unknown to the journal")));
        }
    }

    void cutOffChild()
    {
        if (qEnvironmentVariableIsEmpty("TESSARINE_DOWNLOAD_CUT_OFF")) {
            QSKIP("runs only as the child of cutOffLeavesNoUnknownTemporaryFile");
        }
        // The parent's folder, which it looks at after this process ended.
        const QString root = qEnvironmentVariable("TESSARINE_DOWNLOAD_CUT_OFF_DIR");
        QVERIFY(QDir().mkpath(root + QStringLiteral("/sync/Docs")));
        // The propagator made by init() works on the journal that is replaced in the next line, so
        // it has to go first.
        _propagator.reset();
        _journal = std::make_unique<SyncJournalDb>(root + QStringLiteral("/journal.db"));
        _propagator = std::make_unique<FernholdPropagator>(_account, root + QStringLiteral("/sync/"), QStringLiteral("/"), _journal.get(), _bulkExclusions);
        _propagator->setTransferJobFactory(std::make_shared<StandardTransferJobFactory>());
        _propagator->setSyncOptions(SyncOptions());
        // As in a sync run: writes wait in a transaction for the next commit.
        QVERIFY(_journal->open());
        _journal->commit(QStringLiteral("before the download"));

        // Static because qInstallMessageHandler() takes a plain function pointer, which a lambda
        // with captures cannot become.
        static QString lastWords;
        lastWords = qEnvironmentVariable("TESSARINE_DOWNLOAD_CUT_OFF");
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
            // _exit() ends the process on the spot: no destructors run, so the open transaction is
            // not committed and no temporary file is tidied up, just as when the process is
            // killed.
            if (message.contains(lastWords)) {
                ::_exit(3);
            }
        });
        const QByteArray content = pattern(3000);
        serverFiles().writeFile(QStringLiteral("Docs/a.txt"), content, serverMtime, sha1Header(content));
        run(downloadItem(QStringLiteral("Docs/a.txt")));
        // Reached when no message contained the text, for instance after its wording changed.
        // Failing here keeps the parent from passing on a download that was never cut off.
        QFAIL("the download never came to the line to end on");
    }
};

// Runs the tests under a QCoreApplication without a display. It provides the event loop the jobs
// and the emulated server need, and the program's path with which the child processes are started.
QTEST_GUILESS_MAIN(TestPropagateDownload)
#include "tst_propagatedownload.moc"
