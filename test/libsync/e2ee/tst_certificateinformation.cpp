/*
 * Checks the holder of the user's end-to-end certificate and key, the OpenSSL key wrappers beneath
 * it, and the signing and verifying of metadata with CMS signatures. initTestCase makes a small
 * authority and a set of certificates once and registers the authority in the process-wide TLS
 * configuration. The tests after it read these PEM texts and build their own holder or engine from
 * them, so they depend on that setup but not on each other. Data rows pick a certificate or a
 * change by a short word, which the test body turns into the PEM or the edit.
 */
#include "e2ee/certificateinformation.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/pkey.h"
#include "e2ee/pkeyctx.h"
#include "e2ee/stratovelsslcertificate.h"

#include "logcapture.h"
#include "testcertificates.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QSslConfiguration>
#include <QtTest/QtTest>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

using namespace FHX;

namespace {

// Writes the key out again as a PEM encrypted with AES-256-CBC, as input for the row that must not
// be readable. The length 6 counts the letters of the passphrase without the closing zero byte.
QByteArray encryptedPem(const QByteArray &privateKeyPem)
{
    PKey key = PKey::readPrivateKey(privateKeyPem);
    BIO *bio = BIO_new(BIO_s_mem());
    const char passphrase[] = "secret";
    PEM_write_bio_PrivateKey(bio, key, EVP_aes_256_cbc(), reinterpret_cast<const unsigned char *>(passphrase), 6, nullptr, nullptr);
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The data pointer leads into the BIO's own buffer, so the bytes have to be copied before
    // BIO_free.
    QByteArray pem(data, static_cast<qsizetype>(length));
    BIO_free(bio);
    return pem;
}

} // namespace

