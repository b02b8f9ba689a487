/*
 * Takes and releases file locks against an emulated server and checks the places where a lock
 * leaves its mark: the server's file node, the journal record and the write permission of the
 * local file. Before each test, init puts an unlocked Folder/a.txt on the server, a local copy on
 * disk and a record with the server's ETag in the journal. run then starts one job, waits for it
 * to go and returns its signals as a LockOutcome. To provoke other results, lockOnServer makes the
 * emulator itself refuse, while a fault replaces its answer or breaks the connection.
 */
#include "account/lockfilejob.h"

#include "accountfixture.h"
#include "common/protocolconstants.h"
#include "common/syncjournaldb.h"
#include "jobfixture.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <sys/stat.h>

#include <memory>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::Fault;
using FHX::Emulator::LockInfo;
using FHX::Emulator::ServerEmulator;
using LockStatus = SyncFileItemEnums::LockStatus;
using LockOwnerType = SyncFileItemEnums::LockOwnerType;

// Makes the enums usable as column types, since addColumn and QFETCH pass their values through
// QVariant.
Q_DECLARE_METATYPE(LockStatus)
Q_DECLARE_METATYPE(LockOwnerType)

namespace {

const QByteArray xmlType = "application/xml; charset=utf-8";

// Collects what one job signalled. Counters are used so that a repeated signal, or a success
// together with an error, would show.
struct LockOutcome
{
    int successes = 0;
    int errors = 0;
    // Stays -1 while no error is signalled. 0 could not serve for that, as it is the code of a
    // dropped connection or a time-out.
    int httpErrorCode = -1;
    QString errorString;
    QString lockOwnerName;
};

// Reads the mode bits and does not try to open the file, so the result is the same for a user whom
// permissions do not stop. One write bit of the three is enough; a file that cannot be examined
// counts as not writable.
bool writable(const QString &path)
{
    struct stat info{};
    return ::stat(path.toLocal8Bit().constData(), &info) == 0 && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH));
}

// Binds both prefixes the rows use, d for DAV: and sv for the server's own elements; without the
// bindings the elements would belong to no namespace.
QByteArray lockReply(const QByteArray &elements)
{
    return "<?xml version=\"1.0\"?>\n<d:prop xmlns:d=\"DAV:\" xmlns:sv=\"" + QByteArray(svNamespace) + "\">" + elements + "</d:prop>";
}

} // namespace

class TestLockFileJob : public QObject
{
    Q_OBJECT

private:
    ServerEmulator *_server = nullptr;
    QUrl _url;
    // Made once for all tests; init sets its capabilities again before each of them.
    AccountPtr _account;
    std::unique_ptr<QTemporaryDir> _dir;
    // The database lies inside _dir, so the journal has to be closed before the folder is removed.
    // cleanup resets them in that order, and as the later member this one is also destroyed first.
    std::unique_ptr<SyncJournalDb> _journal;

    // Looks the node up at every call, so lock and ETag are current. Callers use the result
    // unchecked, which requires that the file was written first.
    Emulator::FileNode *serverFile(const QString &name = QStringLiteral("a.txt")) const
    {
        return _server->user(QStringLiteral("alice"))->files().find(QStringLiteral("Folder/") + name);
    }
    QString localFile() const { return _dir->filePath(QStringLiteral("local/a.txt")); }

    // Returns a copy as the journal holds it now; a test has to call it again after a job to see
    // what the job changed.
    SyncJournalFileRecord record() const
    {
        SyncJournalFileRecord rec;
        _journal->getFileRecord(QStringLiteral("a.txt"), &rec);
        return rec;
    }

    // Announces locking in either case and adds the lock type feature on request. It has to run
    // before the job is started, since the request headers depend on it.
    void setCapabilities(bool lockTypes)
    {
        QVariantMap files{{QStringLiteral("locking"), QStringLiteral("1.0")}};
        if (lockTypes) {
            files.insert(QStringLiteral("api-feature-lock-type"), QStringLiteral("1.0"));
        }
        setUpAccount(_account, {.capabilities = QVariantMap{{QStringLiteral("files"), files}}});
    }

