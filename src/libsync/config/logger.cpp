#include "config/logger.h"

#include "platform/privatefiles.h"
#include "platform/userruntimedir.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMetaMethod>
#include <QtCore/QMutexLocker>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringEncoder>

#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <unordered_map>

namespace FHX {

namespace {

    constexpr auto messagePattern = "%{time yyyy-MM-dd hh:mm:ss:zzz} [ %{type} %{category} %{file}:%{line} ]"
                                    "%{if-debug}\t[ %{function} ]%{endif}:\t%{message}";
    constexpr qint64 rotationMessageCount = 50000;
    constexpr int flushLineCount = 10;
    // The memory for formatting lines that each thread keeps.
    constexpr qsizetype keptLineCapacity = 64 * 1024;
    constexpr qint64 permanentDeleteLogSize = 10240;
    constexpr qint64 compressionChunkSize = 1048576;
    constexpr auto permanentDeleteCategory = "stratovel.log.permanent";
    // Some microseconds of watching the lock before a waiting thread goes to
    // sleep on it; longer only burns a core that others may need.
    constexpr int spinLimit = 300;

    QtMessageHandler previousHandler = nullptr;

    // How often the calling thread holds the logger's lock right now.
    thread_local int lockDepth = 0;

    // The memory in which a thread formats its lines, kept from line to line.
    struct ThreadLineBuffer
    {
        QByteArray bytes;
        bool inUse = false;
        ~ThreadLineBuffer();
    };
    // Set once the thread's buffer is destroyed at thread exit: messages
    // logged after that (by later clean-up of the thread) must not touch it.
    // Trivially destructible, so it stays valid until the thread is gone.
    thread_local bool threadLineBufferGone = false;
    ThreadLineBuffer::~ThreadLineBuffer()
    {
        threadLineBufferGone = true;
    }
    thread_local ThreadLineBuffer threadLineBuffer;

    void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        Logger::instance()->doLog(type, context, message);
    }

    void pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    QLatin1StringView typeName(QtMsgType type)
    {
        switch (type) {
        case QtDebugMsg:
            return QLatin1StringView("debug");
        case QtInfoMsg:
            return QLatin1StringView("info");
        case QtWarningMsg:
            return QLatin1StringView("warning");
        case QtCriticalMsg:
            return QLatin1StringView("critical");
        case QtFatalMsg:
            return QLatin1StringView("fatal");
        }
        return {};
    }

    // The local time as "yyyy-MM-dd hh:mm:ss:zzz", 23 characters. Turning
    // seconds into a calendar time is the costly part, so each thread keeps the
    // text of the current second.
    void writeTime(char *text)
    {
        struct Cache
        {
            time_t second = -1;
            char text[24] = {};
        };
        thread_local Cache cache;

        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_sec != cache.second) {
            tzset();
            tm local;
            localtime_r(&now.tv_sec, &local);
            std::snprintf(cache.text, sizeof(cache.text), "%04d-%02d-%02d %02d:%02d:%02d:", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
            cache.second = now.tv_sec;
        }
        const int millis = int(now.tv_nsec / 1000000);
        std::memcpy(text, cache.text, 20);
        text[20] = char('0' + millis / 100);
        text[21] = char('0' + millis / 10 % 10);
        text[22] = char('0' + millis % 10);
    }

    void appendTime(QString &line)
    {
        char text[23];
        writeTime(text);
        line.append(QLatin1StringView(text, 23));
    }

