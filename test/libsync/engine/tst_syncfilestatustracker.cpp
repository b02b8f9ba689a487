/*
 * Checks which status the tracker gives for files and folders before, during and after sync runs,
 * and which changes it announces. Tests look at it from two sides: they ask the tracker directly
 * for the current status of a path, and they record its change signal to see the history. Both are
 * turned into short words so that expected values can be written as text. Failures, long uploads
 * and exclusions are set up on the emulated server or the engine before a run starts. A recorder
 * must be created before the run it should observe, because it sees only signals sent after it was
 * connected.
 */
#include "enginefixture.h"

#include "config/configfile.h"
#include "engine/syncfilestatustracker.h"
#include "logcapture.h"

#include <QtTest/QtTest>

using namespace FHX;
using namespace EngineFixture;
using FHX::Emulator::Fault;

namespace {

// A status as a word a failure message can be read by: "ok", "error",
// "warning", ... with "+shared" for a shared path.
QString describe(const SyncFileStatus &status)
{
    // The tag is used directly as an index, so the words must stay in the numeric order of the
    // tags: 0 is "none", 3 is "ok" and 5 is "excluded". A new tag needs its word at the matching
    // position.
    static const char *const names[] = {"none", "syncing", "warning", "ok", "error", "excluded"};
    QString text = QString::fromLatin1(names[status.tag()]);
    if (status.shared()) {
        text += QStringLiteral("+shared");
    }
    return text;
}

// Every announcement of a tracker, by path relative to the sync root (the
// root itself is "").
class Announcements
{
public:
    // The connection is bound to `_scope`, so it ends with this object. `_scope` is declared after
    // the lists and therefore destroyed before them, which means no signal can reach a list that
    // is already gone.
    Announcements(SyncFileStatusTracker &tracker, const QString &localRoot)
        : _localRoot(localRoot)
    {
        QObject::connect(&tracker, &SyncFileStatusTracker::fileStatusChanged, &_scope,
            [this](const QString &systemFileName, const SyncFileStatus &status) {
                // Converting the name may also add it to `outside`, so every announcement ends up
                // in `all`, even one with an unexpected path.
                all.append({relative(systemFileName), describe(status)});
            });
    }

    // What was announced for one path, in order.
    QStringList of(const QString &path) const
    {
        // A path that was never announced gives an empty list. Comparing the whole list therefore
        // checks the number and order of announcements, not just the final one.
        QStringList out;
        for (const auto &entry : all) {
            if (entry.first == path) {
                out.append(entry.second);
            }
        }
        return out;
    }

    // For a path without announcements the index is -1, and value() then returns an empty string.
    // A missing announcement thus fails a comparison with "ok" instead of reading out of range.
    QString last(const QString &path) const { return of(path).value(of(path).size() - 1); }

    // Paths that were announced as syncing and never announced otherwise
    // afterwards.
    QStringList stillSyncing() const
    {
        // Inserting an existing key replaces its value, so only the latest word per path survives:
        // "syncing" followed by "ok" leaves "ok".
        QMap<QString, QString> latest;
        for (const auto &entry : all) {
            latest.insert(entry.first, entry.second);
        }
        QStringList out;
        for (auto it = latest.cbegin(); it != latest.cend(); ++it) {
            // Matching the beginning also catches "syncing+shared".
            if (it.value().startsWith(QLatin1String("syncing"))) {
                out.append(it.key());
            }
        }
        return out;
    }

    // Names collected in `outside` are kept, so a wrong path from an earlier run is not forgotten.
    void clear() { all.clear(); }

    QList<QPair<QString, QString>> all;
    // Announced names that were not absolute paths inside the folder; the
    // root is announced without its final "/".
    QStringList outside;

private:
    QString relative(const QString &systemFileName)
    {
        // With "/tmp/x/" as the folder, the root is announced as "/tmp/x". It has to be tested
        // first, because it does not begin with "/tmp/x/" and would otherwise be counted as
        // outside.
        const QString root = _localRoot.chopped(1);
        if (systemFileName == root) {
            return QString();
        }
        if (!systemFileName.startsWith(_localRoot)) {
            outside.append(systemFileName);
            return systemFileName;
        }
        return systemFileName.mid(_localRoot.size());
    }

    QString _localRoot;
    QObject _scope;
};

} // namespace