    // Runs one job on a.txt to its end and returns what it signalled. A null ETag stands for the
    // server's current one, with which the lock condition holds; any other string is passed on as
    // given, which lets a test send a stale one.
    LockOutcome run(LockStatus state, LockOwnerType type = LockOwnerType::UserLock, QString etag = QString())
    {
        if (etag.isNull()) {
            etag = QString::fromLatin1(serverFile()->etag);
        }
        // With /Folder/ as the remote folder and local as the local one, /Folder/a.txt corresponds
        // to the journal's a.txt and to local/a.txt on disk.
        auto *job = new LockFileJob(_account, _journal.get(), QStringLiteral("/Folder/a.txt"), QStringLiteral("/Folder/"),
            _dir->filePath(QStringLiteral("local")), etag, state, type);
        LockOutcome outcome;
        connect(job, &LockFileJob::finishedWithoutError, this, [&outcome] { ++outcome.successes; });
        connect(job, &LockFileJob::finishedWithError, this, [&outcome](int code, const QString &text, const QString &owner) {
            ++outcome.errors;
            outcome.httpErrorCode = code;
            outcome.errorString = text;
            outcome.lockOwnerName = owner;
        });
        // Only a warning, because a failing QVERIFY returns without a value and run has to return
        // an outcome. A job that hangs still fails a caller that checks the outcome, since the
        // counts stay 0 and the code -1.
        if (!JobFixture::runUntilGone(job)) {
            qWarning() << "the lock job did not end";
        }
        return outcome;
    }

    // Writes the lock straight into the emulator's node without a request, so the journal does not
    // know of it until a job runs into it.
    void lockOnServer(const QString &owner, int type, const QString &displayName, const QString &editor = {})
    {
        LockInfo &lock = serverFile()->lock;
        // Puts the fields that are not set below back to their defaults, so nothing of an earlier
        // lock remains.
        lock = LockInfo();
        lock.locked = true;
        lock.owner = owner;
        lock.ownerType = type;
        lock.ownerDisplayName = displayName;
        lock.editor = editor;
        lock.time = _server->state().now();
        lock.timeout = 1800;
        lock.token = QStringLiteral("token-of-") + owner;
    }

private Q_SLOTS:
    void initTestCase()
    {
        ServerFixture::Options options;
        // No test makes an account for bob; he is there so that a lock can belong to somebody
        // other than the account's user.
        options.users = {{QStringLiteral("alice"), "secret", QStringLiteral("Alice Adams")},
            {QStringLiteral("bob"), "secret", QStringLiteral("Bob Brown")}};
        _server = ServerFixture::startServer(options, this, &_url);
        QVERIFY(_server);
        _account = makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
    }