    // Text given as Latin-1 (category and file names), as UTF-8.
    char *putLatin1(char *out, QLatin1StringView text)
    {
        // Names are nearly always ASCII, which is the same in both: checked
        // eight bytes at a time and copied at once.
        const char *data = text.data();
        const qsizetype size = text.size();
        std::uint64_t high = 0;
        qsizetype i = 0;
        for (; i + 8 <= size; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, data + i, 8);
            high |= word;
        }
        for (; i < size; ++i) {
            high |= static_cast<unsigned char>(data[i]);
        }
        if ((high & 0x8080808080808080ull) == 0) {
            std::memcpy(out, data, size_t(size));
            return out + size;
        }
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x80) {
                *out++ = c;
            } else {
                *out++ = char(0xc0 | (byte >> 6));
                *out++ = char(0x80 | (byte & 0x3f));
            }
        }
        return out;
    }

    char *putNumber(char *out, int number)
    {
        char digits[16];
        char *end = digits + sizeof(digits);
        char *p = end;
        const bool negative = number < 0;
        unsigned value = negative ? 0u - unsigned(number) : unsigned(number);
        do {
            *--p = char('0' + value % 10);
            value /= 10;
        } while (value);
        if (negative) {
            *--p = '-';
        }
        std::memcpy(out, p, size_t(end - p));
        return out + (end - p);
    }

    void appendNumber(QString &line, int number)
    {
        char digits[16];
        line.append(QLatin1StringView(digits, putNumber(digits, number) - digits));
    }

    // Qt shortens a function signature to its qualified name before printing
    // it. That rule is Qt's own, so Qt applies it: the function part is cut
    // out of a line Qt formats for an empty message.
    QString cleanedFunctionNameUncached(const char *function)
    {
        const QMessageLogContext probe("", 0, function, "");
        const QString text = qFormatLogMessage(QtDebugMsg, probe, QString());
        const qsizetype start = text.indexOf(u"]\t[ ");
        const qsizetype end = text.lastIndexOf(u" ]:\t");
        return start >= 0 && end >= start + 4 ? text.mid(start + 4, end - start - 4) : QString::fromLatin1(function);
    }

    // The same, once per function and thread.
    QString cleanedFunctionName(const char *function)
    {
        if (!function) {
            return QStringLiteral("unknown");
        }
        // Like the line buffer, the cache is gone for messages logged late in
        // the thread's clean-up; those pay for Qt's formatting each time.
        thread_local bool cacheGone = false;
        struct Cache : std::unordered_map<const char *, std::pair<std::string, QString>>
        {
            ~Cache() { cacheGone = true; }
        };
        if (cacheGone) {
            return cleanedFunctionNameUncached(function);
        }
        thread_local Cache cache;
        const auto found = cache.find(function);
        if (found != cache.end() && found->second.first == function) {
            return found->second.second;
        }

        const QString cleaned = cleanedFunctionNameUncached(function);
        // Names normally come from string literals; a process that builds them on
        // the fly must not grow the cache without end.
        if (cache.size() >= 4096) {
            cache.clear();
        }
        cache[function] = {std::string(function), cleaned};
        return cleaned;
    }

    // The line and its line feed as UTF-8, in one allocation.
    QByteArray encodeLine(const QString &line)
    {
        QByteArray bytes(line.size() * 3 + 1, Qt::Uninitialized);
        QStringEncoder encoder(QStringEncoder::Utf8);
        char *end = encoder.appendToBuffer(bytes.data(), line);
        *end++ = '\n';
        bytes.truncate(end - bytes.constData());
        return bytes;
    }

    // The same as target.append(bytes), without QByteArray's general insertion
    // path: this runs twice for every line, under the lock.
    void appendBytes(QByteArray &target, const QByteArray &bytes)
    {
        const qsizetype size = target.size();
        target.resize(size + bytes.size());
        std::memcpy(target.data() + size, bytes.constData(), size_t(bytes.size()));
    }

    // Hands all the bytes to the file and empties the buffer, keeping its
    // memory. Lines that cannot be written are dropped: there is nowhere to
    // report that.
    void writeOut(int fd, QByteArray &buffer)
    {
        for (qsizetype done = 0; done < buffer.size();) {
            const ssize_t written = ::write(fd, buffer.constData() + done, size_t(buffer.size() - done));
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                break;
            }
            done += written;
        }
        buffer.resize(0);
    }

    bool compressLogFile(const QString &sourcePath, const QString &targetPath)
    {
        QFile source(sourcePath);
        if (!source.open(QIODevice::ReadOnly)) {
            return false;
        }
        const int fd = static_cast<int>(Platform::createPrivateFile(targetPath));
        if (fd < 0) {
            return false;
        }
        gzFile target = gzdopen(fd, "wb");
        if (!target) {
            ::close(fd);
            return false;
        }
        if (source.atEnd()) {
            return gzclose(target) == Z_OK;
        }
        QByteArray buffer(compressionChunkSize, Qt::Uninitialized);
        while (true) {
            const qint64 read = source.read(buffer.data(), buffer.size());
            if (read < 0 || gzwrite(target, buffer.constData(), unsigned(read)) < read) {
                gzclose(target);
                return false;
            }
            if (source.atEnd()) {
                // The last bytes reach the file only when it is closed: a failure
                // there leaves a truncated copy, and the original must then stay.
                return gzclose(target) == Z_OK;
            }
        }
    }

} // namespace

