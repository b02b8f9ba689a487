#pragma once

#include "tessarinesynclib.h"

#include "e2ee/certificateinformation.h"
#include "e2ee/clientsideencryptiontokenselector.h"
#include "e2ee/datetimeprovider.h"
#include "e2ee/pkey.h"
#include "e2ee/stratovelsslcertificate.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QJsonDocument>
#include <QtCore/QList>
#include <QtCore/QLoggingCategory>
#include <QtCore/QObject>
#include <QtCore/QSharedPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslKey>

#include <openssl/types.h>

#include <functional>
#include <memory>
#include <vector>

class QWidget;
class TestEncryptionHelper;

namespace QKeychain {
class Job;
}

struct PKCS11_ctx_st;
struct PKCS11_slot_st;

namespace FHX {

class Account;
class EncryptionPrompt;
using AccountPtr = QSharedPointer<Account>;

// The end-to-end encryption identity of one account: the user's certificate,
// its private key (in software or on a hardware token) and the mnemonic that
// protects the private key on the server. One per account, built with it.
//
// Set-up is a chain of asynchronous steps on the account's thread: the
// credential store first, then the server. Every set-up attempt ends with
// exactly one initializationFinished().
class TESSARINESYNC_EXPORT ClientSideEncryption : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canEncrypt READ canEncrypt NOTIFY canEncryptChanged)
    Q_PROPERTY(bool canDecrypt READ canDecrypt NOTIFY canDecryptChanged)
    Q_PROPERTY(bool userCertificateNeedsMigration READ userCertificateNeedsMigration NOTIFY userCertificateNeedsMigrationChanged)

public:
    // How an RSA operation failed: a token that lost its session is set up
    // again and the operation repeated; anything else is final.
    enum EncryptionErrorType {
        RetryOnError = 0,
        FatalError = 1,
    };
    Q_ENUM(EncryptionErrorType)

    explicit ClientSideEncryption(QObject *parent = nullptr);
    ~ClientSideEncryption() override;

    // Called once by Account::create. Only a weak reference is kept: the
    // account owns this object, and a strong one would keep both alive
    // forever.
    void setAccount(const AccountPtr &account);

    bool isInitialized() const;
    bool canDecrypt() const;
    bool canEncrypt() const;
    bool userCertificateNeedsMigration() const;

    // RSA padding for key encryption: PKCS #1 v1.5 (1) with a token key, OAEP
    // (4) otherwise.
    int paddingMode() const;

    // OpenSSL's default RSA engine, usually none.
    ENGINE *sslEngine() const;

    // True when the certificate in use has its private key on a token.
    bool useTokenBasedEncryption() const;

    const CertificateInformation &getCertificateInformation() const;
    // The certificate in use when its fingerprint is the given one, else the
    // first token certificate with it, else an empty one.
    CertificateInformation getCertificateInformationByFingerprint(const QByteArray &fingerprint) const;
    QSslKey getPublicKey() const;
    QSslCertificate getCertificate() const;
    const QByteArray &getPrivateKey() const;
    QByteArray certificateSha256Fingerprint() const;
    const QString &getMnemonic() const;

    void setCertificate(const QSslCertificate &certificate);
    void setPrivateKey(const QByteArray &privateKey);

    ClientSideEncryptionTokenSelector *usbTokenInformation();

    // The questions to the user (mnemonic, token PIN). By default the one the
    // program set with setDefaultPromptFactory(); with none, every question
    // counts as cancelled.
    void setPrompt(std::unique_ptr<EncryptionPrompt> prompt);
    // How key managers created from now on ask the user. The library has no
    // windows of its own: the program sets its dialogs here at start-up.
    using PromptFactory = std::function<std::unique_ptr<EncryptionPrompt>()>;
    static void setDefaultPromptFactory(PromptFactory factory);
    // The clock that ages the cached token PIN. The system clock by default.
    void setDateTimeProvider(std::unique_ptr<DateTimeProvider> clock);

    // True when an OpenSSL error text shows that a token's session is gone.
    static bool checkEncryptionErrorForHardwareTokenResetState(const QByteArray &errorText);

    // A detached CMS signature (DER) over data, made with the certificate and
    // private key in use; empty on failure.
    QByteArray generateSignatureCryptographicMessageSyntax(const QByteArray &data) const;

    // True when cmsContent is a valid detached signature over data by one of
    // the certificates given as PEM. Trust rests on that list alone, so it
    // must never come from the signed document itself.
    bool verifySignatureCryptographicMessageSyntax(const QByteArray &cmsContent,
        const QByteArray &data,
        const QList<QByteArray> &certificatePems) const;

    // Requests about other users' certificates for one caller. Each answers
    // its own caller once, through `done`, while `context` lives, whatever
    // other requests run at the same time; the shared signals below are not
    // emitted for them.
    void fetchCertificateFromKeyChain(const QString &userId, QObject *context, std::function<void(const QSslCertificate &)> done);
    void getUsersPublicKeyFromServer(const QStringList &userIds,
        QObject *context,
        std::function<void(const QHash<QString, FHX::StratovelSslCertificate> &)> done);
    // `done` gets the certificate when it was stored, a null one otherwise.
    void writeCertificate(const QString &userId,
        const QSslCertificate &certificate,
        QObject *context,
        std::function<void(const QSslCertificate &)> done);

    // Whether a certificate the server gave for another user may be trusted:
    // its common name is that user's id and it is signed by the server's
    // key, the one that signed this account's own certificate. The server's
    // word alone would let it hand out a key of its own for anyone.
    void verifyUserCertificate(const QString &userId,
        const QSslCertificate &certificate,
        QObject *context,
        std::function<void(bool trusted)> done);

