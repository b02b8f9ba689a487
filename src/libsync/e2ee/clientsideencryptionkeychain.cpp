// The key manager's entries in the credential store: the chain of reads that
// loads a stored identity, the writes that store one, and their removal.

#include "e2ee/clientsideencryption.h"

#include "account/account.h"
#include "config/theme.h"
#include "core/abstractcredentials.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QPointer>

#include <qt6keychain/keychain.h>

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <memory>

namespace FHX {

namespace {
    Q_LOGGING_CATEGORY(lcCse, "stratovel.sync.clientsideencryption", QtInfoMsg)

    const QString certificateSuffix = QStringLiteral("_e2e-certificate");
    // These suffixes are part of the stored entry names. Changing one makes existing entries look
    // missing, and the set-up chain then takes its path for an absent identity.
    const QString publicKeySuffix = QStringLiteral("_e2e-public");
    const QString privateKeySuffix = QStringLiteral("_e2e-private");
    const QString mnemonicSuffix = QStringLiteral("_e2e-mnemonic");
    // Added after the certificate suffix for other users' entries: "u2" becomes
    // "u2_e2e-certificate_sharing". This keeps a certificate received for sharing apart from an
    // own one.
    const QString shareeSuffix = QStringLiteral("_sharing");

    // A job that reports without error, or that only found nothing to delete.
    bool deletionDone(const QKeychain::Job *job)
    {
        // An entry that is already gone counts as deleted, so a removal can be repeated after it
        // succeeded only in part.
        return job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
    }

    // Treats an error and an empty value alike. The set-up handlers therefore call
    // stopOnUnreadableStore() first, which leaves only a missing or empty entry to be seen here.
    bool readAbsent(const QKeychain::Job *job, const QByteArray &value)
    {
        return job->error() != QKeychain::NoError || value.isEmpty();
    }

    QByteArray bioContent(BIO *bio)
    {
        char *data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        // The copy is needed because the memory belongs to the BIO, which the callers free while
        // the write is still running.
        return QByteArray(data, static_cast<qsizetype>(size));
    }
}

// --- reads ---

void ClientSideEncryption::startRead(const QString &key, void (ClientSideEncryption::*handler)(QKeychain::Job *))
{
    auto *job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    // Without a secure backend the job must fail rather than use a plain-text store.
    // stopOnUnreadableStore() then sees that error.
    job->setInsecureFallback(false);
    job->setKey(key);
    // The property holds a strong reference, so the account, and with it this object, stays alive
    // while the job exists.
    job->setProperty("account", QVariant::fromValue(account()));
    connect(job, &QKeychain::Job::finished, this, handler);
    job->start();
}

// Returning true means that the attempt has already been ended and reported. The calling handler
// must then return at once, without a further step or outcome.
bool ClientSideEncryption::stopOnUnreadableStore(QKeychain::Job *job)
{
    if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound) {
        return false;
    }
    // A locked or unreachable store says nothing about whether the entries
    // exist: taking that for "missing" would delete the only copy of the keys.
    qCWarning(lcCse) << "The credential store could not be read, keeping every entry:" << job->error() << job->errorString();
    // Deliberately not failedToInitialize(), which would delete the entries this function is meant
    // to keep.
    finishInitialization(false);
    return true;
}

// First step of the chain: certificate, private key, mnemonic, then the comparison with the
// server. Each handler starts the next read, so one read of an attempt runs at a time. A missing
// certificate leads through the public key entry instead.
void ClientSideEncryption::fetchCertificateFromKeyChain()
{
    startRead(ownEntryKey(certificateSuffix), &ClientSideEncryption::publicCertificateFetched);
}

void ClientSideEncryption::publicCertificateFetched(QKeychain::Job *incoming)
{
    // The cast holds because startRead() creates nothing but read jobs.
    auto *job = static_cast<QKeychain::ReadPasswordJob *>(incoming);
    if (stopOnUnreadableStore(job)) {
        return;
    }
    if (readAbsent(job, job->binaryData())) {
        fetchPublicKeyFromKeyChain();
        return;
    }
    setCertificate(QSslCertificate(job->binaryData(), QSsl::Pem));
    // The entry may exist and still not parse as PEM. Such a certificate is treated like a missing
    // one.
    if (getCertificate().isNull()) {
        fetchPublicKeyFromKeyChain();
        return;
    }
    qCInfo(lcCse) << "Public key fetched from keychain";
    startRead(ownEntryKey(privateKeySuffix), &ClientSideEncryption::privateKeyFetched);
}