// Takes the logger's lock and keeps count of the calling thread's hold on it.
class Logger::Locker
{
public:
    enum Mode {
        Block,
        // Watches the lock for a while before going to sleep on it: the holder
        // usually lets go within microseconds, and sleeping costs both threads a
        // system call and a context switch.
        Spin,
    };

    explicit Locker(Logger *logger, Mode mode = Block)
        : _logger(logger)
    {
        bool locked = false;
        if (mode == Spin && lockDepth == 0) {
            for (int spins = 0; spins < spinLimit && !locked; ++spins) {
                // The flag is read, not the lock tried, while the lock is busy:
                // trying it pulls it away from the thread that holds it.
                locked = !_logger->_lockBusy.load(std::memory_order_relaxed) && _logger->_mutex.tryLock();
                if (!locked) {
                    pause();
                }
            }
        }
        if (!locked) {
            _logger->_mutex.lock();
        }
        if (lockDepth++ == 0) {
            _logger->_lockBusy.store(true, std::memory_order_relaxed);
        }
    }
    ~Locker()
    {
        if (--lockDepth == 0) {
            _logger->_lockBusy.store(false, std::memory_order_relaxed);
        }
        _logger->_mutex.unlock();
    }
    Locker(const Locker &) = delete;
    Locker &operator=(const Locker &) = delete;

private:
    Logger *_logger;
};

Logger *Logger::instance()
{
    // On the heap, away from the guard of this static that every message
    // reads; destroyed at exit like a static object.
    static Logger *const logger = [] {
        auto created = new Logger;
        std::atexit([] { delete instance(); });
        return created;
    }();
    return logger;
}

Logger::Logger(QObject *parent)
    : QObject(parent)
{
    qSetMessagePattern(QString::fromLatin1(messagePattern));
    // Qt lets this variable override the pattern; then Qt formats every line.
    _qtFormatting = !qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN");
    previousHandler = qInstallMessageHandler(messageHandler);
}

Logger::~Logger()
{
    {
        Locker lock(this);
        flushNoLock();
    }
    qInstallMessageHandler(nullptr);
}

QString Logger::formatLine(QtMsgType type, const QMessageLogContext &context, const QString &message) const
{
    if (_qtFormatting) {
        return qFormatLogMessage(type, context, message);
    }
    // The same text as Qt's formatting of the message pattern, built without
    // Qt's general date formatting, which costs more than the rest of a line.
    const QLatin1StringView category(context.category);
    const QLatin1StringView file(context.file ? context.file : "unknown");
    const QString function = type == QtDebugMsg ? cleanedFunctionName(context.function) : QString();

    QString line;
    line.reserve(23 + 3 + 9 + category.size() + 1 + file.size() + 12 + 4 + function.size() + 4 + message.size());
    appendTime(line);
    line.append(QLatin1StringView(" [ "));
    line.append(typeName(type));
    line.append(QLatin1Char(' '));
    line.append(category);
    line.append(QLatin1Char(' '));
    line.append(file);
    line.append(QLatin1Char(':'));
    appendNumber(line, context.line);
    line.append(QLatin1StringView(" ]"));
    if (type == QtDebugMsg) {
        line.append(QLatin1StringView("\t[ "));
        line.append(function);
        line.append(QLatin1StringView(" ]"));
    }
    line.append(QLatin1StringView(":\t"));
    line.append(message);
    return line;
}

