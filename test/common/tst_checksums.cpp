/*
 * Checks the checksum library from three sides: the pure functions that build, split and rank
 * "type:checksum" headers, ChecksumCalculator reading real files, and the environment switches
 * that turn uploads and computations off. File digests are compared with known values or with
 * referenceChecksum, a second implementation fed the whole content at once. Read failures are
 * provoked through ReadFaults, which is armed around one calculation at a time, and messages are
 * checked through a LogCapture created before the code under test runs. Because the switches keep
 * their first value for the life of a process, environmentSwitches starts this same executable
 * again and compares the line that reportSwitchesInChild prints.
 */
#include "common/checksumcalculator.h"
#include "common/checksums.h"
#include "common/computechecksum.h"
#include "logcapture.h"
#include "readfaults.h"
#include "tempfiles.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

using namespace FHX;

namespace {

// Spelled exactly as ChecksumCalculator expects, since it matches names by case. A type added here
// also needs its own case in referenceChecksum, as chunkBoundaries compares the two.
const QByteArrayList allTypes = {"MD5", "SHA1", "SHA256", "SHA3-256", "Adler32"};

using Fixtures::ReadFaults;
using Fixtures::writeFile;

// Independent of the library's own digests, so a shared mistake cannot hide.
QByteArray referenceChecksum(const QByteArray &type, const QByteArray &content)
{
    // Adler-32 is not among QCryptographicHash's algorithms, so it is summed by hand. For "abc", a
    // runs 1, 98, 196, 295 and b runs 0, 98, 294, 589, which gives 0x024d0127.
    if (type == "Adler32") {
        quint32 a = 1;
        quint32 b = 0;
        for (const char c : content) {
            // The cast matters where char is signed: a byte of 0x80 or more would otherwise be
            // added as a negative number and spoil the sum. Reducing at each step keeps both sums
            // below 65521, so nothing overflows.
            a = (a + static_cast<quint8>(c)) % 65521;
            b = (b + a) % 65521;
        }
        // b fits in 16 bits, so the shift loses nothing. number() writes no leading zeros, hence
        // "24d0127" for "abc" and "1" for empty content.
        return QByteArray::number((b << 16) | a, 16);
    }
    const QHash<QByteArray, QCryptographicHash::Algorithm> algorithms = {
        {"MD5", QCryptographicHash::Md5},
        {"SHA1", QCryptographicHash::Sha1},
        {"SHA256", QCryptographicHash::Sha256},
        {"SHA3-256", QCryptographicHash::Sha3_256},
    };
    // value() does not fail for a type missing from the table; it yields the enumerator with value
    // zero, and the comparison would then run against the wrong digest.
    return QCryptographicHash::hash(content, algorithms.value(type)).toHex();
}

} // namespace

