// The metadata document of format 2 ("2.0" and "2.1"): an outer document with
// the recipients and a signature, and an inner document of entries that is
// gzipped and encrypted under the metadata key.

#include "e2ee/foldermetadata.h"
#include "core/logexcerpt.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptionhelper.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>
#include <QtNetwork/QSslCertificate>

namespace FHX {

// Reads and writes format 2 documents and passes legacy ones on to their own reader and writer.
// Reading runs in a fixed order: version, recipients, signature, metadata key, drops, then the
// decrypted inner document with its key hashes, counter and entries; _isMetadataValid is set only
// when all of that succeeded. Writing builds the inner document first, encrypts it, wraps it with
// the recipients and signs the result. A top-level folder carries recipients and key hashes, while
// a nested one has neither and depends on a key and signer certificates set beforehand.
Q_DECLARE_LOGGING_CATEGORY(lcCseMetadata)

namespace {

// Reader and writer share these names, so changing one changes the format on both sides and makes
// existing documents unreadable.
const QString metadataJsonKey = QStringLiteral("metadata");
const QString versionJsonKey = QStringLiteral("version");
const QString usersJsonKey = QStringLiteral("users");
const QString filedropJsonKey = QStringLiteral("filedrop");
const QString cipherTextJsonKey = QStringLiteral("ciphertext");
const QString nonceJsonKey = QStringLiteral("nonce");
const QString authenticationTagJsonKey = QStringLiteral("authenticationTag");
const QString counterJsonKey = QStringLiteral("counter");
const QString filesJsonKey = QStringLiteral("files");
const QString foldersJsonKey = QStringLiteral("folders");
const QString keyChecksumsJsonKey = QStringLiteral("keyChecksums");
const QString userIdJsonKey = QStringLiteral("userId");
const QString certificateJsonKey = QStringLiteral("certificate");
const QString encryptedMetadataKeyJsonKey = QStringLiteral("encryptedMetadataKey");
const QString encryptedFiledropKeyJsonKey = QStringLiteral("encryptedFiledropKey");

} // namespace

// The document is a JSON string inside the JSON reply, under ocs, data and meta-data, and
// therefore needs a second parse. A missing level or broken JSON gives an empty document rather
// than an error, so callers notice it only through absent fields.
QJsonDocument FolderMetadata::documentFromReply(const QByteArray &reply)
{
    const QJsonDocument envelope = QJsonDocument::fromJson(reply);
    const QString text = envelope.object()[QStringLiteral("ocs")].toObject()[QStringLiteral("data")].toObject()[QStringLiteral("meta-data")].toString();
    return QJsonDocument::fromJson(text.toUtf8());
}

// Refuses the empty name, "." and "..", both kinds of slash, and the control characters below 0x20
// and at 0x7f. Dots inside a longer name are fine: "a..b" passes, "../b" fails because of the
// slash. Backslashes are refused on every platform, not just where they separate paths.
bool FolderMetadata::isAcceptablePlainName(const QString &name)
{
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..")) {
        return false;
    }
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || u == u'/' || u == u'\\') {
            return false;
        }
    }
    return true;
}

// The Base64 signature of the last document that encryptedMetadata completed. It is not part of
// the returned text, so it has to be fetched after that call and passed along separately.
QByteArray FolderMetadata::metadataSignature() const
{
    return _metadataSignature;
}