void Logger::formatEncodedLine(QtMsgType type, const QMessageLogContext &context, const QString &message, QByteArray &bytes) const
{
    // The bytes of encodeLine(formatLine(...)), written as UTF-8 at once.
    const QLatin1StringView category(context.category);
    const QLatin1StringView file(context.file ? context.file : "unknown");
    const QString function = type == QtDebugMsg ? cleanedFunctionName(context.function) : QString();
    const QLatin1StringView typeText = typeName(type);

    bytes.resize(23 + 3 + typeText.size() + 1 + 2 * category.size() + 1 + 2 * file.size() + 1 + 11 + 2 + 4 + 3 * function.size() + 2
        + 2 + 3 * message.size() + 1);
    char *out = bytes.data();
    const auto put = [&out](QLatin1StringView text) {
        std::memcpy(out, text.data(), size_t(text.size()));
        out += text.size();
    };
    writeTime(out);
    out += 23;
    put(QLatin1StringView(" [ "));
    put(typeText);
    *out++ = ' ';
    out = putLatin1(out, category);
    *out++ = ' ';
    out = putLatin1(out, file);
    *out++ = ':';
    out = putNumber(out, context.line);
    put(QLatin1StringView(" ]"));
    if (type == QtDebugMsg) {
        put(QLatin1StringView("\t[ "));
        // Followed by more text: a broken surrogate at its end is replaced here.
        QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
        out = encoder.appendToBuffer(out, function);
        put(QLatin1StringView(" ]"));
    }
    put(QLatin1StringView(":\t"));
    QStringEncoder encoder(QStringEncoder::Utf8);
    out = encoder.appendToBuffer(out, message);
    *out++ = '\n';
    bytes.truncate(out - bytes.constData());
}

void Logger::doLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Formatting and encoding happen before the lock, so that the lock covers
    // only the file work. The line as text is only built for the log window
    // (and when Qt formats it); otherwise the bytes are written directly, into
    // memory this thread keeps for its lines: a line then costs no allocation.
    // A message logged while a line is being handled (from within the logger)
    // gets memory of its own, and the memory of an exceptionally long line is
    // not kept.
    ThreadLineBuffer *const threadBuffer = threadLineBufferGone ? nullptr : &threadLineBuffer;
    const bool useThreadBuffer = threadBuffer && !threadBuffer->inUse;
    QByteArray ownBytes;
    QByteArray &bytes = useThreadBuffer ? threadBuffer->bytes : ownBytes;
    struct Release
    {
        ThreadLineBuffer *buffer;
        ~Release()
        {
            if (buffer) {
                if (buffer->bytes.capacity() > keptLineCapacity) {
                    buffer->bytes = QByteArray();
                }
                buffer->inUse = false;
            }
        }
    } release{useThreadBuffer ? threadBuffer : nullptr};
    if (useThreadBuffer) {
        threadBuffer->inUse = true;
    }

    QString line;
    if (_qtFormatting || _windowConnections.load(std::memory_order_relaxed) > 0) {
        line = formatLine(type, context, message);
        bytes = encodeLine(line);
    } else {
        formatEncodedLine(type, context, message, bytes);
    }

    bool write = false;
    bool waitForWrite = false;
    bool compress = false;
    {
        Locker lock(this, Locker::Spin);
        const bool flush = handleLineNoLock(type, context, message, bytes);
        // The system call that hands the lines to the file runs after the lock
        // is released, so that other threads go on with their lines meanwhile;
        // a thread waiting for another's write to end does not hold them up.
        if (flush && _logOpen) {
            queueLinesNoLock();
            write = true;
            // A line flushed for its own sake is in the file when this returns;
            // a routine group may be written by the thread writing right now.
            waitForWrite = _doFileFlush || (type != QtDebugMsg && type != QtInfoMsg);
        }
        compress = _compressionsPending;
    }
    if (write) {
        writeQueued(waitForWrite);
    }
    if (compress) {
        compressPending();
    }

    if (!line.isNull()) {
        Q_EMIT logWindowLog(line);
    }
}

void Logger::connectNotify(const QMetaMethod &signal)
{
    if (signal == QMetaMethod::fromSignal(&Logger::logWindowLog)) {
        _windowConnections.fetch_add(1, std::memory_order_relaxed);
    }
}

void Logger::disconnectNotify(const QMetaMethod &signal)
{
    // Qt names the signal of every connection it removes, also when the
    // receiver is destroyed. Only a disconnection of all signals at once comes
    // without a name; the count then stays, which costs a line built as text
    // for nobody, never a line missing from a window.
    if (signal == QMetaMethod::fromSignal(&Logger::logWindowLog)) {
        _windowConnections.fetch_sub(1, std::memory_order_relaxed);
    }
}

