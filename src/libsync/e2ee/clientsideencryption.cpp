// The default RSA engine is an OpenSSL 1 interface that OpenSSL 3 keeps as
// deprecated; key contexts still accept it. The switch must come before the
// first OpenSSL header.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "e2ee/clientsideencryption.h"

#include "account/account.h"
#include "core/abstractcredentials.h"
#include "e2ee/encryptionhelper.h"
#include "e2ee/encryptionprompt.h"

#include <QtCore/QFutureWatcher>
#include <QtCore/QLoggingCategory>

#include <openssl/engine.h>

#include <libp11.h>

namespace FHX {

namespace {
    // The threshold is QtInfoMsg, so the qCDebug lines with certificate fingerprints stay silent
    // until debug output is switched on for this category.
    Q_LOGGING_CATEGORY(lcCse, "stratovel.sync.clientsideencryption", QtInfoMsg)

    constexpr int pkcs1Padding = 1;
    // Both values are OpenSSL's own numbers for these RSA paddings. paddingMode() passes them on
    // as plain integers, so they must stay equal to the library's.
    constexpr int oaepPadding = 4;
}

// The prompt factory is asked once, here: changing it later affects only managers built
// afterwards, and without a factory the prompt stays null. The account is still unset at this
// point, so account() gives null until setAccount() runs.
ClientSideEncryption::ClientSideEncryption(QObject *parent)
    : QObject(parent)
    , _clock(std::make_unique<DateTimeProvider>())
    , _prompt(defaultPromptFactory() ? defaultPromptFactory()() : nullptr)
{
}

ClientSideEncryption::~ClientSideEncryption()
{
    // Token certificates point into the slots, and the slots into the
    // context: release them in that order.
    _encryptionCertificate.clear();
    _otherCertificates.clear();
    // The deleter of the slots carries the raw context pointer, so the context must still exist
    // here.
    _tokenSlots.reset();
    _context.reset();
}

void ClientSideEncryption::setAccount(const AccountPtr &account)
{
    _account = account.toWeakRef();
}

AccountPtr ClientSideEncryption::account() const
{
    // Null before setAccount() and once the account is being destroyed. Callers test the result
    // and hold it for as long as they use the account.
    return _account.toStrongRef();
}

// The suffix is joined to the user name before the key is built: user "u1" with "_e2e-private"
// gives "u1_e2e-private", combined with the account's URL and id. If any of these parts changes,
// entries stored earlier are no longer found.
QString ClientSideEncryption::ownEntryKey(const QString &suffix) const
{
    const auto acc = account();
    if (!acc || !acc->credentials()) {
        return {};
    }
    return AbstractCredentials::keychainKey(acc->url().toString(), acc->credentials()->user() + suffix, acc->id());
}

void ClientSideEncryption::setPrompt(std::unique_ptr<EncryptionPrompt> prompt)
{
    _prompt = std::move(prompt);
}

ClientSideEncryption::PromptFactory &ClientSideEncryption::defaultPromptFactory()
{
    // A static inside the function is built on first use, so a program may set the factory early
    // without depending on the order in which globals are initialised.
    static PromptFactory factory;
    return factory;
}

void ClientSideEncryption::setDefaultPromptFactory(PromptFactory factory)
{
    defaultPromptFactory() = std::move(factory);
}

void ClientSideEncryption::setDateTimeProvider(std::unique_ptr<DateTimeProvider> clock)
{
    _clock = std::move(clock);
}

// --- derived values ---

bool ClientSideEncryption::isInitialized() const
{
    // A token counts without a mnemonic, a software identity by its mnemonic alone. Neither the
    // private key nor the certificate is looked at in the software case.
    return useTokenBasedEncryption() || !_mnemonic.isEmpty();
}

bool ClientSideEncryption::canDecrypt() const
{
    return isInitialized();
}

// A token identity can be able to decrypt and still be refused for encryption, because its
// certificate has a say here. A software identity has no such extra condition.
bool ClientSideEncryption::canEncrypt() const
{
    if (!isInitialized()) {
        return false;
    }
    if (useTokenBasedEncryption()) {
        return _encryptionCertificate.canEncrypt();
    }
    return true;
}

bool ClientSideEncryption::userCertificateNeedsMigration() const
{
    return isInitialized() && useTokenBasedEncryption() && _encryptionCertificate.userCertificateNeedsMigration();
}

int ClientSideEncryption::paddingMode() const
{
    return useTokenBasedEncryption() ? pkcs1Padding : oaepPadding;
}

ENGINE *ClientSideEncryption::sslEngine() const
{
    return ENGINE_get_default_RSA();
}

bool ClientSideEncryption::useTokenBasedEncryption() const
{
    if (_encryptionCertificate.getPkcs11PrivateKey() != nullptr) {
        return true;
    }
    // A token whose sessions broke (pulled out and put back) cannot show its
    // key any more, yet it is still the token in use: its next operation
    // fails and sets the token up again, which only happens while it counts.
    return _encryptionCertificate.tokenCertificate() != nullptr && _tokenSlots != nullptr;
}

const CertificateInformation &ClientSideEncryption::getCertificateInformation() const
{
    // This refers to the live member, which setCertificate(), setPrivateKey() and a removal change
    // in place. Code that may trigger a token set-up while using it needs a copy, as in
    // checkEncryptionIsWorking().
    return _encryptionCertificate;
}

CertificateInformation ClientSideEncryption::getCertificateInformationByFingerprint(const QByteArray &fingerprint) const
{
    if (_encryptionCertificate.sha256Fingerprint() == fingerprint) {
        return _encryptionCertificate;
    }
    for (const auto &certificate : _otherCertificates) {
        if (certificate.sha256Fingerprint() == fingerprint) {
            return certificate;
        }
    }
    return {};
}

QSslKey ClientSideEncryption::getPublicKey() const
{
    return _encryptionCertificate.getCertificate().publicKey();
}

QSslCertificate ClientSideEncryption::getCertificate() const
{
    return _encryptionCertificate.getCertificate();
}

const QByteArray &ClientSideEncryption::getPrivateKey() const
{
    return _encryptionCertificate.getPrivateKeyData();
}

QByteArray ClientSideEncryption::certificateSha256Fingerprint() const
{
    return _encryptionCertificate.sha256Fingerprint();
}

const QString &ClientSideEncryption::getMnemonic() const
{
    return _mnemonic;
}

ClientSideEncryptionTokenSelector *ClientSideEncryption::usbTokenInformation()
{
    return &_usbTokenInformation;
}

void ClientSideEncryption::setCertificate(const QSslCertificate &certificate)
{
    // The kind must be worked out before the assignment, since useTokenBasedEncryption() reads the
    // very object that is replaced. The private key data is carried over, so certificate and key
    // can be set one after the other.
    const int kind = useTokenBasedEncryption() ? CertificateInformation::HardwareTokenKind : CertificateInformation::SoftwareKind;
    _encryptionCertificate = CertificateInformation(kind, _encryptionCertificate.getPrivateKeyData(), QSslCertificate(certificate));
}

void ClientSideEncryption::setPrivateKey(const QByteArray &privateKey)
{
    const int kind = useTokenBasedEncryption() ? CertificateInformation::HardwareTokenKind : CertificateInformation::SoftwareKind;
    _encryptionCertificate = CertificateInformation(kind, privateKey, QSslCertificate(_encryptionCertificate.getCertificate()));
}

void ClientSideEncryption::setMnemonic(const QString &mnemonic)
{
    // Qt compares a null and an empty string as equal, so clearing a mnemonic that is already
    // empty emits nothing. Otherwise both signals go out, because canEncrypt() and canDecrypt()
    // are derived from this value.
    if (_mnemonic == mnemonic) {
        return;
    }
    _mnemonic = mnemonic;
    Q_EMIT canEncryptChanged();
    Q_EMIT canDecryptChanged();
}

void ClientSideEncryption::migrateCertificate()
{
    _usbTokenInformation.clear();
}

bool ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(const QByteArray &errorText)
{
    // The colons are part of the match: OpenSSL separates the fields of an error line with them,
    // so a marker fits a whole field. "x:Device removed:y" matches, "x:Device removed" at the end
    // of the text does not.
    static const QByteArray resetMarkers[] = {
        QByteArrayLiteral(":Device removed:"),
        QByteArrayLiteral(":Session handle invalid:"),
        QByteArrayLiteral(":Object handle invalid:"),
    };
    for (const auto &marker : resetMarkers) {
        if (errorText.contains(marker)) {
            return true;
        }
    }
    return false;
}

// --- set-up ---

void ClientSideEncryption::initialize(QWidget *settingsDialog)
{
    qCInfo(lcCse) << "Initializing";
    // Counted before the first check, so that the early exits below can report through
    // finishInitialization(), which ignores outcomes while the count is 0.
    ++_runningInitializations;
    _invalidServerKeyCount = 0;

    const auto acc = account();
    if (!acc) {
        qCWarning(lcCse) << "No account to set up end-to-end encryption for";
        finishInitialization(false);
        return;
    }
    if (!acc->capabilities().clientSideEncryptionAvailable()) {
        qCInfo(lcCse) << "No Client side encryption available on server.";
        finishInitialization(false);
        return;
    }
    // Every own entry of the credential store is named after the credentials'
    // user: without credentials there is nothing to read or write.
    if (!acc->credentials()) {
        qCWarning(lcCse) << "The account has no credentials yet: end-to-end encryption cannot be set up";
        finishInitialization(false);
        return;
    }

    // The software path only starts the first read of the credential store and returns. The
    // outcome is reported later by a step of that chain.
    if (!acc->enforceUseHardwareTokenEncryption()) {
        fetchCertificateFromKeyChain();
        return;
    }

    addExtraRootCertificates();
    if (_usbTokenInformation.isSetup()) {
        // The attempt is handed over, so its count is given back first, as
        // completeHardwareTokenInitialization() also does.
        --_runningInitializations;
        initializeHardwareTokenEncryption(settingsDialog);
        return;
    }
    if (acc->e2eEncryptionKeysGenerationAllowed() && acc->askUserForMnemonic()) {
        Q_EMIT startingDiscoveryEncryptionUsbToken();
        auto *watcher = new QFutureWatcher<void>(this);
        // Connected before setFuture(), so a search that ends at once is still noticed. With this
        // object as context, the lambda does not run after its destruction.
        connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, settingsDialog] {
            completeHardwareTokenInitialization(settingsDialog);
            watcher->deleteLater();
            Q_EMIT finishedDiscoveryEncryptionUsbToken();
        });
        watcher->setFuture(_usbTokenInformation.searchForCertificates(acc));
        return;
    }
    finishInitialization(false);
}

