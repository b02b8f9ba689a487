// An encrypted folder's metadata against documents composed with OpenSSL
// alone: every format read, every written format taken apart again without
// the client's reader, signatures, recipients, file drops, and the names and
// versions a server must not be able to slip in.

#include "account/account.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/foldermetadata.h"

#include "accountfixture.h"
#include "logcapture.h"
#include "metadatadocuments.h"
#include "testcertificates.h"

#include <QtCore/QScopeGuard>
#include <QtNetwork/QSslConfiguration>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::ServerEmulator;
namespace Docs = MetadataDocuments;

using Version = FolderMetadata::MetadataVersion;
using Type = FolderMetadata::FolderType;
using Mutation = std::function<void(QJsonObject &)>;

// Test columns travel through Qt's meta-type system. The declaration makes the std::function alias
// known there, so that signatureCoversWhatItMust_data can put a lambda into each row and QFETCH
// can take it out again.
Q_DECLARE_METATYPE(Mutation)
Q_DECLARE_METATYPE(Docs::Identity)

namespace {

// The one user id behind the accounts, the composed recipients and the lookups by userId. They
// have to agree, since the client looks for its own user among a document's recipients.
const QString alice = QStringLiteral("alice");

// Names are sorted so that comparisons do not depend on the order in which the reader returns
// entries. Duplicates are kept, so an entry read twice fails the comparison. This overload takes
// what the client read, the next one what a document was composed from, and tests compare the two
// results.
QStringList plainNames(const QList<FolderMetadata::EncryptedFile> &files)
{
    QStringList names;
    for (const auto &file : files) {
        names.append(file.originalFilename);
    }
    names.sort();
    return names;
}

// The expected side of the comparison, sorted the same way as the client's side above.
QStringList plainNames(const QList<Docs::Entry> &entries)
{
    QStringList names;
    for (const auto &entry : entries) {
        names.append(entry.plainName);
    }
    names.sort();
    return names;
}

} // namespace

// Checks the client's folder metadata in both directions: documents composed by the Docs helpers
// go through read(), and documents the client writes are opened with those helpers or fed back to
// read(). One emulated server and one account with real keys are set up once and shared by the
// tests, with the API version put back before each of them. Set-up of a metadata object is
// asynchronous, so a test first makes sure that the object was handed back, which means set-up
// ended, and only then asks whether the document was accepted.
class TestFolderMetadata : public QObject
{
    Q_OBJECT

    ServerEmulator *_server = nullptr;
    // Filled in by startAliceServer and needed for every account made later, including the
    // key-less ones that some tests create for themselves.
    QUrl _url;
    // Shared by all tests, because creating its keys is slow. Tests change only its API version,
    // which init() sets back.
    AccountPtr _account;
    // Holds the certificate and private key of _account itself. Documents composed for this
    // identity can therefore be opened by the client, and keys the client wraps can be unwrapped
    // here.
    Docs::Identity _alice;
    // A second key pair with no account behind it, used as a further recipient, as the owner of
    // drops that alice cannot open, and as a signer who is not a recipient.
    Docs::Identity _bob;
    // The account's mnemonic, which goes into the format 1 documents and their checksum.
    QString _mnemonic;

    // Hands the account a capabilities map with nothing but the end-to-end section. The version
    // decides which format a new or rewritten document takes, so it has to be set before the
    // metadata object is made.
    void setApiVersion(const AccountPtr &account, const QString &version)
    {
        account->setCapabilities({{QStringLiteral("end-to-end-encryption"),
            QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), version}}}});
    }

    // Waits for the end of the set-up, which must come once and only from
    // the event loop.
    static bool setUp(FolderMetadata *metadata)
    {
        // The spy is attached after the constructor has run. That works only because the signal
        // comes from the event loop: one emitted inside the constructor would be missed here and
        // end in a timeout.
        QSignalSpy complete(metadata, &FolderMetadata::setupComplete);
        if (!complete.wait(60000)) {
            return false;
        }
        // One more pass of the event loop lets a second emission arrive, so that the count can
        // tell "once" from "at least once".
        QCoreApplication::processEvents();
        return complete.count() == 1;
    }

    // Wraps a document in the server's envelope and reads it to the end of the set-up. Null means
    // that set-up did not end exactly once. A document the client refuses still gives an object,
    // with isValid() false, so callers check the pointer first and the validity second. The
    // defaults describe a top-level folder whose format was not known before.
    std::unique_ptr<FolderMetadata> read(const QByteArray &documentText,
        const QByteArray &signature,
        Type type = Type::Root,
        const RootEncryptedFolderInfo &root = RootEncryptedFolderInfo::makeDefault(),
        Version known = Version::VersionUndefined)
    {
        auto metadata = std::make_unique<FolderMetadata>(_account, QStringLiteral("/"), Docs::envelope(documentText), root, signature, type,
            nullptr, known);
        if (!setUp(metadata.get())) {
            return {};
        }
        return metadata;
    }

    // Text and signature come from the same outer object, so the signature fits whatever the
    // caller put into the document, even a deliberately wrong field. Tests that need a signature
    // that does not fit compose the two parts themselves.
    std::unique_ptr<FolderMetadata> readVersion2(const Docs::Version2 &doc, const Docs::Identity &signer)
    {
        const QJsonObject outer = Docs::version2Outer(doc);
        return read(Docs::text(outer), Docs::signatureOf(outer, signer));
    }

    // The base document for a top-level folder: alice as the only recipient, a fresh 16-byte key
    // and the checksum of that key. As it stands the client accepts it, so a test changes one
    // field before composing and can put a refusal down to that field.
    Docs::Version2 rootDocument(const QList<Docs::Entry> &entries) const
    {
        Docs::Version2 doc;
        doc.users = {_alice};
        doc.metadataKey = Docs::random(16);
        doc.keyChecksums = {Docs::sha256Hex(doc.metadataKey)};
        doc.counter = 7;
        doc.entries = entries;
        return doc;
    }

    // Makes a folder without any document, as for a newly encrypted one. The account becomes its
    // first recipient and a metadata key is generated, which is why an account without a
    // certificate fails at this point.
    std::unique_ptr<FolderMetadata> newRoot()
    {
        auto metadata = std::make_unique<FolderMetadata>(_account, QStringLiteral("/"), Type::Root);
        if (!setUp(metadata.get())) {
            return {};
        }
        return metadata;
    }

    // Passes on the keys, nonces, tags and encrypted names the entries already have, so that the
    // written document can be compared with them value by value. The braces fill the fields by
    // position and several are byte arrays, so a swapped pair would still compile.
    static void addEntries(FolderMetadata &metadata, const QList<Docs::Entry> &entries)
    {
        for (const auto &entry : entries) {
            metadata.addEncryptedFile({entry.key, entry.mimetype, entry.iv, entry.tag, entry.encryptedName, entry.plainName});
        }
    }

