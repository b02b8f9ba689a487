/*
 * Drives the encryption API over HTTP as a client would, and looks into the handler and the file
 * tree where a reply does not show the result. Requests go through send(), which adds the
 * credentials; on top of it small helpers lock a folder, write or read its metadata and unlock it
 * again. The usual path is to lock, keep the token from the reply, pass it with each change and
 * give it back on unlock. OpenSSL plays the client's part in the certificate tests, making keys
 * and signing requests and verifying what comes back.
 */
#include "encryptionhandler.h"
#include "requestdispatcher.h"
#include "serveremulator.h"
#include "testcertificate.h"
#include "testclient.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/QtTest>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

using namespace FHX::Emulator;

namespace {

// The free function is part of the type, so the pointers below are built from a raw pointer alone
// and release it with the matching OpenSSL call on every way out of a test, including the early
// return of a failed QCOMPARE.
template <typename T, void (*Free)(T *)>
struct Deleter
{
    void operator()(T *pointer) const { Free(pointer); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using RequestPtr = std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>>;

// The pointer from BIO_get_mem_data leads into the BIO's own buffer. The QByteArray copies the
// bytes, so the result stays valid after the BIO is freed.
QByteArray bioText(BIO *bio)
{
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(length));
}

// A signing request for a new key pair with the given common name.
QByteArray makeRequest(EVP_PKEY *key, const char *commonName)
{
    RequestPtr request(X509_REQ_new());
    X509_NAME *name = X509_REQ_get_subject_name(request.get());
    // The first -1 lets OpenSSL measure the text up to its NUL; the second appends the entry at
    // the end of the name.
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>("Stratovel"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
    X509_REQ_set_pubkey(request.get(), key);
    // Must come after the subject and the public key are set, because the signature covers both.
    // Signing with the same key proves that the requester holds the private half.
    X509_REQ_sign(request.get(), key, EVP_sha256());
    BioPtr out(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509_REQ(out.get(), request.get());
    return bioText(out.get());
}

// The value has to be encoded because Base64 text contains characters with a meaning in forms: a
// bare "+" would be read as a space. For example, "first+/=" is sent as "first%2B%2F%3D".
QByteArray form(const QByteArray &name, const QByteArray &value)
{
    return name + '=' + QUrl::toPercentEncoding(QString::fromUtf8(value));
}

// Unwraps the envelope that the JSON replies share. If the body is no JSON or a level is missing,
// the result is an empty object, so a test fails on its comparison and not on a null access.
QJsonObject ocsData(const TestClient::Reply &reply)
{
    return QJsonDocument::fromJson(reply.body).object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
}

} // namespace

// The end-to-end encryption API: keys, the server's signature on users'
// certificates, folder locks with tokens, metadata and the encrypted flag.
class TestEncryption : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ServerEmulator> _server;
    QNetworkAccessManager *_manager = nullptr;
    EncryptionHandler *_handler = nullptr;
    // The id of alice's folder "Secret", set by init(). The API addresses folders by id and not by
    // path, so it goes into the request URLs and into direct calls to the handler.
    qint64 _folderId = 0;

    // Path and query are appended to the server's URL as they are and must already be encoded.
    // Both users have the same password, so another user is chosen by name alone. A body that is
    // not empty is labelled as form data.
    TestClient::Reply send(const QByteArray &verb, const QString &path, const QByteArray &body = {},
        HeaderList headers = {}, const QString &user = QStringLiteral("alice"))
    {
        headers.append(qMakePair(QByteArray("OCS-APIREQUEST"), QByteArray("true")));
        headers.append(qMakePair(QByteArray("Authorization"), QByteArray(TestClient::basicAuthorization(user, "secret"))));
        if (!body.isEmpty()) {
            headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")));
        }
        return TestClient::send(*_manager, verb, QUrl(_server->inProcessUrl().toString() + path), body, headers);
    }

    QString api(const QString &version, const QString &rest) const
    {
        // Both arguments are filled in by one call, so percent sequences inside rest, such as %5B
        // or %22, are not mistaken for place markers.
        return QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/%1/%2").arg(version, rest);
    }

    QString folder(const QString &version, const char *resource) const
    {
        return api(version, QLatin1String(resource) + QLatin1Char('/') + QString::number(_folderId));
    }

    // Gives the token, or an empty array when the lock is refused, so tests check for emptiness to
    // tell the two apart. The token is not kept anywhere here; the caller has to hold it for later
    // changes and for unlock().
    QByteArray lockFolder(const QString &version, HeaderList headers = {})
    {
        const auto reply = send("POST", folder(version, "lock") + QStringLiteral("?format=json"), {}, headers);
        if (reply.status != 200) {
            return {};
        }
        return ocsData(reply).value(QLatin1String("e2e-token")).toString().toLatin1();
    }

    // The metadata upload with the token where the version expects it.
    TestClient::Reply writeMetadata(const QString &version, const QByteArray &verb, const QByteArray &token,
        const QByteArray &metadata, const QByteArray &signature = {})
    {
        QString path = folder(version, "meta-data") + QStringLiteral("?format=json");
        HeaderList headers;
        if (version == QLatin1String("v2")) {
            // Version 2 takes token and signature as headers. For version 1 the token goes into
            // the query and a signature passed in is dropped, so callers can use the same
            // arguments for both.
            headers.append(qMakePair(QByteArray("e2e-token"), token));
            if (!signature.isEmpty()) {
                headers.append(qMakePair(QByteArray("X-SV-E2EE-SIGNATURE"), signature));
            }
        } else {
            path += QStringLiteral("&e2e-token=") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(token)));
        }
        return send(verb, path, form("metaData", metadata), headers);
    }

