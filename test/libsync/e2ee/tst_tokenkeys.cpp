/*
 * Checks that certificates and private keys held on a PKCS#11 token work through
 * CertificateInformation and the asymmetric helpers. initTestCase() builds a software token in a
 * temporary directory, stores one valid and one expired certificate with their keys, and leaves a
 * logged-in libp11 session open in the members. The tests find their libp11 entry with
 * tokenCertificate() and pair it with the matching QSslCertificate. Qt Test runs the slots in
 * declaration order, and the last test closes the token's sessions, so tests that need the token
 * have to stand before it.
 */
#include "e2ee/certificateinformation.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptionhelper.h"

#include "testcertificates.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QSslConfiguration>
#include <QtTest/QtTest>

#include <dlfcn.h>
#include <libp11.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

using namespace FHX;

namespace {

// The label is how both command-line tools find the token, and the same PIN serves for its
// creation, the imports and the libp11 login.
const QString tokenLabel = QStringLiteral("tessarine");
const QString userPin = QStringLiteral("5678");

// Returns the first of the known install paths that exists, or an empty string, which
// initTestCase() turns into a failure.
QString softhsmModule()
{
    for (const auto &path : {QStringLiteral("/usr/lib/softhsm/libsofthsm2.so"), QStringLiteral("/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so")}) {
        if (QFile::exists(path)) {
            return path;
        }
    }
    return {};
}

// Waits up to two minutes for the program. errors must not be null: it is overwritten on each
// call, also on success, with both output streams, so a message is kept whichever one the tool
// wrote to.
bool run(const QString &program, const QStringList &arguments, QByteArray *errors)
{
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForFinished(120000);
    *errors = process.readAllStandardError() + process.readAllStandardOutput();
    // The exit code means something only after a normal exit, so that is checked first. A program
    // that cannot be started makes waitForFinished() return false.
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

// Keys on a PKCS#11 token (softhsm2) reach the helpers as OpenSSL keys through
// libp11: the private key never leaves the token.
class TestTokenKeys : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    Fixtures::TestKeyPair _userKey;
    QByteArray _userPem;
    QByteArray _expiredPem;
    // libp11 owns what these pointers refer to. _slot points into the _slots array and
    // _certificates belongs to the token in that slot, so neither is released on its own.
    PKCS11_CTX *_ctx = nullptr;
    PKCS11_SLOT *_slots = nullptr;
    unsigned int _slotCount = 0;
    PKCS11_SLOT *_slot = nullptr;
    PKCS11_CERT *_certificates = nullptr;
    unsigned int _certificateCount = 0;

    // Puts the key and certificate on the token under the object id.
    bool store(const QByteArray &privateKeyPem, const QByteArray &certificatePem, const QString &id, QByteArray *errors)
    {
        // The file names come from the id, "01" giving 01.p8 and 01.der, so each stored pair needs
        // its own id.
        const QString keyPath = _dir.filePath(id + QStringLiteral(".p8"));
        const QString certificatePath = _dir.filePath(id + QStringLiteral(".der"));
        QFile key(keyPath);
        QFile certificate(certificatePath);
        if (!key.open(QIODevice::WriteOnly) || key.write(privateKeyPem) != privateKeyPem.size() || !certificate.open(QIODevice::WriteOnly)
            || certificate.write(QSslCertificate(certificatePem).toDer()) <= 0) {
            return false;
        }
        // Closing flushes the buffered data. Without it the tools started below could read
        // incomplete files.
        key.close();
        certificate.close();
        // Key and certificate are stored under the same id, which is how libp11 matches a
        // certificate to its private key. The certificate is written only if the key import
        // succeeded.
        return run(QStringLiteral("softhsm2-util"),
                   {QStringLiteral("--import"), keyPath, QStringLiteral("--token"), tokenLabel, QStringLiteral("--id"), id, QStringLiteral("--label"),
                       QStringLiteral("key-") + id, QStringLiteral("--pin"), userPin},
                   errors)
            && run(QStringLiteral("pkcs11-tool"),
                {QStringLiteral("--module"), softhsmModule(), QStringLiteral("--token-label"), tokenLabel, QStringLiteral("--login"), QStringLiteral("--pin"),
                    userPin, QStringLiteral("--write-object"), certificatePath, QStringLiteral("--type"), QStringLiteral("cert"), QStringLiteral("--id"), id},
                errors);
    }

    // Compares DER encodings, so the order in which the token lists its certificates does not
    // matter. The result points into _certificates and is null when nothing matches.
    PKCS11_CERT *tokenCertificate(const QByteArray &pem) const
    {
        const QByteArray der = QSslCertificate(pem).toDer();
        for (unsigned int i = 0; i < _certificateCount; ++i) {
            unsigned char *bytes = nullptr;
            // Given a null pointer, i2d_X509() allocates the buffer itself and the caller has to
            // free it. QByteArray makes its own copy first, so the buffer can go before the
            // comparison.
            const int length = i2d_X509(_certificates[i].x509, &bytes);
            const QByteArray candidate(reinterpret_cast<const char *>(bytes), length);
            OPENSSL_free(bytes);
            if (candidate == der) {
                return &_certificates[i];
            }
        }
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY2(!softhsmModule().isEmpty(), "softhsm2 is not installed");
        QVERIFY(QDir().mkpath(_dir.filePath(QStringLiteral("tokens"))));
        const QString config = _dir.filePath(QStringLiteral("softhsm2.conf"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("directories.tokendir = " + QFile::encodeName(_dir.filePath(QStringLiteral("tokens"))) + "\nobjectstore.backend = file\nlog.level = ERROR\n");
        file.close();
        // Has to be set before the tools start and before the module is loaded. The child
        // processes inherit it, so they and this process work on the same token directory.
        qputenv("SOFTHSM2_CONF", QFile::encodeName(config));

        const auto caKey = Fixtures::makeRsaKeyPair();
        Fixtures::TestCertificateOptions ca;
        ca.isCertificateAuthority = true;
        const QByteArray caPem = Fixtures::makeCertificate(caKey, ca);
        // Adding the test authority to the default configuration lets checks that use it find the
        // issuer of the two certificates.
        auto configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(QSslCertificate(caPem));
        QSslConfiguration::setDefaultConfiguration(configuration);

        _userKey = Fixtures::makeRsaKeyPair();
        Fixtures::TestCertificateOptions user;
        user.emailProtection = true;
        _userPem = Fixtures::makeCertificate(_userKey, user, caPem, caKey.privateKeyPem);
        const auto expiredKey = Fixtures::makeRsaKeyPair();
        // The same options are reused, so apart from its key the second certificate differs only
        // in its dates: it became valid 30 days ago and ended yesterday.
        user.notBeforeDays = -30;
        user.notAfterDays = -1;
        _expiredPem = Fixtures::makeCertificate(expiredKey, user, caPem, caKey.privateKeyPem);

        QByteArray errors;
        QVERIFY2(run(QStringLiteral("softhsm2-util"),
                     {QStringLiteral("--init-token"), QStringLiteral("--free"), QStringLiteral("--label"), tokenLabel, QStringLiteral("--so-pin"),
                         QStringLiteral("1234"), QStringLiteral("--pin"), userPin},
                     &errors),
            errors.constData());
        QVERIFY2(store(_userKey.privateKeyPem, _userPem, QStringLiteral("01"), &errors), errors.constData());
        QVERIFY2(store(expiredKey.privateKeyPem, _expiredPem, QStringLiteral("02"), &errors), errors.constData());

        // The order matters: the module must be loaded before slots can be listed, and a session
        // must be open before the login. Private keys on a token are normally visible only after
        // the login.
        _ctx = PKCS11_CTX_new();
        QVERIFY(_ctx);
        QCOMPARE(PKCS11_CTX_load(_ctx, QFile::encodeName(softhsmModule()).constData()), 0);
        QCOMPARE(PKCS11_enumerate_slots(_ctx, &_slots, &_slotCount), 0);
        _slot = PKCS11_find_token(_ctx, _slots, _slotCount);
        QVERIFY(_slot && _slot->token);
        // The zero asks for a read-only session, which is enough because the objects were already
        // written by the tools. In the login below, zero selects the user and not the security
        // officer.
        QCOMPARE(PKCS11_open_session(_slot, 0), 0);
        QCOMPARE(PKCS11_login(_slot, 0, userPin.toLatin1().constData()), 0);
        QCOMPARE(PKCS11_enumerate_certs(_slot->token, &_certificates, &_certificateCount), 0);
        // Exactly the two certificates stored above are expected, so a module looking at some
        // other token would be noticed here.
        QCOMPARE(_certificateCount, 2u);
    }

    // Releases in reverse order of creation: the slots while the module is still loaded, then the
    // module, then the context. The null checks let it run after an initTestCase() that stopped
    // early.
    void cleanupTestCase()
    {
        if (_ctx) {
            if (_slots) {
                PKCS11_release_all_slots(_ctx, _slots, _slotCount);
            }
            PKCS11_CTX_unload(_ctx);
            PKCS11_CTX_free(_ctx);
        }
    }

    void tokenCertificateHolder_data()
    {
        QTest::addColumn<bool>("expired");
        QTest::newRow("a valid token certificate can encrypt") << false;
        QTest::newRow("an expired token certificate needs migration") << true;
    }

    // Expiry changes what the certificate may be used for, not access to the key: hasPrivateKey()
    // is true in both rows, while canEncrypt() turns false and migration is asked for.
    void tokenCertificateHolder()
    {
        QFETCH(bool, expired);
        const QByteArray pem = expired ? _expiredPem : _userPem;
        PKCS11_CERT *certificate = tokenCertificate(pem);
        QVERIFY(certificate);
        const CertificateInformation holder(certificate, QSslCertificate(pem));
        QCOMPARE(holder.kind(), int(CertificateInformation::HardwareTokenKind));
        QVERIFY(holder.hasPrivateKey());
        // No key bytes are available from a token, so the data is empty while the libp11 handle
        // and the OpenSSL key are both present.
        QVERIFY(holder.getPrivateKeyData().isEmpty());
        QVERIFY(holder.getPkcs11PrivateKey());
        QVERIFY(!holder.getEvpPrivateKey().isNull());
        QCOMPARE(holder.certificateExpired(), expired);
        QCOMPARE(holder.canEncrypt(), !expired);
        QCOMPARE(holder.userCertificateNeedsMigration(), expired);
    }

    void tokenKeyDecrypts()
    {
        PKCS11_CERT *certificate = tokenCertificate(_userPem);
        QVERIFY(certificate);
        const CertificateInformation holder(certificate, QSslCertificate(_userPem));
        ClientSideEncryption engine;
        const QByteArray secret = EncryptionHelper::generateRandom(16);

        // Tokens take PKCS #1 v1.5 padding.
        const auto encrypted = EncryptionHelper::internals::encryptStringAsymmetric(engine, holder.getEvpPublicKey(), 1, secret);
        QVERIFY(encrypted);
        const PKey privateKey = holder.getEvpPrivateKey();
        // Both helpers return base64, so the ciphertext is decoded before decryption and the
        // result is decoded again before it is compared with the secret.
        const auto decrypted = EncryptionHelper::internals::decryptStringAsymmetric(engine, privateKey, 1, QByteArray::fromBase64(*encrypted));
        QVERIFY(decrypted);
        QCOMPARE(QByteArray::fromBase64(*decrypted), secret);
    }

    // Both keys are on the same token and the session works, so only the mismatch can fail. That
    // is reported as FatalError, unlike the lost session below.
    void tokenKeyOfAnotherCertificateCannotDecrypt()
    {
        ClientSideEncryption engine;
        const CertificateInformation user(tokenCertificate(_userPem), QSslCertificate(_userPem));
        const CertificateInformation other(tokenCertificate(_expiredPem), QSslCertificate(_expiredPem));
        const auto encrypted = EncryptionHelper::internals::encryptStringAsymmetric(engine, user.getEvpPublicKey(), 1, "secret");
        QVERIFY(encrypted);
        const PKey otherKey = other.getEvpPrivateKey();
        const auto decrypted = EncryptionHelper::internals::decryptStringAsymmetric(engine, otherKey, 1, QByteArray::fromBase64(*encrypted));
        QVERIFY(!decrypted);
        QCOMPARE(decrypted.error(), ClientSideEncryption::FatalError);
    }

    // Runs last: it ends the token's sessions, as pulling the token out does.
    void lostSessionAsksForARetry()
    {
        const CertificateInformation holder(tokenCertificate(_userPem), QSslCertificate(_userPem));
        ClientSideEncryption engine;
        const auto encrypted = EncryptionHelper::internals::encryptStringAsymmetric(engine, holder.getEvpPublicKey(), 1, "secret");
        QVERIFY(encrypted);
        // The key is fetched while the session is still open, so the later decryption runs into a
        // handle that has gone stale.
        const PKey privateKey = holder.getEvpPrivateKey();

        // The module libp11 loaded is the one in this process: closing its
        // sessions invalidates the handles libp11 holds.
        void *module = dlopen(QFile::encodeName(softhsmModule()).constData(), RTLD_NOW | RTLD_NOLOAD);
        // RTLD_NOLOAD gives a handle only if the library is already loaded, so a null here means
        // libp11 is not using this module path.
        QVERIFY(module);
        using CloseAllSessions = unsigned long (*)(unsigned long);
        const auto closeAllSessions = reinterpret_cast<CloseAllSessions>(dlsym(module, "C_CloseAllSessions"));
        QVERIFY(closeAllSessions);
        // Zero is the PKCS#11 success code. Closing the last session also logs the user out of the
        // token.
        QCOMPARE(closeAllSessions(PKCS11_get_slotid_from_slot(_slot)), 0ul);
        // Drops only the reference taken by dlopen() above; libp11 still holds its own, so the
        // module stays loaded for the decryption and the cleanup.
        dlclose(module);

        const auto decrypted = EncryptionHelper::internals::decryptStringAsymmetric(engine, privateKey, 1, QByteArray::fromBase64(*encrypted));
        QVERIFY(!decrypted);
        // The key itself is still right and only the session is gone, so the caller is told to
        // retry and not that the failure is final.
        QCOMPARE(decrypted.error(), ClientSideEncryption::RetryOnError);
    }
};

QTEST_GUILESS_MAIN(TestTokenKeys)
#include "tst_tokenkeys.moc"
