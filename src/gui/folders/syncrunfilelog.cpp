/*
 * Each run appends one block to the folder's text log: a start line, item and lap lines in the
 * order of the calls, and an end line. start() chooses the file, rotates it if needed and opens
 * it, and the other methods write through the shared stream. A null _file means that no log could
 * be opened, and the writing methods then do nothing. Two timers feed the durations, one for the
 * whole run and one that starts again at each lap.
 */
#include "folders/syncrunfilelog.h"

#include "base/asserts.h"
#include "common/filesystembase.h"
#include "common/utility.h"
#include "config/configfile.h"
#include "core/syncfileitem.h"
#include "core/filesystem.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QLoggingCategory>
#include <QtCore/QRegularExpression>

namespace FHX {

Q_LOGGING_CATEGORY(lcSyncRunFileLog, "stratovel.gui.syncrunfilelog", QtInfoMsg)

namespace {

    // Compared only in start(), so a log may grow past this size during a run and is rotated when
    // the next one begins.
    constexpr qint64 rotationSize = 10 * 1024 * 1024;

    const QString logSuffix = QStringLiteral("_sync.log");

    QString utcNow()
    {
        return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    }

    // The first line of a log is the path of its folder, which is how start() recognises the
    // owner. A file that can't be opened gives an empty string, which matches no folder path, so
    // its name counts as taken.
    QString firstLine(const QString &fileName)
    {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            qCWarning(lcSyncRunFileLog) << "error while opening the file" << fileName;
            return {};
        }
        QTextStream in(&file);
        return in.readLine();
    }

} // namespace

SyncRunFileLog::SyncRunFileLog() = default;

SyncRunFileLog::~SyncRunFileLog() = default;

void SyncRunFileLog::start(const QString &folderPath)
{
    // In the configuration folder (by default the application data folder),
    // so a configuration of its own ("--confdir") keeps its logs apart. Its
    // parents need not exist yet either (a new user's first run).
    QString directory = ConfigFile().configPath();
    // Drops the trailing slash of the configuration path; it is put back where the file name is
    // built.
    directory.chop(1);
    if (!QDir(directory).exists()) {
        QDir().mkpath(directory);
    }

    // The name comes from the folder's own name, climbing the path while
    // another folder's log holds it.
    FHX_ASSERT(folderPath.endsWith(QLatin1Char('/')));
    const QStringList parts = Utility::trailingSlashPath(folderPath).split(QLatin1Char('/'));
    const qsizetype partCount = parts.size();
    // The trailing slash leaves an empty last part, so the folder's own name is the one before it:
    // "/data/work/Docs/" splits into "", "data", "work", "Docs", "", and the part at 5 - 2 = 3 is
    // "Docs".
    QString baseName = parts.at(partCount - 2);
    qsizetype depth = 2;
    QString fileName;
    for (;;) {
        fileName = directory + QLatin1Char('/') + baseName + logSuffix;
        if (!FileSystem::fileExists(fileName) || firstLine(fileName) == folderPath) {
            break;
        }
        // For "/data/work/Docs/" the names tried are "Docs", "work_Docs", "data_work_Docs" and
        // "_data_work_Docs", the last from the empty part before the first slash. After that each
        // round appends another "_1", so every round tests a new name.
        ++depth;
        if (depth <= partCount) {
            baseName = parts.at(partCount - depth) + QLatin1Char('_') + baseName;
        } else {
            baseName += QStringLiteral("_1");
        }
    }

    bool isNew = !FileSystem::fileExists(fileName);
    if (!isNew && FileSystem::getSize(fileName) > rotationSize) {
        const QString previous = fileName + QStringLiteral(".1");
        // QFile::rename() does not overwrite, so the older generation has to go first.
        QFile::remove(previous);
        QFile::rename(fileName, previous);
        isNew = true;
    }

    // The stream must let go of the old file before the next line destroys it, or it would keep a
    // dangling pointer.
    _out.setDevice(nullptr);
    _file = std::make_unique<QFile>(fileName);
    // The log names every synced file: it is the user's alone.
    if (!_file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        qCWarning(lcSyncRunFileLog) << "error while opening the file" << fileName;
        // Without a file the run goes on unlogged, rather than warning
        // about the closed device at every line.
        _file.reset();
        return;
    }
    _out.setDevice(_file.get());

    // The folder path has to stay the very first line, since later runs find their log by it. A
    // log that is continued already has both header lines.
    if (isNew) {
        _out << folderPath << Qt::endl;
        _out << "# timestamp | duration | file | instruction | dir | modtime | etag | size | fileId | status | "
                "errorString | http result code | other size | other modtime | X-Request-ID"
             << Qt::endl;
        FileSystem::setFileHidden(fileName, true);
    }

    _totalDuration.start();
    _lapDuration.start();
    _out << "#=#=#=# Syncrun started " << utcNow() << Qt::endl;
}

