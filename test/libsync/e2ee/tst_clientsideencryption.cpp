// The key manager's set-up against the server emulator over loopback HTTPS
// and the test command's own credential store: a new identity, the same
// identity on a new device, a stored identity, and what failures keep.

#include "account/account.h"
#include "core/abstractcredentials.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptionhelper.h"

#include "accountfixture.h"
#include "encryptionhandler.h"
#include "keychainfixture.h"
#include "requestdispatcher.h"
#include "scriptedprompt.h"

#include <QtCore/QPointer>
#include <QtCore/QScopeGuard>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::EncryptionHandler;
using FHX::Emulator::Fault;
using FHX::Emulator::ServerEmulator;

namespace {

// One user name serves the whole suite: the certificate and wrapped key on the emulator are filed
// under it, and it begins the user part of the store entries. Tests therefore share alice's server
// side, which is why init() empties it.
const QString alice = QStringLiteral("alice");

// Reduces a mnemonic to the form the key is derived from: blanks removed, letters in lower case.
// "ABLE  Baker" and "able baker" both give "ablebaker". The key manager has to reduce its words in
// the same way, otherwise unwrap() could not open what it uploads.
QString passphraseOf(QString mnemonic)
{
    return mnemonic.remove(QLatin1Char(' ')).toLower();
}

// Selects the function with which wrap() turns the passphrase into a key. unwrap() knows Current
// alone. The data rows carry the value as an int and the test casts it back.
enum class Derivation {
    Current,
    Sha1,
    Short,
};

// Builds a wrapped private key as a device would have left it on the server, in a chosen
// derivation. The salt is handed to the encryption as well as to the derivation, because the
// reader must get it back out of the blob before it can derive the same key.
QByteArray wrap(const QByteArray &privateKeyPem, const QString &mnemonic, Derivation derivation)
{
    // The salt is drawn anew on each call, so wrapping one key twice with the same words gives
    // different blobs. Tests compare unwrapped keys for that reason, not freshly wrapped ones.
    const QByteArray salt = EncryptionHelper::generateRandom(40);
    const QString passphrase = passphraseOf(mnemonic);
    // Anything other than Current and Sha1 falls through to the oldest derivation, so a further
    // enumerator would silently be treated as Short until it gets a branch of its own.
    const QByteArray key = derivation == Derivation::Current ? EncryptionHelper::generatePassword(passphrase, salt)
        : derivation == Derivation::Sha1                     ? EncryptionHelper::deprecatedSha1GeneratePassword(passphrase, salt)
                                                             : EncryptionHelper::deprecatedGeneratePassword(passphrase, salt);
    return EncryptionHelper::encryptPrivateKey(key, privateKeyPem, salt);
}

// Reverses wrap() for the current derivation. The salt is extracted first because the key depends
// on it. Callers use this to show that the blob on the server belongs to a particular set of
// words, and read an empty result as failure.
QByteArray unwrap(const QByteArray &wrapped, const QString &mnemonic)
{
    const QByteArray salt = EncryptionHelper::extractPrivateKeySalt(wrapped);
    return EncryptionHelper::decryptPrivateKey(EncryptionHelper::generatePassword(passphraseOf(mnemonic), salt), wrapped);
}

// Checks the certificate's signature against one public key and nothing more: validity dates,
// names and chains are not looked at. Text that does not parse as PEM leaves a null pointer and
// gives false.
bool certificateVerifiesWith(const QByteArray &certificatePem, const QByteArray &publicKeyPem)
{
    // The BIO reads the array's memory in place instead of copying it, so both arguments must stay
    // alive and unchanged until the parsing is done. The deleters free the OpenSSL objects on each
    // way out.
    std::unique_ptr<BIO, decltype(&BIO_free)> certificateBio(BIO_new_mem_buf(certificatePem.constData(), certificatePem.size()), &BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr), &X509_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new_mem_buf(publicKeyPem.constData(), publicKeyPem.size()), &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(keyBio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    // X509_verify returns 1 for a good signature, 0 for a bad one and a negative number on an
    // error. Comparing with 1 keeps an error from counting as true.
    return certificate && key && X509_verify(certificate.get(), key.get()) == 1;
}

} // namespace

// The tests share one emulator for the whole run and tell their accounts apart by id. Most create
// an identity through one account, then build a second: with a new id it acts as another device,
// with the same id as a restart. Prompt, spy and faults must be in place before initialize(). The
// flag in initializationFinished is true when there is a new mnemonic to show the user, so false
// can also accompany a successful set-up; isInitialized() tells these apart.
class TestClientSideEncryption : public QObject
{
    Q_OBJECT

    ServerEmulator *_server = nullptr;
    // Gives direct access to the keys the emulator holds for a user, so a test can read, replace
    // or remove them without sending a request that would appear in the log.
    EncryptionHandler *_handler = nullptr;
    QUrl _url;
    // Counts on across tests and is not reset by init(). Entries in the credential store outlive
    // the test that wrote them, so a repeated id could pick up an earlier identity.
    int _nextAccountId = 1;

