/*
 * Emulates the end-to-end encryption API with in-memory maps of certificates, wrapped private
 * keys, folder metadata and folder locks. handle() splits the path: one segment leads to the
 * user's keys, two lead to an operation on a folder that is looked up in the requesting user's own
 * tree. Changing metadata takes a lock first, whose token the later requests must carry. The lock
 * keeps copies of the earlier metadata, so an aborting unlock can put everything back. Expired
 * locks are removed when they are next looked up, which is why the code reads locks through lock()
 * before relying on them.
 */
#include "encryptionhandler.h"

#include "ocsreply.h"
#include "serverstate.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRandomGenerator>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace FHX::Emulator {

namespace {
    const QByteArray base = "/ocs/v2.php/apps/end_to_end_encryption/api/";

    // The free function is a template argument, so the deleter holds no state. It must return
    // void, which BIO_free_all() does and BIO_free() does not.
    template <typename T, void (*Free)(T *)>
    struct Deleter
    {
        void operator()(T *pointer) const { Free(pointer); }
    };
    using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
    using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
    using RequestPtr = std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>>;
    using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;

    QByteArray bioText(BIO *bio)
    {
        char *data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        // The memory BIO still owns the buffer behind the pointer. The QByteArray copies it, so
        // the result outlives the BIO.
        return QByteArray(data, static_cast<qsizetype>(length));
    }

    // The value of one field of an "application/x-www-form-urlencoded" body.
    QByteArray formValue(const QByteArray &body, const QByteArray &name)
    {
        const auto fields = body.split('&');
        for (const QByteArray &field : fields) {
            const qsizetype equals = field.indexOf('=');
            const QByteArray key = equals < 0 ? field : field.left(equals);
            // Plus signs become spaces before percent-decoding, for key and value alike. Base64
            // text therefore has to arrive with its plus as "%2B": "a%2Bb" gives "a+b", while
            // "a+b" gives "a b".
            if (QByteArray::fromPercentEncoding(QByteArray(key).replace('+', ' ')) == name) {
                QByteArray value = equals < 0 ? QByteArray() : field.mid(equals + 1);
                return QByteArray::fromPercentEncoding(value.replace('+', ' '));
            }
        }
        // A missing field looks the same as an empty one here; hasFormField() tells the two apart.
        return {};
    }

    bool hasFormField(const QByteArray &body, const QByteArray &name)
    {
        const auto fields = body.split('&');
        for (const QByteArray &field : fields) {
            // Both "name" and "name=" count as present. With the '=' in the prefix, a field that
            // merely begins with the same letters does not.
            if (field == name || field.startsWith(QByteArray(name + '='))) {
                return true;
            }
        }
        return false;
    }

    QByteArray newToken()
    {
        QByteArray bytes(16, '\0');
        // fillRange() counts in 32-bit words, so the 16 bytes are 4 words. The token comes out as
        // 32 hex digits.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        return bytes.toHex();
    }

    // Searches depth first, the node itself before its children, and may walk the whole tree. The
    // node must not be null.
    FileNode *findById(FileNode *node, qint64 fileId)
    {
        if (node->fileId == fileId) {
            return node;
        }
        for (const auto &[name, child] : node->children) {
            if (FileNode *found = findById(child.get(), fileId)) {
                return found;
            }
        }
        return nullptr;
    }

    ServerResponse error(const ServerRequest &request, int status, const QString &message)
    {
        return OcsReply::make(request, status, QJsonValue(), message);
    }
}

// Defined here because the header only forward-declares the key type and does not include OpenSSL.
void EncryptionHandler::KeyFree::operator()(EVP_PKEY *key) const
{
    EVP_PKEY_free(key);
}

EncryptionHandler::EncryptionHandler(ServerState *state)
    : RequestHandler(state)
{
}

EncryptionHandler::~EncryptionHandler() = default;

bool EncryptionHandler::matches(const ServerRequest &request) const
{
    // Both prefixes end in a slash and are equally long after the base, which lets handle() cut
    // the version off as three characters.
    return request.routePath.startsWith(QByteArray(base + "v1/")) || request.routePath.startsWith(QByteArray(base + "v2/"));
}

QByteArray EncryptionHandler::publicKey(const QString &userId) const
{
    const auto it = _publicKeys.find(userId);
    return it == _publicKeys.end() ? QByteArray() : it->second;
}

