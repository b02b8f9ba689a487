// The logger under load: 1,000,000 info lines from 4 threads at once into a
// rotating log file (a new file every 50,000 lines, the finished one compressed
// with gzip), next to the plain reference: the same 4 threads formatting the
// same line text with snprintf and writing each line with one fwrite to one
// plain file, under one mutex.
//
// TESSARINE_BENCH_LOGGER_LINES sets the number of lines (default 1000000).
// The two runs alternate three times (TESSARINE_BENCH_LOGGER_ROUNDS) and the
// medians are compared: four threads on one lock are at the mercy of the
// scheduler, so one pair of figures says little. Both need the cores to
// themselves: on a loaded machine the threads of the reference no longer run at
// once, its lock is no longer contended, and it gets faster, while the logger
// also compresses. The load average is printed for that reason, and the CPU time
// of each run next to its wall time.
//
// Peak memory (maxrss) is read after a quarter of the lines and at the end of
// the first run of the logger: equal figures mean memory does not grow with
// the log.

// Messages carry their source file and line, which the logger writes out.
#ifndef QT_MESSAGELOGCONTEXT
#define QT_MESSAGELOGCONTEXT
#endif

#include "config/logger.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QLoggingCategory>
#include <QtCore/QString>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace FHX;

Q_LOGGING_CATEGORY(lcBench, "stratovel.sync.bench", QtInfoMsg)

namespace {

constexpr int threadCount = 4;

int lineCount = 1000000;
int rounds = 3;
QString folder;
std::vector<double> loggerSeconds;
std::vector<double> referenceSeconds;
std::vector<double> loggerCpuSeconds;
std::vector<double> referenceCpuSeconds;
long maxrssQuarter = 0;
long maxrssEnd = 0;
long maxrssBefore = 0;

long maxrssKiB()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double cpuSeconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Run
{
    double seconds = 0;
    double cpuSeconds = 0;
};

template <typename Writer>
Run runThreads(Writer writer)
{
    const double cpuBefore = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back(writer, t);
    }
    for (auto &thread : threads) {
        thread.join();
    }
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), cpuSeconds() - cpuBefore};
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

void fwriteReference(benchmark::State &state)
{
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/reference.log"));
    for (auto _ : state) {
        FILE *file = std::fopen(path.constData(), "w");
        if (!file) {
            state.SkipWithError("cannot open the reference file");
            return;
        }
        std::mutex mutex;
        const Run run = runThreads([&](int t) {
            char line[512];
            for (int i = t; i < lineCount; i += threadCount) {
                const int length = formatReferenceLine(line, sizeof(line), i, t);
                std::lock_guard<std::mutex> lock(mutex);
                std::fwrite(line, 1, size_t(length), file);
            }
        });
        std::fclose(file);
        referenceSeconds.push_back(run.seconds);
        referenceCpuSeconds.push_back(run.cpuSeconds);
        state.SetIterationTime(run.seconds);
    }
    std::remove(path.constData());
    state.SetItemsProcessed(state.iterations() * lineCount);
}

void loggerRotating(benchmark::State &state)
{
    Logger *logger = Logger::instance();
    for (auto _ : state) {
        const QString logFolder = folder + QStringLiteral("/logs");
        QDir(logFolder).removeRecursively();
        logger->setLogDir(logFolder);
        logger->enterNextLogFile(QStringLiteral("stratovel.log"), Logger::Log);

        const bool first = loggerSeconds.empty();
        if (first) {
            maxrssBefore = maxrssKiB();
        }
        const Run run = runThreads([&](int t) {
            for (int i = t; i < lineCount; i += threadCount) {
                qCInfo(lcBench, "line %d from thread %d: the quick brown fox jumps over the lazy dog", i, t);
                if (first && i == lineCount / 4) {
                    maxrssQuarter = maxrssKiB();
                }
            }
        });
        if (first) {
            maxrssEnd = maxrssKiB();
        }
        loggerSeconds.push_back(run.seconds);
        loggerCpuSeconds.push_back(run.cpuSeconds);
        state.SetIterationTime(run.seconds);

        logger->setLogFile(QString());
        logger->setLogDir(QString());
        const auto files = QDir(logFolder).entryList(QDir::Files);
        state.counters["files"] = double(files.size());
    }
    state.SetItemsProcessed(state.iterations() * lineCount);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (const QByteArray lines = qgetenv("TESSARINE_BENCH_LOGGER_LINES"); !lines.isEmpty()) {
        lineCount = lines.toInt();
        if (lineCount < threadCount * 4) {
            std::fprintf(stderr, "TESSARINE_BENCH_LOGGER_LINES: a number of at least %d\n", threadCount * 4);
            return 1;
        }
    }
    if (const QByteArray text = qgetenv("TESSARINE_BENCH_LOGGER_ROUNDS"); !text.isEmpty()) {
        rounds = qMax(1, text.toInt());
    }
    for (int round = 0; round < rounds; ++round) {
        benchmark::RegisterBenchmark("fwriteReference", fwriteReference)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("loggerRotating", loggerRotating)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }

    double load[1] = {0};
    getloadavg(load, 1);

    QByteArray pathTemplate = "/tmp/tessarine-bench-logger-XXXXXX";
    if (!mkdtemp(pathTemplate.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    folder = QString::fromLocal8Bit(pathTemplate);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    QDir(folder).removeRecursively();

    if (!referenceSeconds.empty() && !loggerSeconds.empty()) {
        const double reference = median(referenceSeconds);
        const double logger = median(loggerSeconds);
        std::printf("\n%d lines from %d threads, median of %zu runs each; load average before: %.2f on %u cores\n", lineCount,
            threadCount, loggerSeconds.size(), load[0], std::thread::hardware_concurrency());
        std::printf("  fwrite with a mutex, one plain file:  %8.3f s (CPU %.3f s)\n", reference, median(referenceCpuSeconds));
        std::printf("  logger, rotating and compressing:     %8.3f s (CPU %.3f s)\n", logger, median(loggerCpuSeconds));
        std::printf("  ratio logger / reference:             %8.2f (target: at most 2)\n", logger / reference);
        std::printf("  maxrss before / after 1/4 / at end:   %ld / %ld / %ld KiB\n", maxrssBefore, maxrssQuarter, maxrssEnd);
    }
    return 0;
}