    // Each account has entries of its own in the shared credential store.
    AccountPtr newAccount(bool generationAllowed, bool askForMnemonic, const QString &id = {})
    {
        // With generationAllowed false, a set-up cannot pass a test by quietly making a new key
        // pair; it has to use what the store or the server holds. The device and restart tests
        // rely on this.
        auto account = makeAccount(*_server, _url, alice, "secret");
        // The counter moves only when no id is given: the first such call yields "e2e-1", the next
        // "e2e-2". A given id is taken as it is, which lets a second account find the entries of
        // the first.
        account->setProperty("id", id.isEmpty() ? QStringLiteral("e2e-%1").arg(_nextAccountId++) : id);
        account->setCapabilities({{QStringLiteral("end-to-end-encryption"),
            QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("2.0")}}}});
        account->setE2eEncryptionKeysGenerationAllowed(generationAllowed);
        account->setAskUserForMnemonic(askForMnemonic);
        return account;
    }

    // Computes the store key for one part of the identity. The suffix is joined to the user name,
    // as in "alice_e2e-private", and the account id completes the key. Two accounts with the same
    // URL and id therefore address the same entries.
    static QString entry(const AccountPtr &account, const QString &suffix)
    {
        return AbstractCredentials::keychainKey(account->url().toString(), alice + suffix, account->id());
    }

    // Scripts the user's answers to the mnemonic question, taken in order; once they run out, the
    // next question counts as cancelled. An empty list thus serves tests that expect no question,
    // with the record showing whether one came. The second list stays empty because no test here
    // scripts that kind of answer.
    static void prompt(const AccountPtr &account, const QList<std::optional<QString>> &mnemonics, ScriptedPrompt::Record *record)
    {
        account->e2e()->setPrompt(std::make_unique<ScriptedPrompt>(mnemonics, QList<std::optional<QString>>(), record, account->e2e()));
    }

    // Starts a set-up and waits for its outcome; the spy keeps counting.
    static bool initialize(const AccountPtr &account, QSignalSpy &finished)
    {
        // The outcome may be signalled inside initialize(), and QSignalSpy::wait() sees only
        // signals that arrive after it is called. Comparing with the earlier count catches the
        // immediate case, which would otherwise run into the 60 second limit, and also works with
        // a spy that has already counted.
        const int before = finished.count();
        account->e2e()->initialize(nullptr);
        return finished.count() > before || finished.wait(60000);
    }

    // Counts matching entries in the server's request log, comparing the path without its query.
    // init() does not empty that log, so a test that follows others should compare the counts
    // before and after, not a total.
    int requestCount(const QByteArray &method, const QString &pathEnd) const
    {
        int count = 0;
        for (const auto &request : _server->state().requests()) {
            if (request.method == method && request.url.path().endsWith(pathEnd)) {
                ++count;
            }
        }
        return count;
    }

    // A fresh identity on the server and in the store of `account`; its
    // mnemonic through `mnemonic`.
    bool createIdentity(const AccountPtr &account, QString *mnemonic)
    {
        // Succeeds only if the set-up ended exactly once and announced a new mnemonic, so the
        // account must allow generation and the server must have no keys for alice. On failure the
        // caller's string is left untouched. Callers that pass a temporary account go on with just
        // what the server and the store have kept.
        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
        if (!initialize(account, finished) || finished.count() != 1 || !finished.first().first().toBool()) {
            return false;
        }
        *mnemonic = account->e2e()->getMnemonic();
        return true;
    }