bool Logger::handleLineNoLock(QtMsgType type, const QMessageLogContext &context, const QString &message, const QByteArray &bytes)
{
    if (_rotationCounter >= rotationMessageCount && !_logFile.fileName().isEmpty()) {
        _rotationCounter = 0;
        // Without a log folder there is no next file to go to, so the file in
        // use is kept rather than closed for good.
        if (!_logDirectory.isEmpty()) {
            closeNoLock();
            enterNextLogFileNoLock(QStringLiteral("stratovel.log"), Log);
        }
    }
    ++_rotationCounter;

    _crashLogIndex = (_crashLogIndex + 1) % int(_crashLog.size());
    // Copied into the slot's own memory: sharing the line would leave it to be
    // freed by whichever thread overwrites the slot, and memory freed across
    // threads makes the allocator a point of contention. For the same reason
    // the main log's buffer copies the bytes rather than sharing them.
    QByteArray &slot = _crashLog[_crashLogIndex];
    slot.resize(0);
    appendBytes(slot, bytes);

    bool flush = false;
    if (_logOpen) {
        appendBytes(_logBuffer, bytes);
        ++_linesCounter;
        flush = _doFileFlush || _linesCounter >= flushLineCount || type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
    }

    if (_deleteLogOpen && context.category && std::strcmp(context.category, permanentDeleteCategory) == 0) {
        _permanentDeleteLogFile.write(bytes);
        _permanentDeleteLogFile.flush();
        if (_permanentDeleteLogFile.size() > permanentDeleteLogSize) {
            enterNextLogFileNoLock(QStringLiteral("permanent_delete.log"), DeleteLog);
        }
    }

    if (type == QtFatalMsg) {
        dumpCrashLog();
        closeNoLock();
        if (previousHandler) {
            previousHandler(type, context, message);
        }
        return false;
    }
    return flush;
}

QString Logger::logFile() const
{
    QMutexLocker lock(&_mutex);
    return _logFile.fileName();
}

void Logger::setLogFile(const QString &name)
{
    Locker lock(this);
    setLogFileNoLock(name);
}

void Logger::setPermanentDeleteLogFile(const QString &name)
{
    Locker lock(this);
    setPermanentDeleteLogFileNoLock(name);
}

bool Logger::isLoggingToFile() const
{
    QMutexLocker lock(&_mutex);
    return _logOpen;
}

QString Logger::logDir() const
{
    QMutexLocker lock(&_mutex);
    return _logDirectory;
}

void Logger::setLogDir(const QString &dir)
{
    Locker lock(this);
    _logDirectory = dir;
}

void Logger::setLogExpire(int expire)
{
    Locker lock(this);
    _logExpire = expire;
}

void Logger::setLogFlush(bool flush)
{
    Locker lock(this);
    _doFileFlush = flush;
}

bool Logger::logDebug() const
{
    return _logDebug;
}

void Logger::setLogDebug(bool debug)
{
    const QSet<QString> rules{QStringLiteral("stratovel.*.debug=true")};
    if (debug) {
        addLogRule(rules);
    } else {
        removeLogRule(rules);
    }
    _logDebug = debug;
}

void Logger::setLogRules(const QSet<QString> &rules)
{
    _logRules = rules;
    QString text;
    for (const auto &rule : rules) {
        text += rule + QLatin1Char('\n');
    }
    qDebug() << text;
    QLoggingCategory::setFilterRules(text);
}

void Logger::addLogRule(const QSet<QString> &rules)
{
    setLogRules(_logRules + rules);
}

void Logger::removeLogRule(const QSet<QString> &rules)
{
    setLogRules(_logRules - rules);
}

void Logger::enterNextLogFile(const QString &baseFileName, FHX::Logger::LogType type)
{
    bool compress = false;
    {
        Locker lock(this);
        enterNextLogFileNoLock(baseFileName, type);
        compress = _compressionsPending;
    }
    if (compress) {
        compressPending();
    }
}

QString Logger::temporaryFolderLogDirPath() const
{
    const QString base = Platform::userRuntimeDir();
    return base.isEmpty() ? QString() : base + QStringLiteral("/Tessarine-logdir");
}

void Logger::setupTemporaryFolderLogDir()
{
    const QString dir = temporaryFolderLogDirPath();
    if (dir.isEmpty()) {
        return;
    }
    // It lies in the user's private runtime folder; what is there must still be
    // a real folder of ours before logs go into it.
    if (!Platform::ensurePrivateDir(dir)) {
        return;
    }
    setLogDebug(true);
    Locker lock(this);
    _logExpire = 4;
    _logDirectory = dir;
    _temporaryFolderLogDir = true;
}