    // Empty when the request fails, so "no metadata" and "not readable" look the same here. Tests
    // that care about the difference look at the status themselves.
    QByteArray storedMetadata(const QString &version)
    {
        const auto reply = send("GET", folder(version, "meta-data") + QStringLiteral("?format=json"));
        return reply.status == 200 ? ocsData(reply).value(QLatin1String("meta-data")).toString().toLatin1() : QByteArray();
    }

    // The token travels as a header in both versions, unlike in writeMetadata(). With abort set,
    // the server is asked to undo the metadata changes made under the lock.
    int unlock(const QString &version, const QByteArray &token, bool abort = false)
    {
        return send("DELETE", folder(version, "lock") + (abort ? QStringLiteral("?abort=true") : QString()), {}, {{"e2e-token", token}}).status;
    }

private Q_SLOTS:
    void init()
    {
        _server = std::make_unique<ServerEmulator>();
        ServerUser *alice = _server->addUser(QStringLiteral("alice"), "secret");
        _server->addUser(QStringLiteral("bob"), "secret");
        _folderId = alice->files().mkdir(QStringLiteral("Secret"))->fileId;
        // Set in the tree directly and not through the API, because a folder without the flag
        // cannot be locked and nearly all tests here begin with a lock.
        alice->files().find(QStringLiteral("Secret"))->encrypted = true;
        _manager = _server->createAccessManager(_server.get());
        _handler = _server->dispatcher().handler<EncryptionHandler>();
        QVERIFY(_handler);
    }

    void cleanup()
    {
        _server.reset();
    }