void EncryptionHandler::setPublicKey(const QString &userId, const QByteArray &certificatePem)
{
    // An empty certificate removes the entry. Empty values are thus not stored, and an empty
    // result from publicKey() reliably means that there is none.
    if (certificatePem.isEmpty()) {
        _publicKeys.erase(userId);
    } else {
        _publicKeys[userId] = certificatePem;
    }
}

QByteArray EncryptionHandler::privateKey(const QString &userId) const
{
    const auto it = _privateKeys.find(userId);
    return it == _privateKeys.end() ? QByteArray() : it->second;
}

void EncryptionHandler::setPrivateKey(const QString &userId, const QByteArray &wrappedKey)
{
    if (wrappedKey.isEmpty()) {
        _privateKeys.erase(userId);
    } else {
        _privateKeys[userId] = wrappedKey;
    }
}

EVP_PKEY *EncryptionHandler::serverKey()
{
    if (!_serverKey) {
        // If the generation fails, the pointer stays null and the next call tries again. Callers
        // have to check for null. The handler keeps ownership of the returned key.
        _serverKey.reset(EVP_RSA_gen(2048));
    }
    return _serverKey.get();
}

QByteArray EncryptionHandler::serverPublicKeyPem()
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!serverKey() || PEM_write_bio_PUBKEY(bio.get(), serverKey()) != 1) {
        return {};
    }
    return bioText(bio.get());
}