public Q_SLOTS:
    void initialize(QWidget *settingsDialog);
    void initializeHardwareTokenEncryption(QWidget *settingsDialog);
    void addExtraRootCertificates();
    void forgetSensitiveData();
    void getUsersPublicKeyFromServer(const QStringList &userIds);
    void fetchCertificateFromKeyChain(const QString &userId);
    void writeCertificate(const QString &userId, const QSslCertificate &certificate);
    void migrateCertificate();

Q_SIGNALS:
    void initializationFinished(bool isNewMnemonicGenerated = false);
    void sensitiveDataForgotten();
    void privateKeyDeleted();
    void certificateDeleted();
    void mnemonicDeleted();
    void certificateFetchedFromKeychain(QSslCertificate certificate);
    void certificatesFetchedFromServer(const QHash<QString, FHX::StratovelSslCertificate> &results);
    // After a sharee's certificate was written; a null certificate when the
    // credential store refused it.
    void certificateWriteComplete(QSslCertificate certificate);
    void startingDiscoveryEncryptionUsbToken();
    void finishedDiscoveryEncryptionUsbToken();
    void canEncryptChanged();
    void canDecryptChanged();
    void userCertificateNeedsMigrationChanged();

private Q_SLOTS:
    // --- credential-store chain ---
    void fetchCertificateFromKeyChain();
    void publicCertificateFetched(QKeychain::Job *incoming);
    void fetchPublicKeyFromKeyChain();
    void publicKeyFetched(QKeychain::Job *incoming);
    void privateKeyFetched(QKeychain::Job *incoming);
    void mnemonicKeyFetched(QKeychain::Job *incoming);
    void publicKeyFetchedForUserId(QKeychain::Job *incoming);

    // --- server ---
    void getPublicKeyFromServer();
    void fetchAndValidatePublicKeyFromServer();
    void getPrivateKeyFromServer();

    // --- keys ---
    void generateKeyPair();
    void encryptPrivateKey();
    void decryptPrivateKey(const QByteArray &key);

    // --- removal ---
    void handlePrivateKeyDeleted(const QKeychain::Job *incoming);
    void handleCertificateDeleted(const QKeychain::Job *incoming);
    void handleMnemonicDeleted(const QKeychain::Job *incoming);
    void checkAllSensitiveDataDeleted();

    void completeHardwareTokenInitialization(QWidget *settingsDialog);

