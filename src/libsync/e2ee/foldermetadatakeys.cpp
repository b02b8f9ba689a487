// The metadata key of a folder, its checksums, and the recipients of a
// top-level folder, each with the key encrypted for their certificate.

#include "e2ee/foldermetadata.h"

#include "account/account.h"
#include "common/checksums.h"
#include "e2ee/certificateinformation.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptionhelper.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QLoggingCategory>

#include <algorithm>

namespace FHX {

// Manages the key that protects a folder's metadata: creating it, checking it, and wrapping it for
// each recipient of a top-level folder. Adding or removing a recipient makes a new key first and
// then wraps it again for everyone in _folderUsers, so the stored copies follow the current
// _metadataKeyForEncryption. The key for decryption is held apart, because the document last read
// may be under an older key than the next one written. Two separate checks exist: a checksum over
// key and file names for the legacy formats, and a set of key hashes for format 2.
Q_DECLARE_LOGGING_CATEGORY(lcCseMetadata)

QByteArray FolderMetadata::binaryMetadataKeyForEncryption() const
{
    return _metadataKeyForEncryption;
}

QByteArray FolderMetadata::binaryMetadataKeyForDecryption() const
{
    return _metadataKeyForDecryption;
}

// A nested folder returns at once and keeps the key it has; only a top-level folder makes its own.
// The hash of each new key joins the earlier ones in _keyChecksums, which encryptedMetadata writes
// out and verifyMetadataKey consults.
void FolderMetadata::createNewMetadataKeyForEncryption()
{
    if (!_isRootEncryptedFolder) {
        return;
    }
    _metadataKeyForEncryption = EncryptionHelper::generateRandom(16);
    if (!_metadataKeyForEncryption.isEmpty()) {
        _keyChecksums.insert(calcSha256(_metadataKeyForEncryption));
    }
}

// Hashes the mnemonic without its spaces, then the encrypted file names, then the key. The names
// come from _files, so that list must be complete before the call. The legacy reader and writer
// both pass the key in its encrypted text form, not the raw key, and the two sides have to agree
// on that.
QByteArray FolderMetadata::computeMetadataKeyChecksum(const QByteArray &metadataKey) const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QString mnemonic = _account->e2e() ? _account->e2e()->getMnemonic() : QString();
    hash.addData(mnemonic.remove(QLatin1Char(' ')).toUtf8());

    QStringList names;
    names.reserve(_files.size());
    for (const auto &file : _files) {
        names.append(file.encryptedFilename);
    }
    // Sorting makes the result independent of the order of _files: entries "b", "a" and entries
    // "a", "b" give the same checksum.
    std::sort(names.begin(), names.end());
    for (const auto &name : std::as_const(names)) {
        hash.addData(name.toUtf8());
    }
    hash.addData(metadataKey);
    return hash.result().toHex();
}

bool FolderMetadata::checkMetadataKeyChecksum(const QByteArray &metadataKey, const QByteArray &metadataKeyChecksum) const
{
    return computeMetadataKeyChecksum(metadataKey) == metadataKeyChecksum;
}

// Legacy versions pass here, as their reader relies on checkMetadataKeyChecksum. For format 2 the
// key needs at least 16 bytes, and the first 16 are hashed, the length
// createNewMetadataKeyForEncryption generates. With no hashes known there is nothing to compare,
// and a key of sufficient length is accepted.
bool FolderMetadata::verifyMetadataKey(const QByteArray &metadataKey) const
{
    if (_existingMetadataVersion < MetadataVersion::Version2_0) {
        return true;
    }
    if (metadataKey.size() < 16) {
        return false;
    }
    return _keyChecksums.isEmpty() || _keyChecksums.contains(calcSha256(metadataKey.left(16)));
}

// An empty result stands for every failure, a missing encryption object included, and the error
// has been reported by then. Callers have to test for it before storing the value.
QByteArray FolderMetadata::encryptDataWithPublicKey(const QByteArray &binaryDataToEncrypt, const CertificateInformation &certificateInformation) const
{
    ClientSideEncryption *e2e = _account->e2e();
    std::optional<QByteArray> encrypted;
    if (e2e) {
        encrypted = EncryptionHelper::encryptStringAsymmetric(certificateInformation, e2e->paddingMode(), *e2e, binaryDataToEncrypt);
    }
    if (!encrypted || encrypted->isEmpty()) {
        qCWarning(lcCseMetadata) << "fail to encryptDataWithPublicKey";
        reportEncryptionError();
        return {};
    }
    return *encrypted;
}