// Returns a copy, so a change to the result does not reach the stored metadata.
std::optional<EncryptionHandler::FolderMetadata> EncryptionHandler::metadata(qint64 fileId) const
{
    const auto it = _metadata.find(fileId);
    if (it == _metadata.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<EncryptionHandler::FolderLock> EncryptionHandler::lock(qint64 fileId)
{
    const auto it = _locks.find(fileId);
    if (it == _locks.end()) {
        return std::nullopt;
    }
    // The lock ends at the very second the timeout is reached: taken at 1000 with a timeout of
    // 1800, it is gone at 2800.
    if (_lockTimeout > 0 && it->second.time + _lockTimeout <= state()->now()) {
        // An expired lock is gone; what was stored under it stays.
        _locks.erase(it);
        return std::nullopt;
    }
    // This is a copy too. Code that changes a lock has to go to _locks itself, as handleMetadata()
    // does.
    return it->second;
}

bool EncryptionHandler::holdsLock(qint64 fileId, const QString &userId, const QByteArray &token)
{
    const auto active = lock(fileId);
    // Because lock() is asked first, the token of an expired lock no longer works. A request
    // without a token fails before any comparison.
    return active && !token.isEmpty() && active->user == userId && active->token == token;
}

qint64 EncryptionHandler::coveringLock(const FileNode *folder, const QString &userId, const QByteArray &token)
{
    for (const FileNode *node = folder; node; node = node->parent) {
        // The nearest lock on the way up decides. If it belongs to someone else or the token
        // differs, the answer is 0, even when the user holds a lock further up.
        if (lock(node->fileId)) {
            return holdsLock(node->fileId, userId, token) ? node->fileId : 0;
        }
        // A folder that is neither locked nor encrypted ends the search. With A/B/C all encrypted
        // and only A locked, C is covered by A; once B is not encrypted, C is covered by nothing.
        if (!node->encrypted) {
            return 0;
        }
    }
    return 0;
}

FileNode *EncryptionHandler::folderById(const QString &userId, const QString &id) const
{
    ServerUser *user = state()->user(userId);
    if (!user || id.isEmpty()) {
        return nullptr;
    }
    bool numeric = false;
    // A long id contains more than digits, so it fails to parse as a number and goes on to the
    // second form.
    qint64 fileId = id.toLongLong(&numeric);
    if (!numeric || fileId <= 0) {
        // The long form: eight digits and the instance id.
        if (!id.endsWith(state()->instanceId())) {
            return nullptr;
        }
        // The part before the instance id has to be a number. Building the long id again and
        // comparing it refuses ids that have the right ending but different padding.
        fileId = id.left(id.size() - state()->instanceId().size()).toLongLong(&numeric);
        if (!numeric || state()->longFileId(fileId) != id) {
            return nullptr;
        }
    }
    FileNode *node = findById(user->files().root(), fileId);
    // Only the given user's tree is searched, so an id from another user's tree gives null, as
    // does the id of a plain file.
    return node && node->isDirectory ? node : nullptr;
}

void EncryptionHandler::handle(ServerRequest &request, ServerResponse &response)
{
    const QByteArray rest = request.routePath.mid(base.size());
    const bool version2 = rest.startsWith("v2/");
    // Skips "v1/" or "v2/" and splits before decoding, so an encoded slash stays inside its
    // segment. "v1/lock/42" gives "lock" and "42"; "v1/public-key" gives one segment.
    const QStringList segments = QString::fromUtf8(rest.mid(3)).split(QLatin1Char('/'));
    const QString resource = QString::fromUtf8(QByteArray::fromPercentEncoding(segments.value(0).toUtf8()));

    if (segments.size() == 1) {
        handleKeys(request, response, resource);
        return;
    }
    if (segments.size() != 2) {
        response = error(request, 404, QStringLiteral("Not found"));
        return;
    }
    // The folder is resolved before the resource is looked at, so the handlers below get a valid
    // folder. For an unknown id the answer is the folder's 404, whatever the resource.
    FileNode *folder = folderById(request.user, QString::fromUtf8(QByteArray::fromPercentEncoding(segments.at(1).toUtf8())));
    if (!folder) {
        response = error(request, 404, QStringLiteral("Could not find the folder"));
        return;
    }
    if (resource == QLatin1String("lock")) {
        handleLock(request, response, folder, version2);
    } else if (resource == QLatin1String("meta-data")) {
        handleMetadata(request, response, folder, version2);
    } else if (resource == QLatin1String("encrypted")) {
        handleFlag(request, response, folder);
    } else {
        response = error(request, 404, QStringLiteral("Not found"));
    }
}

void EncryptionHandler::handleKeys(ServerRequest &request, ServerResponse &response, const QString &resource)
{
    const QString &user = request.user;

    if (resource == QLatin1String("server-key") && request.method == "GET") {
        response = OcsReply::make(request, 200, QJsonObject{{QStringLiteral("public-key"), QString::fromLatin1(serverPublicKeyPem())}});
        return;
    }

    if (resource == QLatin1String("public-key")) {
        if (request.method == "GET") {
            // Without the "users" item the user asks for their own certificate. Otherwise the item
            // is a JSON array such as ["alice","bob"] that replaces this list, so the user's own
            // id has to be in it to be included.
            QStringList wanted{user};
            const QString users = request.queryItem(QStringLiteral("users"));
            if (!users.isEmpty()) {
                const QJsonDocument list = QJsonDocument::fromJson(users.toUtf8());
                if (!list.isArray()) {
                    response = error(request, 400, QStringLiteral("Bad request"));
                    return;
                }
                wanted.clear();
                for (const QJsonValue &id : list.array()) {
                    wanted.append(id.toString());
                }
            }
            QJsonObject keys;
            for (const QString &id : std::as_const(wanted)) {
                const QByteArray pem = publicKey(id);
                // Users without a certificate are left out silently. Only when nobody in the list
                // has one does the request fail, which is also what an empty array leads to.
                if (!pem.isEmpty()) {
                    keys.insert(id, QString::fromLatin1(pem));
                }
            }
            if (keys.isEmpty()) {
                response = error(request, 404, QStringLiteral("Could not find the public key belonging to the user"));
                return;
            }
            response = OcsReply::make(request, 200, QJsonObject{{QStringLiteral("public-keys"), keys}});
            return;
        }
        if (request.method == "POST" || request.method == "PUT") {
            // A stored certificate is not overwritten: the client has to delete it first. This
            // applies to both ways of uploading.
            if (!publicKey(user).isEmpty()) {
                response = error(request, 409, QStringLiteral("A public key is already stored for the user"));
                return;
            }
            QByteArray certificate;
            // POST brings a certificate request for the server to sign; PUT brings a finished
            // certificate.
            if (request.method == "POST") {
                QString problem;
                certificate = signRequest(formValue(request.body, "csr"), user, &problem);
                if (certificate.isEmpty()) {
                    response = error(request, 400, problem);
                    return;
                }
            } else {
                certificate = formValue(request.body, "publicKey");
                BioPtr bio(BIO_new_mem_buf(certificate.constData(), static_cast<int>(certificate.size())));
                // The parsed object is dropped at once. Parsing only tells whether the text is a
                // certificate, and the text as received is what gets stored.
                if (!CertPtr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))) {
                    response = error(request, 400, QStringLiteral("The public key is no certificate"));
                    return;
                }
            }
            setPublicKey(user, certificate);
            response = OcsReply::make(request, 200, QJsonObject{{QStringLiteral("public-key"), QString::fromLatin1(certificate)}});
            return;
        }
        if (request.method == "DELETE") {
            if (publicKey(user).isEmpty()) {
                response = error(request, 404, QStringLiteral("Could not find the public key belonging to the user"));
                return;
            }
            setPublicKey(user, {});
            response = OcsReply::make(request, 200, QJsonArray());
            return;
        }
    }

    if (resource == QLatin1String("private-key")) {
        if (request.method == "GET") {
            const QByteArray key = privateKey(user);
            if (key.isEmpty()) {
                response = error(request, 404, QStringLiteral("Could not find the private key of the user"));
                return;
            }
            response = OcsReply::make(request, 200, QJsonObject{{QStringLiteral("private-key"), QString::fromLatin1(key)}});
            return;
        }
        if (request.method == "POST") {
            const QByteArray key = formValue(request.body, "privateKey");
            // An empty upload is refused here, since setPrivateKey() would take it as a deletion.
            if (key.isEmpty()) {
                response = error(request, 400, QStringLiteral("No private key given"));
                return;
            }
            if (!privateKey(user).isEmpty()) {
                response = error(request, 409, QStringLiteral("A private key is already stored for the user"));
                return;
            }
            setPrivateKey(user, key);
            // Runs after the key was stored, so the hook already sees it through privateKey(). The
            // answer is built from the local copy and stays the same even if the hook changes the
            // stored key.
            if (_privateKeyUploaded) {
                _privateKeyUploaded(user);
            }
            response = OcsReply::make(request, 200, QJsonObject{{QStringLiteral("private-key"), QString::fromLatin1(key)}});
            return;
        }
        if (request.method == "DELETE") {
            if (privateKey(user).isEmpty()) {
                response = error(request, 404, QStringLiteral("Could not find the private key of the user"));
                return;
            }
            setPrivateKey(user, {});
            response = OcsReply::make(request, 200, QJsonArray());
            return;
        }
    }

    // Unknown resources and unsupported methods both end here with 404, whereas the folder
    // handlers answer an unsupported method with 405.
    response = error(request, 404, QStringLiteral("Not found"));
}