    void init()
    {
        _server->state().clearRequests();
        // The server outlives the single test. The dropped connection in otherFailures is a fault
        // without a use limit and would hit the LOCK of the next test if it stayed.
        _server->state().faults().clear();
        setCapabilities(true);
        _server->user(QStringLiteral("alice"))->files().writeFile(QStringLiteral("Folder/a.txt"), "content");
        // Removes a lock that an earlier test may have left on the node.
        serverFile()->lock = LockInfo();

        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        QVERIFY(QDir(_dir->path()).mkdir(QStringLiteral("local")));
        QFile file(localFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("content");
        file.close();

        // The database is placed beside the local folder, not in it, so it is not among the files
        // the job works on.
        _journal = std::make_unique<SyncJournalDb>(_dir->filePath(QStringLiteral(".sync_test.db")));
        SyncJournalFileRecord rec;
        rec._path = "a.txt";
        rec._type = ItemTypeFile;
        // Journal and server start with the same ETag, so a later difference comes from the job
        // under test.
        rec._etag = serverFile()->etag;
        rec._fileId = "00000001";
        // The length of "content", the text written both on the server and on disk.
        rec._fileSize = 7;
        rec._modtime = 1700000000;
        QVERIFY(_journal->setFileRecord(rec));
    }

    void cleanup()
    {
        _journal.reset();
        _dir.reset();
    }

    void requestHeaders_data()
    {
        QTest::addColumn<bool>("lockTypes");
        QTest::addColumn<LockStatus>("state");
        QTest::addColumn<LockOwnerType>("type");
        QTest::addColumn<QByteArray>("verb");
        // An empty value means that the type header is not expected in the request.
        QTest::addColumn<QByteArray>("typeHeader");
        QTest::addColumn<bool>("ifMatch");

        // A token lock is asked for on purpose: the fourth row shows that it sends type 2 when the
        // feature is announced, so the missing header here is due to the capability alone.
        QTest::newRow("a server without lock types gets no type") << false << LockStatus::LockedItem << LockOwnerType::TokenLock << QByteArray("LOCK")
                                                                  << QByteArray() << true;
        QTest::newRow("a user lock is type 0") << true << LockStatus::LockedItem << LockOwnerType::UserLock << QByteArray("LOCK") << QByteArray("0")
                                               << true;
        QTest::newRow("an application lock names no type") << true << LockStatus::LockedItem << LockOwnerType::AppLock << QByteArray("LOCK")
                                                           << QByteArray() << true;
        QTest::newRow("a token lock is type 2") << true << LockStatus::LockedItem << LockOwnerType::TokenLock << QByteArray("LOCK")
                                                << QByteArray("2") << true;
        QTest::newRow("an unlock has no If-Match") << true << LockStatus::UnlockedItem << LockOwnerType::UserLock << QByteArray("UNLOCK")
                                                   << QByteArray("0") << false;
    }

    void requestHeaders()
    {
        QFETCH(bool, lockTypes);
        QFETCH(LockStatus, state);
        QFETCH(LockOwnerType, type);
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, typeHeader);
        QFETCH(bool, ifMatch);

        setCapabilities(lockTypes);
        // The ETag need not match the server's, because only the request is checked and the
        // outcome is ignored.
        run(state, type, QStringLiteral("abc"));

        const auto sent = requestsTo(*_server, QStringLiteral("/Folder/a.txt"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, verb);
        QCOMPARE(sent.first().header("X-User-Lock"), QByteArray("1"));
        QCOMPARE(sent.first().header("X-User-Lock-Type"), typeHeader);
        // The job is given the bare abc and has to add the quotes that If-Match needs.
        QCOMPARE(sent.first().header("If-Match"), ifMatch ? QByteArray("\"abc\"") : QByteArray());
        QVERIFY(sent.first().body.isEmpty());
    }

    void ownLockKeepsTheFileWritable()
    {
        const LockOutcome outcome = run(LockStatus::LockedItem);
        QCOMPARE(outcome.successes, 1);
        QCOMPARE(outcome.errors, 0);
        QVERIFY(serverFile()->lock.locked);

        const SyncJournalFileRecord rec = record();
        QVERIFY(rec._lockstate._locked);
        QCOMPARE(rec._lockstate._lockOwnerId, QStringLiteral("alice"));
        QCOMPARE(rec._lockstate._lockOwnerDisplayName, QStringLiteral("Alice Adams"));
        QCOMPARE(rec._lockstate._lockOwnerType, qint64(0));
        // Time and token are compared with the emulator's node, as the client can only have them
        // from the server's answer.
        QCOMPARE(rec._lockstate._lockTime, serverFile()->lock.time);
        QCOMPARE(rec._lockstate._lockTimeout, qint64(1800));
        QCOMPARE(rec._lockstate._lockToken, serverFile()->lock.token);
        // The server quotes the ETag; the journal keeps it bare, as a listing
        // reports it, so the file does not look changed on the server.
        QCOMPARE(rec._etag, serverFile()->etag);
        // A lock held by the account's own user must not keep that user from editing, in contrast
        // to the locks in lockedByOthers.
        QVERIFY(writable(localFile()));
    }

    void unlockRecordsTheFileAsUnlocked()
    {
        // Locks first, so that the unlock has a recorded lock to take back.
        QCOMPARE(run(LockStatus::LockedItem).successes, 1);
        const LockOutcome outcome = run(LockStatus::UnlockedItem);
        QCOMPARE(outcome.successes, 1);
        QVERIFY(!serverFile()->lock.locked);
        const SyncJournalFileRecord rec = record();
        QVERIFY(!rec._lockstate._locked);
        // The owner has to go as well, not just the flag.
        QVERIFY(rec._lockstate._lockOwnerId.isEmpty());
        QVERIFY(writable(localFile()));
    }

    void unlockOfAnUnlockedFileSucceeds()
    {
        const LockOutcome outcome = run(LockStatus::UnlockedItem);
        // The wanted state is there already, so the job reports success and no error.
        QCOMPARE(outcome.successes, 1);
        QCOMPARE(outcome.errors, 0);
        QVERIFY(!record()._lockstate._locked);
    }

    void lockedByOthers_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("shownName");

        QTest::newRow("another user's lock names the user") << "bob" << int(LockInfo::UserLock) << "Bob Brown";
        // The owner is alice, the account's own user, yet the lock counts as foreign because an
        // application holds it. The name shown is therefore the editor and not Alice Adams.
        QTest::newRow("an application's lock names the editor, even on the own user's file")
            << "alice" << int(LockInfo::AppLock) << "Text Editor";
    }

