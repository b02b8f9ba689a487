// The end-to-end encryption API jobs against the server emulator over loopback
// HTTPS: the request forms of both API versions, the lock token kept in the
// journal, and what reaches the log.

#include "common/syncjournaldb.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/deletemetadataapijob.h"
#include "e2ee/e2eebaseurl.h"
#include "e2ee/getmetadataapijob.h"
#include "e2ee/lockencryptfolderapijob.h"
#include "e2ee/locktokencipher.h"
#include "e2ee/setencryptionflagapijob.h"
#include "e2ee/signpublickeyapijob.h"
#include "e2ee/storemetadataapijob.h"
#include "e2ee/storeprivatekeyapijob.h"
#include "e2ee/storepublickeyapijob.h"
#include "e2ee/unlockencryptfolderapijob.h"
#include "e2ee/updatemetadataapijob.h"

#include "accountfixture.h"
#include "e2eeidentityfixture.h"
#include "e2eekeysfixture.h"
#include "encryptionhandler.h"
#include "jobfixture.h"
#include "logcapture.h"
#include "requestdispatcher.h"
#include "testcertificate.h"

#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QtTest>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::EncryptionHandler;
using FHX::Emulator::Fault;
using FHX::Emulator::RecordedRequest;
using FHX::Emulator::ServerEmulator;

namespace {

// Three base64 parts joined with '|'. The first part is exactly 20 characters and holds '+', '/'
// and '=', which percent-encoding changes, so the log test has to look for a raw and an encoded
// form of it.
const QByteArray wrappedKey = "d3JhcHBlZC1rZXk+/w==|aXYtdGV4dA==|c2FsdC10ZXh0";

// What a folder job reported, in order: the signal name and its status.
struct Reports
{
    // Entries are "success", "done" or "error N" in the order the signals arrived, plus "job never
    // ended" on a timeout. Tests compare the whole list, so an extra or swapped signal fails them
    // too.
    QStringList order;
    // Set by lock() on success and left empty otherwise, which leaveLock() passes on as its sign
    // of failure.
    QByteArray token;
    QString errorMessage;
};

} // namespace

