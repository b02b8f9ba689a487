/*
 * Finds the certificates on PKCS#11 tokens that are meant for e-mail protection and picks one to
 * encrypt with. A search runs in two steps: a pool thread reads the tokens into a Discovery value,
 * then a continuation on the selector's thread applies it. Applying may replace the list and then
 * choose the newest certificate that passes verification. The choice is kept as a fingerprint
 * only, and a failure is signalled after the result has been applied.
 */
#include "e2ee/clientsideencryptiontokenselector.h"

#include "account/account.h"
#include "e2ee/tokenmodule.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDateTime>
#include <QtCore/QScopeGuard>
#include <QtCore/QThreadPool>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslCertificateExtension>
#include <QtNetwork/QSslError>

#include <libp11.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <memory>

namespace FHX {

Q_LOGGING_CATEGORY(lcCseSelector, "stratovel.sync.clientsideencryption.selector", QtInfoMsg)

namespace {

    // Removes the oldest error from OpenSSL's queue, which is kept per thread, so it must be
    // called on the thread where the operation failed. Gives an empty result when no reason is
    // known.
    QByteArray lastReason()
    {
        return QByteArray(ERR_reason_error_string(ERR_get_error()));
    }

    // The 32 digest bytes become 44 base64 characters. Fingerprints are compared as such strings,
    // so the encoding must stay the same wherever one is produced.
    QByteArray fingerprintOf(const QSslCertificate &certificate)
    {
        return certificate.digest(QCryptographicHash::Sha256).toBase64();
    }