void ClientSideEncryption::completeHardwareTokenInitialization(QWidget *settingsDialog)
{
    --_runningInitializations;
    if (_usbTokenInformation.isSetup()) {
        initializeHardwareTokenEncryption(settingsDialog);
        return;
    }
    // The count is taken back because finishInitialization() drops an outcome at 0. For a single
    // attempt it goes 1, 0, 1 and then 0 again, with one signal.
    ++_runningInitializations;
    finishInitialization(false);
}

void ClientSideEncryption::finishInitialization(bool isNewMnemonicGenerated)
{
    // The count allows attempts to overlap: with two running, two outcomes are signalled and a
    // third is dropped with a warning.
    if (_runningInitializations <= 0) {
        // Only one outcome per attempt reaches the listeners.
        qCWarning(lcCse) << "A set-up outcome arrived after the attempt had ended:" << isNewMnemonicGenerated;
        return;
    }
    // Lowered before the signal, so a listener that calls initialize() from its slot starts from a
    // settled count.
    --_runningInitializations;
    Q_EMIT initializationFinished(isNewMnemonicGenerated);
}

// This deletes the stored identity, so it suits failures that make the entries worthless. A store
// that merely cannot be read ends through finishInitialization() instead, see
// stopOnUnreadableStore().
void ClientSideEncryption::failedToInitialize()
{
    // The listeners hear of the failure once the entries are gone, so a new
    // attempt they start meets no deletion still under way.
    forgetSensitiveDataThen([this] {
        finishInitialization(false);
    });
}

