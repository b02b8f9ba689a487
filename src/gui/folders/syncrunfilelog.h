#pragma once

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QTextStream>

#include <memory>

namespace FHX {

class SyncFileItem;

// The plain-text log of one sync folder's runs, for people to read: which
// items each run changed, in which direction and with which outcome, and how
// long the run and its phases took. The logs of all folders lie side by side in
// the configuration folder, one "<name>_sync.log" per folder (the first line
// says which), with one previous generation ("....1") once a log passes 10 MiB.
//
// The folder drives it on the GUI thread: start, lap and item lines, endRun.
class SyncRunFileLog
{
public:
    SyncRunFileLog();
    ~SyncRunFileLog();
    SyncRunFileLog(const SyncRunFileLog &) = delete;
    SyncRunFileLog &operator=(const SyncRunFileLog &) = delete;

    // Opens the log of the folder at `folderPath` (absolute, ending with "/")
    // and writes the start line of a run.
    void start(const QString &folderPath);
    // One line for a finished item; none for an ignored one, nor for one
    // without direction other than a conflict.
    void appendItemLine(const SyncFileItem &item);
    // Marks the end of a phase and starts timing the next.
    void appendLapLine(const QString &label);
    // Writes the end line and closes the log.
    void endRun();

private:
    // Declared before the stream, so the stream goes first.
    std::unique_ptr<QFile> _file;
    QTextStream _out;
    QElapsedTimer _totalDuration;
    QElapsedTimer _lapDuration;
};

} // namespace FHX
