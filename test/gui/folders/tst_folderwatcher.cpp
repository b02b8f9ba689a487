/*
 * Checks which signals a FolderWatcher sends for changes to a real directory tree, and how it
 * behaves when changes are lost or can't be seen. Most tests start a watcher through
 * startWatching(), change the tree and wait until a Record has collected the expected signals. The
 * tests about repeated batches and short-lived lock files feed changeDetected() directly and set
 * the clock themselves, so that they don't depend on real time. DirectoryChanges has switches that
 * hold back reads or limit the watches; they outlast a single watcher, and cleanup() resets them
 * after each test.
 */
#include "folders/folderwatcher.h"

#include "account/account.h"
#include "platform/dirchanges.h"

#include "logcapture.h"
#include "unprivileged.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <functional>
#include <memory>

using namespace FHX;
using Platform::DirectoryChanges;

namespace {

using TreeChange = std::function<bool(const QString &root, const QString &outside)>;

// Only an upper bound: the waits end as soon as their condition holds, so the full minute passes
// only when a test is about to fail.
constexpr int generousMs = 60000;

const QString notificationTestFile = QStringLiteral(".stratovelsync.log");

// False when the file can't be opened or takes fewer bytes than given. The file is closed on
// return, so the change has reached the file system before the caller starts to wait for it. The
// default mode truncates; pass Append to keep what is there.
bool writeFile(const QString &path, const QByteArray &content, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    return file.open(mode) && file.write(content) == content.size();
}

// A single rename call, for files and directories alike, with no fallback to copying as in
// QFile::rename(), which would cause other events. The leading "::" picks the C function; without
// it this function would be meant.
bool rename(const QString &from, const QString &to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// 0 when the file can't be read or holds no number, which the overflow test takes as a reason to
// skip.
int maxQueuedEvents()
{
    QFile setting(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    return setting.open(QIODevice::ReadOnly) ? setting.readAll().trimmed().toInt() : 0;
}

// Everything a watcher told, one line each and in order: "path <p>", "lost",
// "unreliable <message>".
class Record : public QObject
{
public:
    // Create it before the watcher is started, or the first signals are missed. The connections
    // have this object as their context and so end with it.
    explicit Record(FolderWatcher &watcher)
    {
        connect(&watcher, &FolderWatcher::pathChanged, this, [this](const QString &path) {
            lines.append(QStringLiteral("path ") + path);
            paths.insert(path);
        });
        connect(&watcher, &FolderWatcher::lostChanges, this, [this]() { lines.append(QStringLiteral("lost")); });
        connect(&watcher, &FolderWatcher::becameUnreliable, this,
            [this](const QString &message) { lines.append(QStringLiteral("unreliable ") + message); });
    }

    // Waits until the path was reported; false when it never was.
    bool waitForPath(const QString &path) { return waitFor([&] { return paths.contains(path); }); }
    bool waitForLine(const QString &line) { return waitFor([&] { return lines.contains(line); }); }
    // Waits for the path to be reported once more after the first `from` lines.
    bool waitForPathAfter(const QString &path, qsizetype from)
    {
        // A plain wait for a path is satisfied by an earlier report, because the set never forgets
        // one. Here the search starts at index `from`: with 5 lines recorded before the change,
        // the first line looked at is the sixth.
        return waitFor([&] { return lines.indexOf(QStringLiteral("path ") + path, from) >= 0; });
    }

    // Runs the event loop between the checks, without which no signal would be delivered. The
    // condition is evaluated once more for the return value after it came true, so it has to stay
    // true and must bear being called many times.
    bool waitFor(const std::function<bool()> &condition)
    {
        QDeadlineTimer deadline(generousMs);
        while (!condition() && !deadline.hasExpired()) {
            QTest::qWait(20);
        }
        return condition();
    }

    // Only ever appended to, so its size can serve as a mark, and the positions of two lines tell
    // which signal came first.
    QStringList lines;
    QSet<QString> paths;
};

} // namespace

// QTest keeps the cells of a data table by their meta type, which std::function does not have by
// itself. The macro has to stand outside any namespace, hence its place after the anonymous one.
Q_DECLARE_METATYPE(TreeChange)

class TestFolderWatcher : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _base;
    // The folder as the folder hands it over: ending with "/".
    QString _root;
    // Beside the root and not in it, so nothing here is watched. Both lie in the same temporary
    // directory, so a directory can be moved between them by a plain rename. Unlike _root it has
    // no slash at its end.
    QString _outside;
    QObject _folder;

    // Starts a watcher on the root and waits until its notification test
    // file came back: from then on every change is seen.
    std::unique_ptr<FolderWatcher> startWatching(Record **record, const AccountPtr &account = {})
    {
        auto watcher = std::make_unique<FolderWatcher>(&_folder, account);
        *record = new Record(*watcher);
        (*record)->setParent(watcher.get());
        // The record is connected by now, so nothing that the watcher tells from here on is
        // missed.
        watcher->init(_root);
        watcher->startNotificationTest(_root + notificationTestFile);
        // The record is a child of the watcher, so returning null deletes it too and leaves the
        // caller's pointer invalid. Callers therefore check the watcher before they touch the
        // record.
        if (!(*record)->waitForPath(_root + notificationTestFile)) {
            return nullptr;
        }
        return watcher;
    }

private Q_SLOTS:
    // Every test starts with folder/a/b/old.txt in the watched tree and outside/m/sub/file beside
    // it. The new temporary directory replaces that of the test before, together with whatever was
    // done to it.
    void init()
    {
        _base = std::make_unique<QTemporaryDir>();
        QVERIFY(_base->isValid());
        _root = _base->filePath(QStringLiteral("folder")) + QLatin1Char('/');
        _outside = _base->filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(_root + QStringLiteral("a/b")));
        QVERIFY(QDir().mkpath(_outside + QStringLiteral("/m/sub")));
        QVERIFY(writeFile(_root + QStringLiteral("a/b/old.txt"), "old"));
        QVERIFY(writeFile(_outside + QStringLiteral("/m/sub/file"), "file"));
    }