private:
    friend class ::TestEncryptionHelper;

    using Continuation = std::function<void()>;

    struct SlotsDeleter
    {
        SlotsDeleter() noexcept
            : context(nullptr)
            , count(0)
        {
        }
        SlotsDeleter(PKCS11_ctx_st *slotContext, unsigned int slotCount) noexcept
            : context(slotContext)
            , count(slotCount)
        {
        }
        PKCS11_ctx_st *context;
        unsigned int count;
        void operator()(PKCS11_slot_st *slots) const;
    };
    struct ContextDeleter
    {
        void operator()(PKCS11_ctx_st *context) const;
    };
    using ContextHolder = std::unique_ptr<PKCS11_ctx_st, ContextDeleter>;
    using SlotsHolder = std::unique_ptr<PKCS11_slot_st, SlotsDeleter>;

    AccountPtr account() const;
    // The entry key of one of the account's own entries; empty without
    // credentials.
    QString ownEntryKey(const QString &suffix) const;

    // --- credential store ---
    // Starts a read; `handler` gets the finished job.
    void startRead(const QString &key, void (ClientSideEncryption::*handler)(QKeychain::Job *));
    // Starts a write; `done` gets whether the store took it.
    void startWrite(const QString &key, const QByteArray &binary, const QString &text, std::function<void(bool)> done);
    void writePrivateKey(std::function<void(bool)> done);
    void writeCertificate(std::function<void(bool)> done);
    void storeMnemonic(Continuation next);
    void writeKeyPair(PKey keyPair, const QByteArray &csr);
    // Writes private key, certificate and mnemonic; `done` once all three
    // have answered, with whether all of them were stored.
    void writeIdentity(std::function<void(bool)> done);
    // A read that failed for another reason than a missing entry (a locked
    // store, no store at all): the set-up stops and keeps every entry.
    bool stopOnUnreadableStore(QKeychain::Job *job);

    // --- keys ---
    std::pair<QByteArray, PKey> generateCSR(PKey keyPair, PKey privateKey);
    void generateMnemonic();
    void setMnemonic(const QString &mnemonic);

    // --- server ---
    void checkServerHasSavedKeys();
    bool checkServerPublicKeyValidity(const QByteArray &serverPublicKeyString) const;
    void sendSignRequestCSR(PKey keyPair, const QByteArray &csrContent);
    void sendPublicKey();

    // --- outcome ---
    void failedToInitialize();
    // Ends the running set-up attempt; the signal goes out once per attempt.
    void finishInitialization(bool isNewMnemonicGenerated);
    // Forgets everything and runs `next` once every deletion has answered.
    void forgetSensitiveDataThen(Continuation next);
    void runAfterDeletions();
    bool sensitiveDataRemaining() const;
    bool checkEncryptionIsWorking(const CertificateInformation &certificateInfo);

    // --- hardware token ---
    void cacheTokenPin(const QString &pin);
    // The cached PIN while it is younger than a day, else empty.
    QString cachedTokenPin();
    void setEncryptionCertificate(CertificateInformation certificateInfo);
    void saveCertificateIdentification() const;
    void releaseTokenState();

    QWeakPointer<Account> _account;
    QString _mnemonic;
    QString _cachedPin;
    // When the earliest caching still pending empties the cache.
    QDateTime _cachedPinExpiry;
    std::unique_ptr<DateTimeProvider> _clock;
    ClientSideEncryptionTokenSelector _usbTokenInformation;
    CertificateInformation _encryptionCertificate;
    std::vector<CertificateInformation> _otherCertificates;
    ContextHolder _context;
    SlotsHolder _tokenSlots;

    std::unique_ptr<EncryptionPrompt> _prompt;
    static PromptFactory &defaultPromptFactory();
    // Deletions of a removal still unanswered, and what runs after them.
    int _pendingDeletions = 0;
    std::vector<Continuation> _afterDeletions;
    // Set-up attempts still running; each reports exactly once.
    int _runningInitializations = 0;
    // The server returned a certificate its own key did not sign this many
    // times in the running attempt.
    int _invalidServerKeyCount = 0;
    // The server's public key (PEM) once it was seen to have signed this
    // account's certificate; it vouches for other users' certificates.
    QByteArray _serverPublicKey;
    bool _tokenSetupRunning = false;
};

} // namespace FHX
