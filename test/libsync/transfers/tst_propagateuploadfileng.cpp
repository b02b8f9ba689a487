/*
 * Drives a propagator against an emulated server to check chunked uploads: a folder is made for a
 * transfer, numbered chunks are put into it, and a final MOVE joins them into the file. A test
 * writes a local file, may seed the server with chunks and the journal with a matching entry, and
 * then calls propagate(). Afterwards it compares the requests the server recorded, the server's
 * files and the journal. Server, account, folder and journal are built anew for each test.
 * Handlers and faults placed on the server let a test change the file, abort the run or alter an
 * answer midway.
 */
#include "accountfixture.h"
#include "account/account.h"
#include "common/conflictrecord.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "common/vfsoff.h"
#include "onfirstchildoftype.h"
#include "pollhandler.h"
#include "propagator/fernholdpropagator.h"
#include "requesthandler.h"
#include "serveremulator.h"
#include "stuckwatchdog.h"
#include "testclient.h"
#include "transfers/putfilejob.h"
#include "transfers/standardtransferjobfactory.h"
#include "uploadshandler.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <utime.h>

using namespace FHX;
using namespace FHX::Emulator;

namespace {

// Chunks of this size keep the files small; the adaptation of the chunk size
// is off unless a test turns it on.
constexpr qint64 chunkSize = 64 * 1024;

// The seed fixes the bytes, so a failing run can be repeated with the same content. Tests that
// need chunks to differ from the local file pass another seed, such as 7 for the file and 8 for
// the chunks on the server.
QByteArray randomContent(qint64 size, quint32 seed)
{
    // Leaving the bytes uninitialized is fine here because the loop below writes each index from 0
    // to size - 1 before the array is returned.
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qint64 i = 0; i < size; ++i) {
        data[i] = char(generator.bounded(256));
    }
    return data;
}

// Runs a step before the server's upload area answers a request: once the
// server has the whole request, before its answer goes out.
class BeforeAnswer : public RequestHandler
{
public:
    // The method and the end of the path select the requests. The step runs at each matching
    // request, not just the first, so it must bear being repeated.
    BeforeAnswer(ServerState *state, UploadsHandler *uploads, QByteArray method, QString pathEnd, std::function<void()> step)
        : RequestHandler(state)
        , _uploads(uploads)
        , _method(std::move(method))
        , _pathEnd(std::move(pathEnd))
        , _step(std::move(step))
    {
    }
    // Comparing just the end of the path spares the test from knowing the transfer id: "PUT" with
    // "/00002" matches the second chunk in whatever folder the upload chose.
    bool matches(const ServerRequest &request) const override
    {
        return request.method == _method && request.path().endsWith(_pathEnd);
    }
    void handle(ServerRequest &request, ServerResponse &response) override
    {
        // The step comes first, so its effect is in place before the upload handler works on the
        // request. The handler is still called afterwards, and the request is answered as it would
        // be without this class.
        _step();
        _uploads->handle(request, response);
    }

private:
    // Borrowed from the dispatcher and not deleted here; it has to outlive this handler.
    UploadsHandler *_uploads;
    QByteArray _method;
    QString _pathEnd;
    std::function<void()> _step;
};

} // namespace

// Qt Test calls the private slots: init() and cleanup() around each test, and a slot ending in
// _data to supply the rows for the test of the same name. The helpers above the slots share the
// members, so a test has to go through init() before it can use them.
class TestPropagateUploadFileNG : public QObject
{
    Q_OBJECT

private:
    // Created by init() and deleted by cleanup(), so a pointer into its state or file tree is good
    // for one test at most.
    ServerEmulator *_server = nullptr;
    QUrl _url;
    AccountPtr _account;
    std::unique_ptr<QTemporaryDir> _localDir;
    std::unique_ptr<SyncJournalDb> _journal;
    QSet<QString> _bulkUploadBlackList;
    // Replaced at each itemCompleted signal. The tests propagate a single item, so after
    // propagate() this holds that item with its error text and HTTP code.
    SyncFileItemPtr _lastItem;
    // The propagator of the run in progress.
    FernholdPropagator *_propagator = nullptr;

    QString localPath(const QString &name) const { return _localDir->path() + QLatin1Char('/') + name; }

