// The metadata documents of formats 1.0 and 1.2, still read from older
// folders and written while the server offers nothing newer, and the
// detection of a document's format.

#include "e2ee/foldermetadata.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptionhelper.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>

#include <algorithm>

namespace FHX {

// Detects which format a metadata document has, and reads and writes the two legacy formats.
// Reading unwraps the metadata key, decrypts the file entries one by one into _files and finally
// compares a checksum that depends on those entries. Writing goes the opposite way from the same
// members and records in _encryptedMetadataVersion which format came out. Each file entry is
// encrypted by itself here, and the document carries a checksum but no signature. A document
// counts as read only once _isMetadataValid is set at the end of the reader.
Q_DECLARE_LOGGING_CATEGORY(lcCseMetadata)

namespace {

// Versions occur both as JSON strings and as numbers. A number gets one decimal, so 1.2 becomes
// "1.2" and 2 becomes "2.0"; a string is returned unchanged, which is why the caller also compares
// with "2". Any other JSON type gives an empty text.
QString versionText(const QJsonValue &value)
{
    if (value.isString()) {
        return value.toString();
    }
    if (value.isDouble()) {
        return QString::number(value.toDouble(), 'f', 1);
    }
    return {};
}

} // namespace

FolderMetadata::MetadataVersion FolderMetadata::setupVersionFromExistingMetadata(const QByteArray &metadata)
{
    const QJsonDocument doc = documentFromReply(metadata);
    // The legacy writer puts the version inside the "metadata" object, the format 2 writer at the
    // top level. The inner one is looked at first and wins when both are present.
    const QJsonObject metadataObject = doc[QStringLiteral("metadata")].toObject();
    QString version;
    if (metadataObject.contains(QStringLiteral("version"))) {
        version = versionText(metadataObject[QStringLiteral("version")]);
    } else if (doc.object().contains(QStringLiteral("version"))) {
        version = versionText(doc[QStringLiteral("version")]);
    }
    if (version == QStringLiteral("1.2")) {
        return MetadataVersion::Version1_2;
    }
    if (version == QStringLiteral("2.0") || version == QStringLiteral("2")) {
        return MetadataVersion::Version2_0;
    }
    if (version == QStringLiteral("2.1")) {
        return MetadataVersion::Version2_1;
    }
    // A missing version and any text not matched above end up here, "1.0" among them.
    return MetadataVersion::Version1;
}

QByteArray FolderMetadata::encryptJsonObject(const QByteArray &obj, QByteArray pass) const
{
    return EncryptionHelper::encryptStringSymmetric(pass, obj);
}

QByteArray FolderMetadata::decryptJsonObject(const QByteArray &encryptedJsonBlob, const QByteArray &pass) const
{
    return EncryptionHelper::decryptStringSymmetric(pass, encryptedJsonBlob);
}

void FolderMetadata::setupExistingMetadataLegacy(const QByteArray &metadata)
{
    qCDebug(lcCseMetadata) << "Setting up legacy existing metadata version" << _existingMetadataVersion
                           << QJsonDocument::fromJson(metadata).toJson(QJsonDocument::Compact);

    const QJsonDocument doc = documentFromReply(metadata);
    const QJsonObject metadataObject = doc[QStringLiteral("metadata")].toObject();
    // Cleared so that the tests below show whether this document yielded a key, not whether an
    // earlier one did.
    _metadataKeyForDecryption.clear();

    ClientSideEncryption *e2e = _account->e2e();
    const QByteArray fingerprint = e2e ? e2e->certificateSha256Fingerprint() : QByteArray();
    const QByteArray metadataKeyText = metadataObject[QStringLiteral("metadataKey")].toString().toUtf8();
    if (!metadataKeyText.isEmpty()) {
        const QByteArray decrypted = decryptDataWithPrivateKey(metadataKeyText, fingerprint);
        if (!decrypted.isEmpty()) {
            // The writer encodes the key in Base64 twice before encryption, and the decrypted
            // value comes back with one layer more, hence three decodings. For a 16-byte key that
            // is 44 characters, then 32, then 24, then the 16 bytes.
            _metadataKeyForDecryption = QByteArray::fromBase64(QByteArray::fromBase64(QByteArray::fromBase64(decrypted)));
        }
    }

    // Version1 documents may hold their key in a "metadataKeys" object instead of the single
    // "metadataKey". The fallback is limited to that version: a 1.2 document whose "metadataKey"
    // cannot be used fails at the check further down.
    if (_metadataKeyForDecryption.isEmpty() && _existingMetadataVersion == MetadataVersion::Version1) {
        qCDebug(lcCseMetadata) << "Migrating from" << _existingMetadataVersion << "to" << latestSupportedMetadataVersion();
        const QJsonObject metadataKeys = metadataObject[QStringLiteral("metadataKeys")].toObject();
        if (metadataKeys.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not migrate. No metadata keys found!";
            reportEncryptionError();
            return;
        }
        QStringList indices = metadataKeys.keys();
        std::sort(indices.begin(), indices.end());
        const QString last = indices.last();
        const QByteArray value = metadataKeys[last].toString().toUtf8();
        if (!last.isEmpty() && !value.isEmpty()) {
            const QByteArray decrypted = decryptDataWithPrivateKey(value, fingerprint);
            if (!decrypted.isEmpty()) {
                // One decoding fewer than for "metadataKey": keys in this object were encoded once
                // before encryption, so a 16-byte key goes from 32 characters to 24 and then to 16
                // bytes.
                _metadataKeyForDecryption = QByteArray::fromBase64(QByteArray::fromBase64(decrypted));
            }
        }
    }

    if (_metadataKeyForDecryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not setup existing metadata with missing metadataKeys!";
        reportEncryptionError();
        return;
    }
    // A key for encryption that is already set, such as one just created for a new recipient, is
    // kept. Otherwise the next document goes out under the key that was read.
    if (_metadataKeyForEncryption.isEmpty()) {
        _metadataKeyForEncryption = _metadataKeyForDecryption;
    }

    const QByteArray checksum = metadataObject[QStringLiteral("checksum")].toString().toUtf8();
    // The raw drop section is only stored, so that the next document carries it on. It is not
    // parsed in this format, and no drops are queued for moving.
    setFileDrop(doc[QStringLiteral("filedrop")].toObject());

    const QJsonObject files = doc[QStringLiteral("files")].toObject();
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QJsonObject entry = it.value().toObject();
        EncryptedFile file;
        file.encryptedFilename = it.key();
        // The tag and the initialization vector stand outside the encrypted part of an entry; the
        // name, the key and the mimetype come from inside it. That split is why this loop does not
        // use parseEncryptedFileFromJson, which expects all of them in one object.
        file.authenticationTag = QByteArray::fromBase64(entry[QStringLiteral("authenticationTag")].toString().toLatin1());
        file.initializationVector = QByteArray::fromBase64(entry[QStringLiteral("initializationVector")].toString().toLatin1());

        // An entry that does not decrypt to a JSON object gives an empty name, so it is skipped
        // below and the remaining entries are still read.
        const QByteArray decrypted = decryptJsonObject(entry[QStringLiteral("encrypted")].toString().toLatin1(), _metadataKeyForDecryption);
        const QJsonObject plain = QJsonDocument::fromJson(decrypted).object();
        const QString filename = plain[QStringLiteral("filename")].toString();
        // The decrypted entry holds the file's key: it never goes to the log.
        if (filename.isEmpty()) {
            qCWarning(lcCseMetadata) << "decrypted metadata" << "skipping encrypted file" << file.encryptedFilename
                                     << "metadata has an empty file name";
            continue;
        }
        if (!isAcceptablePlainName(filename)) {
            qCWarning(lcCseMetadata) << "decrypted metadata" << "skipping encrypted file" << file.encryptedFilename
                                     << "metadata has a file name that is not a plain name";
            continue;
        }
        file.originalFilename = filename;
        file.encryptionKey = QByteArray::fromBase64(plain[QStringLiteral("key")].toString().toLatin1());
        file.mimetype = plain[QStringLiteral("mimetype")].toString().toLatin1();
        // Two spellings of the directory type occur; they are brought to one so that later code
        // meets a single form.
        if (file.mimetype == QByteArrayLiteral("inode/directory")) {
            file.mimetype = QByteArrayLiteral("httpd/unix-directory");
        }
        qCDebug(lcCseMetadata) << "encrypted file" << file.originalFilename << file.encryptedFilename;
        _files.append(file);
    }

