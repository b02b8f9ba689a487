// Messages of this file carry their source file, line and function, which the
// logger writes into every line.
#ifndef QT_MESSAGELOGCONTEXT
#define QT_MESSAGELOGCONTEXT
#endif

#include "config/logger.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QLoggingCategory>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <zlib.h>

#include <sys/stat.h>
#include <memory>
#include <thread>
#include <vector>

using namespace FHX;

Q_LOGGING_CATEGORY(lcTest, "stratovel.test.logger", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPermanent, "stratovel.log.permanent", QtInfoMsg)
Q_LOGGING_CATEGORY(lcThreads, "stratovel.test.threads", QtInfoMsg)

namespace {

const QRegularExpression logFileName(QStringLiteral("^(\\d{8}_\\d{4})_(.+)\\.(\\d+)(\\.gz)?$"));

QByteArray readAllOf(const QString &path)
{
    if (!path.endsWith(QLatin1String(".gz"))) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QByteArray content;
    gzFile file = gzopen(QFile::encodeName(path).constData(), "rb");
    if (!file) {
        return content;
    }
    char buffer[65536];
    int read = 0;
    while ((read = gzread(file, buffer, sizeof(buffer))) > 0) {
        content.append(buffer, read);
    }
    gzclose(file);
    return content;
}

QStringList readLines(const QString &path)
{
    QStringList lines = QString::fromUtf8(readAllOf(path)).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// The log files of a folder in the order they were started: by minute, then by
// sequence number (which a plain name sort gets wrong from 10 on).
QStringList logFiles(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files);
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const auto ma = logFileName.match(a);
        const auto mb = logFileName.match(b);
        if (ma.captured(1) != mb.captured(1)) {
            return ma.captured(1) < mb.captured(1);
        }
        return ma.captured(3).toInt() < mb.captured(3).toInt();
    });
    for (auto &name : names) {
        name = QDir(folder).filePath(name);
    }
    return names;
}

int mode(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QString minuteNow()
{
    return QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyyMMdd_HHmm"));
}

struct ChildResult
{
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

// The second argument is always the child's folder, which is also where it runs.
ChildResult runChild(const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(arguments.value(1));
    child.start(QStringLiteral(LOGGER_CHILD_PATH), arguments);
    ChildResult result;
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
    }
    result.status = child.exitStatus();
    result.exitCode = child.exitCode();
    result.output = child.readAllStandardOutput();
    result.errors = child.readAllStandardError();
    return result;
}

void setAge(const QString &path, int hours)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-qint64(hours) * 3600), QFileDevice::FileModificationTime));
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

namespace {
// Logs from its destructor, as clean-up at the end of a thread may.
struct LogsWhenDestroyed
{
    bool armed = false;
    ~LogsWhenDestroyed()
    {
        if (armed) {
            qCInfo(lcTest) << "last words";
            // A debug line names its function, which the logger looks up in
            // what it keeps for the thread as well.
            const QMessageLogContext context(__FILE__, __LINE__, Q_FUNC_INFO, "stratovel.test.logger");
            FHX::Logger::instance()->doLog(QtDebugMsg, context, QStringLiteral("last details"));
        }
    }
};
thread_local LogsWhenDestroyed lastWords;
} // namespace

