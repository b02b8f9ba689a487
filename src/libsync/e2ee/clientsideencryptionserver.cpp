// The key manager's requests to the server: the user's certificate and
// wrapped private key, the server's own key, certificate signing and upload,
// and the certificates of other users.

#include "e2ee/clientsideencryption.h"

#include "account/account.h"
#include "e2ee/e2eebaseurl.h"
#include "e2ee/signpublickeyapijob.h"
#include "e2ee/storepublickeyapijob.h"
#include "account/jsonapijob.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>
#include <QtCore/QPointer>
#include <QtCore/QUrlQuery>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace FHX {

namespace {
    Q_LOGGING_CATEGORY(lcCse, "stratovel.sync.clientsideencryption", QtInfoMsg)

    using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

    // BIO_new_mem_buf reads the caller's bytes without copying them, which works because the BIO
    // ends with this function and the parsed certificate does not refer to them. Input that is not
    // a PEM certificate gives a null pointer, so callers test the result before use.
    X509Ptr readCertificate(const QByteArray &pem)
    {
        const auto bio = std::unique_ptr<BIO, decltype(&BIO_free)>(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())), &BIO_free);
        return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, &X509_free);
    }

    // Missing or mistyped levels turn into empty objects instead of errors. A malformed answer
    // therefore reaches the callers as an empty string, which then fails to parse as a certificate
    // or key.
    QJsonObject ocsData(const QJsonDocument &json)
    {
        return json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    }

    // Whether the certificate belongs to the private key (both PEM).
    bool certificateMatchesKey(const QByteArray &certificatePem, const QByteArray &privateKeyPem)
    {
        const auto certificate = readCertificate(certificatePem);
        const PKey key = PKey::readPrivateKey(privateKeyPem);
        // X509_check_private_key compares the certificate's public key with the public part of the
        // given key. Both null tests come first, so an unreadable PEM on either side counts as no
        // match.
        return certificate && !key.isNull() && X509_check_private_key(certificate.get(), key) == 1;
    }
}

// Entry to the set-up against the server. A certificate found there is taken over and validated, a
// 404 leads to a new key pair if the account allows it, and other answers leave the local state as
// it is.
void ClientSideEncryption::getPublicKeyFromServer()
{
    const auto acc = account();
    if (!acc) {
        finishInitialization(false);
        return;
    }
    auto *job = new JsonApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("public-key"), this);
    connect(job, &JsonApiJob::jsonReceived, job, [this](const QJsonDocument &json, int statusCode) {
        // The account is fetched again because it may have gone away while the request was
        // running. A 200 without an account falls through to the last branch.
        const auto acc = account();
        if (statusCode == 200 && acc) {
            const QString certificate = ocsData(json).value(QStringLiteral("public-keys")).toObject().value(acc->davUser()).toString();
            // If the server lists no certificate for this user, the string is empty and the
            // certificate null. checkServerPublicKeyValidity then rejects it, so that case needs
            // no branch of its own.
            setCertificate(QSslCertificate(certificate.toLocal8Bit(), QSsl::Pem));
            fetchAndValidatePublicKeyFromServer();
            return;
        }
        if (statusCode == 404) {
            qCDebug(lcCse) << "No public key on the server";
            if (acc && acc->e2eEncryptionKeysGenerationAllowed()) {
                generateKeyPair();
                return;
            }
            qCDebug(lcCse) << "User did not allow E2E keys generation.";
            failedToInitialize();
            return;
        }
        // The server could not say: what this device holds stays.
        qCWarning(lcCse) << "Error while requesting public key: " << statusCode;
        finishInitialization(false);
    });
    job->start();
}

