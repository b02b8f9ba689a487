// The logger under load: 1,000,000 info lines from 4 threads at once into a
// rotating log file (a new file every 50,000 lines, the finished one compressed
// with gzip by the thread that started the next file, once it let go of the
// lock), next to a plain reference doing the same file work: the same 4 threads
// formatting the same line text with snprintf and writing each line with one
// fwrite under one mutex, starting a new file every 50,000 lines and
// compressing the finished one with zlib the same way.
//
// TESSARINE_BENCH_LOGGER_LINES sets the number of lines (default 1000000).
// The two sides run in pairs, one after the other (TESSARINE_BENCH_PAIRS, default
// 5), and the medians are compared: four threads on one lock are at the mercy
// of the scheduler, so one pair of figures says little. Both need the cores to
// themselves; the load average is printed for that reason, and the CPU time of
// each run next to its wall time.
//
// Peak memory (maxrss) is read after a quarter of the lines and at the end of
// the first run of the logger: equal figures mean memory does not grow with
// the log.

// Messages carry their source file and line, which the logger writes out.
#ifndef QT_MESSAGELOGCONTEXT
#define QT_MESSAGELOGCONTEXT
#endif

#include "benchrun.h"
#include "config/logger.h"
#include "pairedruns.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace FHX;

Q_LOGGING_CATEGORY(lcBench, "stratovel.sync.bench", QtInfoMsg)

namespace {

constexpr int threadCount = 4;
// As the logger: a new file after this many lines, compressed in chunks of this size.
constexpr int rotationLineCount = 50000;
constexpr size_t compressionChunkSize = 1048576;

int lineCount = 1000000;
QString folder;
long maxrssQuarter = 0;
long maxrssEnd = 0;
long maxrssBefore = 0;
PairedBenchmarks comparisons;

long maxrssKiB()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

template <typename Writer>
void runThreads(Writer writer)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back(writer, t);
    }
    for (auto &thread : threads) {
        thread.join();
    }
}

// An empty folder for one run of one side.
QString freshFolder(const QString &name)
{
    const QString path = folder + QLatin1Char('/') + name;
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

// The lines in all files of the folder, compressed or not: both sides must
// have written every line once.
QByteArray lineCountOf(const QString &path)
{
    qint64 lines = 0;
    const auto buffer = std::make_unique<char[]>(compressionChunkSize);
    for (const QString &name : QDir(path).entryList(QDir::Files)) {
        gzFile file = gzopen(QFile::encodeName(path + QLatin1Char('/') + name).constData(), "rb");
        if (!file) {
            return "unreadable file";
        }
        int n = 0;
        while ((n = gzread(file, buffer.get(), unsigned(compressionChunkSize))) > 0) {
            lines += std::count(buffer.get(), buffer.get() + n, '\n');
        }
        gzclose(file);
    }
    return QByteArray::number(lines) + " lines";
}

// The line the logger writes, built the cheapest way C offers: the local time
// of the current second kept per thread, the rest by snprintf.
int formatReferenceLine(char *buffer, size_t size, int i, int t)
{
    thread_local time_t cachedSecond = -1;
    thread_local char cachedTime[24];
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != cachedSecond) {
        tm local;
        localtime_r(&now.tv_sec, &local);
        strftime(cachedTime, sizeof(cachedTime), "%Y-%m-%d %H:%M:%S", &local);
        cachedSecond = now.tv_sec;
    }
    return std::snprintf(buffer, size, "%s:%03d [ info stratovel.sync.bench %s:%d ]:\tline %d from thread %d: the quick brown fox jumps over the lazy dog\n",
        cachedTime, int(now.tv_nsec / 1000000), __FILE__, __LINE__, i, t);
}