    void lockedByOthers()
    {
        QFETCH(QString, owner);
        QFETCH(int, type);
        QFETCH(QString, shownName);

        // Both rows get an editor, so the first also shows that a user lock is named after its
        // owner even when an editor is set.
        lockOnServer(owner, type, owner == QLatin1String("bob") ? QStringLiteral("Bob Brown") : QStringLiteral("Alice Adams"),
            QStringLiteral("Text Editor"));
        const LockOutcome outcome = run(LockStatus::LockedItem);
        QCOMPARE(outcome.successes, 0);
        QCOMPARE(outcome.errors, 1);
        QCOMPARE(outcome.httpErrorCode, LockFileJob::LOCKED_HTTP_ERROR_CODE);
        // A lock held by others is reported through the owner's name with an empty text;
        // otherFailures expects the reverse, a text and no name.
        QCOMPARE(outcome.errorString, QString());
        QCOMPARE(outcome.lockOwnerName, shownName);

        const SyncJournalFileRecord rec = record();
        QVERIFY(rec._lockstate._locked);
        QCOMPARE(rec._lockstate._lockOwnerId, owner);
        QCOMPARE(rec._lockstate._lockOwnerType, qint64(type));
        // The refusal is also a source of knowledge: its lock data goes into the journal, and the
        // local file loses its write permission.
        QVERIFY(!writable(localFile()));
    }

    void staleEtagFails()
    {
        // A string that is not null is sent as it stands, so the condition fails on the server and
        // no lock is taken.
        const LockOutcome outcome = run(LockStatus::LockedItem, LockOwnerType::UserLock, QStringLiteral("stale"));
        QCOMPARE(outcome.successes, 0);
        QCOMPARE(outcome.httpErrorCode, LockFileJob::PRECONDITION_FAILED_ERROR_CODE);
        QVERIFY2(outcome.errorString.contains(QLatin1String("Precondition Failed")), qPrintable(outcome.errorString));
        QCOMPARE(outcome.lockOwnerName, QString());
        QVERIFY(!serverFile()->lock.locked);
    }

    void otherFailures_data()
    {
        // Used only when the row neither drops nor delays the answer. In those two cases no HTTP
        // status arrives, and the expected code is 0.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<int>("delay");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");

        QTest::newRow("a refusal") << 403 << false << 0 << 403 << "Forbidden";
        QTest::newRow("a missing file") << 404 << false << 0 << 404 << "Not Found";
        QTest::newRow("a full server") << 507 << false << 0 << 507 << "Insufficient Storage";
        QTest::newRow("a dropped connection") << 0 << true << 0 << 0 << "closed";
        // The delay has to outlast the httpTimeout of 1 set below, or the answer would come in
        // time.
        QTest::newRow("a time-out") << 0 << false << 3000 << 0 << "Operation canceled";
    }