// Fetches the server's key, checks that it signed the certificate now held, and then chooses the
// direction: upload the local private key or download the wrapped one. The certificate must have
// been set before this is called.
void ClientSideEncryption::fetchAndValidatePublicKeyFromServer()
{
    const auto acc = account();
    if (!acc) {
        finishInitialization(false);
        return;
    }
    auto *job = new JsonApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("server-key"), this);
    connect(job, &JsonApiJob::jsonReceived, job, [this](const QJsonDocument &json, int statusCode) {
        if (statusCode != 200) {
            qCWarning(lcCse) << "Error while requesting server public key: " << statusCode;
            finishInitialization(false);
            return;
        }
        const QString serverKey = ocsData(json).value(QStringLiteral("public-key")).toString();
        if (!checkServerPublicKeyValidity(serverKey.toLocal8Bit())) {
            qCWarning(lcCse) << "Error invalid server public key";
            // One fresh look at the server's answer; a server that keeps
            // answering with a certificate its key did not sign ends the
            // set-up instead of cycling forever.
            if (++_invalidServerKeyCount > 1) {
                // Counting from zero, the first mismatch raises the counter to 1 and fetches
                // everything again; the second raises it to 2 and stops here.
                failedToInitialize();
                return;
            }
            // The new request starts from the callback, so the old data is gone before the
            // server's next answer is stored. Starting it directly could let the clean-up wipe the
            // fresh certificate.
            forgetSensitiveDataThen([this] {
                getPublicKeyFromServer();
            });
            return;
        }
        // Kept only after the check above has passed, because verifyUserCertificate judges other
        // users' certificates by this key without checking it again.
        _serverPublicKey = serverKey.toLocal8Bit();
        // Without a local private key, the identity was set up elsewhere and has to be unwrapped
        // with the mnemonic. With one, the key still has to be wrapped and sent to the server.
        if (getPrivateKey().isEmpty()) {
            getPrivateKeyFromServer();
        } else {
            encryptPrivateKey();
        }
    });
    job->start();
}

// Verifies the signature on this user's own certificate with the given server key. A missing
// certificate or an unreadable key counts as invalid, so a caller gets true only after a signature
// has really been verified.
bool ClientSideEncryption::checkServerPublicKeyValidity(const QByteArray &serverPublicKeyString) const
{
    const auto certificate = readCertificate(getCertificate().toPem());
    if (!certificate) {
        qCInfo(lcCse) << "Client certificate is invalid. Could not check it against the server public key";
        return false;
    }
    const PKey serverKey = PKey::readPublicKey(serverPublicKeyString);
    // X509_verify returns 1 for a match, 0 for a mismatch and a negative value on error, so
    // anything other than 1 must be refused.
    if (serverKey.isNull() || X509_verify(certificate.get(), serverKey) != 1) {
        qCInfo(lcCse) << "Client certificate is not valid against the server public key";
        return false;
    }
    qCDebug(lcCse) << "Client certificate is valid against server public key";
    return true;
}

// Downloads the wrapped key and passes it to decryptPrivateKey, which from then on is responsible
// for finishing the set-up. A 404 and other failures differ in the log message alone: both finish
// with false.
void ClientSideEncryption::getPrivateKeyFromServer()
{
    const auto acc = account();
    if (!acc) {
        finishInitialization(false);
        return;
    }
    auto *job = new JsonApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("private-key"), this);
    connect(job, &JsonApiJob::jsonReceived, job, [this](const QJsonDocument &json, int statusCode) {
        if (statusCode == 200) {
            decryptPrivateKey(ocsData(json).value(QStringLiteral("private-key")).toString().toLocal8Bit());
            return;
        }
        if (statusCode == 404) {
            qCWarning(lcCse) << "No private key on the server: setup is incomplete.";
        } else {
            qCWarning(lcCse) << "Error while requesting private key: " << statusCode;
        }
        finishInitialization(false);
    });
    job->start();
}

