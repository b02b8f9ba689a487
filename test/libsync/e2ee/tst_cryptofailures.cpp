#include "e2ee/encryptionhelper.h"
#include "e2ee/wordlist.h"

#include "logcapture.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <openssl/rand.h>

using namespace FHX;

// With every algorithm missing from OpenSSL (only its "null" provider is
// active, as on a broken installation) nothing can be generated or derived:
// the helpers must fail instead of handing out zero-filled keys, IVs, salts
// or words.
class TestCryptoFailures : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        const QString config = _dir.filePath(QStringLiteral("openssl.cnf"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("openssl_conf = openssl_init\n"
                   "[openssl_init]\n"
                   "providers = provider_sect\n"
                   "[provider_sect]\n"
                   "null = null_sect\n"
                   "[null_sect]\n"
                   "activate = 1\n");
        file.close();
        // Read when OpenSSL first initialises, which nothing in this process
        // has made it do yet.
        qputenv("OPENSSL_CONF", QFile::encodeName(config));

        unsigned char probe[8];
        QVERIFY2(RAND_bytes(probe, sizeof(probe)) != 1, "OpenSSL still has a random generator; the test would prove nothing");
    }

    void randomBytesFailEmpty()
    {
        Fixtures::LogCapture log;
        QVERIFY(EncryptionHelper::generateRandom(16).isEmpty());
        QCOMPARE(log.matching(QStringLiteral("Random byte generation failed!")).size(), 1);
    }

    void derivationsFailEmpty_data()
    {
        QTest::addColumn<int>("derivation");
        QTest::newRow("the current derivation gives no key") << 0;
        QTest::newRow("the older derivation gives no key") << 1;
        QTest::newRow("the oldest derivation gives no key") << 2;
    }

    void derivationsFailEmpty()
    {
        QFETCH(int, derivation);
        const auto derive = derivation == 0 ? &EncryptionHelper::generatePassword
            : derivation == 1               ? &EncryptionHelper::deprecatedSha1GeneratePassword
                                            : &EncryptionHelper::deprecatedGeneratePassword;
        Fixtures::LogCapture log;
        QVERIFY(derive(QStringLiteral("abandonability"), QByteArray(40, 's')).isEmpty());
        QCOMPARE(log.matching(QStringLiteral("Failed to generate encryption key")).size(), 1);
    }

    void nothingIsWrappedOrEncrypted()
    {
        const QByteArray key = EncryptionHelper::generatePassword(QStringLiteral("abandonability"), QByteArray(40, 's'));
        QVERIFY(EncryptionHelper::encryptPrivateKey(key, "-----BEGIN PRIVATE KEY-----", QByteArray(40, 's')).isEmpty());
        // Even with a real key, no IV can be made.
        QVERIFY(EncryptionHelper::encryptPrivateKey(QByteArray(32, 'k'), "-----BEGIN PRIVATE KEY-----", QByteArray(40, 's')).isEmpty());
        QVERIFY(EncryptionHelper::encryptStringSymmetric(QByteArray(16, 'k'), "metadata key").isEmpty());
    }

    void wordDrawEnds()
    {
        Fixtures::LogCapture log;
        QVERIFY(WordList::getRandomWords(12).isEmpty());
        QCOMPARE(log.matching(QStringLiteral("Random byte generation failed!")).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestCryptoFailures)
#include "tst_cryptofailures.moc"