// A round trip with random data: encrypt with the certificate, decrypt with the private key,
// compare. It reports its result only by return value and leaves ending the set-up attempt to the
// caller.
bool ClientSideEncryption::checkEncryptionIsWorking(const CertificateInformation &certificateInfo)
{
    qCInfo(lcCse) << "check encryption is working before enabling end-to-end encryption feature";
    const QByteArray data = EncryptionHelper::generateRandom(64);
    // An empty result means that no random data could be produced. Going on would compare empty
    // with empty and prove nothing.
    if (data.isEmpty()) {
        qCWarning(lcCse) << "encryption error";
        return false;
    }
    // The token set-up may replace the certificate information during a retry;
    // work on a copy.
    const CertificateInformation certificate = certificateInfo;
    const auto encrypted = EncryptionHelper::encryptStringAsymmetric(certificate, paddingMode(), *this, data);
    if (!encrypted) {
        qCWarning(lcCse) << "encryption error";
        return false;
    }
    qCDebug(lcCse) << "encryption is working with" << certificate.sha256Fingerprint();
    const auto decrypted = EncryptionHelper::decryptStringAsymmetric(certificate, paddingMode(), *this, *encrypted);
    if (!decrypted) {
        qCWarning(lcCse) << "encryption error";
        return false;
    }
    qCDebug(lcCse) << "decryption is working with" << certificate.sha256Fingerprint();
    // The decrypted value is decoded from base64 before the comparison, so the check passes only
    // when it decodes to the same 64 random bytes.
    if (QByteArray::fromBase64(*decrypted) != data) {
        qCInfo(lcCse) << "recovered data does not match the initial data after encryption and decryption of it";
        return false;
    }
    qCInfo(lcCse) << "end-to-end encryption is working with" << certificate.sha256Fingerprint();
    return true;
}

} // namespace FHX