// Sends the signing request and accepts the returned certificate only if it carries the public
// half of keyPair. After that the normal validation takes over, and with the private key already
// held it continues to the upload.
void ClientSideEncryption::sendSignRequestCSR(PKey keyPair, const QByteArray &csrContent)
{
    const auto acc = account();
    if (!acc) {
        finishInitialization(false);
        return;
    }
    auto *job = new SignPublicKeyApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("public-key"), this);
    job->setCsr(csrContent);
    // The pair has to outlive this method, because the reply is compared with it. The shared
    // pointer keeps it alive as long as the callback exists.
    auto pair = std::make_shared<PKey>(std::move(keyPair));
    connect(job, &SignPublicKeyApiJob::jsonReceived, job, [this, pair](const QJsonDocument &json, int statusCode) {
        if (statusCode != 200) {
            qCWarning(lcCse) << "Error while requesting the certificate signature:" << statusCode;
            failedToInitialize();
            return;
        }
        const QString certificate = ocsData(json).value(QStringLiteral("public-key")).toString();
        setCertificate(QSslCertificate(certificate.toLocal8Bit(), QSsl::Pem));
        const auto x509 = readCertificate(getCertificate().toPem());
        // This shows that the certificate belongs to our key, not who signed it. The signature is
        // checked next, in fetchAndValidatePublicKeyFromServer.
        if (x509 && X509_check_private_key(x509.get(), *pair) == 1) {
            fetchAndValidatePublicKeyFromServer();
            return;
        }
        // ERR_get_error removes the entry it returns and gives 0 once the queue is empty. The loop
        // therefore logs all pending errors and leaves none to be mistaken for the cause of a
        // later failure.
        while (const unsigned long error = ERR_get_error()) {
            qCWarning(lcCse) << ERR_lib_error_string(error);
        }
        failedToInitialize();
    });
    job->start();
}

void ClientSideEncryption::sendPublicKey()
{
    const auto acc = account();
    if (!acc) {
        finishInitialization(false);
        return;
    }
    auto *job = new StorePublicKeyApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("public-key"), this);
    job->setPublicKey(getCertificate().toPem());
    connect(job, &StorePublicKeyApiJob::jsonReceived, job, [this](const QJsonDocument &, int statusCode) {
        // A 409 is handled like a 200: the certificate is saved locally and the set-up finishes in
        // both cases.
        if (statusCode == 200 || statusCode == 409) {
            saveCertificateIdentification();
            finishInitialization(false);
            return;
        }
        qCWarning(lcCse) << "Store certificate failed, return code:" << statusCode;
        failedToInitialize();
    });
    job->start();
}