// Gives signer and verifier the same bytes. QJsonObject keeps its keys sorted and the output is
// compact, so the indentation of the transmitted text does not matter. The drop section and the
// drop keys of the users are taken out because people without access to the folder add them after
// signing; leaving them in would invalidate the signature with every drop.
QByteArray FolderMetadata::prepareMetadataForSignature(const QJsonDocument &fullMetadata)
{
    QJsonObject object = fullMetadata.object();
    object.remove(filedropJsonKey);
    if (object.contains(usersJsonKey)) {
        QJsonArray users;
        for (const auto &value : object.value(usersJsonKey).toArray()) {
            QJsonObject user = value.toObject();
            user.remove(encryptedFiledropKeyJsonKey);
            users.append(user);
        }
        object.insert(usersJsonKey, users);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject FolderMetadata::convertFileToJsonObject(const EncryptedFile *encryptedFile) const
{
    QJsonObject file;
    file.insert(QStringLiteral("key"), QString::fromLatin1(encryptedFile->encryptionKey.toBase64()));
    file.insert(QStringLiteral("filename"), encryptedFile->originalFilename);
    file.insert(QStringLiteral("mimetype"), QString::fromUtf8(encryptedFile->mimetype));
    // The name of this field depends on the format the server supports, not on the one the folder
    // was read in. parseEncryptedFileFromJson accepts both names.
    const QString ivKey = latestSupportedMetadataVersion() < MetadataVersion::Version2_0 ? QStringLiteral("initializationVector") : nonceJsonKey;
    file.insert(ivKey, QString::fromLatin1(encryptedFile->initializationVector.toBase64()));
    file.insert(authenticationTagJsonKey, QString::fromLatin1(encryptedFile->authenticationTag.toBase64()));
    return file;
}

// Used for the entries of the inner document and for decrypted drops. A refused entry is returned
// as a default EncryptedFile, so callers must test originalFilename before using the result.
FolderMetadata::EncryptedFile FolderMetadata::parseEncryptedFileFromJson(const QString &encryptedFilename, const QJsonValue &fileJSON) const
{
    const QJsonObject object = fileJSON.toObject();
    const QString filename = object[QStringLiteral("filename")].toString();
    if (filename.isEmpty()) {
        qCWarning(lcCseMetadata) << "skipping encrypted file" << encryptedFilename << "metadata has an empty file name";
        return {};
    }
    // The plain name becomes a local path: a separator, a control character
    // or a dot name would let a document reach outside its folder.
    if (!isAcceptablePlainName(filename)) {
        qCWarning(lcCseMetadata) << "skipping encrypted file" << encryptedFilename << "metadata has a file name that is not a plain name";
        return {};
    }
    EncryptedFile file;
    file.encryptedFilename = encryptedFilename;
    file.authenticationTag = QByteArray::fromBase64(object[authenticationTagJsonKey].toString().toLatin1());
    // The older field name is tried first, then "nonce", which format 2 uses.
    file.initializationVector = QByteArray::fromBase64(object[QStringLiteral("initializationVector")].toString().toLatin1());
    if (file.initializationVector.isEmpty()) {
        file.initializationVector = QByteArray::fromBase64(object[nonceJsonKey].toString().toLatin1());
    }
    file.originalFilename = filename;
    file.encryptionKey = QByteArray::fromBase64(object[QStringLiteral("key")].toString().toLatin1());
    file.mimetype = object[QStringLiteral("mimetype")].toString().toLatin1();
    if (file.mimetype == QByteArrayLiteral("inode/directory")) {
        file.mimetype = QByteArrayLiteral("httpd/unix-directory");
    }
    return file;
}

void FolderMetadata::setupExistingMetadata(const QByteArray &metadata)
{
    const QJsonDocument doc = documentFromReply(metadata);
    qCDebug(lcCseMetadata) << "Got existing metadata:" << logExcerpt(metadata);

    if (_existingMetadataVersion == MetadataVersion::VersionUndefined) {
        qCWarning(lcCseMetadata) << "Could not setup metadata. Incorrect version" << _existingMetadataVersion;
        reportEncryptionError();
        return;
    }
    if (_existingMetadataVersion < MetadataVersion::Version2_0) {
        if (_knownMetadataVersion >= MetadataVersion::Version2_0) {
            // A legacy document needs no signature: reading one for a folder
            // that had format 2 would let the server undo its protection.
            qCWarning(lcCseMetadata) << "Refusing metadata of version" << _existingMetadataVersion << "for a folder known at version"
                                     << _knownMetadataVersion;
            reportEncryptionError();
            return;
        }
        setupExistingMetadataLegacy(metadata);
        return;
    }
    qCDebug(lcCseMetadata) << "Setting up latest metadata version" << _existingMetadataVersion;

    const QJsonArray users = doc[usersJsonKey].toArray();
    // Both sides being equal is the error: a top-level folder without users (true, true) or a
    // nested folder with users (false, false). The two valid cases give different values.
    if (users.isEmpty() == _isRootEncryptedFolder) {
        qCCritical(lcCseMetadata) << (_isRootEncryptedFolder ? "is root encrypted folder" : "is child encrypted folder") << users;
        qCWarning(lcCseMetadata) << "Could not decrypt metadata key. Users array is invalid!";
        reportEncryptionError();
        return;
    }
    if (_isRootEncryptedFolder) {
        qCDebug(lcCseMetadata) << "users: " << logExcerpt(QJsonDocument(users).toJson(QJsonDocument::Compact));
    }
    for (const auto &value : users) {
        const QJsonObject object = value.toObject();
        FolderUser user;
        user.userId = object[userIdJsonKey].toString();
        user.certificatePem = object[certificateJsonKey].toString().toUtf8();
        user.encryptedMetadataKey = object[encryptedMetadataKeyJsonKey].toString().toUtf8();
        // Keyed by userId, so a repeated id leaves the last entry in place.
        _folderUsers[user.userId] = user;
    }

    if (_initialSignature.isEmpty()) {
        qCWarning(lcCseMetadata) << "Signature is empty";
        reportEncryptionError();
        return;
    }
    // A nested folder is signed by one of the top-level folder's recipients;
    // it has no recipients of its own to check against.
    QList<QByteArray> signers;
    if (_isRootEncryptedFolder) {
        for (const auto &user : std::as_const(_folderUsers)) {
            signers.append(user.certificatePem);
        }
    } else {
        signers = _rootRecipientCertificates;
    }
    ClientSideEncryption *e2e = _account->e2e();
    // Has to repeat what encryptedMetadata signs: the stripped compact document, encoded in
    // Base64. The signature is checked before any key is unwrapped or any entry is read, so
    // nothing below runs on a document that fails it.
    const QByteArray signatureInput = prepareMetadataForSignature(doc).toBase64();
    if (signers.isEmpty() || !e2e
        || !e2e->verifySignatureCryptographicMessageSyntax(QByteArray::fromBase64(_initialSignature), signatureInput, signers)) {
        qCWarning(lcCseMetadata) << "Could not parse encrypred folder metadata. Failed to verify signature!";
        reportEncryptionError();
        return;
    }

    // A nested folder has no users, so nothing is found and the keys set before this call stay in
    // use. In a top-level folder that does not list this account, they likewise remain unchanged.
    const auto own = _folderUsers.constFind(_account->davUser());
    if (own != _folderUsers.constEnd()) {
        const QSslCertificate certificate(own->certificatePem, QSsl::Pem);
        // Taken from the certificate in the document rather than from the account's current one,
        // because the metadata key was wrapped for the listed certificate and needs the matching
        // private key.
        const QByteArray fingerprint = certificate.digest(QCryptographicHash::Sha256).toBase64();
        const QByteArray key = QByteArray::fromBase64(decryptDataWithPrivateKey(own->encryptedMetadataKey, fingerprint));
        _metadataKeyForEncryption = key;
        _metadataKeyForDecryption = key;
    }

    if (!parseFileDropPart(doc)) {
        qCWarning(lcCseMetadata) << "Could not parse filedrop part";
        return;
    }
    // Drops for other users, and ours until they are moved, go back with the
    // next document: dropping them would lose the files they describe.
    setFileDrop(doc[filedropJsonKey].toObject());

    // Catches a failed unwrapping, which leaves both keys empty, as well as a nested folder for
    // which no key was supplied.
    if (_metadataKeyForDecryption.isEmpty() || _metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not setup metadata key!";
        reportEncryptionError();
        return;
    }

    const QJsonObject metadataObject = doc[metadataJsonKey].toObject();
    _metadataNonce = QByteArray::fromBase64(metadataObject[nonceJsonKey].toString().toLatin1());
    const QByteArray cipherTextText = metadataObject[cipherTextJsonKey].toString().toLatin1();
    // The writer stores the ciphertext as its Base64, a '|' and the Base64 of the nonce. Only the
    // part before the bar is decoded; text without a bar is used whole. The bar is not a Base64
    // character, so the first one found is the separator. The nonce itself is read from its own
    // field.
    const QByteArray cipherText = QByteArray::fromBase64(cipherTextText.left(cipherTextText.indexOf('|') < 0 ? cipherTextText.size() : cipherTextText.indexOf('|')));
    const QByteArray decrypted = EncryptionHelper::decryptThenUnGzipData(_metadataKeyForDecryption, cipherText, _metadataNonce);
    if (decrypted.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not decrypt cipher text!";
        reportEncryptionError();
        return;
    }

    const QJsonObject inner = QJsonDocument::fromJson(decrypted).object();
    const QJsonArray checksums = inner[keyChecksumsJsonKey].toArray();
    // The hashes in the document replace the known ones. When it has none, as in the nested
    // folders written below, the set already held is kept and the key is checked against that.
    if (!checksums.isEmpty()) {
        _keyChecksums.clear();
        for (const auto &checksum : checksums) {
            const QByteArray text = checksum.toString().toUtf8();
            if (!text.isEmpty()) {
                _keyChecksums.insert(text);
            }
        }
    }
    if (!verifyMetadataKey(_metadataKeyForDecryption)) {
        qCWarning(lcCseMetadata) << "Could not verify metadataKey!";
        reportEncryptionError();
        return;
    }

    const QJsonValue counter = inner[counterJsonKey];
    // The counter may be a number or a decimal string. A string that does not parse, such as "x1",
    // sets it to 0; any other type or a missing field leaves _counter unchanged.
    if (counter.isDouble()) {
        _counter = static_cast<quint64>(counter.toInteger());
    } else if (counter.isString()) {
        bool ok = false;
        const quint64 value = counter.toString().toULongLong(&ok);
        _counter = ok ? value : 0;
    }

    const QJsonObject files = inner[filesJsonKey].toObject();
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const EncryptedFile file = parseEncryptedFileFromJson(it.key(), it.value());
        // An entry with a refused name is left out without failing the whole document.
        if (!file.originalFilename.isEmpty()) {
            _files.append(file);
        }
    }
    const QJsonObject folders = inner[foldersJsonKey].toObject();
    for (auto it = folders.constBegin(); it != folders.constEnd(); ++it) {
        const QString name = it.value().toString();
        if (name.isEmpty()) {
            continue;
        }
        if (!isAcceptablePlainName(name)) {
            qCWarning(lcCseMetadata) << "skipping encrypted folder" << it.key() << "metadata has a folder name that is not a plain name";
            continue;
        }
        // A folder is stored as a bare pair of encrypted and plain name, so no key, nonce or tag
        // is filled in.
        EncryptedFile folder;
        folder.encryptedFilename = it.key();
        folder.originalFilename = name;
        _files.append(folder);
    }
    // Each earlier return skips this line, and encryptedMetadata refuses to write while the flag
    // is unset.
    _isMetadataValid = true;
}

// Returns the new document, or an empty array on failure. The signature and the written version
// are updated only after everything else has succeeded, so a failed format 2 run leaves both at
// their previous values.
QByteArray FolderMetadata::encryptedMetadata()
{
    if (!_isMetadataValid) {
        qCWarning(lcCseMetadata) << "Could not encrypt non-initialized metadata!";
        return {};
    }
    if (latestSupportedMetadataVersion() < MetadataVersion::Version2_0) {
        return encryptedMetadataLegacy();
    }
    // For a top-level folder coming from an older format. If recipients were added already,
    // addUser has created the key, and this step is not needed. A recipient must exist in any
    // case, since a top-level document without users is refused further down.
    if (_isRootEncryptedFolder && _folderUsers.isEmpty() && _existingMetadataVersion < MetadataVersion::Version2_0) {
        createNewMetadataKeyForEncryption();
    }
    if (_metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Encrypting metadata failed! Empty metadata key!";
        return {};
    }
    ClientSideEncryption *e2e = _account->e2e();
    if (_isRootEncryptedFolder) {
        const auto own = _folderUsers.find(_account->davUser());
        if (own != _folderUsers.end() && e2e) {
            // The certificate has to be refreshed before the wrapping below, which reads
            // certificatePem. The reader finds its private key through this very certificate, so
            // the listed certificate and the wrapped key must belong together.
            own->certificatePem = e2e->getCertificate().toPem();
        }
        updateUsersEncryptedMetadataKey();
    }

    QJsonObject files;
    QJsonObject folders;
    for (const auto &file : std::as_const(_files)) {
        const QJsonObject entry = convertFileToJsonObject(&file);
        if (entry.isEmpty()) {
            qCWarning(lcCseMetadata) << "Metadata generation failed for file" << file.encryptedFilename;
            return {};
        }
        if (file.isDirectory()) {
            // Just the plain name is kept for a folder, the shape the reader expects under
            // "folders"; the rest of the converted entry is unused.
            folders.insert(file.encryptedFilename, file.originalFilename);
        } else {
            files.insert(file.encryptedFilename, entry);
        }
    }

    QJsonArray checksums;
    if (_isRootEncryptedFolder) {
        for (const auto &checksum : std::as_const(_keyChecksums)) {
            checksums.append(QString::fromUtf8(checksum));
        }
    }
    QJsonObject inner{
        {counterJsonKey, static_cast<qint64>(newCounter())},
        {filesJsonKey, files},
        {foldersJsonKey, folders},
    };
    if (_isRootEncryptedFolder) {
        // A top-level key made by createNewMetadataKeyForEncryption always leaves a hash behind,
        // so an empty set means that the key in use has none recorded.
        if (checksums.isEmpty()) {
            qCWarning(lcCseMetadata) << "Empty keyChecksums while shouldn't be empty!";
            return {};
        }
        inner.insert(keyChecksumsJsonKey, checksums);
    }

    // Each document gets a fresh nonce, because the metadata key can stay the same over many
    // writes and a nonce must not be used twice with one key.
    const QByteArray nonce = EncryptionHelper::generateRandom(16);
    QByteArray tag;
    const QByteArray cipherText = EncryptionHelper::gzipThenEncryptData(_metadataKeyForEncryption,
        QJsonDocument(inner).toJson(QJsonDocument::Compact), nonce, tag);
    if (nonce.isEmpty() || cipherText.isEmpty()) {
        qCWarning(lcCseMetadata) << "Encrypting metadata failed!";
        return {};
    }
    const QJsonObject metadataObject{
        {cipherTextJsonKey, QString::fromLatin1(cipherText.toBase64() + '|' + nonce.toBase64())},
        {nonceJsonKey, QString::fromLatin1(nonce.toBase64())},
        {authenticationTagJsonKey, QString::fromLatin1(tag.toBase64())},
    };

    QJsonObject outer{
        {metadataJsonKey, metadataObject},
        {versionJsonKey, QString::number(_account->capabilities().clientSideEncryptionVersion(), 'f', 1)},
    };
    // A nested folder is written without a "users" field, which is what the reader demands of it.
    if (_isRootEncryptedFolder) {
        QJsonArray users;
        for (const auto &user : std::as_const(_folderUsers)) {
            users.append(QJsonObject{
                {userIdJsonKey, user.userId},
                {certificateJsonKey, QString::fromUtf8(user.certificatePem)},
                {encryptedMetadataKeyJsonKey, QString::fromUtf8(user.encryptedMetadataKey)},
            });
        }
        if (users.isEmpty()) {
            qCWarning(lcCseMetadata) << "Empty folderUsers while shouldn't be empty!";
            return {};
        }
        outer.insert(usersJsonKey, users);
    }
    // Added before signing but removed again by prepareMetadataForSignature, so the drops travel
    // with the document without being covered by its signature.
    if (!_fileDrop.isEmpty()) {
        outer.insert(filedropJsonKey, _fileDrop);
    }

    const QJsonDocument document(outer);
    const QByteArray text = document.toJson(QJsonDocument::Indented);
    const QByteArray signature = e2e ? e2e->generateSignatureCryptographicMessageSyntax(prepareMetadataForSignature(document).toBase64()) : QByteArray();
    if (signature.isEmpty()) {
        // A document without its signature would be refused by every reader.
        qCWarning(lcCseMetadata) << "Signing metadata failed!";
        return {};
    }
    _metadataSignature = signature.toBase64();
    _encryptedMetadataVersion = latestSupportedMetadataVersion();
    return text;
}

} // namespace FHX