void Logger::disableTemporaryFolderLogDir()
{
    {
        Locker lock(this);
        if (!_temporaryFolderLogDir) {
            return;
        }
    }
    enterNextLogFile(QStringLiteral("stratovel.log"), Log);
    Locker lock(this);
    _logDirectory.clear();
    _temporaryFolderLogDir = false;
}

void Logger::postGuiLog(const QString &title, const QString &message)
{
    Q_EMIT guiLog(title, message);
}

void Logger::postGuiMessage(const QString &title, const QString &message)
{
    Q_EMIT guiMessage(title, message);
}

void Logger::flush()
{
    Locker lock(this);
    flushNoLock();
}

void Logger::flushNoLock()
{
    if (_logOpen) {
        // After any write still under way, and before the file may be closed:
        // what is queued belongs to the file open now.
        queueLinesNoLock();
        writeQueued(true);
    }
    _linesCounter = 0;
}

void Logger::queueLinesNoLock()
{
    const std::lock_guard<std::mutex> queueLock(_queueMutex);
    if (_writeQueue.isEmpty()) {
        _writeQueue.swap(_logBuffer);
    } else {
        _writeQueue.append(_logBuffer);
        _logBuffer.resize(0);
    }
    _writeQueueHandle = _logFile.handle();
    _linesCounter = 0;
}

void Logger::writeQueued(bool wait)
{
    // Whoever holds the write lock writes everything queued, in the order it
    // was queued. A thread that does not wait leaves its lines to the holder,
    // which looks at the queue once more after letting go of the lock, so no
    // lines are left behind.
    std::unique_lock<std::mutex> writeLock(_writeMutex, std::defer_lock);
    if (wait) {
        writeLock.lock();
    } else if (!writeLock.try_lock()) {
        return;
    }
    while (true) {
        int handle = -1;
        {
            const std::lock_guard<std::mutex> queueLock(_queueMutex);
            _writeBuffer.swap(_writeQueue);
            handle = _writeQueueHandle;
        }
        if (!_writeBuffer.isEmpty()) {
            writeOut(handle, _writeBuffer);
            continue;
        }
        writeLock.unlock();
        bool queued = false;
        {
            const std::lock_guard<std::mutex> queueLock(_queueMutex);
            queued = !_writeQueue.isEmpty();
        }
        if (!queued || !writeLock.try_lock()) {
            return;
        }
    }
}

void Logger::closeNoLock()
{
    if (_logOpen) {
        flushNoLock();
        _logFile.close();
        _logOpen = false;
    }
}

void Logger::dumpCrashLog()
{
    const QString base = Platform::userRuntimeDir();
    const QString path = base.isEmpty() ? QString() : base + QStringLiteral("/Tessarine-crash.log");
    const int fd = path.isEmpty() ? -1 : static_cast<int>(Platform::createPrivateFile(path));
    if (fd >= 0) {
        QByteArray text;
        for (int i = 1; i <= int(_crashLog.size()); ++i) {
            const QByteArray &slot = _crashLog[(_crashLogIndex + i) % _crashLog.size()];
            // Each stored line ends in its line feed; a slot never filled is an empty line.
            text += slot.isEmpty() ? QByteArray("\n") : slot;
        }
        writeOut(fd, text);
        ::close(fd);
    }
    // Qt sends messages that a handler emits itself to standard error, so this
    // line is handed to the logger directly to reach the files as well.
    if (QLoggingCategory::defaultCategory()->isDebugEnabled()) {
        const QMessageLogContext context(__FILE__, __LINE__, Q_FUNC_INFO, "default");
        doLog(QtDebugMsg, context, QStringLiteral("crash log written in \"%1\"").arg(path));
    }
}

