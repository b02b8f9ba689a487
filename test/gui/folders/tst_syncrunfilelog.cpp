/*
 * Runs SyncRunFileLog against real files in a temporary configuration folder and checks names,
 * contents, rotation and failures by reading the logs back. The configuration folder is set once
 * before the tests and shared by them, while its contents are wiped before every test and data
 * row, so a log found there was made by that same test. A log belongs to the folder named in its
 * first line, and that is why the tests can plant foreign logs by writing just that line. Expected
 * lines are compared as whole text, so a changed column order or separator fails here.
 */
#include "folders/syncrunfilelog.h"

#include "config/configfile.h"
#include "core/syncfileitem.h"

#include "logcapture.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace FHX;

namespace {

const QString header = QStringLiteral(
    "# timestamp | duration | file | instruction | dir | modtime | etag | size | fileId | status | errorString | http result code | "
    "other size | other modtime | X-Request-ID");

// 10 * 1024 * 1024 bytes, the largest size at which a log is still appended to; rotation begins
// one byte above it.
constexpr qint64 rotationSize = 10485760;

// A file that is missing, unreadable or empty gives an empty list, so callers check the size or
// use value(0) before relying on a line.
QStringList linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // The newline that ends the last line leaves one empty part after the split: "a\nb\n" gives
    // "a", "b", "". Just that part is dropped, so a blank line written at the end would still be
    // counted.
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// A log of `size` bytes (sparse) whose first line names the folder.
bool makeLog(const QString &path, const QString &folder, qint64 size)
{
    QFile file(path);
    // The size must not be below the length of the first line, or resize() would cut the folder
    // name. "/other/Sync/" with its newline takes 13 bytes, so a size of 20 adds 7 zero bytes
    // behind it.
    return file.open(QIODevice::WriteOnly) && file.write((folder + QLatin1Char('\n')).toUtf8()) > 0 && file.resize(size);
}

// The base item for the data rows, which change one or two fields of a copy. Fields not set here
// keep their defaults and show up in the expected lines as 0 or as nothing between two bars.
SyncFileItem renamedItem()
{
    SyncFileItem item;
    item._file = QStringLiteral("a.txt");
    item._renameTarget = QStringLiteral("b.txt");
    item._instruction = REZIR_INSTRUCTION_RENAME;
    item._direction = SyncFileItem::Up;
    item._status = SyncFileItem::Success;
    return item;
}

} // namespace

// Needed so that a test data column can hold a SyncFileItem; it has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(SyncFileItem)

class TestSyncRunFileLog : public QObject
{
    Q_OBJECT