    // A local file last changed an hour ago, as discovery finds it.
    SyncFileItemPtr writeLocalFile(const QString &name, const QByteArray &content)
    {
        QFile file(localPath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            // An empty pointer tells that the file could not be opened or was not written in full.
            return {};
        }
        // The file must be closed before its time is set: bytes still buffered in QFile would
        // otherwise be written later and move the modification time to now.
        file.close();
        // An hour back, so that a write during the test gives the file a visibly different
        // modification time, even on a file system that counts whole seconds.
        const qint64 mtime = QDateTime::currentSecsSinceEpoch() - 3600;
        const utimbuf times{mtime, mtime};
        ::utime(QFile::encodeName(localPath(name)).constData(), &times);
        // Size and modification time are taken from what was just written, so the item describes
        // the file exactly. storeUploadInfo() copies the same two values when a test wants the
        // journal to agree with the file.
        auto item = SyncFileItemPtr::create();
        item->_file = name;
        item->_type = ItemTypeFile;
        item->_instruction = REZIR_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Up;
        item->_size = content.size();
        item->_modtime = mtime;
        return item;
    }

    // Runs one propagation of the items; the run's status.
    SyncFileItem::Status propagate(const SyncFileItemVector &items, bool *anotherSync = nullptr, qint64 targetDuration = 0,
        const QString &remoteRoot = QStringLiteral("/"))
    {
        // The propagator lives on the stack, so whatever a test wants from it has to be read
        // before this function returns. The remote root is "/" unless a test syncs a folder
        // further down.
        FernholdPropagator propagator(_account, _localDir->path() + QLatin1Char('/'), remoteRoot, _journal.get(),
            _bulkUploadBlackList);
        propagator.setTransferJobFactory(std::make_shared<StandardTransferJobFactory>());
        SyncOptions options;
        options._vfs = QSharedPointer<Vfs>(new VfsOff);
        // With 65536 bytes to a chunk and a target duration of 0, offsets can be predicted: the
        // third chunk starts at 131072. The expected logs in the tests rely on this.
        options._initialChunkSize = chunkSize;
        options._targetChunkUploadDuration = quint64(targetDuration);
        options.verifyChunkSizes();
        propagator.setSyncOptions(options);
        // The spy has to exist before start(), or a finished signal sent while start() is still
        // running would be lost.
        QSignalSpy finished(&propagator, &FernholdPropagator::finished);
        connect(&propagator, &FernholdPropagator::itemCompleted, this,
            [this](const SyncFileItemPtr &item) { _lastItem = item; });
        // start() takes its vector by move, while the parameter is const. The copy holds shared
        // pointers, so the propagator still works on the caller's items.
        SyncFileItemVector copy = items;
        // Set just for the time of the run, so that a step on the server side can call abort() on
        // it. It is cleared below before the local propagator is destroyed, which keeps it from
        // dangling.
        _propagator = &propagator;
        propagator.start(std::move(copy));
        // wait() looks for a signal that is yet to come, so a run that finished inside start()
        // must be caught by the isEmpty() test first. Otherwise up to 60 seconds are allowed.
        const bool ended = !finished.isEmpty() || finished.wait(60000);
        _propagator = nullptr;
        if (!ended) {
            // NoStatus stands for a run that did not finish in time. No test expects it, and
            // anotherSync keeps the caller's value in that case.
            return SyncFileItem::NoStatus;
        }
        if (anotherSync) {
            *anotherSync = propagator._needsAnotherSync;
        }
        // The status is the first argument of the first finished signal.
        return finished.first().first().value<SyncFileItem::Status>();
    }

    // Keeps the order in which the server recorded the requests. The MOVE is among them because
    // its own URL lies in the upload folder; the file it creates is named elsewhere in the
    // request.
    QList<RecordedRequest> uploadRequests() const
    {
        QList<RecordedRequest> found;
        for (const auto &request : _server->state().requests()) {
            if (request.url.path().contains(QLatin1String("/remote.php/dav/uploads/"))) {
                found.append(request);
            }
        }
        return found;
    }

    // "MKCOL 4711", "PUT 4711/00001 @0 +65536", "MOVE 4711/.file", ...
    QStringList uploadLog() const
    {
        QStringList log;
        for (const auto &request : uploadRequests()) {
            // The first cut leaves "4711/00001". The second cut, on the next line, drops the
            // transfer id as well, so the entry becomes "PUT 00001 @0". A request for the folder
            // itself has nothing left and keeps a trailing blank, hence "PROPFIND " and "DELETE "
            // in the expected lists.
            const QString path = request.url.path().section(QStringLiteral("/remote.php/dav/uploads/alice/"), 1);
            QString line = QString::fromLatin1(request.method) + QLatin1Char(' ') + path.section(QLatin1Char('/'), 1);
            if (request.method == "PUT") {
                // The offset is what the client claims in its header, so comparing it checks that
                // chunk number and position agree: chunk 2 with "@65536".
                line += QStringLiteral(" @%1").arg(QString::fromLatin1(request.header("FH-Chunk-Offset")));
            }
            log.append(line);
        }
        return log;
    }

