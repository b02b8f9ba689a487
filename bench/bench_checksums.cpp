// Content checksums of one large file in the page cache, next to the system
// tools on the same file (md5sum, sha1sum, sha256sum) and zlib's own adler32
// over the same bytes in memory.
//
// TESSARINE_BENCH_CHECKSUM_SIZE sets the file size: bytes, or with a K, M or G
// suffix (powers of 1024). Default 1G. The file lives in /tmp for the run only.

#include "benchsize.h"
#include "common/checksumcalculator.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QMap>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QString>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace FHX;

namespace {

// The file is this block over and over, so the in-memory reference can run
// over exactly the same bytes without holding the whole file.
constexpr qint64 blockSize = 8 * 1024 * 1024;

QByteArray block;
qint64 fileSize = 0;
QString filePath;

struct Figure
{
    double megabytesPerSecond = 0;
    QByteArray checksum;
};
QMap<QString, Figure> figures;

bool createFile()
{
    block.resize(blockSize);
    QRandomGenerator random(20240601);
    random.fillRange(reinterpret_cast<quint32 *>(block.data()), blockSize / 4);

    QByteArray pathTemplate = "/tmp/tessarine-bench-checksums-XXXXXX";
    const int fd = mkstemp(pathTemplate.data());
    if (fd < 0) {
        std::perror("mkstemp");
        return false;
    }
    filePath = QString::fromLocal8Bit(pathTemplate);
    for (qint64 written = 0; written < fileSize;) {
        const auto piece = static_cast<size_t>(qMin(blockSize, fileSize - written));
        const ssize_t n = write(fd, block.constData(), piece);
        if (n <= 0) {
            std::perror("write");
            close(fd);
            return false;
        }
        written += n;
    }
    // Flushed, so no write-back competes with the measurements; the pages stay cached.
    fsync(fd);
    close(fd);
    return true;
}

double megabytesPerSecond(qint64 bytes, std::chrono::steady_clock::duration elapsed)
{
    return double(bytes) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

void calculator(benchmark::State &state, const QByteArray &type)
{
    QByteArray checksum;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ChecksumCalculator calculator(filePath, type);
        checksum = calculator.calculate();
        benchmark::DoNotOptimize(checksum.constData());
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (checksum.isNull()) {
        state.SkipWithError("no checksum");
        return;
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
    figures[QString::fromLatin1(type)] = {megabytesPerSecond(state.iterations() * fileSize, elapsed), checksum};
}

void systemTool(benchmark::State &state, const QString &tool)
{
    QByteArray output;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        QProcess process;
        process.start(tool, {filePath});
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            state.SkipWithError("tool failed");
            return;
        }
        output = process.readAllStandardOutput();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    state.SetBytesProcessed(state.iterations() * fileSize);
    figures[tool] = {megabytesPerSecond(state.iterations() * fileSize, elapsed), output.left(output.indexOf(' '))};
}

void zlibAdler32InMemory(benchmark::State &state)
{
    uLong adler = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        adler = adler32(0L, Z_NULL, 0);
        for (qint64 done = 0; done < fileSize;) {
            const auto piece = qMin(blockSize, fileSize - done);
            adler = adler32(adler, reinterpret_cast<const Bytef *>(block.constData()), static_cast<uInt>(piece));
            done += piece;
        }
        benchmark::DoNotOptimize(adler);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    state.SetBytesProcessed(state.iterations() * fileSize);
    figures[QStringLiteral("zlib adler32")] = {megabytesPerSecond(state.iterations() * fileSize, elapsed), QByteArray::number(quint32(adler), 16)};
}

void printComparison(const QString &ours, const QString &reference)
{
    if (!figures.contains(ours) || !figures.contains(reference)) {
        return;
    }
    const Figure &a = figures[ours];
    const Figure &b = figures[reference];
    const double ratio = a.megabytesPerSecond / b.megabytesPerSecond;
    std::printf("%-9s %9.1f MB/s   %-13s %9.1f MB/s   ratio %5.2f (target >= 0.90: %s)   same checksum: %s\n",
        qPrintable(ours), a.megabytesPerSecond, qPrintable(reference), b.megabytesPerSecond, ratio, ratio >= 0.9 ? "met" : "MISSED",
        a.checksum == b.checksum ? "yes" : "NO");
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    fileSize = sizeFromEnvironment("TESSARINE_BENCH_CHECKSUM_SIZE");
    if (fileSize <= 0) {
        std::fprintf(stderr, "TESSARINE_BENCH_CHECKSUM_SIZE is not a size\n");
        return 1;
    }
    if (!createFile()) {
        if (!filePath.isEmpty()) {
            unlink(QFile::encodeName(filePath).constData());
        }
        return 1;
    }
    std::printf("file %s, %lld bytes\n", qPrintable(filePath), static_cast<long long>(fileSize));

    // One pass over the file is long enough to time; more passes only cost time.
    for (const char *type : {"MD5", "SHA1", "SHA256", "SHA3-256", "Adler32"}) {
        benchmark::RegisterBenchmark((std::string("ChecksumCalculator/") + type).c_str(), calculator, QByteArray(type))
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (const char *tool : {"md5sum", "sha1sum", "sha256sum"}) {
        benchmark::RegisterBenchmark((std::string("SystemTool/") + tool).c_str(), systemTool, QString::fromLatin1(tool))
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("ZlibAdler32InMemory", zlibAdler32InMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    unlink(QFile::encodeName(filePath).constData());

    std::printf("\nThroughput (MB = 10^6 bytes), %lld-byte file in the page cache:\n", static_cast<long long>(fileSize));
    printComparison(QStringLiteral("MD5"), QStringLiteral("md5sum"));
    printComparison(QStringLiteral("SHA1"), QStringLiteral("sha1sum"));
    printComparison(QStringLiteral("SHA256"), QStringLiteral("sha256sum"));
    printComparison(QStringLiteral("Adler32"), QStringLiteral("zlib adler32"));
    if (figures.contains(QStringLiteral("SHA3-256"))) {
        std::printf("%-9s %9.1f MB/s   (no system tool for reference)\n", "SHA3-256", figures[QStringLiteral("SHA3-256")].megabytesPerSecond);
    }

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("\npeak memory (maxrss) of this process: %.1f MiB (target < 64 MiB: %s)\n", usage.ru_maxrss / 1024.0,
        usage.ru_maxrss < 64 * 1024 ? "met" : "MISSED");
    return 0;
}
