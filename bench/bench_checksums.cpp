// Content checksums of one large file in the page cache, each next to the
// system tool for it (md5sum, sha1sum, sha256sum) and next to `openssl dgst`,
// which runs the same library code the project calls and so shows the limit.
// Adler-32 has no tool: its reference is a single thread reading the same file
// in a loop into zlib's adler32. The project sums large files in two halves at
// once, so the CPU time of each side is printed beside its wall time.
//
// The sides run in pairs, one after the other, and the medians are compared.
//
// TESSARINE_BENCH_CHECKSUM_SIZE sets the file size: bytes, or with a K, M or G
// suffix (powers of 1024). Default 1G. The file lives in a temporary folder
// (TMPDIR) for the run only.

#include "benchrun.h"
#include "benchsize.h"
#include "common/checksumcalculator.h"
#include "pairedruns.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

using namespace FHX;

namespace {

constexpr qint64 blockSize = 8 * 1024 * 1024;
// One pass over a large file is long enough to time; a few pairs show the spread.
constexpr int defaultPairs = 3;

qint64 fileSize = 0;
QString filePath;
PairedBenchmarks comparisons;

bool createFile()
{
    QByteArray block(blockSize, Qt::Uninitialized);
    QRandomGenerator random(20240601);
    random.fillRange(reinterpret_cast<quint32 *>(block.data()), blockSize / 4);

    const int fd = ::open(QFile::encodeName(filePath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror("open");
        return false;
    }
    for (qint64 written = 0; written < fileSize;) {
        const auto piece = static_cast<size_t>(qMin(blockSize, fileSize - written));
        const ssize_t n = ::write(fd, block.constData(), piece);
        if (n <= 0) {
            std::perror("write");
            ::close(fd);
            return false;
        }
        written += n;
    }
    // Flushed, so no write-back competes with the measurements; the pages stay cached.
    ::fsync(fd);
    ::close(fd);
    return true;
}

Side calculator(const QByteArray &type)
{
    return [type](Lap &lap) {
        ChecksumCalculator calculator(filePath, type);
        lap.result = calculator.calculate();
        return !lap.result.isEmpty();
    };
}

// A program that prints the checksum first on its line, as the coreutils do
// and `openssl dgst -r` does.
Side tool(const QString &program, const QStringList &arguments)
{
    return [program, arguments](Lap &lap) {
        QProcess process;
        process.start(program, arguments + QStringList{filePath});
        if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            return false;
        }
        const QByteArray output = process.readAllStandardOutput();
        lap.result = output.left(output.indexOf(' '));
        return !lap.result.isEmpty();
    };
}

bool singleThreadAdler32(Lap &lap)
{
    const int fd = ::open(QFile::encodeName(filePath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const auto buffer = std::make_unique<Bytef[]>(ChecksumCalculator::chunkSize);
    uLong adler = adler32(0L, Z_NULL, 0);
    qint64 total = 0;
    while (true) {
        const ssize_t n = ::read(fd, buffer.get(), size_t(ChecksumCalculator::chunkSize));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        adler = adler32(adler, buffer.get(), uInt(n));
        total += n;
    }
    ::close(fd);
    lap.result = QByteArray::number(quint32(adler), 16);
    return total == fileSize;
}

void registerComparisons()
{
    // Throughput at least 0.9 of the reference's: time at most 1/0.9 of it.
    constexpr double target = 1 / 0.9;
    const struct
    {
        const char *type;
        const char *coreutils;
        const char *openssl;
    } digests[] = {
        {"MD5", "md5sum", "-md5"},
        {"SHA1", "sha1sum", "-sha1"},
        {"SHA256", "sha256sum", "-sha256"},
        {"SHA3-256", nullptr, "-sha3-256"},
    };
    for (const auto &digest : digests) {
        const std::string type = digest.type;
        if (digest.coreutils) {
            comparisons
                .add("ChecksumCalculator/" + type + "/vs/" + digest.coreutils,
                    PairedRuns(type + " of the file", "ChecksumCalculator " + type, digest.coreutils, target), defaultPairs,
                    calculator(digest.type), tool(QString::fromLatin1(digest.coreutils), {}))
                .setBytes(fileSize);
        }
        comparisons
            .add("ChecksumCalculator/" + type + "/vs/openssl",
                PairedRuns(type + " of the file, the library's own limit", "ChecksumCalculator " + type,
                    std::string("openssl dgst ") + digest.openssl, target),
                defaultPairs, calculator(digest.type),
                tool(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-r"), QString::fromLatin1(digest.openssl)}))
            .setBytes(fileSize);
    }
    comparisons
        .add("ChecksumCalculator/Adler32/vs/single-thread-reader",
            PairedRuns("Adler32 of the file", "ChecksumCalculator Adler32", "one thread: read() + zlib adler32", target), defaultPairs,
            calculator("Adler32"), singleThreadAdler32)
        .setBytes(fileSize);
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    fileSize = sizeFromEnvironment("TESSARINE_BENCH_CHECKSUM_SIZE");
    if (fileSize <= 0) {
        std::fprintf(stderr, "TESSARINE_BENCH_CHECKSUM_SIZE is not a size\n");
        return 1;
    }
    registerComparisons();
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    filePath = folder.filePath(QStringLiteral("checksums.bin"));
    if (!createFile()) {
        return 1;
    }
    std::printf("file %s, %lld bytes\n", qPrintable(filePath), static_cast<long long>(fileSize));

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nMB = 10^6 bytes; the file is in the page cache; CPU time counts this process and the tools it ran.");
    comparisons.printAll();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("\npeak memory (maxrss) of this process: %.1f MiB (target < 64 MiB: %s)\n", usage.ru_maxrss / 1024.0,
        usage.ru_maxrss < 64 * 1024 ? "met" : "MISSED");
    return 0;
}