class TestLogger : public QObject
{
    Q_OBJECT

private:
    Logger *logger = nullptr;
    QTemporaryDir runtimeDir;

private Q_SLOTS:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The crash log and the temporary log folder belong in the user's
        // runtime folder; this one is the test's own.
        QVERIFY(runtimeDir.isValid());
        QVERIFY(QFile::setPermissions(runtimeDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
        logger = Logger::instance();
    }

    void cleanup()
    {
        logger->setLogFile(QString());
        logger->setPermanentDeleteLogFile(QString());
        logger->setLogDir(QString());
        logger->setLogExpire(0);
        logger->setLogFlush(false);
    }

    void lineFormat_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("function");
        QTest::addColumn<QByteArray>("category");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");

        const QByteArray file = "src/libsync/folder.cpp";
        const QByteArray function = "void FHX::Folder::slotSyncFinished(const FHX::SyncResult&) const";
        const QByteArray category = "stratovel.gui.folder";
        QTest::newRow("an info line has type, category, file and line")
            << int(QtInfoMsg) << file << function << category << QStringLiteral("sync finished")
            << QStringLiteral(" [ info stratovel.gui.folder src/libsync/folder.cpp:42 ]:\tsync finished");
        QTest::newRow("a debug line names the function as well")
            << int(QtDebugMsg) << file << function << category << QStringLiteral("details")
            << QStringLiteral(" [ debug stratovel.gui.folder src/libsync/folder.cpp:42 ]\t[ FHX::Folder::slotSyncFinished ]:\tdetails");
        QTest::newRow("a warning line")
            << int(QtWarningMsg) << file << function << category << QStringLiteral("disk full")
            << QStringLiteral(" [ warning stratovel.gui.folder src/libsync/folder.cpp:42 ]:\tdisk full");
        QTest::newRow("a critical line")
            << int(QtCriticalMsg) << file << function << category << QStringLiteral("ASSERT: x")
            << QStringLiteral(" [ critical stratovel.gui.folder src/libsync/folder.cpp:42 ]:\tASSERT: x");
        QTest::newRow("a message with a line break spans two lines")
            << int(QtInfoMsg) << file << function << category << QStringLiteral("first\nsecond Grüße")
            << QStringLiteral(" [ info stratovel.gui.folder src/libsync/folder.cpp:42 ]:\tfirst\nsecond Grüße");
        QTest::newRow("a message without source says so")
            << int(QtDebugMsg) << QByteArray() << QByteArray() << QByteArray() << QStringLiteral("bare")
            << QStringLiteral(" [ debug  unknown:0 ]\t[ unknown ]:\tbare");
        QTest::newRow("Latin-1 names and characters beyond the basic plane are written as UTF-8")
            << int(QtDebugMsg) << QByteArray("src/caf\xE9.cpp") << QByteArray("void FHX::caf\xE9()") << QByteArray("stratovel.caf\xE9")
            << QStringLiteral("emoji \U0001F600")
            << QStringLiteral(" [ debug stratovel.caf\u00E9 src/caf\u00E9.cpp:42 ]\t[ FHX::caf\u00E9 ]:\temoji \U0001F600");
    }