// gzip of a finished file as the logger does it: read in 1 MiB chunks into gzwrite.
void compressReferenceFile(const QByteArray &source)
{
    const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(QByteArray(source + ".gz").constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    gzFile target = out >= 0 ? gzdopen(out, "wb") : nullptr;
    if (in < 0 || !target) {
        std::fprintf(stderr, "cannot compress %s\n", source.constData());
        std::abort();
    }
    const auto buffer = std::make_unique<char[]>(compressionChunkSize);
    ssize_t n = 0;
    while ((n = ::read(in, buffer.get(), compressionChunkSize)) > 0) {
        gzwrite(target, buffer.get(), unsigned(n));
    }
    gzclose(target);
    ::close(in);
    ::unlink(source.constData());
}

bool referenceRotating(Lap &lap)
{
    const QString path = freshFolder(QStringLiteral("reference"));
    const QByteArray base = QFile::encodeName(path) + "/reference.log.";
    int sequence = 0;
    FILE *file = std::fopen(QByteArray(base + QByteArray::number(sequence)).constData(), "w");
    if (!file) {
        return false;
    }
    int linesInFile = 0;
    std::mutex mutex;
    lap.start();
    runThreads([&](int t) {
        char line[512];
        for (int i = t; i < lineCount; i += threadCount) {
            const int length = formatReferenceLine(line, sizeof(line), i, t);
            QByteArray finished;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (linesInFile >= rotationLineCount) {
                    std::fclose(file);
                    finished = base + QByteArray::number(sequence);
                    file = std::fopen(QByteArray(base + QByteArray::number(++sequence)).constData(), "w");
                    linesInFile = 0;
                }
                ++linesInFile;
                std::fwrite(line, 1, size_t(length), file);
            }
            if (!finished.isEmpty()) {
                compressReferenceFile(finished);
            }
        }
    });
    lap.stop();
    std::fclose(file);
    lap.result = lineCountOf(path);
    return true;
}

bool loggerRotating(Lap &lap)
{
    Logger *logger = Logger::instance();
    const QString path = freshFolder(QStringLiteral("logs"));
    logger->setLogDir(path);
    logger->enterNextLogFile(QStringLiteral("stratovel.log"), Logger::Log);

    const bool first = maxrssBefore == 0;
    if (first) {
        maxrssBefore = maxrssKiB();
    }
    lap.start();
    runThreads([&](int t) {
        for (int i = t; i < lineCount; i += threadCount) {
            qCInfo(lcBench, "line %d from thread %d: the quick brown fox jumps over the lazy dog", i, t);
            if (first && i == lineCount / 4) {
                maxrssQuarter = maxrssKiB();
            }
        }
    });
    lap.stop();
    if (first) {
        maxrssEnd = maxrssKiB();
    }
    logger->setLogFile(QString());
    logger->setLogDir(QString());
    lap.result = lineCountOf(path);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    if (const QByteArray lines = qgetenv("TESSARINE_BENCH_LOGGER_LINES"); !lines.isEmpty()) {
        lineCount = lines.toInt();
        if (lineCount < threadCount * 4) {
            std::fprintf(stderr, "TESSARINE_BENCH_LOGGER_LINES: a number of at least %d\n", threadCount * 4);
            return 1;
        }
    }
    comparisons.add("LoggerRotating/vs/fwriteRotating",
        {"lines from 4 threads into rotating, compressed files", "logger", "fwrite, same rotation and gzip", 1.5}, 5,
        loggerRotating, referenceRotating);

    double load[1] = {0};
    getloadavg(load, 1);

    QTemporaryDir temporary;
    if (!temporary.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    folder = temporary.path();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%d lines from %d threads; load average before: %.2f on %u cores", lineCount, threadCount, load[0],
        std::thread::hardware_concurrency());
    comparisons.printAll();
    if (maxrssBefore > 0) {
        std::printf("logger maxrss before / after 1/4 / at end of its first run: %ld / %ld / %ld KiB\n", maxrssBefore, maxrssQuarter,
            maxrssEnd);
    }
    return 0;
}