QByteArray EncryptionHandler::signRequest(const QByteArray &csrPem, const QString &userId, QString *problem)
{
    BioPtr in(BIO_new_mem_buf(csrPem.constData(), static_cast<int>(csrPem.size())));
    RequestPtr csr(PEM_read_bio_X509_REQ(in.get(), nullptr, nullptr, nullptr));
    // The key is borrowed from the request, which frees it, so it must not go into an owning
    // pointer. A request that could not be parsed gives null here, and one test below covers both
    // cases.
    EVP_PKEY *requestKey = csr ? X509_REQ_get0_pubkey(csr.get()) : nullptr;
    // Verifying the request with its own key shows that whoever made it holds the matching private
    // key.
    if (!requestKey || X509_REQ_verify(csr.get(), requestKey) != 1) {
        *problem = QStringLiteral("The certificate request is not valid");
        return {};
    }
    char commonName[256] = {};
    X509_NAME *subject = X509_REQ_get_subject_name(csr.get());
    // The call returns a negative value when the subject has no common name. The subject, like the
    // key, belongs to the request.
    if (X509_NAME_get_text_by_NID(subject, NID_commonName, commonName, sizeof(commonName)) < 0
        || QString::fromUtf8(commonName) != userId) {
        *problem = QStringLiteral("Common name (CN) does not match the current user");
        return {};
    }

    CertPtr certificate(X509_new());
    // X.509 versions are counted from zero, so 2 stands for version 3.
    X509_set_version(certificate.get(), 2);
    // Incremented before use, so the first certificate gets serial number 1.
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), static_cast<long>(++_serial));
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    // The product is 630720000 seconds, twenty years of 365 days, and still fits a 32-bit long.
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 60L * 60 * 24 * 365 * 20);
    X509_set_subject_name(certificate.get(), subject);
    X509_NAME *issuerName = X509_NAME_new();
    X509_NAME_add_entry_by_txt(issuerName, "CN", MBSTRING_UTF8,
        reinterpret_cast<const unsigned char *>("Stratovel end-to-end encryption"), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), issuerName);
    // X509_set_issuer_name() has made its own copy, so the name built here must be freed
    // separately.
    X509_NAME_free(issuerName);
    X509_set_pubkey(certificate.get(), requestKey);
    // Signing comes last because the signature covers the fields set above; a later change would
    // make it invalid.
    if (!serverKey() || X509_sign(certificate.get(), serverKey(), EVP_sha256()) <= 0) {
        *problem = QStringLiteral("Could not sign the certificate");
        return {};
    }
    BioPtr out(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(out.get(), certificate.get());
    return bioText(out.get());
}

