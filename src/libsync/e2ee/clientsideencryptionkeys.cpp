// The key manager's key material: a new key pair with its certificate
// request, the mnemonic, and the private key wrapped with the mnemonic for the
// server and unwrapped again on another device.

#include "e2ee/clientsideencryption.h"

#include "account/account.h"
#include "common/utility.h"
#include "core/abstractcredentials.h"
#include "e2ee/e2eebaseurl.h"
#include "e2ee/encryptionhelper.h"
#include "e2ee/encryptionprompt.h"
#include "e2ee/pkeyctx.h"
#include "e2ee/storeprivatekeyapijob.h"
#include "e2ee/wordlist.h"

#include <QtCore/QLoggingCategory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

namespace FHX {

namespace {
    Q_LOGGING_CATEGORY(lcCse, "stratovel.sync.clientsideencryption", QtInfoMsg)

    using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

    // Each caller gets its own growable memory buffer. The deleter frees it on every return path,
    // so early exits in the methods below need no cleanup.
    BioPtr memoryBio()
    {
        return BioPtr(BIO_new(BIO_s_mem()), &BIO_free);
    }

    // BIO_get_mem_data hands out a pointer into the BIO's own buffer. The QByteArray constructor
    // copies those bytes, so the result stays valid after the BIO is freed.
    QByteArray bioContent(BIO *bio)
    {
        char *data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        return QByteArray(data, static_cast<qsizetype>(size));
    }

    // The key that wraps the private key is derived from the words alone:
    // blanks and letter case do not count.
    QString passphraseOf(const QString &mnemonic)
    {
        // "Alpha beta Gamma" becomes "alphabetagamma". Wrapping and unwrapping both go through
        // this function; if they normalised differently, the right words would derive a different
        // key.
        QString passphrase = mnemonic;
        return passphrase.remove(QLatin1Char(' ')).toLower();
    }
}

// Joins twelve random words with single blanks. The callers in this file check that _mnemonic is
// empty first, because replacing words already in use would leave the user with a phrase that no
// longer opens the wrapped key.
void ClientSideEncryption::generateMnemonic()
{
    const QStringList words = WordList::getRandomWords(12);
    setMnemonic(words.join(QLatin1Char(' ')));
}

// Creates the RSA pair, keeps its private half as PEM, builds the signing request, and then hands
// both to writeKeyPair once storeMnemonic calls back. A failure in generating or exporting the key
// ends in failedToInitialize before setPrivateKey is reached.
void ClientSideEncryption::generateKeyPair()
{
    qCInfo(lcCse) << "No public key, generating a pair.";
    const PKeyCtx context = PKeyCtx::forKeyGeneration(EVP_PKEY_RSA);
    // OpenSSL's key generation calls return 1 on success and zero or a negative number on failure,
    // hence the comparison with zero rather than a plain truth test.
    if (context.isNull() || EVP_PKEY_keygen_init(context) <= 0) {
        qCInfo(lcCse) << "Couldn't initialize the key generator";
        failedToInitialize();
        return;
    }
    if (EVP_PKEY_CTX_set_rsa_keygen_bits(context, 2048) <= 0) {
        qCInfo(lcCse) << "Couldn't initialize the key generator bits";
        failedToInitialize();
        return;
    }
    PKey keyPair = PKey::generate(context);
    if (keyPair.isNull()) {
        qCInfo(lcCse) << "Could not generate the key";
        failedToInitialize();
        return;
    }

    const auto privateBio = memoryBio();
    // The null cipher and null password callback write the key as unencrypted PEM, which is the
    // form setPrivateKey receives and PKey::readPrivateKey parses again.
    if (PEM_write_bio_PrivateKey(privateBio.get(), keyPair, nullptr, nullptr, 0, nullptr, nullptr) <= 0) {
        qCWarning(lcCse) << "Could not read private key from bio.";
        failedToInitialize();
        return;
    }
    const QByteArray privatePem = bioContent(privateBio.get());
    setPrivateKey(privatePem);
    qCDebug(lcCse) << "Key correctly generated";

    // Reading the PEM back gives a second, independent handle on the same key. generateCSR takes
    // both by value: one supplies the public half and is returned, the other signs.
    PKey privateKey = PKey::readPrivateKey(privatePem);
    auto [csr, pair] = generateCSR(std::move(keyPair), std::move(privateKey));
    // The callback is not mutable, so a PKey captured directly would be const and could not be
    // moved out. Going through the shared pointer allows the move, which also means the callback
    // can hand the key over just once. The csr = csr capture copies the structured binding under
    // its own name.
    auto sharedPair = std::make_shared<PKey>(std::move(pair));
    storeMnemonic([this, sharedPair, csr = csr] {
        writeKeyPair(std::move(*sharedPair), csr);
    });
}

// Fills in version, subject and public key, then signs, because the signature covers those fields
// and a later change would invalidate it. Returns the request as PEM together with the key pair it
// was given; on failure the bytes are empty and the pair still comes back.
std::pair<QByteArray, PKey> ClientSideEncryption::generateCSR(PKey keyPair, PKey privateKey)
{
    const auto acc = account();
    // The user's name becomes the common name. verifyUserCertificate compares that field with the
    // user id, so the two must keep using the same identifier.
    const QByteArray commonName = acc ? acc->davUser().toLocal8Bit() : QByteArray();
    const auto request = std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)>(X509_REQ_new(), &X509_REQ_free);