void ClientSideEncryption::fetchPublicKeyFromKeyChain()
{
    startRead(ownEntryKey(publicKeySuffix), &ClientSideEncryption::publicKeyFetched);
}

void ClientSideEncryption::publicKeyFetched(QKeychain::Job *incoming)
{
    auto *job = static_cast<QKeychain::ReadPasswordJob *>(incoming);
    if (stopOnUnreadableStore(job)) {
        return;
    }
    // The key is parsed only to see whether it is usable and is not kept. A good one shows that a
    // key pair was stored earlier, so the private key is read next; otherwise the server is asked.
    if (readAbsent(job, job->binaryData())
        || QSslKey(job->binaryData(), QSsl::Rsa, QSsl::Pem, QSsl::PublicKey).isNull()) {
        getPublicKeyFromServer();
        return;
    }
    startRead(ownEntryKey(privateKeySuffix), &ClientSideEncryption::privateKeyFetched);
}

void ClientSideEncryption::privateKeyFetched(QKeychain::Job *incoming)
{
    auto *job = static_cast<QKeychain::ReadPasswordJob *>(incoming);
    if (stopOnUnreadableStore(job)) {
        return;
    }
    if (readAbsent(job, job->binaryData())) {
        // Without its private key the rest of the identity is of no use. The server is asked only
        // after the deletions have answered, since a late deletion could otherwise remove an entry
        // that the new set-up has just written.
        forgetSensitiveDataThen([this] {
            getPublicKeyFromServer();
        });
        return;
    }
    // Keeps the certificate set earlier in the chain, because setPrivateKey() replaces only the
    // key half.
    setPrivateKey(job->binaryData());
    qCInfo(lcCse) << "Private key fetched from keychain";
    startRead(ownEntryKey(mnemonicSuffix), &ClientSideEncryption::mnemonicKeyFetched);
}

void ClientSideEncryption::mnemonicKeyFetched(QKeychain::Job *incoming)
{
    auto *job = static_cast<QKeychain::ReadPasswordJob *>(incoming);
    if (stopOnUnreadableStore(job)) {
        return;
    }
    // The mnemonic is stored as text, unlike the keys, so it is read with textData(). An empty one
    // counts as missing and leads to the same clean start as a missing private key.
    if (readAbsent(job, job->textData().toUtf8())) {
        forgetSensitiveDataThen([this] {
            getPublicKeyFromServer();
        });
        return;
    }
    // From here on isInitialized() is true and the canEncrypt and canDecrypt signals go out,
    // although the attempt ends only after the server check that follows.
    setMnemonic(job->textData());
    qCInfo(lcCse) << "Mnemonic key fetched from keychain";
    checkServerHasSavedKeys();
}

void ClientSideEncryption::fetchCertificateFromKeyChain(const QString &userId)
{
    const auto acc = account();
    if (!acc) {
        // Without an account the signal is emitted before this call returns, so listeners must be
        // connected beforehand.
        Q_EMIT certificateFetchedFromKeychain(QSslCertificate());
        return;
    }
    startRead(AbstractCredentials::keychainKey(acc->url().toString(), userId + certificateSuffix + shareeSuffix, userId),
        &ClientSideEncryption::publicKeyFetchedForUserId);
}

void ClientSideEncryption::fetchCertificateFromKeyChain(const QString &userId, QObject *context, std::function<void(const QSslCertificate &)> done)
{
    const auto acc = account();
    if (!acc) {
        // This answer arrives before the function returns, while the normal one comes later from
        // the job. Callers must cope with both.
        done(QSslCertificate());
        return;
    }
    auto *job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(AbstractCredentials::keychainKey(acc->url().toString(), userId + certificateSuffix + shareeSuffix, userId));
    job->setProperty("account", QVariant::fromValue(acc));
    // The answer goes to this request's caller alone: another read running at
    // the same time is for another user.
    connect(job, &QKeychain::Job::finished, context, [done = std::move(done)](QKeychain::Job *incoming) {
        auto *finishedJob = static_cast<QKeychain::ReadPasswordJob *>(incoming);
        done(readAbsent(finishedJob, finishedJob->binaryData()) ? QSslCertificate(QByteArray(), QSsl::Pem)
                                                                : QSslCertificate(finishedJob->binaryData(), QSsl::Pem));
    });
    job->start();
}