    // A missing file and an empty one both give an empty array. A test that must tell them apart
    // asks the file tree with find().
    QByteArray serverContent(const QString &path) const
    {
        FileTree &files = _server->user(QStringLiteral("alice"))->files();
        const FileNode *node = files.find(path);
        return node ? files.content(node) : QByteArray();
    }

    // Chunks placed on the server as an earlier run would have left them.
    void seedTransfer(uint transferId, const QByteArray &content, const QList<int> &chunks, qint64 size = chunkSize)
    {
        // A network manager apart from the account's, so that seeding goes through none of the
        // client code under test. Its parent is the test object, which deletes it.
        auto *manager = new QNetworkAccessManager(this);
        TestClient::trustCertificate(*manager, _server->certificate());
        const QByteArray authorization = TestClient::basicAuthorization(QStringLiteral("alice"), "secret");
        const QString folder = _url.toString() + QStringLiteral("/remote.php/dav/uploads/alice/") + QString::number(transferId);
        QCOMPARE(TestClient::send(*manager, "MKCOL", QUrl(folder), {}, {{"Authorization", authorization}}).status, 201);
        for (int chunk : chunks) {
            // Chunk numbers start at 1, so chunk 3 begins at 2 * 65536 = 131072. mid() stops at
            // the end of the content: of 294912 bytes, chunk 5 starts at 262144 and holds the last
            // 32768.
            const QByteArray body = content.mid((chunk - 1) * chunkSize, size);
            // The name is the number padded to five digits, "00003" for 3, the same form that the
            // propagator's own requests show in the log.
            const QUrl url(folder + QStringLiteral("/%1").arg(chunk, 5, 10, QLatin1Char('0')));
            QCOMPARE(TestClient::send(*manager, "PUT", url, body, {{"Authorization", authorization}}).status, 201);
        }
        // The seeding requests are forgotten, so that uploadLog() later shows the propagator's
        // requests alone.
        _server->state().clearRequests();
    }

    // Writes the journal entry an interrupted upload would leave behind. Modification time and
    // size come from the item: pass the item itself for a transfer that may be resumed, or a
    // changed copy for one that belongs to an earlier version of the file.
    void storeUploadInfo(const SyncFileItem &item, uint transferId)
    {
        SyncJournalDb::UploadInfo info;
        info._valid = true;
        info._transferid = transferId;
        info._modtime = item._modtime;
        info._size = item._size;
        _journal->setUploadInfo(item._file, info);
        _journal->commit(QStringLiteral("test"));
    }

private Q_SLOTS:
    void init()
    {
        _server = AccountFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        // The capability has to be set before the capabilities are read for the account below, or
        // the account would not learn of it in this test.
        _server->state().setCapability(QStringLiteral("dav/chunking"), QStringLiteral("1.0"));
        _account = AccountFixture::makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        _account->setCapabilities(_server->state().capabilities().toVariantMap());
        _localDir = std::make_unique<QTemporaryDir>();
        // The database lies inside the sync folder, so the folder must be created first.
        _journal = std::make_unique<SyncJournalDb>(_localDir->path() + QStringLiteral("/.sync_journal.db"));
    }

    // Runs after a failed test too. The journal goes before the folder that contains its database
    // file, and the account goes before the server it talks to.
    void cleanup()
    {
        _journal.reset();
        _localDir.reset();
        _account.reset();
        delete _server;
        _server = nullptr;
        // Undone here rather than at the end of the test that sets it, because a failed check
        // leaves that test early and the setting would reach the tests after it.
        qunsetenv("FERNHOLD_LAZYOPS");
    }

