// Whole sync runs of a folder in suffix mode: the engine with the suffix
// plug-in from this build's plug-in folder, against the server emulator over
// loopback HTTPS, on a real folder and journal.

#include "enginefixture.h"
#include "settlecheck.h"

#include "common/vfspluginloader.h"
#include "config/configfile.h"
#include "platform/filestatus.h"
#include "journalrecords.h"

#include <QtTest/QtTest>

using namespace FHX;
using JournalRecords::recordsOf;
using namespace EngineFixture;

namespace {

// Gives the folder's engine a started suffix backend; the root is neither
// always local nor online only, as a folder's is when virtual files are
// switched on.
QSharedPointer<Vfs> useSuffixVfs(SyncFolder &folder)
{
    // The loader's result is released into a shared pointer, because the engine's options will
    // hold a share too. When no plug-in could be loaded the null pointer is handed back, and the
    // tests stop on it.
    QSharedPointer<Vfs> vfs(createVfsFromPlugin(Vfs::WithSuffix).release());
    if (!vfs) {
        return vfs;
    }
    VfsSetupParams params;
    params.localPath = folder.localRoot;
    params.remotePath = QStringLiteral("/");
    params.account = folder.account;
    params.journal = folder.journal.get();
    vfs->start(params);
    vfs->setPinState(QString(), PinState::Unspecified);
    // The current options are read, changed and set again, so that the other settings of the
    // fixture survive. The copy in the options keeps the backend alive for tests that drop the
    // returned pointer.
    SyncOptions options = folder.engine->syncOptions();
    options._vfs = vfs;
    folder.engine->setSyncOptions(options);
    return vfs;
}

// Success alone is not enough, the run must also have ended. The errors are printed here because a
// failed QVERIFY on the result would show no more than false.
bool syncOk(SyncFolder &folder)
{
    const auto run = folder.sync();
    if (!run.ended || !run.success) {
        qWarning() << "run failed:" << run.errors;
        return false;
    }
    return true;
}

// Returns -1 when the file's status cannot be read, so a missing placeholder fails the comparison
// with its expected time.
qint64 modtimeOf(const QString &path)
{
    Platform::FileStatus status;
    return Platform::readFileStatus(QFile::encodeName(path).constData(), &status) == 0 ? status.modificationTime : -1;
}

// Counts the file downloads since the requests were last cleared. Only GET requests below the
// WebDAV files path count, so the listings that discovery asks for do not disturb a check for
// zero.
int getRequests(SyncFolder &folder)
{
    int count = 0;
    for (const auto &request : folder.server().state().requests()) {
        count += request.method == "GET" && request.url.path().contains(QLatin1String("/remote.php/dav/files/")) ? 1 : 0;
    }
    return count;
}

// The same tree as each side shows it. In the fixture's syntax a space separates entries, so the
// single space a placeholder contains is written %20.
const QString serverTree = QStringLiteral("A/ A/a.txt=aa b.txt=bbb");
const QString placeholders = QStringLiteral("A/ A/a.txt.tessarine=%20 b.txt.tessarine=%20");

} // namespace