    void lineFormat()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, function);
        QFETCH(QByteArray, category);
        QFETCH(QString, message);
        QFETCH(QString, expected);

        const QMessageLogContext context(file.isNull() ? nullptr : file.constData(), file.isNull() ? 0 : 42,
            function.isNull() ? nullptr : function.constData(), category.isNull() ? nullptr : category.constData());
        QStringList lines;
        auto connection = connect(logger, &Logger::logWindowLog, this, [&lines](const QString &line) { lines.append(line); });
        const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
        logger->doLog(QtMsgType(type), context, message);
        const QDateTime after = QDateTime::currentDateTime().addMSecs(1);
        disconnect(connection);

        QCOMPARE(lines.size(), 1);
        const QString line = lines.first();
        QCOMPARE(line.mid(23), expected);
        // Exactly what Qt's own formatting of the pattern gives.
        QCOMPARE(line.mid(23), qFormatLogMessage(QtMsgType(type), context, message).mid(23));
        const QDateTime stamp = QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"));
        QVERIFY2(stamp.isValid() && stamp >= before && stamp <= after, qPrintable(line.left(23)));

        // With no log window listening, the file gets the same line.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("format.log"));
        logger->setLogFile(path);
        logger->doLog(QtMsgType(type), context, message);
        logger->setLogFile(QString());
        const QByteArray written = readAllOf(path);
        QCOMPARE(written.mid(23), expected.toUtf8() + '\n');
    }

    // The log window gets every line while any connection to it stands, however
    // the others ended.
    void windowGetsLinesWhileConnected_data()
    {
        QTest::addColumn<QString>("endOfOther");
        QTest::newRow("another window disconnected") << QStringLiteral("disconnected");
        QTest::newRow("another window's receiver destroyed") << QStringLiteral("destroyed");
        QTest::newRow("all signals disconnected from another receiver") << QStringLiteral("all signals");
    }

    void windowGetsLinesWhileConnected()
    {
        QFETCH(QString, endOfOther);
        QStringList kept;
        QStringList other;
        auto otherReceiver = std::make_unique<QObject>();
        const auto otherConnection
            = connect(logger, &Logger::logWindowLog, otherReceiver.get(), [&other](const QString &line) { other.append(line); });
        {
            QObject keptReceiver;
            connect(logger, &Logger::logWindowLog, &keptReceiver, [&kept](const QString &line) { kept.append(line); });
            if (endOfOther == QLatin1String("disconnected")) {
                disconnect(otherConnection);
            } else if (endOfOther == QLatin1String("destroyed")) {
                otherReceiver.reset();
            } else {
                disconnect(logger, nullptr, otherReceiver.get(), nullptr);
            }
            qCInfo(lcTest) << "for the window";
        }
        // The receiver that stayed is gone as well: no window listens now.
        qCInfo(lcTest) << "for nobody";

        QCOMPARE(kept.size(), 1);
        QVERIFY2(kept.first().endsWith(QStringLiteral(":\tfor the window")), qPrintable(kept.first()));
        QVERIFY(other.isEmpty());
    }

    void writesLinesOwnerOnly()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("direct.log"));
        writeFile(path, "an older log\n");
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));

        logger->setLogFile(path);
        QCOMPARE(logger->logFile(), path);
        QVERIFY(logger->isLoggingToFile());
        qCInfo(lcTest).noquote() << QStringLiteral("Grüße ✓");
        qCInfo(lcTest) << "second";
        logger->setLogFile(QString());
        QVERIFY(!logger->isLoggingToFile());
        QCOMPARE(logger->logFile(), path);

        const QByteArray content = readAllOf(path);
        QVERIFY(!content.startsWith("\xEF\xBB\xBF"));
        const QStringList lines = readLines(path);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).endsWith(QStringLiteral(":\tGrüße ✓")), qPrintable(lines.at(0)));
        QVERIFY(lines.at(1).endsWith(QStringLiteral(":\tsecond")));
        QCOMPARE(mode(path), 0600);
    }

    // A later start of the program hands its options to the running one,
    // which sets its log file again.
    void settingTheLogFileAgain_data()
    {
        QTest::addColumn<bool>("sameName");
        QTest::addColumn<QStringList>("firstLog");
        QTest::addColumn<QStringList>("secondLog");

        QTest::newRow("the open log's own name keeps its lines and goes on")
            << true << QStringList{QStringLiteral("before"), QStringLiteral("after")} << QStringList();
        QTest::newRow("another name starts that file anew") << false << QStringList{QStringLiteral("before")}
                                                             << QStringList{QStringLiteral("after")};
    }

    void settingTheLogFileAgain()
    {
        QFETCH(bool, sameName);
        QFETCH(QStringList, firstLog);
        QFETCH(QStringList, secondLog);

        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("first.log"));
        const QString second = dir.filePath(QStringLiteral("second.log"));
        writeFile(second, "an older log\n");
        logger->setLogFlush(true);
        logger->setLogFile(first);
        qCInfo(lcTest) << "before";
        logger->setLogFile(sameName ? first : second);
        QVERIFY(logger->isLoggingToFile());
        qCInfo(lcTest) << "after";
        logger->setLogFile(QString());

        const auto messages = [](const QString &path) {
            QStringList texts;
            for (const QString &line : readLines(path)) {
                texts.append(line.mid(line.lastIndexOf(QLatin1Char('\t')) + 1));
            }
            return texts;
        };
        QCOMPARE(messages(first), firstLog);
        if (!sameName) {
            QCOMPARE(messages(second), secondLog);
        }
    }

    void lineLoggedAsItsThreadEndsIsWritten()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ending.log"));
        logger->setLogFile(path);
        std::thread([] {
            // Made before the thread's first line, so that it is destroyed
            // after what the logger keeps for that thread.
            lastWords.armed = true;
            qCInfo(lcTest) << "first words";
            const QMessageLogContext context(__FILE__, __LINE__, Q_FUNC_INFO, "stratovel.test.logger");
            FHX::Logger::instance()->doLog(QtDebugMsg, context, QStringLiteral("first details"));
        }).join();
        logger->setLogFile(QString());

        const QStringList lines = readLines(path);
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines.at(0).endsWith(QStringLiteral(":\tfirst words")));
        QVERIFY(lines.at(1).endsWith(QStringLiteral(":\tfirst details")));
        QVERIFY(lines.at(2).endsWith(QStringLiteral(":\tlast words")));
        QVERIFY2(lines.at(3).contains(QStringLiteral("LogsWhenDestroyed ]:\tlast details")), qPrintable(lines.at(3)));
    }

    void flushGroups_data()
    {
        QTest::addColumn<bool>("flushSwitch");
        QTest::addColumn<int>("infoLines");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<int>("linesOnDisk");

        QTest::newRow("nine info lines wait in the buffer") << false << 9 << false << 0;
        QTest::newRow("the tenth info line writes all ten") << false << 10 << false << 10;
        QTest::newRow("a warning writes what was waiting") << false << 3 << true << 4;
        QTest::newRow("the flush switch writes every line") << true << 1 << false << 1;
    }

    void flushGroups()
    {
        QFETCH(bool, flushSwitch);
        QFETCH(int, infoLines);
        QFETCH(bool, warning);
        QFETCH(int, linesOnDisk);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("flush.log"));
        logger->setLogFlush(flushSwitch);
        logger->setLogFile(path);
        for (int i = 0; i < infoLines; ++i) {
            qCInfo(lcTest, "line %d", i);
        }
        if (warning) {
            qCWarning(lcTest, "warning");
        }
        QCOMPARE(readLines(path).size(), linesOnDisk);
    }

    void sequenceNumbersWithinOneMinute()
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            QTemporaryDir dir;
            logger->setLogDir(dir.path());
            const QString minute = minuteNow();
            QStringList started;
            for (int i = 0; i < 3; ++i) {
                logger->enterNextLogFile(QStringLiteral("seq.log"), Logger::Log);
                started.append(QFileInfo(logger->logFile()).fileName());
            }
            if (minuteNow() != minute) {
                continue; // the minute changed under the test
            }
            QCOMPARE(started, QStringList({minute + QStringLiteral("_seq.log.0"), minute + QStringLiteral("_seq.log.1"), minute + QStringLiteral("_seq.log.2")}));
            return;
        }
        QFAIL("the minute kept changing");
    }

    void sequenceNumberFollowsTheHighest_data()
    {
        QTest::addColumn<QString>("tenthSuffix");
        QTest::newRow("after 9 and 10 comes 11") << QString();
        QTest::newRow("a compressed 10 counts as well") << QStringLiteral(".gz");
    }

    void sequenceNumberFollowsTheHighest()
    {
        QFETCH(QString, tenthSuffix);
        QTemporaryDir dir;
        // For this minute and the next, in case the minute changes meanwhile.
        const QDateTime now = QDateTime::currentDateTime();
        for (const QDateTime &time : {now, now.addSecs(60)}) {
            const QString minute = QLocale::c().toString(time, QStringLiteral("yyyyMMdd_HHmm"));
            writeFile(dir.filePath(minute + QStringLiteral("_seq.log.9.gz")), "old");
            writeFile(dir.filePath(minute + QStringLiteral("_seq.log.10") + tenthSuffix), "old");
        }
        logger->setLogDir(dir.path());
        logger->enterNextLogFile(QStringLiteral("seq.log"), Logger::Log);
        QVERIFY2(QFileInfo(logger->logFile()).fileName().endsWith(QStringLiteral("_seq.log.11")), qPrintable(logger->logFile()));
    }

    void finishedFileIsCompressed()
    {
        QTemporaryDir dir;
        logger->setLogDir(dir.path());
        logger->enterNextLogFile(QStringLiteral("stratovel.log"), Logger::Log);
        const QString first = logger->logFile();
        for (int i = 0; i < 3; ++i) {
            qCInfo(lcTest, "compress me %d", i);
        }
        logger->enterNextLogFile(QStringLiteral("stratovel.log"), Logger::Log);

        QVERIFY(logger->logFile() != first);
        QVERIFY(!QFile::exists(first));
        const QStringList lines = readLines(first + QStringLiteral(".gz"));
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.at(2).endsWith(QStringLiteral(":\tcompress me 2")));
        QCOMPARE(mode(first + QStringLiteral(".gz")), 0600);
    }

    void failedCompressionKeepsTheLog()
    {
        QTemporaryDir dir;
        logger->setLogDir(dir.path());
        logger->enterNextLogFile(QStringLiteral("stratovel.log"), Logger::Log);
        const QString first = logger->logFile();
        // The compressed copy cannot be created where a folder is in the way.
        QVERIFY(QDir().mkdir(first + QStringLiteral(".gz")));
        qCWarning(lcTest, "keep me");
        logger->enterNextLogFile(QStringLiteral("stratovel.log"), Logger::Log);

        const QStringList lines = readLines(first);
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().endsWith(QStringLiteral(":\tkeep me")));
        QVERIFY(QFileInfo(first + QStringLiteral(".gz")).isDir());
    }

    void expiry_data()
    {
        QTest::addColumn<int>("expire");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("ageHours");
        QTest::addColumn<bool>("kept");

        const QString mainLog = QStringLiteral("20240101_0000_stratovel.log.0");
        QTest::newRow("expiry 0 keeps everything") << 0 << mainLog << 25 << true;
        QTest::newRow("a negative expiry keeps everything") << -5 << mainLog << 25 << true;
        QTest::newRow("an expired main log goes") << 24 << mainLog << 25 << false;
        QTest::newRow("an expired compressed main log goes") << 24 << mainLog + QStringLiteral(".gz") << 25 << false;
        QTest::newRow("an expired log of the older name goes") << 24 << QStringLiteral("20240101_0000_fernhold.log.3") << 25 << false;
        QTest::newRow("a younger main log stays") << 24 << mainLog << 23 << true;
        QTest::newRow("another file stays") << 24 << QStringLiteral("notes.txt") << 25 << true;
    }

    void expiry()
    {
        QFETCH(int, expire);
        QFETCH(QString, name);
        QFETCH(int, ageHours);
        QFETCH(bool, kept);

        QTemporaryDir dir;
        // A main log is open, so the new file compresses that one and leaves
        // the old file to the expiry alone.
        logger->setLogFile(dir.filePath(QStringLiteral("current.log")));
        const QString path = dir.filePath(name);
        writeFile(path, "old\n");
        setAge(path, ageHours);
        logger->setLogExpire(expire);
        logger->setLogDir(dir.path());
        logger->enterNextLogFile(QStringLiteral("stratovel.log"), Logger::Log);
        QCOMPARE(QFile::exists(path), kept);
    }

    void permanentDeleteLinesGoToBothLogs()
    {
        QTemporaryDir dir;
        const QString mainLog = dir.filePath(QStringLiteral("main.log"));
        const QString deleteLog = dir.filePath(QStringLiteral("deletes.log"));
        logger->setLogFile(mainLog);
        logger->setPermanentDeleteLogFile(deleteLog);
        qCInfo(lcPermanent, "removed A/a.txt");
        qCInfo(lcTest, "an ordinary line");
        logger->doLog(QtInfoMsg, QMessageLogContext(nullptr, 0, nullptr, nullptr), QStringLiteral("a line without category"));
        logger->setLogFile(QString());
        logger->setPermanentDeleteLogFile(QString());

        const QStringList deletes = readLines(deleteLog);
        QCOMPARE(deletes.size(), 1);
        QVERIFY(deletes.first().contains(QStringLiteral("[ info stratovel.log.permanent ")));
        QVERIFY(deletes.first().endsWith(QStringLiteral(":\tremoved A/a.txt")));
        const QStringList lines = readLines(mainLog);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.first(), deletes.first());
    }

    void permanentDeleteLogRollsOver_data()
    {
        QTest::addColumn<bool>("withFolder");
        QTest::newRow("with a log folder the line after 10240 bytes starts a new file") << true;
        QTest::newRow("without a log folder the file keeps growing") << false;
    }

    void permanentDeleteLogRollsOver()
    {
        QFETCH(bool, withFolder);
        QTemporaryDir dir;
        if (withFolder) {
            logger->setLogDir(dir.path());
            logger->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::DeleteLog);
        } else {
            logger->setPermanentDeleteLogFile(dir.filePath(QStringLiteral("deletes.log")));
        }
        const int count = 100;
        for (int i = 0; i < count; ++i) {
            qCInfo(lcPermanent, "removed Folder/file-%03d.txt", i);
        }
        logger->setPermanentDeleteLogFile(QString());

        const QStringList files = logFiles(dir.path());
        QStringList all;
        for (const QString &file : files) {
            all += readLines(file);
        }
        QCOMPARE(all.size(), count);
        for (int i = 0; i < count; ++i) {
            QVERIFY(all.at(i).endsWith(QStringLiteral("removed Folder/file-%1.txt").arg(i, 3, 10, QLatin1Char('0'))));
        }
        if (!withFolder) {
            QCOMPARE(files.size(), 1);
            return;
        }
        QVERIFY(files.size() >= 2);
        // Every full file is compressed and ends with the line that took it past
        // 10240 bytes.
        for (int i = 0; i < files.size() - 1; ++i) {
            QVERIFY(files.at(i).endsWith(QLatin1String(".gz")));
            const QByteArray content = readAllOf(files.at(i));
            QVERIFY(content.size() > 10240);
            const qsizetype lastLineStart = content.lastIndexOf('\n', content.size() - 2) + 1;
            QVERIFY(lastLineStart <= 10240);
        }
    }

    void openFailureIsShownOnce()
    {
        QTemporaryDir dir;
        const QString unwritable = dir.filePath(QStringLiteral("missing/folder/x.log"));
        QList<QStringList> notices;
        auto connection = connect(logger, &Logger::guiMessage, this,
            [&notices](const QString &title, const QString &message) { notices.append({title, message}); });

        logger->setLogFile(unwritable);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().at(0), QStringLiteral("Error"));
        QCOMPARE(notices.first().at(1),
            QStringLiteral("<nobr>File \"%1\"<br/>cannot be opened for writing.<br/><br/>The log output <b>cannot</b> be saved!</nobr>").arg(unwritable));
        QVERIFY(!logger->isLoggingToFile());

        logger->setPermanentDeleteLogFile(unwritable);
        QCOMPARE(notices.size(), 1);

        logger->setLogFile(dir.filePath(QStringLiteral("fine.log")));
        QVERIFY(logger->isLoggingToFile());
        logger->setLogFile(unwritable);
        QCOMPARE(notices.size(), 2);
        disconnect(connection);
    }

    void logRules()
    {
        QLoggingCategory category("tessarine.test.rules", QtWarningMsg);
        const QString rule = QStringLiteral("tessarine.test.rules.info=true");
        QVERIFY(!category.isInfoEnabled());
        logger->addLogRule({rule});
        QVERIFY(category.isInfoEnabled());

        logger->setLogDebug(true);
        QVERIFY(logger->logDebug());
        logger->setLogDebug(false);
        QVERIFY(!logger->logDebug());
        QVERIFY(category.isInfoEnabled());

        logger->removeLogRule({rule});
        QVERIFY(!category.isInfoEnabled());
    }

    void debugRuleCoversLibraryCategoriesOnly()
    {
        // Qt's own rules from the environment would outvote the logger's.
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_LOGGING_RULES"));
        QTemporaryDir dir;
        const ChildResult child = runChild({QStringLiteral("debug-rule"), dir.path()}, environment);
        QCOMPARE(child.exitCode, 0);
        // Library category on, HTTP log off; both off again after the switch is off.
        QCOMPARE(child.output.trimmed(), QByteArray("1 0 0 0"));
    }

    void temporaryLogFolder()
    {
        QTemporaryDir dir;
        logger->setLogDir(dir.path());
        logger->disableTemporaryFolderLogDir();
        QCOMPARE(logger->logDir(), dir.path());

        const QString folder = logger->temporaryFolderLogDirPath();
        QCOMPARE(folder, runtimeDir.path() + QStringLiteral("/Tessarine/Tessarine-logdir"));
        logger->setupTemporaryFolderLogDir();
        QCOMPARE(logger->logDir(), folder);
        QVERIFY(logger->logDebug());
        QCOMPARE(mode(folder), 0700);
        QCOMPARE(mode(runtimeDir.path() + QStringLiteral("/Tessarine")), 0700);

        logger->enterNextLogFile(QStringLiteral("stratovel.log"), Logger::Log);
        const QString first = logger->logFile();
        QCOMPARE(QFileInfo(first).path(), folder);
        QCOMPARE(mode(first), 0600);

        logger->disableTemporaryFolderLogDir();
        QVERIFY(logger->logDir().isEmpty());
        // Leaving it starts one more log there and compresses the one before.
        QCOMPARE(QFileInfo(logger->logFile()).path(), folder);
        QVERIFY(logger->logFile() != first);
        QVERIFY(QFile::exists(first + QStringLiteral(".gz")));

        logger->setLogDebug(false);
        QDir(folder).removeRecursively();
    }

    void countRotation_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("messages");
        QTest::addColumn<int>("firstFileLines");

        QTest::newRow("a log open from the start holds 50000 messages") << QStringLiteral("from-start") << 50001 << 50000;
        QTest::newRow("a log started after 30000 messages holds 20000") << QStringLiteral("after-30000") << 20001 << 20000;
    }

    void countRotation()
    {
        QFETCH(QString, scenario);
        QFETCH(int, messages);
        QFETCH(int, firstFileLines);

        QTemporaryDir dir;
        const ChildResult child = runChild({scenario, dir.path(), QString::number(messages)});
        QVERIFY2(child.status == QProcess::NormalExit && child.exitCode == 0, child.errors.constData());

        const QStringList files = logFiles(dir.path());
        QCOMPARE(files.size(), 2);
        QVERIFY(files.at(0).endsWith(QLatin1String(".gz")));
        const QStringList first = readLines(files.at(0));
        QCOMPARE(first.size(), firstFileLines);
        QVERIFY(first.first().endsWith(QStringLiteral(":\tmessage 0")));
        const QStringList second = readLines(files.at(1));
        QCOMPARE(second.size(), 1);
        QVERIFY(second.first().endsWith(QStringLiteral(":\tmessage %1").arg(firstFileLines)));

        // The next file carries the minute of the rotation and the next number.
        const auto a = logFileName.match(QFileInfo(files.at(0)).fileName());
        const auto b = logFileName.match(QFileInfo(files.at(1)).fileName());
        QCOMPARE(b.captured(2), QStringLiteral("stratovel.log"));
        QCOMPARE(b.captured(3).toInt(), a.captured(1) == b.captured(1) ? a.captured(3).toInt() + 1 : 0);
    }

    void logFileWithoutFolderKeepsLogging()
    {
        QTemporaryDir dir;
        const int messages = 50010;
        const ChildResult child = runChild({QStringLiteral("no-folder"), dir.path(), QString::number(messages)});
        QVERIFY2(child.status == QProcess::NormalExit && child.exitCode == 0, child.errors.constData());
        const QStringList lines = readLines(dir.filePath(QStringLiteral("fixed.log")));
        QCOMPARE(lines.size(), messages);
        QVERIFY(lines.last().endsWith(QStringLiteral(":\tmessage %1").arg(messages - 1)));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    }

    void standardOutputIsNeverRotated()
    {
        QTemporaryDir dir;
        const int messages = 50005;
        const ChildResult child = runChild({QStringLiteral("stdout"), dir.path(), QString::number(messages)});
        QVERIFY2(child.status == QProcess::NormalExit && child.exitCode == 0, child.errors.constData());
        const QList<QByteArray> lines = child.output.trimmed().split('\n');
        QCOMPARE(lines.size(), messages);
        QVERIFY(lines.last().endsWith(QByteArray(QByteArray(":\tmessage ") + QByteArray::number(messages - 1))));
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }

    void firstFileCompressesWhatWasLeft_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");

        const QString older = QStringLiteral("20240101_0000_stratovel.log.0");
        const QString newer = QStringLiteral("20240101_0001_stratovel.log.0");
        QTest::newRow("the newest uncompressed log is compressed")
            << QStringList{older + QStringLiteral(".gz"), newer} << QStringList{older + QStringLiteral(".gz"), newer + QStringLiteral(".gz")};
        QTest::newRow("a compressed newest log is left alone")
            << QStringList{older, newer + QStringLiteral(".gz")} << QStringList{older, newer + QStringLiteral(".gz")};
        QTest::newRow("an upper-case GZ is not taken for compressed")
            << QStringList{newer + QStringLiteral(".GZ")} << QStringList{newer + QStringLiteral(".GZ.gz")};
    }

    void firstFileCompressesWhatWasLeft()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);

        QTemporaryDir dir;
        for (const QString &name : before) {
            writeFile(dir.filePath(name), "left behind\n");
        }
        const ChildResult child = runChild({QStringLiteral("first-file"), dir.path()});
        QVERIFY2(child.status == QProcess::NormalExit && child.exitCode == 0, child.errors.constData());

        QStringList names = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
        const QStringList started = names.filter(QRegularExpression(QStringLiteral("^(?!2024)")));
        QCOMPARE(started.size(), 1);
        names.removeAll(started.first());
        QCOMPARE(names, after);
        for (const QString &name : after) {
            QCOMPARE(readAllOf(dir.filePath(name)), QByteArray("left behind\n"));
        }
    }

    void fatalMessageWritesCrashLog_data()
    {
        QTest::addColumn<int>("messages");
        QTest::newRow("after five messages the first lines are empty") << 5;
        QTest::newRow("after thirty messages the last twenty remain") << 30;
    }

    void fatalMessageWritesCrashLog()
    {
        QFETCH(int, messages);
        QTemporaryDir runtime;
        QVERIFY(QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        QTemporaryDir dir;
        const ChildResult child = runChild({QStringLiteral("fatal"), dir.path(), QString::number(messages)}, environment);
        QCOMPARE(child.status, QProcess::CrashExit);

        const QString folder = runtime.path() + QStringLiteral("/Tessarine");
        const QString crashLog = folder + QStringLiteral("/Tessarine-crash.log");
        QCOMPARE(mode(folder), 0700);
        QCOMPARE(mode(crashLog), 0600);
        const QStringList lines = readLines(crashLog);
        QCOMPARE(lines.size(), 20);
        QVERIFY(lines.last().contains(QStringLiteral(" [ fatal ")));
        QVERIFY(lines.last().endsWith(QStringLiteral(":\tthe end")));
        for (int i = 0; i < 19; ++i) {
            const int message = messages - 19 + i;
            if (message < 0) {
                QVERIFY(lines.at(i).isEmpty());
            } else {
                QVERIFY2(lines.at(i).endsWith(QStringLiteral(":\tmessage %1").arg(message)), qPrintable(lines.at(i)));
            }
        }
    }

    void crashLogNeverLiesAtAFixedSharedName()
    {
        // Without a runtime folder the crash log goes into a folder made for
        // this process alone, not to a name another user could take first.
        QTemporaryDir temp;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        environment.insert(QStringLiteral("TMPDIR"), temp.path());
        QTemporaryDir dir;
        const ChildResult child = runChild({QStringLiteral("fatal"), dir.path(), QStringLiteral("1")}, environment);
        QCOMPARE(child.status, QProcess::CrashExit);

        QVERIFY(!QFile::exists(temp.filePath(QStringLiteral("Tessarine-crash.log"))));
        const QStringList folders = QDir(temp.path()).entryList({QStringLiteral("Tessarine-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(folders.size(), 1);
        const QString folder = temp.filePath(folders.first());
        QCOMPARE(mode(folder), 0700);
        QCOMPARE(mode(folder + QStringLiteral("/Tessarine-crash.log")), 0600);
        QCOMPARE(readLines(folder + QStringLiteral("/Tessarine-crash.log")).size(), 20);
    }

    // Last: it runs the process-wide message count past rotations.
    void manyThreadsLoseAndMixNothing_data()
    {
        QTest::addColumn<bool>("windowListening");
        QTest::newRow("with the log window listening") << true;
        QTest::newRow("with no log window") << false;
    }

    void manyThreadsLoseAndMixNothing()
    {
        QFETCH(bool, windowListening);
        QTemporaryDir dir;
        logger->setLogDir(dir.path());
        logger->enterNextLogFile(QStringLiteral("stratovel.log"), Logger::Log);
        std::atomic<int> windowLines{0};
        QMetaObject::Connection connection;
        if (windowListening) {
            connection = connect(logger, &Logger::logWindowLog, this, [&windowLines] { ++windowLines; }, Qt::DirectConnection);
        }

        const int threadCount = 8;
        const int perThread = 15000;
        // Lines of different lengths, some with characters of several bytes.
        auto payload = [](int thread, int i) {
            return QStringLiteral("thread %1 line %2 %3").arg(thread).arg(i).arg(QString(i % 97, thread % 2 ? QChar(u'é') : QChar(u'x')));
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([t, &payload] {
                for (int i = 0; i < perThread; ++i) {
                    qCInfo(lcThreads).noquote() << payload(t, i);
                }
            });
        }
        for (auto &thread : threads) {
            thread.join();
        }
        if (windowListening) {
            disconnect(connection);
        }
        logger->setLogFile(QString());

        const QRegularExpression wholeLine(QStringLiteral(
            "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3} \\[ (\\w+) ([\\w.]*) \\S+:\\d+ \\](\\t\\[ .* \\])?:\\t(.*)$"));
        const QRegularExpression ours(QStringLiteral("^thread (\\d+) line (\\d+) "));
        std::vector<int> next(threadCount, 0);
        const QStringList files = logFiles(dir.path());
        // 120000 lines span three rotations at least.
        QVERIFY(files.size() >= 3);
        for (const QString &file : files) {
            for (const QString &line : readLines(file)) {
                const auto match = wholeLine.match(line);
                QVERIFY2(match.hasMatch(), qPrintable(line));
                if (match.captured(2) != QLatin1String("stratovel.test.threads")) {
                    continue;
                }
                const auto numbers = ours.match(match.captured(4));
                QVERIFY2(numbers.hasMatch(), qPrintable(line));
                const int t = numbers.captured(1).toInt();
                const int i = numbers.captured(2).toInt();
                // Each thread's lines arrive whole, once each and in order.
                QCOMPARE(i, next[t]);
                QCOMPARE(match.captured(4), payload(t, i));
                ++next[t];
            }
        }
        for (int t = 0; t < threadCount; ++t) {
            QCOMPARE(next[t], perThread);
        }
        QVERIFY(windowLines >= (windowListening ? threadCount * perThread : 0));
    }
};

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