// Qt Test calls the slot named X_data first and then runs X once for each row it added. QFETCH
// finds a column by name and checks its type, so both must agree between the two slots.
class TestChecksums : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void makeChecksumHeader_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("checksum");
        QTest::addColumn<QByteArray>("header");

        QTest::newRow("type and checksum are joined by a colon") << QByteArray("MD5") << QByteArray("abc") << QByteArray("MD5:abc");
        QTest::newRow("an empty checksum gives no header") << QByteArray("SHA1") << QByteArray() << QByteArray();
        QTest::newRow("an empty type gives no header") << QByteArray() << QByteArray("abc") << QByteArray();
    }

    void makeChecksumHeader()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, checksum);
        QFETCH(QByteArray, header);
        // The qualification is needed despite the using directive: inside the class the plain name
        // finds the slot itself. QCOMPARE treats a null and an empty QByteArray as equal, so these
        // rows do not tell the two apart.
        QCOMPARE(FHX::makeChecksumHeader(type, checksum), header);
    }

    void parseChecksumHeader_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("checksum");

        QTest::newRow("an empty header is valid and clears both parts") << QByteArray() << true << QByteArray() << QByteArray();
        QTest::newRow("a header without colon is rejected, the outputs untouched")
            << QByteArray("SHA1") << false << QByteArray("untouched") << QByteArray("untouched");
        QTest::newRow("type and checksum split at the first colon") << QByteArray("SHA1:a:b") << true << QByteArray("SHA1") << QByteArray("a:b");
        QTest::newRow("a trailing colon leaves the checksum empty") << QByteArray("SHA1:") << true << QByteArray("SHA1") << QByteArray();
        QTest::newRow("a leading colon leaves the type empty") << QByteArray(":abc") << true << QByteArray() << QByteArray("abc");
    }

    void parseChecksumHeader()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, parsed);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, checksum);

        // Preset to a value that no successful parse in the table yields. An empty result thus
        // proves that the output was cleared, and "untouched" proves that a rejected header wrote
        // nothing.
        QByteArray parsedType = "untouched";
        QByteArray parsedChecksum = "untouched";
        QCOMPARE(FHX::parseChecksumHeader(header, &parsedType, &parsedChecksum), parsed);
        QCOMPARE(parsedType, type);
        QCOMPARE(parsedChecksum, checksum);
    }

    void parseChecksumHeaderType_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("type");

        QTest::newRow("the type is what precedes the first colon") << QByteArray("SHA3-256:a:b") << QByteArray("SHA3-256");
        QTest::newRow("a header without colon has no type") << QByteArray("SHA1") << QByteArray();
        QTest::newRow("an empty header has no type") << QByteArray() << QByteArray();
    }

    void parseChecksumHeaderType()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, type);
        QCOMPARE(FHX::parseChecksumHeaderType(header), type);
    }

    void findBestChecksum_data()
    {
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<QByteArray>("best");
        QTest::addColumn<bool>("failureLogged");

        // Together the rows fix the ranking SHA3-256, SHA256, SHA1, MD5, Adler32. Winners stand at
        // the start, in the middle and at the end of a listing, so taking simply the first or last
        // entry would fail.
        QTest::newRow("SHA1 is preferred to an MD5 that follows") << QByteArray("SHA1:aaa MD5:bbb") << QByteArray("SHA1:aaa") << false;
        QTest::newRow("SHA256 is preferred to an MD5 that precedes") << QByteArray("MD5:bbb SHA256:ccc") << QByteArray("SHA256:ccc") << false;
        QTest::newRow("SHA256 is preferred to a SHA1 that precedes") << QByteArray("SHA1:aaa SHA256:ccc") << QByteArray("SHA256:ccc") << false;
        QTest::newRow("SHA256 is preferred to a SHA1 that follows") << QByteArray("SHA256:ccc SHA1:aaa") << QByteArray("SHA256:ccc") << false;
        QTest::newRow("MD5 is preferred to an Adler32 that precedes") << QByteArray("ADLER32:1 MD5:bbb") << QByteArray("MD5:bbb") << false;
        QTest::newRow("SHA1 is preferred to everything but SHA256 and SHA3-256")
            << QByteArray("ADLER32:1 MD5:bbb SHA1:aaa") << QByteArray("SHA1:aaa") << false;
        QTest::newRow("SHA3-256 is preferred to everything")
            << QByteArray("ADLER32:1 SHA1:aaa SHA3-256:ddd SHA256:ccc") << QByteArray("SHA3-256:ddd") << false;
        QTest::newRow("labels match in any case and keep the input's case") << QByteArray("sha1:aaa") << QByteArray("sha1:aaa") << false;
        QTest::newRow("markup after the checksum is cut off") << QByteArray("SHA1:aaa</checksum>") << QByteArray("SHA1:aaa") << false;
        QTest::newRow("Adler32 is found in any case") << QByteArray("Adler32:24d0127") << QByteArray("Adler32:24d0127") << false;
        QTest::newRow("an empty listing gives nothing, silently") << QByteArray() << QByteArray() << false;
        QTest::newRow("an unknown type gives nothing and is logged") << QByteArray("CRC32:abc") << QByteArray() << true;
    }

    void findBestChecksum()
    {
        QFETCH(QByteArray, listing);
        QFETCH(QByteArray, best);
        QFETCH(bool, failureLogged);

        Fixtures::LogCapture log;
        QCOMPARE(FHX::findBestChecksum(listing), best);
        // Compared in both directions: an unknown type has to be logged, and a listing that gives
        // a result, or an empty one, must not produce the message.
        QCOMPARE(!log.matching(QStringLiteral("Failed to parse")).isEmpty(), failureLogged);
    }

    void calcSha256_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("digest");

        QTest::newRow("digest in lower-case hexadecimal") << QByteArray("abc")
                                                          << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        // Unlike ChecksumCalculator, which gives the SHA1 digest of no data for an empty file,
        // calcSha256 answers empty input with an empty result.
        QTest::newRow("empty data has no digest") << QByteArray() << QByteArray();
    }

    void calcSha256()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, digest);
        QCOMPARE(FHX::calcSha256(data), digest);
    }

    void calculate_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("checksum");

        QTest::newRow("MD5 of abc") << QByteArray("abc") << QByteArray("MD5") << QByteArray("900150983cd24fb0d6963f7d28e17f72");
        QTest::newRow("SHA1 of abc") << QByteArray("abc") << QByteArray("SHA1") << QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d");
        QTest::newRow("SHA256 of abc") << QByteArray("abc") << QByteArray("SHA256")
                                       << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        QTest::newRow("SHA3-256 of abc is FIPS 202, not Keccak")
            << QByteArray("abc") << QByteArray("SHA3-256") << QByteArray("3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
        // The full 32-bit value is 0x024d0127; the expected text has seven digits because the
        // leading zero is dropped, not padded to eight.
        QTest::newRow("Adler32 of abc has no leading zero") << QByteArray("abc") << QByteArray("Adler32") << QByteArray("24d0127");
        QTest::newRow("Adler32 of an empty file is 1") << QByteArray() << QByteArray("Adler32") << QByteArray("1");
        QTest::newRow("SHA1 of an empty file is the digest of no data")
            << QByteArray() << QByteArray("SHA1") << QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709");
        // Type names are matched by case here, whereas findBestChecksum accepts labels in any
        // case. A label taken from its result may therefore need its spelling adjusted before it
        // can name a type.
        QTest::newRow("lower-case sha1 is not a type") << QByteArray("abc") << QByteArray("sha1") << QByteArray();
        QTest::newRow("capital ADLER32 is not a type") << QByteArray("abc") << QByteArray("ADLER32") << QByteArray();
        QTest::newRow("an empty name is not a type") << QByteArray("abc") << QByteArray() << QByteArray();
    }

    void calculate()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, checksum);

        QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("file"), content);
        QVERIFY(!path.isEmpty());

        Fixtures::LogCapture log;
        ChecksumCalculator calculator(path, type);
        const QByteArray result = calculator.calculate();
        QCOMPARE(result, checksum);
        // Failure is the null result, never an empty checksum.
        QCOMPARE(result.isNull(), checksum.isEmpty());
        // The rows that expect no checksum all have an unusable type, so the message is due
        // exactly once there and not at all elsewhere. Comparing the count also catches a message
        // logged twice.
        QCOMPARE(log.matching(QStringLiteral("_algorithmType is Undefined, impossible to init Checksum Algorithm")).size(),
            checksum.isEmpty() ? 1 : 0);
    }

    void chunkBoundaries_data()
    {
        QTest::addColumn<int>("size");

        QTest::newRow("one byte") << 1;
        // Sizes on both sides of a chunk border catch a lost or doubled byte at the seam. Whole
        // multiples matter because the data then ends without a short last chunk to mark the end.
        QTest::newRow("one byte short of a chunk") << int(ChecksumCalculator::chunkSize - 1);
        QTest::newRow("exactly one chunk") << int(ChecksumCalculator::chunkSize);
        QTest::newRow("one byte into the second chunk") << int(ChecksumCalculator::chunkSize + 1);
        QTest::newRow("exactly two chunks") << int(2 * ChecksumCalculator::chunkSize);
        QTest::newRow("a few chunks and a tail") << int(5 * ChecksumCalculator::chunkSize + 4321);
        // Adler-32 sums files this large in two halves on two threads.
        QTest::newRow("a large file with an odd tail") << int(24 * ChecksumCalculator::chunkSize + 77);
        QTest::newRow("a large file of whole chunks") << int(32 * ChecksumCalculator::chunkSize);
    }

    void chunkBoundaries()
    {
        QFETCH(int, size);

        QByteArray content(size, Qt::Uninitialized);
        // Seeding with the size gives the same bytes on each run, so a failure can be repeated.
        // Varied content also reveals chunks that are swapped, which a file of one repeated byte
        // would hide.
        QRandomGenerator random{quint32(size)};
        for (char &c : content) {
            // The conversion keeps the low eight bits, so bytes of 0x80 and above occur too. The
            // loop has to write the whole array, since it was created uninitialized.
            c = char(random.generate());
        }
        QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("file"), content);
        QVERIFY(!path.isEmpty());

        for (const QByteArray &type : allTypes) {
            ChecksumCalculator calculator(path, type);
            QCOMPARE(calculator.calculate(), referenceChecksum(type, content));
        }
    }

    void unreadableFileHasNoChecksum_data()
    {
        QTest::addColumn<QString>("name");

        QTest::newRow("missing file") << QStringLiteral("missing");
        // Resolves to the temporary directory itself, which exists but has no content to read as a
        // file.
        QTest::newRow("folder") << QStringLiteral(".");
    }

    void unreadableFileHasNoChecksum()
    {
        QFETCH(QString, name);

        QTemporaryDir dir;
        Fixtures::LogCapture log;
        ChecksumCalculator calculator(dir.filePath(name), "SHA1");
        QVERIFY(calculator.calculate().isNull());
        // The two fragments leave out the path, which differs from run to run.
        QCOMPARE(log.matching(QStringLiteral("Could not open file")).size(), 1);
        QCOMPARE(log.matching(QStringLiteral("for reading to compute a checksum")).size(), 1);
    }

    // A checksum of the bytes read before a failure would describe content the
    // file never had; uploads would send it and the journal would keep it.
    void failingReadHasNoChecksum_data()
    {
        // An empty path asks the test to create a file of the given size; otherwise size is
        // unused. A faultOffset of -1 means that no fault is armed, and shrinks selects a file cut
        // short instead of a read error.
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("faultOffset");
        QTest::addColumn<bool>("shrinks");

        const qint64 chunk = ChecksumCalculator::chunkSize;
        // The fault lies in the second chunk, so a full chunk has been read by then and a partial
        // digest would be there to return by mistake.
        QTest::newRow("read error part-way") << QString() << 3 * chunk << chunk + 1000 << false;
        // Adler-32 sums files this large in two halves on two threads.
        QTest::newRow("read error in the first half of a large file") << QString() << 24 * chunk + 77 << 2 * chunk + 5 << false;
        // With 24 chunks and 77 bytes the middle lies just past 12 chunks, so offset 20 chunks + 5
        // falls in the second half and 2 chunks + 5 in the first.
        QTest::newRow("read error in the second half of a large file") << QString() << 24 * chunk + 77 << 20 * chunk + 5 << false;
        QTest::newRow("file cut short while it is read") << QString() << 3 * chunk << chunk + 1000 << true;
        QTest::newRow("large file cut short in its second half while it is read") << QString() << 24 * chunk + 77 << 20 * chunk + 5 << true;
        // sysfs reports a size of a page and yields only the few bytes of its text.
        QTest::newRow("fewer bytes than the size at open") << QStringLiteral("/sys/devices/system/cpu/online") << qint64(0) << qint64(-1) << false;
    }

    void failingReadHasNoChecksum()
    {
        QFETCH(QString, path);
        QFETCH(qint64, size);
        QFETCH(qint64, faultOffset);
        QFETCH(bool, shrinks);

        QTemporaryDir dir;
        if (path.isEmpty()) {
            path = writeFile(dir, QStringLiteral("file"), QByteArray(size, 'x'));
            QVERIFY(!path.isEmpty());
        } else {
            QFile probe(path);
            // The row means something only if the file claims more bytes than it yields. Where it
            // cannot be opened, or its size is no larger than its content, the case is skipped
            // instead of failing.
            if (!probe.open(QIODevice::ReadOnly) || probe.size() <= probe.readAll().size()) {
                QSKIP("no sysfs file here that is shorter than its size");
            }
        }

        for (const QByteArray &type : allTypes) {
            if (shrinks) {
                // A shrink fault leaves the file shorter, so the full content is restored before
                // each type. The comparison also makes sure that the rewritten file has the path
                // that is armed and read below.
                QCOMPARE(writeFile(dir, QStringLiteral("file"), QByteArray(size, 'x')), path);
            }
            Fixtures::LogCapture log;
            if (faultOffset >= 0) {
                // Armed before the calculator is constructed, so the fault is in place whether the
                // file is opened by the constructor or by calculate().
                ReadFaults::arm(path, faultOffset, shrinks ? ReadFaults::Mode::Shrink : ReadFaults::Mode::Fail);
            }
            ChecksumCalculator calculator(path, type);
            const QByteArray checksum = calculator.calculate();
            // Must precede the checks: a failing QVERIFY or QCOMPARE returns from the slot at once
            // and would leave the fault armed for the rows that follow.
            ReadFaults::disarm();
            QVERIFY2(checksum.isNull(), type.constData());
            // One message per calculation is required, also for the large files that Adler-32
            // reads on two threads. The capture is created anew for each type, so counts do not
            // add up.
            QCOMPARE(log.matching(QStringLiteral("Could not read file")).size(), 1);
            if (faultOffset >= 0) {
                // Proves that the fault was really hit, so a null checksum with some other cause
                // does not pass. The count is read after disarm(), which therefore must not reset
                // it.
                QVERIFY(ReadFaults::count() > 0);
            }
        }
    }

    void environmentSwitches_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("uploadEnabled");
        QTest::addColumn<bool>("computationEnabled");

        const QString upload = QStringLiteral("FERNHOLD_DISABLE_CHECKSUM_UPLOAD");
        const QString computations = QStringLiteral("FERNHOLD_DISABLE_CHECKSUM_COMPUTATIONS");
        QTest::newRow("unset switches enable everything") << QString() << QString() << true << true;
        QTest::newRow("uploads disabled by 1") << upload << QStringLiteral("1") << false << true;
        // What counts is whether the variable has a non-empty value, not what the value says, so
        // "0" disables just as "1" does.
        QTest::newRow("uploads disabled by 0 too") << upload << QStringLiteral("0") << false << true;
        QTest::newRow("an empty upload switch enables") << upload << QString() << true << true;
        QTest::newRow("computations disabled by 1") << computations << QStringLiteral("1") << true << false;
        QTest::newRow("computations disabled by 0 too") << computations << QStringLiteral("0") << true << false;
        QTest::newRow("an empty computation switch enables") << computations << QString() << true << true;
    }

    // The switches are read once per process, so each case runs in a child.
    void environmentSwitches()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(bool, uploadEnabled);
        QFETCH(bool, computationEnabled);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The child inherits the environment of whoever runs the tests. Removing both switches
        // first leaves set only the one the row names, and none at all in the first row.
        environment.remove(QStringLiteral("FERNHOLD_DISABLE_CHECKSUM_UPLOAD"));
        environment.remove(QStringLiteral("FERNHOLD_DISABLE_CHECKSUM_COMPUTATIONS"));
        if (!variable.isEmpty()) {
            environment.insert(variable, value);
        }
        environment.insert(QStringLiteral("TST_CHECKSUMS_CHILD"), QStringLiteral("1"));

        QProcess child;
        child.setProcessEnvironment(environment);
        // Qt Test takes a slot name as an argument and runs just that slot, so the child does not
        // start further children.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("reportSwitchesInChild")});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAllStandardOutput();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());

        const QByteArray sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
        // Has to match the printf format in reportSwitchesInChild character for character. With
        // computations disabled it reads "upload=1 computeNow=empty computeNowOnFile=empty
        // disabledWarning=1", yet start still carries the digest, because the switch does not
        // affect ComputeChecksum::start.
        const QByteArray expected = "switches: upload=" + QByteArray::number(uploadEnabled) + " computeNow="
            + (computationEnabled ? sha1 : QByteArray("empty")) + " computeNowOnFile=" + (computationEnabled ? sha1 : QByteArray("empty"))
            + " disabledWarning=" + QByteArray::number(!computationEnabled) + " start=" + sha1 + " readOnce=1";
        // The line is searched for, since Qt Test writes its own report to the same stream. This
        // check also catches a child that skipped its slot, which would still exit with 0.
        QVERIFY2(output.contains(expected), output.constData());
    }

    // Runs only as the child of environmentSwitches.
    void reportSwitchesInChild()
    {
        if (!qEnvironmentVariableIsSet("TST_CHECKSUMS_CHILD")) {
            QSKIP("runs as the child process of environmentSwitches");
        }
        QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("abc"), "abc");
        QVERIFY(!path.isEmpty());

        Fixtures::LogCapture log;
        const bool upload = uploadChecksumEnabled();
        const QByteArray now = ComputeChecksum::computeNow(path, "SHA1");
        const QByteArray nowOnFile = ComputeChecksum::computeNowOnFile(path, "SHA1");
        // Evaluated before start() runs, so the warning can come only from the calls above.
        const bool warned = !log.matching(QStringLiteral("Checksum computation disabled by environment variable")).isEmpty();

        ComputeChecksum compute;
        compute.setChecksumType("SHA1");
        // The spy has to be connected before start(). wait() counts signals that arrive while it
        // runs the event loop, so the test relies on done being emitted later and not inside
        // start() itself.
        QSignalSpy done(&compute, &ComputeChecksum::done);
        compute.start(path);
        QVERIFY(done.wait(60000));

        // Flipping the variables now must change nothing.
        for (const char *name : {"FERNHOLD_DISABLE_CHECKSUM_UPLOAD", "FERNHOLD_DISABLE_CHECKSUM_COMPUTATIONS"}) {
            // An empty variable counts as unset, so this reverses the effective state of both
            // switches. If computations were enabled, a second look at the environment would now
            // make computeNow return nothing and readOnce would become 0.
            if (qEnvironmentVariableIsEmpty(name)) {
                qputenv(name, "1");
            } else {
                qunsetenv(name);
            }
        }
        const bool readOnce = uploadChecksumEnabled() == upload && ComputeChecksum::computeNow(path, "SHA1") == now;

        // The second argument of done is the checksum. Its temporary QByteArray lives until the
        // call ends, so the pointer taken from it stays valid while printf uses it.
        std::printf("switches: upload=%d computeNow=%s computeNowOnFile=%s disabledWarning=%d start=%s readOnce=%d\n", upload,
            now.isEmpty() ? "empty" : now.constData(), nowOnFile.isEmpty() ? "empty" : nowOnFile.constData(), warned,
            done.at(0).at(1).toByteArray().constData(), readOnce);
        // Standard output is a pipe in the child and therefore buffered; flushing hands the line
        // over without depending on how the process ends.
        std::fflush(stdout);
    }
};

// Creates a QCoreApplication, which supplies the event loop for QSignalSpy::wait and the path for
// applicationFilePath, and needs no display.
QTEST_GUILESS_MAIN(TestChecksums)
#include "tst_checksums.moc"