// Each test builds its own SyncFolder and normally gives it the suffix backend before the first
// run. That order matters: without the backend the first run downloads whole files, which
// switchingVirtualFilesOn uses as its starting point.
class TestSyncEngineSuffixVfs : public QObject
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
        // The configuration folder has to be set before the ConfigFile below is created, so that
        // the changed setting is written to the temporary folder and not to the configuration of
        // whoever runs the test.
        ConfigFile::setConfDir(_configDir.path());
        ConfigFile cfg;
        // No user is there to answer a question about deleted files, and several tests delete
        // some.
        cfg.setPromptDeleteFiles(false);
    }

    // Server files arrive as one-byte placeholders with the server's time,
    // recorded as virtual files under their suffixed names; folders arrive
    // as folders.
    void newServerFilesArriveAsPlaceholders()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        QVERIFY(useSuffixVfs(folder));
        folder.changeRemote(QStringLiteral("A/"));
        // The two files get different times, 100 and 200 seconds after the base, so the checks
        // below notice both a time taken from the wrong file and the time at which a placeholder
        // was created.
        folder.changeRemote(QStringLiteral("A/a.txt=aa"), DiscoveryFixture::baseTime + 100);
        folder.changeRemote(QStringLiteral("b.txt=bbb"), DiscoveryFixture::baseTime + 200);
        folder.server().state().clearRequests();

        QVERIFY(syncOk(folder));

        QCOMPARE(folder.localTree(), entries(placeholders));
        QCOMPARE(folder.remoteTree(), entries(serverTree));
        QCOMPARE(modtimeOf(folder.localRoot + QStringLiteral("A/a.txt.tessarine")), DiscoveryFixture::baseTime + 100);
        QCOMPARE(modtimeOf(folder.localRoot + QStringLiteral("b.txt.tessarine")), DiscoveryFixture::baseTime + 200);
        // Each string is a record's path and, after the colon, the number of its item type; the
        // two placeholders share one and the folder has another. "A/a.txt.tessarine" comes before
        // "A" because "/" sorts before ":".
        QCOMPARE(recordsOf(*folder.journal),
            QStringList({QStringLiteral("A/a.txt.tessarine:4"), QStringLiteral("A:2"), QStringLiteral("b.txt.tessarine:4")}));
        QCOMPARE(getRequests(folder), 0);

        // A second run finds nothing to do.
        folder.server().state().clearRequests();
        QVERIFY(syncOk(folder));
        QCOMPARE(folder.localTree(), entries(placeholders));
        QCOMPARE(getRequests(folder), 0);
    }

    // Starting from the placeholders of serverTree, each step acts and then
    // runs a sync: "pin PATH STATE", "local CHANGES", "remote CHANGES" (the
    // fixture's change syntax), or "sync" alone.
    void changesInSuffixMode_data()
    {
        // Both expected trees are compared once, after the last step, so a row with several steps
        // does not check what lies between them beyond each run's success.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("expectedLocal");
        QTest::addColumn<QString>("expectedRemote");

        QTest::newRow("pinning a placeholder AlwaysLocal downloads its file and drops the placeholder")
            << QStringList{QStringLiteral("pin b.txt.tessarine AlwaysLocal")} << "A/ A/a.txt.tessarine=%20 b.txt=bbb" << serverTree;
        QTest::newRow("pinning a folder AlwaysLocal downloads the files in it")
            << QStringList{QStringLiteral("pin A AlwaysLocal")} << "A/ A/a.txt=aa b.txt.tessarine=%20" << serverTree;
        // The second step names b.txt without the suffix, because the download in the first step
        // has replaced the placeholder by the file itself.
        QTest::newRow("pinning a downloaded file OnlineOnly turns it back into a placeholder")
            << QStringList{QStringLiteral("pin b.txt.tessarine AlwaysLocal"), QStringLiteral("pin b.txt OnlineOnly")} << placeholders
            << serverTree;
        QTest::newRow("pinning a downloaded folder OnlineOnly turns its files back into placeholders")
            << QStringList{QStringLiteral("pin A AlwaysLocal"), QStringLiteral("pin A OnlineOnly")} << placeholders << serverTree;
        // The suffix exists only on this side: c.txt.tessarine here has to become c.txt on the
        // server, with the content bbb that was never downloaded.
        QTest::newRow("renaming a placeholder renames the server file")
            << QStringList{QStringLiteral("local b.txt.tessarine>c.txt.tessarine")} << "A/ A/a.txt.tessarine=%20 c.txt.tessarine=%20"
            << "A/ A/a.txt=aa c.txt=bbb";
        QTest::newRow("moving a placeholder into a folder moves the server file")
            << QStringList{QStringLiteral("local b.txt.tessarine>A/b.txt.tessarine")}
            << "A/ A/a.txt.tessarine=%20 A/b.txt.tessarine=%20" << "A/ A/a.txt=aa A/b.txt=bbb";
        QTest::newRow("deleting a placeholder deletes the server file")
            << QStringList{QStringLiteral("local -b.txt.tessarine")} << "A/ A/a.txt.tessarine=%20" << "A/ A/a.txt=aa";
        QTest::newRow("a file deleted on the server loses its placeholder")
            << QStringList{QStringLiteral("remote -b.txt")} << "A/ A/a.txt.tessarine=%20" << "A/ A/a.txt=aa";
        QTest::newRow("a folder deleted on the server goes with its placeholders")
            << QStringList{QStringLiteral("remote -A")} << "b.txt.tessarine=%20" << "b.txt=bbb";
        // The local tree stays the same although the content on the server grew from three bytes
        // to seven, since a placeholder shows nothing of its file's content.
        QTest::newRow("a server change to a placeholder's file leaves a placeholder")
            << QStringList{QStringLiteral("remote b.txt=changed")} << placeholders << "A/ A/a.txt=aa b.txt=changed";
        QTest::newRow("a new local file is uploaded and stays local")
            << QStringList{QStringLiteral("local n.txt=new")} << placeholders + QStringLiteral(" n.txt=new")
            << serverTree + QStringLiteral(" n.txt=new");
        // The suffix marks placeholders among files only, so the folder keeps its full name on the
        // server as well. The extra "sync" step shows that a further run does not take it for a
        // placeholder either.
        QTest::newRow("a local folder named like a placeholder is synced as a folder")
            << QStringList{QStringLiteral("local D.tessarine/ D.tessarine/f.txt=ff"), QStringLiteral("sync")}
            << placeholders + QStringLiteral(" D.tessarine/ D.tessarine/f.txt=ff")
            << serverTree + QStringLiteral(" D.tessarine/ D.tessarine/f.txt=ff");

    }

    void changesInSuffixMode()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, expectedLocal);
        QFETCH(QString, expectedRemote);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        const auto vfs = useSuffixVfs(folder);
        QVERIFY(vfs);
        folder.changeRemote(serverTree);
        QVERIFY(syncOk(folder));
        QCOMPARE(folder.localTree(), entries(placeholders));

        for (const QString &step : std::as_const(steps)) {
            // The first word is the action and the remainder its argument: "pin A OnlineOnly"
            // gives "pin" and "A OnlineOnly", which the pin branch splits again into path and
            // state. "sync" matches no branch, so that step consists of the run at the end of the
            // loop.
            const QString action = step.section(QLatin1Char(' '), 0, 0);
            const QString rest = step.section(QLatin1Char(' '), 1);
            if (action == QLatin1String("pin")) {
                const QString path = rest.section(QLatin1Char(' '), 0, 0);
                const QString state = rest.section(QLatin1Char(' '), 1);
                // Each word but AlwaysLocal is taken as OnlineOnly, so a row for another state
                // needs a case of its own here.
                const PinState pin = state == QLatin1String("AlwaysLocal") ? PinState::AlwaysLocal : PinState::OnlineOnly;
                QVERIFY(vfs->setPinState(path, pin));
            } else if (action == QLatin1String("local")) {
                folder.changeLocal(rest);
            } else if (action == QLatin1String("remote")) {
                folder.changeRemote(rest, DiscoveryFixture::baseTime + 300);
            }
            QVERIFY2(syncOk(folder), qPrintable(step));
        }

        QCOMPARE(folder.localTree(), entries(expectedLocal));
        QCOMPARE(folder.remoteTree(), entries(expectedRemote));
    }

    // A placeholder that lost its suffix here while its file went from the
    // server: its one byte goes, as discovery saw it.
    void aPlaceholderThatLostItsSuffixGoesWithItsServerFile()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        QVERIFY(useSuffixVfs(folder));
        folder.changeRemote(serverTree);
        QVERIFY(syncOk(folder));
        // Both changes are made between two runs, so a single discovery sees them together. The
        // renamed file must not be taken for a new local file, or its one byte would be uploaded
        // as b.txt.
        folder.changeLocal(QStringLiteral("b.txt.tessarine>b.txt"));
        folder.changeRemote(QStringLiteral("-b.txt"));

        QVERIFY(syncOk(folder));
        QCOMPARE(folder.localTree(), entries(QStringLiteral("A/ A/a.txt.tessarine=%20")));
        QCOMPARE(folder.remoteTree(), entries(QStringLiteral("A/ A/a.txt=aa")));
    }

    // What the user writes into a placeholder is a version of its file, also
    // where it still looks like a placeholder by its size: the file takes
    // its own name, goes up, and the trees settle. A removal that discovery
    // decided before the write leaves it; so does a server deletion seen
    // with it. A server folder deleted meanwhile is made again for it.
    void aPlaceholderWrittenIntoGoesUp_data()
    {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<bool>("afterDiscovery");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("expectedLocal");
        QTest::addColumn<QString>("expectedRemote");

        const QList<QPair<const char *, QByteArray>> writes{
            {"one byte, the size of a placeholder", QByteArray("X")}, {"a hundred bytes", QByteArray(100, 'm')}};
        // Each content yields five rows, ten in all: the deleted folder with both moments of
        // writing, the changed file with both moments, and the unchanged server with a write
        // before the run.
        for (const auto &[what, bytes] : writes) {
            const QString mine = QString::fromUtf8(bytes);
            const QString uploaded = QStringLiteral("A/ A/a.txt=") + mine;
            // When both sides changed the file before the run, the server's version takes the name
            // a.txt and the local bytes move to the conflict copy.
            const QString kept = QStringLiteral("A/ A/a.txt=theirs A/a%20(conflicted%20copy).txt=") + mine;
            for (const bool after : {true, false}) {
                const char *when = after ? "after discovery" : "before the run";
                QTest::addRow("%s written %s, the folder deleted on the server", what, when)
                    << bytes << after << QStringLiteral("-A") << uploaded << uploaded;
            }
            // Written after the run refreshed the placeholder for the
            // server's version, the bytes are an edit of that version.
            QTest::addRow("%s written after discovery, the file changed on the server", what)
                << bytes << true << QStringLiteral("A/a.txt=theirs") << uploaded << uploaded;
            // The conflict copy is expected in the local tree only; the server keeps just its own
            // version.
            QTest::addRow("%s written before the run, the file changed on the server: both kept", what)
                << bytes << false << QStringLiteral("A/a.txt=theirs") << kept << QStringLiteral("A/ A/a.txt=theirs");
            QTest::addRow("%s written before the run, the server unchanged", what) << bytes << false << QString() << uploaded << uploaded;
        }
    }

    // The write comes either before the run or in the middle of it, between discovery and
    // propagation. Both ways then meet in the same end: runs until the trees settle, the
    // comparison with the expected trees, and one more run that must find nothing to do.
    void aPlaceholderWrittenIntoGoesUp()
    {
        QFETCH(QByteArray, written);
        QFETCH(bool, afterDiscovery);
        QFETCH(QString, remote);
        QFETCH(QString, expectedLocal);
        QFETCH(QString, expectedRemote);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        QVERIFY(useSuffixVfs(folder));
        folder.changeRemote(serverTree);
        QVERIFY(syncOk(folder));
        folder.changeRemote(remote);

        const QString placeholder = folder.localRoot + QStringLiteral("A/a.txt.tessarine");
        // Saved a while ago: what was written in the last second waits.
        const auto write = [&] {
            QFile file(placeholder);
            const bool wrote = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(written) == written.size();
            file.close();
            // The time is set only after the file is closed, because data still buffered would be
            // written on closing and would renew it. Both parts have to succeed, or the lambda
            // returns false and the test stops.
            return wrote && c_utimes(placeholder, DiscoveryFixture::baseTime + 30) == 0;
        };
        if (afterDiscovery) {
            bool wrote = false;
            const auto run = folder.sync([&](SyncEngine &engine) {
                // The signal arrives when discovery has made its decisions and none has been
                // carried out yet. The engine is the context object, so the write happens directly
                // in its thread and is complete before propagation goes on. The connection fires
                // once, so the bytes are written a single time.
                QObject::connect(&engine, &SyncEngine::aboutToPropagate, &engine, [&](SyncFileItemVector &) { wrote = write(); },
                    Qt::SingleShotConnection);
            });
            QVERIFY(wrote);
            QVERIFY(run.ended);
            // In the rows with a deleted folder the run still holds a removal of A, decided before
            // the write. It must end as a soft error, which is why this branch checks that the run
            // ended but not that it succeeded.
            if (remote.startsWith(QLatin1Char('-'))) {
                const auto removal = run.completedItem(QStringLiteral("A"));
                QVERIFY(removal);
                QCOMPARE(removal->_status, SyncFileItem::SoftError);
            }
            // After this first run the bytes must still be under the placeholder's name, neither
            // removed nor overwritten by a refreshed placeholder.
            QFile file(placeholder);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), written);
        } else {
            QVERIFY(write());
        }

        QVERIFY(syncUntilSettled(folder, nullptr, 3));
        // Names of conflict copies are first reduced to the fixed form the rows use. b.txt is
        // added to both sides because no row touches it, so it has to stay a placeholder.
        QCOMPARE(withPlainConflictNames(folder.localTree()), entries(expectedLocal + QStringLiteral(" b.txt.tessarine=%20")));
        QCOMPARE(folder.remoteTree(), entries(expectedRemote + QStringLiteral(" b.txt=bbb")));
        // The trees alone would not show a file that was moved to the desktop's trash on the way,
        // so that is checked too.
        QCOMPARE(joined(desktopTrash()), QString());
        // One more run shows that the state is stable: it must act on no file apart from conflict
        // copies.
        const auto again = folder.sync();
        QVERIFY(again.success);
        QCOMPARE(again.filesActedOnBesidesConflictCopies(), QString());
    }

    // A changed server file only refreshes its placeholder: the new time,
    // still one byte, nothing downloaded.
    void aServerChangeOnlyRefreshesThePlaceholder()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        QVERIFY(useSuffixVfs(folder));
        folder.changeRemote(serverTree);
        QVERIFY(syncOk(folder));

        folder.changeRemote(QStringLiteral("b.txt=0123456789abcdef"), DiscoveryFixture::baseTime + 500);
        folder.server().state().clearRequests();
        QVERIFY(syncOk(folder));

        QCOMPARE(folder.localTree(), entries(placeholders));
        QCOMPARE(modtimeOf(folder.localRoot + QStringLiteral("b.txt.tessarine")), DiscoveryFixture::baseTime + 500);
        QCOMPARE(getRequests(folder), 0);
        SyncJournalFileRecord rec;
        QVERIFY(folder.journal->getFileRecord(QStringLiteral("b.txt.tessarine"), &rec));
        QVERIFY(rec.isValid());
        QCOMPARE(rec._type, ItemTypeVirtualFile);
        // The record holds the size of the server's file, the 16 characters written above, and not
        // the one byte on disk.
        QCOMPARE(rec._fileSize, qint64(16));
        QCOMPARE(rec._modtime, DiscoveryFixture::baseTime + 500);
    }

    // Switching on keeps the files already downloaded; what the server adds
    // afterwards arrives as placeholders.
    void switchingVirtualFilesOn()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.changeRemote(serverTree);
        QVERIFY(syncOk(folder));
        QCOMPARE(folder.localTree(), entries(serverTree));

        const auto vfs = useSuffixVfs(folder);
        QVERIFY(vfs);
        // The backend is already in the engine's options here, and the switch comes before the
        // next run, which is the first to meet the new server files.
        SyncEngine::switchToVirtualFiles(folder.localRoot, *folder.journal, *vfs);
        folder.changeRemote(QStringLiteral("A/new.txt=new c.txt=cc"));
        QVERIFY(syncOk(folder));

        QCOMPARE(folder.localTree(), entries(serverTree + QStringLiteral(" A/new.txt.tessarine=%20 c.txt.tessarine=%20")));
        QCOMPARE(folder.remoteTree(), entries(serverTree + QStringLiteral(" A/new.txt=new c.txt=cc")));
    }

    // Switching off drops the placeholders and their records; the next run
    // without virtual files downloads everything, and a downloaded file stays
    // as it is.
    void switchingVirtualFilesOff()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        const auto vfs = useSuffixVfs(folder);
        QVERIFY(vfs);
        folder.changeRemote(serverTree + QStringLiteral(" c.txt=cc"));
        QVERIFY(syncOk(folder));
        // Pinning c.txt gives the folder a mixture, two placeholders and one downloaded file, so
        // the wipe can be seen to tell them apart.
        QVERIFY(vfs->setPinState(QStringLiteral("c.txt.tessarine"), PinState::AlwaysLocal));
        QVERIFY(syncOk(folder));
        QCOMPARE(folder.localTree(), entries(placeholders + QStringLiteral(" c.txt=cc")));

        SyncEngine::wipeVirtualFiles(folder.localRoot, *folder.journal, *vfs);
        QCOMPARE(folder.localTree(), entries(QStringLiteral("A/ c.txt=cc")));
        // The records must go together with the placeholders. A record whose file is missing looks
        // like a local deletion, and the next run would then delete a.txt and b.txt on the server
        // instead of downloading them.
        for (const QString &rec : recordsOf(*folder.journal)) {
            QVERIFY2(!rec.contains(QLatin1String(".tessarine")), qPrintable(rec));
        }

        // Fresh options carry no suffix backend, so the engine works without virtual files from
        // here on. This comes after the wipe, which still needs the backend.
        folder.engine->setSyncOptions(SyncOptions());
        QVERIFY(syncOk(folder));

        QCOMPARE(folder.localTree(), entries(serverTree + QStringLiteral(" c.txt=cc")));
        // The server must hold the same three files as at the start, which shows that dropping the
        // placeholders was not passed on as a deletion.
        QCOMPARE(folder.remoteTree(), entries(serverTree + QStringLiteral(" c.txt=cc")));
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineSuffixVfs)
#include "tst_syncenginesuffixvfs.moc"