    void aSigningRequestGivesACertificateOfTheServersKey()
    {
        KeyPtr key(EVP_RSA_gen(2048));
        // Before the request there is no certificate, so the one found later can only come from
        // it.
        QCOMPARE(send("GET", api(QStringLiteral("v1"), QStringLiteral("public-key?format=json"))).status, 404);

        const auto signedReply = send("POST", api(QStringLiteral("v1"), QStringLiteral("public-key?format=json")),
            form("csr", makeRequest(key.get(), "alice")));
        QCOMPARE(signedReply.status, 200);
        const QByteArray certificatePem = ocsData(signedReply).value(QLatin1String("public-key")).toString().toLatin1();

        const auto serverKeyReply = send("GET", api(QStringLiteral("v1"), QStringLiteral("server-key?format=json")));
        QCOMPARE(serverKeyReply.status, 200);
        const QByteArray serverKeyPem = ocsData(serverKeyReply).value(QLatin1String("public-key")).toString().toLatin1();

        BioPtr certificateBio(BIO_new_mem_buf(certificatePem.constData(), static_cast<int>(certificatePem.size())));
        CertPtr certificate(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
        QVERIFY(certificate);
        BioPtr serverKeyBio(BIO_new_mem_buf(serverKeyPem.constData(), static_cast<int>(serverKeyPem.size())));
        KeyPtr serverKey(PEM_read_bio_PUBKEY(serverKeyBio.get(), nullptr, nullptr, nullptr));
        QVERIFY(serverKey);
        // The two checks belong together: the first shows that the server's key signed the
        // certificate, the second that it was issued for the key pair made above and not for
        // another one.
        QCOMPARE(X509_verify(certificate.get(), serverKey.get()), 1);
        QCOMPARE(X509_check_private_key(certificate.get(), key.get()), 1);

        // The certificate is now the user's, for the user and for others.
        const auto own = send("GET", api(QStringLiteral("v2"), QStringLiteral("public-key?format=json")));
        QCOMPARE(ocsData(own).value(QLatin1String("public-keys")).toObject().value(QLatin1String("alice")).toString().toLatin1(), certificatePem);
        // The query holds the encoded JSON list of alice and bob. Bob has no certificate, so he is
        // left out of the answer, which is still a success for the others.
        const auto shared = send("GET", api(QStringLiteral("v2"), QStringLiteral("public-key?format=json&users=%5B%22alice%22%2C%22bob%22%5D")),
            {}, {}, QStringLiteral("bob"));
        QCOMPARE(ocsData(shared).value(QLatin1String("public-keys")).toObject().keys(), QStringList{QStringLiteral("alice")});

        // One certificate per user.
        QCOMPARE(send("POST", api(QStringLiteral("v1"), QStringLiteral("public-key")), form("csr", makeRequest(key.get(), "alice"))).status, 409);
    }

    void aSigningRequestForAnotherUserIsRefused()
    {
        KeyPtr key(EVP_RSA_gen(2048));
        // The request is well formed and correctly signed, but its common name is bob while alice
        // sends it, so the name has to be compared with the logged-in user.
        QCOMPARE(send("POST", api(QStringLiteral("v1"), QStringLiteral("public-key")), form("csr", makeRequest(key.get(), "bob"))).status, 400);
        QCOMPARE(send("POST", api(QStringLiteral("v1"), QStringLiteral("public-key")), form("csr", "not a request")).status, 400);
        // Asked from the handler directly, to show that neither refused request left anything
        // behind.
        QVERIFY(_handler->publicKey(QStringLiteral("alice")).isEmpty());
    }

    void aCertificateTheServerDidNotSignIsStoredAsItIs()
    {
        const QString path = api(QStringLiteral("v2"), QStringLiteral("public-key?format=json"));
        // Made by the test helper and not by the server. Unlike a signing request, which the
        // server answers with a certificate of its own, this one has to come back byte for byte.
        const QByteArray certificate = TestCertificate::generate(QStringLiteral("alice")).certificate.toPem();
        QCOMPARE(send("PUT", path, form("publicKey", certificate)).status, 200);
        QCOMPARE(ocsData(send("GET", path)).value(QLatin1String("public-keys")).toObject().value(QLatin1String("alice")).toString().toLatin1(), certificate);
        // The same certificate again still gives 409: there is no replacing, only deleting and
        // storing anew.
        QCOMPARE(send("PUT", path, form("publicKey", certificate)).status, 409);
        // Sent as bob, who has none stored, so the refusal is about the content and not about an
        // existing certificate.
        QCOMPARE(send("PUT", path, form("publicKey", "no certificate"), {}, QStringLiteral("bob")).status, 400);
        QCOMPARE(send("DELETE", path).status, 200);
        QCOMPARE(send("GET", path).status, 404);
    }

    void theWrappedPrivateKeyIsStoredFetchedAndDeleted()
    {
        const QString path = api(QStringLiteral("v1"), QStringLiteral("private-key?format=json"));
        // Contains "+", "/", "=" and "|", so it comes back unchanged only if both sides encode and
        // decode the form properly.
        const QByteArray wrapped = "c2VjcmV0+/==|aXY=|c2FsdA==";
        QCOMPARE(send("GET", path).status, 404);
        QCOMPARE(send("POST", path, form("privateKey", wrapped)).status, 200);
        QCOMPARE(ocsData(send("GET", path)).value(QLatin1String("private-key")).toString().toLatin1(), wrapped);
        // The stored key is not overwritten. Losing it would mean losing access to what it
        // unlocks, so a client has to delete it first.
        QCOMPARE(send("POST", path, form("privateKey", "other")).status, 409);
        QCOMPARE(send("GET", path, {}, {}, QStringLiteral("bob")).status, 404);
        QCOMPARE(send("DELETE", path).status, 200);
        QCOMPARE(send("GET", path).status, 404);
    }

    void metadataChangesNeedTheLockToken_data()
    {
        QTest::addColumn<QString>("version");
        QTest::newRow("version 1 takes the token as a query item") << QStringLiteral("v1");
        QTest::newRow("version 2 takes the token as a header") << QStringLiteral("v2");
    }

    // Walks through one whole lock in order, with each step resting on the state the step before
    // left: no lock, held lock, first metadata, replaced metadata, released lock. Moving a line
    // changes the status the next ones get.
    void metadataChangesNeedTheLockToken()
    {
        QFETCH(QString, version);
        QCOMPARE(writeMetadata(version, "POST", "guessed", "first").status, 403);

        const QByteArray token = lockFolder(version);
        QVERIFY(!token.isEmpty());
        // Another user cannot take the lock while it is held.
        QCOMPARE(send("POST", folder(version, "lock"), {}, {}, QStringLiteral("bob")).status, 404);
        // The owner gets 423 as well, since holding the folder is not enough; a second client of
        // the same user must wait for the lock.
        QCOMPARE(send("POST", folder(version, "lock")).status, 423);

        // POST creates and PUT replaces. With the right token, PUT gives 404 while there is
        // nothing to replace, and below a second POST gives 409 because something is there.
        QCOMPARE(writeMetadata(version, "PUT", token, "first").status, 404);
        QCOMPARE(writeMetadata(version, "POST", "wrong", "first").status, 403);
        QCOMPARE(writeMetadata(version, "POST", token, "first+/=", "signature-1").status, 200);
        QCOMPARE(writeMetadata(version, "POST", token, "again").status, 409);
        QCOMPARE(storedMetadata(version), QByteArray("first+/="));
        QCOMPARE(writeMetadata(version, "PUT", token, "second", "signature-2").status, 200);

        const auto fetched = send("GET", folder(version, "meta-data") + QStringLiteral("?format=json"));
        QCOMPARE(ocsData(fetched).value(QLatin1String("meta-data")).toString(), QStringLiteral("second"));
        // In version 1 writeMetadata() never sent the signature, so none is expected back; in
        // version 2 it must be the one of the latest write and not "signature-1".
        QCOMPARE(fetched.header("X-SV-E2EE-SIGNATURE"), version == QLatin1String("v2") ? QByteArray("signature-2") : QByteArray());

        // A wrong token must not release the lock, which the next line shows by unlocking with the
        // right one.
        QCOMPARE(unlock(version, "wrong"), 403);
        QCOMPARE(unlock(version, token), 200);
        // The token ends with its lock: the write is refused with 403 and the stored text stays
        // "second". Unlocking again gives 404, because there is no lock left to release.
        QCOMPARE(writeMetadata(version, "PUT", token, "third").status, 403);
        QCOMPARE(storedMetadata(version), QByteArray("second"));
        QCOMPARE(unlock(version, token), 404);
    }

    void anAbortingUnlockRestoresTheMetadataOfTheLockTime_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::newRow("changed metadata goes back to what it was") << QByteArray("original");
        // An empty value means that nothing is stored when the lock is taken, so undoing the
        // change has to remove the metadata and not store an empty text.
        QTest::newRow("metadata stored under the lock goes away") << QByteArray();
    }