// The certificates for the user, without e-mail protection, expired, not yet valid and self-signed
// all carry the public key of _userKey. One private key thus fits each of them, and the tests
// differ in the certificate alone. _otherKey and _otherPem exist to give a certificate of the same
// authority that did not sign.
class TestCertificateInformation : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    Fixtures::TestKeyPair _caKey;
    QByteArray _caPem;
    Fixtures::TestKeyPair _userKey;
    QByteArray _userPem; // issued by the CA, for e-mail protection
    QByteArray _noEmailPem; // issued by the CA, without extended key usage
    QByteArray _expiredPem;
    QByteArray _notYetValidPem;
    QByteArray _selfSignedPem;
    Fixtures::TestKeyPair _otherKey;
    QByteArray _otherPem;

    // A key manager signing with the user's certificate and key.
    void setUpSigner(ClientSideEncryption &engine)
    {
        engine.setCertificate(QSslCertificate(_userPem));
        engine.setPrivateKey(_userKey.privateKeyPem);
    }

    // Returns the path, or an empty string if the file could not be opened or not every byte was
    // taken. The QFile closes when the function returns, so another process can read the whole
    // content by then. The file goes away with _dir.
    QString writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = _dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            return {};
        }
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _caKey = Fixtures::makeRsaKeyPair();
        Fixtures::TestCertificateOptions ca;
        ca.commonName = "tessarine test authority";
        ca.isCertificateAuthority = true;
        ca.notAfterDays = 3650;
        _caPem = Fixtures::makeCertificate(_caKey, ca);
        QVERIFY(!_caPem.isEmpty());

        _userKey = Fixtures::makeRsaKeyPair();
        Fixtures::TestCertificateOptions user;
        user.commonName = "alice";
        user.emailProtection = true;
        // Passing the authority's certificate and key makes it the issuer. Leaving them out, as
        // for _selfSignedPem below, gives a certificate signed with its own key.
        _userPem = Fixtures::makeCertificate(_userKey, user, _caPem, _caKey.privateKeyPem);
        // The options are reused from here on, so the expired and the not yet valid certificate
        // are copies without e-mail protection too. Moving this line changes what those two
        // contain.
        user.emailProtection = false;
        _noEmailPem = Fixtures::makeCertificate(_userKey, user, _caPem, _caKey.privateKeyPem);
        Fixtures::TestCertificateOptions expired = user;
        // Valid from 30 days ago until yesterday, so it has run out whenever the test runs.
        expired.notBeforeDays = -30;
        expired.notAfterDays = -1;
        _expiredPem = Fixtures::makeCertificate(_userKey, expired, _caPem, _caKey.privateKeyPem);
        Fixtures::TestCertificateOptions future = user;
        // Valid from 10 to 20 days from now. The start lies far enough ahead that a long run or a
        // time zone cannot reach it.
        future.notBeforeDays = 10;
        future.notAfterDays = 20;
        _notYetValidPem = Fixtures::makeCertificate(_userKey, future, _caPem, _caKey.privateKeyPem);
        _selfSignedPem = Fixtures::makeCertificate(_userKey, {});

        _otherKey = Fixtures::makeRsaKeyPair();
        _otherPem = Fixtures::makeCertificate(_otherKey, {}, _caPem, _caKey.privateKeyPem);
        QVERIFY(!_otherPem.isEmpty());

        // The test authority is trusted like a system one.
        auto configuration = QSslConfiguration::defaultConfiguration();
        // defaultConfiguration() returns a copy, so the authority counts only after the copy is
        // set again below. That holds for the whole process, and holders that check the issuer
        // need it in place first.
        configuration.addCaCertificate(QSslCertificate(_caPem));
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    void defaultHolderIsEmpty()
    {
        const CertificateInformation holder;
        QVERIFY(holder.getCertificate().isNull());
        QVERIFY(!holder.canEncrypt());
        QVERIFY(!holder.hasPrivateKey());
        QVERIFY(!holder.userCertificateNeedsMigration());
        QVERIFY(holder.getEvpPublicKey().isNull());
        // A holder without a certificate still has a kind, the software one.
        QCOMPARE(holder.kind(), int(CertificateInformation::SoftwareKind));
        // Nothing to check has no problem: it cannot encrypt for lack of a
        // certificate alone.
        QVERIFY(!holder.certificateInvalid());
        QVERIFY(!holder.certificateExpired());
        QVERIFY(!holder.certificateNotYetValid());
        QVERIFY(!holder.certificateRevoked());
    }

    void problemFlags_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<bool>("expired");
        QTest::addColumn<bool>("notYetValid");
        QTest::addColumn<bool>("invalid");

        // The expired and the self-signed certificate each appear under kind 0 and kind 1. The
        // flags expected differ by kind alone: under kind 0 none is raised, under kind 1 the
        // matching one is.
        QTest::newRow("a software certificate is used even when expired") << 0 << QStringLiteral("expired") << false << false << false;
        QTest::newRow("a software certificate is used even when self-signed") << 0 << QStringLiteral("self-signed") << false << false << false;
        // One flag is expected per problem. This certificate also lacks e-mail protection, yet it
        // must be reported as expired and not as invalid as well.
        QTest::newRow("a checked certificate that expired cannot encrypt") << 1 << QStringLiteral("expired") << true << false << false;
        QTest::newRow("a checked certificate not valid yet cannot encrypt") << 1 << QStringLiteral("not yet valid") << false << true << false;
        QTest::newRow("a checked self-signed certificate is invalid") << 1 << QStringLiteral("self-signed") << false << false << true;
        QTest::newRow("a checked certificate of a trusted authority can encrypt") << 1 << QStringLiteral("user") << false << false << false;
    }

    void problemFlags()
    {
        QFETCH(int, kind);
        QFETCH(QString, certificate);
        QFETCH(bool, expired);
        QFETCH(bool, notYetValid);
        QFETCH(bool, invalid);
        // Any word not listed here selects the user's certificate, so a new row with another
        // certificate needs a branch of its own.
        const QByteArray pem = certificate == QLatin1String("expired") ? _expiredPem
            : certificate == QLatin1String("not yet valid")            ? _notYetValidPem
            : certificate == QLatin1String("self-signed")              ? _selfSignedPem
                                                                       : _userPem;
        const CertificateInformation holder(kind, _userKey.privateKeyPem, QSslCertificate(pem));
        QCOMPARE(holder.certificateExpired(), expired);
        QCOMPARE(holder.certificateNotYetValid(), notYetValid);
        QCOMPARE(holder.certificateInvalid(), invalid);
        QVERIFY(!holder.certificateRevoked());
        // Encrypting is expected exactly when no flag is. For the expired row of kind 1 this is
        // !true && !false && !false, so false; for the same certificate under kind 0 it is true.
        QCOMPARE(holder.canEncrypt(), !expired && !notYetValid && !invalid);
        QVERIFY(holder.hasPrivateKey());
        // Only a token certificate is ever migrated.
        QVERIFY(!holder.userCertificateNeedsMigration());
    }

    // The certificate is a good one from the registered authority, so the flags come from the kind
    // alone. A kind the holder does not know must block encryption and not pass for one without
    // problems.
    void unknownKindKeepsEveryFlag()
    {
        const CertificateInformation holder(7, _userKey.privateKeyPem, QSslCertificate(_userPem));
        QVERIFY(holder.certificateExpired() && holder.certificateNotYetValid() && holder.certificateRevoked() && holder.certificateInvalid());
        QVERIFY(!holder.canEncrypt());
    }

    void tokenChoiceNeedsEmailProtection_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QList<QSslError::SslError>>("errors");
        QTest::newRow("a trusted e-mail certificate fits") << QStringLiteral("user") << QList<QSslError::SslError>();
        QTest::newRow("a trusted certificate without e-mail protection has the wrong purpose")
            << QStringLiteral("no e-mail") << QList<QSslError::SslError>{QSslError::InvalidPurpose};
    }

    void tokenChoiceNeedsEmailProtection()
    {
        QFETCH(QString, certificate);
        QFETCH(QList<QSslError::SslError>, errors);
        const QByteArray pem = certificate == QLatin1String("user") ? _userPem : _noEmailPem;
        // The private key is left empty on purpose: verify() judges the certificate, and it does
        // so for the software kind too, where problemFlags expects no flag.
        const CertificateInformation holder(CertificateInformation::SoftwareKind, QByteArray(), QSslCertificate(pem));
        QList<QSslError::SslError> found;
        // The codes alone are compared, since a QSslError also carries the certificate it is
        // about.
        for (const auto &error : holder.verify()) {
            found.append(error.error());
        }
        QCOMPARE(found, errors);
    }

    void fingerprintIsBase64OfTheSha256Digest()
    {
        const CertificateInformation holder(CertificateInformation::SoftwareKind, QByteArray(), QSslCertificate(_userPem));
        const QByteArray fingerprint = holder.sha256Fingerprint();
        // A SHA-256 digest has 32 bytes. Base64 turns each group of 3 into 4 characters, so 32
        // bytes make 11 groups and 44 characters; the last group has 2 bytes and is filled up with
        // one equals sign.
        QCOMPARE(fingerprint.size(), 44);
        QVERIFY(fingerprint.endsWith('='));
        // The digest is taken over the DER bytes, so line breaks or headers of the PEM text do not
        // affect it.
        QCOMPARE(QByteArray::fromBase64(fingerprint), QCryptographicHash::hash(QSslCertificate(_userPem).toDer(), QCryptographicHash::Sha256));
    }

    // Neither the kind nor the private key counts in the comparison: the first two holders differ
    // in both and are equal. The third has the same key and kind as the first but another
    // certificate, and is not equal.
    void holdersCompareByCertificate()
    {
        const CertificateInformation software(CertificateInformation::SoftwareKind, _userKey.privateKeyPem, QSslCertificate(_userPem));
        const CertificateInformation checked(CertificateInformation::HardwareTokenKind, QByteArray(), QSslCertificate(_userPem));
        const CertificateInformation other(CertificateInformation::SoftwareKind, _userKey.privateKeyPem, QSslCertificate(_noEmailPem));
        QVERIFY(software == checked);
        QVERIFY(!(software == other));
    }

    void clearEmptiesTheHolder()
    {
        CertificateInformation holder(CertificateInformation::SoftwareKind, _userKey.privateKeyPem, QSslCertificate(_userPem));
        QVERIFY(holder.canEncrypt());
        holder.clear();
        QVERIFY(holder.getCertificate().isNull());
        QVERIFY(holder.getPrivateKeyData().isEmpty());
        QVERIFY(!holder.hasPrivateKey());
        QVERIFY(!holder.canEncrypt());
        // A cleared holder is not the same as a default-built one. There these flags are false,
        // while after clear() they are set.
        QVERIFY(holder.certificateExpired() && holder.certificateInvalid());
    }

    void keysAreReadForOpenssl_data()
    {
        QTest::addColumn<QByteArray>("privateKey");
        QTest::addColumn<bool>("readable");
        QTest::newRow("a PKCS #8 PEM key is read") << _userKey.privateKeyPem << true;
        QTest::newRow("an empty key gives none") << QByteArray() << false;
        QTest::newRow("a text that is no PEM gives none") << QByteArray("not a key") << false;
        // OpenSSL's default passphrase callback would ask on the terminal, where an unattended run
        // would hang.
        QTest::newRow("an encrypted PEM gives none without asking for a passphrase") << encryptedPem(_userKey.privateKeyPem) << false;
    }

    void keysAreReadForOpenssl()
    {
        QFETCH(QByteArray, privateKey);
        QFETCH(bool, readable);
        const CertificateInformation holder(CertificateInformation::SoftwareKind, privateKey, QSslCertificate(_userPem));
        const PKey key = holder.getEvpPrivateKey();
        QCOMPARE(!key.isNull(), readable);
        // The public key comes from the certificate, so it has to be there even in the rows whose
        // private key cannot be read.
        const PKey publicKey = holder.getEvpPublicKey();
        QVERIFY(!publicKey.isNull());
        if (readable) {
            // EVP_PKEY_eq gives 1 for a match and 0 or a negative number otherwise, so the result
            // is compared with 1 and not just tested for being non-zero.
            QCOMPARE(EVP_PKEY_eq(key, publicKey), 1);
        }
    }

    void keyGenerationMakesAnRsaKey()
    {
        // OpenSSL needs this order: make the context, initialise it for key generation, set the
        // size, then generate. The size can be set only on an initialised context.
        auto ctx = PKeyCtx::forKeyGeneration(EVP_PKEY_RSA);
        QVERIFY(!ctx.isNull());
        QCOMPARE(EVP_PKEY_keygen_init(ctx), 1);
        QVERIFY(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) > 0);
        const PKey key = PKey::generate(ctx);
        QVERIFY(!key.isNull());
        QCOMPARE(EVP_PKEY_get_bits(key), 2048);

        PKey moved = std::move(const_cast<PKey &>(key));
        QVERIFY(key.isNull());
        QVERIFY(!moved.isNull());
        // Without a context the result is a null key, which callers can test with isNull().
        QVERIFY(PKey::generate(nullptr).isNull());
    }

    void signatureVerification_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("verifies");
        QTest::newRow("the signer in the list verifies") << QString() << true;
        QTest::newRow("the signer after an unreadable entry verifies") << QStringLiteral("junk first") << true;
        QTest::newRow("a list of other certificates does not verify") << QStringLiteral("other signer") << false;
        QTest::newRow("an empty list does not verify") << QStringLiteral("empty list") << false;
        QTest::newRow("a changed byte of the data does not verify") << QStringLiteral("changed data") << false;
        QTest::newRow("a changed byte of the signature does not verify") << QStringLiteral("changed signature") << false;
        QTest::newRow("a signature that is no CMS does not verify") << QStringLiteral("garbage") << false;
    }

    // Signs first and then changes one thing according to the row, so each failure comes from that
    // change alone. The signature byte is changed by flipping its lowest bit, which gives a
    // different value whatever the byte was.
    void signatureVerification()
    {
        QFETCH(QString, change);
        QFETCH(bool, verifies);
        ClientSideEncryption engine;
        setUpSigner(engine);
        QByteArray data = R"({"metadata":{"version":"2.0","counter":3},"users":[]})";
        QByteArray signature = engine.generateSignatureCryptographicMessageSyntax(data);
        QVERIFY(!signature.isEmpty());

        // The real signer stands second, so the unchanged row already shows that the search goes
        // on past a certificate that does not match.
        QList<QByteArray> signers{_otherPem, _userPem};
        if (change == QLatin1String("junk first")) {
            // This has the PEM frame but no readable certificate in it. Such an entry must be
            // passed over and not end the search.
            signers = {QByteArray("-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n"), _userPem};
        } else if (change == QLatin1String("other signer")) {
            // Both belong to the authority that issued the signer's certificate. Sharing the
            // issuer is not enough: the signer itself has to be in the list.
            signers = {_otherPem, _caPem};
        } else if (change == QLatin1String("empty list")) {
            signers.clear();
        } else if (change == QLatin1String("changed data")) {
            // Index 10 is the quote that closes "metadata": the brace is 0, the opening quote 1
            // and the eight letters 2 to 9. The length stays the same, so only the content can
            // give the change away.
            data[10] = 'X';
        } else if (change == QLatin1String("changed signature")) {
            // The last bytes are the RSA signature value.
            signature[signature.size() - 5] = static_cast<char>(signature.at(signature.size() - 5) ^ 0x01);
        } else if (change == QLatin1String("garbage")) {
            signature = "not a signature";
        }
        QCOMPARE(engine.verifySignatureCryptographicMessageSyntax(signature, data, signers), verifies);
    }

    // Has the openssl command check the signature, so that signing is not tested by the engine's
    // own verification alone. The command has to be installed and on the path.
    void signatureIsReadByOpenssl()
    {
        ClientSideEncryption engine;
        setUpSigner(engine);
        const QByteArray data = "metadata\nwith two lines\n";
        const QString signaturePath = writeFile(QStringLiteral("signature.der"), engine.generateSignatureCryptographicMessageSyntax(data));
        const QString dataPath = writeFile(QStringLiteral("data"), data);
        const QString signerPath = writeFile(QStringLiteral("signer.pem"), _userPem);
        QVERIFY(!signaturePath.isEmpty());

        // A detached signature that names its signer certificate.
        QProcess openssl;
        // The signature does not contain the data, so -content supplies it. -noverify leaves out
        // the check of the signer's certificate chain but still checks the signature over the
        // data. -certsout saves the certificates found in the signature for the comparison below.
        openssl.start(QStringLiteral("openssl"),
            {QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"), signaturePath,
                QStringLiteral("-content"), dataPath, QStringLiteral("-noverify"), QStringLiteral("-certsout"), _dir.filePath(QStringLiteral("certs.pem")),
                QStringLiteral("-out"), _dir.filePath(QStringLiteral("verified"))});
        // Waits up to two minutes. It also gives false when the program could not be started, so
        // that case fails here and not at the exit code.
        QVERIFY(openssl.waitForFinished(120000));
        QVERIFY2(openssl.exitCode() == 0, openssl.readAllStandardError().constData());
        QFile certs(_dir.filePath(QStringLiteral("certs.pem")));
        QVERIFY(certs.open(QIODevice::ReadOnly));
        // value(0) gives a null certificate when the file holds none, so a signature without its
        // signer's certificate fails the comparison and does not crash the test.
        QCOMPARE(QSslCertificate::fromData(certs.readAll()).value(0), QSslCertificate(_userPem));
        Q_UNUSED(signerPath);
    }

    void signingWithoutCertificateFails()
    {
        ClientSideEncryption engine;
        // The capture has to exist before the call, or the message is missed.
        Fixtures::LogCapture log;
        QVERIFY(engine.generateSignatureCryptographicMessageSyntax("data").isEmpty());
        QCOMPARE(log.matching(QStringLiteral("Client certificate is invalid. Could not check it against the server public key")).size(), 1);

        engine.setCertificate(QSslCertificate(_userPem));
        // With a certificate but no private key there is still nothing to sign with, and the
        // result is again empty.
        QVERIFY(engine.generateSignatureCryptographicMessageSyntax("data").isEmpty());
    }

    void extraRootCertificatesAddNothing()
    {
        // This list already has the test authority from initTestCase, so the comparison is with
        // the state just before the call and not with the bare system list.
        const auto before = QSslConfiguration::defaultConfiguration().caCertificates();
        ClientSideEncryption engine;
        engine.addExtraRootCertificates();
        QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates(), before);
    }

    void sslCertificateWrapper()
    {
        StratovelSslCertificate empty;
        QVERIFY(empty.get().isNull());

        const QSslCertificate certificate(_userPem);
        StratovelSslCertificate wrapped(certificate);
        QCOMPARE(wrapped.get(), certificate);
        StratovelSslCertificate copy(wrapped);
        QCOMPARE(static_cast<QSslCertificate>(copy), certificate);
        // Assigns over a wrapper that held a null certificate, so the check below shows that the
        // old content is replaced.
        empty = copy;
        QCOMPARE(empty.get(), certificate);

        // QHash::value() returns a default-built wrapper for a missing key, so a user without a
        // certificate, here bob, yields a null certificate and no error.
        QHash<QString, StratovelSslCertificate> byUser;
        byUser.insert(QStringLiteral("alice"), wrapped);
        QCOMPARE(byUser.value(QStringLiteral("alice")).get(), certificate);
        QVERIFY(byUser.value(QStringLiteral("bob")).get().isNull());
    }
};

QTEST_GUILESS_MAIN(TestCertificateInformation)
#include "tst_certificateinformation.moc"
