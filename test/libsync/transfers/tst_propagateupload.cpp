// Uploads of whole files and of older-style chunks through the propagator,
// against the server emulator over loopback HTTPS with a journal on disk.

#include "common/conflictrecord.h"
#include "common/syncjournaldb.h"
#include "common/vfsoff.h"
#include "core/syncoptions.h"
#include "propagator/fernholdpropagator.h"
#include "core/filesystem.h"
#include "transfers/propagateuploadfilecommon.h"
#include "transfers/putfilejob.h"
#include "transfers/standardtransferjobfactory.h"

#include "accountfixture.h"
#include "onfirstchildoftype.h"
#include "requesthandler.h"
#include "stuckwatchdog.h"
#include "tempfiles.h"

#include <QtCore/QBuffer>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>
#include <QtCore/QSemaphore>
#include <QtCore/QThreadPool>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::Fault;
using FHX::Emulator::ServerEmulator;

namespace {

using Fixtures::pattern;

// Looks for the header itself rather than its value, so a test can tell a header that was not sent
// from one sent empty. HTTP header names ignore case, hence the case-insensitive comparison.
bool has(const Emulator::RecordedRequest &request, const QByteArray &name)
{
    for (const auto &header : request.headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// Builds the type, a colon and the digest in lower-case hex, the form in which the tests expect a
// checksum both in the FH-Checksum header and in the journal's _checksumHeader.
QByteArray sha1Header(const QByteArray &content)
{
    return "SHA1:" + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
}

// Job status locations "/jobs/<name>" with fixed JSON answers.
class JobStatusByPath : public Emulator::RequestHandler
{
public:
    using RequestHandler::RequestHandler;
    // Keyed by what follows "/jobs/" in the path. A name without an entry still gets status 200,
    // with an empty body, so a test has to fill in its answer before it starts the run.
    QHash<QString, QByteArray> answers;

    bool matches(const Emulator::ServerRequest &request) const override
    {
        return request.method == "GET" && request.path().startsWith(QStringLiteral("/jobs/"));
    }
    void handle(Emulator::ServerRequest &request, Emulator::ServerResponse &response) override
    {
        // The job answer is 200 even where the upload itself was answered with 202; the state of
        // the job is in the JSON body.
        response.status = 200;
        // Skips the six characters of "/jobs/", so "/jobs/a" looks up the key "a".
        response.setBody(answers.value(request.path().mid(6)), "application/json; charset=utf-8");
    }
};

// A sync folder, its journal and one propagator run over it.
class SyncFolder
{
public:
    // The database path comes from _dbDir, which therefore has to be declared before _journal:
    // members are initialised in the order of their declaration, not of this list.
    SyncFolder()
        : _journal(_dbDir.filePath(QStringLiteral(".sync_journal.db")))
    {
    }

    QString localPath(const QString &relative) const { return _localDir.filePath(relative); }
    SyncJournalDb &journal() { return _journal; }

    // Writes a local file a while ago, so it is old enough to be uploaded.
    bool writeFile(const QString &relative, const QByteArray &content, qint64 mtime = QDateTime::currentSecsSinceEpoch() - 3600)
    {
        // The time is set after the content, because writing the file would set it to now again. A
        // failed write returns false without touching the time.
        return Fixtures::writeFile(localPath(relative), content) && FileSystem::setModTime(localPath(relative), mtime);
    }

    // An item that goes up, as discovery makes it for the local file.
    SyncFileItemPtr upItem(const QString &relative, SyncInstructions instruction = REZIR_INSTRUCTION_NEW)
    {
        // Time and size are read from disk here, so the file has to be written before the item is
        // made, and later changes to the file do not reach the item. The pointer is shared with
        // the run, which is why tests can read the status and error from their own copy
        // afterwards.
        auto item = SyncFileItemPtr::create();
        item->_file = relative;
        item->_originalFile = relative;
        item->_instruction = instruction;
        item->_direction = SyncFileItem::Up;
        item->_type = ItemTypeFile;
        item->_modtime = FileSystem::getModTime(localPath(relative));
        item->_size = FileSystem::getSize(localPath(relative));
        return item;
    }

    // Holds what the tests need of a propagator once run() has returned, since the propagator
    // itself is a local of run() and gone by then.
    struct Outcome
    {
        // False when the propagator did not report its end in time; tests check it first, as the
        // other results mean little for an unfinished run.
        bool ended = false;
        bool needsAnotherSync = false;
        QHash<QString, SyncFileItemPtr> items;
        // The server's exception as the item carried it when it was reported.
        QHash<QString, QString> exceptionAtCompletion;
        // The propagator's guess of the free space for each folder, in bytes, under the folder's
        // path such as "Docs".
        QHash<QString, qint64> quotaGuesses;
    };

    // One run of the propagator over `items`; `prepare` may adjust it first.
    Outcome run(const AccountPtr &account, SyncFileItemVector items, qint64 chunkSize = 100LL * 1024 * 1024,
        const std::function<void(FernholdPropagator &)> &prepare = {}, const std::function<void(FernholdPropagator &)> &whileRunning = {})
    {
        // Declared before the propagator and so destroyed after it: the lambda connected below
        // writes into this object by reference for as long as the propagator can emit.
        Outcome outcome;
        QSet<QString> bulkUploadExclusions;
        FernholdPropagator propagator(account, _localDir.path(), QStringLiteral("/"), &_journal, bulkUploadExclusions);
        propagator.setTransferJobFactory(std::make_shared<StandardTransferJobFactory>());
        SyncOptions options;
        options._vfs = QSharedPointer<VfsOff>::create();
        // The default of 100 MiB is far above any file used here, so uploads go in one request
        // unless a test passes a smaller size. With 1000, a file of 1001 bytes already goes in two
        // chunks.
        options._initialChunkSize = chunkSize;
        propagator.setSyncOptions(options);
        // Called when the options are in place but nothing has started, so values set on the
        // propagator here, such as a quota guess, are there when the first item is looked at.
        if (prepare) {
            prepare(propagator);
        }
        // The item is a shared object that can change after it was reported. The exception name is
        // therefore copied at the moment of the signal, while the pointer in items shows the final
        // state. A second report for the same file replaces the first.
        QObject::connect(&propagator, &FernholdPropagator::itemCompleted, &propagator,
            [&outcome](const SyncFileItemPtr &item, ErrorCategory) {
                outcome.items.insert(item->_file, item);
                outcome.exceptionAtCompletion.insert(item->_file, item->_errorExceptionName);
            });
        // Has to exist before start(), so that an end reported at once or during whileRunning is
        // counted too.
        QSignalSpy finished(&propagator, &FernholdPropagator::finished);
        propagator.start(std::move(items));
        // Runs after start() has returned. A callback that waits for progress must spin the event
        // loop itself, as qWaitFor and the QTRY macros do, because the propagator and its network
        // replies work in this thread's loop.
        if (whileRunning) {
            whileRunning(propagator);
        }
        // The count is looked at first because wait() waits for a further emission: if the run
        // ended while whileRunning was spinning the event loop, wait() alone would sit out the
        // full two minutes and then return false.
        outcome.ended = finished.count() > 0 || finished.wait(120000);
        outcome.needsAnotherSync = propagator._needsAnotherSync;
        outcome.quotaGuesses = propagator._folderQuotaGuesses;
        return outcome;
    }

private:
    // The order of these members matters twice. The directories exist before the journal is opened
    // in one of them, and on destruction the journal goes first, before its directory is removed.
    // The database has a directory of its own, so it does not lie among the synced files.
    QTemporaryDir _localDir;
    QTemporaryDir _dbDir;
    SyncJournalDb _journal;
};

} // namespace

// The tests follow one pattern: write a local file, make its item, let SyncFolder::run() carry it
// out, then compare the item, the requests the server recorded, the server's tree and the journal.
// Server and account are shared by the tests and init() brings the server back to a known state
// before each one, while the sync folder and journal are new wherever a test makes a SyncFolder.
class TestPropagateUpload : public QObject
{
    Q_OBJECT

private:
    ServerEmulator *_server = nullptr;
    // Not owned here: the handler itself was moved into the server's dispatcher, and this pointer
    // serves to fill in its answers.
    JobStatusByPath *_jobStatus = nullptr;
    QUrl _url;
    AccountPtr _account;

    // The live tree of the emulator, not a copy, so tests both look at uploads and plant files or
    // locks through it.
    Emulator::FileTree &files() const { return _server->user(QStringLiteral("alice"))->files(); }
    // Gives a marker text for a path without a node, so that a missing file does not compare equal
    // to an empty one.
    QByteArray serverContent(const QString &path) const
    {
        const auto *node = files().find(path);
        return node ? files().content(node) : QByteArray("<missing>");
    }
    // Gives the PUTs in the order in which the server recorded them, counted from the start of the
    // current test, as init() clears the record. The list is a copy; calling it again during a run
    // shows the requests that came in since.
    QList<Emulator::RecordedRequest> puts() const
    {
        QList<Emulator::RecordedRequest> found;
        for (const auto &request : _server->state().requests()) {
            if (request.method == "PUT") {
                found.append(request);
            }
        }
        return found;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Sizes in error messages are formatted by locale: failedRequests() expects "1,000 B",
        // with a comma, on whatever system the tests run.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        _server = ServerFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        auto handler = std::make_unique<JobStatusByPath>(&_server->state());
        // The plain pointer is taken before the move below, which leaves the unique pointer empty.
        _jobStatus = handler.get();
        _server->dispatcher().prependHandler(std::move(handler));
        // Tests that need other capabilities make an account of their own instead of changing this
        // one, which the remaining tests go on using.
        _account = makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
    }

    // Qt Test calls this before each test function and again before each data row, so rows do not
    // see each other's files, faults or requests.
    void init()
    {
        _server->state().clearRequests();
        // A fault added without once() goes on answering requests that match it, so it would
        // otherwise reach into the next test.
        _server->state().faults().clear();
        // Tests set these variables and do not unset them themselves, and the environment lasts as
        // long as the process. Without this, one row with parallel chunks would switch them on for
        // the tests after it.
        qunsetenv("FERNHOLD_PARALLEL_CHUNK");
        qunsetenv("FERNHOLD_LAZYOPS");
        const auto *docs = files().find(QStringLiteral("Docs"));
        // Docs does not exist yet before the first test. Later it is removed with everything in it
        // and made anew, so that a file left by one test can neither satisfy nor disturb the next.
        if (docs) {
            QVERIFY(files().remove(const_cast<Emulator::FileNode *>(docs), true));
        }
        QVERIFY(files().mkdir(QStringLiteral("Docs")));
    }

    void singleRequestUploadsTheWholeFile()
    {
        SyncFolder folder;
        const QByteArray content = pattern(5000);
        QVERIFY(folder.writeFile(QStringLiteral("Docs/a.bin"), content));
        auto item = folder.upItem(QStringLiteral("Docs/a.bin"));

        const auto outcome = folder.run(_account, {item});
        QVERIFY(outcome.ended);
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(serverContent(QStringLiteral("Docs/a.bin")), content);

        const auto requests = puts();
        // One request in total: the file of 5000 bytes stays below the default chunk size, and
        // nothing may be sent twice.
        QCOMPARE(requests.size(), 1);
        const auto &put = requests.first();
        QVERIFY(put.url.path().endsWith(QStringLiteral("/Docs/a.bin")));
        QCOMPARE(put.header("X-FH-Mtime"), QByteArray::number(item->_modtime));
        QCOMPARE(put.header("FH-Total-Length"), QByteArray("5000"));
        QCOMPARE(put.header("FH-Checksum"), sha1Header(content));
        QCOMPARE(put.header("Content-Type"), QByteArray("application/octet-stream"));
        // The header is empty when it is absent, so these two lines hold that the request neither
        // passes for a chunk nor claims to replace a known version of the file.
        QVERIFY(!put.header("FH-Chunked").size());
        QVERIFY(!put.header("If-Match").size());

        // What the journal keeps is what the server answered.
        const auto *node = files().find(QStringLiteral("Docs/a.bin"));
        SyncJournalFileRecord record;
        QVERIFY(folder.journal().getFileRecord(QStringLiteral("Docs/a.bin"), &record));
        QVERIFY(record.isValid());
        QCOMPARE(record._etag, node->etag);
        // The server's tree holds a short file id, while the journal keeps the long form that the
        // server puts in its answers, so the node's id is converted before the comparison.
        QCOMPARE(record._fileId, _server->state().longFileId(node->fileId).toLatin1());
        QCOMPARE(record._checksumHeader, sha1Header(content));
        QCOMPARE(record._modtime, item->_modtime);
        // Resume data left behind after a finished upload would make the next run continue a
        // transfer that no longer exists.
        QVERIFY(!folder.journal().getUploadInfo(QStringLiteral("Docs/a.bin"))._valid);
    }

    // Another origin's word that it stored the file is never taken, however
    // the answer reaches the upload: here without a redirect, from the
    // address the account left while the request was under way.
    void anAnswerFromAnotherOriginIsNoUpload()
    {
        SyncFolder folder;
        QVERIFY(folder.writeFile(QStringLiteral("Docs/a.bin"), pattern(5000)));
        auto item = folder.upItem(QStringLiteral("Docs/a.bin"));
        // Holds the answer to one PUT. The number returned names this fault, so the helper can
        // tell when the request has arrived and change the account's address at that point.
        const int held = _server->addFault(Fault::on("PUT", QStringLiteral("*/Docs/a.bin")).heldBack().once());
        QObject scope;
        answerFromAnotherOriginOnceHeld(*_server, _account, held, &scope);

        const auto outcome = folder.run(_account, {item});
        QVERIFY(outcome.ended);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        // The error has to name the address that answered, which is the one the account had when
        // the request was sent.
        const QString answered = ServerEmulator::davUrl(_url, QStringLiteral("alice")).toString() + QStringLiteral("Docs/a.bin");
        QCOMPARE(item->_errorString,
            QStringLiteral("The answer came from \"%1\", not from the account's server; the change is not taken as done.").arg(answered));
        SyncJournalFileRecord record;
        QVERIFY(folder.journal().getFileRecord(QStringLiteral("Docs/a.bin"), &record));
        // An entry in the journal would make the next run take the file for uploaded; without one
        // it is still new and goes up again.
        QVERIFY(!record.isValid());
    }

    // A file of no bytes has no content to split into chunks, yet it still needs a request, as the
    // file would otherwise not come into being on the server.
    void emptyFileIsOneRequest()
    {
        SyncFolder folder;
        QVERIFY(folder.writeFile(QStringLiteral("Docs/empty"), QByteArray()));
        auto item = folder.upItem(QStringLiteral("Docs/empty"));
        QVERIFY(folder.run(_account, {item}, 1000).ended);

        QCOMPARE(item->_status, SyncFileItem::Success);
        const auto requests = puts();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("FH-Total-Length"), QByteArray("0"));
        QVERIFY(requests.first().header("FH-Chunked").isEmpty());
        // Checks that the node exists; comparing content would say less here, as there is none.
        QVERIFY(files().find(QStringLiteral("Docs/empty")));
    }

    void discoveryChecksumIsUsedAsItIs()
    {
        SyncFolder folder;
        QVERIFY(folder.writeFile(QStringLiteral("Docs/a.bin"), pattern(100)));
        auto item = folder.upItem(QStringLiteral("Docs/a.bin"));
        // Not the file's checksum: only a checksum taken over unread shows up.
        item->_checksumHeader = "SHA1:0123456789abcdef0123456789abcdef01234567";
        // A server that takes the preferred type for transmission too.
        auto account = makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        // The item's checksum is of type SHA1, and this account's server names the same type as
        // the one it prefers for uploads. That match is what allows the value from discovery to be
        // sent unchanged.
        setUpAccount(account, {.capabilities = QVariantMap{{QStringLiteral("checksums"),
            QVariantMap{{QStringLiteral("supportedTypes"), QVariantList{QStringLiteral("SHA1")}},
                {QStringLiteral("preferredUploadType"), QStringLiteral("SHA1")}}}}});
        QVERIFY(folder.run(account, {item}).ended);
        // The made-up value arriving here proves that the file was not hashed a second time; a
        // fresh checksum of the 100 bytes would differ.
        QCOMPARE(puts().first().header("FH-Checksum"), QByteArray("SHA1:0123456789abcdef0123456789abcdef01234567"));
    }

    // An etag of "server" stands for the ETag the server really has, which requestHeaders() puts
    // in its place because it is not known here. Headers named in neither list are not looked at,
    // so a row pins down just what its title says.
    void requestHeaders_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<bool>("withConflict");
        QTest::addColumn<QByteArray>("lazyOps");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");

        const QStringList conflictHeaders{QStringLiteral("FH-Conflict"), QStringLiteral("FH-ConflictBaseFileId"),
            QStringLiteral("FH-ConflictBaseMtime"), QStringLiteral("FH-ConflictBaseEtag"), QStringLiteral("FH-ConflictInitialBasePath")};
        QTest::newRow("a changed file names the ETag it replaces")
            << int(REZIR_INSTRUCTION_SYNC) << QByteArray("server") << false << QByteArray()
            << QStringList{QStringLiteral("If-Match")} << conflictHeaders + QStringList{QStringLiteral("FH-LazyOps")};
        // The item carries the server's real ETag in this row, so it is the instruction that keeps
        // If-Match out and not a missing value.
        QTest::newRow("a new file never carries If-Match")
            << int(REZIR_INSTRUCTION_NEW) << QByteArray("server") << false << QByteArray()
            << QStringList() << QStringList{QStringLiteral("If-Match")};
        QTest::newRow("the placeholder ETag is no ETag")
            << int(REZIR_INSTRUCTION_SYNC) << QByteArray("empty_etag") << false << QByteArray()
            << QStringList() << QStringList{QStringLiteral("If-Match")};
        QTest::newRow("a type change deletes first and sends no If-Match")
            << int(REZIR_INSTRUCTION_TYPE_CHANGE) << QByteArray("server") << false << QByteArray()
            << QStringList() << QStringList{QStringLiteral("If-Match")};
        // The base time is unknown because requestHeaders() leaves it unset in the conflict
        // record. It has to be left out of the request rather than sent as a number that would
        // pass for a real time.
        QTest::newRow("a new conflict copy names its base, without the unknown base time, and replaces nothing")
            << int(REZIR_INSTRUCTION_NEW) << QByteArray() << true << QByteArray()
            << QStringList{QStringLiteral("FH-Conflict"), QStringLiteral("FH-ConflictBaseFileId"), QStringLiteral("FH-ConflictBaseEtag"),
                   QStringLiteral("FH-ConflictInitialBasePath"), QStringLiteral("If-None-Match")}
            << QStringList{QStringLiteral("FH-ConflictBaseMtime")};
        QTest::newRow("lazy operations asked for with a non-zero number")
            << int(REZIR_INSTRUCTION_NEW) << QByteArray() << false << QByteArray("1")
            << QStringList{QStringLiteral("FH-LazyOps")} << QStringList();
        // Together with the next row this fixes how the variable is read: it has to be a number
        // other than zero, so being set is not enough.
        QTest::newRow("zero asks for no lazy operations")
            << int(REZIR_INSTRUCTION_NEW) << QByteArray() << false << QByteArray("0")
            << QStringList() << QStringList{QStringLiteral("FH-LazyOps")};
        QTest::newRow("a word asks for no lazy operations")
            << int(REZIR_INSTRUCTION_NEW) << QByteArray() << false << QByteArray("yes")
            << QStringList() << QStringList{QStringLiteral("FH-LazyOps")};
    }