void ClientSideEncryption::publicKeyFetchedForUserId(QKeychain::Job *incoming)
{
    auto *job = static_cast<QKeychain::ReadPasswordJob *>(incoming);
    // A store error and a missing entry both come out as a null certificate. Nothing is deleted
    // and no set-up attempt is ended, as this read is independent of the chain.
    if (readAbsent(job, job->binaryData())) {
        Q_EMIT certificateFetchedFromKeychain(QSslCertificate(QByteArray(), QSsl::Pem));
        return;
    }
    Q_EMIT certificateFetchedFromKeychain(QSslCertificate(job->binaryData(), QSsl::Pem));
}

// --- writes ---

void ClientSideEncryption::startWrite(const QString &key, const QByteArray &binary, const QString &text, std::function<void(bool)> done)
{
    auto *job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(key);
    // Null and empty differ here: QString() selects the binary value, while an empty but non-null
    // string is written as text.
    if (text.isNull()) {
        job->setBinaryData(binary);
    } else {
        job->setTextData(text);
    }
    connect(job, &QKeychain::Job::finished, this, [done = std::move(done)](QKeychain::Job *finishedJob) {
        if (finishedJob->error() != QKeychain::NoError) {
            qCWarning(lcCse) << "The credential store refused an entry:" << finishedJob->error() << finishedJob->errorString();
        }
        // Called after success and failure alike, so a step waiting for this write is not left
        // hanging.
        done(finishedJob->error() == QKeychain::NoError);
    });
    job->start();
}

void ClientSideEncryption::writePrivateKey(std::function<void(bool)> done)
{
    startWrite(ownEntryKey(privateKeySuffix), getPrivateKey(), QString(), [done = std::move(done)](bool stored) {
        if (stored) {
            qCInfo(lcCse) << "Private key stored in keychain";
        }
        done(stored);
    });
}

void ClientSideEncryption::writeCertificate(std::function<void(bool)> done)
{
    startWrite(ownEntryKey(certificateSuffix), getCertificate().toPem(), QString(), [done = std::move(done)](bool stored) {
        if (stored) {
            qCInfo(lcCse) << "Certificate stored in keychain";
        }
        done(stored);
    });
}

void ClientSideEncryption::writeCertificate(const QString &userId, const QSslCertificate &certificate)
{
    // Forwards to the overload with a callback, which hands back a null certificate when the store
    // refused the entry.
    writeCertificate(userId, certificate, this, [this](const QSslCertificate &stored) {
        Q_EMIT certificateWriteComplete(stored);
    });
}

void ClientSideEncryption::writeCertificate(const QString &userId,
    const QSslCertificate &certificate,
    QObject *context,
    std::function<void(const QSslCertificate &)> done)
{
    const auto acc = account();
    if (!acc) {
        done(QSslCertificate());
        return;
    }
    const QString key = AbstractCredentials::keychainKey(acc->url().toString(), userId + certificateSuffix + shareeSuffix, userId);
    // The write job is bound to this manager and not to the caller, so the write finishes even if
    // the caller goes away. The guarded pointer turns null in that case and the callback is
    // skipped.
    const QPointer<QObject> caller(context);
    startWrite(key, certificate.toPem(), QString(), [caller, certificate, done = std::move(done)](bool stored) {
        if (stored) {
            qCInfo(lcCse) << "Certificate stored in keychain";
        }
        if (caller) {
            done(stored ? certificate : QSslCertificate());
        }
    });
}

void ClientSideEncryption::storeMnemonic(Continuation next)
{
    // A null mnemonic is turned into an empty string because startWrite() would otherwise take the
    // binary branch.
    startWrite(ownEntryKey(mnemonicSuffix), QByteArray(), _mnemonic.isNull() ? QStringLiteral("") : _mnemonic,
        [this, next = std::move(next)](bool stored) {
            if (!stored) {
                failedToInitialize();
                return;
            }
            // An empty continuation is allowed; calling an empty std::function would throw.
            if (next) {
                next();
            }
        });
}