    void anAbortingUnlockRestoresTheMetadataOfTheLockTime()
    {
        QFETCH(QByteArray, before);
        if (!before.isEmpty()) {
            // Placed through the handler, because a request would itself need a lock and the state
            // must exist before the lock under test.
            _handler->setMetadata(_folderId, {before, "signature", 3});
        }
        const QByteArray token = lockFolder(QStringLiteral("v2"));
        // The verb follows from the starting state: POST where there is nothing yet, PUT where the
        // original is to be replaced.
        QCOMPARE(writeMetadata(QStringLiteral("v2"), before.isEmpty() ? "POST" : "PUT", token, "changed").status, 200);
        QCOMPARE(unlock(QStringLiteral("v2"), token, true), 200);

        QCOMPARE(storedMetadata(QStringLiteral("v2")), before);
        // Aborting has to release the folder as well as restore it.
        QVERIFY(!_handler->lock(_folderId));
    }

    void theCounterOnlyGrows()
    {
        const QString v2 = QStringLiteral("v2");
        _handler->setMetadata(_folderId, {"m", {}, 4});

        // The stored counter is 4, and a lock that announces 4 again is refused; the number has to
        // be higher. Jumps are allowed, so 9 is accepted next.
        QVERIFY(lockFolder(v2, {{"X-SV-E2EE-COUNTER", "4"}}).isEmpty());
        QByteArray token = lockFolder(v2, {{"X-SV-E2EE-COUNTER", "9"}});
        QVERIFY(!token.isEmpty());
        QCOMPARE(writeMetadata(v2, "PUT", token, "m9").status, 200);
        // The counter announced with the lock is taken over when the metadata is written under it,
        // here from 4 to 9.
        QCOMPARE(_handler->metadata(_folderId)->counter, 9u);
        QCOMPARE(unlock(v2, token), 200);

        // Without a counter of its own, a change still moves the counter on.
        token = lockFolder(v2);
        QCOMPARE(writeMetadata(v2, "PUT", token, "m10").status, 200);
        // This lock named no counter, so the server counts on from the stored 9 by one.
        QCOMPARE(_handler->metadata(_folderId)->counter, 10u);
    }

