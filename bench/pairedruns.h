#pragma once

// Runs the two sides of a comparison in turn (project, reference, project,
// reference, ...) so that a noisy moment of the machine falls on both sides
// about equally, instead of swinging the ratio of two separate series. The
// figures are the median of each side, the median of the ratios of the pairs,
// and their spread (lowest and highest), in wall time and in CPU time of this
// process and the children it waited for.
//
// TESSARINE_BENCH_PAIRS sets the number of pairs of every comparison; each
// comparison has its own default otherwise.
//
// Each comparison prints the machine's load (/proc/loadavg) when its pairs
// began and when they ended: a ratio holds for the load it was measured at.

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QtGlobal>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <utility>
#include <vector>

// User and system time of a resource usage, in seconds.
inline double cpuSecondsOf(const rusage &usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One timed run of one side. It starts before the side is called and stops
// when it returns; a side with set-up or tear-down of its own restarts it
// after the set-up and stops it before the tear-down.
//
// The CPU time counts the children this process waited for: a side that
// starts a program counts its CPU time only once the program has ended and
// was reaped. A side whose figure ends at a moment while its program still
// runs (a window on the screen, a line in its log) stops the wall clock
// there with stopWall(), then ends and reaps the program before stop().
class Lap
{
public:
    void start()
    {
        _running = true;
        _wallRunning = true;
        _cpuStart = cpuSeconds();
        _wallStart = std::chrono::steady_clock::now();
    }
    void stopWall()
    {
        if (!_wallRunning) {
            return;
        }
        const auto wallEnd = std::chrono::steady_clock::now();
        _wallRunning = false;
        seconds = std::chrono::duration<double>(wallEnd - _wallStart).count();
    }
    void stop()
    {
        if (!_running) {
            return;
        }
        stopWall();
        _running = false;
        cpu = cpuSeconds() - _cpuStart;
    }

    double seconds = 0;
    double cpu = 0;
    // How many times the side did its work in this run: the figures are per time.
    int repetitions = 1;
    // What the side computed (a checksum, a count), compared between the sides.
    QByteArray result;
    // Peak resident memory in MiB of the process that did the work, for sides
    // that run a program of their own; negative when not measured.
    double peakMiB = -1;

private:
    static double cpuSeconds()
    {
        rusage self{};
        rusage children{};
        getrusage(RUSAGE_SELF, &self);
        getrusage(RUSAGE_CHILDREN, &children);
        return cpuSecondsOf(self) + cpuSecondsOf(children);
    }

    bool _running = false;
    bool _wallRunning = false;
    double _cpuStart = 0;
    std::chrono::steady_clock::time_point _wallStart;
};

// A side of a comparison: does its work once, returns false on failure.
using Side = std::function<bool(Lap &lap)>;

class PairedRuns
{
public:
    // The project's time is to stay at most `target` times the reference's; 0: no target.
    PairedRuns(std::string what, std::string project, std::string reference, double target = 0)
        : _what(std::move(what))
        , _projectName(std::move(project))
        , _referenceName(std::move(reference))
        , _target(target)
    {
    }

    const std::string &what() const { return _what; }

    // Bytes that one run of each side works through, for a throughput figure.
    void setBytes(qint64 bytes) { _bytes = bytes; }
    // The project's peak memory is to stay at most `target` times the reference's.
    void setMemoryTarget(double target) { _memoryTarget = target; }
    // Prints each pair's figures as soon as the pair has run, for comparisons
    // that take minutes.
    void setPrintEachPair(bool on) { _printEachPair = on; }

    static int pairsFromEnvironment(int fallback)
    {
        const int pairs = qEnvironmentVariableIntValue("TESSARINE_BENCH_PAIRS");
        return pairs > 0 ? pairs : fallback;
    }

    // Runs `pairs` pairs; false, with the error, when a side failed.
    bool run(int pairs, const Side &project, const Side &reference)
    {
        _loadBefore = machineLoad();
        for (int i = 0; i < pairs; ++i) {
            if (!runSide(project, _project, "the project's side failed") || !runSide(reference, _reference, "the reference failed")) {
                _loadAfter = machineLoad();
                return false;
            }
            if (_printEachPair) {
                const Lap &mine = _project.back();
                const Lap &theirs = _reference.back();
                std::printf("%s, pair %d of %d: %s wall %.2f ms, CPU %.2f ms; %s wall %.2f ms, CPU %.2f ms; ratio %.2f (load %s)\n",
                    _what.c_str(), i + 1, pairs, _projectName.c_str(), mine.seconds * 1e3, mine.cpu * 1e3, _referenceName.c_str(),
                    theirs.seconds * 1e3, theirs.cpu * 1e3, theirs.seconds > 0 ? mine.seconds / theirs.seconds : 0.0,
                    machineLoad().constData());
                std::fflush(stdout);
            }
        }
        _loadAfter = machineLoad();
        return true;
    }

    // The first three fields of /proc/loadavg: the load over 1, 5 and 15 minutes.
    static QByteArray machineLoad()
    {
        QFile file(QStringLiteral("/proc/loadavg"));
        if (!file.open(QIODevice::ReadOnly)) {
            return QByteArrayLiteral("unknown");
        }
        const QList<QByteArray> fields = file.readAll().simplified().split(' ');
        return fields.mid(0, 3).join(' ');
    }

    bool empty() const { return _project.empty() || _reference.empty(); }
    const std::string &error() const { return _error; }
    double projectMedian() const { return median(_project, &Lap::seconds); }
    double referenceMedian() const { return median(_reference, &Lap::seconds); }
    double ratioMedian() const { return median(ratios(&Lap::seconds)); }
    bool sameResults() const
    {
        for (const Lap &lap : _project) {
            for (const Lap &other : _reference) {
                if (lap.result != other.result) {
                    return false;
                }
            }
        }
        return true;
    }

    void print() const
    {
        if (!_error.empty()) {
            std::printf("%s: %s\n", _what.c_str(), _error.c_str());
        }
        if (empty()) {
            return;
        }
        std::printf("%s (%zu pairs, median and lowest-highest)\n", _what.c_str(), _project.size());
        std::printf("  %-34s %s before, %s after\n", "machine load (1, 5, 15 min)", _loadBefore.constData(), _loadAfter.constData());
        printSide(_projectName, _project);
        printSide(_referenceName, _reference);
        const std::vector<double> wallRatios = ratios(&Lap::seconds);
        const std::vector<double> cpuRatios = ratios(&Lap::cpu);
        std::printf("  %-34s wall %6.2f (%.2f-%.2f)   CPU %6.2f (%.2f-%.2f)", "ratio of each pair", median(wallRatios),
            lowest(wallRatios), highest(wallRatios), median(cpuRatios), lowest(cpuRatios), highest(cpuRatios));
        if (_target > 0) {
            const double ratio = median(wallRatios);
            std::printf("   target at most %.2f: %s", _target, ratio <= _target ? "met" : "MISSED");
        }
        std::printf("\n");
        const std::vector<double> memoryRatios = ratios(&Lap::peakMiB);
        if (!memoryRatios.empty()) {
            const double ratio = median(memoryRatios);
            std::printf("  %-34s peak memory %6.2f (%.2f-%.2f)", "ratio of each pair", ratio, lowest(memoryRatios),
                highest(memoryRatios));
            if (_memoryTarget > 0) {
                std::printf("   target at most %.2f: %s", _memoryTarget, ratio <= _memoryTarget ? "met" : "MISSED");
            }
            std::printf("\n");
        }
        if (!_project.front().result.isEmpty() || !_reference.front().result.isEmpty()) {
            if (sameResults()) {
                std::printf("  same result on both sides: yes (%s)\n", _project.front().result.constData());
            } else {
                std::printf("  same result on both sides: NO (%s: %s; %s: %s)\n", _projectName.c_str(), distinctResults(_project).constData(),
                    _referenceName.c_str(), distinctResults(_reference).constData());
            }
        }
    }

private:
    bool runSide(const Side &side, std::vector<Lap> &laps, const char *failure)
    {
        Lap lap;
        lap.start();
        const bool ok = side(lap);
        lap.stop();
        if (!ok) {
            _error = failure;
            return false;
        }
        if (lap.repetitions > 1) {
            lap.seconds /= lap.repetitions;
            lap.cpu /= lap.repetitions;
        }
        laps.push_back(lap);
        return true;
    }

    static QByteArray distinctResults(const std::vector<Lap> &laps)
    {
        QByteArray text;
        for (const Lap &lap : laps) {
            if (!text.contains(lap.result)) {
                if (!text.isEmpty()) {
                    text += ", ";
                }
                text += lap.result;
            }
        }
        return text;
    }

    std::vector<double> ratios(double Lap::*field) const
    {
        std::vector<double> values;
        for (size_t i = 0; i < std::min(_project.size(), _reference.size()); ++i) {
            if (_reference[i].*field > 0 && _project[i].*field >= 0) {
                values.push_back(_project[i].*field / (_reference[i].*field));
            }
        }
        return values;
    }

    static double median(std::vector<double> values)
    {
        if (values.empty()) {
            return 0;
        }
        std::sort(values.begin(), values.end());
        const size_t middle = values.size() / 2;
        return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    }
    static double median(const std::vector<Lap> &laps, double Lap::*field) { return median(collect(laps, field)); }
    static double lowest(const std::vector<double> &values) { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
    static double highest(const std::vector<double> &values) { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
    static std::vector<double> collect(const std::vector<Lap> &laps, double Lap::*field)
    {
        std::vector<double> values;
        for (const Lap &lap : laps) {
            values.push_back(lap.*field);
        }
        return values;
    }

    void printSide(const std::string &name, const std::vector<Lap> &laps) const
    {
        const std::vector<double> wall = collect(laps, &Lap::seconds);
        const std::vector<double> cpu = collect(laps, &Lap::cpu);
        std::printf("  %-34s wall %9.2f ms (%.2f-%.2f)   CPU %9.2f ms (%.2f-%.2f)", name.c_str(), median(wall) * 1e3, lowest(wall) * 1e3,
            highest(wall) * 1e3, median(cpu) * 1e3, lowest(cpu) * 1e3, highest(cpu) * 1e3);
        if (_bytes > 0 && median(wall) > 0) {
            std::printf("   %.1f MB/s", double(_bytes) / 1e6 / median(wall));
        }
        const std::vector<double> peak = collect(laps, &Lap::peakMiB);
        if (!peak.empty() && lowest(peak) >= 0) {
            std::printf("   peak memory %.1f MiB (%.1f-%.1f)", median(peak), lowest(peak), highest(peak));
        }
        std::printf("\n");
    }

    std::string _what;
    std::string _projectName;
    std::string _referenceName;
    double _target = 0;
    double _memoryTarget = 0;
    bool _printEachPair = false;
    qint64 _bytes = 0;
    std::string _error;
    QByteArray _loadBefore;
    QByteArray _loadAfter;
    std::vector<Lap> _project;
    std::vector<Lap> _reference;
};

// The comparisons of one benchmark program, each registered as one Google
// Benchmark (so --benchmark_filter picks them) that runs all its pairs once and
// reports the project's median as its time. printAll() after the run prints
// every comparison that ran; with setPrintAsMeasured(true) each comparison
// prints its pairs as they run and its summary as soon as it is done instead.
class PairedBenchmarks
{
public:
    void setPrintAsMeasured(bool on) { _printAsMeasured = on; }

    PairedRuns &add(const std::string &name, PairedRuns runs, int pairs, Side project, Side reference)
    {
        _runs.push_back(std::move(runs));
        PairedRuns *added = &_runs.back();
        _names.push_back(name);
        benchmark::RegisterBenchmark(name.c_str(),
            [this, added, pairs, project = std::move(project), reference = std::move(reference)](benchmark::State &state) {
                for (auto _ : state) {
                    added->setPrintEachPair(_printAsMeasured);
                    const bool ran = added->run(PairedRuns::pairsFromEnvironment(pairs), project, reference);
                    if (_printAsMeasured) {
                        std::printf("\n");
                        added->print();
                        std::printf("\n");
                        std::fflush(stdout);
                    }
                    if (!ran) {
                        state.SkipWithError(added->error().c_str());
                        return;
                    }
                    state.SetIterationTime(added->projectMedian());
                }
                state.counters["reference_ms"] = added->referenceMedian() * 1e3;
                state.counters["ratio"] = added->ratioMedian();
            })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        return *added;
    }

    // The comparison registered under this name; null when there is none.
    const PairedRuns *find(const std::string &name) const
    {
        for (size_t i = 0; i < _names.size(); ++i) {
            if (_names[i] == name) {
                return &_runs[i];
            }
        }
        return nullptr;
    }

    void printAll() const
    {
        if (_printAsMeasured) {
            std::fflush(stdout);
            return;
        }
        std::printf("\n");
        for (const PairedRuns &runs : _runs) {
            if (!runs.empty() || !runs.error().empty()) {
                runs.print();
            }
        }
        // Out before the benchmark removes its trees, which can take long.
        std::fflush(stdout);
    }

private:
    std::deque<PairedRuns> _runs;
    std::vector<std::string> _names;
    bool _printAsMeasured = false;
};
