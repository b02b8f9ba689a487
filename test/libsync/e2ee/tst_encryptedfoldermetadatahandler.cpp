// The request sequence around an encrypted folder's metadata against the
// server emulator over loopback HTTPS, with the account's identity in the
// real credential store: fetching in both modes, locking, storing or
// replacing, unlocking, and what the server and the journal hold afterwards.

#include "common/syncjournaldb.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptedfoldermetadatahandler.h"
#include "e2ee/foldermetadata.h"
#include "e2ee/locktokencipher.h"

#include "accountfixture.h"
#include "e2eeidentityfixture.h"
#include "encryptionhandler.h"
#include "metadatadocuments.h"
#include "requestdispatcher.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::EncryptionHandler;
using FHX::Emulator::Fault;
using FHX::Emulator::RecordedRequest;
using FHX::Emulator::ServerEmulator;
namespace Docs = MetadataDocuments;

using Handler = EncryptedFolderMetadataHandler;

// Lets the data tables carry a Fault through QVariant for addColumn and QFETCH. The macro
// specialises a Qt template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Fault)

namespace {

const QString alice = QStringLiteral("alice");
const QString folderName = QStringLiteral("Secret");

// Sorted, so tests need not know the order inside the metadata; expected lists must be sorted as
// well. Folders count as entries too: "plan.txt" and "photos" come back as "photos", "plan.txt".
QStringList plainNames(const QList<FolderMetadata::EncryptedFile> &files)
{
    QStringList names;
    for (const auto &file : files) {
        names.append(file.originalFilename);
    }
    names.sort();
    return names;
}

// The signals of one handler, in the order they came: "fetchFinished 200",
// "uploadFinished 423 Error locking folder.", "folderUnlocked 200".
class Events : public QObject
{
public:
    explicit Events(Handler *handler)
    {
        // The recorder itself is the context object, so the handler stops calling it once the
        // recorder is gone. It has to be created before the call whose signals it should see.
        connect(handler, &Handler::fetchFinished, this, [this](int code, const QString &message) {
            add(QStringLiteral("fetchFinished"), code, message);
        });
        connect(handler, &Handler::uploadFinished, this, [this](int code, const QString &message) {
            add(QStringLiteral("uploadFinished"), code, message);
        });
        // This signal carries a folder id and no message. The id is left out, so an entry reads
        // "folderUnlocked 200".
        connect(handler, &Handler::folderUnlocked, this, [this](const QByteArray &, int code) {
            add(QStringLiteral("folderUnlocked"), code, QString());
        });
    }

    // Counts from the beginning of the list, so an event that came before the call satisfies it at
    // once. To wait for a second event of one kind, pass a count of 2.
    bool waitFor(const QString &prefix, int count = 1)
    {
        return QTest::qWaitFor([&] { return matching(prefix) >= count; }, 60000);
    }

    int matching(const QString &prefix) const
    {
        return static_cast<int>(std::count_if(list.cbegin(), list.cend(), [&prefix](const QString &event) { return event.startsWith(prefix); }));
    }

    QStringList list;

private:
    void add(const QString &name, int code, const QString &message)
    {
        // Without a message the entry ends after the code, with no trailing blank, so it can be
        // compared exactly. The message is inserted last, so a "%1" inside it is not replaced.
        list.append(message.isEmpty() ? QStringLiteral("%1 %2").arg(name).arg(code) : QStringLiteral("%1 %2 %3").arg(name).arg(code).arg(message));
    }
};

} // namespace

// Drives the handler through fetch, change, upload and unlock, and checks each step from three
// sides: the signals in Events, the requests the emulator recorded, and the lock, metadata and
// journal entry left behind. Server, account and identities last for the whole run, while folder,
// journal and directory are new for each test. Changes are made on the handler's in-memory
// metadata after a successful fetch, and a second, fresh handler reads back what really reached
// the server.
class TestEncryptedFolderMetadataHandler : public QObject
{
    Q_OBJECT

    ServerEmulator *_server = nullptr;
    // Looks straight into the server's locks and documents, and seeds documents without going
    // through the handler under test.
    EncryptionHandler *_encryption = nullptr;
    QUrl _url;
    AccountPtr _account;
    // The account's own identity and the only user that seeded top-level documents list. The other
    // identity below signs documents that have to be refused.
    Docs::Identity _alice;
    Docs::Identity _bob;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<SyncJournalDb> _journal;
    qint64 _folderId = 0;