void EncryptionHandler::handleLock(ServerRequest &request, ServerResponse &response, FileNode *folder, bool version2)
{
    const qint64 fileId = folder->fileId;
    const QByteArray token = request.header("e2e-token");

    if (request.method == "POST") {
        if (!folder->encrypted) {
            response = error(request, 403, QStringLiteral("The folder is not encrypted"));
            return;
        }
        // An expired lock is removed by this lookup, so another user can take the folder without
        // an unlock.
        const auto active = lock(fileId);
        if (active) {
            // The holder may take its own lock again with its token.
            if (active->user == request.user && !token.isEmpty() && active->token == token) {
                // Taking the lock again only returns the same token: its time, its counter and the
                // kept metadata stay as they were.
                response = OcsReply::make(request, 200, QJsonObject{{QStringLiteral("e2e-token"), QString::fromLatin1(token)}});
                return;
            }
            response = error(request, 423, QStringLiteral("File already locked"));
            return;
        }
        FolderLock newLock;
        newLock.user = request.user;
        newLock.token = newToken();
        newLock.time = state()->now();
        // Kept before anything changes under the lock. An empty value is meaningful as well: there
        // was no metadata, and an abort removes what was added.
        newLock.metadataAtLock = metadata(fileId);
        if (version2 && request.hasHeader("X-SV-E2EE-COUNTER")) {
            bool ok = false;
            newLock.counter = request.header("X-SV-E2EE-COUNTER").toULongLong(&ok);
            const quint64 current = newLock.metadataAtLock ? newLock.metadataAtLock->counter : 0;
            // The announced counter must be greater than the stored one: with 5 stored, 6 is taken
            // and 5 refused. Without metadata it must be at least 1. If the header is missing, the
            // counter stays 0 and is not checked.
            if (!ok || newLock.counter <= current) {
                response = error(request, 403, QStringLiteral("Metadata counter is not newer than the stored one"));
                return;
            }
        }
        // Stored only after the counter check, so a refused request leaves the folder unlocked.
        _locks[fileId] = newLock;
        response = OcsReply::make(request, 200, QJsonObject{{QStringLiteral("e2e-token"), QString::fromLatin1(newLock.token)}});
        return;
    }

    if (request.method == "DELETE") {
        const auto active = lock(fileId);
        if (!active) {
            response = error(request, 404, QStringLiteral("The folder is not locked"));
            return;
        }
        if (!holdsLock(fileId, request.user, token)) {
            response = error(request, 403, QStringLiteral("You are not allowed to remove the lock"));
            return;
        }
        // Only the exact text "true" aborts. Any other unlock keeps the metadata written under the
        // lock.
        if (request.queryItem(QStringLiteral("abort")) == QLatin1String("true")) {
            auto restore = [this](qint64 id, const std::optional<FolderMetadata> &before) {
                if (before) {
                    _metadata[id] = *before;
                } else {
                    _metadata.erase(id);
                }
            };
            restore(fileId, active->metadataAtLock);
            // "active" is a copy of the lock, so the loop does not depend on the entry in _locks,
            // which is erased afterwards together with its kept metadata.
            for (const auto &[id, before] : active->nestedMetadataAtLock) {
                restore(id, before);
            }
        }
        _locks.erase(fileId);
        response = OcsReply::make(request, 200, QJsonArray());
        return;
    }

    response = error(request, 405, QStringLiteral("Method not allowed"));
}