    // The version field counts from zero, so 0 denotes version 1 of the request format.
    const int versionResult = X509_REQ_set_version(request.get(), 0);
    if (versionResult != 1) {
        const unsigned long error = ERR_get_error();
        qCWarning(lcCse) << "Error setting the version on the certificate signing request" << 0 << versionResult
                         << ERR_lib_error_string(error) << ERR_reason_error_string(error);
        return {QByteArray(), std::move(keyPair)};
    }

    const std::pair<const char *, QByteArray> subject[] = {
        {"C", "QZ"},
        {"ST", "Velmarsh"},
        {"L", "Quellhaven"},
        {"O", "Stratovel"},
        {"CN", commonName},
    };
    // The returned name belongs to the request and must not be freed here. The duplicate is ours
    // to free, and X509_REQ_set_subject_name copies it back in, so each side releases its own
    // object.
    X509_NAME *name = X509_REQ_get_subject_name(request.get());
    const auto ownName = std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)>(X509_NAME_dup(name), &X509_NAME_free);
    for (const auto &[field, value] : subject) {
        // The first -1 makes OpenSSL measure the value up to its terminating zero, the second
        // appends the entry after the existing ones, and the final 0 starts a new name component.
        // The subject therefore keeps the order of the table.
        if (X509_NAME_add_entry_by_txt(ownName.get(), field, MBSTRING_ASC, reinterpret_cast<const unsigned char *>(value.constData()), -1, -1, 0) != 1) {
            qCWarning(lcCse) << "Error Generating the Certificate while adding" << field << value;
            return {QByteArray(), std::move(keyPair)};
        }
    }
    if (X509_REQ_set_subject_name(request.get(), ownName.get()) != 1) {
        qCWarning(lcCse) << "Error setting the subject name on the certificate signing request";
        return {QByteArray(), std::move(keyPair)};
    }
    if (X509_REQ_set_pubkey(request.get(), keyPair) != 1) {
        qCWarning(lcCse) << "Error setting the public key on the csr";
        return {QByteArray(), std::move(keyPair)};
    }
    // On success this returns the signature's length, 256 bytes for a 2048-bit key, and not 1.
    // Testing for equality with 1 would reject a good signature.
    if (X509_REQ_sign(request.get(), privateKey, EVP_sha256()) <= 0) {
        qCWarning(lcCse) << "Error signing the csr with the private key";
        return {QByteArray(), std::move(keyPair)};
    }
    const auto out = memoryBio();
    if (PEM_write_bio_X509_REQ(out.get(), request.get()) <= 0) {
        qCWarning(lcCse) << "Error exporting the csr to the BIO";
        return {QByteArray(), std::move(keyPair)};
    }
    qCDebug(lcCse) << "CSR generated";
    // generateKeyPair calls storeMnemonic right after this method returns, so the words have to
    // exist by now. Existing words are kept.
    if (_mnemonic.isEmpty()) {
        generateMnemonic();
    }
    return {bioContent(out.get()), std::move(keyPair)};
}

