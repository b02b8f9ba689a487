#pragma once

// An end-to-end encrypted folder at the top of the remote sync folder for the
// tests of the remote item jobs: the account's own encryption identity (kept
// in the real credential store), the folder on the server with its encrypted
// flag, children under encrypted names and a format-2 metadata document
// composed with OpenSSL, and the journal records a synced client holds of it.

#include "remotejobfixture.h"

#include "e2ee/clientsideencryption.h"
#include "metadatadocuments.h"

#include "encryptionhandler.h"
#include "requestdispatcher.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUuid>

namespace EncryptedFolderFixture {

using namespace FHX;
namespace Docs = MetadataDocuments;

// The account's encryption identity, made and stored as at the first use of
// end-to-end encryption. Each call stores under a keychain name of its own:
// keys left by an earlier test for another server would be found first and
// thrown away as that server's, racing with the new ones.
bool setUpIdentity(const AccountPtr &account, const QString &accountId, Docs::Identity *identity);

inline Emulator::EncryptionHandler *encryption(RemoteJobFixture::Folder &folder)
{
    return folder.server->dispatcher().handler<Emulator::EncryptionHandler>();
}

// One child of the encrypted folder: its metadata entry and what a synced
// client knows of it.
struct Child
{
    Docs::Entry entry;
    QByteArray content; // a file's (cipher) text on the server
};

// The top folder `name` of an encrypted tree, seeded on the server and in the
// journal.
class EncryptedFolder
{
public:
    EncryptedFolder(RemoteJobFixture::Folder &folder, const Docs::Identity &owner, const QString &name)
        : _folder(folder)
        , _owner(owner)
        , name(name)
    {
        _folder.mkdirRemote(name);
        node()->encrypted = true;
        _fileId = node()->fileId;
        _metadataKey = Docs::random(16);
        SyncJournalFileRecord rec;
        rec._path = name.toUtf8();
        rec._type = ItemTypeDirectory;
        rec._modtime = 1700000000;
        rec._etag = "etag";
        rec._fileId = fileId();
        rec._encryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        _valid = static_cast<bool>(_folder.journal->setFileRecord(rec));
    }

    bool isValid() const { return _valid; }
    Emulator::FileNode *node() const { return _folder.remote(name); }
    // Known also after the folder went from the server.
    qint64 numericFileId() const { return _fileId; }
    QByteArray fileId() const { return QByteArray::number(_fileId); }

    // A file directly in the folder: on the server under its encrypted name,
    // in the metadata, and in the journal with its encrypted name.
    Docs::Entry addFile(const QString &plainName, const QByteArray &cipherText = "cipher text")
    {
        const Docs::Entry entry = Docs::file(plainName);
        _folder.writeRemote(name + QLatin1Char('/') + entry.encryptedName, cipherText);
        entries.append(entry);
        record(plainName, entry.encryptedName, ItemTypeFile);
        return entry;
    }

    // A folder nested in this one, holding one file; the nested folder's own
    // metadata is not needed by the tests that use it.
    Docs::Entry addFolder(const QString &plainName, const QString &fileInside)
    {
        const Docs::Entry entry = Docs::folder(plainName);
        const QString remoteFolder = name + QLatin1Char('/') + entry.encryptedName;
        _folder.mkdirRemote(remoteFolder);
        const QString insideName = QString::fromLatin1(Docs::random(16).toHex());
        _folder.writeRemote(remoteFolder + QLatin1Char('/') + insideName, "nested cipher text");
        entries.append(entry);
        record(plainName, entry.encryptedName, ItemTypeDirectory);
        record(plainName + QLatin1Char('/') + fileInside, entry.encryptedName + QLatin1Char('/') + insideName, ItemTypeFile);
        return entry;
    }

    // A journal record below the folder; an empty encrypted name is what a
    // damaged journal may hold.
    bool record(const QString &plainPath, const QString &encryptedPath, ItemType type)
    {
        SyncJournalFileRecord rec;
        rec._path = (name + QLatin1Char('/') + plainPath).toUtf8();
        rec._type = type;
        rec._modtime = 1700000000;
        rec._etag = "etag";
        rec._fileId = "0002";
        if (!encryptedPath.isEmpty()) {
            rec._e2eMangledName = (name + QLatin1Char('/') + encryptedPath).toUtf8();
        }
        if (type == ItemTypeDirectory) {
            rec._encryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        }
        return static_cast<bool>(_folder.journal->setFileRecord(rec));
    }

    // Puts the metadata listing `entries` on the server.
    void storeMetadata()
    {
        Docs::Version2 doc;
        doc.users = {_owner};
        doc.metadataKey = _metadataKey;
        doc.keyChecksums = {Docs::sha256Hex(_metadataKey)};
        doc.counter = 1;
        doc.entries = entries;
        const QJsonObject outer = Docs::version2Outer(doc);
        encryption(_folder)->setMetadata(_fileId, {Docs::text(outer), Docs::signatureOf(outer, _owner), 1});
    }

    // The plain names the metadata on the server lists, sorted; "<none>" when
    // the server holds none, "<unreadable>" when it cannot be taken apart.
    QStringList listedNames() const
    {
        const auto stored = encryption(_folder)->metadata(_fileId);
        if (!stored) {
            return {QStringLiteral("<none>")};
        }
        const QJsonObject outer = QJsonDocument::fromJson(stored->metaData).object();
        QByteArray key;
        for (const auto &user : outer[QStringLiteral("users")].toArray()) {
            if (user[QStringLiteral("userId")].toString() == _owner.userId) {
                key = Docs::rsaDecrypt(_owner.privateKeyPem, QByteArray::fromBase64(user[QStringLiteral("encryptedMetadataKey")].toString().toLatin1()));
            }
        }
        const QJsonObject inner = Docs::version2Inner(stored->metaData, key);
        if (inner.isEmpty()) {
            return {QStringLiteral("<unreadable>")};
        }
        QStringList names;
        const QJsonObject files = inner[QStringLiteral("files")].toObject();
        for (auto it = files.begin(); it != files.end(); ++it) {
            names.append(it.value()[QStringLiteral("filename")].toString());
        }
        const QJsonObject folders = inner[QStringLiteral("folders")].toObject();
        for (auto it = folders.begin(); it != folders.end(); ++it) {
            names.append(it.value().toString());
        }
        names.sort();
        return names;
    }

    // The encrypted server path of a child, relative to the sync folder.
    QString remotePathOf(const Docs::Entry &entry) const { return name + QLatin1Char('/') + entry.encryptedName; }

    QList<Docs::Entry> entries;
    const QString name;

private:
    RemoteJobFixture::Folder &_folder;
    Docs::Identity _owner;
    QByteArray _metadataKey;
    qint64 _fileId = 0;
    bool _valid = false;
};

// The requests of a verb whose path ends as given.
inline QList<Emulator::RecordedRequest> requests(const RemoteJobFixture::Folder &folder, const QByteArray &method,
    const QString &pathEnd = {})
{
    QList<Emulator::RecordedRequest> found;
    for (const auto &request : folder.requests()) {
        if (request.method == method && request.url.path().endsWith(pathEnd)) {
            found.append(request);
        }
    }
    return found;
}

} // namespace EncryptedFolderFixture