class TestSyncFileStatusTracker : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _configDir;

    // Asks for the status at this moment by relative path, with an empty path for the root. It can
    // differ from the last announcement if the tracker changes a status without a signal, so some
    // tests compare both.
    static QString statusOf(SyncFolder &folder, const QString &path)
    {
        return describe(folder.engine->syncFileStatusTracker().fileStatus(path));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Makes the item pointer known to Qt's meta-type system, which queued signals and recorded
        // arguments need.
        qRegisterMetaType<SyncFileItemPtr>();
        QVERIFY(_configDir.isValid());
        ConfigFile::setConfDir(_configDir.path());
        // This comes after the configuration directory is set, so the setting goes to the
        // temporary configuration. With the prompt off, no run waits for an answer about deleted
        // files.
        ConfigFile().setPromptDeleteFiles(false);
    }

    // What a path shows once a run has ended: the last sync left `base` on
    // both sides, then the local and server changes happened; uploads to
    // `failing` fail, `exclude` is an exclude pattern of the folder, and
    // `shared` is a path the server shares.
    void statusAfterARun_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("exclude");
        QTest::addColumn<QString>("shared");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");

        // This is an empty cell, meaning that the column is unused in the row. The word "none" in
        // the last column is something else: the expected status of a path without one.
        const QString none;
        // The same file is named twice: once as a local change with content "x", and once as a
        // pattern for the upload request, where "*" covers whatever the server puts before the
        // path.
        const QString bad = QStringLiteral("A/sub/bad.txt=x");
        const QString badPath = QStringLiteral("*/A/sub/bad.txt");
        QTest::newRow("a path the journal does not know has no status")
            << none << none << none << none << QStringLiteral("A/unknown.txt") << "none";
        QTest::newRow("a synced file is up to date") << none << none << none << none << QStringLiteral("A/a.txt") << "ok";
        QTest::newRow("a synced folder is up to date") << none << none << none << none << QStringLiteral("A") << "ok";
        QTest::newRow("the sync root is up to date") << none << none << none << none << QString() << "ok";
        QTest::newRow("a file uploaded by the run is up to date")
            << QStringLiteral("A/new.txt=n") << none << none << none << QStringLiteral("A/new.txt") << "ok";
        QTest::newRow("a renamed file is up to date under its new name")
            << QStringLiteral("A/a.txt>A/r.txt") << none << none << none << QStringLiteral("A/r.txt") << "ok";
        QTest::newRow("a file whose upload failed shows an error") << bad << badPath << none << none << QStringLiteral("A/sub/bad.txt") << "error";
        QTest::newRow("the folder of a failed file shows a warning") << bad << badPath << none << none << QStringLiteral("A/sub") << "warning";
        QTest::newRow("a folder further up shows a warning too") << bad << badPath << none << none << QStringLiteral("A") << "warning";
        QTest::newRow("the root shows a warning for an error deep below") << bad << badPath << none << none << QString() << "warning";
        // "A/su" is a plain text prefix of "A/sub/bad.txt" but not one of its folders. A
        // comparison that ignored the "/" boundary would give it a warning.
        QTest::newRow("a sibling whose name only begins like the failed file's folder shows no warning")
            << bad << badPath << none << none << QStringLiteral("A/su") << "ok";
        QTest::newRow("a file beside the failed one stays up to date")
            << bad << badPath << none << none << QStringLiteral("A/a.txt") << "ok";
        QTest::newRow("an error is found whatever the letter case of the question")
            << bad << badPath << none << none << QStringLiteral("a/SUB/Bad.TXT") << "error";
        QTest::newRow("a warning is found whatever the letter case of the question")
            << bad << badPath << none << none << QStringLiteral("a/Sub") << "warning";
        QTest::newRow("an excluded file shows as excluded")
            << QStringLiteral("A/x.tmp=t") << none << QStringLiteral("*.tmp") << none << QStringLiteral("A/x.tmp") << "excluded";
        QTest::newRow("an excluded file does not turn its folder into a warning")
            << QStringLiteral("A/x.tmp=t") << none << QStringLiteral("*.tmp") << none << QStringLiteral("A") << "ok";
        // "A/a.txt" belongs to the synced base, so it has a journal record, and the exclude
        // pattern must win over that record.
        QTest::newRow("a file the journal knows shows as excluded once the list names it")
            << none << none << QStringLiteral("a.txt") << none << QStringLiteral("A/a.txt") << "excluded";
        QTest::newRow("a file the server shares is marked shared")
            << none << none << none << QStringLiteral("A/a.txt") << QStringLiteral("A/a.txt") << "ok+shared";
        QTest::newRow("a folder the server shares is marked shared")
            << none << none << none << QStringLiteral("A") << QStringLiteral("A") << "ok+shared";
        // The shared mark is independent of the status word, so a warning keeps it.
        QTest::newRow("a shared folder with an error below shows a shared warning")
            << bad << badPath << none << QStringLiteral("A") << QStringLiteral("A") << "warning+shared";
        // "A" is shared here but the question is about the root, so the expected word is a plain
        // "ok".
        QTest::newRow("the root is never marked shared")
            << none << none << none << QStringLiteral("A") << QString() << "ok";
    }

    void statusAfterARun()
    {
        QFETCH(QString, local);
        QFETCH(QString, failing);
        QFETCH(QString, exclude);
        QFETCH(QString, shared);
        QFETCH(QString, path);
        QFETCH(QString, expected);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        // The base holds "A/su" beside "A/sub" for the prefix row, and "A/a.txt" as the file that
        // stays untouched in the failure rows.
        folder.synced(QStringLiteral("A/ A/a.txt=aa A/su/ A/sub/"));
        // The permissions change after the base was synced, so the journal is recorded again
        // before the run.
        if (!shared.isEmpty()) {
            folder.setRemotePermissions(shared, QStringLiteral("SRGDNVWCK"));
            folder.recordJournal(QString());
        }
        folder.changeLocal(local);
        if (!failing.isEmpty()) {
            // Only the upload of the matching path is answered with status 500, so the other work
            // of the run can still succeed.
            folder.server().addFault(Fault::on("PUT", failing).withStatus(500));
        }
        if (!exclude.isEmpty()) {
            folder.engine->excludedFiles().addManualExclude(exclude);
        }

        const auto run = folder.sync();
        QVERIFY(run.ended);
        // Success is expected exactly when no upload was made to fail. An excluded file alone must
        // not turn the run into a failure.
        QCOMPARE(run.success, failing.isEmpty());
        QCOMPARE(statusOf(folder, path), expected);
    }

    // While propagation runs, every path with work left and all its
    // folders up to the root show as syncing; each is announced once when
    // its first job starts and once when its last one ends.
    void pathsShowAsSyncingWhileTheirJobsRun()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("B/ B/c.txt=cc"));
        folder.changeLocal(QStringLiteral("N/ N/deep/ N/deep/one.txt=1 N/deep/two.txt=2"));
        auto &tracker = folder.engine->syncFileStatusTracker();
        Announcements announced(tracker, folder.localRoot);

        // The root comes first as an empty string, so that mid(1) can leave it out of the exact
        // comparison further down.
        const QStringList working{QString(), QStringLiteral("N"), QStringLiteral("N/deep"), QStringLiteral("N/deep/one.txt"),
            QStringLiteral("N/deep/two.txt")};
        QStringList atStart;
        QString folderAtFirstFile;
        QString fileAtItsCompletion;
        // The callback receives the engine to attach handlers to it, so statuses can be sampled in
        // the middle of the run. After the run these states would be gone.
        const auto run = folder.sync([&](SyncEngine &engine) {
            QObject::connect(&engine, &SyncEngine::started, &engine, [&] {
                for (const QString &path : working) {
                    atStart << path + QLatin1Char(':') + describe(tracker.fileStatus(path));
                }
                // This file has no work in the run and serves as the counterexample: it must stay
                // "ok" while the new paths are syncing.
                atStart << QStringLiteral("B/c.txt:") + describe(tracker.fileStatus(QStringLiteral("B/c.txt")));
            });
            QObject::connect(&engine, &SyncEngine::itemCompleted, &engine, [&](const SyncFileItemPtr &item) {
                // Only the first completed file below "N/deep" is sampled. At that moment the
                // other one still has work left, so the folder must be syncing while the completed
                // file is already "ok".
                if (item->_file.startsWith(QLatin1String("N/deep/")) && folderAtFirstFile.isEmpty()) {
                    folderAtFirstFile = describe(tracker.fileStatus(QStringLiteral("N/deep")));
                    fileAtItsCompletion = describe(tracker.fileStatus(item->_file));
                }
            });
        });
        QVERIFY(run.success);

        QCOMPARE(atStart,
            QStringList({QStringLiteral(":syncing"), QStringLiteral("N:syncing"), QStringLiteral("N/deep:syncing"),
                QStringLiteral("N/deep/one.txt:syncing"), QStringLiteral("N/deep/two.txt:syncing"), QStringLiteral("B/c.txt:ok")}));
        QCOMPARE(folderAtFirstFile, QStringLiteral("syncing"));
        QCOMPARE(fileAtItsCompletion, QStringLiteral("ok"));

        QVERIFY2(announced.outside.isEmpty(), qPrintable(announced.outside.join(QLatin1Char(' '))));
        // "N/deep" has its own creation and two uploads, yet the exact list allows a single
        // "syncing" and a single "ok". A signal for every job would make the list longer and fail
        // here.
        for (const QString &path : working.mid(1)) {
            QCOMPARE(announced.of(path), QStringList({QStringLiteral("syncing"), QStringLiteral("ok")}));
            QCOMPARE(statusOf(folder, path), QStringLiteral("ok"));
        }
        // The root is also announced when the engine starts and finishes.
        QCOMPARE(announced.of(QString()).first(), QStringLiteral("syncing"));
        QCOMPARE(announced.last(QString()), QStringLiteral("ok"));
        // A path without work must not be announced at all, not even with an unchanged status.
        QVERIFY(announced.of(QStringLiteral("B/c.txt")).isEmpty());
    }

    // A failure seen in one run shows until a later run no longer sees it;
    // then the file and every folder above it are announced again, also
    // when the file itself is gone and the run has nothing to do.
    void aProblemThatGoesAwayIsAnnouncedWithItsParents_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("fileAfter");

        // An empty change leaves the local file in place, so the next run uploads it and it ends
        // as "ok".
        QTest::newRow("the file is uploaded by the next run") << QString() << "ok";
        // The leading "-" removes the file. It never reached the server, so nothing is left to
        // sync and the path ends without a status, yet it must still be announced.
        QTest::newRow("the file is deleted before the next run") << QStringLiteral("-A/sub/bad.txt") << "none";
    }

    void aProblemThatGoesAwayIsAnnouncedWithItsParents()
    {
        QFETCH(QString, change);
        QFETCH(QString, fileAfter);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/sub/"));
        folder.changeLocal(QStringLiteral("A/sub/bad.txt=x"));
        folder.server().addFault(Fault::on("PUT", QStringLiteral("*/A/sub/bad.txt")).withStatus(500));
        auto &tracker = folder.engine->syncFileStatusTracker();
        Announcements announced(tracker, folder.localRoot);

        QVERIFY(!folder.sync().success);
        // The file itself has the error, while each folder above it up to the root has only a
        // warning.
        QCOMPARE(announced.last(QStringLiteral("A/sub/bad.txt")), QStringLiteral("error"));
        QCOMPARE(announced.last(QStringLiteral("A/sub")), QStringLiteral("warning"));
        QCOMPARE(announced.last(QStringLiteral("A")), QStringLiteral("warning"));
        QCOMPARE(announced.last(QString()), QStringLiteral("warning"));
        // Between runs the problems keep showing.
        QCOMPARE(statusOf(folder, QStringLiteral("A")), QStringLiteral("warning"));

        // Both steps are needed for a real retry: the server must accept the upload again, and no
        // remembered failure may keep the engine from trying it.
        folder.server().state().faults().clear();
        folder.journal->wipeErrorBlacklist();
        folder.changeLocal(change);
        // Clearing here makes sure that the words checked below come from the second run. A path
        // it does not announce gives an empty string and fails.
        announced.clear();
        const auto run = folder.sync();
        QVERIFY2(run.success, qPrintable(run.errors.join(QLatin1Char('\n'))));
        QCOMPARE(announced.last(QStringLiteral("A/sub/bad.txt")), fileAfter);
        QCOMPARE(statusOf(folder, QStringLiteral("A/sub/bad.txt")), fileAfter);
        // The announcement and the direct answer are both checked, since a listener that relies on
        // signals must end up with the same state as one that asks.
        for (const QString &path : {QStringLiteral("A/sub"), QStringLiteral("A"), QString()}) {
            QCOMPARE(announced.last(path), QStringLiteral("ok"));
            QCOMPARE(statusOf(folder, path), QStringLiteral("ok"));
        }
        QVERIFY(announced.stillSyncing().isEmpty());
    }

    // A run that is aborted with jobs still open leaves nothing syncing.
    void anAbortedRunLeavesNothingSyncing()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.changeLocal(QStringLiteral("N/ N/slow.txt=s"));
        // The upload would take long; the run is aborted well before.
        folder.server().addFault(Fault::on("PUT", QStringLiteral("*/N/slow.txt")).withDelay(20000));
        auto &tracker = folder.engine->syncFileStatusTracker();
        Announcements announced(tracker, folder.localRoot);

        QString fileBeforeAbort;
        const auto run = folder.sync([&](SyncEngine &engine) {
            QObject::connect(&engine, &SyncEngine::itemCompleted, &engine, [&](const SyncFileItemPtr &item) {
                // The folder is created before the file in it can be uploaded, so its completion
                // is a point where the upload is certainly still open.
                if (item->_file == QLatin1String("N")) {
                    fileBeforeAbort = describe(tracker.fileStatus(QStringLiteral("N/slow.txt")));
                    // The zero timer puts the abort off until control is back in the event loop,
                    // so the engine is not aborted from within its own completion signal.
                    QTimer::singleShot(0, &engine, &SyncEngine::abort);
                }
            });
        });
        QVERIFY(run.ended);
        QVERIFY(!run.success);
        // This proves that the file was syncing shortly before the abort. Without it, the checks
        // below could pass on a run that never marked anything.
        QCOMPARE(fileBeforeAbort, QStringLiteral("syncing"));
        QCOMPARE(announced.stillSyncing(), QStringList());
        // Which status remains is left open; the only rule is that it is not "syncing". The path
        // is the failure message, and it is empty for the root.
        for (const QString &path : {QStringLiteral("N/slow.txt"), QStringLiteral("N"), QString()}) {
            QVERIFY2(statusOf(folder, path) != QLatin1String("syncing"), qPrintable(path));
        }
    }

    // A file the folder watcher reports shows as syncing until the next
    // propagation starts.
    void aTouchedFileShowsAsSyncingUntilTheNextRun()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa"));
        auto &tracker = folder.engine->syncFileStatusTracker();
        Announcements announced(tracker, folder.localRoot);
        // The spy keeps the raw arguments, so the absolute path can be checked as it was sent,
        // while the recorder stores shortened paths.
        QSignalSpy changes(&tracker, &SyncFileStatusTracker::fileStatusChanged);

        const QString absolute = folder.localRoot + QStringLiteral("A/a.txt");
        tracker.slotPathTouched(absolute);
        // Exactly one signal means that a touch announces only the file and not the folders above
        // it.
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.at(0).at(0).toString(), absolute);
        QCOMPARE(describe(changes.at(0).at(1).value<SyncFileStatus>()), QStringLiteral("syncing"));
        QCOMPARE(statusOf(folder, QStringLiteral("A/a.txt")), QStringLiteral("syncing"));

        // The file was not really changed, so the run has no work for it, and the mark left by the
        // touch must still be removed and announced.
        QVERIFY(folder.sync().success);
        QCOMPARE(announced.last(QStringLiteral("A/a.txt")), QStringLiteral("ok"));
        QCOMPARE(statusOf(folder, QStringLiteral("A/a.txt")), QStringLiteral("ok"));
    }

    void aTouchedPathOutsideTheFolderIsReported()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        Fixtures::LogCapture log;
        // The failed condition shows up as a log message that quotes its source text, so the
        // comparison below depends on the exact wording of that condition in the tracker.
        folder.engine->syncFileStatusTracker().slotPathTouched(QStringLiteral("/elsewhere/file.txt"));
        QCOMPARE(log.matching(QStringLiteral("ASSERT: \"fileName.startsWith(folderPath)\"")).size(), 1);
    }

    // A folder that discovery leaves out without telling the user shows as
    // excluded, and as up to date once it takes part again.
    void aSilentlyExcludedFolderShowsAsExcludedUntilItIsBack()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("Quiet/ Quiet/f.txt=f"));
        auto &tracker = folder.engine->syncFileStatusTracker();
        Announcements announced(tracker, folder.localRoot);

        // The leading "]" belongs to the pattern syntax and not to the name; the folder excluded
        // is "Quiet".
        folder.engine->excludedFiles().addManualExclude(QStringLiteral("]Quiet"));
        QVERIFY(folder.sync().success);
        // The list is searched for the word instead of compared as a whole, so further
        // announcements for the folder are allowed.
        QVERIFY(announced.of(QStringLiteral("Quiet")).contains(QStringLiteral("excluded")));
        QCOMPARE(statusOf(folder, QStringLiteral("Quiet")), QStringLiteral("excluded"));

        // Without the pattern the next run takes the folder in again. The recorder is emptied
        // first, so the "ok" has to come from that run.
        folder.engine->excludedFiles().clearManualExcludes();
        announced.clear();
        QVERIFY(folder.sync().success);
        QCOMPARE(announced.last(QStringLiteral("Quiet")), QStringLiteral("ok"));
        QCOMPARE(statusOf(folder, QStringLiteral("Quiet")), QStringLiteral("ok"));
        // The folder and its file must still be there locally after being left out and taken back.
        QCOMPARE(folder.localTree(), entries(QStringLiteral("Quiet/ Quiet/f.txt=f")));
    }
};

// The runs depend on timers and queued signals, so the tests need the event loop this main() sets
// up, but no GUI.
QTEST_GUILESS_MAIN(TestSyncFileStatusTracker)
#include "tst_syncfilestatustracker.moc"