private Q_SLOTS:
    // Runs once before all tests. If a check fails here, Qt Test runs none of the tests, so they
    // may rely on the account having its keys.
    void initTestCase()
    {
        _server = startAliceServer(this, &_url);
        QVERIFY(_server);
        _account = makeAccount(*_server, _url, alice, "secret");
        _account->setProperty("id", QStringLiteral("metadata"));
        setApiVersion(_account, QStringLiteral("2.0"));
        _account->setE2eEncryptionKeysGenerationAllowed(true);
        // Attached before initialize(), so that a signal sent during the call is counted as well.
        // The check below waits only if none has come yet, since waiting after the signal had
        // passed would run into the timeout.
        QSignalSpy finished(_account->e2e(), &ClientSideEncryption::initializationFinished);
        _account->e2e()->initialize(nullptr);
        QVERIFY(finished.count() > 0 || finished.wait(120000));
        // The signal also comes when initialization fails. Its first argument tells the two apart.
        QVERIFY(finished.first().first().toBool());
        _mnemonic = _account->e2e()->getMnemonic();
        QVERIFY(!_mnemonic.isEmpty());
        // Read only after initialization, because certificate and private key do not exist before
        // it.
        _alice = {alice, _account->e2e()->getCertificate().toPem(), _account->e2e()->getPrivateKey()};
        QVERIFY(!_alice.privateKeyPem.isEmpty());
        _bob = Docs::makeIdentity(QStringLiteral("bob"));
    }

    // Runs before each test and each data row, so a test that switched to 1.2 or 2.1 does not
    // change the format the next one writes.
    void init()
    {
        setApiVersion(_account, QStringLiteral("2.0"));
    }

    // Both 1.0 rows expect the same version: where the key is stored makes no difference to the
    // format. The " map" ending is a marker of this test only and never gets into a document.
    void readsEveryFormat_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<Version>("version");

        QTest::newRow("1.0 with its key in metadataKey") << QStringLiteral("1.0") << Version::Version1;
        QTest::newRow("1.0 with its key only in the key map") << QStringLiteral("1.0 map") << Version::Version1;
        QTest::newRow("1.2") << QStringLiteral("1.2") << Version::Version1_2;
        QTest::newRow("2.0") << QStringLiteral("2.0") << Version::Version2_0;
        QTest::newRow("2.1") << QStringLiteral("2.1") << Version::Version2_1;
    }

    // Composes one document per format from the same three entries and compares names, keys,
    // nonces, tags and the folder flag after reading.
    void readsEveryFormat()
    {
        QFETCH(QString, format);
        QFETCH(Version, version);

        const QList<Docs::Entry> entries{Docs::file(QStringLiteral("report.pdf"), "application/pdf"), Docs::file(QStringLiteral("notes.txt")),
            Docs::folder(QStringLiteral("photos"))};
        std::unique_ptr<FolderMetadata> metadata;
        if (format.startsWith(QStringLiteral("2."))) {
            auto doc = rootDocument(entries);
            doc.version = format;
            metadata = readVersion2(doc, _alice);
        } else {
            // The row's text is split into two settings. "1.0 map" is not equal to "1.2", so the
            // format is 1.0, and it ends in "map", so the key goes only into the key map. "1.2"
            // gives 1.2 with the key in its usual place.
            Docs::Version1 doc{format == QStringLiteral("1.2") ? 1.2 : 1.0, _alice, _mnemonic, Docs::random(16), entries,
                format.endsWith(QStringLiteral("map")), {}};
            // Format 1 documents carry no signature, hence the empty one.
            metadata = read(Docs::text(Docs::version1Outer(doc)), {});
        }
        QVERIFY(metadata);
        QVERIFY(metadata->isValid());
        QCOMPARE(metadata->existingMetadataVersion(), version);
        QCOMPARE(plainNames(metadata->files()), plainNames(entries));
        // Entries are matched by encrypted name, since the reader's order is not fixed. The
        // comparison of names above has already shown that none is missing, so this loop cannot
        // pass by running over an empty list.
        for (const auto &file : metadata->files()) {
            const auto expected = std::find_if(entries.cbegin(), entries.cend(), [&file](const Docs::Entry &entry) {
                return entry.encryptedName == file.encryptedFilename;
            });
            QVERIFY(expected != entries.cend());
            QCOMPARE(file.encryptionKey, expected->key);
            QCOMPARE(file.initializationVector, expected->iv);
            QCOMPARE(file.authenticationTag, expected->tag);
            QCOMPARE(file.isDirectory(), expected->isFolder());
        }
    }

    // A format 2 document lists the checksums of the folder's metadata keys:
    // a key that is not among them is not the folder's.
    void metadataKeyMustBeAmongTheKeyChecksums_data()
    {
        QTest::addColumn<bool>("listed");
        QTest::newRow("a key among the checksums is read") << true;
        QTest::newRow("a key missing from the checksums is refused") << false;
    }

    // Refusal has to come from the list alone: the wrong checksum is put in before the document is
    // composed and signed, so signature and encryption are both in order.
    void metadataKeyMustBeAmongTheKeyChecksums()
    {
        QFETCH(bool, listed);
        auto doc = rootDocument({Docs::file(QStringLiteral("notes.txt"))});
        if (!listed) {
            // The checksum of some other random key takes the place of the right one. The list is
            // well formed and not empty, but the folder's key is not in it.
            doc.keyChecksums = {Docs::sha256Hex(Docs::random(16))};
        }
        const auto metadata = readVersion2(doc, _alice);
        QVERIFY(metadata);
        QCOMPARE(metadata->isValid(), listed);
        // A refused document must not give out entries either, even though its key would open
        // them.
        QCOMPARE(plainNames(metadata->files()), listed ? QStringList{QStringLiteral("notes.txt")} : QStringList());
    }

    // The same wrong checksum goes into both formats. Only 1.2 is held to it, so a 1.0 document
    // stays readable.
    void legacyChecksumGuardsFormat12Only_data()
    {
        QTest::addColumn<double>("format");
        QTest::addColumn<bool>("valid");
        QTest::newRow("1.0 with a wrong checksum is still read") << 1.0 << true;
        QTest::newRow("1.2 with a wrong checksum is refused") << 1.2 << false;
    }

    void legacyChecksumGuardsFormat12Only()
    {
        QFETCH(double, format);
        QFETCH(bool, valid);
        Docs::Version1 doc{format, _alice, _mnemonic, Docs::random(16), {Docs::file(QStringLiteral("a.txt"))}, false, {}};
        QJsonObject outer = Docs::version1Outer(doc);
        QJsonObject metadata = outer[QStringLiteral("metadata")].toObject();
        // The SHA-256 of an unrelated word has the form of a checksum but cannot match. Qt's JSON
        // accessors return copies, so the changed inner object has to be put back into the outer
        // one for the change to count.
        metadata.insert(QStringLiteral("checksum"), QString::fromLatin1(Docs::sha256Hex("other")));
        outer.insert(QStringLiteral("metadata"), metadata);
        const auto read = this->read(Docs::text(outer), {});
        QVERIFY(read);
        QCOMPARE(read->isValid(), valid);
    }

    void writtenDocumentsTakeApartWithOpenSsl_data()
    {
        QTest::addColumn<QString>("apiVersion");
        QTest::newRow("1.2") << QStringLiteral("1.2");
        QTest::newRow("2.0") << QStringLiteral("2.0");
        QTest::newRow("2.1") << QStringLiteral("2.1");
    }

    // Lets the client write a new folder and opens the result with the Docs helpers, so that a
    // mistake made alike by the client's writer and reader would still show. Only at the end does
    // the client read its own document.
    void writtenDocumentsTakeApartWithOpenSsl()
    {
        QFETCH(QString, apiVersion);
        // Has to come before newRoot(), as the folder is created for the version the account has
        // at that time.
        setApiVersion(_account, apiVersion);
        const QList<Docs::Entry> entries{Docs::file(QStringLiteral("a.txt")), Docs::file(QStringLiteral("b.bin"), "application/octet-stream"),
            Docs::folder(QStringLiteral("sub"))};
        auto metadata = newRoot();
        QVERIFY(metadata);
        QVERIFY(metadata->isValid());
        addEntries(*metadata, entries);
        const QByteArray written = metadata->encryptedMetadata();
        QVERIFY(!written.isEmpty());
        const QJsonObject outer = QJsonDocument::fromJson(written).object();
        const QByteArray key = metadata->binaryMetadataKeyForEncryption();

        if (apiVersion == QStringLiteral("1.2")) {
            // The key as the reader takes it apart: RSA of the key in Base64
            // twice, and the checksum over the text as it stands.
            const QJsonObject meta = outer[QStringLiteral("metadata")].toObject();
            const QByteArray keyText = meta[QStringLiteral("metadataKey")].toString().toLatin1();
            // Four layers in all for 1.2: the field is Base64 text around the RSA block, and what
            // RSA yields is the key in Base64 twice, which the next line removes.
            const QByteArray unwrapped = Docs::rsaDecrypt(_alice.privateKeyPem, QByteArray::fromBase64(keyText));
            QCOMPARE(QByteArray::fromBase64(QByteArray::fromBase64(unwrapped)), key);
            QCOMPARE(meta[QStringLiteral("version")].toDouble(), 1.2);
            QCOMPARE(meta[QStringLiteral("checksum")].toString().toLatin1(), Docs::legacyChecksum(_mnemonic, entries, keyText));
            // Format 1.2 keeps folders among the files, so all three entries are counted here.
            // Format 2 splits the same entries into two files and one folder.
            QCOMPARE(outer[QStringLiteral("files")].toObject().size(), entries.size());
            QCOMPARE(metadata->encryptedMetadataEncryptionStatus(), EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV1_2);
        } else {
            QCOMPARE(outer[QStringLiteral("version")].toString(), apiVersion);
            const QJsonArray users = outer[QStringLiteral("users")].toArray();
            QCOMPARE(users.size(), 1);
            const QByteArray wrapped = users.first()[QStringLiteral("encryptedMetadataKey")].toString().toLatin1();
            // In format 2 the RSA block holds the raw key, without the inner Base64 layers of 1.2.
            QCOMPARE(Docs::rsaDecrypt(_alice.privateKeyPem, QByteArray::fromBase64(wrapped)), key);
            // Decrypts the inner part with the key unwrapped above, so the checks below see what
            // another client would see.
            const QJsonObject inner = Docs::version2Inner(written, key);
            // A new folder's first document has counter 1. Read back at the end of this test, it
            // offers 2 for the next one.
            QCOMPARE(inner[QStringLiteral("counter")].toInteger(), 1);
            QCOMPARE(inner[QStringLiteral("files")].toObject().size(), 2);
            // A folder is stored as encrypted name to plain name only, while a file is an object
            // with its own key and nonce.
            QCOMPARE(inner[QStringLiteral("folders")].toObject()[entries[2].encryptedName].toString(), QStringLiteral("sub"));
            QCOMPARE(inner[QStringLiteral("keyChecksums")].toArray().first().toString().toLatin1(), Docs::sha256Hex(key));
            const QJsonObject fileA = inner[QStringLiteral("files")].toObject()[entries[0].encryptedName].toObject();
            QCOMPARE(QByteArray::fromBase64(fileA[QStringLiteral("key")].toString().toLatin1()), entries[0].key);
            QCOMPARE(QByteArray::fromBase64(fileA[QStringLiteral("nonce")].toString().toLatin1()), entries[0].iv);
            // The signature is checked over the Base64 of the compact JSON. Parsing and writing
            // again gives the same text, because QJsonObject keeps its keys sorted. The document
            // has no drops, so the outer object can be used as it is.
            QVERIFY(Docs::cmsVerifies(metadata->metadataSignature(),
                QJsonDocument(outer).toJson(QJsonDocument::Compact).toBase64(), _alice.certificatePem));
            // The status names the generation and not the exact version: 2.1 reports the same
            // value as 2.0.
            QCOMPARE(metadata->encryptedMetadataEncryptionStatus(), EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0);
        }

        // And the client reads its own document back.
        const auto back = read(written, metadata->metadataSignature());
        QVERIFY(back);
        QVERIFY(back->isValid());
        QCOMPARE(plainNames(back->files()), plainNames(entries));
        if (apiVersion != QStringLiteral("1.2")) {
            QCOMPARE(back->newCounter(), quint64(2));
        }
    }

    // Takes a legacy document through the whole migration: read on a 2.0 server, marked as needing
    // an update, given a recipient, written, and read again as 2.0 with the same entries.
    void format12MigratesToFormat2()
    {
        setApiVersion(_account, QStringLiteral("1.2"));
        const QList<Docs::Entry> entries{Docs::file(QStringLiteral("old.txt")), Docs::folder(QStringLiteral("dir"))};
        Docs::Version1 doc{1.2, _alice, _mnemonic, Docs::random(16), entries, false, {}};
        setApiVersion(_account, QStringLiteral("2.0"));
        auto legacy = read(Docs::text(Docs::version1Outer(doc)), {});
        QVERIFY(legacy);
        QVERIFY(legacy->isValid());
        // Set because the document is older than what the server supports. After the migration the
        // same question has to be answered with no.
        QVERIFY(legacy->encryptedMetadataNeedUpdate());

        // Makes alice a recipient of the new document. A change of recipients also brings a new
        // metadata key, which is what the comparison with the old key below relies on.
        QVERIFY(legacy->addUser(alice, _account->e2e()->getCertificate(), FolderMetadata::CertificateType::SoftwareStratovelCertificate));
        const QByteArray written = legacy->encryptedMetadata();
        QVERIFY(!written.isEmpty());
        // The legacy key must not live on in the format 2 document.
        QVERIFY(legacy->binaryMetadataKeyForEncryption() != doc.metadataKey);

        const auto migrated = read(written, legacy->metadataSignature());
        QVERIFY(migrated);
        QVERIFY(migrated->isValid());
        QCOMPARE(migrated->existingMetadataVersion(), Version::Version2_0);
        QVERIFY(!migrated->encryptedMetadataNeedUpdate());
        QCOMPARE(plainNames(migrated->files()), plainNames(entries));
    }

    // Each row changes the outer object after it was signed. The untouched row shows that the
    // document itself is good, so a refusal in the other rows can only come from the change.
    void signatureCoversWhatItMust_data()
    {
        QTest::addColumn<Mutation>("mutate");
        QTest::addColumn<bool>("valid");

        QTest::newRow("the untouched document is read") << Mutation([](QJsonObject &) {}) << true;
        QTest::newRow("a changed nonce breaks the signature") << Mutation([](QJsonObject &outer) {
            QJsonObject metadata = outer[QStringLiteral("metadata")].toObject();
            metadata.insert(QStringLiteral("authenticationTag"), QStringLiteral("AAAA"));
            outer.insert(QStringLiteral("metadata"), metadata);
        }) << false;
        // Without this cover, a server could relabel a document as another version of format 2.
        QTest::newRow("a changed version breaks the signature") << Mutation([](QJsonObject &outer) {
            outer.insert(QStringLiteral("version"), QStringLiteral("2.1"));
        }) << false;
        // Adds a second recipient by copying alice's entry under another name. The list stays well
        // formed, so only the signature can tell that it grew.
        QTest::newRow("a changed recipient breaks the signature") << Mutation([](QJsonObject &outer) {
            QJsonArray users = outer[QStringLiteral("users")].toArray();
            QJsonObject user = users.first().toObject();
            user.insert(QStringLiteral("userId"), QStringLiteral("mallory"));
            users.append(user);
            outer.insert(QStringLiteral("users"), users);
        }) << false;
        // Drops are added to a folder after its document was signed, so their section is left out
        // of the signed text and must not make the document invalid.
        QTest::newRow("a drop section added is outside the signature") << Mutation([](QJsonObject &outer) {
            outer.insert(QStringLiteral("filedrop"), QJsonObject{{QStringLiteral("x"), QJsonObject{{QStringLiteral("ciphertext"), QStringLiteral("AA==")},
                {QStringLiteral("nonce"), QStringLiteral("AA==")}, {QStringLiteral("authenticationTag"), QStringLiteral("AA==")}}}});
        }) << true;
        // The entry is replaced in place, so the recipients stay the same and only the drop key
        // differs. That field alone is left out of the signature, as the row above with an added
        // recipient shows.
        QTest::newRow("a recipient's drop key is outside the signature") << Mutation([](QJsonObject &outer) {
            QJsonArray users = outer[QStringLiteral("users")].toArray();
            QJsonObject user = users.first().toObject();
            user.insert(QStringLiteral("encryptedFiledropKey"), QStringLiteral("AAAA"));
            users.replace(0, user);
            outer.insert(QStringLiteral("users"), users);
        }) << true;
    }

    // The order matters: sign first, change afterwards. Signing the changed object would make
    // every row valid.
    void signatureCoversWhatItMust()
    {
        QFETCH(Mutation, mutate);
        QFETCH(bool, valid);
        QJsonObject outer = Docs::version2Outer(rootDocument({Docs::file(QStringLiteral("a.txt"))}));
        // Taken from the object as it was composed, before the row's change.
        const QByteArray signature = Docs::signatureOf(outer, _alice);
        mutate(outer);
        const auto metadata = read(Docs::text(outer), signature);
        QVERIFY(metadata);
        QCOMPARE(metadata->isValid(), valid);
    }

    // Only the first row is valid, and each of the others departs from it in one column. A refusal
    // thus points to exactly one condition: the signer, the known recipients, the signature, or
    // recipients in the nested document itself.
    void nestedFolderIsCheckedAgainstTopLevelRecipients_data()
    {
        QTest::addColumn<bool>("signedByBob");
        QTest::addColumn<bool>("recipientsKnown");
        QTest::addColumn<bool>("withSignature");
        // A nested folder takes its key from the top-level folder: recipients
        // of its own would be a key handed out behind the top level's back.
        QTest::addColumn<bool>("ownRecipients");
        QTest::addColumn<bool>("valid");
        QTest::newRow("signed by a top-level recipient is read") << false << true << true << false << true;
        QTest::newRow("signed by someone else is refused") << true << true << true << false << false;
        QTest::newRow("without the top-level recipients it is refused") << false << false << true << false << false;
        QTest::newRow("without a signature it is refused") << false << true << false << false << false;
        QTest::newRow("with recipients of its own it is refused") << false << true << true << true << false;
    }

    void nestedFolderIsCheckedAgainstTopLevelRecipients()
    {
        QFETCH(bool, signedByBob);
        QFETCH(bool, recipientsKnown);
        QFETCH(bool, withSignature);
        QFETCH(bool, ownRecipients);
        QFETCH(bool, valid);
        // Built by hand and not with rootDocument(), since a nested document has neither
        // recipients nor key checksums of its own. Both stay with the top-level folder.
        Docs::Version2 doc;
        doc.metadataKey = Docs::random(16);
        doc.entries = {Docs::file(QStringLiteral("inner.txt"))};
        if (ownRecipients) {
            doc.users = {_alice};
        }
        const QJsonObject outer = Docs::version2Outer(doc);
        // The key that encrypts the nested document is passed on as the top level's key together
        // with its checksum. The key therefore fits in every row and cannot be the reason for a
        // refusal.
        RootEncryptedFolderInfo root(QStringLiteral("/top"), doc.metadataKey, doc.metadataKey, {Docs::sha256Hex(doc.metadataKey)}, 3);
        // The signature of a nested folder can be checked only against these certificates. With
        // none given, even alice's good signature is refused.
        if (recipientsKnown) {
            root.recipientCertificates = {_alice.certificatePem};
        }
        const QByteArray signature = withSignature ? Docs::signatureOf(outer, signedByBob ? _bob : _alice) : QByteArray();
        const auto metadata = read(Docs::text(outer), signature, Type::Nested, root);
        QVERIFY(metadata);
        QCOMPARE(metadata->isValid(), valid);
        if (valid) {
            QCOMPARE(plainNames(metadata->files()), QStringList{QStringLiteral("inner.txt")});
        }
    }

    // Follows the key through a change of recipients and back: adding bob and removing him each
    // bring a new key, and the new key is wrapped for everyone who is a recipient at that time.
    void recipientsGetEveryNewKey()
    {
        auto metadata = newRoot();
        QVERIFY(metadata);
        const QByteArray first = metadata->binaryMetadataKeyForEncryption();
        QCOMPARE(first.size(), 16);
        // A new folder lists just its own key. After bob is added there are two checksums, because
        // the list keeps the earlier key's checksum next to the new one.
        QCOMPARE(metadata->keyChecksums().size(), 1);

        // Bob's certificate has no trusted issuer. It is accepted here as a software certificate,
        // while the hardware type goes through the check tested further below.
        QVERIFY(metadata->addUser(_bob.userId, QSslCertificate(_bob.certificatePem, QSsl::Pem),
            FolderMetadata::CertificateType::SoftwareStratovelCertificate));
        const QByteArray second = metadata->binaryMetadataKeyForEncryption();
        QVERIFY(second != first);
        QCOMPARE(metadata->keyChecksums().size(), 2);
        const QByteArray written = metadata->encryptedMetadata();
        const QJsonArray users = QJsonDocument::fromJson(written).object()[QStringLiteral("users")].toArray();
        QCOMPARE(users.size(), 2);
        for (const auto &value : users) {
            const QJsonObject user = value.toObject();
            // Each wrapped key is opened with the private key of the user it is listed for, so a
            // key wrapped with the wrong certificate would fail. Both must give the same second
            // key.
            const auto &identity = user[QStringLiteral("userId")].toString() == alice ? _alice : _bob;
            QCOMPARE(Docs::rsaDecrypt(identity.privateKeyPem, QByteArray::fromBase64(user[QStringLiteral("encryptedMetadataKey")].toString().toLatin1())),
                second);
        }

        QVERIFY(metadata->removeUser(_bob.userId));
        // A removed recipient has held the second key, so what is written from now on must use
        // another one.
        QVERIFY(metadata->binaryMetadataKeyForEncryption() != second);
        const QByteArray afterRemoval = metadata->encryptedMetadata();
        const auto back = read(afterRemoval, metadata->metadataSignature());
        QVERIFY(back);
        QVERIFY(back->isValid());
        QCOMPARE(back->folderUsers().size(), 1);
        QCOMPARE(back->folderUsers().first().userId, alice);
        // What the reader unwrapped is what the writer encrypted with, so the new key did get into
        // the document.
        QCOMPARE(back->binaryMetadataKeyForDecryption(), metadata->binaryMetadataKeyForEncryption());
    }

    // A recipient's certificate that comes with a hardware token is checked:
    // one that cannot encrypt is refused, and the folder keeps its recipients
    // and its key. (Qt's check reads no revocation lists, so a revoked
    // certificate cannot be made here.)
    void aRecipientWhoseCertificateCannotEncryptIsRefused_data()
    {
        // Days are relative to today and may be negative: -30 to -1 ended yesterday, 10 to 20 has
        // not begun, and -1 to 365 is valid now.
        QTest::addColumn<int>("notBeforeDays");
        QTest::addColumn<int>("notAfterDays");
        QTest::addColumn<bool>("issuedByTrustedAuthority");
        QTest::addColumn<bool>("added");

        QTest::newRow("an expired certificate is refused") << -30 << -1 << true << false;
        QTest::newRow("a certificate not valid yet is refused") << 10 << 20 << true << false;
        QTest::newRow("a certificate of an unknown issuer is refused") << -1 << 365 << false << false;
        QTest::newRow("a valid certificate of a trusted authority is added") << -1 << 365 << true << true;
    }

    // Makes an authority for the run, has Qt trust it, and issues bob's certificate as the row
    // says. A refused recipient must leave both the list of recipients and the metadata key as
    // they were.
    void aRecipientWhoseCertificateCannotEncryptIsRefused()
    {
        QFETCH(int, notBeforeDays);
        QFETCH(int, notAfterDays);
        QFETCH(bool, issuedByTrustedAuthority);
        QFETCH(bool, added);

        const Fixtures::TestKeyPair authorityKey = Fixtures::makeRsaKeyPair();
        Fixtures::TestCertificateOptions authority;
        authority.commonName = "tessarine test authority";
        authority.isCertificateAuthority = true;
        // About ten years, well beyond the 365 days of the longest user certificate, so the
        // authority's own validity never decides a row.
        authority.notAfterDays = 3650;
        const QByteArray authorityPem = Fixtures::makeCertificate(authorityKey, authority);
        QVERIFY(!authorityPem.isEmpty());
        // Qt's default configuration holds for the whole process. It is kept here and put back by
        // the guard below, which also runs when a failed check returns early. Otherwise later
        // tests would go on trusting this authority.
        const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
        auto trusting = before;
        trusting.addCaCertificate(QSslCertificate(authorityPem));
        QSslConfiguration::setDefaultConfiguration(trusting);
        const auto restore = qScopeGuard([&before] { QSslConfiguration::setDefaultConfiguration(before); });

        const Fixtures::TestKeyPair userKey = Fixtures::makeRsaKeyPair();
        Fixtures::TestCertificateOptions user;
        user.commonName = "bob";
        // Set in all rows, so that the certificate's purpose is never the reason for a refusal.
        user.emailProtection = true;
        user.notBeforeDays = notBeforeDays;
        user.notAfterDays = notAfterDays;
        // Without the authority's certificate and key as arguments, the result does not chain to
        // anything Qt trusts, although its dates are valid.
        const QByteArray userPem = issuedByTrustedAuthority ? Fixtures::makeCertificate(userKey, user, authorityPem, authorityKey.privateKeyPem)
                                                            : Fixtures::makeCertificate(userKey, user);
        QVERIFY(!userPem.isEmpty());

        auto metadata = newRoot();
        QVERIFY(metadata);
        const QByteArray keyBefore = metadata->binaryMetadataKeyForEncryption();
        QCOMPARE(metadata->addUser(_bob.userId, QSslCertificate(userPem, QSsl::Pem), FolderMetadata::CertificateType::HardwareCertificate),
            added);

        QStringList recipients;
        for (const auto &folderUser : metadata->folderUsers()) {
            recipients.append(folderUser.userId);
        }
        // Sorted to match the expected list, in which alice comes before bob.
        recipients.sort();
        const QStringList expected = added ? QStringList{alice, _bob.userId} : QStringList{alice};
        QCOMPARE(recipients, expected);
        // Ties the key to the outcome: it changes if the recipient was added and stays the same if
        // not. A new key after a refusal would mean that half of the change was carried out.
        QCOMPARE(metadata->binaryMetadataKeyForEncryption() == keyBefore, !added);
    }

    // Three drops cover the cases: one for alice, one for bob and alice, one for bob alone. The
    // move takes the first two into the folder's files and has to leave the third for bob, since
    // alice cannot open it.
    void dropsAreTakenOverAndOthersKept()
    {
        const Docs::Entry existing = Docs::file(QStringLiteral("existing.txt"));
        const Docs::Entry dropB = Docs::file(QStringLiteral("dropped-b.txt"));
        const Docs::Entry dropA = Docs::file(QStringLiteral("dropped-a.txt"));
        const Docs::Entry forBob = Docs::file(QStringLiteral("for-bob.txt"));
        auto doc = rootDocument({existing});
        // In the second drop bob is listed before alice, so the client has to look for its own
        // user and cannot just take the first recipient.
        doc.filedrop = Docs::filedropObject({{dropA, {_alice}, {}}, {dropB, {_bob, _alice}, {}}, {forBob, {_bob}, {}}});
        const auto metadata = readVersion2(doc, _alice);
        QVERIFY(metadata);
        QVERIFY(metadata->isValid());
        QVERIFY(metadata->isFileDropPresent());

        // Written before the move, every drop is still there.
        const QByteArray untouched = metadata->encryptedMetadata();
        QCOMPARE(QJsonDocument::fromJson(untouched).object()[QStringLiteral("filedrop")].toObject().size(), 3);

        QVERIFY(metadata->moveFromFileDropToFiles());
        // False although bob's drop is still in the document: the question is whether there are
        // drops for this account.
        QVERIFY(!metadata->isFileDropPresent());
        QCOMPARE(plainNames(metadata->files()), plainNames(QList<Docs::Entry>{existing, dropA, dropB}));
        // The list is copied once, so that both iterators belong to the same container. The search
        // may be dereferenced without a check because the names were compared just above.
        const auto moved = metadata->files();
        const auto a = std::find_if(moved.cbegin(), moved.cend(), [](const auto &f) { return f.originalFilename == QStringLiteral("dropped-a.txt"); });
        QCOMPARE(a->encryptionKey, dropA.key);
        QCOMPARE(a->encryptedFilename, dropA.encryptedName);

        const QByteArray written = metadata->encryptedMetadata();
        const QJsonObject left = QJsonDocument::fromJson(written).object()[QStringLiteral("filedrop")].toObject();
        // The drop that alice cannot open has to survive her rewriting the document, or bob's file
        // would be lost.
        QCOMPARE(left.keys(), QStringList{forBob.encryptedName});

        const auto back = read(written, metadata->metadataSignature());
        QVERIFY(back);
        QVERIFY(back->isValid());
        QVERIFY(!back->isFileDropPresent());
        QCOMPARE(plainNames(back->files()), plainNames(QList<Docs::Entry>{existing, dropA, dropB}));
    }

    // A drop whose plain name is already taken must not displace the entry that has it. Otherwise
    // anyone able to drop a file could put their own content in place of an existing one.
    void dropNeverReplacesAnEntry()
    {
        const Docs::Entry existing = Docs::file(QStringLiteral("contract.pdf"));
        Docs::Entry impostor = Docs::file(QStringLiteral("contract.pdf"));
        auto doc = rootDocument({existing});
        doc.filedrop = Docs::filedropObject({{impostor, {_alice}, {}}});
        const auto metadata = readVersion2(doc, _alice);
        QVERIFY(metadata);
        QVERIFY(metadata->isValid());
        // False because nothing was taken over. The checks below show that the one entry left
        // still has the original key.
        QVERIFY(!metadata->moveFromFileDropToFiles());
        QCOMPARE(metadata->files().size(), 1);
        QCOMPARE(metadata->files().first().encryptionKey, existing.key);
    }

    void namesThatLeaveTheFolderAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("a slash") << QStringLiteral("../etc/passwd");
        QTest::newRow("a backslash") << QStringLiteral("a\\b");
        QTest::newRow("a dot") << QStringLiteral(".");
        QTest::newRow("two dots") << QStringLiteral("..");
        // The explicit length keeps the NUL and the letter after it. Without a length, fromUtf16
        // would stop at the NUL and the row would test the harmless name "a".
        QTest::newRow("a NUL") << QString::fromUtf16(u"a\0b", 3);
        QTest::newRow("a control character") << QStringLiteral("line\nbreak");
    }

    // Sends each bad name along three ways into the folder: the entries of format 2, the entries
    // of 1.0, and a file drop. In each case only the bad entry is left out, and the good one stays
    // readable.
    void namesThatLeaveTheFolderAreRefused()
    {
        QFETCH(QString, name);
        const Docs::Entry good = Docs::file(QStringLiteral("good.txt"));
        const Docs::Entry badFile = Docs::file(name);
        const Docs::Entry badFolder = Docs::folder(name);

        const auto v2 = readVersion2(rootDocument({good, badFile, badFolder}), _alice);
        QVERIFY(v2);
        // The signature is good and the document stays valid. One bad name must not make the whole
        // folder unreadable.
        QVERIFY(v2->isValid());
        QCOMPARE(plainNames(v2->files()), QStringList{QStringLiteral("good.txt")});

        // The 1.0 format does not hold its checksum against skipped entries.
        Docs::Version1 v1doc{1.0, _alice, _mnemonic, Docs::random(16), {good, badFile}, false, {}};
        const auto v1 = read(Docs::text(Docs::version1Outer(v1doc)), {});
        QVERIFY(v1);
        QVERIFY(v1->isValid());
        QCOMPARE(plainNames(v1->files()), QStringList{QStringLiteral("good.txt")});

        auto dropped = rootDocument({good});
        dropped.filedrop = Docs::filedropObject({{badFile, {_alice}, {}}});
        const auto withDrop = readVersion2(dropped, _alice);
        QVERIFY(withDrop);
        // A drop with a bad name still counts as present. It is the move that refuses it, and as
        // nothing else was dropped, the move reports false.
        QVERIFY(withDrop->isFileDropPresent());
        QVERIFY(!withDrop->moveFromFileDropToFiles());
        QCOMPARE(plainNames(withDrop->files()), QStringList{QStringLiteral("good.txt")});
    }

    // All rows read the same kind of 1.2 document and differ only in what the client already
    // knows. Accepting it for a folder known at 2.0 would let a server replace signed metadata
    // with an unsigned document.
    void folderKnownAtFormat2IsNotReadAsLegacy_data()
    {
        QTest::addColumn<Type>("type");
        QTest::addColumn<Version>("known");
        QTest::addColumn<bool>("valid");
        QTest::newRow("a top-level folder never seen before reads 1.2") << Type::Root << Version::VersionUndefined << true;
        QTest::newRow("a top-level folder known at 1.2 reads 1.2") << Type::Root << Version::Version1_2 << true;
        QTest::newRow("a top-level folder known at 2.0 refuses 1.2") << Type::Root << Version::Version2_0 << false;
        QTest::newRow("a nested folder of a format-2 tree refuses 1.2") << Type::Nested << Version::VersionUndefined << false;
    }

    // For the nested row, the top-level info is given a key with its checksum, which marks the
    // tree as format 2. The folder's own version is unknown there, so the refusal has to come from
    // the tree.
    void folderKnownAtFormat2IsNotReadAsLegacy()
    {
        QFETCH(Type, type);
        QFETCH(Version, known);
        QFETCH(bool, valid);
        Docs::Version1 doc{1.2, _alice, _mnemonic, Docs::random(16), {Docs::file(QStringLiteral("a.txt"))}, false, {}};
        RootEncryptedFolderInfo root = RootEncryptedFolderInfo::makeDefault();
        if (type == Type::Nested) {
            const QByteArray key = Docs::random(16);
            root = RootEncryptedFolderInfo(QStringLiteral("/top"), key, key, {Docs::sha256Hex(key)}, 0);
        }
        const auto metadata = read(Docs::text(Docs::version1Outer(doc)), {}, type, root, known);
        QVERIFY(metadata);
        QCOMPARE(metadata->isValid(), valid);
    }

    // No document at all (an empty or unreadable reply) for a folder that
    // had one is no new folder: starting afresh would drop its entries, and
    // below API 2.0 put an unsigned legacy document in place of format 2.
    void emptyReplyStartsAfreshOnlyWhereNoFormat2DocumentIsLost_data()
    {
        QTest::addColumn<Type>("type");
        QTest::addColumn<Version>("known");
        QTest::addColumn<QString>("apiVersion");
        QTest::addColumn<bool>("valid");
        QTest::newRow("a top-level folder never seen before starts afresh")
            << Type::Root << Version::VersionUndefined << QStringLiteral("2.0") << true;
        QTest::newRow("a top-level folder known at 1.2 starts afresh")
            << Type::Root << Version::Version1_2 << QStringLiteral("1.2") << true;
        QTest::newRow("a top-level folder known at 2.0 refuses it")
            << Type::Root << Version::Version2_0 << QStringLiteral("2.0") << false;
        QTest::newRow("a top-level folder known at 2.0 refuses it on a server below 2.0")
            << Type::Root << Version::Version2_0 << QStringLiteral("1.0") << false;
        QTest::newRow("a new nested folder of a format-2 tree starts afresh")
            << Type::Nested << Version::VersionUndefined << QStringLiteral("2.0") << true;
        QTest::newRow("a new nested folder of a format-2 tree refuses a legacy start")
            << Type::Nested << Version::VersionUndefined << QStringLiteral("1.2") << false;
    }

    // Crosses the folder's type, the version known before and the server's version, and checks
    // that a refused start also leaves nothing to write.
    void emptyReplyStartsAfreshOnlyWhereNoFormat2DocumentIsLost()
    {
        QFETCH(Type, type);
        QFETCH(Version, known);
        QFETCH(QString, apiVersion);
        QFETCH(bool, valid);
        setApiVersion(_account, apiVersion);
        RootEncryptedFolderInfo root = RootEncryptedFolderInfo::makeDefault();
        if (type == Type::Nested) {
            const QByteArray key = Docs::random(16);
            root = RootEncryptedFolderInfo(QStringLiteral("/top"), key, key, {Docs::sha256Hex(key)}, 0);
        }
        // Constructed directly, because read() would put an envelope around the text and the reply
        // would no longer be empty.
        FolderMetadata metadata(_account, QStringLiteral("/"), QByteArray(), root, QByteArray(), type, nullptr, known);
        QVERIFY(setUp(&metadata));
        QCOMPARE(metadata.isValid(), valid);
        // The two have to go together: a folder that started afresh can be written, and a refused
        // one gives no document that could overwrite the lost one.
        QCOMPARE(metadata.encryptedMetadata().isEmpty(), !valid);
    }

    // Set-up has to report its end on failure too, or callers would wait for ever. The steps of
    // setUp() are spelled out here to check as well that no signal has come before the event loop
    // runs.
    void setupAlwaysEnds()
    {
        // An account without a certificate cannot be the first recipient.
        auto account = makeAccount(*_server, _url, alice, "secret");
        setApiVersion(account, QStringLiteral("2.0"));
        FolderMetadata metadata(account, QStringLiteral("/"), Type::Root);
        QSignalSpy complete(&metadata, &FolderMetadata::setupComplete);
        QCOMPARE(complete.count(), 0);
        QVERIFY(complete.wait(60000));
        // Gives a second signal the chance to arrive before the count is checked.
        QCoreApplication::processEvents();
        QCOMPARE(complete.count(), 1);
        QVERIFY(!metadata.isValid());
        QVERIFY(metadata.encryptedMetadata().isEmpty());
    }

    void documentThatCouldNotBeReadIsNotWritten_data()
    {
        QTest::addColumn<QString>("apiVersion");
        QTest::newRow("format 2 that cannot be signed") << QStringLiteral("2.0");
        QTest::newRow("format 1.2 whose key cannot be wrapped") << QStringLiteral("1.2");
    }

    // The metadata object is valid and only writing fails, in format 2 at the signature and in 1.2
    // at wrapping the key. The result has to be empty, as a half-finished document could otherwise
    // be uploaded.
    void documentThatCouldNotBeReadIsNotWritten()
    {
        QFETCH(QString, apiVersion);
        // A certificate without its private key and without a set-up: it
        // can neither sign nor wrap.
        auto account = makeAccount(*_server, _url, alice, "secret");
        setApiVersion(account, apiVersion);
        account->e2e()->setCertificate(_account->e2e()->getCertificate());
        FolderMetadata metadata(account, QStringLiteral("/"), Type::Root);
        QVERIFY(setUp(&metadata));
        // A certificate alone is enough for alice to become the first recipient, so set-up
        // succeeds. This places the failure below in the writing and not in the set-up.
        QVERIFY(metadata.isValid());
        QVERIFY(metadata.encryptedMetadata().isEmpty());
        QVERIFY(metadata.metadataSignature().isEmpty());
    }

    // Reads a legacy and a format 2 document with debug output on, then searches everything logged
    // for the metadata keys and the keys of the entries.
    void keysStayOutOfTheLog()
    {
        // Switches on the debug output of the metadata category before anything is read, since
        // that is where details of the entries would show up.
        QLoggingCategory::setFilterRules(QStringLiteral("stratovel.sync.clientsideencryption.metadata.debug=true"));
        Fixtures::LogCapture log;
        const QList<Docs::Entry> entries{Docs::file(QStringLiteral("secret.txt")), Docs::file(QString())};
        Docs::Version1 legacy{1.2, _alice, _mnemonic, Docs::random(16), entries, false, {}};
        const auto v1 = read(Docs::text(Docs::version1Outer(legacy)), {});
        auto doc = rootDocument(entries);
        const auto v2 = readVersion2(doc, _alice);
        // Put back before the first check, because a failing check returns at once and would leave
        // the debug output on for later tests.
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(v1 && v2);
        // Proves that the reader did log something about entries. With an empty log, the search
        // below would pass without showing anything.
        QVERIFY(!log.matching(QStringLiteral("encrypted file")).isEmpty());

        // Both metadata keys and the key of each entry, since any one of them in a log would open
        // part of the folder.
        QList<QByteArray> secrets{legacy.metadataKey, doc.metadataKey};
        for (const auto &entry : entries) {
            secrets.append(entry.key);
        }
        const QString all = log.messages().join(QLatin1Char('\n'));
        for (const auto &secret : secrets) {
            // Base64 and hexadecimal are the usual ways for binary data to get into text, so both
            // forms of each key are searched for.
            QVERIFY2(!all.contains(QString::fromLatin1(secret.toBase64())), "a key in Base64 reached the log");
            QVERIFY2(!all.contains(QString::fromLatin1(secret.toHex())), "a key in hexadecimal reached the log");
        }
    }
};

// Runs without a GUI but with a QCoreApplication, whose event loop the signal spies and the
// asynchronous set-up depend on.
QTEST_GUILESS_MAIN(TestFolderMetadata)
#include "tst_foldermetadata.moc"