    bool hasEmailProtectionUsage(const QSslCertificate &certificate)
    {
        bool found = false;
        for (const auto &extension : certificate.extensions()) {
            qCDebug(lcCseSelector) << "extension:" << (extension.isCritical() ? "is critical" : "")
                                   << (extension.isSupported() ? "is supported" : "") << extension.name()
                                   << extension.value() << extension.oid();
            if (extension.oid() != QStringLiteral("2.5.29.37")) {
                continue;
            }
            for (const auto &usage : extension.value().toList()) {
                qCDebug(lcCseSelector) << "EKU:" << usage;
                if (!found && usage.toString() == QStringLiteral("E-mail Protection")) {
                    found = true;
                }
            }
        }
        return found;
    }

} // namespace

// What one discovery found; built on the pool thread, applied on the
// selector's thread.
struct ClientSideEncryptionTokenSelector::Discovery
{
    // Can be set together with replacesList: when reading breaks off midway, the certificates
    // found so far still replace the list, but no choice is made. A failure before any token is
    // read leaves the old list in place.
    bool failed = false;
    // Whether the list of this discovery replaces the selector's.
    bool replacesList = false;
    // Whether the choice runs over the new list.
    bool choose = false;
    // One QVariantMap per accepted certificate, sorted by "validSince" with the latest first. The
    // choice relies on this order.
    QVariantList certificates;
};

ClientSideEncryptionTokenSelector::ClientSideEncryptionTokenSelector(QObject *parent)
    : QObject(parent)
{
}

ClientSideEncryptionTokenSelector::~ClientSideEncryptionTokenSelector() = default;

bool ClientSideEncryptionTokenSelector::isSetup() const
{
    return !_sha256Fingerprint.isEmpty();
}

QByteArray ClientSideEncryptionTokenSelector::sha256Fingerprint() const
{
    return _sha256Fingerprint;
}

void ClientSideEncryptionTokenSelector::clear()
{
    _discoveredCertificates.clear();
    _sha256Fingerprint.clear();
}

QVariantList ClientSideEncryptionTokenSelector::discoveredCertificates() const
{
    return _discoveredCertificates;
}

// Setting the same value again is silent. Only the fingerprint signal is sent here; isSetupChanged
// comes from processDiscoveredCertificates().
void ClientSideEncryptionTokenSelector::setSha256Fingerprint(const QByteArray &sha256Fingerprint)
{
    if (_sha256Fingerprint == sha256Fingerprint) {
        return;
    }
    _sha256Fingerprint = sha256Fingerprint;
    Q_EMIT sha256FingerprintChanged();
}

// Passing this as the context makes the continuation run on the selector's thread, which therefore
// needs a running event loop. The list and fingerprint are already updated when failedToInitialize
// is emitted.
QFuture<void> ClientSideEncryptionTokenSelector::searchForCertificates(const AccountPtr &account)
{
    // The task keeps its own reference so the account outlives the discovery.
    QFuture<Discovery> discovery = QtConcurrent::run(QThreadPool::globalInstance(), [account] {
        return discoverCertificates(account);
    });
    return discovery.then(this, [this, account](const Discovery &result) {
        applyDiscovery(result);
        if (result.failed) {
            Q_EMIT failedToInitialize(account);
        }
    });
}

// Being static, it can hand back its findings only through the returned value, which keeps the
// selector's members out of reach of the pool thread. Each early return reports how far it got
// through the flags set up to that point.
ClientSideEncryptionTokenSelector::Discovery ClientSideEncryptionTokenSelector::discoverCertificates(const AccountPtr &account)
{
    Discovery discovery;
    const auto context = std::unique_ptr<PKCS11_CTX, decltype(&PKCS11_CTX_free)>(PKCS11_CTX_new(), &PKCS11_CTX_free);

    const QString modulePath = account ? account->encryptionHardwareTokenDriverPath() : QString();
    // The path check comes first, so a path it refuses never reaches the library loader. A null
    // account gives an empty path.
    if (!TokenModule::isLoadablePath(modulePath)
        || PKCS11_CTX_load(context.get(), modulePath.toLatin1().constData()) != 0) {
        qCWarning(lcCseSelector) << "loading pkcs11 engine failed:" << lastReason() << modulePath;
        discovery.failed = true;
        return discovery;
    }

    PKCS11_SLOT *slots = nullptr;
    unsigned int slotCount = 0;
    if (PKCS11_enumerate_slots(context.get(), &slots, &slotCount) < 0) {
        qCWarning(lcCseSelector) << "no slots available" << lastReason();
        discovery.failed = true;
        return discovery;
    }
    // Declared after the context, so it runs before the context is freed, as libp11 requires. It
    // also covers each return below.
    const auto releaseSlots = qScopeGuard([&] {
        PKCS11_release_all_slots(context.get(), slots, slotCount);
    });
    if (slotCount == 0) {
        qCWarning(lcCseSelector) << "no tokens found";
        discovery.failed = true;
        return discovery;
    }

    // From here on the old list is given up, even if a later step fails. If there are slots but no
    // initialized token, the result is an empty list and no failure.
    discovery.replacesList = true;
    for (PKCS11_SLOT *slot : TokenModule::initializedTokenSlots(context.get(), slots, slotCount, lcCseSelector())) {
        PKCS11_CERT *certificates = nullptr;
        unsigned int certificateCount = 0;
        if (PKCS11_enumerate_certs(slot->token, &certificates, &certificateCount) != 0) {
            qCWarning(lcCseSelector) << "PKCS11_enumerate_certs failed" << lastReason();
            discovery.failed = true;
            return discovery;
        }

        for (unsigned int j = 0; j < certificateCount; ++j) {
            const PKCS11_CERT &object = certificates[j];
            qCInfo(lcCseSelector) << "certificate metadata:"
                                  << "label:" << object.label;
            qCInfo(lcCseSelector) << "new certificate ID:"
                                  << QByteArray(reinterpret_cast<const char *>(object.id), object.id_len).toBase64();

            const auto bio = std::unique_ptr<BIO, decltype(&BIO_free)>(BIO_new(BIO_s_mem()), &BIO_free);
            if (PEM_write_bio_X509(bio.get(), object.x509) < 1) {
                qCWarning(lcCseSelector) << "PEM_write_bio_X509 failed" << lastReason();
                discovery.failed = true;
                return discovery;
            }
            // The buffer is sized to exactly the bytes waiting in the BIO, so the single read
            // fills it and leaves no uninitialized bytes behind.
            QByteArray pem(static_cast<int>(BIO_ctrl_pending(bio.get())), Qt::Uninitialized);
            BIO_read(bio.get(), pem.data(), pem.size());
            const QSslCertificate certificate(pem, QSsl::Pem);
            const QByteArray fingerprint = fingerprintOf(certificate);
            qCInfo(lcCseSelector) << "newly found certificate"
                                  << "subject:" << certificate.subjectDisplayName()
                                  << "issuer:" << certificate.issuerDisplayName()
                                  << "valid since:" << certificate.effectiveDate()
                                  << "valid until:" << certificate.expiryDate()
                                  << "serial number:" << certificate.serialNumber()
                                  << "SHA256 fingerprint:" << fingerprint;

            if (certificate.isSelfSigned()) {
                qCDebug(lcCseSelector) << "newly found certificate is self signed: goint to ignore it";
                continue;
            }
            if (!hasEmailProtectionUsage(certificate)) {
                qCDebug(lcCseSelector) << "newly found certificate is missing the required EKU extension: Secure Email (1.3.6.1.5.5.7.3.4)";
                continue;
            }

            // The certificate object itself goes into the map as well, because
            // processDiscoveredCertificates() verifies it without going back to the token.
            discovery.certificates.append(QVariantMap{
                {QStringLiteral("label"), QString::fromLatin1(object.label)},
                {QStringLiteral("subject"), certificate.subjectDisplayName()},
                {QStringLiteral("issuer"), certificate.issuerDisplayName()},
                {QStringLiteral("serialNumber"), certificate.serialNumber()},
                {QStringLiteral("validSince"), certificate.effectiveDate()},
                {QStringLiteral("validUntil"), certificate.expiryDate()},
                {QStringLiteral("sha256Fingerprint"), fingerprint},
                {QStringLiteral("certificate"), QVariant::fromValue(certificate)},
            });
            // Sorting after each addition keeps even a partial list in order. Start dates of 2021,
            // 2024 and 2023 end up as 2024, 2023, 2021. The comparison must stay strict, as
            // std::sort requires.
            std::sort(discovery.certificates.begin(), discovery.certificates.end(), [](const QVariant &left, const QVariant &right) {
                return left.toMap().value(QStringLiteral("validSince")).toDateTime()
                    > right.toMap().value(QStringLiteral("validSince")).toDateTime();
            });
        }
    }
    discovery.choose = true;
    return discovery;
}

// The list has to be replaced before the choice, which reads the member and not the discovery.
void ClientSideEncryptionTokenSelector::applyDiscovery(const Discovery &discovery)
{
    if (discovery.replacesList) {
        _discoveredCertificates = discovery.certificates;
    }
    if (discovery.choose) {
        processDiscoveredCertificates();
    }
}

// Takes the first certificate that verifies without errors, which is the newest such one. If the
// 2024 certificate has an error and the 2023 one has none, 2023 is chosen. If none passes, the
// earlier fingerprint stays and no signal is sent.
void ClientSideEncryptionTokenSelector::processDiscoveredCertificates()
{
    for (const auto &entry : std::as_const(_discoveredCertificates)) {
        const QVariantMap certificateData = entry.toMap();
        const auto certificate = certificateData.value(QStringLiteral("certificate")).value<QSslCertificate>();
        if (certificate.isNull()) {
            qCDebug(lcCseSelector) << "null certificate";
            continue;
        }
        const QList<QSslError> errors = QSslCertificate::verify({certificate});
        for (const auto &error : errors) {
            qCInfo(lcCseSelector) << error.errorString();
        }
        if (!errors.isEmpty()) {
            continue;
        }
        const QByteArray fingerprint = fingerprintOf(certificate);
        qCInfo(lcCseSelector) << "selected certificate" << certificateData.value(QStringLiteral("subject")) << "from"
                              << certificateData.value(QStringLiteral("issuer")) << "fingerprint" << fingerprint
                              << "serialNumber" << certificateData.value(QStringLiteral("serialNumber"));
        setSha256Fingerprint(fingerprint);
        // Emitted on each successful choice, even when the same certificate is chosen again and
        // setSha256Fingerprint() stays silent.
        Q_EMIT isSetupChanged();
        return;
    }
}

} // namespace FHX