    // Must stay behind the loop, because the checksum covers the encrypted names collected in
    // _files. It is taken over the key text as it stands in the document, not over the decrypted
    // key.
    const bool checksumMatches = checkMetadataKeyChecksum(metadataKeyText, checksum);
    // A mismatch is tolerated for Version1 alone. For 1.2 the function returns without setting
    // _isMetadataValid, although _files has been filled by then.
    if (!checksumMatches && _existingMetadataVersion != MetadataVersion::Version1) {
        qCWarning(lcCseMetadata) << "Failed to validate checksum for legacy metadata!"
                                 << "checksum comparison failed"
                                 << "server value" << checksum << "client value" << computeMetadataKeyChecksum(metadataKeyText);
        reportEncryptionError();
        return;
    }
    _isMetadataValid = true;
}

// Returns the bare document, without the envelope that documentFromReply unpacks. An empty result
// means that there was no usable key.
QByteArray FolderMetadata::encryptedMetadataLegacy()
{
    if (_metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Metadata generation failed! Empty metadata key!";
        reportEncryptionError();
        return {};
    }
    const double version = _account->capabilities().clientSideEncryptionVersion();

    // Stored as the reader takes it apart: the RSA plaintext is the key in
    // Base64 twice, and the document holds the Base64 of the RSA ciphertext.
    ClientSideEncryption *e2e = _account->e2e();
    const QByteArray metadataKey = e2e ? encryptDataWithPublicKey(_metadataKeyForEncryption.toBase64().toBase64(), e2e->getCertificateInformation())
                                       : QByteArray();
    if (metadataKey.isEmpty()) {
        // Without its key the document could never be read again.
        qCWarning(lcCseMetadata) << "Metadata generation failed! Empty metadata key!";
        reportEncryptionError();
        return {};
    }
    // Computed over the encrypted key text, exactly the string stored as "metadataKey", because
    // the reader repeats the calculation from that string.
    const QByteArray checksum = computeMetadataKeyChecksum(metadataKey);

    // The version goes out as a JSON number, one of the two forms versionText accepts.
    const QJsonObject metadataObject{
        {QStringLiteral("version"), version},
        {QStringLiteral("metadataKey"), QString::fromLatin1(metadataKey)},
        {QStringLiteral("checksum"), QString::fromLatin1(checksum)},
    };

    QJsonObject files;
    for (const auto &file : std::as_const(_files)) {
        const QJsonObject plain{
            {QStringLiteral("key"), QString::fromLatin1(file.encryptionKey.toBase64())},
            {QStringLiteral("filename"), file.originalFilename},
            {QStringLiteral("mimetype"), QString::fromUtf8(file.mimetype)},
        };
        const QByteArray encrypted = encryptJsonObject(QJsonDocument(plain).toJson(QJsonDocument::Compact), _metadataKeyForEncryption);
        if (encrypted.isEmpty()) {
            qCWarning(lcCseMetadata) << "Metadata generation failed!";
            reportEncryptionError();
        }
        files.insert(file.encryptedFilename, QJsonObject{
            {QStringLiteral("encrypted"), QString::fromLatin1(encrypted)},
            {QStringLiteral("initializationVector"), QString::fromLatin1(file.initializationVector.toBase64())},
            {QStringLiteral("authenticationTag"), QString::fromLatin1(file.authenticationTag.toBase64())},
        });
    }

    // "files" and "filedrop" are left out when empty; the reader takes an absent object for an
    // empty one.
    QJsonObject outer{{QStringLiteral("metadata"), metadataObject}};
    if (!files.isEmpty()) {
        outer.insert(QStringLiteral("files"), files);
    }
    if (!_fileDrop.isEmpty()) {
        outer.insert(QStringLiteral("filedrop"), _fileDrop);
    }

    // The server's number is sorted into ranges: 1.2 up to but not including 2.0 counts as
    // Version1_2, 1.0 up to but not including 1.2 as Version1, so 1.1 falls into the latter. A
    // number outside both is recorded as VersionUndefined.
    if (version >= 1.2 && version < 2.0) {
        _encryptedMetadataVersion = MetadataVersion::Version1_2;
    } else if (version >= 1.0 && version < 1.2) {
        _encryptedMetadataVersion = MetadataVersion::Version1;
    } else {
        _encryptedMetadataVersion = MetadataVersion::VersionUndefined;
    }
    return QJsonDocument(outer).toJson(QJsonDocument::Indented);
}

} // namespace FHX
