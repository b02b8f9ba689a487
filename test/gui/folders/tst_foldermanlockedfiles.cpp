// A file that another program holds locked during a run: the folder manager
// hands it to its lock watcher, and the folder syncs it once it is free. A
// helper process holds a real fcntl lock; the server is the emulator over
// loopback HTTPS.

#include "folders/folderman.h"
#include "lockholder.h"

#include "config/configfile.h"
#include "folders/folder.h"

#include "accountfixture.h"
#include "connectionfixture.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace FHX;

namespace {

using Fixtures::LockHolder;

} // namespace

// Writes a document, has the helper process lock it and schedules one run, which must leave the
// document off the server. Once the lock is released, the document has to arrive there without the
// test scheduling anything more. The configuration, the server and the account state come from
// initTestCase(), and the test waits for the connection before it adds its folder.
class TestFolderManLockedFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir _confDir;
    QTemporaryDir _localRoot;
    Emulator::ServerEmulator *_server = nullptr;
    QUrl _url;
    AccountPtr _account;
    AccountStatePtr _state;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        AccountFixture::prepareNetworkTest();
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        QFile excludes(_confDir.filePath(QStringLiteral("sync-exclude.lst")));
        QVERIFY(excludes.open(QIODevice::WriteOnly));
        excludes.close();
        _server = AccountFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        ConnectionFixture::trustEverywhere(_server->certificate());
        _account = AccountFixture::makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        _state = AccountStatePtr(new AccountState(_account));
    }

    void aReleasedFileSyncsWithoutAnyOtherCause()
    {
        FolderMan manager;
        // Nothing but the lock watcher may start the second run.
        FolderMan::Timing timing;
        // The waits below add up to at most 60 + 120 + 60 + 120 s, six minutes, so an interval of
        // an hour or more does not fall due before the test ends.
        timing.remotePollInterval = std::chrono::hours(1);
        timing.forceSyncInterval = std::chrono::hours(10);
        timing.timeSchedulerInterval = std::chrono::hours(1);
        timing.lockCheckInterval = std::chrono::milliseconds(200);
        manager.setTiming(timing);
        QTRY_VERIFY_WITH_TIMEOUT(_state->state() == AccountState::Connected, 60000);

        auto &remote = _server->user(QStringLiteral("alice"))->files();
        QVERIFY(remote.mkdir(QStringLiteral("office")));
        QDir(_localRoot.path()).mkpath(QStringLiteral("office"));
        FolderDefinition definition;
        definition.alias = QStringLiteral("1");
        definition.localPath = FolderDefinition::prepareLocalPath(_localRoot.filePath(QStringLiteral("office")));
        definition.targetPath = QStringLiteral("/office");
        Folder *folder = manager.addFolder(_state.data(), definition);
        QVERIFY(folder);

        const QString document = folder->path() + QStringLiteral("report.odt");
        {
            QFile file(document);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("the report");
            // Flushed before the time is set, since bytes still buffered would be written at close
            // and move the modification time back to now.
            QVERIFY(file.flush());
            // Old enough to be uploaded at once.
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        }
        // An fcntl lock belongs to a process and does not conflict within it, so one taken here
        // would not stop the folder, which runs in this same process.
        LockHolder holder(document);
        QVERIFY(holder.isHolding());

        // Watches before the run is scheduled, so that its end cannot be missed.
        QSignalSpy finished(folder, &Folder::syncFinished);
        manager.scheduleFolder(folder);
        QVERIFY(finished.wait(120000));
        // Held by the other program: not uploaded.
        QVERIFY(!remote.find(QStringLiteral("office/report.odt")));
        // The first run has to be over before the release; otherwise the upload could still be its
        // work and say little about the lock watcher.
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy(), 60000);

        holder.release();
        QTRY_VERIFY_WITH_TIMEOUT(remote.find(QStringLiteral("office/report.odt")), 120000);
        QCOMPARE(remote.content(remote.find(QStringLiteral("office/report.odt"))), QByteArray("the report"));
    }
};

QTEST_MAIN(TestFolderManLockedFiles)
#include "tst_foldermanlockedfiles.moc"
