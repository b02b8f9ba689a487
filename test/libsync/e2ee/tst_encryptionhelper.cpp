#include "e2ee/certificateinformation.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptionhelper.h"

#include "logcapture.h"
#include "testcertificates.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <zlib.h>

using namespace FHX;

namespace {

const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const QByteArray iv = QByteArray::fromHex("101112131415161718191a1b1c1d1e1f");

// 200000 bytes i % 251: spans several reading pieces and ends inside one.
QByteArray vectorPlainText()
{
    QByteArray data(200000, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i % 251);
    }
    return data;
}

// Produced by an independent AES-GCM implementation with the key and IV above.
const QByteArray vectorCipherTextSha256 = QByteArray::fromHex("23138ece5f627f98f687e07a64877e1e78dddbf861dca7dc0a596afcf059a0a8");
const QByteArray vectorTag = QByteArray::fromHex("f42592779434bd2c3613340e25294958");
const QByteArray emptyPlainTextTag = QByteArray::fromHex("48e8c88eadb042bfce785187d01fbdd4");
const QByteArray vectorCipherString = "p8mhhiTlduCyX4blwB154ry8Yd1CcZrFhSBZyMt2Qs566ELCzQ3oMw==|EBESExQVFhcYGRobHB0eHw==";
const QByteArray vectorCipherStringOldFormat = "p8mhhiTlduCyX4blwB154ry8Yd1CcZrFhSBZyMt2Qs566ELCzQ3oMw==fA==EBESExQVFhcYGRobHB0eHw==";
const QByteArray vectorCipherStringPlainText("metadata key \x00\x01\xff", 16);

const QString vectorMnemonic = QStringLiteral("abandonabilityableaboutaboveabsentabsorbabstractabsurdabuseaccessaccident");
QByteArray vectorSalt()
{
    QByteArray salt(40, Qt::Uninitialized);
    for (int i = 0; i < salt.size(); ++i) {
        salt[i] = static_cast<char>(i);
    }
    return salt;
}
const QByteArray vectorWrappedPem = "-----BEGIN PRIVATE KEY-----\nnot a real key, only wrapped bytes\n-----END PRIVATE KEY-----\n";
// Wrapped with the current derivation, "|" separated.
const QByteArray vectorWrappedKey =
    "LXGSZoBprUJ0syy7DF+nBhPjuz/0huhdN2m5b0TAHXEWHgaQECDwNgAaz/WGLMt8YtJsAqZMmc6L1AEYHXcf+ksqgf9+rHUNm++lGxdjLMBjTevhLierT2fTFYQkdIowHEy+YFM1b+UkT9dIG/"
    "iPb9WTYx0jsv0OQDgKFiWpKeYrQkIxPjJcqg==|ZGVmZ2hpamtsbW5v|AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJw==";
// Wrapped with the oldest derivation (SHA-1, 1024 rounds), "fA==" separated.
const QByteArray vectorWrappedKeyOldFormat =
    "fQdlsfqVsxw7kGm5GrTpsx0MBQr8PCqBp2JJK9QXf90N7DsDUeJuTqzHkqjFHXSC1bcjlscisLSE3CICFqclY7OPzCFg6nydjoCCx/NXaShzU/b5LeXHIfkpTfx/u1oC2IvJlcjMPm5J+1O3FKElH+"
    "fZ3gyp4jZDs64bw7F7KYJpB5lVws/qKg==fA==ZGVmZ2hpamtsbW5vfA==AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJw==";

// Many pieces long and ending inside one, with no byte pattern that repeats
// at the pieces' length.
QByteArray largePlainText()
{
    QByteArray data(5 * 1024 * 1024 + 12345, Qt::Uninitialized);
    quint32 state = 2463534242u;
    for (char &byte : data) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return data;
}

QByteArray flipped(QByteArray data, qsizetype position)
{
    data[position] = static_cast<char>(data.at(position) ^ 0x01);
    return data;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// gzip of data by zlib's own file-format writer with a file name in the
// header, as another client's encoder may write it.
QByteArray foreignGzip(const QByteArray &data)
{
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    gz_header header{};
    QByteArray name("metadata.json");
    header.name = reinterpret_cast<Bytef *>(name.data());
    header.time = 1700000000;
    deflateSetHeader(&stream, &header);
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size())) + 64), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.truncate(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

} // namespace

