/*
 * Checks that ciphertext fed to StreamingDecryptor in chunks comes back as the plain text, and
 * that bad input gives an empty result and a logged message. The encrypted stream is the
 * ciphertext followed by a 16-byte tag, and its full length goes to the constructor, which lets
 * the decryptor tell when the last chunk has come. Chunks have to be passed in stream order, since
 * the decryptor keeps a running position between calls. The tests build their streams with
 * plainText() and encrypt() under one shared key and IV.
 */
#include "e2ee/encryptionhelper.h"
#include "e2ee/streamingdecryptor.h"

#include "logcapture.h"

#include <QtTest/QtTest>

using namespace FHX;
using EncryptionHelper::StreamingDecryptor;

namespace {

const QByteArray key = QByteArray::fromHex("00112233445566778899aabbccddeeff");
const QByteArray iv = QByteArray::fromHex("0f0e0d0c0b0a09080706050403020100");

// Byte i is i * 7 modulo 256, so the data starts 0, 7, 14 and wraps at index 37 (259 becomes 3).
// The pattern repeats only after 256 bytes, which makes pieces shifted by a smaller distance show
// up in a comparison.
QByteArray plainText(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 7) % 256);
    }
    return data;
}

// The output already ends with the tag, so 5000 plain bytes give 5016, and the separate tag value
// is not needed here. A failed encryption gives an empty array.
QByteArray encrypt(const QByteArray &plain)
{
    QByteArray output;
    QByteArray tag;
    if (!EncryptionHelper::dataEncryption(key, iv, plain, output, tag)) {
        return {};
    }
    return output;
}

} // namespace