    void aFileGoesUpInOrderedChunksAndIsJoinedByAMove()
    {
        // 163840 bytes: two full chunks of 65536 and a last one of 32768. Together with the MKCOL
        // and the MOVE that makes the five requests expected below.
        const QByteArray content = randomContent(chunkSize * 5 / 2, 1);
        const SyncFileItemPtr item = writeLocalFile(QStringLiteral("big.bin"), content);
        QCOMPARE(propagate({item}), SyncFileItem::Success);

        const QStringList log = uploadLog();
        QCOMPARE(log.size(), 5);
        // Only the method is compared, since the log leaves out the transfer id.
        QVERIFY(log.at(0).startsWith(QLatin1String("MKCOL")));
        QCOMPARE(log.mid(1, 3), (QStringList{QStringLiteral("PUT 00001 @0"), QStringLiteral("PUT 00002 @65536"),
                                     QStringLiteral("PUT 00003 @131072")}));
        QCOMPARE(log.at(4), QStringLiteral("MOVE .file"));
        // The total length, here 163840, goes with each request of the transfer, the MKCOL and the
        // MOVE included, and not with the chunks alone.
        for (const auto &request : uploadRequests()) {
            QCOMPARE(request.header("FH-Total-Length"), QByteArray::number(content.size()));
        }
        QCOMPARE(serverContent(QStringLiteral("big.bin")), content);
        // The request that makes the file tells the server its checksum.
        const QByteArray checksum = "SHA1:" + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
        QCOMPARE(uploadRequests().last().header("FH-Checksum"), checksum);
        QCOMPARE(_server->user(QStringLiteral("alice"))->files().find(QStringLiteral("big.bin"))->checksum, checksum);

        // The journal knows the file as the server stored it, and nothing is left to resume.
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(QStringLiteral("big.bin"), &record) && record.isValid());
        QCOMPARE(record._etag, _server->user(QStringLiteral("alice"))->files().find(QStringLiteral("big.bin"))->etag);
        // An entry left behind would make a later run look for a transfer whose chunks have
        // already been joined.
        QVERIFY(!_journal->getUploadInfo(QStringLiteral("big.bin"))._valid);
    }

    void aResumedUploadSendsOnlyWhatTheServerLacks_data()
    {
        QTest::addColumn<QList<int>>("onServer");
        QTest::addColumn<QStringList>("expected");
        // The file has five chunks. The unbroken run 1, 2, 3 is kept, chunk 5 behind the gap goes,
        // and sending resumes at 3 * 65536 = 196608 with chunk 4.
        QTest::newRow("chunks after a gap are deleted and the upload goes on after the run")
            << QList<int>{1, 2, 3, 5}
            << QStringList{QStringLiteral("PROPFIND "), QStringLiteral("DELETE 00005"), QStringLiteral("PUT 00004 @196608"),
                   QStringLiteral("PUT 00005 @262144"), QStringLiteral("MOVE .file")};
        // No run starts at chunk 1, so nothing can be kept: both chunks are deleted and sending
        // starts at offset 0. There is no MKCOL in the list because the folder stays in use.
        QTest::newRow("without the first chunk everything is sent again in the same folder")
            << QList<int>{2, 3}
            << QStringList{QStringLiteral("PROPFIND "), QStringLiteral("DELETE 00002"), QStringLiteral("DELETE 00003"),
                   QStringLiteral("PUT 00001 @0"), QStringLiteral("PUT 00002 @65536"), QStringLiteral("PUT 00003 @131072"),
                   QStringLiteral("PUT 00004 @196608"), QStringLiteral("PUT 00005 @262144"), QStringLiteral("MOVE .file")};
        QTest::newRow("with every chunk on the server only the move is left")
            << QList<int>{1, 2, 3, 4, 5} << QStringList{QStringLiteral("PROPFIND "), QStringLiteral("MOVE .file")};
    }

    void aResumedUploadSendsOnlyWhatTheServerLacks()
    {
        QFETCH(QList<int>, onServer);
        QFETCH(QStringList, expected);
        // 294912 bytes, that is four full chunks and a fifth of 32768. The rows' chunk numbers and
        // offsets depend on this size.
        const QByteArray content = randomContent(chunkSize * 9 / 2, 2);
        const SyncFileItemPtr item = writeLocalFile(QStringLiteral("resumed.bin"), content);
        seedTransfer(4711, content, onServer);
        // The entry matches the file in size and modification time, which lets the propagator take
        // up transfer 4711 instead of starting another.
        storeUploadInfo(*item, 4711);

        QCOMPARE(propagate({item}), SyncFileItem::Success);
        QStringList log = uploadLog();
        // Deletions run side by side; their order is the server's.
        std::sort(log.begin(), log.end(), [](const QString &a, const QString &b) {
            // The PROPFIND ranks before the deletions and these before the rest. Text is compared
            // for ranks 0 and 1 only, which puts "DELETE 00002" before "DELETE 00003" whichever
            // reached the server first.
            const auto rank = [](const QString &line) { return line.startsWith(QLatin1String("PROPFIND")) ? 0 : line.startsWith(QLatin1String("DELETE")) ? 1 : 2; };
            return rank(a) < rank(b) || (rank(a) == rank(b) && rank(a) < 2 && a < b);
        });
        QCOMPARE(log, expected);
        // The log leaves out the transfer id, so the folder is checked here: a request to any
        // folder but 4711 would mean that a second transfer had been started.
        for (const auto &request : uploadRequests()) {
            QVERIFY(request.url.path().contains(QLatin1String("/uploads/alice/4711")));
        }
        QCOMPARE(serverContent(QStringLiteral("resumed.bin")), content);
    }

    // A transfer begun for an earlier version of the file: its chunks hold
    // other bytes, so a new transfer sends the file as it is now.
    void aTransferOfAnEarlierVersionIsNotResumed_data()
    {
        // Each row changes one value and leaves the other alone, which shows that either
        // difference suffices to reject the stored transfer.
        QTest::addColumn<qint64>("storedModtimeOffset");
        QTest::addColumn<qint64>("storedSizeOffset");
        QTest::newRow("the file has another modification time") << qint64(-60) << qint64(0);
        QTest::newRow("the file has another size") << qint64(0) << qint64(-1);
    }

    void aTransferOfAnEarlierVersionIsNotResumed()
    {
        QFETCH(qint64, storedModtimeOffset);
        QFETCH(qint64, storedSizeOffset);
        const QByteArray content = randomContent(chunkSize * 5 / 2, 7);
        const SyncFileItemPtr item = writeLocalFile(QStringLiteral("edited.bin"), content);
        // The chunks on the server come from another seed than the file. If they were used after
        // all, the comparison of the contents below would fail.
        seedTransfer(4711, randomContent(chunkSize * 5 / 2, 8), {1, 2});
        // Only the copy is altered; the item handed to propagate() must go on describing the file
        // as it is.
        SyncFileItem earlier(*item);
        earlier._modtime += storedModtimeOffset;
        earlier._size += storedSizeOffset;
        storeUploadInfo(earlier, 4711);

        QCOMPARE(propagate({item}), SyncFileItem::Success);
        QCOMPARE(serverContent(QStringLiteral("edited.bin")), content);
        for (const auto &request : uploadRequests()) {
            // Deleting the old folder or its chunks is allowed. Any other request there fails the
            // test, even a PROPFIND, since the journal entry alone must rule the transfer out.
            QVERIFY2(request.method == "DELETE" || !request.url.path().contains(QLatin1String("/uploads/alice/4711")),
                qPrintable(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.url.path()));
        }
    }

    void chunksBiggerThanTheFileStartANewTransfer()
    {
        const QByteArray content = randomContent(chunkSize * 3 / 2, 3);
        const SyncFileItemPtr item = writeLocalFile(QStringLiteral("grown.bin"), content);
        // Two chunks of 65536 make 131072 bytes on the server, more than the 98304 of the file, so
        // they cannot be a beginning of it. The journal entry does match, so the mismatch comes to
        // light only when the folder is listed.
        seedTransfer(99, randomContent(chunkSize * 4, 4), {1, 2});
        storeUploadInfo(*item, 99);

        QCOMPARE(propagate({item}), SyncFileItem::Success);
        QCOMPARE(serverContent(QStringLiteral("grown.bin")), content);
        const QStringList log = uploadLog();
        QCOMPARE(log.first(), QStringLiteral("PROPFIND "));
        // Without a chunk name behind it, the DELETE is for the transfer's folder as a whole.
        QVERIFY(log.contains(QStringLiteral("DELETE ")));
        // The new transfer has a folder of its own.
        bool newFolder = false;
        for (const auto &request : uploadRequests()) {
            newFolder = newFolder || (request.method == "MKCOL" && !request.url.path().endsWith(QLatin1String("/99")));
        }
        QVERIFY(newFolder);
    }

    void aFileChangedDuringItsLastRequestIsNotJoined()
    {
        // 98304 bytes make two chunks, so the request for /00002 is the last one before the MOVE.
        const QByteArray content = randomContent(chunkSize * 3 / 2, 5);
        const SyncFileItemPtr item = writeLocalFile(QStringLiteral("changing.bin"), content);
        const QString path = localPath(QStringLiteral("changing.bin"));
        // Once the server has the last chunk, and before it answers, the file is written again.
        _server->dispatcher().prependHandler(std::make_unique<BeforeAnswer>(&_server->state(),
            _server->dispatcher().handler<UploadsHandler>(), "PUT", QStringLiteral("/00002"),
            [path]() {
                // Appending changes both the size, from 98304 to 98308, and the modification time.
                // The file object is closed at the end of the step, so the change is on disk
                // before the chunk is answered.
                QFile file(path);
                QVERIFY(file.open(QIODevice::Append));
                file.write("more");
            }));

        bool anotherSync = false;
        QCOMPARE(propagate({item}, &anotherSync), SyncFileItem::SoftError);
        // The run has to ask for another sync, because the changed file is still not on the
        // server.
        QVERIFY(anotherSync);
        QCOMPARE(_lastItem->_errorString, QStringLiteral("Local file changed during sync."));
        QVERIFY(!uploadLog().contains(QStringLiteral("MOVE .file")));
        QVERIFY(!_server->user(QStringLiteral("alice"))->files().find(QStringLiteral("changing.bin")));
        SyncJournalFileRecord record;
        // Looking up a path without a record succeeds and leaves the record invalid. Checking both
        // tells a missing record from a failed lookup.
        QVERIFY(_journal->getFileRecord(QStringLiteral("changing.bin"), &record));
        QVERIFY(!record.isValid());
    }

    void aFileThatShrinksWhileItIsSentFailsAndIsTriedAgain()
    {
        // The first chunk was announced with 65536 bytes, but after the cut the file holds 1000,
        // so the rest of the body can no longer be read.
        const SyncFileItemPtr item = writeLocalFile(QStringLiteral("shrinks.bin"), randomContent(chunkSize * 5 / 2, 6));
        const QString path = localPath(QStringLiteral("shrinks.bin"));
        // Cut short once the first chunk's request is built, before its body is read.
        Fixtures::OnFirstChildOfType<PUTFileJob> cut([path](PUTFileJob *) { QVERIFY(QFile::resize(path, 1000)); });
        // The 90 seconds lie beyond the 60 that propagate() waits, so an upload that just fails to
        // finish is reported by propagate() first.
        Fixtures::StuckWatchdog watchdog(std::chrono::seconds(90), "a chunked upload whose file shrank never ended");

        bool anotherSync = false;
        QCOMPARE(propagate({item}, &anotherSync), SyncFileItem::SoftError);
        // Shows that the cut took place, so the failure checked here cannot have come about
        // without it.
        QVERIFY(cut.acted());
        QVERIFY(anotherSync);
        QCOMPARE(_lastItem->_errorString, QStringLiteral("Local file changed during sync."));
        QVERIFY(!uploadLog().contains(QStringLiteral("MOVE .file")));
        QVERIFY(!_server->user(QStringLiteral("alice"))->files().find(QStringLiteral("shrinks.bin")));
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(QStringLiteral("shrinks.bin"), &record));
        QVERIFY(!record.isValid());
    }

    void theMoveAnswerDecidesTheOutcome_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("error");
        QTest::newRow("an answer other than 201, 202 or 204 fails the item")
            << 200 << QByteArray() << QStringLiteral("Unexpected return code from server (200)");
        // A status of 0 means that the status is left alone and the named header is emptied
        // instead.
        QTest::newRow("an answer without a file id fails the item")
            << 0 << QByteArray("FH-FileId") << QStringLiteral("Missing File ID from server");
        QTest::newRow("an answer without an ETag fails the item")
            << 0 << QByteArray("ETag") << QStringLiteral("File is not accessible on the server.");
    }

    void theMoveAnswerDecidesTheOutcome()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, header);
        QFETCH(QString, error);
        Fault fault = Fault::on("MOVE", QStringLiteral("*/.file"));
        if (status != 0) {
            fault.withStatus(status).afterEffect();
        } else {
            fault.withHeader(header, QByteArray());
            // The ETag can arrive under two names. Both are emptied, or the second could stand in
            // for the first and the item would not fail.
            if (header == "ETag") {
                fault.withHeader("FH-ETag", QByteArray());
            }
        }
        _server->addFault(fault);
        // 65537 bytes: one full chunk and a second of a single byte.
        const SyncFileItemPtr item = writeLocalFile(QStringLiteral("moved.bin"), randomContent(chunkSize + 1, 6));
        QCOMPARE(propagate({item}), SyncFileItem::NormalError);
        QCOMPARE(_lastItem->_errorString, error);
    }

    // Another origin's word that it joined the chunks is never taken, however
    // the answer reaches the upload: here without a redirect, from the
    // address the account left while the final request was under way.
    void anAssemblyAnsweredFromAnotherOriginIsNoUpload()
    {
        // Applies to one MOVE. The returned id lets the helper below recognize the held request.
        const int held = _server->addFault(Fault::on("MOVE", QStringLiteral("*/.file")).heldBack().once());
        QObject scope;
        AccountFixture::answerFromAnotherOriginOnceHeld(*_server, _account, held, &scope);
        const SyncFileItemPtr item = writeLocalFile(QStringLiteral("joined.bin"), randomContent(chunkSize + 1, 8));
        QCOMPARE(propagate({item}), SyncFileItem::NormalError);

        const QString answered = _url.toString() + QStringLiteral("/remote.php/dav/uploads/alice/");
        // The address in the message contains the transfer id, which the test does not know, so
        // the text before and after it is compared separately.
        QVERIFY2(_lastItem->_errorString.startsWith(QStringLiteral("The answer came from \"") + answered), qPrintable(_lastItem->_errorString));
        QVERIFY2(_lastItem->_errorString.endsWith(QStringLiteral("/.file\", not from the account's server; the change is not taken as done.")),
            qPrintable(_lastItem->_errorString));
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(QStringLiteral("joined.bin"), &record));
        QVERIFY(!record.isValid());
    }

    void aMoveHandedToTheBackgroundIsPolledToItsEnd()
    {
        // Must be set before propagate() starts the upload; cleanup() removes it again.
        qputenv("FERNHOLD_LAZYOPS", "1");
        const QByteArray content = randomContent(chunkSize * 2, 7);
        const SyncFileItemPtr item = writeLocalFile(QStringLiteral("lazy.bin"), content);
        QCOMPARE(propagate({item}), SyncFileItem::Success);
        const FileNode *node = _server->user(QStringLiteral("alice"))->files().find(QStringLiteral("lazy.bin"));
        QVERIFY(node);
        QCOMPARE(serverContent(QStringLiteral("lazy.bin")), content);
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(QStringLiteral("lazy.bin"), &record) && record.isValid());
        // Success alone would not show that the end result was recorded. The journal must hold the
        // ETag and the file id of the node the server has in the end.
        QCOMPARE(record._etag, node->etag);
        QCOMPARE(record._fileId, _server->state().longFileId(node->fileId).toLatin1());
    }

    // The sync folder is a folder below the user's root, so the lock must
    // name the file's full path for the server to accept the token. The
    // ETag the upload may replace stays a condition beside the token: a
    // version written on the server since (by the lock's own user elsewhere)
    // is not replaced.
    void aLockTokenKeepsTheEtagCondition_data()
    {
        QTest::addColumn<bool>("changedOnTheServer");
        QTest::newRow("the file as discovery saw it is replaced") << false;
        QTest::newRow("a file written on the server since stays") << true;
    }

    void aLockTokenKeepsTheEtagCondition()
    {
        QFETCH(bool, changedOnTheServer);
        const QByteArray content = randomContent(chunkSize * 2, 9);
        FileTree &files = _server->user(QStringLiteral("alice"))->files();
        // On the server the file is Docs/locked.bin, while the item below is just locked.bin. The
        // remote root "/Docs/" given to propagate() joins the two.
        FileNode *node = files.writeFile(QStringLiteral("Docs/locked.bin"), "old");
        node->lock.locked = true;
        node->lock.ownerType = LockInfo::TokenLock;
        node->lock.owner = QStringLiteral("alice");
        node->lock.token = QStringLiteral("token-1");
        node->lock.time = _server->state().now();
        const SyncFileItemPtr item = writeLocalFile(QStringLiteral("locked.bin"), content);
        // The item updates a known file, unlike the new files of the other tests, so it carries
        // the ETag that may be replaced and the token of the lock.
        item->_instruction = REZIR_INSTRUCTION_SYNC;
        item->_etag = node->etag;
        item->_locked = SyncFileItemEnums::LockStatus::LockedItem;
        item->_lockOwnerType = SyncFileItemEnums::LockOwnerType::TokenLock;
        item->_lockToken = QStringLiteral("token-1");
        // Copied before the file may be written again below, since that write can change the
        // node's ETag and the header check needs the one the item was given.
        const QByteArray discoveredEtag = node->etag;
        if (changedOnTheServer) {
            files.writeFile(QStringLiteral("Docs/locked.bin"), "theirs");
        }

        const auto status = propagate({item}, nullptr, 0, QStringLiteral("/Docs/"));
        if (changedOnTheServer) {
            QCOMPARE(serverContent(QStringLiteral("Docs/locked.bin")), QByteArray("theirs"));
            QVERIFY(status != SyncFileItem::Success);
            // 412 is the answer to a failed condition: the token still fits, but the ETag is no
            // longer the file's.
            QCOMPARE(_lastItem->_httpErrorCode, 412);
        } else {
            QCOMPARE(serverContent(QStringLiteral("Docs/locked.bin")), content);
            QCOMPARE(status, SyncFileItem::Success);
        }
        const auto moves = AccountFixture::requestsTo(*_server, QStringLiteral("/.file"));
        QCOMPARE(moves.size(), 1);
        // In an If header, conditions inside one pair of parentheses must all hold, so token and
        // ETag are both required. The header is the same in both rows because it is built from
        // what discovery saw, not from the server's present state.
        QCOMPARE(moves.first().header("If"),
            "<" + _url.toEncoded() + "/remote.php/dav/files/alice/Docs/locked.bin> (<opaquelocktoken:token-1> [\"" + discoveredEtag + "\"])");
    }

    // A new conflict copy never replaces a server file of its name (another
    // device's copy): the MOVE that joins its chunks refuses to overwrite.
    void aNewConflictCopyReplacesNoServerFile()
    {
        const QByteArray content = randomContent(chunkSize * 2, 11);
        const QString copy = QStringLiteral("a (conflicted copy 2024-03-05 140709).bin");
        // The server's file has the very name of the local copy but other content, so an overwrite
        // would show in the comparison below.
        _server->user(QStringLiteral("alice"))->files().writeFile(copy, "the other device's copy");
        const SyncFileItemPtr item = writeLocalFile(copy, content);
        ConflictRecord record;
        record.path = copy.toUtf8();
        record.basePath = "a.bin";
        // The journal entry marks the path as a conflict copy. It must be stored before
        // propagate() runs.
        _journal->setConflictRecord(record);

        bool anotherSync = false;
        QVERIFY(propagate({item}, &anotherSync) != SyncFileItem::Success);
        QCOMPARE(_lastItem->_httpErrorCode, 412);
        QCOMPARE(serverContent(copy), QByteArray("the other device's copy"));
        const auto moves = AccountFixture::requestsTo(*_server, QStringLiteral("/.file"));
        QCOMPARE(moves.size(), 1);
        // "Overwrite: F" makes a WebDAV server refuse a MOVE onto an existing file with 412. The
        // MOVE's own URL is the joined upload, so the protection of the target has to come from
        // this header, and no If-None-Match is sent.
        QCOMPARE(moves.first().header("Overwrite"), QByteArray("F"));
        QVERIFY(moves.first().header("If-None-Match").isEmpty());
        QVERIFY(anotherSync);
    }

    void anAbortSparesOnlyTheMove_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("pathEnd");
        QTest::addColumn<bool>("stored");
        QTest::newRow("an abort during the move lets the server's answer be recorded") << QByteArray("MOVE") << QStringLiteral("/.file") << true;
        QTest::newRow("an abort during a chunk ends the upload and keeps the transfer") << QByteArray("PUT") << QStringLiteral("/00001") << false;
    }

    void anAbortSparesOnlyTheMove()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, pathEnd);
        QFETCH(bool, stored);
        // Two chunks of 65536, so an abort at /00001 leaves one chunk unsent, while an abort at
        // /.file comes when the chunks are complete.
        const QByteArray content = randomContent(chunkSize * 2, 10);
        const SyncFileItemPtr item = writeLocalFile(QStringLiteral("aborted.bin"), content);
        _server->dispatcher().prependHandler(std::make_unique<BeforeAnswer>(&_server->state(),
            _server->dispatcher().handler<UploadsHandler>(), method, pathEnd, [this]() {
                QVERIFY(_propagator);
                _propagator->abort();
            }));

        // The status is not compared; what counts is what the journal and the server hold after
        // the abort.
        propagate({item});
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(QStringLiteral("aborted.bin"), &record));
        QCOMPARE(record.isValid(), stored);
        if (stored) {
            QCOMPARE(serverContent(QStringLiteral("aborted.bin")), content);
            QCOMPARE(record._etag, _server->user(QStringLiteral("alice"))->files().find(QStringLiteral("aborted.bin"))->etag);
        } else {
            QVERIFY(!uploadLog().contains(QStringLiteral("MOVE .file")));
            // The next run resumes the transfer.
            const SyncJournalDb::UploadInfo info = _journal->getUploadInfo(QStringLiteral("aborted.bin"));
            QVERIFY(info._valid);
            QVERIFY(info._transferid != 0);
        }
    }

    void theChunkSizeFollowsTheTargetDuration()
    {
        // Every chunk takes far less than the target: the size grows at once.
        const QByteArray content = randomContent(chunkSize * 4, 8);
        // 262144 bytes would be four chunks at the fixed size, six requests in all with the MKCOL
        // and the MOVE.
        const SyncFileItemPtr item = writeLocalFile(QStringLiteral("adaptive.bin"), content);
        QCOMPARE(propagate({item}, nullptr, 60000), SyncFileItem::Success);
        const QStringList log = uploadLog();
        // The second offset shows that the first chunk still had 65536 bytes. With four requests
        // in total there is no third chunk, so the second carried the remaining 196608.
        QCOMPARE(log.mid(1, 2), (QStringList{QStringLiteral("PUT 00001 @0"), QStringLiteral("PUT 00002 @65536")}));
        QCOMPARE(log.size(), 4);
        QCOMPARE(serverContent(QStringLiteral("adaptive.bin")), content);
    }
};

// Runs the tests with a QCoreApplication: the event loop is needed for the network, a display is
// not.
QTEST_GUILESS_MAIN(TestPropagateUploadFileNG)
#include "tst_propagateuploadfileng.moc"