    void setApiVersion(const QString &version)
    {
        setUpAccount(_account, {.capabilities = QVariantMap{{QStringLiteral("end-to-end-encryption"),
            QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), version}}}}});
    }

    // The handler and the journal use the decimal text of the id, the emulator the number.
    QByteArray folderId() const { return QByteArray::number(_folderId); }

    // The encryption API requests the server saw, as "METHOD resource query".
    QStringList encryptionRequests() const
    {
        QStringList sent;
        for (const auto &request : _server->state().requests()) {
            const QString path = request.url.path();
            // Requests outside the encryption API, such as the PROPFIND of a fetch, have no
            // "/api/v" in their path and are skipped, as are those for public keys. The lists show
            // just locks and metadata.
            const qsizetype api = path.indexOf(QLatin1String("/api/v"));
            if (api < 0 || path.endsWith(QLatin1String("public-key"))) {
                continue;
            }
            // Eight characters cover "/api/v", the version digit and the slash: a path ending in
            // "/api/v2/lock/12" leaves "lock/12", and its first section is "lock".
            const QString resource = path.mid(api + 8).section(QLatin1Char('/'), 0, 0);
            // Drops the fixed format item and the separators: "e2e-token=abc&format=json" becomes
            // "e2e-token=abc". A request with no other item ends up without a query, and trimming
            // then removes the blank left after the resource.
            const QString query = QUrlQuery(request.url).query().remove(QStringLiteral("format=json")).remove(QLatin1Char('&'));
            sent.append(QString(QString::fromLatin1(request.method) + QLatin1Char(' ') + resource + QLatin1Char(' ') + query).trimmed());
        }
        return sent;
    }

    // The first matching request, or a default-constructed one if there is none.
    RecordedRequest requestWith(const QByteArray &method, const QString &pathPart) const
    {
        for (const auto &request : _server->state().requests()) {
            if (request.method == method && request.url.path().contains(pathPart)) {
                return request;
            }
        }
        return {};
    }

    // Each handler gets a plain pointer to the journal, so it must be gone before cleanup() resets
    // that. The top-level path defaults to the test folder, which also suits the folders nested in
    // it.
    std::unique_ptr<Handler> handlerFor(const QString &path, const QString &topLevelPath = folderName)
    {
        return std::make_unique<Handler>(_account, path, QStringLiteral("/"), _journal.get(), topLevelPath);
    }

    // A top-level document by alice for the folder, stored on the server.
    Docs::Version2 seedTopLevel(qint64 id, const QList<Docs::Entry> &entries, const Docs::Identity &signer)
    {
        // Only alice is listed as a user, whoever signs. A document signed by another identity is
        // therefore complete and decryptable but comes from someone without access.
        Docs::Version2 doc;
        doc.users = {_alice};
        doc.metadataKey = Docs::random(16);
        // The checksum has to be made from the very key used in the document, so it is computed
        // here and not passed in.
        doc.keyChecksums = {Docs::sha256Hex(doc.metadataKey)};
        doc.counter = 7;
        doc.entries = entries;
        store(id, doc, signer);
        // Returned so that a nested document can be written with the same metadata key.
        return doc;
    }

    void store(qint64 id, const Docs::Version2 &doc, const Docs::Identity &signer)
    {
        // Built once and used for both the stored text and the signature; a second build could
        // differ from the signed one.
        const QJsonObject outer = Docs::version2Outer(doc);
        _encryption->setMetadata(id, {Docs::text(outer), Docs::signatureOf(outer, signer), static_cast<quint64>(doc.counter.toInteger())});
    }

    QByteArray storedMetadata(qint64 id) const
    {
        const auto stored = _encryption->metadata(id);
        // Empty if the server has no document for the folder.
        return stored ? stored->metaData : QByteArray();
    }

    // Fetches through the handler; the first event it reported.
    QString fetch(Handler &handler, Handler::FetchMode mode)
    {
        Events events(&handler);
        handler.fetchMetadata(mode);
        if (!events.waitFor(QStringLiteral("fetchFinished"))) {
            return QStringLiteral("fetch never ended");
        }
        // All events up to that point, joined with '|'. Normally that is a single one, and an
        // unexpected additional signal makes the text differ from what the test expects.
        return events.list.join(QLatin1Char('|'));
    }

    // What a fresh handler reads of the folder now.
    QStringList namesOnServer(const QString &path = folderName)
    {
        // A new handler has to fetch, so the names come from the server and not from the memory of
        // the handler under test. This sends requests of its own; check encryptionRequests()
        // before calling it.
        auto reader = handlerFor(path);
        if (fetch(*reader, Handler::FetchMode::NonEmptyMetadata) != QLatin1String("fetchFinished 200")) {
            // An entry that matches no expected file name, so a failed read cannot pass for an
            // empty folder.
            return {QStringLiteral("unreadable")};
        }
        return plainNames(reader->folderMetadata()->files());
    }

    static void addFile(Handler &handler, const QString &name)
    {
        const Docs::Entry entry = Docs::file(name);
        // Changes only the handler's metadata in memory, which must exist, so a successful fetch
        // has to come first. The server learns of it through uploadMetadata().
        handler.folderMetadata()->addEncryptedFile({entry.key, entry.mimetype, entry.iv, entry.tag, entry.encryptedName, entry.plainName});
    }