// Checks local keys against the server with two requests in a row, first for the certificate and
// then for the private key. Local keys are given up only on a clear 404; other failures keep them,
// so being offline costs the user nothing.
void ClientSideEncryption::checkServerHasSavedKeys()
{
    const auto acc = account();
    if (!acc) {
        finishInitialization(false);
        return;
    }
    auto *job = new JsonApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("public-key"), this);
    connect(job, &JsonApiJob::jsonReceived, job, [this](const QJsonDocument &json, int statusCode) {
        const auto acc = account();
        if (statusCode == 404) {
            qCInfo(lcCse) << "server is missing keys. deleting local keys";
            failedToInitialize();
            return;
        }
        if (statusCode != 200 || !acc) {
            // Offline, refused or failing: no reason to doubt the local keys.
            qCWarning(lcCse) << "Could not ask the server for the keys, keeping the local ones:" << statusCode;
            finishInitialization(false);
            return;
        }
        // Taken out of the reply now, because the second request's callback needs it after this
        // one has returned. It is empty if the server lists nothing for this user, and then it
        // matches no key.
        const QByteArray serverCertificate =
            ocsData(json).value(QStringLiteral("public-keys")).toObject().value(acc->davUser()).toString().toLocal8Bit();
        auto *privateKeyJob = new JsonApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("private-key"), this);
        connect(privateKeyJob, &JsonApiJob::jsonReceived, privateKeyJob, [this, serverCertificate](const QJsonDocument &, int privateStatus) {
            if (privateStatus == 200) {
                // The match is tested before the certificate is adopted, since a certificate for
                // some other key would encrypt data that the local private key cannot open.
                if (getCertificate().isNull() && certificateMatchesKey(serverCertificate, getPrivateKey())) {
                    // The store had the keys but no certificate: a set-up whose
                    // last writes failed, or one that stored the public key
                    // only. Without a certificate nothing could be encrypted
                    // for this user; the server's belongs to the key held.
                    qCInfo(lcCse) << "The certificate was missing in the keychain: taking the server's";
                    setCertificate(QSslCertificate(serverCertificate, QSsl::Pem));
                    // The set-up does not wait for this write or look at its result. If it fails,
                    // the certificate in memory still serves this session.
                    writeCertificate([](bool) {});
                }
                finishInitialization(false);
                return;
            }
            if (privateStatus != 404) {
                qCWarning(lcCse) << "Could not ask the server for the keys, keeping the local ones:" << privateStatus;
                finishInitialization(false);
                return;
            }
            // An earlier set-up stored the identity here but its wrapped
            // private key never reached the server: upload it now rather than
            // drop the key the server's certificate belongs to.
            if (certificateMatchesKey(serverCertificate, getPrivateKey())) {
                qCInfo(lcCse) << "The server holds no private key for this identity: uploading it";
                // The server's copy replaces the local certificate so that the identity written
                // after the upload is the one the server knows. encryptPrivateKey then finishes
                // the initialization on its own paths, hence the return without doing so here.
                setCertificate(QSslCertificate(serverCertificate, QSsl::Pem));
                encryptPrivateKey();
                return;
            }
            // Reached when the server has no private key and its certificate does not fit the
            // local one. Uploading would pair that certificate with a foreign key, so the set-up
            // fails instead.
            qCInfo(lcCse) << "server is missing keys. deleting local keys";
            failedToInitialize();
        });
        privateKeyJob->start();
    });
    job->start();
}

// Delivers the result of the overload below as a signal. Without an account the signal is emitted
// with an empty hash before this call returns.
void ClientSideEncryption::getUsersPublicKeyFromServer(const QStringList &userIds)
{
    getUsersPublicKeyFromServer(userIds, this, [this](const QHash<QString, StratovelSslCertificate> &results) {
        Q_EMIT certificatesFetchedFromServer(results);
    });
}

// Fetches the certificates of several users in one request and passes them to done. Users the
// server does not know are simply absent, and a failed request gives an empty hash, so callers
// must look up each name. Without an account done runs at once, otherwise after the reply.
void ClientSideEncryption::getUsersPublicKeyFromServer(const QStringList &userIds,
    QObject *context,
    std::function<void(const QHash<QString, StratovelSslCertificate> &)> done)
{
    qCInfo(lcCse) << "Retrieving public keys from server, for users:" << userIds;
    const auto acc = account();
    if (!acc) {
        done({});
        return;
    }
    auto *job = new JsonApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("public-key"), this);
    // The ids travel as one compact JSON array, so the users "ann" and "bob" become ["ann","bob"]
    // before being encoded for the query.
    const QByteArray users = QJsonDocument(QJsonArray::fromStringList(userIds)).toJson(QJsonDocument::Compact);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("users"), QString::fromLatin1(e2eeFormValue(users)));
    job->addQueryParams(query);
    // Becomes null when the context object is destroyed. The reply is then dropped, because done
    // may refer to that object.
    const QPointer<QObject> caller(context);
    connect(job, &JsonApiJob::jsonReceived, job, [caller, userIds, done = std::move(done)](const QJsonDocument &json, int statusCode) {
        QHash<QString, StratovelSslCertificate> results;
        if (statusCode == 200) {
            const QJsonObject keys = ocsData(json).value(QStringLiteral("public-keys")).toObject();
            for (auto it = keys.constBegin(); it != keys.constEnd(); ++it) {
                // Names that were not asked for are left out, so the answer cannot bring in
                // certificates for other users.
                if (userIds.contains(it.key())) {
                    results.insert(it.key(), StratovelSslCertificate(QSslCertificate(it.value().toString().toLocal8Bit(), QSsl::Pem)));
                }
            }
        } else if (statusCode == 404) {
            qCInfo(lcCse) << "No public key on the server";
        } else {
            qCInfo(lcCse) << "Error while requesting public keys for users: " << statusCode;
        }
        if (caller) {
            done(results);
        }
    });
    job->start();
}