    void cleanup()
    {
        // Reset here and not at the end of the tests that use them, because a failed QVERIFY
        // leaves a test early and the next one would then start with reads held back or too few
        // watches.
        DirectoryChanges::setWatchLimitForTesting(0);
        DirectoryChanges::holdReadsForTesting(false);
    }

    // The expected paths are relative to the root. Each of them has to be reported, but further
    // reports are not counted as a failure.
    void changedPathsAreReported_data()
    {
        QTest::addColumn<TreeChange>("change");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("a file made deep in the tree")
            << TreeChange([](const QString &root, const QString &) { return writeFile(root + "a/b/new.txt", "new"); })
            << QStringList{"a/b/new.txt"};
        QTest::newRow("a file written to")
            << TreeChange([](const QString &root, const QString &) { return writeFile(root + "a/b/old.txt", "more", QIODevice::Append); })
            << QStringList{"a/b/old.txt"};
        QTest::newRow("a file whose permissions change")
            << TreeChange([](const QString &root, const QString &) { return QFile::setPermissions(root + "a/b/old.txt", QFileDevice::ReadOwner); })
            << QStringList{"a/b/old.txt"};
        QTest::newRow("a file renamed: its old and its new name")
            << TreeChange([](const QString &root, const QString &) { return rename(root + "a/b/old.txt", root + "a/renamed.txt"); })
            << QStringList{"a/b/old.txt", "a/renamed.txt"};
        QTest::newRow("a deleted file")
            << TreeChange([](const QString &root, const QString &) { return QFile::remove(root + "a/b/old.txt"); })
            << QStringList{"a/b/old.txt"};
        // The move is a single change of the directory "m". What lies in it did not change by
        // itself, so its paths can only come from listing the directory after it has arrived.
        QTest::newRow("a directory moved in: it and everything in it")
            << TreeChange([](const QString &root, const QString &outside) { return rename(outside + "/m", root + "a/m"); })
            << QStringList{"a/m", "a/m/sub", "a/m/sub/file"};
        QTest::newRow("a renamed directory: its old name, and its new one with everything in it")
            << TreeChange([](const QString &root, const QString &) { return rename(root + "a/b", root + "a/c"); })
            << QStringList{"a/b", "a/c", "a/c/old.txt"};
    }

    void changedPathsAreReported()
    {
        QFETCH(TreeChange, change);
        QFETCH(QStringList, expected);

        Record *record = nullptr;
        const auto watcher = startWatching(&record);
        QVERIFY(watcher);
        QVERIFY(change(_root, _outside));
        // The order of the reports does not matter: a path that came while another was awaited is
        // already in the set and is found at once.
        for (const QString &path : expected) {
            QVERIFY2(record->waitForPath(_root + path), qPrintable(path));
        }
    }