// Stores the private key, then the public key, and only then sends the signing request. The order
// ensures that no certificate is requested for a key the store refused to keep. Each failure on
// the way removes the identity and ends the attempt.
void ClientSideEncryption::writeKeyPair(PKey keyPair, const QByteArray &csr)
{
    const auto privateBio = std::unique_ptr<BIO, decltype(&BIO_free)>(BIO_new(BIO_s_mem()), &BIO_free);
    if (PEM_write_bio_PrivateKey(privateBio.get(), keyPair, nullptr, nullptr, 0, nullptr, nullptr) <= 0) {
        qCWarning(lcCse) << "Could not read private key from bio.";
        failedToInitialize();
        return;
    }
    const QByteArray privatePem = bioContent(privateBio.get());
    // std::function needs captures that can be copied, so the pair travels through both callbacks
    // in a shared pointer. The move must come after the private key has been written out, since
    // keyPair is no longer usable afterwards.
    auto pair = std::make_shared<PKey>(std::move(keyPair));
    startWrite(ownEntryKey(privateKeySuffix), privatePem, QString(), [this, pair, csr](bool stored) {
        if (!stored) {
            failedToInitialize();
            return;
        }
        const auto publicBio = std::unique_ptr<BIO, decltype(&BIO_free)>(BIO_new(BIO_s_mem()), &BIO_free);
        if (PEM_write_bio_PUBKEY(publicBio.get(), *pair) <= 0) {
            qCWarning(lcCse) << "Could not read public key from bio.";
            failedToInitialize();
            return;
        }
        startWrite(ownEntryKey(publicKeySuffix), bioContent(publicBio.get()), QString(), [this, pair, csr](bool publicStored) {
            if (!publicStored) {
                failedToInitialize();
                return;
            }
            // The last use of the shared pair, so it can be moved out.
            sendSignRequestCSR(std::move(*pair), csr);
        });
    });
}

// The three writes run side by side and may answer in any order; the third answer calls done. If
// the certificate is refused and the other two are stored, allStored turns false and stays so, and
// done gets false once. Entries already written are not taken back here.
void ClientSideEncryption::writeIdentity(std::function<void(bool)> done)
{
    struct Progress
    {
        int answered = 0;
        bool allStored = true;
    };
    // The callback is copied into three jobs, so the counter has to be shared between the copies.
    auto progress = std::make_shared<Progress>();
    const auto answer = [progress, done = std::move(done)](bool stored) {
        progress->allStored = progress->allStored && stored;
        if (++progress->answered == 3) {
            done(progress->allStored);
        }
    };
    writePrivateKey(answer);
    writeCertificate(answer);
    startWrite(ownEntryKey(mnemonicSuffix), QByteArray(), _mnemonic, answer);
}

// --- removal ---

bool ClientSideEncryption::sensitiveDataRemaining() const
{
    // Looks at what is held in memory, not at the credential store. The handlers below clear these
    // members as the deletions succeed.
    return !_encryptionCertificate.getPrivateKeyData().isEmpty() || !_encryptionCertificate.getCertificate().isNull()
        || !_mnemonic.isEmpty() || !_usbTokenInformation.sha256Fingerprint().isEmpty()
        || (_encryptionCertificate.tokenCertificate() && !_encryptionCertificate.getPrivateKeyData().isEmpty()
            && !_encryptionCertificate.getCertificate().isNull());
}

void ClientSideEncryption::forgetSensitiveData()
{
    // A PIN outlives nothing it protects.
    _cachedPin.clear();

    // With nothing in memory no deletion is started, and the result is announced before this call
    // returns.
    if (!sensitiveDataRemaining()) {
        checkAllSensitiveDataDeleted();
        return;
    }
    const auto acc = account();
    if (!acc || !acc->credentials()) {
        return;
    }

    const auto startDeletion = [this](const QString &suffix, void (ClientSideEncryption::*handler)(const QKeychain::Job *)) {
        auto *job = new QKeychain::DeletePasswordJob(Theme::instance()->appName());
        job->setInsecureFallback(false);
        job->setKey(ownEntryKey(suffix));
        connect(job, &QKeychain::Job::finished, this, handler);
        // The three jobs are counted before the first one starts. Were each started straight away,
        // a quick answer could bring the count from 1 to 0 and run the waiting steps while two
        // deletions were still to come.
        ++_pendingDeletions;
        return job;
    };
    auto *privateKeyJob = startDeletion(privateKeySuffix, &ClientSideEncryption::handlePrivateKeyDeleted);
    auto *certificateJob = startDeletion(certificateSuffix, &ClientSideEncryption::handleCertificateDeleted);
    auto *mnemonicJob = startDeletion(mnemonicSuffix, &ClientSideEncryption::handleMnemonicDeleted);
    privateKeyJob->start();
    certificateJob->start();
    mnemonicJob->start();

    // The fingerprint is dropped at once here and in the account. The software key and the
    // mnemonic stay in memory until their deletions succeed.
    _usbTokenInformation.setSha256Fingerprint({});
    acc->setEncryptionCertificateFingerprint({});
    releaseTokenState();

    Q_EMIT canDecryptChanged();
    Q_EMIT canEncryptChanged();
    Q_EMIT userCertificateNeedsMigrationChanged();
}