// Wraps the private key with a key derived from the mnemonic, uploads it, and stores the identity
// locally only after the server has answered 200. It is reached with a freshly signed certificate,
// or from checkServerHasSavedKeys when an earlier upload never arrived.
void ClientSideEncryption::encryptPrivateKey()
{
    const auto acc = account();
    if (!acc) {
        finishInitialization(false);
        return;
    }
    if (_mnemonic.isEmpty()) {
        generateMnemonic();
    }
    const QString passphrase = passphraseOf(_mnemonic);
    qCDebug(lcCse) << "Passphrase Generated";

    // A new salt for each upload makes the same words yield a different wrapping key. The salt is
    // passed along to the wrapping step so that decryptPrivateKey can extract it again. If no salt
    // could be made, secretKey stays empty and the check on wrapped below ends the attempt.
    const QByteArray salt = EncryptionHelper::generateRandom(40);
    const QByteArray secretKey = salt.isEmpty() ? QByteArray() : EncryptionHelper::generatePassword(passphrase, salt);

    const PKey privateKey = PKey::readPrivateKey(getPrivateKey());
    // The PKCS#8 export itself uses no cipher. Protection comes from
    // EncryptionHelper::encryptPrivateKey, so this buffer must not be what is sent.
    const auto pkcs8 = memoryBio();
    QByteArray wrapped;
    if (!secretKey.isEmpty() && !privateKey.isNull()
        && PEM_write_bio_PKCS8PrivateKey(pkcs8.get(), privateKey, nullptr, nullptr, 0, nullptr, nullptr) > 0) {
        wrapped = EncryptionHelper::encryptPrivateKey(secretKey, bioContent(pkcs8.get()), salt);
    }
    if (wrapped.isEmpty()) {
        qCWarning(lcCse) << "The private key could not be wrapped for the server";
        finishInitialization(false);
        return;
    }

    auto *job = new StorePrivateKeyApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("private-key"), this);
    job->setPrivateKey(wrapped);
    connect(job, &StorePrivateKeyApiJob::jsonReceived, job, [this](const QJsonDocument &, int statusCode) {
        if (statusCode == 200) {
            writeIdentity([this](bool stored) {
                if (!stored) {
                    // The server holds the wrapped key now; the entries
                    // written before the upload and the mnemonic in memory
                    // stay, so the words can still be shown.
                    qCWarning(lcCse) << "The new identity could not be stored completely in the credential store";
                    finishInitialization(false);
                    return;
                }
                finishInitialization(true);
            });
            return;
        }
        qCWarning(lcCse) << "Store private key failed, return code:" << statusCode;
        // The server has the certificate but not the key it belongs to. The
        // key stays in the credential store, with its certificate now, and
        // goes up at the next set-up; only this device's memory lets go of it
        // until then.
        writeCertificate([this](bool) {
            // Cleared inside the callback, so the certificate is still in memory while it is being
            // written. The outcome of the write is ignored because the set-up finishes with false
            // either way.
            _encryptionCertificate.clear();
            setMnemonic(QString());
            finishInitialization(false);
        });
    });
    job->start();
}

// Asks for the mnemonic until it unwraps the server's key and passes the self-test, or until the
// user cancels. Only then are the words published and the identity stored.
void ClientSideEncryption::decryptPrivateKey(const QByteArray &key)
{
    const auto acc = account();
    if (!acc || !acc->askUserForMnemonic()) {
        qCDebug(lcCse) << "Not allowed to ask user for mnemonic";
        failedToInitialize();
        return;
    }

    const QString user = acc->credentials() ? acc->credentials()->user() : QString();
    // The label contains markup, so both names are escaped before they go in. QString::arg fills
    // the lowest-numbered markers first: %2 takes the user and %3 the account, although there is
    // no %1.
    const QString label = tr("Please enter your end-to-end encryption passphrase:<br><br>Username: %2<br>Account: %3<br>")
                              .arg(Utility::escape(user), Utility::escape(acc->displayName()));
    const QString title = tr("Enter E2E passphrase");
    const QByteArray salt = EncryptionHelper::extractPrivateKeySalt(key);

    QString previousAttempt;
    while (true) {
        // Having no prompt is treated like a cancelled one, since both give an empty optional.
        const auto typed = _prompt ? _prompt->askForMnemonic(title, label, previousAttempt) : std::nullopt;
        if (!typed) {
            qCDebug(lcCse) << "Cancelled";
            failedToInitialize();
            return;
        }
        previousAttempt = *typed;

        const QString passphrase = passphraseOf(*typed);
        QByteArray privateKey;
        if (!salt.isEmpty()) {
            // encryptPrivateKey uses this derivation, so it is tried first. The two deprecated
            // ones follow only if nothing came out, which keeps keys wrapped by them readable.
            // Wrong words go through all three before the user is asked again.
            privateKey = EncryptionHelper::decryptPrivateKey(EncryptionHelper::generatePassword(passphrase, salt), key);
            if (privateKey.isEmpty()) {
                privateKey = EncryptionHelper::decryptPrivateKey(EncryptionHelper::deprecatedSha1GeneratePassword(passphrase, salt), key);
            }
            if (privateKey.isEmpty()) {
                privateKey = EncryptionHelper::decryptPrivateKey(EncryptionHelper::deprecatedGeneratePassword(passphrase, salt), key);
            }
        }
        if (privateKey.isEmpty()) {
            continue;
        }

        // The self-test needs the words in place; nothing else runs while it
        // does, and the words become visible only once they have proved right.
        setPrivateKey(privateKey);
        _mnemonic = *typed;
        const bool working = checkEncryptionIsWorking(_encryptionCertificate);
        _mnemonic.clear();
        if (!working) {
            // Takes back the trial key, so a rejected entry leaves neither key nor words behind
            // when the prompt reopens.
            setPrivateKey(QByteArray());
            continue;
        }
        setMnemonic(*typed);
        writeIdentity([this](bool stored) {
            if (!stored) {
                failedToInitialize();
                return;
            }
            // False does not signal a failure here, since the key has been restored and stored. In
            // this file true is passed only after a new identity was both uploaded and stored.
            finishInitialization(false);
        });
        return;
    }
}

} // namespace FHX
