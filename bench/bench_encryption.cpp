// Encrypting, and decrypting, a file of TESSARINE_BENCH_ENCRYPTION_SIZE bytes
// (1 GiB by default) with the end-to-end encryption helpers, against what the
// same machine needs for the two parts of that work done separately: copying
// the file with cp, and AES-128-GCM over the same number of bytes at the rate
// `openssl speed` measures in 1 MiB blocks (openssl's own file tool has no
// GCM). The rate is measured anew in each pair, so both sides see the same
// moment of the machine. Files live in a temporary folder (TMPDIR).
//
// cp copies inside the kernel (copy_file_range), while a cipher must pass the
// bytes through user space: a read and a write of each piece. A second
// reference, dd with the helpers' piece size plus the same cipher rate, shows
// what that path alone costs on the machine, without a target.
//
// Each side starts right after removing the file the side before it wrote,
// so that both write into memory the system has just freed. Memory freed
// longer ago may have been handed back to the host of a virtual machine; the
// first write to each page of it then costs more than the cipher itself, and
// a side that met it (after the reference's second of openssl speed) took
// three times as long for the same work.

#include "benchrun.h"
#include "e2ee/encryptionhelper.h"

#include "benchsize.h"
#include "childprocess.h"
#include "pairedruns.h"
#include "randomfile.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>

using namespace FHX;