bool Logger::openLogFileNoLock(QFile &file, const QString &name)
{
    bool opened = false;
    if (name == QLatin1String("-")) {
        file.setFileName(QString());
        opened = file.open(stdout, QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
    } else {
        file.setFileName(name);
        opened = file.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Logs can hold paths, names and server replies: readable by the user
        // only, also when an older file of that name had other bits. Devices and
        // pipes named as log file are left as they are.
        if (opened) {
            Platform::makeOpenFilePrivate(file.handle());
        }
    }
    if (opened) {
        _openErrorReported = false;
    } else if (!_openErrorReported) {
        // One notice until the next successful open, not one per attempt.
        _openErrorReported = true;
        postGuiMessage(tr("Error"),
            tr("<nobr>File \"%1\"<br/>cannot be opened for writing.<br/><br/>"
               "The log output <b>cannot</b> be saved!</nobr>")
                .arg(name));
    }
    return opened;
}

void Logger::setLogFileNoLock(const QString &name)
{
    // Opening the file again would empty it: a later start of the program
    // hands its options to this one, and must not cut the log it writes.
    if (_logOpen && !name.isEmpty() && name != QLatin1String("-") && name == _logFile.fileName()) {
        return;
    }
    closeNoLock();
    _logBuffer.resize(0);
    _logOpen = !name.isEmpty() && openLogFileNoLock(_logFile, name);
}

void Logger::setPermanentDeleteLogFileNoLock(const QString &name)
{
    _permanentDeleteLogFile.close();
    _deleteLogOpen = !name.isEmpty() && openLogFileNoLock(_permanentDeleteLogFile, name);
}

void Logger::enterNextLogFileNoLock(const QString &baseFileName, LogType type)
{
    if (_logDirectory.isEmpty()) {
        return;
    }
    QDir dir(_logDirectory);
    if (!dir.exists()) {
        dir.mkpath(QStringLiteral("."));
    }

    const QDateTime now = QDateTime::currentDateTime();
    QString newLogName = QLocale::c().toString(now, QStringLiteral("yyyyMMdd_HHmm")) + QStringLiteral("_%1").arg(baseFileName);

    const auto filters = QDir::Files | QDir::CaseSensitive;
    const QFileInfoList oldFiles = dir.entryInfoList(
        {QStringLiteral("*fernhold.log.*"), QStringLiteral("*%1.*").arg(baseFileName)}, filters, QDir::Name);

    if (_logExpire > 0) {
        const qint64 expireSeconds = qint64(_logExpire) * 3600;
        for (const QFileInfo &oldFile : oldFiles) {
            if (oldFile.lastModified().addSecs(expireSeconds) < now) {
                QFile::remove(oldFile.absoluteFilePath());
            }
        }
    }

    const QRegularExpression sequencePattern(
        QRegularExpression::anchoredPattern(QRegularExpression::escape(newLogName) + QStringLiteral("\\.(\\d+).*")));
    int maxSequence = -1;
    const QStringList sameMinute = dir.entryList({newLogName + QStringLiteral(".*")}, filters, QDir::Name);
    for (const QString &name : sameMinute) {
        const QRegularExpressionMatch match = sequencePattern.match(name);
        bool ok = false;
        const int sequence = match.hasMatch() ? match.captured(1).toInt(&ok) : -1;
        if (ok) {
            maxSequence = qMax(maxSequence, sequence);
        }
    }
    newLogName += QLatin1Char('.') + QString::number(maxSequence + 1);

    QString previousLog;
    if (type == Log) {
        previousLog = _logFile.fileName();
        setLogFileNoLock(dir.filePath(newLogName));
    } else {
        previousLog = _permanentDeleteLogFile.fileName();
        setPermanentDeleteLogFileNoLock(dir.filePath(newLogName));
    }

    // The first file of a process takes over compressing what an earlier run
    // left behind uncompressed.
    if (previousLog.isEmpty() && !oldFiles.isEmpty() && !oldFiles.last().fileName().endsWith(QLatin1String(".gz"))) {
        previousLog = oldFiles.last().absoluteFilePath();
    }
    if (!previousLog.isEmpty()) {
        _pendingCompressions.append({previousLog, previousLog + QStringLiteral(".gz")});
        _compressionsPending = true;
    }
}

void Logger::compressPending()
{
    QList<Compression> compressions;
    {
        Locker lock(this);
        compressions.swap(_pendingCompressions);
        _compressionsPending = false;
    }
    for (const auto &[source, target] : std::as_const(compressions)) {
        if (compressLogFile(source, target)) {
            QFile::remove(source);
        } else {
            QFile::remove(target);
        }
    }
}

} // namespace FHX
