#pragma once

// What the socket API's tests share: sync folders of one account against the
// server emulator over loopback HTTPS, a stand-in for the folder manager that
// runs one folder at a time, and a client of the local socket that reads the
// program's lines as the file manager extension would.

#include "folders/folder.h"
#include "folders/folderhost.h"
#include "socketapi/socketapi.h"

#include "common/vfspluginloader.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "engine/syncfilestatustracker.h"

#include "accountfixture.h"
#include "connectionfixture.h"
#include "tempfiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QLocalSocket>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <functional>
#include <utility>
#include <memory>
#include <sys/stat.h>

namespace SocketApiFixture {

using namespace FHX;

// Queues and starts folders as the folder manager does: one run at a time.
class TestHost : public QObject, public FolderHost
{
public:
    QList<Folder *> list;

    void track(Folder *folder)
    {
        list.append(folder);
        connect(folder, &Folder::syncFinished, this, [this, folder] {
            _running = false;
            if (_pending) {
                _pending = false;
                scheduleFolder(folder);
            }
        });
    }
    void forget(Folder *folder) { list.removeAll(folder); }

    void scheduleFolder(Folder *folder) override
    {
        ++scheduled;
        if (folder->syncPaused() || holdingOwnRuns) {
            return;
        }
        if (_running) {
            _pending = true;
            return;
        }
        _running = true;
        QMetaObject::invokeMethod(folder, [folder] { folder->startSync(); }, Qt::QueuedConnection);
    }
    void scheduleFolderNow(Folder *folder) override { scheduleFolder(folder); }
    void scheduleEtagJob(const QString &, RequestEtagJob *) override { }
    void setSyncEnabled(bool) override { }
    void syncOnceFileUnlocks(const QString &) override { }
    void unregisterPath(const QString &) override { }
    QList<Folder *> folders() const override { return list; }

    int scheduled = 0;
    // While set, runs a folder asks for itself (a follow-up once young files
    // are old enough, a lock learnt) are counted but not started: a test
    // that needs the journal to stay as it is sets it.
    bool holdingOwnRuns = false;
    bool _running = false;
    bool _pending = false;
};

// One file manager extension on the socket.
class Client
{
public:
    explicit Client(const QString &path)
    {
        QObject::connect(&socket, &QLocalSocket::readyRead, [this] { read(); });
        socket.connectToServer(path);
        connected = socket.waitForConnected(30000);
    }

    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }

    // Waits for a line equal to `line`; true when it came. The lines before
    // it (not taken yet) and the line itself are taken.
    bool waitFor(const QString &line, QStringList *before = nullptr)
    {
        const bool came = QTest::qWaitFor([&] { return lines.contains(line); }, 60000);
        if (!came) {
            qWarning("waited in vain for %s; got %s", qPrintable(line), qPrintable(lines.join(QLatin1Char('|'))));
            return false;
        }
        const qsizetype index = lines.indexOf(line);
        if (before) {
            *before = lines.mid(0, index);
        }
        lines.remove(0, index + 1);
        return true;
    }

    // Sends VERSION and waits for its answer: every line answered before is
    // then in `before`.
    bool roundTrip(QStringList *before = nullptr)
    {
        send("VERSION\n");
        return waitFor(versionLine(), before);
    }

    static QString versionLine();

    QLocalSocket socket;
    QStringList lines;
    QByteArray buffer;
    bool connected = false;

private:
    void read()
    {
        buffer += socket.readAll();
        qsizetype end;
        while ((end = buffer.indexOf('\n')) >= 0) {
            lines.append(QString::fromUtf8(buffer.left(end)));
            buffer.remove(0, end + 1);
        }
    }
};

inline QString Client::versionLine()
{
    return QStringLiteral("VERSION:") + Theme::instance()->version() + QStringLiteral(":1.1");
}

using Fixtures::readFile;

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    file.write(content);
    return true;
}

// The account, its server and its folders; one per test program.
class Setup
{
public:
    QTemporaryDir confDir;
    QTemporaryDir runtimeDir;
    QTemporaryDir localRoot;
    Emulator::ServerEmulator *server = nullptr;
    QUrl url;
    AccountPtr account;
    AccountStatePtr state;
    std::unique_ptr<TestHost> host = std::make_unique<TestHost>();
    int serial = 0;

    // The socket lands in a runtime folder of this test alone, so tests
    // running side by side never meet.
    // `prepare` adjusts the server before the account first talks to it.
    bool start(QObject *owner, const std::function<void(Emulator::ServerEmulator &)> &prepare = {})
    {
        if (!confDir.isValid() || !runtimeDir.isValid() || ::chmod(QFile::encodeName(runtimeDir.path()).constData(), 0700) != 0) {
            return false;
        }
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
        AccountFixture::prepareNetworkTest();
        if (!ConfigFile::setConfDir(confDir.path())) {
            return false;
        }
        server = AccountFixture::startAliceServer(owner, &url);
        if (!server) {
            return false;
        }
        ConnectionFixture::trustEverywhere(server->certificate());
        if (prepare) {
            prepare(*server);
        }
        account = AccountFixture::makeAccount(*server, url, QStringLiteral("alice"), QStringLiteral("secret"));
        state = AccountStatePtr(new AccountState(account));
        return QTest::qWaitFor([this] { return state->isConnected(); }, 60000);
    }

    Emulator::FileTree &remote() { return server->user(QStringLiteral("alice"))->files(); }

    // A folder on a fresh local directory and a fresh server folder named
    // like its alias; its status changes reach `api` as the folder manager
    // would connect them.
    std::unique_ptr<Folder> makeFolder(SocketApi *api, Vfs::Mode mode = Vfs::Off, bool paused = false, QString name = {})
    {
        ++serial;
        if (name.isEmpty()) {
            name = QStringLiteral("f%1").arg(serial, 2, 10, QLatin1Char('0'));
        }
        remote().mkdir(name);
        QDir(localRoot.path()).mkpath(name);
        FolderDefinition definition;
        definition.alias = name;
        definition.localPath = FolderDefinition::prepareLocalPath(localRoot.filePath(name));
        definition.targetPath = QLatin1Char('/') + name;
        definition.journalPath = definition.defaultJournalPath(account);
        definition.virtualFilesMode = mode;
        definition.paused = paused;
        auto folder = std::make_unique<Folder>(definition, state.data(), createVfsFromPlugin(mode), host.get());
        host->track(folder.get());
        if (api) {
            QObject::connect(&folder->syncEngine().syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged,
                api, &SocketApi::broadcastStatusPushMessage);
            Folder *raw = folder.get();
            QObject::connect(raw, &Folder::syncStateChange, api, [api, raw] { api->slotUpdateFolderView(raw); });
        }
        return folder;
    }

    void dropFolder(std::unique_ptr<Folder> &folder)
    {
        host->forget(folder.get());
        folder.reset();
    }

    // A run of the folder that starts after this call: the end of a run
    // still going (one an earlier case caused) does not count.
    bool sync(Folder *folder)
    {
        bool started = false;
        bool finished = false;
        QObject context;
        QObject::connect(folder, &Folder::syncStarted, &context, [&started] { started = true; });
        QObject::connect(folder, &Folder::syncFinished, &context, [&started, &finished] { finished = started; });
        const bool holding = std::exchange(host->holdingOwnRuns, false);
        host->scheduleFolder(folder);
        host->holdingOwnRuns = holding;
        return QTest::qWaitFor([&finished] { return finished; }, 60000);
    }

    QString remoteName(Folder *folder, const QString &file) const { return folder->remotePath().mid(1) + QLatin1Char('/') + file; }
};

} // namespace SocketApiFixture