    void requestHeaders()
    {
        QFETCH(int, instruction);
        QFETCH(QByteArray, etag);
        QFETCH(bool, withConflict);
        QFETCH(QByteArray, lazyOps);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);

        SyncFolder folder;
        // Written in every row, since it yields the real ETag that the rows with "server" need,
        // and it gives the type change something to delete.
        const QByteArray oldEtag = files().writeFile(QStringLiteral("Docs/a.bin"), "old content")->etag;
        if (withConflict) {
            // A copy goes up under a name the server does not hold.
            QVERIFY(files().remove(files().find(QStringLiteral("Docs/a.bin")), true));
        }
        QVERIFY(folder.writeFile(QStringLiteral("Docs/a.bin"), pattern(300)));
        auto item = folder.upItem(QStringLiteral("Docs/a.bin"), SyncInstructions(instruction));
        // Rows with another value, such as "empty_etag" or nothing, hand it to the item as it is.
        item->_etag = etag == "server" ? oldEtag : etag;
        if (withConflict) {
            // The upload learns that the file is a conflict copy from this record, found by the
            // path, so it has to be in the journal before the run. The file name alone looks like
            // any other.
            ConflictRecord record;
            record.path = "Docs/a.bin";
            record.baseFileId = "00000007oc";
            record.baseEtag = "baseetag";
            record.basePath = "Docs/base.bin";
            folder.journal().setConflictRecord(record);
        }
        if (!lazyOps.isEmpty()) {
            // Set before the run so that the upload sees it; init() removes it again before the
            // next row.
            qputenv("FERNHOLD_LAZYOPS", lazyOps);
        }