// Accepts a certificate if it names exactly this user and was signed by the server's key. The
// answer comes before this call returns if the name is wrong, the key is already known or there is
// no account; otherwise it follows the request. Once context is destroyed, done is not called.
void ClientSideEncryption::verifyUserCertificate(const QString &userId,
    const QSslCertificate &certificate,
    QObject *context,
    std::function<void(bool trusted)> done)
{
    const QPointer<QObject> caller(context);
    // Every outcome goes through this wrapper, so the test for a living caller sits in one place.
    // It is copied into the callbacks below, which may run long after this method has returned.
    auto answer = [caller, done = std::move(done)](bool trusted) {
        if (caller) {
            done(trusted);
        }
    };
    // The whole list of common names is compared. A certificate naming both "ann" and "bob" is
    // refused for "ann", as is one without any name. The signature alone would not do, since the
    // server signs certificates for other users too.
    if (certificate.isNull() || certificate.subjectInfo(QSslCertificate::CommonName) != QStringList{userId}) {
        qCWarning(lcCse) << "The certificate given for" << userId << "names someone else:"
                         << certificate.subjectInfo(QSslCertificate::CommonName);
        answer(false);
        return;
    }
    // Holds its own copy of the certificate, because the caller's reference may be gone by the
    // time the server's key arrives.
    const auto signedByServer = [certificate](const QByteArray &serverKeyPem) {
        const auto x509 = readCertificate(certificate.toPem());
        const PKey serverKey = PKey::readPublicKey(serverKeyPem);
        return x509 && !serverKey.isNull() && X509_verify(x509.get(), serverKey) == 1;
    };
    const auto judge = [userId, signedByServer, answer](const QByteArray &serverKeyPem) {
        const bool trusted = signedByServer(serverKeyPem);
        if (!trusted) {
            qCWarning(lcCse) << "The certificate given for" << userId << "is not signed by the server's key";
        }
        answer(trusted);
    };
    // A key found here already passed the check against this account's own certificate, so no
    // request is needed.
    if (!_serverPublicKey.isEmpty()) {
        judge(_serverPublicKey);
        return;
    }

    const auto acc = account();
    if (!acc) {
        answer(false);
        return;
    }
    auto *job = new JsonApiJob(acc, e2eeBaseUrl(acc) + QStringLiteral("server-key"), this);
    connect(job, &JsonApiJob::jsonReceived, job, [this, judge, answer](const QJsonDocument &json, int statusCode) {
        if (statusCode != 200) {
            qCWarning(lcCse) << "Error while requesting server public key: " << statusCode;
            // Without a usable answer the certificate counts as untrusted. Nothing is cached, so
            // the next call asks the server again.
            answer(false);
            return;
        }
        const QByteArray serverKey = ocsData(json).value(QStringLiteral("public-key")).toString().toLatin1();
        // Only the key that signed this account's own certificate speaks for
        // the server: another one could be anybody's.
        if (!checkServerPublicKeyValidity(serverKey)) {
            qCWarning(lcCse) << "Error invalid server public key";
            answer(false);
            return;
        }
        // Stored after the check and before judging, so later certificates are decided without
        // another request, even if this one turns out not to be signed by the key.
        _serverPublicKey = serverKey;
        judge(serverKey);
    });
    job->start();
}

} // namespace FHX
