/*
 * Tests an account's file locks and its listing of remote folders against an emulated server that
 * the tests also change directly. One server and one account serve the whole run, while init()
 * builds alice's server files, a local folder and a journal anew before each test. Lock tests
 * start requests with lockFile() and judge them by the account's signals, the requests the server
 * recorded and the journal. Listing tests hand the account a promise and turn its future into a
 * plain Listing. Faults and server-side locks have to be in place before the request they should
 * affect goes out.
 */
#include "account/account.h"

#include "accountfixture.h"
#include "logcapture.h"
#include "common/syncjournaldb.h"
#include "common/utility.h"
#include "common/vfs.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QFuture>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtTest/QtTest>

#include <memory>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::Fault;
using FHX::Emulator::LockInfo;
using FHX::Emulator::ServerEmulator;
using LockStatus = SyncFileItemEnums::LockStatus;
using LockOwnerType = SyncFileItemEnums::LockOwnerType;

// The test tables carry these enums through addColumn() and QFETCH, which store values by their
// meta-type.
Q_DECLARE_METATYPE(LockStatus)
Q_DECLARE_METATYPE(LockOwnerType)

namespace {

const QByteArray xmlType = "application/xml; charset=utf-8";

// What a listing handed to its promise.
struct Listing
{
    // A failed listing is expected to set both flags, so only canceled tells a failure from an
    // empty folder. With finished unset the listing is still running and the other members say
    // nothing final.
    bool finished = false;
    bool canceled = false;
    // Kept in the order in which the results were added to the promise; the name comparisons below
    // depend on that order.
    QList<PlaceholderCreateInfo> entries;

    QStringList names() const
    {
        QStringList list;
        for (const auto &entry : entries) {
            list.append(entry.name);
        }
        return list;
    }
};

// Takes only the results that are already there: the loop stops at resultCount(), so resultAt()
// has nothing to wait for. An unfinished future therefore gives a partial listing instead of
// blocking the test.
Listing outcomeOf(const QFuture<PlaceholderCreateInfo> &future)
{
    Listing listing;
    listing.finished = future.isFinished();
    listing.canceled = future.isCanceled();
    for (int i = 0; i < future.resultCount(); ++i) {
        listing.entries.append(future.resultAt(i));
    }
    return listing;
}

// A multistatus answer for alice's folder Sync/Docs: the folder, then one
// entry per (href segment, properties) pair.
QByteArray docsListing(const QList<QPair<QByteArray, QByteArray>> &entries)
{
    // The segment of each entry is appended as it is, so callers pass it already percent-encoded:
    // "a%5Cb.txt" becomes /remote.php/dav/files/alice/Sync/Docs/a%5Cb.txt. The trailing slash is
    // needed for that concatenation.
    const QByteArray folder = "/remote.php/dav/files/alice/Sync/Docs/";
    QByteArray xml = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:fh=\"http://fernhold.org/ns\">"
                     "<d:response><d:href>"
        + folder
        + "</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype></d:prop>"
          "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    for (const auto &entry : entries) {
        // Every entry is a plain file of three bytes, shown by the empty resourcetype. The
        // properties go in unescaped, so they must be well-formed XML that uses the d or fh prefix
        // declared above.
        xml += "<d:response><d:href>" + folder + entry.first + "</d:href><d:propstat><d:prop><d:resourcetype/>"
            + entry.second + "<d:getcontentlength>3</d:getcontentlength></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    }
    return xml + "</d:multistatus>";
}

} // namespace

class TestAccountLocks : public QObject
{
    Q_OBJECT

private:
    ServerEmulator *_server = nullptr;
    QUrl _url;
    AccountPtr _account;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<SyncJournalDb> _journal;

    // Looked up on each call, because init() removes alice and adds her again; a reference kept
    // across tests would belong to the removed user.
    Emulator::FileTree &files() const { return _server->user(QStringLiteral("alice"))->files(); }
    // The lock helpers dereference the result without a check and rely on init() having written
    // this file.
    Emulator::FileNode *serverFile() const { return files().find(QStringLiteral("Folder/a.txt")); }

    void lockFile(LockStatus status)
    {
        // Only starts the request. The result arrives later through lockFileSuccess or
        // lockFileError, so a caller has to create its signal spies first and then run the event
        // loop. The ETag is read from the server's file at the moment of the call.
        _account->setLockFileState(QStringLiteral("/Folder/a.txt"), QStringLiteral("/Folder/"), _dir->filePath(QStringLiteral("local")),
            QString::fromLatin1(serverFile()->etag), _journal.get(), status, LockOwnerType::UserLock);
    }