    void otherFailures()
    {
        QFETCH(int, status);
        QFETCH(bool, dropped);
        QFETCH(int, delay);
        QFETCH(int, code);
        QFETCH(QString, text);

        const QString glob = QStringLiteral("*/Folder/a.txt");
        if (dropped) {
            // Not limited to one use, so a LOCK that is sent again on a new connection is dropped
            // too.
            _server->addFault(Fault::on("LOCK", glob).dropped());
        } else if (delay) {
            _server->addFault(Fault::on("LOCK", glob).withDelay(delay).once());
        } else {
            // The body would update the journal if the job read it.
            _server->addFault(Fault::on("LOCK", glob)
                                  .withStatus(status, lockReply("<sv:lock>1</sv:lock><sv:lock-owner>bob</sv:lock-owner>"
                                                                "<sv:lock-owner-displayname>Bob</sv:lock-owner-displayname><sv:lock-time>5</sv:lock-time>"),
                                      xmlType)
                                  .once());
        }
        if (delay) {
            const int before = AbstractNetworkJob::httpTimeout;
            AbstractNetworkJob::httpTimeout = 1;
            // The time-out is static and shared by all jobs. The guard restores it even when a
            // failing check leaves the function early.
            auto restore = qScopeGuard([before] { AbstractNetworkJob::httpTimeout = before; });
            const LockOutcome outcome = run(LockStatus::LockedItem);
            QCOMPARE(outcome.httpErrorCode, code);
            QVERIFY2(outcome.errorString.contains(text, Qt::CaseInsensitive), qPrintable(outcome.errorString));
        } else {
            const LockOutcome outcome = run(LockStatus::LockedItem);
            QCOMPARE(outcome.successes, 0);
            QCOMPARE(outcome.errors, 1);
            QCOMPARE(outcome.httpErrorCode, code);
            QVERIFY2(outcome.errorString.contains(text, Qt::CaseInsensitive), qPrintable(outcome.errorString));
            QCOMPARE(outcome.lockOwnerName, QString());
        }
        // Holds for every row: a failure of this kind changes neither the journal nor the file's
        // permission, even when the answer's body describes a lock by bob.
        QVERIFY(!record()._lockstate._locked);
        QVERIFY(writable(localFile()));
    }

    void lockData_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("elements");
        // Decides several checks at once: the lock flag in the journal, the write permission of
        // the local file and, in a 423, whether an owner is named.
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<qint64>("ownerType");