namespace {

const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const QByteArray iv = QByteArray::fromHex("101112131415161718191a1b1c1d1e1f");

qint64 fileSize = 0;
QString workPath;
QString plainPath;
QString encryptedPath;
PairedBenchmarks comparisons;
int runNumber = 0;
// What the last side wrote, removed when the next one starts.
QString lastOutput;

// Removes what the side before wrote, then starts this side's clock.
void startAfterRemovingLastOutput(Lap &lap)
{
    if (!lastOutput.isEmpty()) {
        QFile::remove(lastOutput);
        lastOutput.clear();
    }
    lap.start();
}

QByteArray sizeText(const QString &path, qint64 less = 0)
{
    return QByteArray::number(QFileInfo(path).size() - less) + " bytes";
}

// AES-128-GCM bytes per second in 1 MiB blocks, by `openssl speed` at this
// moment of the machine: per second of wall time (-elapsed; without it
// openssl counts its own CPU time, and the reference would not slow down
// beside a CPU load as the helpers do) and per second of its CPU time.
struct CipherRate
{
    double wall = 0;
    double cpu = 0;
};

CipherRate opensslGcmRate()
{
    // Its count of blocks and their time come on its error output.
    const BenchChild::Outcome outcome = BenchChild::run({QStringLiteral("sh"), QStringLiteral("-c"),
                                                            QStringLiteral("exec openssl speed -elapsed -evp aes-128-gcm -bytes 1048576 "
                                                                           "-seconds 1 -mr 2>&1")},
        {}, workPath + QStringLiteral("/openssl-speed.txt"));
    if (outcome.exitCode != 0 || outcome.cpuSeconds <= 0) {
        return {};
    }
    // The machine-readable result: "+R:<blocks>:AES-128-GCM:<seconds>".
    const auto lines = outcome.output.split('\n');
    for (const auto &line : lines) {
        if (line.startsWith("+R:")) {
            const auto fields = line.trimmed().split(':');
            const double bytes = fields.value(1).toDouble() * 1048576.0;
            const double seconds = fields.value(3).toDouble();
            if (bytes <= 0 || seconds <= 0) {
                return {};
            }
            return {bytes / seconds, bytes / outcome.cpuSeconds};
        }
    }
    return {};
}

// A copy of the file by the program, then the scaled openssl figures added to
// its clocks.
bool copyAndCipherRate(Lap &lap, const QString &program, const QStringList &arguments, const QString &destination)
{
    const CipherRate rate = opensslGcmRate();
    startAfterRemovingLastOutput(lap);
    QProcess copy;
    copy.start(program, arguments);
    const bool copied = copy.waitForFinished(-1) && copy.exitStatus() == QProcess::NormalExit && copy.exitCode() == 0;
    lap.stop();
    lap.result = sizeText(destination);
    lastOutput = destination;

    if (!copied || rate.wall <= 0 || rate.cpu <= 0) {
        return false;
    }
    lap.seconds += double(fileSize) / rate.wall;
    lap.cpu += double(fileSize) / rate.cpu;
    return true;
}

bool cpAndCipherRate(Lap &lap)
{
    const QString destination = workPath + QStringLiteral("/copy-%1").arg(++runNumber);
    return copyAndCipherRate(lap, QStringLiteral("cp"), {plainPath, destination}, destination);
}

bool ddAndCipherRate(Lap &lap)
{
    const QString destination = workPath + QStringLiteral("/copy-%1").arg(++runNumber);
    return copyAndCipherRate(lap, QStringLiteral("dd"),
        {QStringLiteral("if=") + plainPath, QStringLiteral("of=") + destination, QStringLiteral("bs=64K"), QStringLiteral("status=none")}, destination);
}

bool encryptFile(Lap &lap)
{
    const QString destination = workPath + QStringLiteral("/encrypted-%1").arg(++runNumber);
    QFile input(plainPath);
    QFile output(destination);
    QByteArray tag;
    startAfterRemovingLastOutput(lap);
    const bool ok = EncryptionHelper::fileEncryption(key, iv, &input, &output, tag);
    lap.stop();
    lap.result = sizeText(destination, 16);
    lastOutput = destination;
    return ok;
}

bool decryptFile(Lap &lap)
{
    const QString destination = workPath + QStringLiteral("/decrypted-%1").arg(++runNumber);
    QFile input(encryptedPath);
    QFile output(destination);
    startAfterRemovingLastOutput(lap);
    const bool ok = EncryptionHelper::fileDecryption(key, iv, &input, &output);
    lap.stop();
    lap.result = sizeText(destination);
    lastOutput = destination;
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    QCoreApplication app(argc, argv);
    fileSize = sizeFromEnvironment("TESSARINE_BENCH_ENCRYPTION_SIZE");
    if (fileSize <= 0) {
        std::fprintf(stderr, "TESSARINE_BENCH_ENCRYPTION_SIZE holds no size\n");
        return 1;
    }

    comparisons.add("EncryptFile/vs/cp+openssl-speed",
        {"encrypt a file (AES-128-GCM)", "EncryptionHelper::fileEncryption", "cp + openssl speed aes-128-gcm", 1.2}, 5, encryptFile,
        cpAndCipherRate).setBytes(fileSize);
    comparisons.add("DecryptFile/vs/cp+openssl-speed",
        {"decrypt a file (AES-128-GCM)", "EncryptionHelper::fileDecryption", "cp + openssl speed aes-128-gcm", 1.2}, 5, decryptFile,
        cpAndCipherRate).setBytes(fileSize);
    comparisons.add("EncryptFile/vs/dd+openssl-speed",
        {"encrypt a file, against a copy through user space", "EncryptionHelper::fileEncryption", "dd bs=64K + openssl speed aes-128-gcm"}, 3,
        encryptFile, ddAndCipherRate).setBytes(fileSize);

    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    workPath = folder.path();
    plainPath = folder.filePath(QStringLiteral("plain"));
    encryptedPath = folder.filePath(QStringLiteral("encrypted"));
    if (!writeRandomFile(plainPath, fileSize, 1105)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(plainPath));
        return 1;
    }
    {
        QFile input(plainPath);
        QFile output(encryptedPath);
        QByteArray tag;
        if (!EncryptionHelper::fileEncryption(key, iv, &input, &output, tag)) {
            std::fprintf(stderr, "could not encrypt the file to decrypt\n");
            return 1;
        }
    }

    // The set-up wrote two large files; their write-back would otherwise
    // run during the first pairs and slow whichever side it meets.
    ::sync();
    // The first side, too, starts by removing a file of the same size.
    lastOutput = folder.filePath(QStringLiteral("first-to-remove"));
    if (!QFile::copy(encryptedPath, lastOutput)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(lastOutput));
        return 1;
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    comparisons.printAll();
    return 0;
}