    // Writes the lock straight into the server's file tree. No LOCK request is recorded and the
    // account hears nothing of it, so the client learns of the lock only from the answer to its
    // own request.
    void lockOnServerBy(const QString &owner, const QString &displayName)
    {
        LockInfo &lock = serverFile()->lock;
        // Starting from a default LockInfo keeps values of an earlier lock out of the fields that
        // are not set here.
        lock = LockInfo();
        lock.locked = true;
        lock.owner = owner;
        lock.ownerType = LockInfo::UserLock;
        lock.ownerDisplayName = displayName;
        // Taken from the server's own clock, so the lock begins at that clock's present with its
        // whole timeout ahead.
        lock.time = _server->state().now();
        lock.timeout = 1800;
        lock.token = QStringLiteral("token-of-") + owner;
    }

    int requestCount(const QByteArray &verb) const
    {
        int count = 0;
        for (const auto &request : requestsTo(*_server, QStringLiteral("/Folder/a.txt"))) {
            // The comparison adds 1 for a matching verb and 0 otherwise. The log was cleared in
            // init(), so the sum covers the current test.
            count += request.method == verb;
        }
        return count;
    }

    // The path is relative to the synchronized root: "a.txt" for the root /Folder/,
    // "Docs/known.txt" for the root /Sync.
    void addRecord(const QByteArray &path)
    {
        SyncJournalFileRecord rec;
        rec._path = path;
        rec._type = ItemTypeFile;
        rec._etag = "etag";
        rec._fileId = "00000001";
        rec._fileSize = 3;
        rec._modtime = 1700000000;
        // A failing QVERIFY marks the test as failed but returns only from this helper; the
        // calling test goes on.
        QVERIFY(_journal->setFileRecord(rec));
    }

    Listing list(const AccountPtr &account, const QString &root, const QString &subPath)
    {
        QPromise<PlaceholderCreateInfo> promise;
        QFuture<PlaceholderCreateInfo> future = promise.future();
        account->listRemoteFolder(&promise, root, subPath, _journal.get());
        // Waiting has to keep the event loop running, because the listing works on this same
        // thread. Blocking on the future here would stop the very work that finishes it.
        if (!QTest::qWaitFor([&future] { return future.isFinished(); }, 20000)) {
            // After a timeout the outcome is still returned, with finished unset, which is why the
            // callers check that flag first.
            qWarning() << "the listing never finished";
        }
        return outcomeOf(future);
    }

private Q_SLOTS:
    void initTestCase()
    {
        ServerFixture::Options options;
        options.users = {{QStringLiteral("alice"), "secret", QStringLiteral("Alice Adams")},
            {QStringLiteral("bob"), "secret", QStringLiteral("Bob Brown")}};
        _server = ServerFixture::startServer(options, this, &_url);
        QVERIFY(_server);
        _account = makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        // A listing for an account whose credentials are not ready is expected to fail, so the
        // other listing tests need this to hold.
        QVERIFY(_account->credentials()->ready());
    }

