#pragma once

#include "requesthandler.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

typedef struct evp_pkey_st EVP_PKEY;

namespace FHX::Emulator {

class FileNode;

// The end-to-end encryption app ("/ocs/v2.php/apps/end_to_end_encryption/api/v1"
// and ".../v2"): users' certificates, the server's own key that signs them,
// users' wrapped private keys, folder locks with tokens, each encrypted
// folder's metadata and the folders' encrypted flag.
//
// Version 1 takes the lock token of a metadata upload as the query item
// "e2e-token", version 2 as a header of that name; unlocks carry the header in
// both. Version 2 also keeps the metadata's signature header and takes the
// metadata counter with the lock.
class EncryptionHandler : public RequestHandler
{
public:
    struct FolderMetadata
    {
        QByteArray metaData;
        QByteArray signature;
        // Grows with every stored change: the value sent with the lock under
        // version 2, one more than before otherwise.
        quint64 counter = 0;
    };

    struct FolderLock
    {
        QString user;
        QByteArray token;
        qint64 time = 0;
        // The counter announced with the lock (version 2); 0 when none.
        quint64 counter = 0;
        // The metadata when the lock was taken, restored by an aborting unlock.
        std::optional<FolderMetadata> metadataAtLock;
        // The lock of a folder covers the encrypted folders below it: their
        // metadata is written under its token. Each one's metadata before its
        // first change under the lock, restored by an aborting unlock too.
        std::map<qint64, std::optional<FolderMetadata>> nestedMetadataAtLock;
    };

    explicit EncryptionHandler(ServerState *state);
    ~EncryptionHandler() override;

    bool matches(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

    // The user's certificate as PEM; empty when none is stored.
    QByteArray publicKey(const QString &userId) const;
    void setPublicKey(const QString &userId, const QByteArray &certificatePem);
    // The user's wrapped private key; empty when none is stored.
    QByteArray privateKey(const QString &userId) const;
    void setPrivateKey(const QString &userId, const QByteArray &wrappedKey);
    // Runs when a user's upload of a wrapped private key was taken, before
    // the answer goes out: a test makes something happen at exactly the
    // moment the client learns of it. Empty: nothing runs.
    void setPrivateKeyUploadedHook(std::function<void(const QString &userId)> hook) { _privateKeyUploaded = std::move(hook); }

    // The server's own key pair, made on first use; its public half as PEM.
    QByteArray serverPublicKeyPem();
    EVP_PKEY *serverKey();

    std::optional<FolderMetadata> metadata(qint64 fileId) const;
    void setMetadata(qint64 fileId, const FolderMetadata &metadata) { _metadata[fileId] = metadata; }

    // The active lock of a folder; none when it is unlocked or has expired.
    std::optional<FolderLock> lock(qint64 fileId);
    // Seconds a folder lock lasts; 0 never expires.
    qint64 lockTimeout() const { return _lockTimeout; }
    void setLockTimeout(qint64 seconds) { _lockTimeout = seconds; }

private:
    void handleKeys(ServerRequest &request, ServerResponse &response, const QString &resource);
    void handleLock(ServerRequest &request, ServerResponse &response, FileNode *folder, bool version2);
    void handleMetadata(ServerRequest &request, ServerResponse &response, FileNode *folder, bool version2);
    void handleFlag(ServerRequest &request, ServerResponse &response, FileNode *folder);
    // Signs a certificate request whose common name is the user; empty when
    // the request is no valid one.
    QByteArray signRequest(const QByteArray &csrPem, const QString &userId, QString *problem);
    // The folder a path segment names, by numeric or long file id, in the
    // user's tree.
    FileNode *folderById(const QString &userId, const QString &id) const;
    // True when the request carries the token of the active lock the user
    // holds on the folder.
    bool holdsLock(qint64 fileId, const QString &userId, const QByteArray &token);
    // The id of the folder whose active lock, held by the user with the
    // token, covers the folder: the folder itself or the nearest encrypted
    // folder above it, along an unbroken line of encrypted folders; 0 when
    // there is none.
    qint64 coveringLock(const FileNode *folder, const QString &userId, const QByteArray &token);

    struct KeyFree
    {
        void operator()(EVP_PKEY *key) const;
    };
    std::unique_ptr<EVP_PKEY, KeyFree> _serverKey;
    std::map<QString, QByteArray> _publicKeys;
    std::map<QString, QByteArray> _privateKeys;
    std::function<void(const QString &userId)> _privateKeyUploaded;
    std::map<qint64, FolderMetadata> _metadata;
    std::map<qint64, FolderLock> _locks;
    qint64 _lockTimeout = 1800;
    quint64 _serial = 0;
};

} // namespace FHX::Emulator