void EncryptionHandler::handleMetadata(ServerRequest &request, ServerResponse &response, FileNode *folder, bool version2)
{
    const qint64 fileId = folder->fileId;
    // The state before this request: it serves the existence checks, the copy kept for an abort
    // and the next counter.
    const auto stored = metadata(fileId);

    // Reading needs no lock or token; the method is checked before the token for that reason.
    if (request.method == "GET") {
        if (!stored) {
            response = error(request, 404, QStringLiteral("Could not find metadata for the folder"));
            return;
        }
        response = OcsReply::make(request, 200, QJsonObject{{QStringLiteral("meta-data"), QString::fromLatin1(stored->metaData)}});
        if (version2 && !stored->signature.isEmpty()) {
            response.setHeader("X-SV-E2EE-SIGNATURE", stored->signature);
        }
        return;
    }

    // Every change needs the token of the lock the user holds on the folder
    // or on the encrypted folder it lies in.
    const QByteArray token = version2 ? request.header("e2e-token") : request.queryItem(QStringLiteral("e2e-token")).toUtf8();
    const qint64 lockedId = coveringLock(folder, request.user, token);
    if (lockedId == 0) {
        response = error(request, 403, QStringLiteral("You are not allowed to edit the file, make sure to first lock it, and then send the right token"));
        return;
    }

    if (lockedId != fileId) {
        // Uses the stored lock by reference, as a change to the copy from lock() would be lost.
        FolderLock &covering = _locks[lockedId];
        // try_emplace() leaves an existing entry alone. After two uploads under one lock an abort
        // goes back to the state before the first, not between them. The folder that carries the
        // lock needs no entry, since its metadata was kept when the lock was taken.
        covering.nestedMetadataAtLock.try_emplace(fileId, stored);
    }

    if (request.method == "DELETE") {
        if (!stored) {
            response = error(request, 404, QStringLiteral("Could not find metadata for the folder"));
            return;
        }
        _metadata.erase(fileId);
        response = OcsReply::make(request, 200, QJsonArray());
        return;
    }

    if (request.method != "POST" && request.method != "PUT") {
        response = error(request, 405, QStringLiteral("Method not allowed"));
        return;
    }
    // POST only creates and PUT only replaces, so each is refused in the other's case.
    if (request.method == "POST" && stored) {
        response = error(request, 409, QStringLiteral("Metadata already exists"));
        return;
    }
    if (request.method == "PUT" && !stored) {
        response = error(request, 404, QStringLiteral("Could not find metadata for the folder"));
        return;
    }
    // The field must be there but may be empty, which formValue() alone could not tell.
    if (!hasFormField(request.body, "metaData")) {
        response = error(request, 400, QStringLiteral("No metadata given"));
        return;
    }

    FolderMetadata updated;
    updated.metaData = formValue(request.body, "metaData");
    updated.signature = version2 ? request.header("X-SV-E2EE-SIGNATURE") : QByteArray();
    const quint64 previous = stored ? stored->counter : 0;
    // The announced counter belongs to the locked folder. For a folder below it 0 is used, so its
    // own counter simply goes up by one.
    const quint64 announced = lockedId == fileId ? lock(fileId)->counter : 0;
    // Keeps the counter rising with each upload. With 4 stored and 7 announced, the first upload
    // stores 7; a second under the same lock finds 7 on both sides and stores 8. With nothing
    // announced, 4 becomes 5.
    updated.counter = announced > previous ? announced : previous + 1;
    _metadata[fileId] = updated;
    response = OcsReply::make(request, 200, QJsonObject{{QStringLiteral("meta-data"), QString::fromLatin1(updated.metaData)}});
}

void EncryptionHandler::handleFlag(ServerRequest &request, ServerResponse &response, FileNode *folder)
{
    if (request.method != "PUT" && request.method != "DELETE") {
        response = error(request, 405, QStringLiteral("Method not allowed"));
        return;
    }
    // The two methods let through above set and clear the flag. coveringLock() and the taking of a
    // lock read it, so it also decides which folders can be locked.
    folder->encrypted = request.method == "PUT";
    // The user exists here, because handle() found the folder in that user's tree.
    state()->user(request.user)->files().metadataChanged(folder);
    response = OcsReply::make(request, 200, QJsonArray());
}

} // namespace FHX::Emulator