    void directoriesAreNotReportedForTheirAttributesOrContent()
    {
        Record *record = nullptr;
        const auto watcher = startWatching(&record);
        QVERIFY(watcher);
        // The owner keeps the right to write to and enter the directory, as the next step makes a
        // file in it.
        QVERIFY(QFile::setPermissions(_root + QStringLiteral("a/b"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QVERIFY(writeFile(_root + QStringLiteral("a/b/new.txt"), "new"));
        // That something is not reported can only be checked once later changes have come through.
        // This file is the last change, so when its path is there, reports of the earlier ones
        // have had their turn.
        QVERIFY(writeFile(_root + QStringLiteral("sentinel"), "x"));
        QVERIFY(record->waitForPath(_root + QStringLiteral("sentinel")));
        QVERIFY(record->paths.contains(_root + QStringLiteral("a/b/new.txt")));
        QVERIFY(!record->paths.contains(_root + QStringLiteral("a/b")));
        QVERIFY(!record->paths.contains(_root + QStringLiteral("a")));
    }

    void linksInAReportedDirectoryAreReportedButNotFollowed()
    {
        // A link back up the tree would otherwise be listed without end, and
        // one to the outside would report paths that are not the folder's.
        QVERIFY(QFile::link(QStringLiteral(".."), _outside + QStringLiteral("/m/loop")));
        QVERIFY(QFile::link(_outside, _outside + QStringLiteral("/m/away")));
        Record *record = nullptr;
        const auto watcher = startWatching(&record);
        QVERIFY(watcher);
        // Both links are in place before the move, so the watcher meets them while it lists the
        // new directory. After the move "m/loop" leads to the root itself, and "m/away" to the
        // directory that "m" came from.
        QVERIFY(rename(_outside + QStringLiteral("/m"), _root + QStringLiteral("m")));
        QVERIFY(record->waitForPath(_root + QStringLiteral("m/sub/file")));
        // Looked up without waiting, which relies on the entries of one moved directory being
        // reported together.
        QVERIFY(record->paths.contains(_root + QStringLiteral("m/loop")));
        QVERIFY(record->paths.contains(_root + QStringLiteral("m/away")));
        // The slash after the name makes the difference: "m/loop" itself may be reported, while
        // "m/loop/a" would mean that the link was followed.
        for (const QString &path : std::as_const(record->paths)) {
            QVERIFY2(!path.contains(QStringLiteral("/loop/")) && !path.contains(QStringLiteral("/away/")), qPrintable(path));
        }
    }

    void aRepeatedBatchWithinASecondIsDropped_data()
    {
        QTest::addColumn<QList<int>>("times");
        QTest::addColumn<QList<QStringList>>("batches");
        QTest::addColumn<QStringList>("reported");

        // The second batch holds the same two paths in another order and one of them twice, and
        // still counts as the same. The third comes 1200 ms after the last reported batch but only
        // 600 ms after the dropped one, so a dropped batch does not start the second anew.
        QTest::newRow("the same batch at 0, 600 and 1200 ms comes at 0 and 1200 ms")
            << QList<int>{0, 600, 1200} << QList<QStringList>{{"/f/x", "/f/y"}, {"/f/y", "/f/x", "/f/x"}, {"/f/x", "/f/y"}}
            << QStringList{"/f/x", "/f/x", "/f/y", "/f/y"};
        // "/f/x" at 600 ms is reported although it was reported at 0 ms, because only the last
        // batch is compared and that is "/f/y" from 300 ms.
        QTest::newRow("a different batch within a second comes and becomes the last one")
            << QList<int>{0, 300, 600} << QList<QStringList>{{"/f/x"}, {"/f/y"}, {"/f/x"}} << QStringList{"/f/x", "/f/x", "/f/y"};
        QTest::newRow("an empty path is never reported") << QList<int>{0} << QList<QStringList>{{"", "/f/x"}} << QStringList{"/f/x"};
    }

    void aRepeatedBatchWithinASecondIsDropped()
    {
        QFETCH(QList<int>, times);
        QFETCH(QList<QStringList>, batches);
        QFETCH(QStringList, reported);

        // init() is not called, so no directory is watched and the batches below are the only
        // input.
        FolderWatcher watcher(&_folder);
        qint64 now = 0;
        // The lambda refers to the local variable, so setting `now` moves the watcher's time and
        // the test needs no real waiting.
        watcher.setClockForTesting([&now] { return now; });
        QSignalSpy spy(&watcher, &FolderWatcher::pathChanged);
        for (qsizetype i = 0; i < batches.size(); ++i) {
            now = times.at(i);
            // The slot is called by name through the meta-object. Watcher and test live in one
            // thread, so it runs at once and its signals are in the spy on return. The result is
            // false if no slot takes this argument.
            QVERIFY(QMetaObject::invokeMethod(&watcher, "changeDetected", Q_ARG(QStringList, batches.at(i))));
        }
        QStringList emitted;
        for (const QList<QVariant> &arguments : std::as_const(spy)) {
            emitted.append(arguments.at(0).toString());
        }
        // The order within a batch is not fixed, so the emitted paths are sorted; the expected
        // lists are written in sorted order.
        emitted.sort();
        QCOMPARE(emitted, reported);
    }

    void officeLockFilesTellWhichDocumentsAreOpen_data()
    {
        QTest::addColumn<bool>("lockingCapability");
        QTest::newRow("with the server's file locking") << true;
        QTest::newRow("without it") << false;
    }

    void officeLockFilesTellWhichDocumentsAreOpen()
    {
        QFETCH(bool, lockingCapability);
        const AccountPtr account = Account::create();
        account->setCapabilities({{QStringLiteral("files"), QVariantMap{{QStringLiteral("locking"), lockingCapability ? "1.0" : "0.0"}}}});
        QVERIFY(writeFile(_root + QStringLiteral("Report.docx"), "report"));
        QVERIFY(writeFile(_root + QStringLiteral("Other.odt"), "other"));
        // The lock signals carry absolute file paths, so the expected ones are made in the same
        // form.
        const QString report = QFileInfo(_root + QStringLiteral("Report.docx")).absoluteFilePath();
        const QString other = QFileInfo(_root + QStringLiteral("Other.odt")).absoluteFilePath();

        Record *record = nullptr;
        const auto watcher = startWatching(&record, account);
        QVERIFY(watcher);
        QSignalSpy imposed(watcher.get(), &FolderWatcher::filesLockImposed);
        QSignalSpy found(watcher.get(), &FolderWatcher::lockedFilesFound);
        QSignalSpy released(watcher.get(), &FolderWatcher::filesLockReleased);
        // Each spy only knows its own signal. This shared list is what shows that "imposed" came
        // before "found".
        QStringList order;
        connect(watcher.get(), &FolderWatcher::filesLockImposed, this, [&order] { order.append(QStringLiteral("imposed")); });
        connect(watcher.get(), &FolderWatcher::lockedFilesFound, this, [&order] { order.append(QStringLiteral("found")); });

        // The name of the lock file leads to its document: "~$Report.docx" stands for Report.docx,
        // and ".~lock.Other.odt#" further down for Other.odt.
        const QString lockFile = _root + QStringLiteral("~$Report.docx");
        QVERIFY(writeFile(lockFile, "lock"));
        QVERIFY(record->waitForPath(lockFile));
        // It is enough to wait for this signal, as the other one is sent before it and can be
        // checked without a wait.
        QTRY_COMPARE_WITH_TIMEOUT(found.count(), 1, generousMs);
        QCOMPARE(imposed.count(), 1);
        QCOMPARE(imposed.at(0).at(0).value<QSet<QString>>(), QSet<QString>{report});
        QCOMPARE(found.at(0).at(0).value<QSet<QString>>(), QSet<QString>{report});
        QCOMPARE(order, (QStringList{QStringLiteral("imposed"), QStringLiteral("found")}));

        // The lock file goes (after another change, so that its report is no
        // repeat of the last batch); then another document is opened, whose
        // report shows that whatever the removal queued has been told.
        QVERIFY(writeFile(_root + QStringLiteral("sentinel"), "x"));
        QVERIFY(record->waitForPath(_root + QStringLiteral("sentinel")));
        // The lock file's path was already reported when the file was made. Only a report after
        // this mark can be the one for its removal.
        const qsizetype beforeRemoval = record->lines.size();
        QVERIFY(QFile::remove(lockFile));
        QVERIFY(record->waitForPathAfter(lockFile, beforeRemoval));
        QVERIFY(writeFile(_root + QStringLiteral(".~lock.Other.odt#"), "lock"));
        QTRY_COMPARE_WITH_TIMEOUT(imposed.count(), 2, generousMs);
        QCOMPARE(imposed.at(1).at(0).value<QSet<QString>>(), QSet<QString>{other});
        // Without the capability the removal is still reported as a changed path, but no lock is
        // released. The zero means something only because the later lock on the other document has
        // already been told.
        if (lockingCapability) {
            QCOMPARE(released.count(), 1);
            QCOMPARE(released.at(0).at(0).value<QSet<QString>>(), QSet<QString>{report});
        } else {
            QCOMPARE(released.count(), 0);
        }
    }

    void aLockFileThatComesAndGoesWithinASecondIsNotLost_data()
    {
        QTest::addColumn<bool>("lockingCapability");
        QTest::addColumn<bool>("released");
        QTest::newRow("with the server's file locking the document is only released") << true << true;
        QTest::newRow("without it the document is only locked, as the removal is not followed") << false << false;
    }

    void aLockFileThatComesAndGoesWithinASecondIsNotLost()
    {
        QFETCH(bool, lockingCapability);
        QFETCH(bool, released);
        const AccountPtr account = Account::create();
        account->setCapabilities({{QStringLiteral("files"), QVariantMap{{QStringLiteral("locking"), lockingCapability ? "1.0" : "0.0"}}}});
        QVERIFY(writeFile(_root + QStringLiteral("Report.docx"), "report"));
        const QString report = QFileInfo(_root + QStringLiteral("Report.docx")).absoluteFilePath();
        const QString lockFile = _root + QStringLiteral("~$Report.docx");

        // The watcher is not started on the root, or the real events of the lock file would mix
        // with the two calls made by hand.
        FolderWatcher watcher(&_folder, account);
        qint64 now = 0;
        watcher.setClockForTesting([&now] { return now; });
        QSignalSpy imposed(&watcher, &FolderWatcher::filesLockImposed);
        QSignalSpy found(&watcher, &FolderWatcher::lockedFilesFound);
        QSignalSpy releasedSpy(&watcher, &FolderWatcher::filesLockReleased);
        QSignalSpy paths(&watcher, &FolderWatcher::pathChanged);

        // The file is really made and removed, so that at each call the disk matches what the call
        // tells: there at the first, gone at the second.
        QVERIFY(writeFile(lockFile, "lock"));
        QVERIFY(QMetaObject::invokeMethod(&watcher, "changeDetected", Q_ARG(QString, lockFile)));
        QVERIFY(QFile::remove(lockFile));
        // Well within a second of the first call and with the same path, so the second call is a
        // repeat as far as changed paths go. The lock file still has to be looked at again, or its
        // removal would be missed.
        now = 100;
        QVERIFY(QMetaObject::invokeMethod(&watcher, "changeDetected", Q_ARG(QString, lockFile)));
        // The repeat is not reported as a change again.
        QCOMPARE(paths.count(), 1);

        // The lock signals come together, when the changes have been quiet.
        QTRY_VERIFY_WITH_TIMEOUT(imposed.count() + releasedSpy.count() > 0, generousMs);
        // No lock signal had been sent when the file went. With the capability the removal
        // therefore replaces the pending lock, and neither "imposed" nor "found" is sent. Without
        // it the pending lock is told although the file is gone.
        if (released) {
            QCOMPARE(releasedSpy.count(), 1);
            QCOMPARE(releasedSpy.at(0).at(0).value<QSet<QString>>(), QSet<QString>{report});
            QCOMPARE(imposed.count(), 0);
            QCOMPARE(found.count(), 0);
        } else {
            QCOMPARE(releasedSpy.count(), 0);
            QCOMPARE(imposed.count(), 1);
            QCOMPARE(found.count(), 1);
            QCOMPARE(imposed.at(0).at(0).value<QSet<QString>>(), QSet<QString>{report});
        }
    }

    void aMissedTestNotificationMakesTheWatcherUnreliableOnce()
    {
        FolderWatcher watcher(&_folder);
        Record record(watcher);
        watcher.init(_root);
        // Held after the watcher was set up but before the test file is written, so the
        // notification exists and can't be read in time.
        DirectoryChanges::holdReadsForTesting(true);
        watcher.startNotificationTest(_root + notificationTestFile);
        const QString unreliable = QStringLiteral("unreliable The watcher did not receive a test notification.");
        // Comes when the watcher gives up waiting for its own test file.
        QVERIFY(record.waitForLine(unreliable));

        // The late notification changes nothing.
        DirectoryChanges::holdReadsForTesting(false);
        // The held events are not thrown away. They are read as soon as the hold ends, and the
        // path is reported like any other.
        QVERIFY(record.waitForPath(_root + notificationTestFile));
        QCOMPARE(record.lines.count(unreliable), 1);
        QVERIFY(watcher.isReliable());
        QVERIFY(QFileInfo::exists(_root + notificationTestFile));
    }

    void thePermissionTestFindsWhetherReadOnlyHolds()
    {
        // Root writes to read-only files all the same.
        if (Fixtures::isRoot()) {
            // This part does not end the test: run as root, the check below with fewer rights
            // follows as well. Here the test has to find that read-only does not hold, to say so
            // once in the log and to remove its file.
            Fixtures::LogCapture log;
            FolderWatcher watcher(&_folder);
            const QString path = _root + QStringLiteral(".stratovelpermissions.log");
            watcher.performSetPermissionsTest(path);
            QVERIFY(!watcher.canSetPermissions());
            QCOMPARE(log.matching(QStringLiteral("are not reliable")).size(), 1);
            QVERIFY(!QFileInfo::exists(path));
        }
        // The function reports a failure as text, and an empty text means success. QVERIFY can't
        // be used in it, since that macro returns without a value.
        const QString failure = Fixtures::runUnprivileged([] {
            // Made inside the function and not taken from _root, so that the directory belongs to
            // the user the test runs as there.
            QTemporaryDir dir;
            if (!dir.isValid()) {
                return QStringLiteral("no temporary folder");
            }
            FolderWatcher watcher(nullptr);
            const QString path = dir.filePath(QStringLiteral(".stratovelpermissions.log"));
            watcher.performSetPermissionsTest(path);
            if (!watcher.canSetPermissions()) {
                return QStringLiteral("read-only files found unreliable");
            }
            return QFileInfo::exists(path) ? QStringLiteral("the test file stayed") : QString();
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void changesLostInAnOverflowComeAsTheWholeFolder()
    {
        const int queueLimit = maxQueuedEvents();
        // The queue has to be filled by real writes, so a very large limit would take too long. A
        // limit of 0 means that it could not be read.
        if (queueLimit <= 0 || queueLimit > 4'000'000) {
            QSKIP("the kernel's queue limit is unknown or too large to fill here");
        }
        Record *record = nullptr;
        const auto watcher = startWatching(&record);
        QVERIFY(watcher);

        // While nothing is read, the events pile up in the kernel until its queue is full and
        // further ones are dropped.
        DirectoryChanges::holdReadsForTesting(true);
        QFile first(_root + QStringLiteral("first"));
        QFile second(_root + QStringLiteral("second"));
        // Unbuffered, so that each byte is a write of its own; with a buffer many of them would
        // reach the file as one.
        QVERIFY(first.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QVERIFY(second.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        // Writes to two files in turn are events of their own each: more of
        // them than the kernel keeps.
        for (int i = 0; i < queueLimit / 2 + 100; ++i) {
            // With a limit of 16384, for example, the loop runs 8292 times and makes 16584 writes,
            // 200 more than the queue holds. The kernel merges an event with an equal one just
            // before it, so writing to one file only would not fill the queue.
            QCOMPARE(first.write("1", 1), 1);
            QCOMPARE(second.write("2", 1), 1);
        }
        // Made when the queue is already full, so no event tells of the directory or of the file
        // in it.
        QVERIFY(QDir().mkdir(_root + QStringLiteral("late")));
        QVERIFY(writeFile(_root + QStringLiteral("late/lost.txt"), "lost"));
        DirectoryChanges::holdReadsForTesting(false);

        QVERIFY(record->waitForLine(QStringLiteral("lost")));
        QVERIFY(record->waitForPath(_root));
        // The order matters to a receiver: it first learns that changes were lost and then gets
        // the root as the path to look at.
        QVERIFY(record->lines.indexOf(QStringLiteral("lost")) < record->lines.indexOf(QStringLiteral("path ") + _root));
        // The root stands for everything in it, the changes nobody heard of too.
        QVERIFY(record->paths.contains(_root + QStringLiteral("late/lost.txt")));
        // This file was not touched at all. It is reported because the whole tree is listed after
        // a loss.
        QVERIFY(record->paths.contains(_root + QStringLiteral("a/b/old.txt")));
        QVERIFY(watcher->isReliable());

        // And the directory made during the overflow is watched from now on.
        QVERIFY(writeFile(_root + QStringLiteral("late/after.txt"), "after"));
        // Proves more than the listing did: a change in "late" can only be heard if a watch was
        // set on it after the overflow.
        QVERIFY(record->waitForPath(_root + QStringLiteral("late/after.txt")));
    }

    void aDirectoryRefusedAtTheWatchLimitIsNeverSilent()
    {
        // The tree has three directories, the root, "a" and "a/b", so the limit is just enough to
        // start and the next new directory is refused. It has to be set before the watcher starts.
        DirectoryChanges::setWatchLimitForTesting(3);
        Fixtures::LogCapture log;
        Record *record = nullptr;
        const auto watcher = startWatching(&record);
        QVERIFY(watcher);
        QVERIFY(watcher->isReliable());

        QVERIFY(QDir().mkdir(_root + QStringLiteral("unwatched")));
        const QString message = QStringLiteral(
            "unreliable Not every folder can be watched for changes because the system's limit of watched folders is reached. Changes "
            "will be found by checking the whole folder.");
        QVERIFY(record->waitForLine(message));
        QVERIFY(!watcher->isReliable());
        // indexOf() gives -1 for a line that is not there, which would pass as being earlier than
        // the others. That is why `lost` is checked against 0 before the order is compared.
        const qsizetype lost = record->lines.indexOf(QStringLiteral("lost"));
        const qsizetype root = record->lines.indexOf(QStringLiteral("path ") + _root);
        QVERIFY(lost >= 0);
        QVERIFY(lost < root);
        QVERIFY(root < record->lines.indexOf(message));
        QVERIFY(record->paths.contains(_root + QStringLiteral("unwatched")));
        // The name of the kernel setting that limits inotify watches. The warning has to name it
        // and the refused directory, so that the user can tell what to raise and what is affected.
        const QStringList warnings = log.matching(QStringLiteral("max_user_watches"));
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings.first().contains(_root + QStringLiteral("unwatched")));

        // Another refusal is told again, the lost changes and the root with
        // it, but the watcher becomes unreliable only once.
        QVERIFY(QDir().mkdir(_root + QStringLiteral("unwatched too")));
        // Counts the lines, because waiting for "lost" would be satisfied by the first refusal.
        QVERIFY(record->waitFor([&] { return record->lines.count(QStringLiteral("lost")) == 2; }));
        QVERIFY(record->waitForPath(_root + QStringLiteral("unwatched too")));
        QCOMPARE(record->lines.count(message), 1);
    }

    void aFolderThatGoesAwayIsWatchedAgainWhenItIsBack()
    {
        Fixtures::LogCapture log;
        Record *record = nullptr;
        const auto watcher = startWatching(&record);
        QVERIFY(watcher);
        QVERIFY(QDir(_root).removeRecursively());
        // Wait until the watcher has noticed the loss and failed to watch the missing folder. If
        // the folder were made again at once, it could be back before the first try, and the retry
        // would not be tested.
        QVERIFY(record->waitFor([&] { return !log.matching(QStringLiteral("Failed to create handle for")).isEmpty(); }));

        QVERIFY(QDir().mkpath(_root));
        // The condition below appends to this file each time it is evaluated, about every 20 ms,
        // so there is a new change to hear of whenever the folder is watched again.
        const QString probe = _root + QStringLiteral("probe");
        // Until the next try watches the folder again, nobody hears of the
        // probe's writes; one of the later ones comes through.
        QVERIFY(record->waitFor([&] { return writeFile(probe, "x", QIODevice::Append) && record->paths.contains(probe); }));
    }
};

// Runs with a QCoreApplication: the watcher needs an event loop but no display.
QTEST_GUILESS_MAIN(TestFolderWatcher)
#include "tst_folderwatcher.moc"
