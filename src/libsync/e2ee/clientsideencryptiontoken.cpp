// The key manager's hardware-token mode: the certificate and its private key
// stay on a PKCS#11 token, reached through libp11 after a login with the
// user's PIN.

#include "e2ee/clientsideencryption.h"

#include "account/account.h"
#include "e2ee/encryptionprompt.h"
#include "e2ee/tokenmodule.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QScopeGuard>
#include <QtCore/QTimer>

#include <libp11.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <memory>

namespace FHX {

namespace {
    Q_LOGGING_CATEGORY(lcCse, "stratovel.sync.clientsideencryption", QtInfoMsg)

    constexpr int pinCacheMilliseconds = 24 * 60 * 60 * 1000;

    // Takes the oldest entry off OpenSSL's error queue, so a second call reports the next error,
    // not the same one. With an empty queue or an unknown reason the string is null and the result
    // is an empty QByteArray.
    QByteArray lastReason()
    {
        return QByteArray(ERR_reason_error_string(ERR_get_error()));
    }
}

// libp11 needs the same context and the same count that the enumeration gave, so the deleter
// carries both. The context must therefore still be alive when this runs.
void ClientSideEncryption::SlotsDeleter::operator()(PKCS11_slot_st *slots) const
{
    qCWarning(lcCse) << "destructor" << slots << context;
    if (slots) {
        qCWarning(lcCse) << "destructor" << slots << context;
        PKCS11_release_all_slots(context, slots, count);
    }
}

void ClientSideEncryption::ContextDeleter::operator()(PKCS11_ctx_st *context) const
{
    PKCS11_CTX_free(context);
}

void ClientSideEncryption::releaseTokenState()
{
    // The certificates point into the slots, the slots into the context.
    _encryptionCertificate.clear();
    _otherCertificates.clear();
    _tokenSlots.reset();
    _context.reset();
}

// For example, a PIN cached on Monday at 9:00 sets the expiry to Tuesday at 9:00. Another one
// cached on Monday at 15:00 replaces the PIN but leaves that expiry alone.
void ClientSideEncryption::cacheTokenPin(const QString &pin)
{
    // Every caching starts a day of its own and none is cut short, so the
    // earliest day still running is the one that ends the cache.
    const QDateTime now = _clock->currentDateTime();
    if (!_cachedPinExpiry.isValid() || _cachedPinExpiry <= now) {
        _cachedPinExpiry = now.addMSecs(pinCacheMilliseconds);
    }
    _cachedPin = pin;
    // The timer lets go of the PIN even when no set-up asks for it again; the
    // clock decides at each use, since a suspended machine stops the timer.
    QTimer::singleShot(pinCacheMilliseconds, this, [this] {
        _cachedPin.clear();
    });
}

// Returns an empty string when there is no usable PIN, which the login loop takes as the signal to
// prompt. The comparison includes the expiry moment itself, matching cacheTokenPin(), which starts
// a new day at that same moment.
QString ClientSideEncryption::cachedTokenPin()
{
    if (!_cachedPin.isEmpty() && _cachedPinExpiry.isValid() && _clock->currentDateTime() >= _cachedPinExpiry) {
        qCInfo(lcCse) << "The cached token PIN is a day old: asking for it again";
        _cachedPin.clear();
    }
    return _cachedPin;
}

// Setting an equal certificate emits nothing. The migration state has to be read before the move
// overwrites the old certificate, since its signal is sent only when the two states differ.
void ClientSideEncryption::setEncryptionCertificate(CertificateInformation certificateInfo)
{
    if (_encryptionCertificate == certificateInfo) {
        return;
    }
    const bool neededMigration = _encryptionCertificate.userCertificateNeedsMigration();
    _encryptionCertificate = std::move(certificateInfo);
    Q_EMIT canEncryptChanged();
    Q_EMIT canDecryptChanged();
    if (_encryptionCertificate.userCertificateNeedsMigration() != neededMigration) {
        Q_EMIT userCertificateNeedsMigrationChanged();
    }
}

// Stores the selector's fingerprint, not one computed from the certificate in use. Without an
// account nothing is stored.
void ClientSideEncryption::saveCertificateIdentification() const
{
    if (const auto acc = account()) {
        acc->setEncryptionCertificateFingerprint(_usbTokenInformation.sha256Fingerprint());
    }
}

// Loads the driver, logs in to each initialized token, collects the certificates that are not
// self-signed, and adopts the one matching the selector's fingerprint. The new context and slots
// stay in local holders until the chosen certificate is accepted, so an early return releases
// them.
void ClientSideEncryption::initializeHardwareTokenEncryption(QWidget *settingsDialog)
{
    // A PIN dialog runs a nested event loop, and an operation retried in it
    // could start a second set-up that releases the slots the first one still
    // works with. The first one finishes alone.
    if (_tokenSetupRunning) {
        qCWarning(lcCse) << "A hardware token set-up is already running";
        return;
    }
    _tokenSetupRunning = true;
    ++_runningInitializations;

    // Declaration order matters here: locals are destroyed in reverse, so the guard runs first,
    // then the slots are released, and the context they depend on is freed last.
    ContextHolder context(PKCS11_CTX_new());
    releaseTokenState();
    SlotsHolder slotsHolder(nullptr, SlotsDeleter{context.get(), 0});
    // A set slotsHolder at scope exit means the set-up did not succeed, because success moves it
    // into _tokenSlots and leaves it null. The guard then drops the certificates only in the first
    // case, but resets the running flag in both.
    const auto cleanUp = qScopeGuard([this, &slotsHolder] {
        // Token certificates taken from slots that are released now must not
        // stay behind.
        if (slotsHolder) {
            if (_encryptionCertificate.tokenCertificate()) {
                _encryptionCertificate.clear();
            }
            _otherCertificates.clear();
        }
        _tokenSetupRunning = false;
    });

    const auto acc = account();
    const QString modulePath = acc ? acc->encryptionHardwareTokenDriverPath() : QString();
    if (!TokenModule::isLoadablePath(modulePath) || PKCS11_CTX_load(context.get(), modulePath.toLatin1().constData()) != 0) {
        qCWarning(lcCse) << "loading pkcs11 engine failed:" << lastReason();
        failedToInitialize();
        return;
    }

    PKCS11_SLOT *slots = nullptr;
    unsigned int slotCount = 0;
    if (PKCS11_enumerate_slots(context.get(), &slots, &slotCount) < 0) {
        qCWarning(lcCse) << "no slots available" << lastReason();
        failedToInitialize();
        return;
    }
    // Replaces the empty holder together with its deleter, whose count was 0 until now. From here
    // on each return path releases the enumerated slots.
    slotsHolder = SlotsHolder(slots, SlotsDeleter{context.get(), slotCount});

    std::vector<CertificateInformation> collected;
    for (PKCS11_SLOT *slot : TokenModule::initializedTokenSlots(context.get(), slots, slotCount, lcCse())) {
        if (PKCS11_open_session(slot, 0) != 0) {
            qCWarning(lcCse) << "PKCS11_open_session failed" << lastReason();
            failedToInitialize();
            return;
        }
        int loggedIn = 0;
        if (PKCS11_is_logged_in(slot, 0, &loggedIn) != 0) {
            qCWarning(lcCse) << "PKCS11_is_logged_in failed" << lastReason();
            failedToInitialize();
            return;
        }

        QString pin;
        bool typed = false;
        // Repeats until a login succeeds or the user gives up. A rejected PIN is removed from the
        // cache, so the next round prompts instead of trying it again. With two tokens, the PIN
        // typed for the first is tried on the second without a prompt, and only a rejection there
        // brings up the dialog.
        while (true) {
            pin = cachedTokenPin();
            if (pin.isEmpty()) {
                //: Keep it short: the title must be shorter than the label.
                const auto answer = _prompt ? _prompt->askForPin(settingsDialog, tr("Input PIN code"), tr("Enter Certificate USB Token PIN:"))
                                           : std::nullopt;
                // A missing prompt, a cancelled dialog and an empty PIN all end here. This is the
                // only way out of the loop without a login.
                if (!answer || answer->isEmpty()) {
                    qCWarning(lcCse) << "an USER pin is required";
                    finishInitialization(false);
                    return;
                }
                pin = *answer;
                typed = true;
            }
            if (PKCS11_login(slot, 0, pin.toLatin1().constData()) == 0) {
                break;
            }
            if (_prompt) {
                _prompt->showPinRejected(settingsDialog, tr("Invalid PIN. Login failed"),
                    tr("Login to the token failed after providing the user PIN. It may be invalid or wrong. Please try again!"));
            }
            _cachedPin.clear();
        }

        if (PKCS11_is_logged_in(slot, 0, &loggedIn) != 0) {
            qCWarning(lcCse) << "PKCS11_is_logged_in failed" << lastReason();
            _cachedPin.clear();
            failedToInitialize();
            return;
        }
        if (!loggedIn) {
            qCWarning(lcCse) << "PKCS11_is_logged_in says user is not logged in, expected to be logged in";
            _cachedPin.clear();
            failedToInitialize();
            return;
        }
        // Caching waits until the token has confirmed the login, so a mistyped PIN is not kept. A
        // PIN that came from the cache is not cached again, which would start another timer.
        if (typed) {
            cacheTokenPin(pin);
        }

        PKCS11_CERT *certificates = nullptr;
        unsigned int certificateCount = 0;
        if (PKCS11_enumerate_certs(slot->token, &certificates, &certificateCount) != 0) {
            qCWarning(lcCse) << "PKCS11_enumerate_certs failed" << lastReason();
            failedToInitialize();
            return;
        }
        for (unsigned int j = 0; j < certificateCount; ++j) {
            PKCS11_CERT *object = &certificates[j];
            const auto bio = std::unique_ptr<BIO, decltype(&BIO_free)>(BIO_new(BIO_s_mem()), &BIO_free);
            if (PEM_write_bio_X509(bio.get(), object->x509) < 1) {
                qCWarning(lcCse) << "PEM_write_bio_X509 failed" << lastReason();
                failedToInitialize();
                return;
            }
            char *data = nullptr;
            // The pointer refers to the BIO's own buffer. QByteArray copies the bytes, so the
            // certificate does not depend on the BIO, which is freed at the end of this iteration.
            const long size = BIO_get_mem_data(bio.get(), &data);
            QSslCertificate certificate(QByteArray(data, static_cast<qsizetype>(size)), QSsl::Pem);
            // This test comes before the key lookup on purpose: a self-signed certificate without
            // a key is skipped, while any other certificate without one fails the whole set-up.
            if (certificate.isSelfSigned()) {
                qCDebug(lcCse) << "newly found certificate is self signed: goint to ignore it";
                continue;
            }
            PKCS11_KEY *key = PKCS11_find_key(object);
            if (!key) {
                qCWarning(lcCse) << "PKCS11_find_key failed" << lastReason();
                failedToInitialize();
                return;
            }
            const QByteArray fingerprint = certificate.digest(QCryptographicHash::Sha256).toBase64();
            qCDebug(lcCse) << "checking the type of the key associated to the certificate" << fingerprint;
            qCDebug(lcCse) << "key type" << Qt::hex << PKCS11_get_key_type(key) << key;

            CertificateInformation information(object, std::move(certificate));
            // Validation errors are only logged; the certificate is collected all the same.
            for (const auto &error : information.verify()) {
                qCInfo(lcCse) << "certificate validation error" << error;
            }
            collected.push_back(std::move(information));
        }
    }

    const QByteArray chosenFingerprint = _usbTokenInformation.sha256Fingerprint();
    // Only the first match is tried. With A, B and C collected and B's fingerprint chosen, A is
    // skipped, B is adopted or fails the set-up, and C is not looked at. Without a chosen
    // fingerprint, A is taken.
    for (const auto &candidate : collected) {
        if (!chosenFingerprint.isEmpty() && chosenFingerprint != candidate.sha256Fingerprint()) {
            qCDebug(lcCse) << "skipping certificate from"
                           << "with fingerprint" << candidate.sha256Fingerprint() << "different from" << chosenFingerprint;
            continue;
        }
        _otherCertificates = collected;
        setEncryptionCertificate(candidate);
        // The trial encryption runs only for a certificate that can encrypt; one that cannot is
        // accepted without it.
        if (!_encryptionCertificate.canEncrypt() || checkEncryptionIsWorking(_encryptionCertificate)) {
            // Ownership moves to the members before the public key is sent. The emptied
            // slotsHolder also tells the guard to keep the certificates just set.
            _tokenSlots = std::move(slotsHolder);
            _context = std::move(context);
            sendPublicKey();
            return;
        }
        qCWarning(lcCse) << "encryption is not properly setup";
        failedToInitialize();
        return;
    }
    // Reached when nothing was collected, for instance with no initialized token, or when no
    // certificate has the chosen fingerprint.
    failedToInitialize();
}

} // namespace FHX