void ClientSideEncryption::forgetSensitiveDataThen(Continuation next)
{
    // Queued before the removal starts, because forgetSensitiveData() may finish within the call
    // and run the waiting steps itself.
    _afterDeletions.push_back(std::move(next));
    forgetSensitiveData();
    // Covers a removal that returned without starting a deletion. If the steps have already run,
    // the list is empty and this does nothing.
    runAfterDeletions();
}

void ClientSideEncryption::runAfterDeletions()
{
    if (_pendingDeletions != 0 || _afterDeletions.empty()) {
        return;
    }
    // The list is taken over first because a step may call forgetSensitiveDataThen() again. That
    // would add to the vector during the loop and could invalidate its iterators.
    auto waiting = std::move(_afterDeletions);
    _afterDeletions.clear();
    for (auto &next : waiting) {
        next();
    }
}

void ClientSideEncryption::handlePrivateKeyDeleted(const QKeychain::Job *incoming)
{
    if (deletionDone(incoming)) {
        qCDebug(lcCse) << "Private key successfully deleted from keychain. Clearing.";
        // The private key and the certificate share this object, and handleCertificateDeleted()
        // clears it as well. The order in which the two deletions answer therefore does not
        // matter.
        _encryptionCertificate.clear();
        Q_EMIT privateKeyDeleted();
    } else {
        qCWarning(lcCse) << "Private key could not be deleted:" << incoming->errorString();
    }
    // Lowered after failures too, and before the check, because runAfterDeletions() waits for
    // exactly 0. A missed decrement would block the waiting steps for good.
    --_pendingDeletions;
    checkAllSensitiveDataDeleted();
}

void ClientSideEncryption::handleCertificateDeleted(const QKeychain::Job *incoming)
{
    if (deletionDone(incoming)) {
        qCDebug(lcCse) << "Certificate successfully deleted from keychain. Clearing.";
        _encryptionCertificate.clear();
        Q_EMIT certificateDeleted();
    } else {
        qCWarning(lcCse) << "Certificate could not be deleted:" << incoming->errorString();
    }
    --_pendingDeletions;
    checkAllSensitiveDataDeleted();
}

void ClientSideEncryption::handleMnemonicDeleted(const QKeychain::Job *incoming)
{
    if (deletionDone(incoming)) {
        qCDebug(lcCse) << "Mnemonic successfully deleted from keychain. Clearing.";
        // Goes through setMnemonic() so that listeners hear that encryption and decryption may no
        // longer be possible.
        setMnemonic(QString());
        Q_EMIT mnemonicDeleted();
    } else {
        qCWarning(lcCse) << "Mnemonic could not be deleted:" << incoming->errorString();
    }
    --_pendingDeletions;
    checkAllSensitiveDataDeleted();
}

void ClientSideEncryption::checkAllSensitiveDataDeleted()
{
    // Runs after each deletion's answer, so the warning below is normal while a removal is under
    // way: once the private key is gone, the mnemonic may still be waiting for its turn. Code that
    // needs all three answers belongs in forgetSensitiveDataThen().
    if (!sensitiveDataRemaining()) {
        Q_EMIT sensitiveDataForgotten();
    } else {
        qCWarning(lcCse) << "Some sensitive data emaining:"
                         << "Private key:" << (getPrivateKey().isEmpty() ? "is empty" : "is not empty")
                         << "Certificate is null:" << (getCertificate().isNull() ? "true" : "false")
                         << "Mnemonic:" << (_mnemonic.isEmpty() ? "is empty" : "is not empty");
    }
    // What waits for the removal runs once every deletion has answered.
    runAfterDeletions();
}

} // namespace FHX