// The fingerprint selects the certificate whose private key is used. Besides metadata keys this
// also unwraps the keys of dropped files. The result still carries a Base64 layer, which the
// callers take off.
QByteArray FolderMetadata::decryptDataWithPrivateKey(const QByteArray &base64Data, const QByteArray &certificateFingerprint) const
{
    ClientSideEncryption *e2e = _account->e2e();
    std::optional<QByteArray> decrypted;
    if (e2e) {
        const CertificateInformation certificate = e2e->getCertificateInformationByFingerprint(certificateFingerprint);
        decrypted = EncryptionHelper::decryptStringAsymmetric(certificate, e2e->paddingMode(), *e2e, base64Data);
    }
    if (!decrypted || decrypted->isEmpty()) {
        qCWarning(lcCseMetadata) << "ERROR. Could not decrypt the metadata key";
        reportEncryptionError();
        return {};
    }
    return *decrypted;
}

bool FolderMetadata::addUser(const QString &userId, const QSslCertificate &certificate, CertificateType certificateType)
{
    if (!_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Could not add a folder user to a non top level folder.";
        return false;
    }
    const int kind = certificateType == CertificateType::HardwareCertificate ? CertificateInformation::HardwareTokenKind
                                                                              : CertificateInformation::SoftwareKind;
    const CertificateInformation certificateInformation(kind, QByteArray(), QSslCertificate(certificate));
    if (userId.isEmpty() || certificate.isNull() || !certificateInformation.canEncrypt()) {
        qCWarning(lcCseMetadata) << "Could not add a folder user. Invalid userId or certificate." << userId
                                 << (certificate.isNull() ? "user certificate is invalid" : "user certificate is valid")
                                 << (certificateInformation.canEncrypt() ? "certificate of share receiver user can encrypt"
                                                                         : "certificate of share receiver user cannot encrypt");
        return false;
    }

    // The new key has to exist before anything is wrapped. Since it replaces the key for all
    // recipients, the call to updateUsersEncryptedMetadataKey below must follow, or the others
    // would hold copies of the previous key.
    createNewMetadataKeyForEncryption();
    FolderUser user;
    user.userId = userId;
    user.certificatePem = certificate.toPem();
    user.encryptedMetadataKey = encryptDataWithPublicKey(_metadataKeyForEncryption, certificateInformation);
    // An existing userId is overwritten, so adding a user again replaces the stored certificate.
    _folderUsers[userId] = user;
    updateUsersEncryptedMetadataKey();
    return true;
}

bool FolderMetadata::removeUser(const QString &userId)
{
    if (!_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Could not add remove folder user from a non top level folder.";
        return false;
    }
    if (userId.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not remove a folder user. Invalid userId.";
        return false;
    }
    // A new key keeps the copy held by the removed user from opening documents written later. The
    // user leaves the map before the update, so the new key is not wrapped for them. An unknown
    // userId still changes the key and returns true.
    createNewMetadataKeyForEncryption();
    _folderUsers.remove(userId);
    updateUsersEncryptedMetadataKey();
    return true;
}

void FolderMetadata::updateUsersEncryptedMetadataKey()
{
    if (!_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Could not update folder users in a non top level folder.";
        return;
    }
    if (_metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not update folder users with empty metadataKey!";
        return;
    }
    // Each recipient's certificate is rebuilt from the stored PEM text, so a changed
    // certificatePem takes effect at the next run of this loop.
    for (auto it = _folderUsers.begin(); it != _folderUsers.end(); ++it) {
        const CertificateInformation certificateInformation(CertificateInformation::SoftwareKind, QByteArray(),
            QSslCertificate(it->certificatePem, QSsl::Pem));
        const QByteArray encrypted = encryptDataWithPublicKey(_metadataKeyForEncryption, certificateInformation);
        if (encrypted.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not update folder users with empty encryptedMetadataKey!";
            continue;
        }
        it->encryptedMetadataKey = encrypted;
    }
}

// Changes the certificate text alone. The wrapped key stays as it was until
// updateUsersEncryptedMetadataKey runs.
void FolderMetadata::updateSelfCertificate()
{
    const QByteArray ownPem = _account->e2e() ? _account->e2e()->getCertificate().toPem() : QByteArray();
    for (auto it = _folderUsers.begin(); it != _folderUsers.end(); ++it) {
        if (it->userId == _account->davUser()) {
            it->certificatePem = ownPem;
        }
    }
}

} // namespace FHX