        QVERIFY(folder.run(_account, {item}).ended);
        QCOMPARE(item->_status, SyncFileItem::Success);
        const auto requests = puts();
        // A single PUT, so the checks below cannot pick the wrong one, and a type change still
        // uploads the file just once after its delete.
        QCOMPARE(requests.size(), 1);
        const auto &put = requests.first();
        for (const QString &name : present) {
            QVERIFY2(has(put, name.toLatin1()), qPrintable(name));
        }
        for (const QString &name : absent) {
            QVERIFY2(!has(put, name.toLatin1()), qPrintable(name));
        }
        if (present.contains(QStringLiteral("If-Match"))) {
            // The item keeps the ETag without quotes, while HTTP wants it quoted in If-Match, so
            // the quotes are added for the comparison.
            QCOMPARE(put.header("If-Match"), '"' + oldEtag + '"');
        }
        if (withConflict) {
            // With "*" the server accepts the PUT just when nothing exists under that name.
            QCOMPARE(put.header("If-None-Match"), QByteArray("*"));
            QCOMPARE(put.header("FH-Conflict"), QByteArray("1"));
            QCOMPARE(put.header("FH-ConflictBaseFileId"), QByteArray("00000007oc"));
            QCOMPARE(put.header("FH-ConflictInitialBasePath"), QByteArray("Docs/base.bin"));
        }
        // What the file replaces goes before the upload (looked at first).
        const auto toFile = requestsTo(*_server, QStringLiteral("/Docs/a.bin"));
        // The first position of each method in the requests for this path; -1 means that there was
        // none.
        qsizetype deleteAt = -1;
        qsizetype putAt = -1;
        for (qsizetype i = 0; i < toFile.size(); ++i) {
            if (toFile.at(i).method == "DELETE" && deleteAt < 0) {
                deleteAt = i;
            } else if (toFile.at(i).method == "PUT" && putAt < 0) {
                putAt = i;
            }
        }
        // Compares two truth values, so it checks both ways. For a type change, a DELETE at 1 and
        // a PUT at 2 give true on both sides. In the other rows deleteAt stays -1, which gives
        // false, and a DELETE before the upload would fail the row.
        QCOMPARE(deleteAt >= 0 && deleteAt < putAt, instruction == REZIR_INSTRUCTION_TYPE_CHANGE);
    }

    // A conflict copy's name was free here, which tells nothing of the
    // server: another device's copy that took the name there meanwhile is
    // never replaced, in one request or in chunks.
    void aNewConflictCopyNeverReplacesAServerFile_data()
    {
        QTest::addColumn<qint64>("chunkSize");
        QTest::newRow("in one request") << 100LL * 1024 * 1024;
        // With 300 bytes to send, a chunk size of 100 gives three chunks, so the rule also has to
        // hold for the request that puts the file together.
        QTest::newRow("in chunks") << 100LL;
    }

    void aNewConflictCopyNeverReplacesAServerFile()
    {
        QFETCH(qint64, chunkSize);

        SyncFolder folder;
        const QString copy = QStringLiteral("Docs/a (conflicted copy 2024-03-05 140709).bin");
        // Placed on the server alone: the local side has no journal entry for it, just as if
        // another device had uploaded it since the last discovery.
        files().writeFile(copy, "the other device's copy");
        QVERIFY(folder.writeFile(copy, pattern(300)));
        ConflictRecord record;
        record.path = copy.toUtf8();
        record.basePath = "Docs/a.bin";
        folder.journal().setConflictRecord(record);
        auto item = folder.upItem(copy);

        const auto outcome = folder.run(_account, {item}, chunkSize);
        QVERIFY(outcome.ended);
        QVERIFY(item->_status != SyncFileItem::Success);
        // The status for a failed precondition: the name is taken, so the condition that nothing
        // may exist there does not hold.
        QCOMPARE(item->_httpErrorCode, 412);
        QCOMPARE(serverContent(copy), QByteArray("the other device's copy"));
        // The next run finds both and keeps both.
        QVERIFY(outcome.needsAnotherSync);
    }

    void tooRecentlyModified_data()
    {
        // Negative numbers lie in the future. The rows enclose the window from both sides: the
        // limit for past times lies above one second and not above three, the one for future times
        // is at least five seconds and below twenty.
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<bool>("tooRecent");
        QTest::newRow("a file modified a second ago is still being written") << qint64(1) << true;
        QTest::newRow("a file modified three seconds ago is not") << qint64(3) << false;
        QTest::newRow("a file five seconds in the future waits as well") << qint64(-5) << true;
        // Such a file must not wait, because with a clock that is far off it could stay in the
        // future for a long time and would be put off in run after run.
        QTest::newRow("a file twenty seconds in the future has a clock that is off") << qint64(-20) << false;
    }

    // Asks the rule directly with an item that has nothing but a time; neither server nor file is
    // involved.
    void tooRecentlyModified()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(bool, tooRecent);
        SyncFileItem item;
        item._modtime = QDateTime::currentSecsSinceEpoch() - secondsAgo;
        QCOMPARE(PropagateUploadFileCommon::fileChangedTooRecently(item), tooRecent);
    }

    void recentlyModifiedFileWaits()
    {
        SyncFolder folder;
        // Far enough ahead that no slow machine lets it age past the rule.
        QVERIFY(folder.writeFile(QStringLiteral("Docs/a.bin"), pattern(10), QDateTime::currentSecsSinceEpoch() + 5));
        auto item = folder.upItem(QStringLiteral("Docs/a.bin"));
        const auto outcome = folder.run(_account, {item});
        QVERIFY(outcome.ended);
        // A soft error together with another sync means that the file is put off, not given up.
        // Nothing may have been sent, since the content could still be changing.
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(item->_errorString, QStringLiteral("Local file changed during sync."));
        QVERIFY(outcome.needsAnotherSync);
        QVERIFY(puts().isEmpty());
    }

    void changeOfTheTimeBeforeTheUploadStartsWaitsForTheNextRun()
    {
        SyncFolder folder;
        QVERIFY(folder.writeFile(QStringLiteral("Docs/a.bin"), pattern(3000)));
        auto item = folder.upItem(QStringLiteral("Docs/a.bin"));
        const QString localFile = folder.localPath(QStringLiteral("Docs/a.bin"));
        const qint64 discoveredModtime = item->_modtime;

        // The checksum is computed on the thread pool, held here until the
        // file was saved again: after the upload read the file's time, before
        // it sends anything.
        auto *pool = QThreadPool::globalInstance();
        // The pool is shared by the whole process, so its size is remembered here and put back at
        // the end.
        const int threads = pool->maxThreadCount();
        pool->setMaxThreadCount(1);
        QSemaphore release;
        // With a single thread, this task keeps the checksum waiting in the queue. The limit of 30
        // seconds frees the thread even if nobody releases the semaphore.
        pool->start([&release] { release.tryAcquire(1, 30000); });
        bool changed = false;
        const auto outcome = folder.run(_account, {item}, 100LL * 1024 * 1024, {}, [&](FernholdPropagator &propagator) {
            // The active job shows that the upload has begun and is now waiting for its checksum.
            // Just then the time is changed. It is moved back by a minute rather than forward, so
            // that the file stays old enough and the rule about recent changes cannot be what
            // stops it.
            changed = QTest::qWaitFor([&propagator] { return !propagator._activeJobList.isEmpty(); }, 30000)
                && FileSystem::setModTime(localFile, discoveredModtime - 60);
            // Released whether or not the change worked; otherwise the checksum, and with it the
            // run, would wait for the task's own time limit.
            release.release();
        });
        // The blocking task uses the local semaphore, so it must have ended before this function
        // returns. Both lines come before the checks, since a failing QVERIFY returns at once and
        // would leave the pool at one thread.
        pool->waitForDone();
        pool->setMaxThreadCount(threads);
        QVERIFY(changed);
        QVERIFY(outcome.ended);

        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(item->_errorString, QStringLiteral("Local file changed during syncing. It will be resumed."));
        QVERIFY(outcome.needsAnotherSync);
        // The content is unchanged and just the time differs, but that is enough: the upload stops
        // before its first PUT.
        QVERIFY(puts().isEmpty());
    }

    // The lengths are the expected body sizes in order of the chunks, for a chunk size of 1000. A
    // list with a single entry means a plain upload without chunks.
    void olderChunking_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<qint64>>("chunkLengths");
        QTest::newRow("a file as large as the chunk size goes in one request") << qint64(1000) << QList<qint64>{1000};
        QTest::newRow("one byte more makes two chunks, the second of one byte") << qint64(1001) << QList<qint64>{1000, 1};
        // 3000 divides evenly by 1000, and no empty fourth chunk may follow.
        QTest::newRow("three full chunks end with a full chunk") << qint64(3000) << QList<qint64>{1000, 1000, 1000};
    }

    void olderChunking()
    {
        QFETCH(qint64, size);
        QFETCH(QList<qint64>, chunkLengths);
        SyncFolder folder;
        const QByteArray content = pattern(size);
        QVERIFY(folder.writeFile(QStringLiteral("Docs/big.bin"), content));
        auto item = folder.upItem(QStringLiteral("Docs/big.bin"));
        QVERIFY(folder.run(_account, {item}, 1000).ended);

        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(serverContent(QStringLiteral("Docs/big.bin")), content);
        const auto requests = puts();
        QCOMPARE(requests.size(), chunkLengths.size());
        // The three numbers are the transfer's number, the count of chunks and the index of this
        // chunk from zero. The second of two chunks ends in "-2-1".
        static const QRegularExpression chunkName(QStringLiteral("/Docs/big\\.bin-chunking-(\\d+)-(\\d+)-(\\d+)$"));
        for (int i = 0; i < requests.size(); ++i) {
            const auto &put = requests.at(i);
            QCOMPARE(put.header("FH-Total-Length"), QByteArray::number(size));
            // Expected for the plain request as well, which is why these two checks stand before
            // the branch for a single request.
            QCOMPARE(put.header("FH-Chunk-Size"), QByteArray("1000"));
            if (chunkLengths.size() == 1) {
                QVERIFY(put.url.path().endsWith(QStringLiteral("/Docs/big.bin")));
                QVERIFY(!has(put, "FH-Chunked"));
                continue;
            }
            const auto match = chunkName.match(put.url.path());
            QVERIFY2(match.hasMatch(), qPrintable(put.url.path()));
            QCOMPARE(match.captured(2).toInt(), chunkLengths.size());
            // Holds for a new upload sent in order, where the position of the request is also the
            // chunk's index; a resumed upload starts elsewhere.
            QCOMPARE(match.captured(3).toInt(), i);
            QCOMPARE(put.header("FH-Chunked"), QByteArray("1"));
            QCOMPARE(qint64(put.body.size()), chunkLengths.at(i));
            // Only the request that completes the file carries the checksum.
            QCOMPARE(has(put, "FH-Checksum"), i == requests.size() - 1);
        }
        // Resume data is written while chunks go up and has to be gone once the file is complete.
        QVERIFY(!folder.journal().getUploadInfo(QStringLiteral("Docs/big.bin"))._valid);
    }

    void resumedUploadStartsAtTheStoredChunk()
    {
        SyncFolder folder;
        const QByteArray content = pattern(4500);
        QVERIFY(folder.writeFile(QStringLiteral("Docs/big.bin"), content));
        auto item = folder.upItem(QStringLiteral("Docs/big.bin"));
        // Describes an interrupted transfer whose next chunk is 3. Its time and size are the
        // item's own, so it belongs to the file as it is now and may be continued.
        SyncJournalDb::UploadInfo stored;
        stored._valid = true;
        stored._chunk = 3;
        stored._transferid = 4242;
        stored._modtime = item->_modtime;
        stored._size = item->_size;
        folder.journal().setUploadInfo(QStringLiteral("Docs/big.bin"), stored);

        QVERIFY(folder.run(_account, {item}, 1000).ended);
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(serverContent(QStringLiteral("Docs/big.bin")), content);

        QStringList names;
        for (const auto &put : puts()) {
            names.append(put.url.path().section(QLatin1Char('/'), -1));
        }
        // The number in the name is the transfer id combined with the chunk size by exclusive or:
        // 4242 ^ 1000 is 4986. Another chunk size gives another name, so chunks cut at different
        // places do not mix. The 4500 bytes make five chunks, the last of 500 bytes.
        const QString prefix = QStringLiteral("big.bin-chunking-%1-5-").arg(4242u ^ 1000u);
        // The upload starts at the stored chunk and wraps around: 3, 4, then 0, 1, 2. The earlier
        // chunks are sent too, so the file becomes whole even though this server has not seen any
        // of them.
        QCOMPARE(names, (QStringList{prefix + QLatin1Char('3'), prefix + QLatin1Char('4'), prefix + QLatin1Char('0'),
                            prefix + QLatin1Char('1'), prefix + QLatin1Char('2')}));
        // The second request carries chunk 4, the one with the highest index, and the checksum
        // goes with it although three chunks still follow.
        QVERIFY(has(puts().at(1), "FH-Checksum"));
    }

    // An empty env leaves the variable unset, so that row shows what is decided from the server
    // alone.
    void parallelChunks_data()
    {
        QTest::addColumn<QByteArray>("env");
        QTest::addColumn<bool>("disabledByServer");
        QTest::addColumn<bool>("parallel");
        QTest::newRow("the variable allows parallel chunks on any server") << QByteArray("1") << false << true;
        QTest::newRow("\"0\" keeps them in order") << QByteArray("0") << false << false;
        QTest::newRow("\"false\" keeps them in order") << QByteArray("false") << false << false;
        QTest::newRow("a server without parallel chunks wins over the variable") << QByteArray("1") << true << false;
        QTest::newRow("a server whose version is not known gets none") << QByteArray() << false << false;
    }

    void parallelChunks()
    {
        QFETCH(QByteArray, env);
        QFETCH(bool, disabledByServer);
        QFETCH(bool, parallel);
        if (!env.isEmpty()) {
            qputenv("FERNHOLD_PARALLEL_CHUNK", env);
        }
        auto account = makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        if (disabledByServer) {
            // Changes the capabilities of this row's own account, so the other rows and tests are
            // not affected.
            setUpAccount(account, {.capabilities = QVariantMap{
                {QStringLiteral("dav"), QVariantMap{{QStringLiteral("chunkingParallelUploadDisabled"), true}}}}});
        }

        SyncFolder folder;
        QVERIFY(folder.writeFile(QStringLiteral("Docs/big.bin"), pattern(5000)));
        auto item = folder.upItem(QStringLiteral("Docs/big.bin"));
        // The first chunk fails, late. Chunks sent in parallel are on their
        // way by then; chunks sent in order never leave.
        _server->addFault(Fault::on("PUT", QStringLiteral("*-chunking-*-5-0")).withStatus(500).withDelay(5000));

        QVERIFY(folder.run(account, {item}, 1000).ended);
        // The error of the first chunk is the item's error in both modes; the rows differ in how
        // many PUTs had left by then.
        QCOMPARE(int(item->_httpErrorCode), 500);
        if (parallel) {
            // As many as the transfer limit allows (three here), never the last.
            QVERIFY(puts().size() >= 3);
            for (const auto &put : puts()) {
                // Of the five chunks the last has index 4. It must wait until the others are
                // through, because it is the one that completes the file.
                QVERIFY(!put.url.path().endsWith(QStringLiteral("-5-4")));
            }
        } else {
            // Chunk 1 would have left after chunk 0 was answered, and that answer was an error.
            QCOMPARE(puts().size(), 1);
        }
    }

    void failedChunkIsReportedOverTheChunksItCancels()
    {
        qputenv("FERNHOLD_PARALLEL_CHUNK", "1");
        SyncFolder folder;
        QVERIFY(folder.writeFile(QStringLiteral("Docs/big.bin"), pattern(5000)));
        auto item = folder.upItem(QStringLiteral("Docs/big.bin"));
        // The second and third chunks are still on their way when the first
        // is refused; the refusal cancels them.
        _server->addFault(Fault::on("PUT", QStringLiteral("*-chunking-*-5-0")).withStatus(507).withDelay(500));
        // The delay of 30 seconds against half a second for the refusal makes sure that these
        // chunks have no answer of their own yet when they are cancelled.
        _server->addFault(Fault::on("PUT", QStringLiteral("*-chunking-*-5-1")).withDelay(30000));
        _server->addFault(Fault::on("PUT", QStringLiteral("*-chunking-*-5-2")).withDelay(30000));

        const auto outcome = folder.run(_account, {item}, 1000);
        QVERIFY(outcome.ended);
        QCOMPARE(item->_status, SyncFileItem::DetailError);
        // The cancelled chunks end with errors as well. If one of them overwrote the item's error,
        // the full folder would be reported as a cancelled request.
        QCOMPARE(int(item->_httpErrorCode), 507);
        // One byte less than the whole file of 5000 bytes, not less than the chunk of 1000 that
        // was refused: what did not fit is the file.
        QCOMPARE(outcome.quotaGuesses.value(QStringLiteral("Docs")), qint64(4999));
    }

    void changeDuringTheLastRequestIsNotCommittedAsWhole()
    {
        SyncFolder folder;
        const QByteArray content = pattern(3000);
        QVERIFY(folder.writeFile(QStringLiteral("Docs/a.bin"), content));
        auto item = folder.upItem(QStringLiteral("Docs/a.bin"));
        const qint64 uploadedModtime = item->_modtime;

        // The user saves the file again while the server stores the upload.
        const QString localFile = folder.localPath(QStringLiteral("Docs/a.bin"));
        bool changed = false;
        // The signal comes while the server stores the file and before the client has its answer,
        // which is the moment this test needs. It can come more than once in a run, so changed
        // lets the file be written just one time.
        auto connection = connect(&_server->state(), &Emulator::ServerState::filesChanged, this, [&] {
            if (!changed && files().find(QStringLiteral("Docs/a.bin"))) {
                changed = true;
                // Size and time both differ from what was uploaded. The new time is still almost
                // an hour ago, so the change is noticed for what it is and not because the file is
                // too recent.
                QVERIFY(Fixtures::writeFile(localFile, pattern(3100, 1)));
                QVERIFY(FileSystem::setModTime(localFile, uploadedModtime + 60));
            }
        });
        const auto outcome = folder.run(_account, {item});
        // The lambda refers to local variables, but its context object is the test class, which
        // lives on. The connection therefore has to go before the first check that could return
        // from this function.
        disconnect(connection);
        QVERIFY(outcome.ended);
        QVERIFY(changed);

        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(item->_errorString, QStringLiteral("Local file changed during sync."));
        QVERIFY(outcome.needsAnotherSync);
        // The journal knows the server's copy is ours, so the next run uploads
        // the new content instead of seeing a conflict, and it claims no
        // content for it, so nothing takes the changed file for uploaded.
        SyncJournalFileRecord record;
        QVERIFY(folder.journal().getFileRecord(QStringLiteral("Docs/a.bin"), &record));
        QVERIFY(record.isValid());
        QCOMPARE(record._etag, files().find(QStringLiteral("Docs/a.bin"))->etag);
        QVERIFY(record._checksumHeader.isEmpty());
        // At least one of the two has to differ from the file on disk, since the next discovery
        // compares them to find the file changed.
        QVERIFY(record._modtime != FileSystem::getModTime(localFile) || record._fileSize != FileSystem::getSize(localFile));
    }

    // The file has 4 MiB, so the first row sends it whole and the second in four chunks of 1 MiB.
    void aFileThatShrinksWhileItIsSentFailsAndIsTriedAgain_data()
    {
        QTest::addColumn<qint64>("chunkSize");
        QTest::newRow("in one request") << qint64(100) * 1024 * 1024;
        QTest::newRow("in chunks of the older kind") << qint64(1024) * 1024;
    }
    void aFileThatShrinksWhileItIsSentFailsAndIsTriedAgain()
    {
        QFETCH(qint64, chunkSize);
        SyncFolder folder;
        QVERIFY(folder.writeFile(QStringLiteral("Docs/a.bin"), pattern(4 * 1024 * 1024)));
        auto item = folder.upItem(QStringLiteral("Docs/a.bin"));
        // Cut short once the first request is built, before its body is read.
        Fixtures::OnFirstChildOfType<PUTFileJob> cut([&](PUTFileJob *) {
            // What is left, 1000 bytes, is less than even the first chunk of 1 MiB, so the first
            // request of either row runs out of data before its announced length.
            QVERIFY(QFile::resize(folder.localPath(QStringLiteral("Docs/a.bin")), 1000));
        });
        // Set to 90 seconds, below the 120 that run() waits, so a hanging upload is reported by
        // this message first.
        Fixtures::StuckWatchdog watchdog(std::chrono::seconds(90), "an upload whose file shrank never ended");

        const auto outcome = folder.run(_account, {item}, chunkSize);
        QVERIFY(outcome.ended);
        // Shows that the file was really cut; otherwise the checks below would judge an ordinary
        // upload.
        QVERIFY(cut.acted());
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(item->_errorString, QStringLiteral("Local file changed during sync."));
        QVERIFY(outcome.needsAnotherSync);
        // The part that was sent must not appear on the server as the file.
        QVERIFY(!files().find(QStringLiteral("Docs/a.bin")));
        SyncJournalFileRecord record;
        QVERIFY(folder.journal().getFileRecord(QStringLiteral("Docs/a.bin"), &record));
        QVERIFY(!record.isValid());
    }

    // An empty error string means that the message is not compared, because it then holds text
    // that the row does not fix. The status is passed as an int since the column is declared as
    // one.
    void failedRequests_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("errorString");

        QTest::newRow("a path the server finds invalid is the file name's fault")
            << 400
            << QByteArray("<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                          "<s:exception>FH\\Connector\\Sabre\\Exception\\InvalidPath</s:exception><s:message>bad</s:message></d:error>")
            << int(SyncFileItem::FileNameInvalidOnServer) << QStringLiteral("Unable to upload an item with invalid characters");
        QTest::newRow("another bad request keeps its classified status")
            << 400
            << QByteArray("<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                          "<s:exception>Sabre\\DAV\\Exception\\BadRequest</s:exception><s:message>bad</s:message></d:error>")
            << int(SyncFileItem::NormalError) << QString();
        // The number is the size of the file that failedRequests() writes, formatted with the
        // locale set in initTestCase().
        QTest::newRow("a full folder is a detail error with the size")
            << 507 << QByteArray() << int(SyncFileItem::DetailError) << QStringLiteral("Upload of 1,000 B exceeds the quota for the folder");
    }

    void failedRequests()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, errorString);
        SyncFolder folder;
        QVERIFY(folder.writeFile(QStringLiteral("Docs/a.bin"), pattern(1000)));
        auto item = folder.upItem(QStringLiteral("Docs/a.bin"));
        // Stays in force for the whole run, so a second attempt within it would get the same
        // answer.
        _server->addFault(Fault::on("PUT", QStringLiteral("*/Docs/a.bin")).withStatus(httpStatus, body, "application/xml; charset=utf-8"));

        const auto outcome = folder.run(_account, {item});
        QVERIFY(outcome.ended);
        QCOMPARE(int(item->_status), status);
        QCOMPARE(int(item->_httpErrorCode), httpStatus);
        if (!errorString.isEmpty()) {
            QCOMPARE(item->_errorString, errorString);
        }
        if (httpStatus == 507) {
            // Nothing of this size fits into the folder any more.
            QCOMPARE(outcome.quotaGuesses.value(QStringLiteral("Docs")), qint64(999));
        }
        if (httpStatus == 400) {
            // Known when the item is reported, so the report can name it.
            QCOMPARE(outcome.exceptionAtCompletion.value(QStringLiteral("Docs/a.bin")),
                QString::fromUtf8(body.mid(body.indexOf("<s:exception>") + 13).split('<').first()));
        }
    }

    void knownQuotaRefusesBeforeSending()
    {
        SyncFolder folder;
        QVERIFY(folder.writeFile(QStringLiteral("Docs/fits.bin"), pattern(999)));
        QVERIFY(folder.writeFile(QStringLiteral("Docs/toolarge.bin"), pattern(1000)));
        auto fits = folder.upItem(QStringLiteral("Docs/fits.bin"));
        auto tooLarge = folder.upItem(QStringLiteral("Docs/toolarge.bin"));
        // The spy needs the propagator, which run() creates and destroys itself. It is therefore
        // made in the callback and kept on the heap, so that its count can be read after the run.
        QSignalSpy *insufficient = nullptr;
        const auto outcome = folder.run(_account, {fits, tooLarge}, 100LL * 1024 * 1024, [&insufficient](FernholdPropagator &propagator) {
            // The two sizes lie on either side of the limit: 999 bytes still fit into a guess of
            // 999, and 1000 do not.
            propagator._folderQuotaGuesses.insert(QStringLiteral("Docs"), 999);
            insufficient = new QSignalSpy(&propagator, &FernholdPropagator::insufficientRemoteStorage);
        });
        QVERIFY(outcome.ended);
        QCOMPARE(insufficient->count(), 1);
        delete insufficient;
        QCOMPARE(fits->_status, SyncFileItem::Success);
        QCOMPARE(tooLarge->_status, SyncFileItem::DetailError);
        // The item carries the status of a full folder although the server was not asked; the
        // single PUT below is the one for the other file.
        QCOMPARE(int(tooLarge->_httpErrorCode), 507);
        QCOMPARE(puts().size(), 1);
        QVERIFY(puts().first().url.path().endsWith(QStringLiteral("/fits.bin")));
    }

    void preconditionFailureDropsTheStaleLock()
    {
        SyncFolder folder;
        QVERIFY(folder.writeFile(QStringLiteral("Docs/a.bin"), pattern(10)));
        auto item = folder.upItem(QStringLiteral("Docs/a.bin"), REZIR_INSTRUCTION_SYNC);
        // An ETag the server does not have, sent in If-Match because the item is a change to a
        // known file.
        item->_etag = "gone";
        SyncJournalFileRecord record;
        record._path = "Docs/a.bin";
        record._type = ItemTypeFile;
        record._modtime = 1;
        record._etag = "gone";
        // The lock stands both in the journal and on the item, as after a discovery that read it
        // from there, and both have to be cleared after the failure.
        record._lockstate._locked = true;
        record._lockstate._lockToken = QStringLiteral("stale-token");
        QVERIFY(folder.journal().setFileRecord(record));
        item->_lockToken = QStringLiteral("stale-token");
        item->_locked = SyncFileItemEnums::LockStatus::LockedItem;

        // The file changed on the server: the If-Match fails with 412.
        files().writeFile(QStringLiteral("Docs/a.bin"), "someone else's");
        const auto outcome = folder.run(_account, {item});
        QVERIFY(outcome.ended);
        QCOMPARE(int(item->_httpErrorCode), 412);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QVERIFY(outcome.needsAnotherSync);
        // A token that stayed would be sent again with the next attempt and could make that fail
        // for the same reason.
        QVERIFY(item->_lockToken.isEmpty());
        QVERIFY(folder.journal().getFileRecord(QStringLiteral("Docs/a.bin"), &record));
        QVERIFY(record._lockstate._lockToken.isEmpty());
        QVERIFY(!record._lockstate._locked);
        // The failed condition has kept the other content; what to do about it is left to the next
        // sync.
        QCOMPARE(serverContent(QStringLiteral("Docs/a.bin")), QByteArray("someone else's"));
    }

    void repeatedResettingErrorsDropTheTransfer()
    {
        SyncFolder folder;
        QVERIFY(folder.writeFile(QStringLiteral("Docs/big.bin"), pattern(2500)));
        // 2500 bytes make three chunks of 1000, 1000 and 500. The stored transfer has the time and
        // size of the file, so each attempt takes it up again instead of starting its own.
        SyncJournalDb::UploadInfo stored;
        stored._valid = true;
        stored._chunk = 1;
        stored._transferid = 99;
        stored._modtime = FileSystem::getModTime(folder.localPath(QStringLiteral("Docs/big.bin")));
        stored._size = 2500;
        folder.journal().setUploadInfo(QStringLiteral("Docs/big.bin"), stored);
        // Refuses the chunks of each attempt, as the fault is not limited to one use.
        _server->addFault(Fault::on("PUT", QStringLiteral("*/Docs/big.bin-chunking-*")).withStatus(412));

        for (int attempt = 1; attempt <= 4; ++attempt) {
            // A new item for each attempt, as each sync would make one. The count of failures must
            // therefore come from the journal, the one thing that carries over.
            auto item = folder.upItem(QStringLiteral("Docs/big.bin"));
            QVERIFY(folder.run(_account, {item}, 1000).ended);
            QCOMPARE(int(item->_httpErrorCode), 412);
            const auto info = folder.journal().getUploadInfo(QStringLiteral("Docs/big.bin"));
            if (attempt < 4) {
                QVERIFY(info._valid);
                // Attempts 1 to 3 leave counts of 1 to 3 and keep the transfer number, so a
                // passing trouble does not throw away the chunks already sent.
                QCOMPARE(info._errorCount, attempt);
                QCOMPARE(info._transferid, 99u);
            } else {
                // The fourth in a row: the next attempt starts a new transfer.
                QVERIFY(!info._valid);
            }
        }
    }

    void acceptedForLaterIsPolled()
    {
        SyncFolder folder;
        QVERIFY(folder.writeFile(QStringLiteral("Docs/a.bin"), pattern(10)));
        auto item = folder.upItem(QStringLiteral("Docs/a.bin"));
        // The body holds the ETag with its quotes, escaped for JSON, while the item and the
        // journal are expected to have it without them.
        _jobStatus->answers[QStringLiteral("a")] = "{\"status\":\"finished\",\"fileId\":\"00000099oc\",\"ETag\":\"\\\"polled\\\"\"}";
        // The 202 says that the server has not finished. Its own ETag differs from the job's, so
        // the checks below can tell which of the two was taken.
        _server->addFault(Fault::on("PUT", QStringLiteral("*/Docs/a.bin"))
                              .withStatus(202)
                              .withHeader("FH-JobStatus-Location", "/jobs/a")
                              .withHeader("ETag", "\"ignored\""));

        QVERIFY(folder.run(_account, {item}).ended);
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(item->_etag, QByteArray("polled"));
        SyncJournalFileRecord record;
        QVERIFY(folder.journal().getFileRecord(QStringLiteral("Docs/a.bin"), &record));
        QCOMPARE(record._etag, QByteArray("polled"));
        QCOMPARE(record._fileId, QByteArray("00000099oc"));
        // The job is noted in the journal while it is pending. An entry left after its end would
        // be polled again by a later run.
        QVERIFY(folder.journal().getPollInfos().isEmpty());
    }

    void unacknowledgedUploadFails_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("a single request answered without ETag") << qint64(10);
        // With the chunk size of 1000 used below, 1500 bytes make two chunks, so the missing ETag
        // is noticed on a request that completes the file in chunks.
        QTest::newRow("a last chunk answered without ETag") << qint64(1500);
    }

    void unacknowledgedUploadFails()
    {
        QFETCH(qint64, size);
        SyncFolder folder;
        QVERIFY(folder.writeFile(QStringLiteral("Docs/a.bin"), pattern(size)));
        auto item = folder.upItem(QStringLiteral("Docs/a.bin"));
        // The asterisk at the end lets the pattern fit the chunk names as well as the plain one. A
        // success status without an ETag is not enough: the journal would have nothing to
        // recognise the server's version by.
        _server->addFault(Fault::on("PUT", QStringLiteral("*/Docs/a.bin*")).withStatus(201));
        QVERIFY(folder.run(_account, {item}, 1000).ended);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(item->_errorString, QStringLiteral("The server did not acknowledge the last chunk. (No e-tag was present)"));
    }

    void acceptedWithoutPollLocationFails()
    {
        SyncFolder folder;
        QVERIFY(folder.writeFile(QStringLiteral("Docs/a.bin"), pattern(10)));
        auto item = folder.upItem(QStringLiteral("Docs/a.bin"));
        // The answer promises a later result but has no FH-JobStatus-Location, so there is nowhere
        // to ask and the upload must not count as done.
        _server->addFault(Fault::on("PUT", QStringLiteral("*/Docs/a.bin")).withStatus(202));
        QVERIFY(folder.run(_account, {item}).ended);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(item->_errorString, QStringLiteral("Poll URL missing"));
    }

    void tokenLockNamesTheResourceOfTheRequest_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<bool>("withIf");
        QTest::newRow("a changed file under the user's token lock sends the token") << int(REZIR_INSTRUCTION_SYNC) << true;
        QTest::newRow("a new file sends no lock token") << int(REZIR_INSTRUCTION_NEW) << false;
    }

    void tokenLockNamesTheResourceOfTheRequest()
    {
        QFETCH(int, instruction);
        QFETCH(bool, withIf);
        SyncFolder folder;
        // The space in the name is there for the comparison at the end, where the address has to
        // be percent-encoded.
        auto *node = files().writeFile(QStringLiteral("Docs/my file.bin"), "old");
        node->lock.locked = true;
        node->lock.ownerType = Emulator::LockInfo::TokenLock;
        node->lock.owner = QStringLiteral("alice");
        node->lock.token = QStringLiteral("tok-1");
        const QByteArray etag = node->etag;
        QVERIFY(folder.writeFile(QStringLiteral("Docs/my file.bin"), pattern(20)));
        auto item = folder.upItem(QStringLiteral("Docs/my file.bin"), SyncInstructions(instruction));
        item->_etag = etag;
        // The item repeats the lock that the node has. Both rows set it, so the instruction alone
        // decides whether the token is sent.
        item->_locked = SyncFileItemEnums::LockStatus::LockedItem;
        item->_lockOwnerType = SyncFileItemEnums::LockOwnerType::TokenLock;
        item->_lockToken = QStringLiteral("tok-1");

        QVERIFY(folder.run(_account, {item}).ended);
        // Lifted before the checks, which can return early, so that no locked file is left in the
        // folder that init() clears for the next test.
        node->lock = Emulator::LockInfo();
        const auto requests = puts();
        QCOMPARE(requests.size(), 1);
        // The row for a new file ends here: what the server makes of a PUT without the token to a
        // locked file is not part of it.
        if (!withIf) {
            QVERIFY(!has(requests.first(), "If"));
            return;
        }
        QCOMPARE(item->_status, SyncFileItem::Success);
        const QByteArray resource = ServerEmulator::davUrl(_url, QStringLiteral("alice")).toEncoded() + "Docs/my%20file.bin";
        // The If header of WebDAV may name the resource that its condition is about. It must be
        // the encoded address of this very request, since the token would otherwise be tested
        // against another resource.
        QCOMPARE(requests.first().header("If"), "<" + resource + "> (<opaquelocktoken:tok-1>)");
    }

    void asynchronousAbortLetsTheCompletingRequestFinish()
    {
        SyncFolder folder;
        const QByteArray content = pattern(2000);
        QVERIFY(folder.writeFile(QStringLiteral("Docs/a.bin"), content));
        auto item = folder.upItem(QStringLiteral("Docs/a.bin"));
        // The server has the whole file and answers late.
        _server->addFault(Fault::on("PUT", QStringLiteral("*/Docs/a.bin")).withDelay(1500));

        const auto outcome = folder.run(_account, {item}, 100LL * 1024 * 1024, {}, [this](FernholdPropagator &propagator) {
            // Waits until the file is in the server's tree, so the abort falls between the storing
            // and the late answer.
            QTRY_VERIFY_WITH_TIMEOUT(files().find(QStringLiteral("Docs/a.bin")), 60000);
            propagator.abort();
        });
        QVERIFY(outcome.ended);
        // Its answer was waited for and recorded.
        QCOMPARE(item->_status, SyncFileItem::Success);
        SyncJournalFileRecord record;
        QVERIFY(folder.journal().getFileRecord(QStringLiteral("Docs/a.bin"), &record));
        // Had the abort dropped the answer, the server would hold a file whose ETag the journal
        // does not know, and the next run would meet it as a foreign one.
        QCOMPARE(record._etag, files().find(QStringLiteral("Docs/a.bin"))->etag);
    }

    void asynchronousAbortStopsChunksThatCompleteNothing()
    {
        qputenv("FERNHOLD_PARALLEL_CHUNK", "1");
        SyncFolder folder;
        QVERIFY(folder.writeFile(QStringLiteral("Docs/big.bin"), pattern(5000)));
        auto item = folder.upItem(QStringLiteral("Docs/big.bin"));
        // Long enough that no chunk is answered before the abort, so the file cannot have been
        // completed by then.
        _server->addFault(Fault::on("PUT", QStringLiteral("*-chunking-*")).withDelay(30000));

        const auto outcome = folder.run(_account, {item}, 1000, {}, [this](FernholdPropagator &propagator) {
            // Three requests are as many as go out at once, so the abort meets the transfer with
            // its slots filled and two chunks not yet sent.
            QTRY_VERIFY_WITH_TIMEOUT(puts().size() >= 3, 60000);
            propagator.abort();
        });
        // The run ends without waiting for the slow answers.
        QVERIFY(outcome.ended);
        QVERIFY(item->_status != SyncFileItem::Success);
        QVERIFY(!files().find(QStringLiteral("Docs/big.bin")));
    }

    void timeoutGrowsWithTheSize_data()
    {
        QTest::addColumn<qint64>("timeout");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("expected");
        // 10^9 bytes ask for 180000 ms, less than the 300000 already set, so the size lengthens a
        // time-out but does not shorten it.
        QTest::newRow("a longer time-out stays") << qint64(300000) << qint64(1000000000) << qint64(300000);
        // 5 times 180000 ms makes 900000, which is above the 300000 set before.
        QTest::newRow("three minutes per 10^9 bytes") << qint64(300000) << qint64(5000000000) << qint64(900000);
        // 20 times 180000 ms would be an hour, so the limit applies. The two limits differ by one
        // millisecond: 1799999 for the part that comes from the size, 1800000 for the time-out as
        // a whole.
        QTest::newRow("the size gives at most just under 30 minutes") << qint64(300000) << qint64(20000000000) << qint64(1799999);
        QTest::newRow("a time-out above 30 minutes comes down to 30") << qint64(2000000) << qint64(10) << qint64(1800000);
    }

    void timeoutGrowsWithTheSize()
    {
        QFETCH(qint64, timeout);
        QFETCH(qint64, size);
        QFETCH(qint64, expected);
        // The job is not started; it merely carries the time-out, so its path, empty buffer and
        // chunk number have no influence on the result.
        PUTFileJob job(_account, QStringLiteral("x"), new QBuffer, {}, 0);
        // The order matters: the extension starts from the time-out already on the job.
        job.setTimeout(timeout);
        PropagateUploadFileCommon::extendTimeoutForSize(&job, size);
        QCOMPARE(job.timeoutMsec(), expected);
    }
};

// Runs the tests with a QCoreApplication, which gives the event loop that the network code and the
// waits need without asking for a display.
QTEST_GUILESS_MAIN(TestPropagateUpload)
#include "tst_propagateupload.moc"