    void init()
    {
        // Request counts and faults live in the shared server. Without clearing both, one test's
        // requests would be counted in the next, and a leftover fault could hit it.
        _server->state().clearRequests();
        _server->state().faults().clear();
        // Every test starts from an empty tree.
        _server->state().removeUser(QStringLiteral("alice"));
        // The same name and password as before, so the account made once in initTestCase() can
        // still log in.
        QVERIFY(_server->addUser(QStringLiteral("alice"), "secret", QStringLiteral("Alice Adams")));
        // Set directly on the account, without asking the server.
        _account->setCapabilities({{QStringLiteral("files"), QVariantMap{{QStringLiteral("locking"), QStringLiteral("1.0")}}}});
        files().writeFile(QStringLiteral("Folder/a.txt"), "content");
        serverFile()->lock = LockInfo();

        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        // The folder and file match what lockFile() names as the local side, and the content
        // equals that of the server's file.
        QVERIFY(QDir(_dir->path()).mkdir(QStringLiteral("local")));
        QFile file(_dir->filePath(QStringLiteral("local/a.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("content");
        file.close();
        _journal = std::make_unique<SyncJournalDb>(_dir->filePath(QStringLiteral(".sync_test.db")));
    }

    void cleanup()
    {
        // The journal goes before the directory because its database file lies inside it, and the
        // directory deletes its contents when it is destroyed.
        _journal.reset();
        _dir.reset();
    }

    // --- locks ---

    void aSecondRequestOfTheSameKindIsRefusedWhileTheFirstRuns()
    {
        QSignalSpy success(_account.data(), &Account::lockFileSuccess);
        Fixtures::LogCapture log;

        // No event loop runs between the two calls, so the first request cannot have finished when
        // the second one arrives.
        lockFile(LockStatus::LockedItem);
        lockFile(LockStatus::LockedItem);
        // Checked before waiting: the refusal is logged during the second call itself.
        QCOMPARE(log.matching(QStringLiteral("Already running a job with lockStatus:")).size(), 1);
        QVERIFY(success.wait(20000));
        QCOMPARE(success.size(), 1);
        // A single LOCK on the server shows that the second request was dropped, not put off until
        // the first was done.
        QCOMPARE(requestCount("LOCK"), 1);

        // Once it has finished, the same request goes out again.
        lockFile(LockStatus::LockedItem);
        QVERIFY(success.wait(20000));
        QCOMPARE(requestCount("LOCK"), 2);
    }

    void aLockAndAnUnlockRunSideBySide()
    {
        QSignalSpy success(_account.data(), &Account::lockFileSuccess);
        QSignalSpy error(_account.data(), &Account::lockFileError);
        // Signals are summed because the test leaves open whether a request ends in success or in
        // error, only that each ends in one. The total is 2 after the first round and 4 after the
        // second.
        for (int round = 1; round <= 2; ++round) {
            lockFile(LockStatus::LockedItem);
            lockFile(LockStatus::UnlockedItem);
            QVERIFY(QTest::qWaitFor([&] { return success.size() + error.size() == 2 * round; }, 20000));
            // Each finished request freed only its own kind, so both go out
            // again in the next round.
            QCOMPARE(requestCount("LOCK"), round);
            QCOMPARE(requestCount("UNLOCK"), round);
        }
    }

    void failuresReachTheUser_data()
    {
        QTest::addColumn<LockStatus>("status");
        QTest::addColumn<bool>("lockedByBob");
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<QString>("expected");

        // The rows with a holder give the whole message. The rows with a fault status give only
        // its beginning, since the text of the error follows.
        QTest::newRow("a lock held by another user names its holder")
            << LockStatus::LockedItem << true << 0 << "File Folder/a.txt is already locked by Bob Brown.";
        QTest::newRow("an unlock of another user's lock names the holder too")
            << LockStatus::UnlockedItem << true << 0 << "File Folder/a.txt is already locked by Bob Brown.";
        QTest::newRow("a failed lock tells the error") << LockStatus::LockedItem << false << 403
                                                       << "Lock operation on Folder/a.txt failed with error ";
        QTest::newRow("a failed unlock tells the error") << LockStatus::UnlockedItem << false << 403
                                                         << "Unlock operation on Folder/a.txt failed with error ";
    }

    void failuresReachTheUser()
    {
        QFETCH(LockStatus, status);
        QFETCH(bool, lockedByBob);
        QFETCH(int, faultStatus);
        QFETCH(QString, expected);

        // The job reads the holder from the answer into the file's record.
        addRecord("a.txt");
        if (lockedByBob) {
            lockOnServerBy(QStringLiteral("bob"), QStringLiteral("Bob Brown"));
        }
        // Zero stands for no fault. Otherwise the fault is tied to the verb under test, so a row
        // for unlocking fails the UNLOCK request and leaves a LOCK alone.
        if (faultStatus) {
            _server->addFault(Fault::on(status == LockStatus::LockedItem ? "LOCK" : "UNLOCK", QStringLiteral("*/Folder/a.txt")).withStatus(faultStatus));
        }
        QSignalSpy success(_account.data(), &Account::lockFileSuccess);
        QSignalSpy error(_account.data(), &Account::lockFileError);
        lockFile(status);
        QVERIFY(error.wait(20000));
        QCOMPARE(success.size(), 0);
        // The message is the first argument of the first lockFileError.
        const QString message = error.first().first().toString();
        if (faultStatus) {
            // The status 403 has the reason phrase "Forbidden", which must show up somewhere after
            // the fixed beginning.
            QVERIFY2(message.startsWith(expected) && message.contains(QLatin1String("Forbidden")), qPrintable(message));
        } else {
            QCOMPARE(message, expected);
        }
    }

    void lockStateFromTheJournal_data()
    {
        QTest::addColumn<bool>("hasRecord");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<LockOwnerType>("ownerType");
        QTest::addColumn<QString>("ownerId");
        QTest::addColumn<QString>("token");
        QTest::addColumn<LockStatus>("status");
        QTest::addColumn<bool>("canUnlock");

        QTest::newRow("a file the journal does not know is unlocked")
            << false << false << LockOwnerType::UserLock << "" << "" << LockStatus::UnlockedItem << false;
        // What decides depends on the kind of lock. A user lock goes by its owner, so alice can
        // release hers and the next row's lock of bob stays.
        QTest::newRow("the own user lock can be released")
            << true << true << LockOwnerType::UserLock << "alice" << "" << LockStatus::LockedItem << true;
        QTest::newRow("another user's lock cannot be released")
            << true << true << LockOwnerType::UserLock << "bob" << "" << LockStatus::LockedItem << false;
        // Owner and token are both filled in here, yet neither makes an application's lock
        // releasable.
        QTest::newRow("an application's lock cannot be released")
            << true << true << LockOwnerType::AppLock << "alice" << "t" << LockStatus::LockedItem << false;
        QTest::newRow("a token lock without a known token cannot be released")
            << true << true << LockOwnerType::TokenLock << "alice" << "" << LockStatus::LockedItem << false;
        // The owner is bob and the lock can still be released: for a token lock the known token
        // counts, not the owner. The row above is the reverse, with alice as owner but no token.
        QTest::newRow("a token lock with its token can be released")
            << true << true << LockOwnerType::TokenLock << "bob" << "t" << LockStatus::LockedItem << true;
    }

    void lockStateFromTheJournal()
    {
        QFETCH(bool, hasRecord);
        QFETCH(bool, locked);
        QFETCH(LockOwnerType, ownerType);
        QFETCH(QString, ownerId);
        QFETCH(QString, token);
        QFETCH(LockStatus, status);
        QFETCH(bool, canUnlock);

        // Without a record the journal stays empty, which must read as unlocked and not as an
        // error.
        if (hasRecord) {
            SyncJournalFileRecord rec;
            rec._path = "a.txt";
            rec._type = ItemTypeFile;
            rec._etag = "etag";
            rec._fileId = "00000001";
            rec._modtime = 1700000000;
            rec._lockstate._locked = locked;
            // The record holds the kind of lock as a plain integer, hence the cast from the enum.
            rec._lockstate._lockOwnerType = static_cast<qint64>(ownerType);
            rec._lockstate._lockOwnerId = ownerId;
            rec._lockstate._lockToken = token;
            QVERIFY(_journal->setFileRecord(rec));
        }
        const int requestsBefore = _server->state().requests().size();
        QCOMPARE(_account->fileLockStatus(_journal.get(), QStringLiteral("a.txt")), status);
        QCOMPARE(_account->fileCanBeUnlocked(_journal.get(), QStringLiteral("a.txt")), canUnlock);
        // Both answers are to come from the journal alone, so the server's request log must not
        // have grown.
        QCOMPARE(_server->state().requests().size(), requestsBefore);
    }

    // --- remote folder listing ---

    void journalPaths_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("subPath");
        QTest::addColumn<QString>("journalPath");

        // The root has a leading slash and the sub path has none, yet they must be matched:
        // "Sync/Docs" without the root "/Sync" leaves "Docs", and the file becomes "Docs/a.txt".
        QTest::newRow("a folder below the root is named from the root") << "/Sync" << "Sync/Docs" << "Docs/a.txt";
        QTest::newRow("a folder outside the root keeps its whole path") << "/Sync" << "Other/Docs" << "Other/Docs/a.txt";
        // The trailing slash must not leave an empty segment behind; the expected path is "a.txt",
        // not "/a.txt".
        QTest::newRow("the root itself gives bare names") << "/Sync" << "Sync/" << "a.txt";
    }

    void journalPaths()
    {
        QFETCH(QString, root);
        QFETCH(QString, subPath);
        QFETCH(QString, journalPath);

        // The helper adds a slash only where one is missing, so "Sync/Docs" gives Sync/Docs/a.txt
        // and "Sync/" gives Sync/a.txt. The returned node supplies the ETag to compare with.
        Emulator::FileNode *node = files().writeFile(Utility::trailingSlashPath(subPath) + QStringLiteral("a.txt"), "abc");
        const Listing listing = list(_account, root, subPath);
        QVERIFY(listing.finished);
        QVERIFY(!listing.canceled);
        // Exactly one name: the listed folder itself must not be among the entries.
        QCOMPARE(listing.names(), QStringList{QStringLiteral("a.txt")});
        const PlaceholderCreateInfo &info = listing.entries.first();
        QCOMPARE(info.wideName, std::wstring(L"a.txt"));
        QCOMPARE(info.relativePath, journalPath);
        QCOMPARE(info.remoteInfo.name, QStringLiteral("a.txt"));
        QCOMPARE(info.remoteInfo.size, qint64(3));
        QCOMPARE(info.remoteInfo.etag, node->etag);
        QVERIFY(!info.remoteInfo.isDirectory);
    }

    void onlyNewReadableEntriesAreReported()
    {
        files().writeFile(QStringLiteral("Sync/Docs/known.txt"), "abc");
        files().writeFile(QStringLiteral("Sync/Docs/new.txt"), "abcd");
        // These permissions lack the G that marks an entry as readable.
        files().writeFile(QStringLiteral("Sync/Docs/secret.txt"), "abc")->permissions = QStringLiteral("WDNV");
        // Writing the inner file also creates the folder "sub". Only "sub" may be reported,
        // because a listing covers a single level.
        files().writeFile(QStringLiteral("Sync/Docs/sub/inner.txt"), "12345");
        addRecord("Docs/known.txt");

        Fixtures::LogCapture log;
        const Listing listing = list(_account, QStringLiteral("/Sync"), QStringLiteral("Sync/Docs"));
        QVERIFY(listing.finished);
        QVERIFY(!listing.canceled);
        QCOMPARE(listing.names(), (QStringList{QStringLiteral("new.txt"), QStringLiteral("sub")}));
        QCOMPARE(listing.entries.at(0).remoteInfo.size, qint64(4));
        // A folder is reported without a size, whatever the server says.
        QVERIFY(listing.entries.at(1).remoteInfo.isDirectory);
        QCOMPARE(listing.entries.at(1).remoteInfo.size, qint64(0));
        // Four entries are in the folder and two are reported. The two log lines show that each of
        // the others was left out for its own reason.
        QCOMPARE(log.matching(QStringLiteral("skip existing item")).size(), 1);
        QCOMPARE(log.matching(QStringLiteral("skip non-readable item")).size(), 1);
    }

    void anEmptyFolderIsAnEmptySuccess()
    {
        files().mkdir(QStringLiteral("Sync/Empty"));
        const Listing listing = list(_account, QStringLiteral("/Sync"), QStringLiteral("Sync/Empty"));
        QVERIFY(listing.finished);
        // This flag is the whole difference from the failures below, which also end without
        // entries.
        QVERIFY(!listing.canceled);
        QVERIFY(listing.entries.isEmpty());
    }

    void aFailedListingIsNoEmptyFolder_data()
    {
        QTest::addColumn<QString>("fault");

        QTest::newRow("a missing folder") << "missing";
        QTest::newRow("a server error") << "500";
        QTest::newRow("a dropped connection") << "dropped";
        QTest::newRow("an answer that is no listing") << "html";
        QTest::newRow("credentials that are not ready") << "credentials";
    }

    void aFailedListingIsNoEmptyFolder()
    {
        QFETCH(QString, fault);

        files().writeFile(QStringLiteral("Sync/Docs/a.txt"), "abc");
        AccountPtr account = _account;
        QString subPath = QStringLiteral("Sync/Docs");
        const QString glob = QStringLiteral("*/Sync/Docs");
        // A missing folder needs no fault, since the server has nothing at that path. The other
        // server faults apply to the folder that does exist.
        if (fault == QLatin1String("missing")) {
            subPath = QStringLiteral("Sync/Nothing");
        } else if (fault == QLatin1String("500")) {
            _server->addFault(Fault::on("PROPFIND", glob).withStatus(500));
        } else if (fault == QLatin1String("dropped")) {
            _server->addFault(Fault::on("PROPFIND", glob).dropped());
        } else if (fault == QLatin1String("html")) {
            // A successful status with a web page as its body: the status alone must not make the
            // listing count as an empty folder.
            _server->addFault(Fault::on("PROPFIND", glob).withStatus(200, "<html>login</html>", "text/html"));
        } else {
            // A separate account, so that the shared one keeps its working credentials for the
            // tests that follow.
            account = Account::create();
            account->setUrl(_url);
            account->setCredentials(new TestCredentials);
            QVERIFY(!account->credentials()->ready());
        }

        const Listing listing = list(account, QStringLiteral("/Sync"), subPath);
        // A failure has to finish the promise as well as cancel it; someone polling isFinished()
        // would otherwise wait until their own deadline.
        QVERIFY(listing.finished);
        QVERIFY(listing.canceled);
        QVERIFY(listing.entries.isEmpty());
    }

    void unusableEntryNamesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("href");
        QTest::addColumn<QStringList>("reported");
        QTest::addColumn<bool>("canceled");

        const QStringList ok{QStringLiteral("ok.txt")};
        // The names are judged after percent-decoding: %5C is a backslash, %00 a NUL, and
        // "sub%2Fa.txt" turns into "sub/a.txt", which is no name of a direct child.
        QTest::newRow("a backslash") << QByteArray("a%5Cb.txt") << ok << false;
        QTest::newRow("a NUL character") << QByteArray("a%00b.txt") << ok << false;
        QTest::newRow("an encoded slash") << QByteArray("sub%2Fa.txt") << ok << false;
        QTest::newRow("a dot") << QByteArray(".") << ok << false;
        // Climbing out of the folder spoils the whole answer.
        QTest::newRow("two dots") << QByteArray("%2E%2E") << QStringList() << true;
    }

    void unusableEntryNamesAreRefused()
    {
        // The odd entry is given readable permissions further down, so its name is the only ground
        // for leaving it out.
        QFETCH(QByteArray, href);
        QFETCH(QStringList, reported);
        QFETCH(bool, canceled);

        // The good entry comes without permissions, which counts as readable.
        _server->addFault(Fault::on("PROPFIND", QStringLiteral("*/Sync/Docs"))
                              .withStatus(207, docsListing({{href, "<fh:permissions>GWDNV</fh:permissions>"}, {"ok.txt", ""}}), xmlType));
        const Listing listing = list(_account, QStringLiteral("/Sync"), QStringLiteral("Sync/Docs"));
        QVERIFY(listing.finished);
        QCOMPARE(listing.canceled, canceled);
        QCOMPARE(listing.names(), reported);
        for (const auto &entry : listing.entries) {
            QCOMPARE(entry.relativePath, QStringLiteral("Docs/") + entry.name);
        }
    }

    void aListingAskedFromAnotherThreadRunsOnTheAccountsThread()
    {
        files().writeFile(QStringLiteral("Sync/Docs/a.txt"), "abc");
        QPromise<PlaceholderCreateInfo> promise;
        QFuture<PlaceholderCreateInfo> future = promise.future();
        bool invoked = false;
        bool finishedInTime = false;
        SyncJournalDb *journal = _journal.get();
        // The lambda works on this function's local variables, so the function has to stay until
        // the thread has ended. The thread gives up after 20 seconds and the wait below after 30,
        // which lets the thread end first.
        std::unique_ptr<QThread> asker(QThread::create([&] {
            // The call is made by name, so the argument types must be spelled as in the method's
            // declaration. As the account lives in another thread, the automatic connection queues
            // the call there, and true means only that it was queued.
            invoked = QMetaObject::invokeMethod(_account.data(), "listRemoteFolder", Qt::AutoConnection,
                Q_ARG(QPromise<FHX::PlaceholderCreateInfo> *, &promise), Q_ARG(QString, QStringLiteral("/Sync")),
                Q_ARG(QString, QStringLiteral("Sync/Docs")), Q_ARG(FHX::SyncJournalDb *, journal));
            // As the virtual-files layer does: wait on the future.
            const QDeadlineTimer deadline(20000);
            // Sleeping here holds up only the asking thread. The listing moves on because the main
            // thread runs its event loop in qWaitFor().
            while (!future.isFinished() && !deadline.hasExpired()) {
                QThread::msleep(5);
            }
            finishedInTime = future.isFinished();
        }));
        asker->start();
        QVERIFY(QTest::qWaitFor([&] { return asker->isFinished(); }, 30000));
        QVERIFY(invoked);
        QVERIFY(finishedInTime);
        // Read only after the thread has ended, so nothing else is using the future any more.
        const Listing listing = outcomeOf(future);
        QVERIFY(!listing.canceled);
        QCOMPARE(listing.names(), QStringList{QStringLiteral("a.txt")});
    }
};

QTEST_GUILESS_MAIN(TestAccountLocks)
#include "tst_accountlocks.moc"
