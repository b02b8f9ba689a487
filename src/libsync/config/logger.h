#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QFile>
#include <QtCore/QObject>
#include <QtCore/QRecursiveMutex>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <array>
#include <atomic>
#include <mutex>
#include <utility>

namespace FHX {

// The one sink of all diagnostic output of the process. On first use it becomes
// Qt's message handler; every message that the logging rules let through, from
// any thread, is formatted into one line that goes to the crash ring, the main
// log file (rotated after 50000 messages and compressed with gzip), the
// permanent-delete log for its own category, and the log window.
class TESSARINESYNC_EXPORT Logger : public QObject
{
    Q_OBJECT

public:
    enum LogType {
        Log = 0,
        DeleteLog = 1,
    };
    Q_ENUM(LogType)

    static Logger *instance();

    void doLog(QtMsgType type, const QMessageLogContext &context, const QString &message);

    // The main log's file name; empty when none was set or standard output is used.
    QString logFile() const;
    // Opens the main log under this name, emptying the file; an empty name
    // closes it and "-" is standard output. The name of the log that is open
    // already keeps it open, with what it holds.
    void setLogFile(const QString &name);
    void setPermanentDeleteLogFile(const QString &name);

    bool isLoggingToFile() const;

    QString logDir() const;
    // Where enterNextLogFile creates its files; empty: it creates none. Opens nothing.
    void setLogDir(const QString &dir);
    // Hours after which enterNextLogFile deletes old log files; 0 or less keeps them.
    void setLogExpire(int expire);
    void setLogFlush(bool flush);
    // Writes the lines held back so far, for a line that others wait for.
    void flush();

    bool logDebug() const;
    void setLogDebug(bool debug);

    void setLogRules(const QSet<QString> &rules);
    void addLogRule(const QSet<QString> &rules);
    void removeLogRule(const QSet<QString> &rules);

    // Moves logging into a private folder for this user, with debug output on
    // and a four-hour expiry; the caller then starts a file with enterNextLogFile.
    void setupTemporaryFolderLogDir();
    void disableTemporaryFolderLogDir();
    QString temporaryFolderLogDirPath() const;

    void postGuiLog(const QString &title, const QString &message);
    void postGuiMessage(const QString &title, const QString &message);

public Q_SLOTS:
    void enterNextLogFile(const QString &baseFileName, FHX::Logger::LogType type);

Q_SIGNALS:
    void logWindowLog(const QString &line);
    void guiLog(const QString &title, const QString &message);
    void guiMessage(const QString &title, const QString &message);

protected:
    void connectNotify(const QMetaMethod &signal) override;
    void disconnectNotify(const QMetaMethod &signal) override;

private:
    explicit Logger(QObject *parent = nullptr);
    ~Logger() override;

    // A finished log file and the name of its compressed copy.
    using Compression = std::pair<QString, QString>;
    class Locker;

    QString formatLine(QtMsgType type, const QMessageLogContext &context, const QString &message) const;
    // The same line as UTF-8 with its line feed, without the text in between,
    // written over `bytes` (whose memory is kept for the next line).
    void formatEncodedLine(QtMsgType type, const QMessageLogContext &context, const QString &message, QByteArray &bytes) const;
    // Returns whether the main log is to be flushed now.
    bool handleLineNoLock(QtMsgType type, const QMessageLogContext &context, const QString &message, const QByteArray &bytes);

    void flushNoLock();
    // Moves the main log's pending lines behind those already queued for the
    // file. Called with the lock held.
    void queueLinesNoLock();
    // Writes out everything queued; without `wait`, only if no other thread
    // is writing, which then writes it. Called without the lock, or from
    // flushNoLock: the write lock is never held while waiting for the lock.
    void writeQueued(bool wait);
    void closeNoLock();
    void dumpCrashLog();
    void enterNextLogFileNoLock(const QString &baseFileName, LogType type);
    void setLogFileNoLock(const QString &name);
    void setPermanentDeleteLogFileNoLock(const QString &name);
    bool openLogFileNoLock(QFile &file, const QString &name);
    // Compressions are queued under the lock and done after it is released, so
    // that no other thread waits for gzip to log a line. Called without the lock.
    void compressPending();

    // Members are grouped by who touches them, one group per cache line: every
    // thread reads the first group without the lock, threads waiting for the
    // lock watch the second, and the lock holder works on the third for every
    // message. Sharing a line between these groups makes each message pay for
    // cache misses on all of them.

    // Lines are formatted by Qt when QT_MESSAGE_PATTERN asks for another pattern.
    bool _qtFormatting = false;
    // Connections to logWindowLog: the line is built as text only while there
    // is one. Counted here because asking Qt takes a lock that every logging
    // thread would then fight over for every message.
    std::atomic<int> _windowConnections{0};

    alignas(64) mutable QRecursiveMutex _mutex;
    // Set while the lock is held, for waiters to watch.
    std::atomic<bool> _lockBusy{false};

    // Messages handled since the start of the process or the last count
    // rotation: there is one logger per process.
    alignas(64) qint64 _rotationCounter = 0;
    int _crashLogIndex = 0;
    int _linesCounter = 0;
    bool _doFileFlush = false;
    // Whether the main log and the permanent-delete log are open.
    bool _logOpen = false;
    bool _deleteLogOpen = false;
    bool _compressionsPending = false;
    // The main log's lines not yet handed to the file.
    QByteArray _logBuffer;
    // The last 20 lines as written to the files, line feed included.
    std::array<QByteArray, 20> _crashLog;

    alignas(64) QFile _logFile;
    QFile _permanentDeleteLogFile;
    bool _openErrorReported = false;
    int _logExpire = 0;
    QString _logDirectory;
    bool _temporaryFolderLogDir = false;
    bool _logDebug = false;
    QSet<QString> _logRules;
    QList<Compression> _pendingCompressions;

    // Lines handed over for the file, in order, and the file they belong to.
    // Closing a file writes them out first, so they all belong to one file.
    alignas(64) std::mutex _queueMutex;
    QByteArray _writeQueue;
    int _writeQueueHandle = -1;

    // Held while lines are written out, by one thread at a time.
    alignas(64) std::mutex _writeMutex;
    QByteArray _writeBuffer;
};

} // namespace FHX