private Q_SLOTS:
    void initTestCase()
    {
        _server = startAliceServer(this, &_url);
        QVERIFY(_server);
        _encryption = _server->dispatcher().handler<EncryptionHandler>();
        QVERIFY(_encryption);
        _account = makeAccount(*_server, _url, alice, "secret");
        setUpAccount(_account, {.id = QStringLiteral("metadatahandler")});
        setApiVersion(QStringLiteral("2.0"));
        // Done once for the run, since the account is shared by all tests. The identity can be
        // read into _alice only after this has succeeded.
        QVERIFY(E2eeIdentityFixture::setUp(_account));
        _alice = E2eeIdentityFixture::identity(_account, alice);
        _bob = Docs::makeIdentity(QStringLiteral("bob"));
    }

    void init()
    {
        // The account outlives the tests, and one of them switches it to the first API, so the
        // version has to be set back each time.
        setApiVersion(QStringLiteral("2.0"));
        _server->state().faults().clear();
        auto &files = _server->state().user(alice)->files();
        if (auto *old = files.find(folderName)) {
            files.remove(old, true);
        }
        auto *folder = files.mkdir(folderName);
        folder->encrypted = true;
        _folderId = folder->fileId;
        _dir = std::make_unique<QTemporaryDir>();
        _journal = std::make_unique<SyncJournalDb>(_dir->filePath(QStringLiteral(".sync_test.db")));
        // Drops what the previous test sent. The folder above is made directly in the emulator and
        // adds no request.
        _server->state().clearRequests();
    }

    void cleanup()
    {
        // The journal closes its database before the directory that holds the file is removed.
        _journal.reset();
        _dir.reset();
    }

    void theFetchFollowsItsMode_data()
    {
        QTest::addColumn<bool>("seeded");
        QTest::addColumn<int>("mode");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("forged");
        QTest::addColumn<QString>("outcome");

        // Matches no request the handler sends, so rows without a failure can go through the same
        // addFault() call as the others.
        const Fault none = Fault::on("NONE", QStringLiteral("/nothing"));
        QTest::newRow("stored metadata is read when metadata is required")
            << true << int(Handler::FetchMode::NonEmptyMetadata) << none << false << QStringLiteral("fetchFinished 200");
        QTest::newRow("stored metadata is read when none would do as well")
            << true << int(Handler::FetchMode::AllowEmptyMetadata) << none << false << QStringLiteral("fetchFinished 200");
        QTest::newRow("a folder without metadata is an error when metadata is required")
            << false << int(Handler::FetchMode::NonEmptyMetadata) << none << false << QStringLiteral("fetchFinished 404 Error fetching metadata.");
        QTest::newRow("a folder without metadata gets new metadata when allowed")
            << false << int(Handler::FetchMode::AllowEmptyMetadata) << none << false << QStringLiteral("fetchFinished 200");
        // Only a 404 may be read as "no metadata yet". If a 500 were too, the next upload would
        // write an empty document over one the server merely failed to deliver.
        QTest::newRow("a server error is not taken for missing metadata")
            << false << int(Handler::FetchMode::AllowEmptyMetadata) << Fault::on("GET", QStringLiteral("*/meta-data/*")).withStatus(500)
            << false << QStringLiteral("fetchFinished 500 Error fetching metadata.");
        // The listing comes first and provides the folder's id, so its failure ends the fetch
        // although valid metadata is stored.
        QTest::newRow("a failed listing ends the fetch before the metadata")
            << true << int(Handler::FetchMode::NonEmptyMetadata) << Fault::on("PROPFIND", QStringLiteral("*/Secret")).withStatus(500)
            << false << QStringLiteral("fetchFinished 500");
        // The status is -1 because the failure is found on the client, after the server has
        // answered normally.
        QTest::newRow("a document signed by someone else is refused")
            << true << int(Handler::FetchMode::NonEmptyMetadata) << none << true << QStringLiteral("fetchFinished -1 Error parsing or decrypting metadata.");
    }

    void theFetchFollowsItsMode()
    {
        QFETCH(bool, seeded);
        QFETCH(int, mode);
        QFETCH(Fault, fault);
        QFETCH(bool, forged);
        QFETCH(QString, outcome);

        const QList<Docs::Entry> entries{Docs::file(QStringLiteral("plan.txt")), Docs::folder(QStringLiteral("photos"))};
        if (seeded) {
            seedTopLevel(_folderId, entries, forged ? _bob : _alice);
        }
        _server->addFault(fault);

        auto handler = handlerFor(folderName);
        const QString reported = fetch(*handler, Handler::FetchMode(mode));
        if (outcome == QLatin1String("fetchFinished 500")) {
            // The text after the code of a failed listing is not fixed by this test, so just the
            // beginning is compared.
            QVERIFY2(reported.startsWith(outcome), qPrintable(reported));
        } else {
            QCOMPARE(reported, outcome);
        }
        // The metadata pointer has to be null after each failure and set after each success, so
        // callers can rely on it in place of the code.
        QCOMPARE(handler->folderMetadata().isNull(), outcome != QLatin1String("fetchFinished 200"));
        if (handler->folderMetadata()) {
            QVERIFY(handler->folderMetadata()->isValid());
            QCOMPARE(handler->folderId(), folderId());
            QCOMPARE(plainNames(handler->folderMetadata()->files()),
                seeded ? QStringList({QStringLiteral("photos"), QStringLiteral("plan.txt")}) : QStringList());
        }
        // A fetch never locks anything.
        QVERIFY(!_encryption->lock(_folderId));
        QVERIFY(_journal->e2EeLockedFolders().isEmpty());
    }

    void anUploadStoresNewOrReplacesExistingMetadata_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("seeded");
        QTest::addColumn<QString>("store");

        QTest::newRow("the first metadata of a folder is stored with POST") << QStringLiteral("2.0") << false << QStringLiteral("POST meta-data");
        QTest::newRow("existing metadata is replaced with PUT") << QStringLiteral("2.0") << true << QStringLiteral("PUT meta-data");
        QTest::newRow("the first API sends the token as a query item and no counter")
            << QStringLiteral("1.2") << false << QStringLiteral("POST meta-data e2e-token=");
    }

    void anUploadStoresNewOrReplacesExistingMetadata()
    {
        QFETCH(QString, version);
        QFETCH(bool, seeded);
        QFETCH(QString, store);
        setApiVersion(version);
        if (seeded) {
            seedTopLevel(_folderId, {Docs::file(QStringLiteral("old.txt"))}, _alice);
        }

        auto handler = handlerFor(folderName);
        // Allowing empty metadata fits both kinds of row: a seeded folder yields its document, an
        // unseeded one a new and empty document to fill.
        QCOMPARE(fetch(*handler, Handler::FetchMode::AllowEmptyMetadata), QStringLiteral("fetchFinished 200"));
        addFile(*handler, QStringLiteral("new.txt"));
        // Read before the upload, because this is the value the lock request should announce.
        const quint64 counter = handler->folderMetadata()->newCounter();
        _server->state().clearRequests();

        Events events(handler.get());
        handler->uploadMetadata(Handler::UploadMode::DoNotKeepLock);
        QVERIFY(events.waitFor(QStringLiteral("uploadFinished")));
        // The unlock is reported first, so whoever reacts to "uploadFinished" finds the folder
        // already unlocked.
        QCOMPARE(events.list, (QStringList{QStringLiteral("folderUnlocked 200"), QStringLiteral("uploadFinished 200")}));

        QStringList sent = encryptionRequests();
        QCOMPARE(sent.size(), 3);
        QCOMPARE(sent.at(0), QStringLiteral("POST lock"));
        // Compares the beginning only, because with the first API the query ends in a token the
        // server has just issued.
        QVERIFY2(sent.at(1).startsWith(store), qPrintable(sent.at(1)));
        QCOMPARE(sent.at(2), QStringLiteral("DELETE lock"));
        const RecordedRequest lock = requestWith("POST", QStringLiteral("/lock/"));
        // The counter travels with the lock, not with the document, and the first API sends none.
        QCOMPARE(lock.header("X-SV-E2EE-COUNTER"), version == QLatin1String("2.0") ? QByteArray::number(counter) : QByteArray());
        QCOMPARE(handler->isFolderLocked(), false);

        QVERIFY(!_encryption->lock(_folderId));
        QVERIFY(_journal->e2EeLockedFolders().isEmpty());
        // Existing entries must survive the replacement: "old.txt" has to be there next to
        // "new.txt" when the folder was seeded.
        QCOMPARE(namesOnServer(), seeded ? QStringList({QStringLiteral("new.txt"), QStringLiteral("old.txt")}) : QStringList{QStringLiteral("new.txt")});
    }

    void aKeptLockEndsWithTheUsersUnlock_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("unlockQuery");
        QTest::addColumn<QStringList>("namesAfter");

        QTest::newRow("success keeps the change") << int(Handler::UnlockFolderWithResult::Success) << QString()
                                                  << QStringList{QStringLiteral("kept.txt"), QStringLiteral("old.txt")};
        // The upload has already reached the server at that point. Failure therefore adds
        // "abort=true" to the unlock, and the server returns to the document with "old.txt" alone.
        QTest::newRow("failure rolls the change back") << int(Handler::UnlockFolderWithResult::Failure) << QStringLiteral("abort=true")
                                                       << QStringList{QStringLiteral("old.txt")};
    }

    void aKeptLockEndsWithTheUsersUnlock()
    {
        QFETCH(int, result);
        QFETCH(QString, unlockQuery);
        QFETCH(QStringList, namesAfter);
        seedTopLevel(_folderId, {Docs::file(QStringLiteral("old.txt"))}, _alice);

        auto handler = handlerFor(folderName);
        QCOMPARE(fetch(*handler, Handler::FetchMode::NonEmptyMetadata), QStringLiteral("fetchFinished 200"));
        addFile(*handler, QStringLiteral("kept.txt"));
        Events events(handler.get());
        handler->uploadMetadata(Handler::UploadMode::KeepLock);
        QVERIFY(events.waitFor(QStringLiteral("uploadFinished")));
        // No "folderUnlocked" may appear: with KeepLock the upload ends while the lock stays, and
        // unlocking is left to the caller.
        QCOMPARE(events.list, QStringList{QStringLiteral("uploadFinished 200")});

        // The lock is held, and the journal keeps its token for a later run in
        // a form only the account's key opens.
        QVERIFY(handler->isFolderLocked());
        QVERIFY(_encryption->lock(_folderId));
        QCOMPARE(handler->folderToken(), _encryption->lock(_folderId)->token);
        const QByteArray kept = _journal->e2EeLockedFolder(folderId());
        // The kept form must not contain the token as plain text; decrypting it on the next line
        // has to give the same token back.
        QVERIFY(!kept.isEmpty() && !kept.contains(handler->folderToken()));
        QCOMPARE(LockTokenCipher::decryptToken(_account, kept).value_or(QByteArray()), handler->folderToken());
        _server->state().clearRequests();

        handler->unlockFolder(Handler::UnlockFolderWithResult(result));
        QVERIFY(events.waitFor(QStringLiteral("folderUnlocked")));
        // Lets signals that are still queued arrive, so a duplicate would show up in the list
        // compared next.
        QCoreApplication::processEvents();
        QCOMPARE(events.list, (QStringList{QStringLiteral("uploadFinished 200"), QStringLiteral("folderUnlocked 200")}));
        QCOMPARE(encryptionRequests(), QStringList{QString(QStringLiteral("DELETE lock ") + unlockQuery).trimmed()});
        QVERIFY(!handler->isFolderLocked());
        QVERIFY(!_encryption->lock(_folderId));
        QVERIFY(_journal->e2EeLockedFolders().isEmpty());
        // Called last, since reading the folder back sends requests too.
        QCOMPARE(namesOnServer(), namesAfter);
    }

    void aFailedUploadReleasesTheLock_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("sent");

        // Without a lock there is nothing to release, so neither an unlock request nor a
        // "folderUnlocked" follows.
        QTest::newRow("a refused lock sends nothing more")
            << Fault::on("POST", QStringLiteral("*/lock/*")).withStatus(423)
            << QStringList{QStringLiteral("uploadFinished 423 Error locking folder.")} << QStringList{QStringLiteral("POST lock")};
        QTest::newRow("a refused store is rolled back and unlocked")
            << Fault::on("PUT", QStringLiteral("*/meta-data/*")).withStatus(500)
            << QStringList{QStringLiteral("folderUnlocked 200"), QStringLiteral("uploadFinished 500 Failed to upload metadata")}
            << QStringList{QStringLiteral("POST lock"), QStringLiteral("PUT meta-data"), QStringLiteral("DELETE lock abort=true")};
        // With afterEffect() the server stores the document and then answers 502. The handler
        // cannot know that, so it has to send the rollback after any failed store, and the old
        // document must come back.
        QTest::newRow("a store that took effect but answered with an error is rolled back")
            << Fault::on("PUT", QStringLiteral("*/meta-data/*")).withStatus(502).afterEffect()
            << QStringList{QStringLiteral("folderUnlocked 200"), QStringLiteral("uploadFinished 502 Failed to upload metadata")}
            << QStringList{QStringLiteral("POST lock"), QStringLiteral("PUT meta-data"), QStringLiteral("DELETE lock abort=true")};
        // The document was stored, but the folder stays locked, so the upload as a whole has to
        // end with the error of the unlock.
        QTest::newRow("a refused unlock is no success")
            << Fault::on("DELETE", QStringLiteral("*/lock/*")).withStatus(500)
            << QStringList{QStringLiteral("folderUnlocked 500"), QStringLiteral("uploadFinished 500 Error unlocking folder.")}
            << QStringList{QStringLiteral("POST lock"), QStringLiteral("PUT meta-data"), QStringLiteral("DELETE lock")};
    }

    void aFailedUploadReleasesTheLock()
    {
        QFETCH(Fault, fault);
        QFETCH(QStringList, events);
        QFETCH(QStringList, sent);
        seedTopLevel(_folderId, {Docs::file(QStringLiteral("old.txt"))}, _alice);

        auto handler = handlerFor(folderName);
        QCOMPARE(fetch(*handler, Handler::FetchMode::NonEmptyMetadata), QStringLiteral("fetchFinished 200"));
        addFile(*handler, QStringLiteral("new.txt"));
        // Kept as exact bytes, so the later comparison also notices a document rewritten with the
        // same entries.
        const QByteArray before = storedMetadata(_folderId);
        _server->state().clearRequests();
        // Added after the fetch, so it meets the upload's own requests.
        _server->addFault(fault);

        Events seen(handler.get());
        handler->uploadMetadata(Handler::UploadMode::DoNotKeepLock);
        QVERIFY(seen.waitFor(QStringLiteral("uploadFinished")));
        QCoreApplication::processEvents();
        QCOMPARE(seen.list, events);
        QCOMPARE(encryptionRequests(), sent);
        // After a refused unlock the lock and the new document remain on the server, so the checks
        // for a clean rollback do not apply to that row.
        if (events.first() != QLatin1String("folderUnlocked 500")) {
            // Nothing of the failed change stays on the server.
            QVERIFY(!_encryption->lock(_folderId));
            QCOMPARE(storedMetadata(_folderId), before);
        }
    }

    void metadataThatCannotBeWrittenIsNeverUploaded()
    {
        // A nested folder whose top-level folder has no metadata on the
        // server gets no key: its document cannot be written.
        auto *nested = _server->state().user(alice)->files().mkdir(folderName + QStringLiteral("/0123456789abcdef0123456789abcdef"));
        nested->encrypted = true;
        const QString nestedPath = folderName + QStringLiteral("/0123456789abcdef0123456789abcdef");

        // The top-level path stays the default folder, which was not seeded here, so there is no
        // document to take the key from.
        auto handler = handlerFor(nestedPath);
        QCOMPARE(fetch(*handler, Handler::FetchMode::AllowEmptyMetadata), QStringLiteral("fetchFinished 200"));
        // The fetch itself still reports 200; the missing key shows only here and when the
        // document has to be written.
        QVERIFY(handler->folderMetadata()->binaryMetadataKeyForEncryption().isEmpty());
        _server->state().clearRequests();

        Events events(handler.get());
        handler->uploadMetadata(Handler::UploadMode::DoNotKeepLock);
        QVERIFY(events.waitFor(QStringLiteral("uploadFinished")));
        QCoreApplication::processEvents();
        // The failure is found after locking but before anything is stored. The lock is therefore
        // released with a rollback, and the code is -1 because there was no metadata request that
        // could have a status.
        QCOMPARE(events.list, (QStringList{QStringLiteral("folderUnlocked 200"), QStringLiteral("uploadFinished -1 Failed to upload metadata")}));
        QCOMPARE(encryptionRequests(), (QStringList{QStringLiteral("POST lock"), QStringLiteral("DELETE lock abort=true")}));
        QVERIFY(!_encryption->metadata(nested->fileId));
        QVERIFY(!_encryption->lock(nested->fileId));
        QVERIFY(_journal->e2EeLockedFolders().isEmpty());
    }

    void aHandedTokenUploadsWithoutLockingAndNeverUnlocks()
    {
        seedTopLevel(_folderId, {Docs::file(QStringLiteral("old.txt"))}, _alice);
        auto owner = handlerFor(folderName);
        QCOMPARE(fetch(*owner, Handler::FetchMode::NonEmptyMetadata), QStringLiteral("fetchFinished 200"));
        Events ownerEvents(owner.get());
        owner->uploadMetadata(Handler::UploadMode::KeepLock);
        QVERIFY(ownerEvents.waitFor(QStringLiteral("uploadFinished")));
        QCOMPARE(ownerEvents.list, QStringList{QStringLiteral("uploadFinished 200")});

        auto borrower = handlerFor(folderName);
        // Metadata and id are taken from the owner, so the borrower can upload without a fetch of
        // its own.
        borrower->setPrefetchedMetadataAndId(owner->folderMetadata(), owner->folderId());
        // A token set from outside makes the handler a guest in someone else's lock: it uses the
        // token for the upload but neither locks nor unlocks.
        borrower->setFolderToken(owner->folderToken());
        addFile(*borrower, QStringLiteral("borrowed.txt"));
        _server->state().clearRequests();

        Events events(borrower.get());
        // DoNotKeepLock would normally unlock after the upload. With a handed token it must not,
        // or the owner would lose its lock in the middle of its work.
        borrower->uploadMetadata(Handler::UploadMode::DoNotKeepLock);
        QVERIFY(events.waitFor(QStringLiteral("uploadFinished")));
        borrower->unlockFolder(Handler::UnlockFolderWithResult::Success);
        // No wait before this comparison: the borrower's unlock answers within the call, with 204
        // and without a request.
        QCOMPARE(events.list, (QStringList{QStringLiteral("uploadFinished 200"), QStringLiteral("folderUnlocked 204")}));
        QCOMPARE(encryptionRequests(), QStringList{QStringLiteral("PUT meta-data")});
        // The lock is still there for its owner, whose own unlock below then ends it and keeps the
        // borrower's change.
        QVERIFY(_encryption->lock(_folderId));

        owner->unlockFolder(Handler::UnlockFolderWithResult::Success);
        QVERIFY(ownerEvents.waitFor(QStringLiteral("folderUnlocked")));
        QCOMPARE(namesOnServer(), (QStringList{QStringLiteral("borrowed.txt"), QStringLiteral("old.txt")}));
    }

    void aSecondUnlockWhileOneRunsSendsNothing()
    {
        seedTopLevel(_folderId, {}, _alice);
        auto handler = handlerFor(folderName);
        QCOMPARE(fetch(*handler, Handler::FetchMode::NonEmptyMetadata), QStringLiteral("fetchFinished 200"));
        Events events(handler.get());
        handler->uploadMetadata(Handler::UploadMode::KeepLock);
        QVERIFY(events.waitFor(QStringLiteral("uploadFinished")));
        _server->state().clearRequests();

        handler->unlockFolder(Handler::UnlockFolderWithResult::Success);
        // True as soon as the call returns, before any answer. This state is what makes the second
        // call below do nothing.
        QVERIFY(handler->isUnlockRunning());
        handler->unlockFolder(Handler::UnlockFolderWithResult::Success);
        QVERIFY(events.waitFor(QStringLiteral("folderUnlocked")));
        QCoreApplication::processEvents();
        // Two calls, but one request and one signal, so a listener is not told twice about the
        // same unlock.
        QCOMPARE(events.matching(QStringLiteral("folderUnlocked")), 1);
        QCOMPARE(encryptionRequests(), QStringList{QStringLiteral("DELETE lock")});
        // Not locked any more: a further unlock answers at once.
        handler->unlockFolder(Handler::UnlockFolderWithResult::Success);
        // Read without waiting, because this answer is given inside the call. The code 204 tells
        // it apart from the 200 of a real unlock.
        QCOMPARE(events.list.last(), QStringLiteral("folderUnlocked 204"));
    }

    void aNestedFolderReadsWithItsTopLevelKeys_data()
    {
        QTest::addColumn<bool>("signedByRecipient");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("a document signed by a top-level recipient is read") << true << QStringLiteral("fetchFinished 200");
        QTest::newRow("a document signed by anyone else is refused") << false << QStringLiteral("fetchFinished -1 Error parsing or decrypting metadata.");
    }

    void aNestedFolderReadsWithItsTopLevelKeys()
    {
        QFETCH(bool, signedByRecipient);
        QFETCH(QString, outcome);

        const Docs::Entry nestedEntry = Docs::folder(QStringLiteral("Taxes"));
        const Docs::Version2 top = seedTopLevel(_folderId, {nestedEntry}, _alice);
        // On the server a nested folder goes by its encrypted name; "Taxes" exists only inside the
        // top-level metadata.
        auto *nested = _server->state().user(alice)->files().mkdir(folderName + QLatin1Char('/') + nestedEntry.encryptedName);
        nested->encrypted = true;
        // A nested document lists no users and no key checksums. It is written with the top-level
        // folder's key, and its signer is checked against the top-level users, so the handler has
        // to read that folder first.
        Docs::Version2 inner;
        inner.metadataKey = top.metadataKey;
        inner.counter = 3;
        inner.entries = {Docs::file(QStringLiteral("2025.pdf"), "application/pdf")};
        // Both rows store the same kind of document with the correct key, so the signature alone
        // decides whether it is accepted.
        store(nested->fileId, inner, signedByRecipient ? _alice : _bob);

        auto handler = handlerFor(folderName + QLatin1Char('/') + nestedEntry.encryptedName);
        QCOMPARE(fetch(*handler, Handler::FetchMode::NonEmptyMetadata), outcome);
        if (signedByRecipient) {
            QVERIFY(!handler->folderMetadata()->isRootEncryptedFolder());
            QCOMPARE(plainNames(handler->folderMetadata()->files()), QStringList{QStringLiteral("2025.pdf")});
            // The key used for reading has to be the one from the top-level document, which shows
            // that the handler took it from there.
            QCOMPARE(handler->folderMetadata()->binaryMetadataKeyForDecryption(), top.metadataKey);
        }
    }
};

QTEST_GUILESS_MAIN(TestEncryptedFolderMetadataHandler)
#include "tst_encryptedfoldermetadatahandler.moc"