// Runs each encryption job against one emulator that lives for the whole run, while the folder,
// account and journal are made anew for each test. The helpers lock(), unlock() and upload() drive
// a job to its end and turn its signals into text. The tests then compare that text with three
// other views: the requests the emulator recorded, the state its encryption handler holds, and the
// tokens in the journal. Tests that need a token kept in the journal must call keepAccountKeys()
// before they lock.
class TestE2eeApiJobs : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase() and shared by all tests, so recorded requests and faults
    // would carry over from one test to the next if init() did not clear them.
    ServerEmulator *_server = nullptr;
    // Direct access to the locks, metadata and keys the server holds, so a test can check or seed
    // them without sending a request.
    EncryptionHandler *_handler = nullptr;
    QUrl _url;
    AccountPtr _account;
    // Holds the journal's database file and is declared before the journal, so that even plain
    // member destruction closes the journal first.
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<SyncJournalDb> _journal;
    QByteArray _fileId;
    // The same folder id twice: the emulator's handler is asked with the number, the jobs take its
    // decimal text in _fileId.
    qint64 _numericId = 0;

    // Replaces the account's capabilities, from which e2eeBaseUrl() picks the API. init() sets
    // "2.0", so a test for the first API has to call this before it creates its jobs.
    void setApiVersion(const QString &version)
    {
        setUpAccount(_account, {.capabilities = QVariantMap{{QStringLiteral("end-to-end-encryption"),
            QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), version}}}}});
    }

    // Copies the matching requests in the order the server recorded them. Callers take value(0),
    // which gives a default-constructed request when nothing matched instead of asserting on an
    // empty list.
    QList<RecordedRequest> requestsWith(const QByteArray &method, const QString &pathPart) const
    {
        QList<RecordedRequest> found;
        for (const auto &request : _server->state().requests()) {
            if (request.method == method && request.url.path().contains(pathPart)) {
                found.append(request);
            }
        }
        return found;
    }

    // Runs a lock job to its end; the reports name the signals in order.
    Reports lock(quint64 counter = 0, SyncJournalDb *journal = nullptr)
    {
        Reports reports;
        // Without a journal argument the test's own journal is used. The last argument is a null
        // QSslKey; the job is not deleted here, because the helper waits for it to go away by
        // itself.
        auto *job = new LockEncryptFolderApiJob(_account, _fileId, "fingerprint", journal ? journal : _journal.get(), QSslKey());
        job->setCounter(counter);
        // The job is also the context object, so the connection ends with it.
        connect(job, &LockEncryptFolderApiJob::success, job, [&reports](const QByteArray &, const QByteArray &token) {
            reports.order.append(QStringLiteral("success"));
            reports.token = token;
        });
        connect(job, &LockEncryptFolderApiJob::error, job, [&reports](const QByteArray &, int code, const QString &message) {
            reports.order.append(QStringLiteral("error %1").arg(code));
            reports.errorMessage = message;
        });
        // A hang is written into the list as well, so it fails the caller's comparison with a
        // readable text instead of looking like a job that sent no signal.
        if (!JobFixture::runUntilGone(job, 60000)) {
            reports.order.append(QStringLiteral("job never ended"));
        }
        return reports;
    }

    // Records "done" apart from the result, because the two signals are separate: a refused unlock
    // is expected to give "done" and then "error 423".
    Reports unlock(const QByteArray &token, bool rollback = false)
    {
        Reports reports;
        auto *job = new UnlockEncryptFolderApiJob(_account, _fileId, token, _journal.get());
        job->setShouldRollbackMetadataChanges(rollback);
        connect(job, &UnlockEncryptFolderApiJob::done, job, [&reports] { reports.order.append(QStringLiteral("done")); });
        connect(job, &UnlockEncryptFolderApiJob::success, job, [&reports] { reports.order.append(QStringLiteral("success")); });
        connect(job, &UnlockEncryptFolderApiJob::error, job, [&reports](const QByteArray &, int code, const QString &message) {
            reports.order.append(QStringLiteral("error %1").arg(code));
            reports.errorMessage = message;
        });
        if (!JobFixture::runUntilGone(job, 60000)) {
            reports.order.append(QStringLiteral("job never ended"));
        }
        return reports;
    }

    // A metadata upload job run until it reports; its outcome is read through
    // a context object of the helper's own.
    template <typename Job>
    QString upload(Job *job)
    {
        // Owns the job and serves as context for both connections. A job that is still alive when
        // the helper returns, for instance after the timeout, is deleted with this object and
        // cannot write to the dead outcome string later.
        QObject parent;
        job->setParent(&parent);
        QString outcome;
        connect(job, &Job::success, &parent, [&outcome] { outcome = QStringLiteral("success"); });
        connect(job, &Job::error, &parent, [&outcome](const QByteArray &, int code) { outcome = QStringLiteral("error %1").arg(code); });
        job->start();
        // An empty outcome means that neither signal has come yet, so the wait ends with whichever
        // is first.
        if (!QTest::qWaitFor([&outcome] { return !outcome.isEmpty(); }, 60000)) {
            return QStringLiteral("job never ended");
        }
        return outcome;
    }

    // The account's own identity, whose keys protect the kept lock tokens.
    bool keepAccountKeys()
    {
        const bool ready = E2eeIdentityFixture::setUp(_account);
        // Setting up the identity may talk to the server. Clearing the record here lets tests
        // compare the complete request list with what their own jobs sent.
        _server->state().clearRequests();
        return ready;
    }

    // An identity whose certificate holds a key RSA-OAEP cannot use.
    bool keepUnusableAccountKeys()
    {
        // The regular identity comes first and is then replaced, so the account differs from the
        // working case only in its certificate and private key.
        if (!keepAccountKeys()) {
            return false;
        }
        // An elliptic-curve pair gives a well-formed certificate, but RSA encryption needs an RSA
        // key, so encrypting a token with it has to fail.
        const auto pair = E2eeKeysFixture::ecKeyPair();
        return E2eeIdentityFixture::useIdentity(_account, E2eeKeysFixture::selfSignedCertificate(pair, "alice"), pair.privateKeyPem);
    }

    // A lock the server holds and the journal still lists, as an interrupted
    // run leaves it.
    QByteArray leaveLock()
    {
        // Returns the token, or an empty array if the lock did not succeed. The journal lists the
        // lock only if keepAccountKeys() ran before; without the keys the server holds the lock
        // and the journal stays empty.
        const Reports reports = lock();
        return reports.order == QStringList{QStringLiteral("success")} ? reports.token : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        _server = startAliceServer(this, &_url);
        QVERIFY(_server);
        // Looks the handler up by its type. The check after it stops the run here rather than at
        // the first null access in a test.
        _handler = _server->dispatcher().handler<EncryptionHandler>();
        QVERIFY(_handler);
    }

    void init()
    {
        _server->state().clearRequests();
        // A fault added by one test would otherwise hit the requests of the next, because the
        // server is shared.
        _server->state().faults().clear();
        auto &files = _server->state().user(QStringLiteral("alice"))->files();
        // The folder of the previous test goes with its content, so mkdir() starts from an empty
        // one.
        if (auto *old = files.find(QStringLiteral("Secret"))) {
            files.remove(old, true);
        }
        auto *folder = files.mkdir(QStringLiteral("Secret"));
        // The flag is set straight in the emulator's file tree, so these tests do not depend on
        // the job that sets it over the network.
        folder->encrypted = true;
        _numericId = folder->fileId;
        _fileId = QByteArray::number(_numericId);

        // A new account for each test starts without encryption keys. The test of a lock without
        // the account's key relies on this, and the others have to ask for keys themselves.
        _account = makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        setApiVersion(QStringLiteral("2.0"));
        _dir = std::make_unique<QTemporaryDir>();
        _journal = std::make_unique<SyncJournalDb>(_dir->filePath(QStringLiteral(".sync_test.db")));
    }

    void cleanup()
    {
        // The journal goes before the directory, so its database is closed by the time the file is
        // removed.
        _journal.reset();
        _account.reset();
        _dir.reset();
    }

    // The rows sit around the switch at 2.0: 1.2 is below it and gets v1, 2.0 itself already gets
    // v2, and 2.1 stays there.
    void baseUrlFollowsTheApiVersion_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("path");
        QTest::newRow("version 1.2 speaks the first API") << QStringLiteral("1.2") << QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v1/");
        QTest::newRow("version 2.0 exactly speaks the second") << QStringLiteral("2.0") << QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v2/");
        QTest::newRow("a later version speaks the second") << QStringLiteral("2.1") << QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v2/");
    }

    void baseUrlFollowsTheApiVersion()
    {
        QFETCH(QString, version);
        QFETCH(QString, path);
        setApiVersion(version);
        QCOMPARE(e2eeBaseUrl(_account), path);
    }

    void baseUrlOfNoAccountIsTheFirstApi()
    {
        // Has to exist before the call, since it is what collects the message. A null account must
        // fall back to the v1 path and log once, not crash.
        Fixtures::LogCapture log;
        QCOMPARE(e2eeBaseUrl(AccountPtr()), QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v1/"));
        QCOMPARE(log.matching(QStringLiteral("Account must be not null!")).size(), 1);
    }

    void aFolderIsLockedFilledAndUnlocked_data()
    {
        QTest::addColumn<QString>("version");
        QTest::newRow("the first API takes the token as a query item") << QStringLiteral("1.2");
        QTest::newRow("the second API takes it and the signature as headers") << QStringLiteral("2.0");
    }

    void aFolderIsLockedFilledAndUnlocked()
    {
        QFETCH(QString, version);
        setApiVersion(version);
        // Decides where the token and signature are expected. With 2.0 they travel as headers;
        // with 1.2 the token is a query item and no signature reaches the server.
        const bool version2 = version == QLatin1String("2.0");
        QVERIFY(keepAccountKeys());

        const Reports locked = lock();
        QCOMPARE(locked.order, QStringList{QStringLiteral("success")});
        // Compares the token the job reported with the one the server issued, so a job that
        // reports some other value with "success" fails.
        QCOMPARE(locked.token, _handler->lock(_numericId)->token);
        // The journal keeps the token, but only in a form the account's key opens.
        const QByteArray kept = _journal->e2EeLockedFolder(_fileId);
        QVERIFY(!kept.isEmpty());
        QVERIFY(!kept.contains(locked.token));
        QCOMPARE(LockTokenCipher::decryptToken(_account, kept).value_or(QByteArray()), locked.token);

        // The value contains '+', '/' and '=' on purpose. The body is form-encoded, where a bare
        // '+' reads as a space, so the exact comparison with the stored document fails if the job
        // does not escape it.
        const QByteArray metadata = "eyJtZXRhIjoxfQ+/==";
        QCOMPARE(upload(new StoreMetaDataApiJob(_account, _fileId, locked.token, metadata, "signature-1")), QStringLiteral("success"));
        QCOMPARE(_handler->metadata(_numericId)->metaData, metadata);
        QCOMPARE(_handler->metadata(_numericId)->signature, version2 ? QByteArray("signature-1") : QByteArray());
        const RecordedRequest stored = requestsWith("POST", QStringLiteral("/meta-data/")).value(0);
        // Checks both places for both versions: the token must be in the expected one and absent
        // from the other. An absent query item or header reads as empty, which equals the empty
        // array.
        QCOMPARE(QUrlQuery(stored.url).queryItemValue(QStringLiteral("e2e-token")).toLatin1(), version2 ? QByteArray() : locked.token);
        QCOMPARE(stored.header("e2e-token"), version2 ? locked.token : QByteArray());
        QCOMPARE(stored.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));

        const QByteArray changed = "bmV3ZXI+/w==";
        // The update job takes the metadata before the token, the store job the token before the
        // metadata. Both are byte arrays, so the compiler does not notice a swap.
        QCOMPARE(upload(new UpdateMetadataApiJob(_account, _fileId, changed, locked.token, "signature-2")), QStringLiteral("success"));
        QCOMPARE(_handler->metadata(_numericId)->metaData, changed);

        auto *fetch = new GetMetadataApiJob(_account, _fileId);
        QObject keep;
        fetch->setParent(&keep);
        // The spy has to be connected before start(). Its first argument is the JSON document, its
        // last the HTTP status.
        QSignalSpy received(fetch, &GetMetadataApiJob::jsonReceived);
        fetch->start();
        QVERIFY(received.wait(60000));
        const auto json = received.first().first().value<QJsonDocument>();
        QCOMPARE(json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject()
                     .value(QLatin1String("meta-data")).toString().toLatin1(), changed);
        QCOMPARE(received.first().last().toInt(), 200);
        // The signature comes from the job, not from the JSON document, and has to be the one of
        // the update, "signature-2", not the one first stored.
        QCOMPARE(fetch->signature(), version2 ? QByteArray("signature-2") : QByteArray());

        QCOMPARE(unlock(locked.token).order, (QStringList{QStringLiteral("done"), QStringLiteral("success")}));
        QVERIFY(!_handler->lock(_numericId));
        QVERIFY(_journal->e2EeLockedFolder(_fileId).isEmpty());
        // A plain unlock has no query in either version. The rollback differs by "abort=true", so
        // a stray query here could discard the change instead of keeping it.
        QCOMPARE(requestsWith("DELETE", QStringLiteral("/lock/")).value(0).url.query(), QString());
        // The record was last cleared in keepAccountKeys(), so the loop covers the lock, the
        // store, the update, the fetch and the unlock of this test.
        for (const auto &request : _server->state().requests()) {
            QVERIFY2(request.url.path().contains(version2 ? QLatin1String("/api/v2/") : QLatin1String("/api/v1/")), qPrintable(request.url.path()));
            QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
        }
    }

    void theStoreJobSendsNoEmptySignature()
    {
        const QByteArray token = leaveLock();
        Fixtures::LogCapture log;
        QCOMPARE(upload(new StoreMetaDataApiJob(_account, _fileId, token, "bWV0YQ==", QByteArray())), QStringLiteral("success"));
        // Searches the raw header list for the name paired with an empty value, because header()
        // gives an empty array both for a missing header and for one sent empty.
        QVERIFY(!requestsWith("POST", QStringLiteral("/meta-data/")).value(0).headers.contains(qMakePair(QByteArray("X-SV-E2EE-SIGNATURE"), QByteArray())));
        QCOMPARE(log.matching(QStringLiteral("empty signature for")).size(), 1);
        QCOMPARE(upload(new UpdateMetadataApiJob(_account, _fileId, "bmV3", token, QByteArray())), QStringLiteral("success"));
        // Still one message in the same capture: the store job logged the missing signature, and
        // the update job with an empty one adds nothing.
        QCOMPARE(log.matching(QStringLiteral("empty signature for")).size(), 1);
    }

    void aMetadataUploadWithoutTheLockFails()
    {
        // The folder is not locked and the token is made up, so the server answers 403 and must
        // not have stored anything.
        QCOMPARE(upload(new StoreMetaDataApiJob(_account, _fileId, "no-token", "bWV0YQ==", "s")), QStringLiteral("error 403"));
        QVERIFY(!_handler->metadata(_numericId));
    }

    void aMetadataUploadIsDeletedOnceItEndedWhateverItsOutcome_data()
    {
        QTest::addColumn<bool>("update");
        QTest::addColumn<bool>("locked");
        // -1: no fault; 0: the connection drops.
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("a stored document") << false << true << -1 << QStringLiteral("success");
        QTest::newRow("an updated document") << true << true << -1 << QStringLiteral("success");
        QTest::newRow("a store refused for want of the lock") << false << false << -1 << QStringLiteral("error 403");
        QTest::newRow("an update the server fails") << true << true << 500 << QStringLiteral("error 500");
        QTest::newRow("a store whose connection drops") << false << true << 0 << QStringLiteral("error 0");
        QTest::newRow("an update whose connection drops") << true << true << 0 << QStringLiteral("error 0");
    }

    // Unlike upload(), this test gives the job no parent. Only the job itself can then bring about
    // its deletion, which is what is checked after success, refusal, server failure and dropped
    // connection.
    void aMetadataUploadIsDeletedOnceItEndedWhateverItsOutcome()
    {
        QFETCH(bool, update);
        QFETCH(bool, locked);
        QFETCH(int, faultStatus);
        QFETCH(QString, outcome);
        const QByteArray token = locked ? leaveLock() : QByteArray("no-token");
        QVERIFY(!token.isEmpty());
        if (update) {
            // An update replaces a document that exists, so one is stored first, while no fault is
            // active yet.
            QCOMPARE(upload(new StoreMetaDataApiJob(_account, _fileId, token, "bWV0YQ==", "s")), QStringLiteral("success"));
        }
        if (faultStatus >= 0) {
            Fault fault = Fault::on(update ? "PUT" : "POST", QStringLiteral("*/meta-data/*"));
            // A status of 500 becomes a 500 answer, while 0 drops the connection, which the job
            // then reports as "error 0" because no HTTP status arrived.
            faultStatus == 0 ? fault.dropped() : fault.withStatus(faultStatus);
            _server->addFault(fault);
        }

        // Made as the folder's metadata handler makes them: without a parent
        // that would ever delete them.
        AbstractNetworkJob *job = nullptr;
        QString reported;
        if (update) {
            auto *updateJob = new UpdateMetadataApiJob(_account, _fileId, "bmV3", token, "s");
            // The test object is only the context of the connection and does not own the job, so
            // it cannot be the one that deletes it.
            connect(updateJob, &UpdateMetadataApiJob::success, this, [&reported] { reported = QStringLiteral("success"); });
            connect(updateJob, &UpdateMetadataApiJob::error, this,
                [&reported](const QByteArray &, int code) { reported = QStringLiteral("error %1").arg(code); });
            job = updateJob;
        } else {
            auto *storeJob = new StoreMetaDataApiJob(_account, _fileId, token, "bWV0YQ==", "s");
            connect(storeJob, &StoreMetaDataApiJob::success, this, [&reported] { reported = QStringLiteral("success"); });
            connect(storeJob, &StoreMetaDataApiJob::error, this,
                [&reported](const QByteArray &, int code) { reported = QStringLiteral("error %1").arg(code); });
            job = storeJob;
        }
        QPointer<AbstractNetworkJob> liveJob = job;
        // Connected before start() so the deletion is not missed. It can already happen during the
        // wait for the report, and wait() counts new signals only, so the check further down looks
        // at the recorded ones first.
        QSignalSpy gone(job, &QObject::destroyed);
        job->start();
        // The reply exists as soon as start() returns. Tracking it separately shows that the job
        // does not leave it behind.
        QPointer<QNetworkReply> liveReply = job->reply();
        QVERIFY(liveReply);

        QVERIFY(QTest::qWaitFor([&reported] { return !reported.isEmpty(); }, 60000));
        QCOMPARE(reported, outcome);
        // The job, and with it its request and answer, goes once it has reported.
        QVERIFY(!gone.isEmpty() || gone.wait(10000));
        QVERIFY(liveJob.isNull());
        // The reply may be destroyed some event loop turns after the job, so this polls for up to
        // ten seconds instead of checking once.
        QTRY_VERIFY_WITH_TIMEOUT(liveReply.isNull(), 10000);
    }

    void theCounterGoesWithTheSecondApiOnly_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<quint64>("counter");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("a counter of 17 is sent in decimal") << QStringLiteral("2.0") << quint64(17) << QByteArray("17");
        // Zero stands for "no counter": the header is left out altogether and not sent as "0".
        QTest::newRow("a counter of 0 is not sent") << QStringLiteral("2.0") << quint64(0) << QByteArray();
        QTest::newRow("the first API sends no counter") << QStringLiteral("1.2") << quint64(17) << QByteArray();
    }

    void theCounterGoesWithTheSecondApiOnly()
    {
        QFETCH(QString, version);
        QFETCH(quint64, counter);
        QFETCH(QByteArray, header);
        setApiVersion(version);
        QCOMPARE(lock(counter).order, QStringList{QStringLiteral("success")});
        QCOMPARE(requestsWith("POST", QStringLiteral("/lock/")).value(0).header("X-SV-E2EE-COUNTER"), header);
        // The server's view has to agree with the header: 17 sent with 2.0 is stored as 17, while
        // the same 17 given to a job of the first API leaves 0.
        QCOMPARE(_handler->lock(_numericId)->counter, version == QLatin1String("2.0") ? counter : 0u);
    }

    void aLockWithoutTheAccountsKeyKeepsNothing()
    {
        // No keepAccountKeys() here, so there is no key to encrypt the token with. The lock still
        // succeeds and the server holds it, but the journal must not receive the token in any
        // form.
        QCOMPARE(lock().order, QStringList{QStringLiteral("success")});
        QVERIFY(_handler->lock(_numericId));
        QVERIFY(_journal->e2EeLockedFolders().isEmpty());
    }

    void aLockWhoseTokenCannotBeKeptIsReleasedAndReported()
    {
        // A key RSA-OAEP cannot use: the token cannot be encrypted for the journal.
        QVERIFY(keepUnusableAccountKeys());
        const Reports reports = lock();
        // The code is 200, a success status, although the job failed, so callers must go by the
        // signal and the message. No "success" may come as well, since the lock has been given
        // back.
        QCOMPARE(reports.order, QStringList{QStringLiteral("error 200")});
        QVERIFY(!reports.errorMessage.isEmpty());
        QVERIFY(!_handler->lock(_numericId));
        QVERIFY(_journal->e2EeLockedFolders().isEmpty());
    }

    void anUnlockDropsTheKeptTokenOnceTheLockIsSettled_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<bool>("kept");
        // The answer decides about the kept token: after 423 the entry is dropped, while after a
        // 500 or no answer at all the lock may still exist and the token is needed to release it
        // later.
        QTest::newRow("a refusal still settles the lock") << Fault::on("DELETE", QStringLiteral("*/lock/*")).withStatus(423)
                                                          << QStringList{QStringLiteral("done"), QStringLiteral("error 423")} << false;
        QTest::newRow("no answer keeps the token for later") << Fault::on("DELETE", QStringLiteral("*/lock/*")).dropped()
                                                             << QStringList{QStringLiteral("done"), QStringLiteral("error 0")} << true;
        QTest::newRow("a server failure keeps the token for later") << Fault::on("DELETE", QStringLiteral("*/lock/*")).withStatus(500)
                                                                    << QStringList{QStringLiteral("done"), QStringLiteral("error 500")} << true;
    }

    void anUnlockDropsTheKeptTokenOnceTheLockIsSettled()
    {
        QFETCH(Fault, fault);
        QFETCH(QStringList, order);
        QFETCH(bool, kept);
        QVERIFY(keepAccountKeys());
        const QByteArray token = leaveLock();
        QVERIFY(!token.isEmpty());

        // Added after leaveLock(), so the lock is taken undisturbed and the fault meets the DELETE
        // of the unlock.
        _server->addFault(fault);
        QCOMPARE(unlock(token).order, order);
        QCOMPARE(!_journal->e2EeLockedFolder(_fileId).isEmpty(), kept);
    }

    void aLeftOverLockIsRolledBackBeforeTheNewLock()
    {
        QVERIFY(keepAccountKeys());
        // The state to return to, put directly on the server. The update below then changes it
        // under the first lock, as a run that broke off halfway would.
        _handler->setMetadata(_numericId, {"b3JpZ2luYWw=", "s", 1});
        const QByteArray oldToken = leaveLock();
        QCOMPARE(upload(new UpdateMetadataApiJob(_account, _fileId, "aGFsZg==", oldToken, "s2")), QStringLiteral("success"));
        // From here on the record shows what the second lock() sends by itself.
        _server->state().clearRequests();

        // The job finds the old token in the journal and decrypts it. It releases the old lock
        // with a rollback before it asks for a new one.
        const Reports reports = lock();
        QCOMPARE(reports.order, QStringList{QStringLiteral("success")});
        QVERIFY(reports.token != oldToken);
        QStringList sent;
        for (const auto &request : _server->state().requests()) {
            sent.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.url.query());
        }
        // The order matters: the DELETE with "abort=true" has to come first, because the folder is
        // still locked with the old token when the POST would arrive.
        QCOMPARE(sent, (QStringList{QStringLiteral("DELETE abort=true"), QStringLiteral("POST format=json")}));
        QCOMPARE(_handler->metadata(_numericId)->metaData, QByteArray("b3JpZ2luYWw="));
        // The journal now has to hold the new token; the old one would be useless for releasing
        // the present lock.
        QCOMPARE(LockTokenCipher::decryptToken(_account, _journal->e2EeLockedFolder(_fileId)).value_or(QByteArray()), reports.token);
    }

    void unansweredUnlocksOfALeftOverLockAreBounded()
    {
        QVERIFY(keepAccountKeys());
        QVERIFY(!leaveLock().isEmpty());
        _server->addFault(Fault::on("DELETE", QStringLiteral("*/lock/*")).dropped());
        _server->state().clearRequests();

        const Reports reports = lock();
        // The job gives up with "error 0" after unanswered unlocks. If it retried without end, the
        // helper would time out and the list would say "job never ended".
        QCOMPARE(reports.order, QStringList{QStringLiteral("error 0")});
        QVERIFY(requestsWith("POST", QStringLiteral("/lock/")).isEmpty());
        // The old lock was not confirmed as released, so its token has to stay for another
        // attempt, and no new lock may be requested.
        QVERIFY(!_journal->e2EeLockedFolder(_fileId).isEmpty());
    }

    void aLeftOverTokenThatCannotBeDecryptedIsReportedAndDropped()
    {
        QVERIFY(keepAccountKeys());
        // Written straight into the journal: 320 bytes that were not produced by encrypting a
        // token with the account's key, so decryption fails.
        _journal->setE2EeLockedFolder(_fileId, QByteArray("bm90IGEgdG9rZW4=").repeated(20));

        const Reports reports = lock();
        QCOMPARE(reports.order, QStringList{QStringLiteral("error 0")});
        // Decryption fails before anything is sent, neither the DELETE nor the POST. Dropping the
        // entry keeps it from stopping the next lock in the same way.
        QVERIFY(_server->state().requests().isEmpty());
        QVERIFY(_journal->e2EeLockedFolders().isEmpty());
    }

    void theFlagIsSetAndCleared_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("encrypted");
        QTest::newRow("setting sends a put") << int(SetEncryptionFlagApiJob::Set) << QByteArray("PUT") << true;
        QTest::newRow("clearing sends a delete") << int(SetEncryptionFlagApiJob::Clear) << QByteArray("DELETE") << false;
        // A value outside the named actions, cast to the enumeration, shows that everything but
        // Set takes the clearing branch.
        QTest::newRow("any other action clears too") << 7 << QByteArray("DELETE") << false;
    }

    void theFlagIsSetAndCleared()
    {
        QFETCH(int, action);
        QFETCH(QByteArray, method);
        QFETCH(bool, encrypted);
        // Starts from the opposite state, so a job that reports success without changing anything
        // fails.
        _server->state().user(QStringLiteral("alice"))->files().find(QStringLiteral("Secret"))->encrypted = !encrypted;

        auto *job = new SetEncryptionFlagApiJob(_account, _fileId, static_cast<SetEncryptionFlagApiJob::FlagAction>(action));
        // The spy keeps its records after the job has deleted itself, so the count can be read
        // once the run is over.
        QSignalSpy success(job, &SetEncryptionFlagApiJob::success);
        QVERIFY(JobFixture::runUntilGone(job, 60000));
        QCOMPARE(success.size(), 1);
        QCOMPARE(requestsWith(method, QStringLiteral("/encrypted/")).size(), 1);
        QCOMPARE(_server->state().user(QStringLiteral("alice"))->files().find(QStringLiteral("Secret"))->encrypted, encrypted);
    }

    void metadataIsDeletedUnderTheLock()
    {
        // Seeded directly, which needs no lock, whereas the job's deletion has to present the
        // token of the lock taken next.
        _handler->setMetadata(_numericId, {"bWV0YQ==", {}, 1});
        const QByteArray token = leaveLock();
        auto *job = new DeleteMetadataApiJob(_account, _fileId, token);
        QSignalSpy success(job, &DeleteMetadataApiJob::success);
        QVERIFY(JobFixture::runUntilGone(job, 60000));
        QCOMPARE(success.size(), 1);
        QVERIFY(!_handler->metadata(_numericId));
    }

    void keyJobsReportEveryReply_data()
    {
        QTest::addColumn<QString>("job");
        QTest::addColumn<bool>("seeded");
        // Here 0 means no fault, unlike in the upload test above, where -1 means none and 0 drops
        // the connection.
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<int>("status");
        QTest::newRow("a signing request gets the certificate") << QStringLiteral("csr") << false << 0 << 200;
        QTest::newRow("a private key is stored") << QStringLiteral("private") << false << 0 << 200;
        QTest::newRow("a certificate is stored") << QStringLiteral("public") << false << 0 << 200;
        QTest::newRow("a second private key is a conflict") << QStringLiteral("private") << true << 0 << 409;
        QTest::newRow("a second certificate is a conflict") << QStringLiteral("public") << true << 0 << 409;
        QTest::newRow("a server error reaches the caller") << QStringLiteral("csr") << false << 500 << 500;
        QTest::newRow("a missing endpoint reaches the caller") << QStringLiteral("private") << false << 404 << 404;
    }

    void keyJobsReportEveryReply()
    {
        QFETCH(QString, job);
        QFETCH(bool, seeded);
        QFETCH(int, faultStatus);
        QFETCH(int, status);
        // The keys belong to the user on the shared server and init() leaves them alone, so each
        // row first empties both. Otherwise a key stored by one row would turn the next into a
        // conflict.
        _handler->setPublicKey(QStringLiteral("alice"), {});
        _handler->setPrivateKey(QStringLiteral("alice"), {});
        if (seeded) {
            _handler->setPublicKey(QStringLiteral("alice"), "seeded");
            _handler->setPrivateKey(QStringLiteral("alice"), "seeded");
        }
        if (faultStatus) {
            // The path pattern covers the public and the private key endpoint alike, so one fault
            // serves whichever job the row names.
            _server->addFault(Fault::on({}, QStringLiteral("*/end_to_end_encryption/*")).withStatus(faultStatus));
        }

        const auto pair = E2eeKeysFixture::rsaKeyPair();
        const QByteArray certificate = Emulator::TestCertificate::generate(QStringLiteral("alice")).certificate.toPem();
        AbstractNetworkJob *started = nullptr;
        QJsonDocument json;
        // No HTTP status is -1, so a job that ends without reporting differs from each expected
        // value.
        int received = -1;
        // One receiver for three job classes whose jsonReceived signals carry the same arguments.
        // It has to be reached for error replies too, not just for 200.
        const auto onJson = [&json, &received](const QJsonDocument &document, int code) {
            json = document;
            received = code;
        };
        if (job == QLatin1String("csr")) {
            // The key jobs take a complete path built from the base URL, unlike the folder jobs,
            // which take a file id. Signing and storing a certificate share "public-key" and
            // differ in what they send.
            auto *sign = new SignPublicKeyApiJob(_account, e2eeBaseUrl(_account) + QStringLiteral("public-key"));
            sign->setCsr(E2eeKeysFixture::signingRequest(pair, "alice"));
            connect(sign, &SignPublicKeyApiJob::jsonReceived, this, onJson);
            started = sign;
        } else if (job == QLatin1String("private")) {
            auto *store = new StorePrivateKeyApiJob(_account, e2eeBaseUrl(_account) + QStringLiteral("private-key"));
            store->setPrivateKey(wrappedKey);
            connect(store, &StorePrivateKeyApiJob::jsonReceived, this, onJson);
            started = store;
        } else {
            auto *store = new StorePublicKeyApiJob(_account, e2eeBaseUrl(_account) + QStringLiteral("public-key"));
            store->setPublicKey(certificate);
            connect(store, &StorePublicKeyApiJob::jsonReceived, this, onJson);
            started = store;
        }
        QSignalSpy gone(started, &QObject::destroyed);
        // Calls start() by name through the meta-object system, which is a direct call within one
        // thread. The spy is already connected, so the job's end cannot be missed.
        QMetaObject::invokeMethod(started, "start");
        QVERIFY(gone.wait(60000));
        QCOMPARE(received, status);

        if (status == 200 && job == QLatin1String("private")) {
            QCOMPARE(_handler->privateKey(QStringLiteral("alice")), wrappedKey);
        }
        if (status == 200 && job == QLatin1String("public")) {
            QCOMPARE(_handler->publicKey(QStringLiteral("alice")), certificate);
        }
        if (status == 200 && job == QLatin1String("csr")) {
            const QString signedCertificate = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject()
                                                  .value(QLatin1String("public-key")).toString();
            // A parse check comes first, so that an empty or broken answer is not accepted merely
            // because the server kept the same text.
            QVERIFY(!QSslCertificate(signedCertificate.toLatin1()).isNull());
            QCOMPARE(_handler->publicKey(QStringLiteral("alice")), signedCertificate.toLatin1());
        }
    }

    void lockTokensAndWrappedKeysStayOutOfTheLog()
    {
        // Info messages of the request log and of the library are switched on, because the search
        // below would prove nothing if they were never written.
        QLoggingCategory::setFilterRules(QStringLiteral("sync.httplogger.info=true\nstratovel.*.info=true"));
        // The first API puts the token into the URL's query, so each logged URL could reveal it;
        // with the second API it would be in a header.
        setApiVersion(QStringLiteral("1.2"));
        QVERIFY(keepAccountKeys());
        Fixtures::LogCapture log;

        const Reports locked = lock();
        QCOMPARE(locked.order, QStringList{QStringLiteral("success")});
        QCOMPARE(upload(new StoreMetaDataApiJob(_account, _fileId, locked.token, "bWV0YQ==", "s")), QStringLiteral("success"));
        // A failure logs the request's URL in the network layer's error text.
        _server->addFault(Fault::on("PUT", QStringLiteral("*/meta-data/*")).dropped());
        QCOMPARE(upload(new UpdateMetadataApiJob(_account, _fileId, "bmV3", locked.token, "s")), QStringLiteral("error 0"));
        _server->state().faults().clear();
        QCOMPARE(unlock(locked.token).order, (QStringList{QStringLiteral("done"), QStringLiteral("success")}));

        auto *store = new StorePrivateKeyApiJob(_account, e2eeBaseUrl(_account) + QStringLiteral("private-key"));
        store->setPrivateKey(wrappedKey);
        QVERIFY(JobFixture::runUntilGone(store, 60000));
        // Filter rules apply to the whole process, so they go back to the default before other
        // tests run.
        QLoggingCategory::setFilterRules(QString());

        const QByteArray encodedKey = QUrl::toPercentEncoding(QString::fromLatin1(wrappedKey));
        const QStringList messages = log.messages();
        // Proof that masked values were really logged. Without it an empty log would pass the loop
        // below.
        QVERIFY(!log.matching(QStringLiteral("[redacted]")).isEmpty());
        for (const QString &message : messages) {
            QVERIFY2(!message.contains(QString::fromLatin1(locked.token)), qPrintable(message));
            QVERIFY2(!message.contains(QString::fromLatin1(wrappedKey.left(20))), qPrintable(message));
            // The encoded form is searched separately because a form body does not contain the raw
            // one. Its first 20 characters are the 15 plain ones, then "%2B" for '+' and the
            // beginning of "%2F" for '/'.
            QVERIFY2(!message.contains(QString::fromLatin1(encodedKey.left(20))), qPrintable(message));
        }
    }
};

QTEST_GUILESS_MAIN(TestE2eeApiJobs)
#include "tst_e2eeapijobs.moc"