class TestStreamingDecryptor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The chunk sizes of a row must add up to plainSize + 16, and the last chunk must hold the
    // whole tag.
    void chunksDecryptToThePlainText_data()
    {
        QTest::addColumn<int>("plainSize");
        QTest::addColumn<QList<int>>("chunks");
        QTest::newRow("the whole stream in one call") << 5000 << QList<int>{5016};
        QTest::newRow("the tag arrives alone in the last call") << 5000 << QList<int>{5000, 16};
        QTest::newRow("the last call carries the end of the data and the tag") << 5000 << QList<int>{1000, 3000, 1016};
        QTest::newRow("chunks larger than a cipher piece") << 300000 << QList<int>{70000, 200000, 30016};
        // Forty chunks of one byte and then the 16-byte tag make 41 calls for a 56-byte stream.
        QTest::newRow("one-byte chunks up to the tag") << 40 << (QList<int>(40, 1) << 16);
        QTest::newRow("an empty file is the tag alone") << 0 << QList<int>{16};
    }

    void chunksDecryptToThePlainText()
    {
        QFETCH(int, plainSize);
        QFETCH(QList<int>, chunks);
        const QByteArray plain = plainText(plainSize);
        const QByteArray encrypted = encrypt(plain);

        StreamingDecryptor decryptor(key, iv, static_cast<quint64>(encrypted.size()));
        QVERIFY(decryptor.isInitialized());
        QByteArray result;
        qsizetype offset = 0;
        for (int i = 0; i < chunks.size(); ++i) {
            QVERIFY(!decryptor.isFinished());
            const QByteArray piece = decryptor.chunkDecryption(encrypted.constData() + offset, static_cast<quint64>(chunks.at(i)));
            const bool isLast = i == chunks.size() - 1;
            // The tag yields no plain text, so the last piece is 16 bytes shorter than its chunk:
            // 1016 bytes in give 1000 out. When the tag comes alone the piece is empty even though
            // the call succeeded, which is why isFinished() is checked as well.
            const qsizetype expected = isLast ? chunks.at(i) - 16 : chunks.at(i);
            QCOMPARE(piece.size(), expected);
            result += piece;
            offset += chunks.at(i);
        }
        QCOMPARE(offset, encrypted.size());
        QVERIFY(decryptor.isFinished());
        QCOMPARE(result, plain);

        // Once finished, more data is out of range.
        Fixtures::LogCapture log;
        QVERIFY(decryptor.chunkDecryption("x", 1).isEmpty());
        QCOMPARE(log.matching(QStringLiteral("Decryption failed. Chunk is out of range!")).size(), 1);
    }

    // flip is the index of the encrypted byte to alter, or -1 to leave the stream as it is.
    void badChunksFail_data()
    {
        QTest::addColumn<QList<int>>("chunks");
        QTest::addColumn<int>("flip");
        QTest::addColumn<QString>("message");
        // 1010 + 6 reaches the full 1016 bytes, but the closing chunk is too short to hold the
        // 16-byte tag.
        QTest::newRow("a last chunk shorter than the tag fails") << QList<int>{1010, 6} << -1 << QStringLiteral("Decryption failed. Invalid input size: ");
        QTest::newRow("a chunk past the end is out of range") << QList<int>{1017} << -1 << QStringLiteral("Decryption failed. Chunk is out of range!");
        // Byte 700 is in the second chunk, which covers 500 to 1015. The damage is noticed only
        // when the tag is checked at the end of that chunk.
        QTest::newRow("a changed ciphertext byte fails at the tag") << QList<int>{500, 516} << 700 << QStringLiteral("Could finalize decryption");
        // With 1000 bytes of data the tag fills positions 1000 to 1015, so byte 1010 is part of
        // it.
        QTest::newRow("a changed tag byte fails at the tag") << QList<int>{1016} << 1010 << QStringLiteral("Could finalize decryption");
        QTest::newRow("an empty chunk is refused") << QList<int>{0} << -1 << QStringLiteral("Decryption failed. Incorrect chunkSize!");
    }

    void badChunksFail()
    {
        QFETCH(QList<int>, chunks);
        QFETCH(int, flip);
        QFETCH(QString, message);
        QByteArray encrypted = encrypt(plainText(1000));
        encrypted.append(QByteArray(8, 'x')); // room for a chunk that reaches too far
        if (flip >= 0) {
            // XOR with 0x40 inverts one bit, so the byte is certain to differ from what it was.
            encrypted[flip] = static_cast<char>(encrypted.at(flip) ^ 0x40);
        }

        // The total is given as 1016, not encrypted.size(), because the eight appended bytes are
        // not part of the stream.
        StreamingDecryptor decryptor(key, iv, 1016);
        QVERIFY(decryptor.isInitialized());
        Fixtures::LogCapture log;
        qsizetype offset = 0;
        QByteArray last;
        // Only the result of the final call is kept, as earlier chunks may decrypt normally before
        // the failure.
        for (const int chunk : chunks) {
            last = decryptor.chunkDecryption(encrypted.constData() + offset, static_cast<quint64>(chunk));
            offset += chunk;
        }
        QVERIFY(last.isEmpty());
        QVERIFY(!decryptor.isFinished());
        QVERIFY2(!log.matching(message).isEmpty(), qPrintable(log.messages().join(QLatin1Char('\n'))));
    }

    // After 50 of 116 bytes, adding the maximum minus 40 in 64-bit arithmetic wraps to 9. A check
    // on that plain sum would take the chunk for one that fits.
    void hugeChunkSizeIsOutOfRange()
    {
        const QByteArray encrypted = encrypt(plainText(100));
        StreamingDecryptor decryptor(key, iv, static_cast<quint64>(encrypted.size()));
        QVERIFY(!decryptor.chunkDecryption(encrypted.constData(), 50).isEmpty());
        // A size that would wrap the running total around must not pass as
        // the last chunk.
        QVERIFY(decryptor.chunkDecryption(encrypted.constData() + 50, std::numeric_limits<quint64>::max() - 40).isEmpty());
        QVERIFY(!decryptor.isFinished());
    }

    // Each row spoils one constructor argument and keeps the other two usable.
    void uninitialisedDecryptorRefusesEveryChunk_data()
    {
        QTest::addColumn<QByteArray>("useKey");
        QTest::addColumn<QByteArray>("useIv");
        QTest::addColumn<quint64>("totalSize");
        QTest::newRow("an empty key leaves it uninitialised") << QByteArray() << iv << quint64(32);
        QTest::newRow("an empty IV leaves it uninitialised") << key << QByteArray() << quint64(32);
        QTest::newRow("a total size of zero leaves it uninitialised") << key << iv << quint64(0);
        QTest::newRow("a key of the wrong length leaves it uninitialised") << QByteArray(7, 'k') << iv << quint64(32);
    }

    void uninitialisedDecryptorRefusesEveryChunk()
    {
        QFETCH(QByteArray, useKey);
        QFETCH(QByteArray, useIv);
        QFETCH(quint64, totalSize);
        StreamingDecryptor decryptor(useKey, useIv, totalSize);
        QVERIFY(!decryptor.isInitialized());
        Fixtures::LogCapture log;
        // The data is as long as the total size in most rows, so the refusal comes from the
        // missing initialisation and not from the input.
        const QByteArray data(32, 'd');
        QVERIFY(decryptor.chunkDecryption(data.constData(), 32).isEmpty());
        QCOMPARE(log.matching(QStringLiteral("Decryption failed. Decryptor is not initialized!")).size(), 1);
    }

    // The size of 16 fits within the total of 32, which leaves the null pointer as the only reason
    // to refuse.
    void nullInputIsRefused()
    {
        StreamingDecryptor decryptor(key, iv, 32);
        Fixtures::LogCapture log;
        QVERIFY(decryptor.chunkDecryption(nullptr, 16).isEmpty());
        QCOMPARE(log.matching(QStringLiteral("Decryption failed. Incorrect input!")).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestStreamingDecryptor)
#include "tst_streamingdecryptor.moc"
