// A file that another program holds locked during a run: the folder manager
// hands it to its lock watcher, and the folder syncs it once it is free. A
// helper process holds a real fcntl lock; the server is the emulator over
// loopback HTTPS.

#include "folderman.h"

#include "config/configfile.h"
#include "folder.h"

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

// A process that holds a write lock over the whole file until release().
class LockHolder
{
public:
    // The lock is held by a child process because fcntl locks belong to a process and never
    // conflict within it. The "ready" pipe brings back one byte, 'y' or 'n', and the "hold" pipe
    // keeps the child alive. The constructor returns only after the answer, so isHolding() is
    // final from then on.
    explicit LockHolder(const QString &path)
    {
        int ready[2];
        int hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0) {
            return;
        }
        // Encoded before the fork, so that the child needs only plain system calls and allocates
        // nothing.
        const QByteArray nativePath = QFile::encodeName(path);
        _pid = fork();
        if (_pid == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            const int fd = ::open(nativePath.constData(), O_RDWR);
            // The zeroed start and length, with SEEK_SET, cover the file from its first byte to
            // its end, however far it grows.
            struct flock lock = {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            // F_SETLK does not wait: if the lock is already taken, or the file could not be
            // opened, the answer is 'n'.
            const char answer = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
            [[maybe_unused]] auto written = ::write(ready[1], &answer, 1);
            char byte;
            // Blocks until the parent closes its end, when read() returns 0. The child closed its
            // own copy of that end above; otherwise the end of the pipe would never come.
            while (::read(hold[0], &byte, 1) < 0 && errno == EINTR) {
            }
            // _exit() skips the exit handlers and destructors copied from the parent, and the end
            // of the process drops the lock.
            _exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        _hold = hold[1];
        // Stays 'n' if the pipe closes without a byte, for instance when the fork failed.
        char answer = 'n';
        while (::read(ready[0], &answer, 1) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
        _holding = answer == 'y';
    }
    ~LockHolder() { release(); }

    // Tells how the start went; release() does not reset it.
    bool isHolding() const { return _holding; }

    // Closing the pipe ends the child, and waitpid() returns once it is gone, so the lock is free
    // when this returns. Setting _pid to -1 makes a second call, such as the destructor's, do
    // nothing.
    void release()
    {
        if (_pid <= 0) {
            return;
        }
        ::close(_hold);
        int status = 0;
        while (waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
        }
        _pid = -1;
    }

private:
    pid_t _pid = -1;
    int _hold = -1;
    bool _holding = false;
};

} // namespace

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
        // These intervals of one and ten hours are far longer than the longest wait here, two
        // minutes. Only the lock check, every 200 ms, can come round during the test.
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
            // Flushed before the time is set, since a buffered write reaching the file later would
            // make it look new again.
            QVERIFY(file.flush());
            // Old enough to be uploaded at once.
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        }
        LockHolder holder(document);
        QVERIFY(holder.isHolding());

        QSignalSpy finished(folder, &Folder::syncFinished);
        manager.scheduleFolder(folder);
        QVERIFY(finished.wait(120000));
        // Held by the other program: not uploaded.
        QVERIFY(!remote.find(QStringLiteral("office/report.odt")));
        // The first run has to be over before the lock goes, so that the upload can only come from
        // a second run.
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy(), 60000);

        holder.release();
        // The test schedules nothing after the release; the file can arrive only if the folder
        // manager starts the run itself.
        QTRY_VERIFY_WITH_TIMEOUT(remote.find(QStringLiteral("office/report.odt")), 120000);
        QCOMPARE(remote.content(remote.find(QStringLiteral("office/report.odt"))), QByteArray("the report"));
    }
};

QTEST_MAIN(TestFolderManLockedFiles)
#include "tst_foldermanlockedfiles.moc"
