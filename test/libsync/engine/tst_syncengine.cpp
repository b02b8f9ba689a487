#include "enginefixture.h"

#include "common/syncjournalerrorblacklistrecord.h"
#include "config/configfile.h"

#include <QtCore/QDateTime>
#include <QtTest/QtTest>

using namespace FHX;
using namespace EngineFixture;
using FHX::Emulator::Fault;

class TestSyncEngine : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _configDir;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qRegisterMetaType<SyncFileItemPtr>();
        QVERIFY(_configDir.isValid());
        ConfigFile::setConfDir(_configDir.path());
    }

    void init()
    {
        ConfigFile cfg;
        cfg.setPromptDeleteFiles(false);
        cfg.setDeleteFilesThreshold(100);
    }

    // One scenario per row: what the last sync left on both sides, what
    // changed locally and on the server, and the tree both sides hold after
    // one run.
    void changes_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("expected");

        const QString base = QStringLiteral("A/ A/a.txt=aa B/ B/c.txt=cc");
        QTest::newRow("first sync brings new folders of each side to the other")
            << QString() << QStringLiteral("L/ L/sub/") << QStringLiteral("R/") << QStringLiteral("L/ L/sub/ R/");
        QTest::newRow("nothing changed leaves both sides alone") << base << QString() << QString() << base;
        QTest::newRow("a new local folder is created on the server")
            << base << QStringLiteral("N/ N/deeper/") << QString() << base + QStringLiteral(" N/ N/deeper/");
        QTest::newRow("a new server folder is created locally")
            << base << QString() << QStringLiteral("M/") << base + QStringLiteral(" M/");
        QTest::newRow("a file deleted locally is deleted on the server")
            << base << QStringLiteral("-A/a.txt") << QString() << QStringLiteral("A/ B/ B/c.txt=cc");
        QTest::newRow("a file deleted on the server is deleted locally")
            << base << QString() << QStringLiteral("-B/c.txt") << QStringLiteral("A/ A/a.txt=aa B/");
        QTest::newRow("a folder deleted locally is deleted on the server with its contents")
            << base << QStringLiteral("-B") << QString() << QStringLiteral("A/ A/a.txt=aa");
        QTest::newRow("a folder deleted on the server is deleted locally with its contents")
            << base << QString() << QStringLiteral("-A") << QStringLiteral("B/ B/c.txt=cc");
        QTest::newRow("a file renamed locally is renamed on the server")
            << base << QStringLiteral("A/a.txt>A/r.txt") << QString() << QStringLiteral("A/ A/r.txt=aa B/ B/c.txt=cc");
        QTest::newRow("a file moved locally to another folder is moved on the server")
            << base << QStringLiteral("A/a.txt>B/a.txt") << QString() << QStringLiteral("A/ B/ B/a.txt=aa B/c.txt=cc");
        QTest::newRow("a file moved on the server is moved locally")
            << base << QString() << QStringLiteral("A/a.txt>B/a.txt") << QStringLiteral("A/ B/ B/a.txt=aa B/c.txt=cc");
        QTest::newRow("a folder renamed on the server is renamed locally")
            << base << QString() << QStringLiteral("B>D") << QStringLiteral("A/ A/a.txt=aa D/ D/c.txt=cc");
        QTest::newRow("a new local file is uploaded")
            << base << QStringLiteral("B/up.txt=up") << QString() << base + QStringLiteral(" B/up.txt=up");
        QTest::newRow("a new local folder is uploaded with its files")
            << base << QStringLiteral("N/ N/x.txt=x N/y.txt=yy") << QString() << base + QStringLiteral(" N/ N/x.txt=x N/y.txt=yy");
        QTest::newRow("a file edited locally is uploaded")
            << base << QStringLiteral("A/a.txt=edited") << QString() << QStringLiteral("A/ A/a.txt=edited B/ B/c.txt=cc");
        QTest::newRow("a folder renamed locally is renamed on the server")
            << base << QStringLiteral("A>Z") << QString() << QStringLiteral("B/ B/c.txt=cc Z/ Z/a.txt=aa");
    }

    void changes()
    {
        QFETCH(QString, base);
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QString, expected);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(base);
        folder.changeLocal(local);
        folder.changeRemote(remote);

        const auto run = folder.sync();
        QVERIFY(run.ended);
        QVERIFY2(run.success, qPrintable(run.errors.join(QLatin1Char('\n'))));
        QCOMPARE(folder.localTree(), entries(expected));
        QCOMPARE(folder.remoteTree(), entries(expected));

        // A second run moves nothing; at most it takes in the new ETags the
        // first run's changes gave the server's folders.
        const auto again = folder.sync();
        QVERIFY(again.success);
        for (const auto &item : again.completed) {
            QVERIFY2(item->_instruction == REZIR_INSTRUCTION_UPDATE_METADATA, qPrintable(item->_file));
        }
        QCOMPARE(folder.localTree(), entries(expected));
        QCOMPARE(folder.remoteTree(), entries(expected));
    }

    void lastSyncTimeIsWrittenEvenAfterAFailedRun()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        QDir(folder.localRoot).removeRecursively();
        const auto run = folder.sync();
        QVERIFY(run.ended);
        QVERIFY(!run.success);
        QCOMPARE(run.errors, QStringList{QStringLiteral("Unable to find local sync folder.")});
        QCOMPARE(folder.engine->isAnotherSyncNeeded(), FollowUpDelayed);
        QVERIFY(folder.journal->keyValueStoreGetInt(QStringLiteral("last_sync"), 0) >= before);
    }

    void anEngineDestroyedDuringPropagationLetsOthersRun()
    {
        {
            SyncFolder folder;
            QVERIFY(folder.isValid());
            folder.changeLocal(QStringLiteral("N/"));
            folder.server().addFault(Fault::on("MKCOL", QStringLiteral("*/N")).withDelay(2000));
            QSignalSpy started(folder.engine.get(), &SyncEngine::started);
            folder.engine->startSync();
            QTRY_VERIFY_WITH_TIMEOUT(!started.isEmpty(), 60000);
            folder.engine.reset();
        }
        SyncFolder other;
        QVERIFY(other.isValid());
        other.changeLocal(QStringLiteral("M/"));
        const auto run = other.sync();
        QVERIFY(run.ended);
        QVERIFY(run.success);
    }

    void pendingUploadPollsAreSettledBeforeTheRunStarts()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.changeLocal(QStringLiteral("N/"));
        QVERIFY(folder.journal->open());
        SyncJournalDb::PollInfo poll;
        poll._file = QStringLiteral("gone.txt");
        poll._url = QStringLiteral("remote.php/dav/polls/nothing-here");
        poll._modtime = DiscoveryFixture::baseTime;
        poll._fileSize = 1;
        folder.journal->setPollInfo(poll);
        folder.journal->commit(QStringLiteral("test"));

        const auto run = folder.sync();
        QVERIFY(run.ended);
        QVERIFY(run.success);
        QVERIFY(folder.remoteTree().contains(QStringLiteral("N/")));
    }

    // A run cut off after the server took an upload but before the journal
    // recorded it: the next run finds the upload record whose checksum the
    // server's file carries and records the file without sending it again.
    // The record must carry the local inode like any other, or the run after
    // still has work and a local rename in between goes unrecognised.
    void uploadThatReachedTheServerBeforeACutOffIsRecorded_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("change");

        QTest::newRow("a new file is recorded with its inode") << QStringLiteral("A/") << QStringLiteral("A/f.txt=taken");
        QTest::newRow("an edited file is recorded with its inode") << QStringLiteral("A/ A/f.txt=old") << QStringLiteral("A/f.txt=taken");
    }

    void uploadThatReachedTheServerBeforeACutOffIsRecorded()
    {
        QFETCH(QString, base);
        QFETCH(QString, change);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(base);
        const qint64 mtime = DiscoveryFixture::baseTime + 10;
        folder.changeLocal(change, mtime);
        folder.changeRemote(change, mtime);
        const QByteArray checksum = "SHA1:" + QCryptographicHash::hash("taken", QCryptographicHash::Sha1).toHex();
        folder.remote().find(QStringLiteral("A/f.txt"))->checksum = checksum;
        QVERIFY(folder.journal->open());
        SyncJournalDb::UploadInfo upload;
        upload._valid = true;
        upload._transferid = 7;
        upload._size = 5;
        upload._modtime = mtime;
        upload._contentChecksum = checksum;
        folder.journal->setUploadInfo(QStringLiteral("A/f.txt"), upload);
        folder.journal->commit(QStringLiteral("test"));
        const int putsBefore = AccountFixture::requestsTo(folder.server(), QStringLiteral("/A/f.txt")).size();

        const auto run = folder.sync();
        QVERIFY(run.success);
        QCOMPARE(AccountFixture::requestsTo(folder.server(), QStringLiteral("/A/f.txt")).size(), putsBefore);
        SyncJournalFileRecord record;
        QVERIFY(folder.journal->getFileRecord(QStringLiteral("A/f.txt"), &record) && record.isValid());
        rezir_file_stat_s st;
        QCOMPARE(rezir_vio_local_stat(folder.localRoot + QStringLiteral("A/f.txt"), &st, false), 0);
        QCOMPARE(record._inode, st.inode);

        const auto again = folder.sync();
        QVERIFY(again.success);
        QVERIFY2(!again.completedItem(QStringLiteral("A/f.txt")), "the next run still had work on the file");
    }

    void abortOnAnIdleEngineDoesNothing()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        QSignalSpy finished(folder.engine.get(), &SyncEngine::finished);
        folder.engine->abort();
        QCOMPARE(finished.count(), 0);
    }

    // The mass-deletion question: whether it is asked, which way it points,
    // and what the answer does.
    void massDeletion_data()
    {
        QTest::addColumn<bool>("prompt");
        QTest::addColumn<int>("threshold");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<int>("answer"); // 0 go on, 1 cancel
        QTest::addColumn<int>("askedDirection"); // -1 not asked
        QTest::addColumn<QString>("expectedRemote");

        const QString base = QStringLiteral("A/ A/a.txt=aa A/b.txt=bb B/ B/c.txt=cc");
        QTest::newRow("with the setting off nothing is asked, however much goes")
            << false << 100 << QStringLiteral("-A -B") << QString() << 0 << -1 << QString();
        QTest::newRow("deleting everything locally asks about the server, and a cancel keeps it")
            << true << 100 << QStringLiteral("-A -B") << QString() << 1 << int(SyncFileItem::Up) << base;
        QTest::newRow("deleting everything locally asks, and going on deletes on the server")
            << true << 100 << QStringLiteral("-A -B") << QString() << 0 << int(SyncFileItem::Up) << QString();
        QTest::newRow("a count at the threshold does not ask (the folder and its files each count)")
            << true << 4 << QStringLiteral("-A") << QString() << 0 << -1 << QStringLiteral("B/ B/c.txt=cc");
        QTest::newRow("a count over the threshold asks, a removed folder counting its files")
            << true << 1 << QStringLiteral("-A") << QString() << 1 << int(SyncFileItem::Up) << base;
        QTest::newRow("removals coming from the server ask about the local side")
            << true << 1 << QString() << QStringLiteral("-A") << 1 << int(SyncFileItem::Down) << QStringLiteral("B/ B/c.txt=cc");
    }

    void massDeletion()
    {
        QFETCH(bool, prompt);
        QFETCH(int, threshold);
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(int, answer);
        QFETCH(int, askedDirection);
        QFETCH(QString, expectedRemote);

        ConfigFile cfg;
        cfg.setPromptDeleteFiles(prompt);
        cfg.setDeleteFilesThreshold(threshold);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa A/b.txt=bb B/ B/c.txt=cc"));
        folder.changeLocal(local);
        folder.changeRemote(remote);

        int asked = -1;
        const auto run = folder.sync([&asked, answer](SyncEngine &engine) {
            QObject::connect(&engine, &SyncEngine::aboutToRemoveAllFiles, &engine,
                [&asked, answer](SyncFileItem::Direction direction, const std::function<void(bool)> &callback) {
                    asked = direction;
                    // Answered later, as a dialog would.
                    QTimer::singleShot(0, [callback, answer] { callback(answer == 1); });
                });
        });
        QVERIFY(run.ended);
        QCOMPARE(asked, askedDirection);
        QCOMPARE(run.success, answer == 0);
        QCOMPARE(folder.remoteTree(), entries(expectedRemote));
    }

    void aLateAnswerAfterAnAbortIsIgnored()
    {
        ConfigFile().setPromptDeleteFiles(true);
        SyncFolder folder;
        QVERIFY(folder.isValid());
        const QString base = QStringLiteral("A/ A/a.txt=aa");
        folder.synced(base);
        folder.changeLocal(QStringLiteral("-A"));

        std::function<void(bool)> answer;
        QObject::connect(folder.engine.get(), &SyncEngine::aboutToRemoveAllFiles, folder.engine.get(),
            [&answer, &folder](SyncFileItem::Direction, const std::function<void(bool)> &callback) {
                answer = callback;
                folder.engine->abort();
            });
        QSignalSpy finished(folder.engine.get(), &SyncEngine::finished);
        folder.engine->startSync();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QVERIFY(answer);

        // The user's "go on" arrives after the run has ended.
        answer(false);
        QCoreApplication::processEvents();
        QTest::qWait(0);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!folder.engine->isSyncRunning());
        QVERIFY(!folder.engine->getPropagator());
        QCOMPARE(folder.remoteTree(), entries(base));
    }

    void anAnswerAfterTheEngineIsGoneDoesNothing()
    {
        ConfigFile().setPromptDeleteFiles(true);
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa"));
        folder.changeLocal(QStringLiteral("-A"));
        std::function<void(bool)> answer;
        QObject::connect(folder.engine.get(), &SyncEngine::aboutToRemoveAllFiles, folder.engine.get(),
            [&answer](SyncFileItem::Direction, const std::function<void(bool)> &callback) { answer = callback; });
        folder.engine->startSync();
        QTRY_VERIFY_WITH_TIMEOUT(bool(answer), 60000);
        folder.engine.reset();
        answer(false);
        QCOMPARE(folder.remoteTree(), entries(QStringLiteral("A/ A/a.txt=aa")));
    }

    // An item that failed recently waits until its retry time unless it
    // changed since.
    void blacklist_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("lastTryModtime");
        QTest::addColumn<qint64>("secondsSinceTry");
        QTest::addColumn<bool>("skipped");

        QTest::newRow("an unchanged upload within its retry time is skipped")
            << QStringLiteral("up.txt=u") << QStringLiteral("up.txt") << DiscoveryFixture::baseTime << qint64(10) << true;
        QTest::newRow("an upload changed since the failure is tried again")
            << QStringLiteral("N/") << QStringLiteral("N") << qint64(12345) << qint64(10) << false;
        QTest::newRow("an entry past its retry time is tried again")
            << QStringLiteral("N/") << QStringLiteral("N") << qint64(0) << qint64(1000) << false;
    }

    void blacklist()
    {
        QFETCH(QString, local);
        QFETCH(QString, path);
        QFETCH(qint64, lastTryModtime);
        QFETCH(qint64, secondsSinceTry);
        QFETCH(bool, skipped);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.changeLocal(local);
        SyncJournalErrorBlacklistRecord entry;
        entry._file = path;
        entry._errorString = QStringLiteral("Server said no");
        entry._retryCount = 1;
        entry._lastTryModtime = lastTryModtime;
        entry._lastTryTime = QDateTime::currentSecsSinceEpoch() - secondsSinceTry;
        entry._ignoreDuration = 600;
        QVERIFY(folder.journal->open());
        folder.journal->setErrorBlacklistEntry(entry);
        // A failure of a path this run no longer sees is forgotten.
        entry._file = QStringLiteral("gone.txt");
        folder.journal->setErrorBlacklistEntry(entry);
        folder.journal->commit(QStringLiteral("test"));

        const auto run = folder.sync();
        QVERIFY(run.ended);
        const auto item = run.completedItem(path);
        QVERIFY(item);
        if (skipped) {
            QCOMPARE(item->_status, SyncFileItem::BlacklistedError);
            QVERIFY2(item->_errorString.startsWith(QStringLiteral("Server said no (skipped due to earlier error, trying again in ")),
                qPrintable(item->_errorString));
            QVERIFY(!folder.remoteTree().contains(local));
        } else {
            QCOMPARE(item->_status, SyncFileItem::Success);
            QVERIFY(folder.remoteTree().contains(local));
        }
        QVERIFY(!folder.journal->errorBlacklistEntry(QStringLiteral("gone.txt")).isValid());
    }

    void aLockedServerFileStartsARunWhenItsLockEnds()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("f.txt=x"));
        folder.lockRemote(QStringLiteral("f.txt"), 3);
        QSignalSpy finished(folder.engine.get(), &SyncEngine::finished);
        folder.engine->startSync();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        // Nobody starts the next run but the engine's own timer.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 60000);
    }

    void aReleasedFileCanBeScheduledAgainWhenLockedAnew()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("f.txt=x"));
        QSignalSpy finished(folder.engine.get(), &SyncEngine::finished);

        folder.lockRemote(QStringLiteral("f.txt"), 3600);
        QVERIFY(folder.sync().success);
        // The journal remembers the lock, as the file's update records it.
        SyncJournalFileRecord record;
        QVERIFY(folder.journal->getFileRecord(QStringLiteral("f.txt"), &record));
        record._lockstate._locked = true;
        QVERIFY(folder.journal->setFileRecord(record));
        folder.journal->commit(QStringLiteral("test"));
        folder.lockRemote(QStringLiteral("f.txt"), 0);
        QVERIFY(folder.sync().success);
        folder.lockRemote(QStringLiteral("f.txt"), 3);
        QVERIFY(folder.sync().success);
        QCOMPARE(finished.count(), 3);
        // The short lock gets a timer of its own although the long one was
        // scheduled for the same file before.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 4, 60000);
    }

    void itemsCreatedWhereTheServerAllowsNoneAreRemovedLocally()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("RO/ RO/keep.txt=k"));
        folder.setRemotePermissions(QStringLiteral("RO"), QStringLiteral("GDNV"));
        folder.recordJournal(QString());
        folder.changeLocal(QStringLiteral("RO/new.txt=n RO/newdir/ RO/newdir/inner.txt=i"));
        QFile::setPermissions(folder.localRoot + QStringLiteral("RO"), QFile::ReadOwner | QFile::ExeOwner);

        const auto run = folder.sync();
        QVERIFY(run.ended);
        // The folder was writable only while its strays were removed.
        QVERIFY(!(QFile::permissions(folder.localRoot + QStringLiteral("RO")) & QFile::WriteOwner));
        QFile::setPermissions(folder.localRoot + QStringLiteral("RO"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(folder.localTree(), entries(QStringLiteral("RO/ RO/keep.txt=k")));
        QCOMPARE(folder.remoteTree(), entries(QStringLiteral("RO/ RO/keep.txt=k")));
    }

    void shouldDiscoverLocally_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("expected");

        const QStringList ax{QStringLiteral("A/X")};
        QTest::newRow("reading everything reads the root") << 0 << ax << QString() << true;
        QTest::newRow("reading everything reads any folder") << 0 << ax << QStringLiteral("B") << true;
        QTest::newRow("a listed path reads the root") << 1 << ax << QString() << true;
        QTest::newRow("a listed path reads its parent") << 1 << ax << QStringLiteral("A") << true;
        QTest::newRow("a listed path reads itself") << 1 << ax << QStringLiteral("A/X") << true;
        QTest::newRow("a listed path reads what is inside it") << 1 << ax << QStringLiteral("A/X/Y") << true;
        QTest::newRow("a dot after a listed path counts as a separator") << 1 << ax << QStringLiteral("A/X.txt") << true;
        QTest::newRow("a longer sibling name is not read") << 1 << ax << QStringLiteral("A/XY") << false;
        QTest::newRow("an unrelated folder is not read") << 1 << ax << QStringLiteral("B") << false;
        QTest::newRow("no listed path reads not even the root") << 1 << QStringList() << QString() << false;
        QTest::newRow("a path below a listed folder is dropped, so the whole folder is read")
            << 1 << QStringList{QStringLiteral("A/"), QStringLiteral("A/B")} << QStringLiteral("A/C") << true;
    }

    void shouldDiscoverLocally()
    {
        QFETCH(int, style);
        QFETCH(QStringList, paths);
        QFETCH(QString, path);
        QFETCH(bool, expected);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.engine->setLocalDiscoveryOptions(static_cast<LocalDiscoveryEnums::LocalDiscoveryStyle>(style),
            std::set<QString>(paths.cbegin(), paths.cend()));
        QCOMPARE(folder.engine->shouldDiscoverLocally(path), expected);
    }

    void touchedFilesAreRememberedUnderTheirCleanPath()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        QVERIFY(QMetaObject::invokeMethod(folder.engine.get(), "slotAddTouchedFile", Q_ARG(QString, QStringLiteral("a/./b"))));
        QVERIFY(folder.engine->wasFileTouched(QStringLiteral("a/b")));
        QVERIFY(!folder.engine->wasFileTouched(QStringLiteral("a/./b")));
    }

    void selectiveSyncKeepsBlackListedFoldersAway()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.changeRemote(QStringLiteral("Big/ Big/in/ Small/"));
        QVERIFY(folder.journal->open());
        folder.journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("Big/")});
        folder.journal->commit(QStringLiteral("test"));
        const auto run = folder.sync();
        QVERIFY(run.success);
        QCOMPARE(folder.localTree(), entries(QStringLiteral("Small/")));
    }
};

QTEST_GUILESS_MAIN(TestSyncEngine)
#include "tst_syncengine.moc"
