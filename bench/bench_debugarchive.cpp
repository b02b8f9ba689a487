// The debug archive against zip: the same journal (500 MiB by default) and
// logs (50 MiB in five files), zipped by the archive's writer and by `zip -q`
// in turn, in the same run. Both deflate with zlib at its default level.
//
// TESSARINE_BENCH_JOURNAL_SIZE and TESSARINE_BENCH_LOGS_SIZE (bytes, or with
// K, M or G) set other sizes.

#include "benchrun.h"
#include "app/debugarchive.h"

#include "benchsize.h"
#include "childprocess.h"
#include "pairedruns.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>

#include <cstdio>

namespace {

PairedBenchmarks comparisons;
QString workFolder;
// Each entry pairs a path on disk with a name inside the archive. main fills the list before the
// benchmarks run, and both sides read it.
QList<FHX::DebugArchiveEntry> files;
qint64 totalBytes = 0;

// Text much like a journal's or a log's: rows of names, ids and hex digests,
// which compress as such files do.
bool writeTextFile(const QString &path, qint64 size, quint32 seed, const char *kind)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // A fixed seed makes a file's content the same in every run; main gives each file a different
    // one.
    QRandomGenerator generator(seed);
    QByteArray block;
    qint64 written = 0;
    qint64 row = 0;
    while (written < size) {
        block.clear();
        // Rows are gathered into blocks of just over 1 MiB, so memory use does not grow with the
        // file's size.
        while (block.size() < 1024 * 1024) {
            block += kind;
            block += " folder" + QByteArray::number(row % 97) + "/file_" + QByteArray::number(row) + ".txt id=";
            block += QByteArray::number(generator.generate64(), 16) + " etag=" + QByteArray::number(generator.generate(), 16);
            block += " size=" + QByteArray::number(generator.bounded(1 << 20)) + " mtime=" + QByteArray::number(1700000000 + row) + '\n';
            ++row;
        }
        // The last block is cut to hit the size exactly, even in the middle of a row: with 1,000
        // bytes left, only the first 1,000 of the block are written.
        const qint64 piece = qMin<qint64>(block.size(), size - written);
        if (file.write(block.constData(), piece) != piece) {
            return false;
        }
        written += piece;
    }
    return true;
}

// Times DebugArchive::writeZip alone. It reports failure as a text, so an empty string means
// success; the archive must also have some content.
bool archiveWriter(Lap &lap)
{
    const QString zip = workFolder + QStringLiteral("/ours.zip");
    // Each run starts from a new, empty file rather than the previous run's archive, and a folder
    // that cannot be written to shows up before the clock starts.
    QFile::remove(zip);
    QFile touch(zip);
    if (!touch.open(QIODevice::WriteOnly)) {
        return false;
    }
    touch.close();
    const QList<FHX::DebugArchiveText> texts{{QStringLiteral("_client_parameters.txt"), QByteArray("bench --logwindow")}};
    lap.start();
    const QString error = FHX::DebugArchive::writeZip(zip, files, texts);
    lap.stop();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    // Counts the journal and the five logs, "6 files", as the other side does; the small
    // parameters text is left out.
    lap.result = QByteArray::number(files.size()) + " files";
    return QFileInfo(zip).size() > 0;
}

bool zipTool(Lap &lap)
{
    const QString zip = workFolder + QStringLiteral("/reference.zip");
    // zip updates an archive that already exists, so a leftover one would make this run do
    // different work.
    QFile::remove(zip);
    // -j drops the folders from the stored names, so the logs lie beside the journal here, not
    // under logs/ as in the other archive.
    QStringList command{QStringLiteral("zip"), QStringLiteral("-q"), QStringLiteral("-j"), zip};
    for (const auto &entry : std::as_const(files)) {
        command.append(entry.localPath);
    }
    lap.start();
    // The time includes starting the zip process.
    const BenchChild::Outcome outcome = BenchChild::run(command, {}, workFolder + QStringLiteral("/zip.out"));
    lap.stop();
    lap.result = QByteArray::number(files.size()) + " files";
    return outcome.exitCode == 0 && QFileInfo(zip).size() > 0;
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    QCoreApplication app(argc, argv);
    // Registered before the sizes are known; the reference is kept so the byte count can be set
    // further down. The writer may take up to 1.2 times zip's time, over three pairs.
    auto &runs = comparisons.add("DebugArchive/vs/zip",
        {"debug archive of a journal and logs", "DebugArchive::writeZip", "zip -q", 1.2}, 3, archiveWriter, zipTool);
    // An unknown argument ends the program here, before hundreds of megabytes are written.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }

    // An unset or empty variable gives the default, 500 << 20 = 524,288,000 bytes. Anything else
    // is parsed, and a result of zero or less is refused below.
    const qint64 journalSize = qEnvironmentVariableIsEmpty("TESSARINE_BENCH_JOURNAL_SIZE")
        ? qint64(500) << 20
        : sizeFromEnvironment("TESSARINE_BENCH_JOURNAL_SIZE");
    const qint64 logsSize = qEnvironmentVariableIsEmpty("TESSARINE_BENCH_LOGS_SIZE")
        ? qint64(50) << 20
        : sizeFromEnvironment("TESSARINE_BENCH_LOGS_SIZE");
    if (journalSize <= 0 || logsSize <= 0) {
        std::fprintf(stderr, "the sizes must be positive\n");
        return 1;
    }
    // Removes its whole tree when main returns, so it has to outlive the benchmark runs that read
    // these files.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    workFolder = folder.path();
    const QString journal = folder.filePath(QStringLiteral(".sync_0123456789ab.db"));
    if (!writeTextFile(journal, journalSize, 1, "row")) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(journal));
        return 1;
    }
    files.append({journal, QFileInfo(journal).fileName()});
    QDir().mkpath(folder.filePath(QStringLiteral("logs")));
    for (int i = 0; i < 5; ++i) {
        const QString log = folder.filePath(QStringLiteral("logs/stratovel.log.%1").arg(i));
        // Each log gets a fifth of the total: 52,428,800 / 5 = 10,485,760 bytes by default. Seeds
        // 10 to 14 stay clear of the journal's 1.
        if (!writeTextFile(log, logsSize / 5, 10 + i, "[ info sync.propagator ]")) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(log));
            return 1;
        }
        files.append({log, QStringLiteral("logs/") + QFileInfo(log).fileName()});
    }
    totalBytes = journalSize + logsSize;
    // Has to be set before the benchmarks run; by default it is 550 MiB, 576,716,800 bytes.
    runs.setBytes(totalBytes);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%lld MiB journal, %lld MiB logs", journalSize >> 20, logsSize >> 20);
    comparisons.printAll();
    return 0;
}