class TestEncryptionHelper : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    Fixtures::TestKeyPair _keyPair;
    Fixtures::TestKeyPair _otherKeyPair;
    QByteArray _certificatePem;
    QByteArray _otherCertificatePem;

    QString writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = _dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            return {};
        }
        return path;
    }

    // A key manager that holds a software identity, as after a set-up.
    void setUpEngine(ClientSideEncryption &engine)
    {
        engine.setCertificate(QSslCertificate(_certificatePem));
        engine.setPrivateKey(_keyPair.privateKeyPem);
        engine.setMnemonic(QStringLiteral("abandon ability able about above absent absorb abstract absurd abuse access accident"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _keyPair = Fixtures::makeRsaKeyPair();
        _otherKeyPair = Fixtures::makeRsaKeyPair();
        QVERIFY(!_keyPair.privateKeyPem.isEmpty());
        _certificatePem = Fixtures::makeCertificate(_keyPair, {});
        _otherCertificatePem = Fixtures::makeCertificate(_otherKeyPair, {});
        QVERIFY(!_certificatePem.isEmpty());
    }

    // --- symmetric ---

    void fileEncryptionMatchesAnIndependentImplementation()
    {
        const QString input = writeFile(QStringLiteral("vector.plain"), vectorPlainText());
        QFile in(input);
        QFile out(_dir.filePath(QStringLiteral("vector.enc")));
        QByteArray tag;
        QVERIFY(EncryptionHelper::fileEncryption(key, iv, &in, &out, tag));
        QCOMPARE(tag, vectorTag);
        const QByteArray encrypted = readAll(out.fileName());
        QCOMPARE(encrypted.size(), vectorPlainText().size() + 16);
        QCOMPARE(QCryptographicHash::hash(encrypted, QCryptographicHash::Sha256), vectorCipherTextSha256);
        QVERIFY(!in.isOpen());
        QVERIFY(!out.isOpen());

        QByteArray output;
        QByteArray dataTag;
        QVERIFY(EncryptionHelper::dataEncryption(key, iv, vectorPlainText(), output, dataTag));
        QCOMPARE(output, encrypted);
        QCOMPARE(dataTag, vectorTag);
    }

    void fileRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("an empty file encrypts to the tag alone and back") << QByteArray();
        QTest::newRow("one byte round trips") << QByteArray("x");
        QTest::newRow("a file of exactly one reading piece round trips") << QByteArray(256 * 1024, 'p');
        QTest::newRow("a file one byte past a piece round trips") << QByteArray(256 * 1024 + 1, 'q');
        QTest::newRow("a file of several pieces round trips") << vectorPlainText().repeated(4);
        QTest::newRow("a file of many megabytes round trips") << largePlainText();
    }

    void fileRoundTrip()
    {
        QFETCH(QByteArray, content);
        QFile in(writeFile(QStringLiteral("plain"), content));
        QFile encrypted(_dir.filePath(QStringLiteral("encrypted")));
        QByteArray tag;
        QVERIFY(EncryptionHelper::fileEncryption(key, iv, &in, &encrypted, tag));
        QCOMPARE(encrypted.size(), content.size() + 16);
        QCOMPARE(readAll(encrypted.fileName()).right(16), tag);

        // The buffer path takes other devices: both agree byte for byte.
        QByteArray inMemory;
        QByteArray inMemoryTag;
        QVERIFY(EncryptionHelper::dataEncryption(key, iv, content, inMemory, inMemoryTag));
        QVERIFY(readAll(encrypted.fileName()) == inMemory);
        QCOMPARE(inMemoryTag, tag);

        QFile decrypted(_dir.filePath(QStringLiteral("decrypted")));
        QVERIFY(EncryptionHelper::fileDecryption(key, iv, &encrypted, &decrypted));
        QVERIFY(QFileInfo::exists(decrypted.fileName()));
        QVERIFY(readAll(decrypted.fileName()) == content);
    }

    void encryptionToAFullDiskFails_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("a file of a few pieces fails") << vectorPlainText();
        QTest::newRow("a file of many megabytes fails") << largePlainText();
    }

    void encryptionToAFullDiskFails()
    {
        QFETCH(QByteArray, content);
        // Every write to /dev/full fails with "no space left". Encryption never
        // removes its output, so the device node is safe even for root.
        if (!QFileInfo(QStringLiteral("/dev/full")).isWritable()) {
            QSKIP("/dev/full is not writable here");
        }
        QFile in(writeFile(QStringLiteral("plain"), content));
        QFile out(QStringLiteral("/dev/full"));
        QByteArray tag;
        Fixtures::LogCapture log;
        QVERIFY(!EncryptionHelper::fileEncryption(key, iv, &in, &out, tag));
        QVERIFY(tag.isEmpty());
        QCOMPARE(log.matching(QStringLiteral("Could not write encrypted data")).size(), 1);
        QVERIFY(!in.isOpen());
        QVERIFY(!out.isOpen());
    }

    void failedFileDecryptionLeavesNoOutput_data()
    {
        QTest::addColumn<QByteArray>("encrypted");
        QTest::addColumn<QByteArray>("useKey");

        QByteArray output;
        QByteArray tag;
        QVERIFY(EncryptionHelper::dataEncryption(key, iv, vectorPlainText(), output, tag));

        QTest::newRow("a changed ciphertext byte fails") << flipped(output, 1000) << key;
        QTest::newRow("a changed byte in the last piece fails") << flipped(output, output.size() - 17) << key;
        QByteArray large;
        QVERIFY(EncryptionHelper::dataEncryption(key, iv, largePlainText(), large, tag));
        QTest::newRow("a changed byte in the middle of a file of many megabytes fails") << flipped(large, large.size() / 2) << key;
        QTest::newRow("a changed tag byte fails") << flipped(output, output.size() - 1) << key;
        QTest::newRow("a cut-off tag fails") << output.left(output.size() - 1) << key;
        QTest::newRow("a file shorter than a tag fails") << QByteArray("short") << key;
        QTest::newRow("another key fails") << output << QByteArray(16, 'k');
        QTest::newRow("a key of the wrong length fails") << output << QByteArray(8, 'k');
    }

    void failedFileDecryptionLeavesNoOutput()
    {
        QFETCH(QByteArray, encrypted);
        QFETCH(QByteArray, useKey);
        QFile in(writeFile(QStringLiteral("tampered"), encrypted));
        const QString outputPath = _dir.filePath(QStringLiteral("tampered.out"));
        // What was there before is replaced in any case; the failed output
        // must not stand in for it.
        QVERIFY(!writeFile(QStringLiteral("tampered.out"), "older content").isEmpty());
        QFile out(outputPath);
        QVERIFY(!EncryptionHelper::fileDecryption(useKey, iv, &in, &out));
        QVERIFY(!QFileInfo::exists(outputPath));
    }

    void tamperedFileLogsTheFinalStep()
    {
        QByteArray output;
        QByteArray tag;
        QVERIFY(EncryptionHelper::dataEncryption(key, iv, "content", output, tag));
        QFile in(writeFile(QStringLiteral("tag"), flipped(output, 2)));
        QFile out(_dir.filePath(QStringLiteral("tag.out")));
        Fixtures::LogCapture log;
        QVERIFY(!EncryptionHelper::fileDecryption(key, iv, &in, &out));
        QCOMPARE(log.matching(QStringLiteral("Could finalize decryption")).size(), 1);
    }

    void sixteenByteFileDecryptsToAnEmptyFile()
    {
        QFile in(writeFile(QStringLiteral("tagonly"), emptyPlainTextTag));
        QFile out(_dir.filePath(QStringLiteral("tagonly.out")));
        QVERIFY(EncryptionHelper::fileDecryption(key, iv, &in, &out));
        QVERIFY(QFileInfo::exists(out.fileName()));
        QCOMPARE(QFileInfo(out.fileName()).size(), 0);
    }

    void missingInputFileFails()
    {
        QFile in(_dir.filePath(QStringLiteral("does-not-exist")));
        QFile out(_dir.filePath(QStringLiteral("never-written")));
        QByteArray tag;
        QVERIFY(!EncryptionHelper::fileEncryption(key, iv, &in, &out, tag));
        QVERIFY(!EncryptionHelper::fileDecryption(key, iv, &in, &out));
        QVERIFY(!QFileInfo::exists(out.fileName()));
    }

    void emptyDataEncryptsToTheTagAlone()
    {
        Fixtures::LogCapture log;
        // Longer than any result: nothing of it may remain.
        QByteArray output(64, 's');
        QByteArray tag;
        QVERIFY(EncryptionHelper::dataEncryption(key, iv, QByteArray(), output, tag));
        QCOMPARE(output, emptyPlainTextTag);
        QCOMPARE(tag, emptyPlainTextTag);
        QCOMPARE(log.matching(QStringLiteral("Could not use empty input data")).size(), 1);

        QByteArray plain(64, 's');
        QVERIFY(EncryptionHelper::dataDecryption(key, iv, output, plain));
        QVERIFY(plain.isEmpty());
    }

    void dataDecryptionRefusesChangedData_data()
    {
        QTest::addColumn<QByteArray>("encrypted");
        QByteArray output;
        QByteArray tag;
        QVERIFY(EncryptionHelper::dataEncryption(key, iv, "some metadata", output, tag));
        QTest::newRow("a changed ciphertext byte fails") << flipped(output, 0);
        QTest::newRow("a changed tag byte fails") << flipped(output, output.size() - 16);
        QTest::newRow("empty input fails at the tag") << QByteArray();
    }

    void dataDecryptionRefusesChangedData()
    {
        QFETCH(QByteArray, encrypted);
        QByteArray plain;
        QVERIFY(!EncryptionHelper::dataDecryption(key, iv, encrypted, plain));
    }

    void cipherStringRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("an empty array round trips") << QByteArray();
        QTest::newRow("binary bytes round trip") << QByteArray("\x00\xff\x10|fA==", 8);
        QTest::newRow("a 16-byte metadata key round trips") << QByteArray(16, '\x7f');
    }

    void cipherStringRoundTrip()
    {
        QFETCH(QByteArray, data);
        const QByteArray cipherString = EncryptionHelper::encryptStringSymmetric(key, data);
        const QList<QByteArray> parts = cipherString.split('|');
        QCOMPARE(parts.size(), 2);
        QCOMPARE(QByteArray::fromBase64(parts.at(1)).size(), 16);
        // The plaintext is the Base64 text of the data, then the tag.
        QCOMPARE(QByteArray::fromBase64(parts.at(0)).size(), data.toBase64().size() + 16);
        QCOMPARE(EncryptionHelper::decryptStringSymmetric(key, cipherString), data);
        // A fresh IV for every call.
        QVERIFY(EncryptionHelper::encryptStringSymmetric(key, data) != cipherString);
    }

    void cipherStringFromAnotherClientDecrypts_data()
    {
        QTest::addColumn<QByteArray>("cipherString");
        QTest::newRow("the current format is split at the bar") << vectorCipherString;
        QTest::newRow("the old format is split at fA==") << vectorCipherStringOldFormat;
    }

    void cipherStringFromAnotherClientDecrypts()
    {
        QFETCH(QByteArray, cipherString);
        QCOMPARE(EncryptionHelper::decryptStringSymmetric(key, cipherString), vectorCipherStringPlainText);
    }

    void badCipherStringsGiveNothing_data()
    {
        QTest::addColumn<QByteArray>("cipherString");
        QTest::addColumn<QByteArray>("useKey");
        QTest::addColumn<QString>("message");
        const QList<QByteArray> parts = vectorCipherString.split('|');
        const QByteArray changed = flipped(QByteArray::fromBase64(parts.at(0)), 3).toBase64() + '|' + parts.at(1);
        QTest::newRow("a text without separator has not enough parts") << QByteArray("abcdef") << key << QStringLiteral("Not enough parts found");
        QTest::newRow("a changed ciphertext does not match the tag") << changed << key << QStringLiteral("Tag did not match!");
        QTest::newRow("another key does not match the tag") << vectorCipherString << QByteArray(16, 'z') << QStringLiteral("Tag did not match!");
        QTest::newRow("a ciphertext shorter than a tag fails") << QByteArray("YWJj|EBESExQVFhcYGRobHB0eHw==") << key << QStringLiteral("Tag did not match!");
        QTest::newRow("a short key is refused") << vectorCipherString << QByteArray(5, 'z') << QStringLiteral("Error initialising key and iv");
    }

    void badCipherStringsGiveNothing()
    {
        QFETCH(QByteArray, cipherString);
        QFETCH(QByteArray, useKey);
        QFETCH(QString, message);
        Fixtures::LogCapture log;
        QVERIFY(EncryptionHelper::decryptStringSymmetric(useKey, cipherString).isEmpty());
        QVERIFY2(!log.matching(message).isEmpty(), qPrintable(log.messages().join(QLatin1Char('\n'))));
    }

    void gzipThenEncryptRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("json metadata round trips") << QByteArray(R"({"metadata":{"version":"2.0"},"files":{}})");
        QTest::newRow("a large repetitive document round trips") << QByteArray(3 * 1024 * 1024, 'm');
        QTest::newRow("incompressible data round trips") << vectorPlainText();
    }

    void gzipThenEncryptRoundTrip()
    {
        QFETCH(QByteArray, data);
        QByteArray tag = "stale";
        const QByteArray encrypted = EncryptionHelper::gzipThenEncryptData(key, data, iv, tag);
        QVERIFY(!encrypted.isEmpty());
        QCOMPARE(encrypted.right(16), tag);

        // What is encrypted is a standard gzip stream.
        QByteArray compressed;
        QVERIFY(EncryptionHelper::dataDecryption(key, iv, encrypted, compressed));
        QVERIFY(compressed.startsWith("\x1f\x8b"));

        QCOMPARE(EncryptionHelper::decryptThenUnGzipData(key, encrypted, iv), data);
    }

    void gzipFromAnotherEncoderIsRead()
    {
        const QByteArray document = R"({"metadata":{"version":"2.0","counter":7}})";
        QByteArray encrypted;
        QByteArray tag;
        QVERIFY(EncryptionHelper::dataEncryption(key, iv, foreignGzip(document), encrypted, tag));
        QCOMPARE(EncryptionHelper::decryptThenUnGzipData(key, encrypted, iv), document);
    }

    void unGzipRefusesBadStreams_data()
    {
        QTest::addColumn<QByteArray>("plain");
        const QByteArray gzip = foreignGzip(QByteArray(100000, 'a'));
        QTest::newRow("data that is not gzip is refused") << QByteArray("{\"plain\":\"json\"}");
        QTest::newRow("a truncated gzip stream is refused") << gzip.left(gzip.size() / 2);
        QTest::newRow("trailing bytes after the stream are refused") << gzip + "junk";
    }

    void unGzipRefusesBadStreams()
    {
        QFETCH(QByteArray, plain);
        QByteArray encrypted;
        QByteArray tag;
        QVERIFY(EncryptionHelper::dataEncryption(key, iv, plain, encrypted, tag));
        QVERIFY(EncryptionHelper::decryptThenUnGzipData(key, encrypted, iv).isEmpty());
    }

    void inflationIsCapped()
    {
        // A few hundred kilobytes that inflate past the cap.
        const QByteArray bomb = foreignGzip(QByteArray(EncryptionHelper::maxInflatedSize + 1, '\0'));
        QVERIFY(bomb.size() < 1024 * 1024);
        QByteArray encrypted;
        QByteArray tag;
        QVERIFY(EncryptionHelper::dataEncryption(key, iv, bomb, encrypted, tag));
        Fixtures::LogCapture log;
        QVERIFY(EncryptionHelper::decryptThenUnGzipData(key, encrypted, iv).isEmpty());
        QCOMPARE(log.matching(QStringLiteral("Decompressed data exceeds")).size(), 1);
    }

    void randomBytesAndNames()
    {
        const QByteArray first = EncryptionHelper::generateRandom(16);
        QCOMPARE(first.size(), 16);
        QVERIFY(first != EncryptionHelper::generateRandom(16));
        QVERIFY(first != QByteArray(16, '\0'));

        static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
        for (int i = 0; i < 100; ++i) {
            const QByteArray name = EncryptionHelper::generateRandomFilename();
            QVERIFY2(hex.match(QString::fromLatin1(name)).hasMatch(), name.constData());
        }
        QVERIFY(EncryptionHelper::generateRandomFilename() != EncryptionHelper::generateRandomFilename());
    }

    // --- key derivation and private-key wrapping ---

    void derivationsMatchKnownValues_data()
    {
        QTest::addColumn<int>("derivation");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("the current derivation is PBKDF2-SHA256 with 600000 rounds")
            << 0 << QByteArray::fromHex("17ab7015c9f55a759ddc2237ad22908ded1f314b48a3d27edb487daceebac8e3");
        QTest::newRow("the older derivation is PBKDF2-SHA1 with 600000 rounds")
            << 1 << QByteArray::fromHex("b8aab1a14c36100cb0fc5818e276480b3d047ec3e2332a5606b4c573351954cd");
        QTest::newRow("the oldest derivation is PBKDF2-SHA1 with 1024 rounds")
            << 2 << QByteArray::fromHex("586bf722516eee4c226b10477adbdb0bacd486209420ca28456aa7367cfb449f");
    }

    void derivationsMatchKnownValues()
    {
        QFETCH(int, derivation);
        QFETCH(QByteArray, expected);
        const auto derive = derivation == 0 ? &EncryptionHelper::generatePassword
            : derivation == 1               ? &EncryptionHelper::deprecatedSha1GeneratePassword
                                            : &EncryptionHelper::deprecatedGeneratePassword;
        QCOMPARE(derive(vectorMnemonic, vectorSalt()), expected);
    }

    void wrappedKeyFromAnotherClientUnwraps_data()
    {
        QTest::addColumn<QByteArray>("wrapped");
        QTest::addColumn<int>("derivation");
        QTest::newRow("a current wrapping unwraps with the current key") << vectorWrappedKey << 0;
        QTest::newRow("an old fA== wrapping unwraps with the oldest key") << vectorWrappedKeyOldFormat << 2;
    }

    void wrappedKeyFromAnotherClientUnwraps()
    {
        QFETCH(QByteArray, wrapped);
        QFETCH(int, derivation);
        const QByteArray salt = EncryptionHelper::extractPrivateKeySalt(wrapped);
        QCOMPARE(salt, vectorSalt());
        const QByteArray current = EncryptionHelper::generatePassword(vectorMnemonic, salt);
        const QByteArray oldest = EncryptionHelper::deprecatedGeneratePassword(vectorMnemonic, salt);
        const QByteArray right = derivation == 0 ? current : oldest;
        const QByteArray wrong = derivation == 0 ? oldest : current;

        QCOMPARE(EncryptionHelper::decryptPrivateKey(right, wrapped), vectorWrappedPem);
        // The wrong derivation fails at the tag, which tells the caller to
        // try the next one.
        Fixtures::LogCapture log;
        QVERIFY(EncryptionHelper::decryptPrivateKey(wrong, wrapped).isEmpty());
        QCOMPARE(log.matching(QStringLiteral("Tag did not match!")).size(), 1);
    }

    void privateKeyWrapRoundTrip()
    {
        const QByteArray salt = EncryptionHelper::generateRandom(40);
        const QByteArray password = EncryptionHelper::generatePassword(vectorMnemonic, salt);
        const QByteArray wrapped = EncryptionHelper::encryptPrivateKey(password, _keyPair.privateKeyPem, salt);

        const QList<QByteArray> parts = wrapped.split('|');
        QCOMPARE(parts.size(), 3);
        QCOMPARE(QByteArray::fromBase64(parts.at(1)).size(), 12);
        QCOMPARE(QByteArray::fromBase64(parts.at(2)), salt);
        QCOMPARE(EncryptionHelper::extractPrivateKeySalt(wrapped), salt);
        QCOMPARE(EncryptionHelper::decryptPrivateKey(password, wrapped), _keyPair.privateKeyPem);
        QVERIFY(EncryptionHelper::decryptPrivateKey(password, flipped(wrapped, 5)).isEmpty());
    }

    void malformedWrappedKeysGiveNothing_data()
    {
        QTest::addColumn<QByteArray>("wrapped");
        QTest::addColumn<QByteArray>("useKey");
        QTest::addColumn<QString>("message");
        QTest::newRow("one part has not enough parts") << QByteArray("bm90aGluZw==") << QByteArray(32, 'k') << QStringLiteral("Not enough parts found");
        QTest::newRow("a key of the wrong size is refused") << vectorWrappedKey << QByteArray(16, 'k') << QStringLiteral("Error initialising key and iv");
        QTest::newRow("no key at all is refused") << vectorWrappedKey << QByteArray() << QStringLiteral("Error initialising key and iv");
    }

    void malformedWrappedKeysGiveNothing()
    {
        QFETCH(QByteArray, wrapped);
        QFETCH(QByteArray, useKey);
        QFETCH(QString, message);
        Fixtures::LogCapture log;
        QVERIFY(EncryptionHelper::decryptPrivateKey(useKey, wrapped).isEmpty());
        QVERIFY2(!log.matching(message).isEmpty(), qPrintable(log.messages().join(QLatin1Char('\n'))));
    }

    void wrappedKeyStaysOutOfTheLog()
    {
        Fixtures::LogCapture log;
        EncryptionHelper::decryptPrivateKey(QByteArray(32, 'k'), vectorWrappedKey);
        const QByteArray cipherPart = vectorWrappedKey.split('|').at(0);
        for (const auto &message : log.messages()) {
            QVERIFY2(!message.contains(QString::fromLatin1(cipherPart.left(24))), qPrintable(message));
        }
        QVERIFY(EncryptionHelper::extractPrivateKeySalt("only|two").isEmpty());
    }

    // --- RSA ---

    void asymmetricRoundTrip_data()
    {
        QTest::addColumn<int>("padding");
        QTest::newRow("OAEP with SHA-256 round trips") << 4;
        QTest::newRow("PKCS #1 v1.5 round trips") << 1;
    }

    void asymmetricRoundTrip()
    {
        QFETCH(int, padding);
        ClientSideEncryption engine;
        setUpEngine(engine);
        const QByteArray secret = EncryptionHelper::generateRandom(16);

        const auto encrypted = EncryptionHelper::encryptStringAsymmetric(engine.getCertificateInformation(), padding, engine, secret);
        QVERIFY(encrypted);
        QCOMPARE(QByteArray::fromBase64(*encrypted).size(), 256);
        const auto again = EncryptionHelper::encryptStringAsymmetric(engine.getCertificateInformation(), padding, engine, secret);
        QVERIFY(again);
        QVERIFY(*again != *encrypted);

        const auto decrypted = EncryptionHelper::decryptStringAsymmetric(engine.getCertificateInformation(), padding, engine, *encrypted);
        QVERIFY(decrypted);
        QCOMPARE(*decrypted, secret.toBase64());
    }

    void oaepCiphertextOfOpensslDecrypts()
    {
        // openssl's own command line encrypts with the parameters other
        // clients use: OAEP, SHA-256 and MGF1 SHA-256, no label.
        const QString publicKeyPath = writeFile(QStringLiteral("public.pem"), _keyPair.publicKeyPem);
        const QString plainPath = writeFile(QStringLiteral("secret.bin"), "sixteen byte key");
        const QString outPath = _dir.filePath(QStringLiteral("secret.rsa"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
            {QStringLiteral("pkeyutl"), QStringLiteral("-encrypt"), QStringLiteral("-pubin"), QStringLiteral("-inkey"), publicKeyPath,
                QStringLiteral("-pkeyopt"), QStringLiteral("rsa_padding_mode:oaep"), QStringLiteral("-pkeyopt"), QStringLiteral("rsa_oaep_md:sha256"),
                QStringLiteral("-pkeyopt"), QStringLiteral("rsa_mgf1_md:sha256"), QStringLiteral("-in"), plainPath, QStringLiteral("-out"), outPath});
        QVERIFY(openssl.waitForFinished(120000));
        QCOMPARE(openssl.exitCode(), 0);

        ClientSideEncryption engine;
        setUpEngine(engine);
        const auto decrypted = EncryptionHelper::decryptStringAsymmetric(engine.getCertificateInformation(), 4, engine, readAll(outPath).toBase64());
        QVERIFY(decrypted);
        QCOMPARE(QByteArray::fromBase64(*decrypted), QByteArray("sixteen byte key"));
    }

    void asymmetricFailuresGiveNothing_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        QTest::newRow("a private key of another pair cannot decrypt") << QStringLiteral("other key") << QStringLiteral("Could not decrypt the data.");
        QTest::newRow("another padding cannot decrypt") << QStringLiteral("other padding") << QStringLiteral("Could not decrypt the data.");
        QTest::newRow("a holder without private key refuses") << QStringLiteral("no key") << QStringLiteral("invalid private key handle");
        QTest::newRow("a key manager without identity refuses") << QStringLiteral("not initialised") << QStringLiteral("end-to-end encryption is disabled");
    }

    void asymmetricFailuresGiveNothing()
    {
        QFETCH(QString, failure);
        QFETCH(QString, message);
        ClientSideEncryption engine;
        setUpEngine(engine);
        const auto encrypted = EncryptionHelper::encryptStringAsymmetric(engine.getCertificateInformation(), 4, engine, "secret");
        QVERIFY(encrypted);

        CertificateInformation certificate = engine.getCertificateInformation();
        int padding = 4;
        ClientSideEncryption emptyEngine;
        ClientSideEncryption *useEngine = &engine;
        if (failure == QLatin1String("other key")) {
            certificate = CertificateInformation(CertificateInformation::SoftwareKind, _otherKeyPair.privateKeyPem, QSslCertificate(_otherCertificatePem));
        } else if (failure == QLatin1String("other padding")) {
            padding = 1;
        } else if (failure == QLatin1String("no key")) {
            certificate = CertificateInformation(CertificateInformation::SoftwareKind, QByteArray(), QSslCertificate(_certificatePem));
        } else {
            useEngine = &emptyEngine;
        }

        Fixtures::LogCapture log;
        QVERIFY(!EncryptionHelper::decryptStringAsymmetric(certificate, padding, *useEngine, *encrypted));
        QVERIFY2(!log.matching(message).isEmpty(), qPrintable(log.messages().join(QLatin1Char('\n'))));
    }

    void encryptionWithoutIdentityGivesNothing()
    {
        ClientSideEncryption engine;
        engine.setCertificate(QSslCertificate(_certificatePem));
        Fixtures::LogCapture log;
        QVERIFY(!EncryptionHelper::encryptStringAsymmetric(engine.getCertificateInformation(), 4, engine, "secret"));
        QCOMPARE(log.matching(QStringLiteral("end-to-end encryption is disabled")).size(), 1);
    }

    void tokenResetIsRecognisedFromTheErrorText_data()
    {
        QTest::addColumn<QByteArray>("errorText");
        QTest::addColumn<bool>("isReset");
        QTest::newRow("a removed device is a reset") << QByteArray("error:41000032:PKCS#11 module::Device removed:p11_rsa.c:120:") << true;
        QTest::newRow("an invalid session handle is a reset") << QByteArray("x:Session handle invalid:y") << true;
        QTest::newRow("an invalid object handle is a reset") << QByteArray(":Object handle invalid:") << true;
        QTest::newRow("the words in lower case are not") << QByteArray(":session handle invalid:") << false;
        QTest::newRow("the words without colons are not") << QByteArray("Session handle invalid") << false;
        QTest::newRow("an empty text is not") << QByteArray() << false;
    }

    void tokenResetIsRecognisedFromTheErrorText()
    {
        QFETCH(QByteArray, errorText);
        QFETCH(bool, isReset);
        QCOMPARE(ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(errorText), isReset);
    }
};

QTEST_GUILESS_MAIN(TestEncryptionHelper)
#include "tst_encryptionhelper.moc"