    void aLockExpires()
    {
        _server->state().setClock(1700000000);
        _handler->setLockTimeout(60);
        const QByteArray token = lockFolder(QStringLiteral("v2"));
        QVERIFY(!token.isEmpty());

        // Exactly the timeout later, which already counts as expired: the write with the old token
        // gives 403.
        _server->state().setClock(1700000000 + 60);
        QCOMPARE(writeMetadata(QStringLiteral("v2"), "POST", token, "late").status, 403);
        // The folder can be locked again although nobody unlocked it. The new token must differ,
        // or the holder of the expired lock could go on writing.
        const QByteArray next = lockFolder(QStringLiteral("v2"));
        QVERIFY(!next.isEmpty());
        QVERIFY(next != token);
    }

    void theEncryptedFlagShowsInListings()
    {
        const QString flag = api(QStringLiteral("v1"), QStringLiteral("encrypted/")) + QString::number(_folderId);
        // Asks for the single property by name and with depth 0, so the body holds the flag of
        // "Secret" and of nothing else.
        const QByteArray propfind = "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\" xmlns:sv=\"http://stratovel.org/ns\">"
                                    "<d:prop><sv:is-encrypted/></d:prop></d:propfind>";
        const auto listing = [&] {
            return send("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/Secret"), propfind, {{"Depth", "0"}, {"Content-Type", "application/xml"}}).body;
        };

        // The folder starts out encrypted by init(), so the flag is removed first and then set
        // again, which covers both directions.
        QCOMPARE(send("DELETE", flag).status, 200);
        QVERIFY(listing().contains("<sv:is-encrypted>0</sv:is-encrypted>"));
        // A folder that is not encrypted cannot be locked.
        QCOMPARE(send("POST", folder(QStringLiteral("v1"), "lock")).status, 403);

        QCOMPARE(send("PUT", flag).status, 200);
        QVERIFY(listing().contains("<sv:is-encrypted>1</sv:is-encrypted>"));
        QVERIFY(!lockFolder(QStringLiteral("v1")).isEmpty());

