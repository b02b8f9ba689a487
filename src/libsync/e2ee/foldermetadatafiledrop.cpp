// Files dropped into an encrypted folder by users who cannot read it: each
// entry is encrypted under a key of its own, wrapped for the users who may
// take it over into the folder's entries.

#include "e2ee/foldermetadata.h"

#include "account/account.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptionhelper.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>

namespace FHX {

// Turns the drop section of a folder's metadata into ordinary file entries in two steps. Parsing
// picks out the drops that carry a key for the current account, unwraps that key and queues the
// result in _fileDropEntries; moving decrypts each queued drop, checks it and adds it to the
// folder's entries. Beside the queue, _fileDrop holds the section as raw JSON, which the writers
// put back into the next document. Parsing has to come before moving, and the raw section has to
// be set as well, because a completed move deletes the handled drops from it.
Q_DECLARE_LOGGING_CATEGORY(lcCseMetadata)

bool FolderMetadata::parseFileDropPart(const QJsonDocument &doc)
{
    // An absent section gives an empty map, so the loop is skipped and the result is true: having
    // no drops is not an error.
    const QVariantMap fileDrop = doc[QStringLiteral("filedrop")].toObject().toVariantMap();
    ClientSideEncryption *e2e = _account->e2e();
    for (auto it = fileDrop.constBegin(); it != fileDrop.constEnd(); ++it) {
        const QJsonObject object = QJsonObject::fromVariantMap(it.value().toMap());
        FileDropEntry entry;
        entry.encryptedFilename = it.key();
        // Kept as Base64 text and decoded in moveFromFileDropToFiles, whereas the nonce and the
        // tag are decoded here.
        entry.cipherText = object[QStringLiteral("ciphertext")].toString().toUtf8();
        entry.nonce = QByteArray::fromBase64(object[QStringLiteral("nonce")].toString().toLatin1());
        entry.authenticationTag = QByteArray::fromBase64(object[QStringLiteral("authenticationTag")].toString().toLatin1());

        for (const auto &value : object[QStringLiteral("users")].toArray()) {
            const QJsonObject user = value.toObject();
            if (user[QStringLiteral("userId")].toString() != _account->davUser()) {
                continue;
            }
            entry.user.userId = user[QStringLiteral("userId")].toString();
            const QByteArray fingerprint = e2e ? e2e->certificateSha256Fingerprint() : QByteArray();
            entry.user.decryptedFiledropKey
                = QByteArray::fromBase64(decryptDataWithPrivateKey(user[QStringLiteral("encryptedFiledropKey")].toString().toUtf8(), fingerprint));
            if (!entry.user.isValid()) {
                qCWarning(lcCseMetadata) << "Could not parse filedrop data. encryptedFiledropKey decryption failed";
                reportEncryptionError();
                return false;
            }
            break;
        }

        if (!entry.isValid()) {
            qCWarning(lcCseMetadata) << "Could not parse filedrop data. fileDropEntry is invalid for userId" << entry.user.userId;
            reportEncryptionError();
            return false;
        }
        // With no matching user in the list, entry.user is still unset. Such a drop is passed over
        // without an error and survives only in the raw section.
        if (entry.user.isValid()) {
            _fileDropEntries.append(entry);
        }
    }
    return true;
}

// False means either that nothing was queued or that a drop was refused; only the refusals report
// an encryption error. The queue and the raw section are changed only after every queued drop has
// passed.
bool FolderMetadata::moveFromFileDropToFiles()
{
    if (_fileDropEntries.isEmpty()) {
        return false;
    }
    for (const auto &entry : std::as_const(_fileDropEntries)) {
        const QByteArray decrypted = EncryptionHelper::decryptThenUnGzipData(entry.user.decryptedFiledropKey,
            QByteArray::fromBase64(entry.cipherText), entry.nonce);
        if (decrypted.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not decrypt filedrop metadata.";
            reportEncryptionError();
            return false;
        }
        // A refused name comes back as an empty EncryptedFile, so the test on originalFilename
        // covers a missing name, an unacceptable one and plaintext that is not JSON.
        const EncryptedFile file = parseEncryptedFileFromJson(entry.encryptedFilename, QJsonDocument::fromJson(decrypted).object());
        if (file.originalFilename.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could parse filedrop metadata. Encrypted file" << entry.encryptedFilename << "metadata is invalid";
            reportEncryptionError();
            return false;
        }
        if (file.mimetype.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could parse filedrop metadata. mimetype is empty for file" << file.originalFilename;
            reportEncryptionError();
            return false;
        }
        // The drop section is not signed: a drop taking the name of an
        // existing entry would swap that file's key for one the dropper chose.
        const bool taken = std::any_of(_files.cbegin(), _files.cend(), [&file](const EncryptedFile &existing) {
            return existing.originalFilename == file.originalFilename || existing.encryptedFilename == file.encryptedFilename;
        });
        if (taken) {
            qCWarning(lcCseMetadata) << "Could not move filedrop entry" << entry.encryptedFilename << "the name is taken by an existing entry";
            reportEncryptionError();
            return false;
        }
        addEncryptedFile(file);
    }
    // Only the drops taken over leave the section; those meant for other
    // users stay for them.
    for (const auto &entry : std::as_const(_fileDropEntries)) {
        _fileDrop.remove(entry.encryptedFilename);
    }
    _fileDropEntries.clear();
    return true;
}

// Looks at the queue, not at the raw section: it is false while the folder holds nothing but drops
// for other users.
bool FolderMetadata::isFileDropPresent() const
{
    return !_fileDropEntries.isEmpty();
}

// Replaces the raw section without parsing it, so the queue is left as it was.
void FolderMetadata::setFileDrop(const QJsonObject &fileDrop)
{
    _fileDrop = fileDrop;
}

} // namespace FHX