    QTemporaryDir _dataHome;
    // Kept without a trailing slash, so the tests put "/" before a log name themselves.
    QString _logDir;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dataHome.isValid());
        // The logs go into the configuration folder, which need not exist
        // with its parents yet.
        _logDir = _dataHome.filePath(QStringLiteral("config/of/anna"));
        QVERIFY(ConfigFile::setConfDir(_logDir));
        QCOMPARE(ConfigFile().configPath(), _logDir + QLatin1Char('/'));
    }

    // QtTest calls this before every test function and every data row. Without it, runs would be
    // appended to logs of earlier rows, and the line counts and the choice of names would depend
    // on the order of the tests.
    void init()
    {
        QDir(_logDir).removeRecursively();
    }

    void aRunWritesItsLinesBelowTheHeadLines()
    {
        SyncRunFileLog log;
        log.start(QStringLiteral("/home/anna/Sync/"));
        log.appendLapLine(QStringLiteral("Propagation starts"));
        // The fields get differing values so that two swapped columns would show in the compared
        // line.
        SyncFileItem item;
        item._file = QStringLiteral("dir/new.txt");
        item._instruction = REZIR_INSTRUCTION_NEW;
        item._direction = SyncFileItem::Down;
        item._modtime = 1715682030;
        item._etag = "etag-1";
        item._size = 1234;
        item._fileId = "00000042ocid";
        item._status = SyncFileItem::NormalError;
        // The bar inside the text is written as it is, not escaped, so a reader of the log can't
        // split a line blindly at the bars.
        item._errorString = QStringLiteral("Bad | thing");
        item._httpErrorCode = 507;
        item._previousSize = -1;
        item._previousModtime = 1715600000;
        item._requestId = "request-7";
        // Of this stamp only the time of day, 10:20:30, is expected in the first column.
        item._responseTimeStamp = "Tue, 14 May 2024 10:20:30 GMT";
        log.appendItemLine(item);
        log.endRun();

        const QString path = _logDir + QStringLiteral("/Sync_sync.log");
        QStringList lines = linesOf(path);
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines.at(0), QStringLiteral("/home/anna/Sync/"));
        QCOMPARE(lines.at(1), header);
        // Holds no capture group of its own, so in the lap pattern below group 1 stays the last
        // step and group 2 the total.
        const QString time = QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");
        QVERIFY2(QRegularExpression(QStringLiteral("^#=#=#=# Syncrun started %1$").arg(time)).match(lines.at(2)).hasMatch(),
            qPrintable(lines.at(2)));
        const auto lap = QRegularExpression(QStringLiteral("^#=#=#=#=# Propagation starts %1 \\(last step: (\\d+) msec, total: (\\d+) msec\\)$")
                                                .arg(time))
                             .match(lines.at(3));
        QVERIFY2(lap.hasMatch(), qPrintable(lines.at(3)));
        // The total includes the last step, so it can be equal but not smaller.
        QVERIFY(lap.captured(2).toLongLong() >= lap.captured(1).toLongLong());
        QCOMPARE(lines.at(4),
            QStringLiteral("10:20:30||dir/new.txt|8|2|1715682030|etag-1|1234|00000042ocid|2|Bad | thing|507|-1|1715600000|request-7|"));
        QVERIFY2(QRegularExpression(QStringLiteral("^#=#=#=# Syncrun finished %1 \\(last step: \\d+ msec, total: \\d+ msec\\)$").arg(time))
                     .match(lines.at(5))
                     .hasMatch(),
            qPrintable(lines.at(5)));
        // It names every synced file: the user's alone.
        QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        // The next run of the same folder goes below, without head lines.
        SyncRunFileLog next;
        next.start(QStringLiteral("/home/anna/Sync/"));
        next.endRun();
        lines = linesOf(path);
        // Six lines from the first run plus the start and finish lines of the second.
        QCOMPARE(lines.size(), 8);
        QVERIFY(lines.at(6).startsWith(QStringLiteral("#=#=#=# Syncrun started ")));
        QVERIFY(lines.at(7).startsWith(QStringLiteral("#=#=#=# Syncrun finished ")));
    }

    void eachFolderFindsItsOwnLog_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("logs");

        // "/data/Sync/" finds "Sync" owned by another folder and puts its parent in front.
        // "/more/data/Sync/" finds both "Sync" and "data_Sync" taken and climbs one part further.
        QTest::newRow("folders of the same name climb their paths")
            << QStringList{"/home/anna/Sync/", "/data/Sync/", "/more/data/Sync/"}
            << QStringList{"Sync_sync.log", "data_Sync_sync.log", "more_data_Sync_sync.log"};
        QTest::newRow("a folder finds its own log again among the others")
            << QStringList{"/home/anna/Sync/", "/data/Sync/", "/home/anna/Sync/", "/data/Sync/"}
            << QStringList{"Sync_sync.log", "data_Sync_sync.log", "Sync_sync.log", "data_Sync_sync.log"};
        // "/Sync/" has only an empty part before its name, which gives "_Sync". Its second run
        // must find that log again instead of moving on to a number.
        QTest::newRow("a folder at the top climbs to the empty part before it")
            << QStringList{"/x/Sync/", "/y/Sync/", "/Sync/", "/Sync/"} << QStringList{"Sync_sync.log", "y_Sync_sync.log", "_Sync_sync.log", "_Sync_sync.log"};
    }

    void eachFolderFindsItsOwnLog()
    {
        QFETCH(QStringList, folders);
        QFETCH(QStringList, logs);
        // The order of the folders matters: the logs of a row pile up in one folder, and the name
        // a folder gets depends on those already there.
        for (qsizetype i = 0; i < folders.size(); ++i) {
            SyncRunFileLog log;
            log.start(folders.at(i));
            log.endRun();
            const QStringList lines = linesOf(_logDir + QLatin1Char('/') + logs.at(i));
            QVERIFY2(!lines.isEmpty(), qPrintable(logs.at(i)));
            QCOMPARE(lines.first(), folders.at(i));
        }
    }

    void theNamesRunOutIntoNumbers()
    {
        // "/Sync/" splits into "", "Sync", "": after "Sync" and "_Sync" only
        // numbers are left.
        QVERIFY(QDir().mkpath(_logDir));
        QVERIFY(makeLog(_logDir + QStringLiteral("/Sync_sync.log"), QStringLiteral("/other/Sync/"), 20));
        QVERIFY(makeLog(_logDir + QStringLiteral("/_Sync_sync.log"), QStringLiteral("/else/Sync/"), 20));
        QVERIFY(makeLog(_logDir + QStringLiteral("/_Sync_1_sync.log"), QStringLiteral("/third/Sync/"), 20));
        SyncRunFileLog log;
        log.start(QStringLiteral("/Sync/"));
        log.endRun();
        // A number is added to the name tried before and does not replace its number: with
        // "_Sync_1" taken, the next name is "_Sync_1_1", not "_Sync_2".
        QCOMPARE(linesOf(_logDir + QStringLiteral("/_Sync_1_1_sync.log")).value(0), QStringLiteral("/Sync/"));
    }

    void aFolderPathWithoutItsSlashIsAFaultButNoCrash()
    {
        Fixtures::LogCapture capture;
        SyncRunFileLog log;
        log.start(QStringLiteral("/home/anna/Sync"));
        log.endRun();
        // The missing slash is reported exactly once, and the run still writes its log, under the
        // usual name and with the path as it was given.
        QCOMPARE(capture.matching(QStringLiteral("ASSERT:")).size(), 1);
        QCOMPARE(linesOf(_logDir + QStringLiteral("/Sync_sync.log")).value(0), QStringLiteral("/home/anna/Sync"));
    }

    void aLogPastTenMebibytesStartsAfresh_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("rotated");
        QTest::newRow("exactly 10 MiB is appended to") << rotationSize << false;
        QTest::newRow("one byte more moves to \".1\", replacing the older one") << rotationSize + 1 << true;
    }

    void aLogPastTenMebibytesStartsAfresh()
    {
        QFETCH(qint64, size);
        QFETCH(bool, rotated);
        const QString folder = QStringLiteral("/home/anna/Sync/");
        const QString path = _logDir + QStringLiteral("/Sync_sync.log");
        QVERIFY(QDir().mkpath(_logDir));
        QVERIFY(makeLog(path, folder, size));
        // An older ".1" is there in both rows: rotation has to replace it, and a run without
        // rotation has to leave its 10 bytes alone.
        QVERIFY(makeLog(path + QStringLiteral(".1"), QStringLiteral("older"), 10));

        SyncRunFileLog log;
        log.start(folder);
        log.endRun();

        if (rotated) {
            // The full size shows that the old log was moved whole, before anything of the new run
            // was written to it.
            QCOMPARE(QFileInfo(path + QStringLiteral(".1")).size(), size);
            const QStringList lines = linesOf(path);
            // Folder, column names, start and finish: a fresh log gets its head lines again.
            QCOMPARE(lines.size(), 4);
            QCOMPARE(lines.at(0), folder);
            QCOMPARE(lines.at(1), header);
        } else {
            QVERIFY(QFileInfo(path).size() > size);
            QCOMPARE(QFileInfo(path + QStringLiteral(".1")).size(), 10);
        }
    }

    // An empty expected line means that the item must not be written at all.
    void itemLines_data()
    {
        QTest::addColumn<SyncFileItem>("item");
        QTest::addColumn<QString>("line");

        // After the paths come instruction 4, direction 1, modtime 0, an empty etag, size 0, an
        // empty file id and status 13; the error text is empty and the three numbers after it are
        // 0.
        QTest::newRow("a rename shows the old and the new path") << renamedItem() << QStringLiteral("||a.txt -> b.txt|4|1|0||0||13||0|0|0||");
        SyncFileItem conflict = renamedItem();
        conflict._instruction = REZIR_INSTRUCTION_CONFLICT;
        QTest::newRow("any other item with a rename target shows only the target")
            << conflict << QStringLiteral("||b.txt|16|1|0||0||13||0|0|0||");
        SyncFileItem shortStamp = renamedItem();
        shortStamp._responseTimeStamp = "1:2:3";
        QTest::newRow("a short time stamp is kept whole") << shortStamp << QStringLiteral("1:2:3||a.txt -> b.txt|4|1|0||0||13||0|0|0||");
        SyncFileItem noTime = renamedItem();
        noTime._responseTimeStamp = "Tuesday, no time";
        QTest::newRow("a time stamp without a time of day is kept whole")
            << noTime << QStringLiteral("Tuesday, no time||a.txt -> b.txt|4|1|0||0||13||0|0|0||");
        SyncFileItem none = renamedItem();
        none._direction = SyncFileItem::None;
        QTest::newRow("an item without direction writes nothing") << none << QString();
        // A download that kept the local edit as a conflict copy.
        SyncFileItem conflictDownload;
        conflictDownload._file = QStringLiteral("edited.txt");
        conflictDownload._instruction = REZIR_INSTRUCTION_CONFLICT;
        conflictDownload._direction = SyncFileItem::None;
        conflictDownload._size = 11;
        conflictDownload._status = SyncFileItem::Conflict;
        conflictDownload._errorString = QStringLiteral("Server version downloaded, copied changed local file into conflict file");
        // The direction column shows 0 here, the same direction that keeps the plain rename above
        // out of the log.
        QTest::newRow("a conflict download is written though it has no direction")
            << conflictDownload
            << QStringLiteral("||edited.txt|16|0|0||11||4|Server version downloaded, copied changed local file into conflict file|0|0|0||");
        // This item still has a direction and a rename target, so the instruction alone keeps it
        // out.
        SyncFileItem ignored = renamedItem();
        ignored._instruction = REZIR_INSTRUCTION_IGNORE;
        QTest::newRow("an ignored item writes nothing") << ignored << QString();
    }

    void itemLines()
    {
        QFETCH(SyncFileItem, item);
        QFETCH(QString, line);
        SyncRunFileLog log;
        log.start(QStringLiteral("/home/anna/Sync/"));
        log.appendItemLine(item);
        // The log is read while the run is still open, so a line must have reached the file by the
        // time the append returns.
        const QStringList lines = linesOf(_logDir + QStringLiteral("/Sync_sync.log"));
        // Three lines stand before any item: folder, column names and start. A written item is
        // therefore the fourth, at index 3.
        QCOMPARE(lines.size(), line.isEmpty() ? 3 : 4);
        if (!line.isEmpty()) {
            QCOMPARE(lines.at(3), line);
        }
    }

    void aLogThatCannotBeOpenedIsLoggedAndTheRunGoesOn()
    {
        QVERIFY(QDir().mkpath(_logDir));
        // A folder in the way cannot be read as a log: it belongs to nobody,
        // so the name climbs on. A link into nowhere cannot be written.
        QVERIFY(QDir().mkdir(_logDir + QStringLiteral("/Sync_sync.log")));
        // The target lies in a folder that does not exist, so opening the link for writing can't
        // create the file.
        QVERIFY(QFile::link(_logDir + QStringLiteral("/missing/log"), _logDir + QStringLiteral("/anna_Sync_sync.log")));
        Fixtures::LogCapture capture;
        SyncRunFileLog log;
        log.start(QStringLiteral("/home/anna/Sync/"));
        log.appendLapLine(QStringLiteral("Propagation starts"));
        log.appendItemLine(renamedItem());
        log.endRun();
        const QStringList warnings = capture.matching(QStringLiteral("error while opening the file"));
        // One warning for the folder that could not be read as a log and one for the link that
        // could not be written, in the order in which the names are tried.
        QCOMPARE(warnings.size(), 2);
        QVERIFY(warnings.at(0).contains(QStringLiteral("/Sync_sync.log")));
        QVERIFY(warnings.at(1).contains(QStringLiteral("/anna_Sync_sync.log")));
        // The log must not create the folder that the link points into.
        QVERIFY(!QFileInfo::exists(_logDir + QStringLiteral("/missing")));
        // The lines of the run are not written into the closed file one
        // warning each.
        QCOMPARE(capture.matching(QStringLiteral("device not open")), QStringList());
    }

    void aLogWhoseDataFolderIsMissingWithItsParentsIsWritten()
    {
        // A new user's data home does not exist yet, let alone its folders.
        QVERIFY(QDir(_dataHome.path()).removeRecursively());
        Fixtures::LogCapture capture;
        SyncRunFileLog log;
        log.start(QStringLiteral("/home/anna/Sync/"));
        log.appendItemLine(renamedItem());
        log.endRun();
        const QStringList lines = linesOf(_logDir + QStringLiteral("/Sync_sync.log"));
        // Folder, column names, start, item and finish, which puts the item at index 3.
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines.at(0), QStringLiteral("/home/anna/Sync/"));
        QVERIFY(lines.at(3).contains(QStringLiteral("a.txt -> b.txt")));
        // Creating the missing folders is normal on a first start and must not leave a warning.
        QCOMPARE(capture.messages(QtWarningMsg), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestSyncRunFileLog)
#include "tst_syncrunfilelog.moc"