        // An id that belongs to no file or folder gives 404 and not a silent success.
        QCOMPARE(send("PUT", api(QStringLiteral("v1"), QStringLiteral("encrypted/999999"))).status, 404);
    }
    void changesInsideALockedFolderNeedItsToken_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("destination");

        QTest::newRow("an upload") << QByteArray("PUT") << QStringLiteral("Secret/0123456789abcdef0123456789abcdef") << QString();
        // The lock is held on "Secret" while the upload goes one level deeper, so the server has
        // to look at the folders above the parent too.
        QTest::newRow("an upload into a nested folder") << QByteArray("PUT") << QStringLiteral("Secret/Inner/fedcba9876543210fedcba9876543210")
                                                       << QString();
        QTest::newRow("a new folder") << QByteArray("MKCOL") << QStringLiteral("Secret/0123456789abcdef0123456789abcdef") << QString();
        QTest::newRow("a deletion") << QByteArray("DELETE") << QStringLiteral("Secret/old.bin") << QString();
        QTest::newRow("a move inside the folder") << QByteArray("MOVE") << QStringLiteral("Secret/old.bin") << QStringLiteral("Secret/new.bin");
        // The source lies outside the locked folder, so the destination has to be checked as well
        // as the path of the request.
        QTest::newRow("a move into the folder") << QByteArray("MOVE") << QStringLiteral("plain.txt") << QStringLiteral("Secret/plain.txt");
    }

    void changesInsideALockedFolderNeedItsToken()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QString, destination);
        FileTree &files = _server->state().user(QStringLiteral("alice"))->files();
        // The nested folder and the files go straight into the tree before the lock is taken,
        // since requests would be bound by the rules under test.
        files.mkdir(QStringLiteral("Secret/Inner"))->encrypted = true;
        files.writeFile(QStringLiteral("Secret/old.bin"), "cipher");
        files.writeFile(QStringLiteral("plain.txt"), "plain");

        const QString dav = QStringLiteral("/remote.php/dav/files/alice/");
        const auto change = [&](const QByteArray &token) {
            HeaderList headers;
            if (!token.isEmpty()) {
                headers.append(qMakePair(QByteArray("e2e-token"), token));
            }
            if (!destination.isEmpty()) {
                headers.append(qMakePair(QByteArray("Destination"), (dav + destination).toUtf8()));
            }
            return send(verb, dav + path, verb == "PUT" ? QByteArray("data") : QByteArray(), headers).status;
        };
        // Tells whether the request took effect. For a move the destination must exist. Otherwise,
        // a DELETE has worked when the path is gone and any other verb when it is there: the
        // comparison is true for DELETE with nothing found and for PUT or MKCOL with something
        // found.
        const auto changed = [&] {
            return destination.isEmpty() ? (verb == "DELETE") != (files.find(path) != nullptr) : files.find(destination) != nullptr;
        };

        const QByteArray token = lockFolder(QStringLiteral("v2"));
        QVERIFY(!token.isEmpty());
        // No token at all gives 423, a wrong one 403. Both attempts run before the valid one, so
        // the check after them shows that neither changed the tree.
        QCOMPARE(change({}), 423);
        QCOMPARE(change("0000aaaa"), 403);
        QVERIFY(!changed());
        // The verbs succeed with different codes, so any status below 300 is accepted, and
        // changed() confirms the effect.
        QVERIFY(change(token) < 300);
        QVERIFY(changed());
    }

    // The counterpart of the test above: the token is needed because of the lock and not because
    // of the encrypted flag, which is still set when the plain DELETE succeeds.
    void anUnlockedEncryptedFolderTakesChangesWithoutToken()
    {
        _server->state().user(QStringLiteral("alice"))->files().writeFile(QStringLiteral("Secret/old.bin"), "cipher");
        const QByteArray token = lockFolder(QStringLiteral("v2"));
        QCOMPARE(unlock(QStringLiteral("v2"), token), 200);
        QCOMPARE(send("DELETE", QStringLiteral("/remote.php/dav/files/alice/Secret/old.bin")).status, 204);
    }
};

QTEST_GUILESS_MAIN(TestEncryption)
#include "tst_encryption.moc"