void SyncRunFileLog::appendItemLine(const SyncFileItem &item)
{
    // A conflict has no direction, yet its download happened: it is logged.
    const bool didNothing = item._direction == SyncFileItem::None && item._instruction != REZIR_INSTRUCTION_CONFLICT;
    // Ignored items are dropped even if they have a direction.
    if (!_file || didNothing || item._instruction == REZIR_INSTRUCTION_IGNORE) {
        return;
    }

    // Of the server's date only the time of day is worth a column.
    QString timeStamp = QString::fromLatin1(item._responseTimeStamp);
    // The server sends a full date, so a text ending in "14:07:31 GMT" is cut to "14:07:31".
    // Without a match the text is written as it came.
    if (timeStamp.size() > 6) {
        static const QRegularExpression timeOfDay(QStringLiteral("(\\d\\d:\\d\\d:\\d\\d)"));
        const QRegularExpressionMatch match = timeOfDay.match(timeStamp);
        if (match.hasMatch()) {
            timeStamp = match.captured(0);
        }
    }
    const QString file = item._instruction == REZIR_INSTRUCTION_RENAME ? item._file + QStringLiteral(" -> ") + item._renameTarget
                                                                      : item.destination();

    const QChar separator = QLatin1Char('|');
    // The order must match the header written by start(). The two separators after the time leave
    // the duration column empty. Instruction, direction and status are written as enum numbers, so
    // renumbering those enums changes how older logs read.
    _out << timeStamp << separator << separator << file << separator << QString::number(int(item._instruction)) << separator
         << QString::number(int(item._direction)) << separator << QString::number(item._modtime) << separator
         << QString::fromUtf8(item._etag) << separator << QString::number(item._size) << separator
         << QString::fromUtf8(item._fileId) << separator << QString::number(int(item._status)) << separator << item._errorString
         << separator << QString::number(item._httpErrorCode) << separator << QString::number(item._previousSize) << separator
         << QString::number(item._previousModtime) << separator << QString::fromUtf8(item._requestId) << separator << Qt::endl;
}

void SyncRunFileLog::appendLapLine(const QString &label)
{
    if (!_file) {
        return;
    }
    // restart() returns the time since the previous lap and begins the next in one step. Laps at
    // 400 ms and 1000 ms log last steps of 400 and 600; a run that ends at 1100 ms then logs a
    // last step of 100 and a total of 1100.
    const qint64 lastStep = _lapDuration.restart();
    const qint64 total = _totalDuration.elapsed();
    _out << "#=#=#=#=# " << label << " " << utcNow() << " (last step: " << QString::number(lastStep) << " msec"
         << ", total: " << QString::number(total) << " msec)" << Qt::endl;
}

void SyncRunFileLog::endRun()
{
    if (!_file) {
        return;
    }
    const qint64 lastStep = _lapDuration.elapsed();
    const qint64 total = _totalDuration.elapsed();
    _out << "#=#=#=# Syncrun finished " << utcNow() << " (last step: " << QString::number(lastStep) << " msec"
         << ", total: " << QString::number(total) << " msec)" << Qt::endl;
    // Qt::endl has flushed the stream already, so nothing is left in its buffer. The QFile object
    // stays until the next start(), so _file is not null after a run, and further lines must wait
    // for that start().
    _file->close();
}

} // namespace FHX