private Q_SLOTS:
    // Runs once, before the first test. If a check fails here, Qt Test skips the test functions,
    // so they can use both pointers without testing them.
    void initTestCase()
    {
        _server = startAliceServer(this, &_url);
        QVERIFY(_server);
        _handler = _server->dispatcher().handler<EncryptionHandler>();
        QVERIFY(_handler);
    }

    // Runs before each test function and each data row. It clears faults and alice's two keys, but
    // neither the credential store, the request log nor an upload hook. Tests use ids of their own
    // for the first, count differences for the second and remove their hooks themselves.
    void init()
    {
        _server->state().faults().clear();
        _handler->setPublicKey(alice, {});
        _handler->setPrivateKey(alice, {});
    }

    void newIdentityIsSignedWrappedAndStored()
    {
        const auto account = newAccount(true, false);
        ClientSideEncryption *e2e = account->e2e();
        QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);

        QVERIFY(initialize(account, finished));

        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        const QStringList words = e2e->getMnemonic().split(QLatin1Char(' '));
        QCOMPARE(words.size(), 12);
        // A set drops duplicates, so a size of 12 shows that no word occurs twice.
        QCOMPARE(QSet<QString>(words.begin(), words.end()).size(), 12);
        QVERIFY(e2e->isInitialized());

        // The server signed the certificate with its own key; it holds the
        // private key wrapped with the mnemonic.
        const QByteArray certificate = _handler->publicKey(alice);
        QVERIFY(certificateVerifiesWith(certificate, _handler->serverPublicKeyPem()));
        QCOMPARE(QSslCertificate(certificate, QSsl::Pem), e2e->getCertificate());
        QVERIFY(e2e->getCertificate().subjectInfo(QSslCertificate::CommonName).contains(alice));
        // The blob is opened with the words the manager reports, not with a key taken from it.
        // This shows that another device could recover the private key from the server and the
        // mnemonic alone.
        const QByteArray unwrapped = unwrap(_handler->privateKey(alice), e2e->getMnemonic());
        QVERIFY(!unwrapped.isEmpty());
        QCOMPARE(PKey::readPrivateKey(unwrapped).isNull(), false);

        // The store holds the identity, and the public key of the new pair.
        QCOMPARE(KeychainFixture::stored(entry(account, QStringLiteral("_e2e-mnemonic"))), e2e->getMnemonic().toUtf8());
        QCOMPARE(KeychainFixture::stored(entry(account, QStringLiteral("_e2e-private"))), e2e->getPrivateKey());
        QCOMPARE(KeychainFixture::stored(entry(account, QStringLiteral("_e2e-certificate"))), e2e->getCertificate().toPem());
        QVERIFY(KeychainFixture::stored(entry(account, QStringLiteral("_e2e-public"))).has_value());
        // Counted again after the other checks, so that a second announcement of the same set-up
        // would be noticed.
        QCOMPARE(finished.count(), 1);
    }

    void newDeviceUnwrapsWithTheTypedMnemonic_data()
    {
        QTest::addColumn<int>("derivation");
        QTest::addColumn<bool>("wrongFirst");
        QTest::addColumn<bool>("typedLoosely");
        QTest::newRow("the mnemonic typed in capitals with double blanks unwraps")
            << int(Derivation::Current) << false << true;
        QTest::newRow("a wrong mnemonic is asked again, pre-filled, and the key stays locked until the right one")
            << int(Derivation::Current) << true << false;
        QTest::newRow("a key wrapped with the older SHA-1 derivation unwraps") << int(Derivation::Sha1) << false << false;
        QTest::newRow("a key wrapped with the oldest derivation unwraps") << int(Derivation::Short) << false << false;
    }

    // A second account with a new id finds nothing in the store, so the set-up must fetch the keys
    // from the server and ask for the words. The rows vary how the key was wrapped and how the
    // words are typed.
    void newDeviceUnwrapsWithTheTypedMnemonic()
    {
        QFETCH(int, derivation);
        QFETCH(bool, wrongFirst);
        QFETCH(bool, typedLoosely);

        QString mnemonic;
        QVERIFY(createIdentity(newAccount(true, false), &mnemonic));
        const QByteArray privateKey = unwrap(_handler->privateKey(alice), mnemonic);
        // The same private key is wrapped again with an older derivation and replaces the blob on
        // the server. The key and the words stay as they were, so only the derivation can make the
        // set-up fail.
        if (derivation != int(Derivation::Current)) {
            _handler->setPrivateKey(alice, wrap(privateKey, mnemonic, Derivation(derivation)));
        }

        const auto device = newAccount(false, true);
        ScriptedPrompt::Record record;
        QString typed = mnemonic;
        if (typedLoosely) {
            // Turns "able baker" into "ABLE  BAKER", which differs from the mnemonic in case and
            // spacing but reduces to the same passphrase.
            typed = mnemonic.toUpper().replace(QLatin1Char(' '), QStringLiteral("  "));
        }
        QList<std::optional<QString>> answers;
        if (wrongFirst) {
            answers.append(QStringLiteral("wrong words"));
        }
        answers.append(typed);
        prompt(device, answers, &record);
        QSignalSpy finished(device->e2e(), &ClientSideEncryption::initializationFinished);

        QVERIFY(initialize(device, finished));

        QCOMPARE(finished.count(), 1);
        // False although the set-up worked: the user has just typed these words, so there is no
        // new mnemonic to show.
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(device->e2e()->isInitialized());
        QCOMPARE(PKey::readPrivateKey(device->e2e()->getPrivateKey()).isNull(), false);
        QCOMPARE(device->e2e()->getPrivateKey(), privateKey);
        // Lists the text expected in the input field at each question. The first is empty. After a
        // wrong answer the second shows "wrong words" again, giving two entries. Comparing the
        // whole list also checks the number of questions.
        QStringList expectedInitialTexts{QString()};
        if (wrongFirst) {
            expectedInitialTexts.append(QStringLiteral("wrong words"));
        }
        QCOMPARE(record.initialTexts, expectedInitialTexts);
        // One false for each question asked: the manager must not count as initialized while it
        // still waits for the right words.
        const QList<bool> neverInitialized(record.initialTexts.size(), false);
        QCOMPARE(record.initializedWhileAsked, neverInitialized);
        // The store receives the words as they were typed, capitals and double blanks included,
        // not the reduced form. The check polls because the write may end after the outcome is
        // signalled.
        QTRY_COMPARE_WITH_TIMEOUT(KeychainFixture::stored(entry(device, QStringLiteral("_e2e-mnemonic"))), std::optional<QByteArray>(typed.toUtf8()), 30000);
        QCOMPARE(finished.count(), 1);
    }

    // The only scripted answer is wrong, so the manager asks again and finds the list used up,
    // which counts as a cancel. That is why two questions are recorded. Afterwards the certificate
    // already fetched from the server must be gone from the manager too.
    void cancelledMnemonicForgetsEverything()
    {
        QString mnemonic;
        QVERIFY(createIdentity(newAccount(true, false), &mnemonic));
        const auto device = newAccount(false, true);
        ScriptedPrompt::Record record;
        prompt(device, {QStringLiteral("wrong words")}, &record);
        QSignalSpy finished(device->e2e(), &ClientSideEncryption::initializationFinished);

        QVERIFY(initialize(device, finished));

        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(record.initialTexts.size(), 2);
        QVERIFY(!device->e2e()->isInitialized());
        QVERIFY(device->e2e()->getCertificate().isNull());
        // The server keeps the identity.
        QVERIFY(!_handler->privateKey(alice).isEmpty());
    }

    // The library has no dialogs of its own: the program sets the prompt
    // every new key manager gets; without one a question counts as cancelled.
    void newDeviceAsksThroughTheDefaultPrompt_data()
    {
        QTest::addColumn<bool>("factorySet");
        QTest::newRow("the program's prompt is asked") << true;
        QTest::newRow("no prompt set: the question counts as cancelled") << false;
    }

    void newDeviceAsksThroughTheDefaultPrompt()
    {
        QFETCH(bool, factorySet);
        QString mnemonic;
        QVERIFY(createIdentity(newAccount(true, false), &mnemonic));
        ScriptedPrompt::Record record;
        if (factorySet) {
            // The factory captures the mnemonic and the record by reference, so it must not
            // outlive this function.
            ClientSideEncryption::setDefaultPromptFactory([&] {
                return std::make_unique<ScriptedPrompt>(QList<std::optional<QString>>{mnemonic}, QList<std::optional<QString>>(), &record);
            });
        }
        // Declared after the captured locals and so destroyed before them: the factory is gone
        // before its references dangle. It also runs when a failed check returns early, which
        // keeps the prompt out of later tests.
        const auto reset = qScopeGuard([] { ClientSideEncryption::setDefaultPromptFactory({}); });
        // The account is created only now because a key manager gets its default prompt when it is
        // made; a factory set later would not reach it.
        const auto device = newAccount(false, true);
        QSignalSpy finished(device->e2e(), &ClientSideEncryption::initializationFinished);

        QVERIFY(initialize(device, finished));

        QCOMPARE(finished.count(), 1);
        QCOMPARE(record.initialTexts.size(), factorySet ? 1 : 0);
        QCOMPARE(device->e2e()->isInitialized(), factorySet);
        QCOMPARE(device->e2e()->getMnemonic(), factorySet ? mnemonic : QString());
    }

    // The rows separate a server that fails from a server that answers without a key. An error
    // status proves nothing about the keys, so the local ones stay. A missing certificate makes
    // the device forget them, while a missing wrapped key can be restored from the local copy.
    void storedIdentityMeetsTheServer_data()
    {
        QTest::addColumn<QString>("failingPath");
        QTest::addColumn<int>("failingStatus");
        QTest::addColumn<bool>("serverLosesWrappedKey");
        QTest::addColumn<bool>("serverLosesCertificate");
        QTest::addColumn<bool>("keysKept");
        QTest::addColumn<bool>("newMnemonicAnnounced");

        QTest::newRow("both keys on the server: the stored identity is used") << QString() << 0 << false << false << true << false;
        QTest::newRow("a server failing on the private key keeps the local keys")
            << QStringLiteral("*/private-key") << 503 << false << false << true << false;
        QTest::newRow("a server failing on the certificate keeps the local keys")
            << QStringLiteral("*/public-key") << 500 << false << false << true << false;
        QTest::newRow("a server without the user's certificate makes this device forget the keys")
            << QString() << 0 << false << true << false << false;
        QTest::newRow("a server missing only the wrapped key gets it uploaded again")
            << QString() << 0 << true << false << true << true;
    }

    void storedIdentityMeetsTheServer()
    {
        QFETCH(QString, failingPath);
        QFETCH(int, failingStatus);
        QFETCH(bool, serverLosesWrappedKey);
        QFETCH(bool, serverLosesCertificate);
        QFETCH(bool, keysKept);
        QFETCH(bool, newMnemonicAnnounced);

        // The id is chosen here, not by newAccount(), because the restarted account needs the same
        // one to find the entries.
        const QString id = QStringLiteral("stored-%1").arg(_nextAccountId++);
        QString mnemonic;
        QVERIFY(createIdentity(newAccount(true, false, id), &mnemonic));
        // The fault is added after the identity exists, otherwise it could disturb its creation.
        // It matches GET alone, so uploads still go through.
        if (!failingPath.isEmpty()) {
            _server->addFault(Fault::on("GET", failingPath).withStatus(failingStatus));
        }
        if (serverLosesWrappedKey) {
            _handler->setPrivateKey(alice, {});
        }
        if (serverLosesCertificate) {
            _handler->setPublicKey(alice, {});
        }

        // The same account after a restart: its entries are in the store.
        const auto restarted = newAccount(false, false, id);
        ScriptedPrompt::Record record;
        // The script is empty and the account may not ask, so the record must stay empty in each
        // row, the failing ones included.
        prompt(restarted, {}, &record);
        QSignalSpy finished(restarted->e2e(), &ClientSideEncryption::initializationFinished);
        QVERIFY(initialize(restarted, finished));

        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), newMnemonicAnnounced);
        QVERIFY(record.initialTexts.isEmpty());
        QCOMPARE(restarted->e2e()->isInitialized(), keysKept);
        // Read at once, without polling: in the row that forgets the keys, the entries must
        // already be gone when the outcome is signalled.
        QCOMPARE(KeychainFixture::stored(entry(restarted, QStringLiteral("_e2e-mnemonic"))).has_value(), keysKept);
        QCOMPARE(KeychainFixture::stored(entry(restarted, QStringLiteral("_e2e-private"))).has_value(), keysKept);
        if (keysKept) {
            QCOMPARE(restarted->e2e()->getMnemonic(), mnemonic);
        }
        // The key is uploaded again under the mnemonic from the store. Opening the new blob with
        // the original words shows that neither the words nor the key were replaced.
        if (serverLosesWrappedKey) {
            QCOMPARE(unwrap(_handler->privateKey(alice), mnemonic), restarted->e2e()->getPrivateKey());
        }
        QCOMPARE(finished.count(), 1);
    }

    // With the mnemonic removed, the certificate and private key left in the store are not enough
    // to use. The set-up must drop them and continue like a new device, which shows in the single
    // question asked.
    void incompleteStoredIdentityIsForgottenBeforeTheServerIsAsked()
    {
        const QString id = QStringLiteral("incomplete-%1").arg(_nextAccountId++);
        QString mnemonic;
        QVERIFY(createIdentity(newAccount(true, false, id), &mnemonic));
        const auto restarted = newAccount(false, true, id);
        // The restarted account has to exist before this line because entry() takes the URL and id
        // from it. It has not been initialized yet, so the change is in place before the first
        // read.
        KeychainFixture::remove(entry(restarted, QStringLiteral("_e2e-mnemonic")));
        QVERIFY(!KeychainFixture::stored(entry(restarted, QStringLiteral("_e2e-mnemonic"))).has_value());

        ScriptedPrompt::Record record;
        prompt(restarted, {mnemonic}, &record);
        QSignalSpy finished(restarted->e2e(), &ClientSideEncryption::initializationFinished);
        QVERIFY(initialize(restarted, finished));

        // The removal of the incomplete entries ended before the server's
        // answers arrived, so it cleared none of them.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(record.initialTexts.size(), 1);
        QVERIFY(restarted->e2e()->isInitialized());
        QCOMPARE(restarted->e2e()->getCertificate(), QSslCertificate(_handler->publicKey(alice), QSsl::Pem));
        QVERIFY(!restarted->e2e()->getPrivateKey().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(KeychainFixture::stored(entry(restarted, QStringLiteral("_e2e-mnemonic"))),
            std::optional<QByteArray>(mnemonic.toUtf8()), 30000);
    }

    // The certificate is signed but the wrapped key never arrives. The words and the private key
    // must be in the store by then, because a later set-up can finish the upload only with them.
    void failedUploadIsRetriedAtTheNextSetUp()
    {
        const QString id = QStringLiteral("upload-%1").arg(_nextAccountId++);
        const auto account = newAccount(true, false, id);
        // The returned number identifies this one fault, so that it can be removed between the two
        // set-ups.
        const int fault = _server->addFault(Fault::on("POST", QStringLiteral("*/private-key")).withStatus(500));
        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);

        QVERIFY(initialize(account, finished));

        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(!account->e2e()->isInitialized());
        QVERIFY(_handler->privateKey(alice).isEmpty());
        const auto storedMnemonic = KeychainFixture::stored(entry(account, QStringLiteral("_e2e-mnemonic")));
        QVERIFY(storedMnemonic.has_value());
        QVERIFY(KeychainFixture::stored(entry(account, QStringLiteral("_e2e-private"))).has_value());

        _server->state().faults().remove(fault);
        // This account may neither generate keys nor ask for words, so success can come only from
        // the stored identity.
        const auto restarted = newAccount(false, false, id);
        QSignalSpy again(restarted->e2e(), &ClientSideEncryption::initializationFinished);
        QVERIFY(initialize(restarted, again));

        QCOMPARE(again.count(), 1);
        // The words were never shown: the set-up that got the key onto the
        // server announces them.
        QCOMPARE(again.first().first().toBool(), true);
        QCOMPARE(restarted->e2e()->getMnemonic().toUtf8(), *storedMnemonic);
        QCOMPARE(unwrap(_handler->privateKey(alice), QString::fromUtf8(*storedMnemonic)), restarted->e2e()->getPrivateKey());
    }

    void invalidServerKeyEndsAfterOneRefetch()
    {
        // A certificate for alice that the server's key never signed.
        QString mnemonic;
        QVERIFY(createIdentity(newAccount(true, false), &mnemonic));
        const QByteArray wrapped = _handler->privateKey(alice);
        auto foreign = foreignCertificate();
        _handler->setPublicKey(alice, foreign);
        // Creating the identity may already have fetched the server's key, so only the requests
        // after this point are counted.
        const int before = requestCount("GET", QStringLiteral("/server-key"));

        const auto device = newAccount(false, true);
        ScriptedPrompt::Record record;
        prompt(device, {mnemonic}, &record);
        QSignalSpy finished(device->e2e(), &ClientSideEncryption::initializationFinished);
        QVERIFY(initialize(device, finished));

        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        // Two requests: the first fetch and one more after the signature check failed, in case the
        // key had changed. A third would mean that the set-up keeps repeating itself.
        QCOMPARE(requestCount("GET", QStringLiteral("/server-key")) - before, 2);
        // The certificate is rejected before the user is asked for anything, and the wrapped key
        // on the server stays as it was.
        QVERIFY(record.initialTexts.isEmpty());
        QVERIFY(!device->e2e()->isInitialized());
        QCOMPARE(_handler->privateKey(alice), wrapped);
    }

    void lockedStoreKeepsEveryEntry()
    {
        // Locking would hit the store the other tests use, so the test runs itself again in a
        // private store and reports that run's failure text. There inPrivateStore() is true and
        // the body below is carried out. The name passed on must match this function's name.
        if (!KeychainFixture::inPrivateStore()) {
            const QString failure = KeychainFixture::runInPrivateStore(QStringLiteral("lockedStoreKeepsEveryEntry"));
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            return;
        }
        QString mnemonic;
        const QString id = QStringLiteral("locked");
        QVERIFY(createIdentity(newAccount(true, false, id), &mnemonic));
        QVERIFY(KeychainFixture::lockStore());

        // The locked store answers as if the entries were missing; the set-up
        // goes to the server and the user cancels the mnemonic dialog.
        const auto restarted = newAccount(true, true, id);
        ScriptedPrompt::Record record;
        prompt(restarted, {}, &record);
        QSignalSpy finished(restarted->e2e(), &ClientSideEncryption::initializationFinished);
        QVERIFY(initialize(restarted, finished));

        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(!restarted->e2e()->isInitialized());
        // Checks that the entries still exist while the store is locked, when their values cannot
        // be read. The suffix doubles as the failure message, so the log names the entry that was
        // lost.
        for (const auto suffix : {"_e2e-certificate", "_e2e-private", "_e2e-mnemonic"}) {
            QVERIFY2(KeychainFixture::isLockedEntry(entry(restarted, QString::fromLatin1(suffix))), suffix);
        }
    }

    void unreadableStoreEndsTheSetUpWithoutTouchingAnything()
    {
        if (!KeychainFixture::inPrivateStore()) {
            const QString failure = KeychainFixture::runWithoutStore(QStringLiteral("unreadableStoreEndsTheSetUpWithoutTouchingAnything"));
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            return;
        }
        // No store answers: a read error, not a missing entry. Nothing is
        // deleted, fetched from the server or asked of the user.
        const auto account = newAccount(true, true);
        ScriptedPrompt::Record record;
        prompt(account, {}, &record);
        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
        // Would catch a manager that takes the read error for an incomplete identity and starts to
        // delete entries.
        QSignalSpy deleted(account->e2e(), &ClientSideEncryption::privateKeyDeleted);
        QVERIFY(initialize(account, finished));

        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(deleted.count(), 0);
        QVERIFY(record.initialTexts.isEmpty());
        // This compares the whole log with zero, not a difference, so it depends on no earlier
        // test having asked for certificates in the same run.
        QCOMPARE(requestCount("GET", QStringLiteral("/public-key")), 0);
    }

    void lockedStoreRefusesANewIdentity()
    {
        if (!KeychainFixture::inPrivateStore()) {
            const QString failure = KeychainFixture::runInPrivateStore(QStringLiteral("lockedStoreRefusesANewIdentity"));
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            return;
        }
        QVERIFY(KeychainFixture::lockStore());
        const auto account = newAccount(true, false);
        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
        // Uses wait() directly instead of the initialize() helper, so the outcome has to arrive
        // through the event loop. A signal sent from within this call would leave wait() to time
        // out.
        account->e2e()->initialize(nullptr);
        QVERIFY(finished.wait(60000));

        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(!account->e2e()->isInitialized());
        // Nothing went to the server for a key the store could not keep.
        QVERIFY(_handler->publicKey(alice).isEmpty());
        QVERIFY(_handler->privateKey(alice).isEmpty());
    }

    void failedFinalWritesKeepTheIdentityForTheNextSetUp()
    {
        if (!KeychainFixture::inPrivateStore()) {
            const QString failure = KeychainFixture::runInPrivateStore(QStringLiteral("failedFinalWritesKeepTheIdentityForTheNextSetUp"));
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            return;
        }
        // The store locks at the moment the server takes the wrapped key, so
        // the private key, certificate and mnemonic written after its answer
        // all fail; what was stored before the upload is all the store has.
        const QString id = QStringLiteral("final-writes");
        const auto account = newAccount(true, false, id);
        bool locked = false;
        // The hook is the only way to lock the store between the writes made before the upload and
        // those that follow the server's answer. Its reference to a local means it must be removed
        // before this function returns.
        _handler->setPrivateKeyUploadedHook([&locked](const QString &) {
            locked = KeychainFixture::lockStore();
        });
        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
        // The result is kept instead of checked at once: a failing QVERIFY returns immediately,
        // which would leave the hook in place with a reference to a variable that no longer
        // exists.
        const bool answered = initialize(account, finished);
        _handler->setPrivateKeyUploadedHook({});
        QVERIFY(answered);
        QVERIFY(locked);

        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        const QByteArray certificate = _handler->publicKey(alice);
        QVERIFY(!certificate.isEmpty());
        QVERIFY(!_handler->privateKey(alice).isEmpty());
        // The private key and the mnemonic were written before the upload, so they exist. The
        // certificate is written only after the server's answer, when the store was already
        // locked, so it does not.
        QVERIFY(KeychainFixture::isLockedEntry(entry(account, QStringLiteral("_e2e-private"))));
        QVERIFY(KeychainFixture::isLockedEntry(entry(account, QStringLiteral("_e2e-mnemonic"))));
        QVERIFY(!KeychainFixture::isLockedEntry(entry(account, QStringLiteral("_e2e-certificate"))));

        // Unlocked again, the store holds the words that unwrap the key on
        // the server, and the key itself.
        QVERIFY(KeychainFixture::unlockStore());
        const auto storedMnemonic = KeychainFixture::stored(entry(account, QStringLiteral("_e2e-mnemonic")));
        const auto storedPrivateKey = KeychainFixture::stored(entry(account, QStringLiteral("_e2e-private")));
        QVERIFY(storedMnemonic.has_value());
        QVERIFY(storedPrivateKey.has_value());
        QCOMPARE(unwrap(_handler->privateKey(alice), QString::fromUtf8(*storedMnemonic)), *storedPrivateKey);
        QVERIFY(!KeychainFixture::stored(entry(account, QStringLiteral("_e2e-certificate"))).has_value());

        // The next set-up uses that identity with the server's certificate,
        // asks the user nothing and completes the store.
        const auto restarted = newAccount(false, false, id);
        ScriptedPrompt::Record record;
        prompt(restarted, {}, &record);
        QSignalSpy again(restarted->e2e(), &ClientSideEncryption::initializationFinished);
        QVERIFY(initialize(restarted, again));

        QCOMPARE(again.count(), 1);
        QCOMPARE(again.first().first().toBool(), false);
        QVERIFY(record.initialTexts.isEmpty());
        QVERIFY(restarted->e2e()->isInitialized());
        QVERIFY(restarted->e2e()->canEncrypt());
        QCOMPARE(restarted->e2e()->getMnemonic().toUtf8(), *storedMnemonic);
        QCOMPARE(restarted->e2e()->getPrivateKey(), *storedPrivateKey);
        QCOMPARE(restarted->e2e()->getCertificate(), QSslCertificate(certificate, QSsl::Pem));
        QTRY_COMPARE_WITH_TIMEOUT(KeychainFixture::stored(entry(restarted, QStringLiteral("_e2e-certificate"))),
            std::optional<QByteArray>(QSslCertificate(certificate, QSsl::Pem).toPem()), 30000);
    }

    void accountDroppedDuringTheSetUpGoesDownWithItsLastRequest()
    {
        // Everything else lets go of the account while the key manager's
        // upload is on its way: the request's end takes the account, and the
        // key manager with it, down.
        auto account = newAccount(true, false);
        // QPointer becomes null when the object it watches is destroyed, so it can show the
        // manager's end after the account that held it is gone.
        QPointer<ClientSideEncryption> e2e = account->e2e();
        _handler->setPrivateKeyUploadedHook([&account](const QString &) {
            // Drops the test's own reference while the upload is still unanswered. From here only
            // the running request keeps the account alive.
            account.reset();
        });
        e2e->initialize(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(e2e.isNull(), 60000);
        _handler->setPrivateKeyUploadedHook({});
        QVERIFY(!account);
    }

    void forgettingRemovesTheIdentity()
    {
        const auto account = newAccount(true, false);
        QString mnemonic;
        QVERIFY(createIdentity(account, &mnemonic));
        ClientSideEncryption *e2e = account->e2e();
        QSignalSpy forgotten(e2e, &ClientSideEncryption::sensitiveDataForgotten);
        QSignalSpy mnemonicDeleted(e2e, &ClientSideEncryption::mnemonicDeleted);

        e2e->forgetSensitiveData();
        // The removal runs as jobs in the store. The mnemonic's deletion is awaited before the
        // entries are read back, and by then sensitiveDataForgotten must have been sent exactly
        // once.
        QTRY_COMPARE_WITH_TIMEOUT(mnemonicDeleted.count(), 1, 30000);

        QCOMPARE(forgotten.count(), 1);
        QVERIFY(!e2e->isInitialized());
        QVERIFY(!e2e->canEncrypt());
        QVERIFY(e2e->getPrivateKey().isEmpty());
        QVERIFY(e2e->getCertificate().isNull());
        for (const auto suffix : {"_e2e-certificate", "_e2e-private", "_e2e-mnemonic"}) {
            QVERIFY2(!KeychainFixture::stored(entry(account, QString::fromLatin1(suffix))).has_value(), suffix);
        }
        // The entry with the public key is not among those removed, so it must still be there.
        QVERIFY(KeychainFixture::stored(entry(account, QStringLiteral("_e2e-public"))).has_value());

        // Nothing left: the signal comes at once, without a job.
        e2e->forgetSensitiveData();
        // Compared without waiting: the second call has to signal before it returns. The count is
        // 2, one from each call.
        QCOMPARE(forgotten.count(), 2);
    }

    void shareesCertificatesComeFromServerAndStore()
    {
        const auto account = newAccount(true, false);
        QString mnemonic;
        QVERIFY(createIdentity(account, &mnemonic));
        ClientSideEncryption *e2e = account->e2e();

        QSignalSpy fetched(e2e, &ClientSideEncryption::certificatesFetchedFromServer);
        // Only alice has a certificate on the server. The answer must contain her alone, with no
        // empty entry for bob.
        e2e->getUsersPublicKeyFromServer({alice, QStringLiteral("bob")});
        QVERIFY(fetched.wait(30000));
        const auto results = fetched.first().first().value<QHash<QString, StratovelSslCertificate>>();
        QCOMPARE(results.keys(), QStringList{alice});
        QCOMPARE(results.value(alice).get(), e2e->getCertificate());
        const auto requests = requestsTo(*_server, QStringLiteral("/public-key"));
        QVERIFY(!requests.isEmpty());
        // The users travel as a JSON array in one parameter: decoded, the text reads
        // users=["alice","bob"]. FullyEncoded keeps the percent signs, so the test sees the query
        // as it was sent. The last request is taken because the set-up may have used the same path
        // earlier.
        QVERIFY(requests.last().url.query(QUrl::FullyEncoded).startsWith(QStringLiteral("users=%5B%22alice%22%2C%22bob%22%5D")));

        // A sharee's certificate goes into the store and comes back; one that
        // was never stored comes back null.
        QSignalSpy written(e2e, &ClientSideEncryption::certificateWriteComplete);
        // Alice's certificate is filed under bob's name. The store only has to return what it was
        // given, so whose certificate it is does not matter here.
        e2e->writeCertificate(QStringLiteral("bob"), e2e->getCertificate());
        QVERIFY(written.wait(30000));
        QCOMPARE(written.first().first().value<QSslCertificate>(), e2e->getCertificate());
        QSignalSpy read(e2e, &ClientSideEncryption::certificateFetchedFromKeychain);
        e2e->fetchCertificateFromKeyChain(QStringLiteral("bob"));
        QVERIFY(read.wait(30000));
        QCOMPARE(read.first().first().value<QSslCertificate>(), e2e->getCertificate());
        e2e->fetchCertificateFromKeyChain(QStringLiteral("carol"));
        QVERIFY(read.wait(30000));
        // The spy already holds bob's answer as its first entry, so carol's is read with last().
        QVERIFY(read.last().first().value<QSslCertificate>().isNull());
    }

    void accountWithoutCredentialsEndsTheSetUp()
    {
        // Built without makeAccount(), so it has a URL and capabilities but no credentials. The
        // set-up must end within the call, as the count taken right after it shows, and forgetting
        // must cope with the same state.
        auto account = Account::create();
        account->setUrl(_url);
        account->setCapabilities({{QStringLiteral("end-to-end-encryption"), QVariantMap{{QStringLiteral("enabled"), true}}}});
        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
        account->e2e()->initialize(nullptr);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        account->e2e()->forgetSensitiveData();
        QVERIFY(!account->e2e()->isInitialized());
    }

    void serverWithoutEncryptionTouchesNothing()
    {
        const auto account = newAccount(true, true);
        // Replaces the capabilities set by newAccount() with none. Generation and questions remain
        // allowed, so the absent capability alone must stop the set-up before it sends a request.
        account->setCapabilities({});
        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
        const int before = _server->state().requests().size();
        account->e2e()->initialize(nullptr);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(_server->state().requests().size(), before);
    }

private:
    // A self-signed certificate for alice: no server key signed it.
    static QByteArray foreignCertificate();
};

#include "testcertificates.h"

// Makes a certificate with the right common name from a key pair of its own. As the name fits, the
// signature is what has to give it away.
QByteArray TestClientSideEncryption::foreignCertificate()
{
    Fixtures::TestCertificateOptions options;
    options.commonName = "alice";
    return Fixtures::makeCertificate(Fixtures::makeRsaKeyPair(), options);
}

// The guiless main creates a QCoreApplication: there is an event loop for spies and requests, but
// no display is needed. The moc file is included because the Q_OBJECT class is defined in this
// source file, not in a header.
QTEST_GUILESS_MAIN(TestClientSideEncryption)
#include "tst_clientsideencryption.moc"