        // Has a lock, an owner and a time but neither type nor name, so each row adds just what it
        // is about.
        const QByteArray bob = "<sv:lock>1</sv:lock><sv:lock-owner>bob</sv:lock-owner><sv:lock-time>1700000000</sv:lock-time>";
        QTest::newRow("a user lock with its name is recorded")
            << 200 << QByteArray(bob + "<sv:lock-owner-type>0</sv:lock-owner-type><sv:lock-owner-displayname>Bob</sv:lock-owner-displayname>")
            << true << qint64(0);
        QTest::newRow("a lock without lock time is not recorded")
            << 200 << QByteArray("<sv:lock>1</sv:lock><sv:lock-owner>bob</sv:lock-owner><sv:lock-time>0</sv:lock-time>"
                                 "<sv:lock-owner-displayname>Bob</sv:lock-owner-displayname>")
            << false << qint64(0);
        QTest::newRow("a lock without owner is not recorded")
            << 200 << QByteArray("<sv:lock>1</sv:lock><sv:lock-time>1700000000</sv:lock-time><sv:lock-owner-displayname>Bob</sv:lock-owner-displayname>")
            << false << qint64(0);
        QTest::newRow("a user lock without name is not recorded") << 200 << bob << false << qint64(0);
        // The display name is present, but a lock of type 1 is named after its editor, so the data
        // is still incomplete.
        QTest::newRow("an application lock without editor is not recorded")
            << 200 << QByteArray(bob + "<sv:lock-owner-type>1</sv:lock-owner-type><sv:lock-owner-displayname>Bob</sv:lock-owner-displayname>")
            << false << qint64(0);
        QTest::newRow("a token lock needs no name") << 200 << QByteArray(bob + "<sv:lock-owner-type>2</sv:lock-owner-type>") << true << qint64(2);
        // The text app cannot be read as a number and gives 0, the type of a user lock; with the
        // display name present the lock is then complete.
        QTest::newRow("an owner type that is no number is a user lock")
            << 200 << QByteArray(bob + "<sv:lock-owner-type>app</sv:lock-owner-type><sv:lock-owner-displayname>Bob</sv:lock-owner-displayname>")
            << true << qint64(0);
        QTest::newRow("an incomplete lock in a refusal names nobody") << 423 << bob << false << qint64(0);
        // The ETag of a refusal names a version this client has not seen.
        QTest::newRow("another user's lock in a refusal is recorded, the answer's ETag is not")
            << 423 << QByteArray(bob + "<sv:lock-owner-type>0</sv:lock-owner-type><sv:lock-owner-displayname>Bob</sv:lock-owner-displayname>")
            << true << qint64(0);
        QTest::newRow("a failed condition records no ETag") << 412 << QByteArray("<sv:lock>0</sv:lock>") << false << qint64(0);
    }

    void lockData()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, elements);
        QFETCH(bool, recorded);
        QFETCH(qint64, ownerType);

        // The fixed answer takes the place of the emulator's own. Its ETag arrives in quotes, and
        // where the journal takes it over, new-etag is expected without them.
        _server->addFault(Fault::on("LOCK", QStringLiteral("*/Folder/a.txt"))
                              .withStatus(status, lockReply(elements + "<d:getetag>&quot;new-etag&quot;</d:getetag>"), xmlType)
                              .once());
        // Read before the job runs, as the job may replace it in the journal.
        const QByteArray etagBefore = record()._etag;
        const LockOutcome outcome = run(LockStatus::LockedItem);
        if (status == 423) {
            QCOMPARE(outcome.httpErrorCode, 423);
            QCOMPARE(outcome.lockOwnerName, recorded ? QStringLiteral("Bob") : QString());
        } else if (status == 412) {
            QCOMPARE(outcome.httpErrorCode, 412);
        } else {
            // A 200 counts as success even in the rows whose lock data is too incomplete to be
            // recorded.
            QCOMPARE(outcome.successes, 1);
        }

        const SyncJournalFileRecord rec = record();
        QCOMPARE(rec._lockstate._locked, recorded);
        // Each recorded lock here belongs to bob, not to the account's alice, so the file becomes
        // read-only even when the job itself succeeded.
        QCOMPARE(writable(localFile()), !recorded);
        if (recorded) {
            QCOMPARE(rec._lockstate._lockOwnerId, QStringLiteral("bob"));
            QCOMPARE(rec._lockstate._lockOwnerType, ownerType);
            QCOMPARE(rec._lockstate._lockTime, qint64(1700000000));
        }
        // Only a lock taken on the record's own ETag leaves the content the
        // record names on the server.
        QCOMPARE(rec._etag, status == 200 && recorded ? QByteArray("new-etag") : etagBefore);
    }

    void encryptedFileIsLockedUnderItsServerName()
    {
        // init has put a plain a.txt on the server as well, so a job that used the given path
        // would lock the wrong file without an error. The request counts below tell the two apart.
        _server->user(QStringLiteral("alice"))->files().writeFile(QStringLiteral("Folder/8f3a9c"), "sealed");
        SyncJournalFileRecord rec = record();
        rec._encryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        // The record keeps the path a.txt; the job is started with that name and has to find the
        // server's name through this entry.
        rec._e2eMangledName = "8f3a9c";
        QVERIFY(_journal->setFileRecord(rec));

        // The ETag is passed explicitly because run would otherwise take the one of a.txt, which
        // is another file on the server.
        const LockOutcome outcome = run(LockStatus::LockedItem, LockOwnerType::UserLock, QString::fromLatin1(serverFile(QStringLiteral("8f3a9c"))->etag));
        QCOMPARE(outcome.successes, 1);
        QVERIFY(requestsTo(*_server, QStringLiteral("/Folder/a.txt")).isEmpty());
        QCOMPARE(requestsTo(*_server, QStringLiteral("/Folder/8f3a9c")).size(), 1);
        QVERIFY(serverFile(QStringLiteral("8f3a9c"))->lock.locked);
        // The lock is recorded under the local name a.txt, although the server knows the file only
        // by the other one.
        QVERIFY(record()._lockstate._locked);
    }
};

// Each test function runs between its own init and cleanup, so the functions can be run singly or
// in another order.
QTEST_GUILESS_MAIN(TestLockFileJob)
#include "tst_lockfilejob.moc"
