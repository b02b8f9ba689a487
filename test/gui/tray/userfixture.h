#pragma once

// What the tests of the tray's users share: the server emulator over loopback
// HTTPS with four users, their accounts in the account manager, the folder
// manager with real folders and journals, a clock per account state that
// stands still until the test moves it, the desktop notifications the users
// post, and the URLs they open.

#include "accounts/accountmanager.h"
#include "folders/folderman.h"
#include "tray/user.h"

#include "config/configfile.h"
#include "config/logger.h"
#include "propagator/progressdispatcher.h"
#include "propagator/progressinfo.h"

#include "accountfixture.h"
#include "connectionfixture.h"
#include "keychainfixture.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <memory>

namespace UserFixture {

using namespace FHX;

// A local file written a while ago, so that a run takes it as settled.
inline bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size() || !file.flush()) {
        return false;
    }
    return file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime);
}

// The desktop notifications posted while it lives, as (title, message).
class PostedNotifications
{
public:
    PostedNotifications()
        : _spy(FHX::Logger::instance(), &FHX::Logger::guiLog)
    {
    }
    int count() const { return int(_spy.count()); }
    QString title(int i) const { return _spy.at(i).at(0).toString(); }
    QString message(int i) const { return _spy.at(i).at(1).toString(); }
    QStringList titles() const
    {
        QStringList list;
        for (const auto &posted : _spy) {
            list.append(posted.at(0).toString());
        }
        return list;
    }

private:
    QSignalSpy _spy;
};

// The server, the folder manager and the accounts of one test program.
class Setup
{
public:
    QTemporaryDir confDir;
    QTemporaryDir localRoot;
    Emulator::ServerEmulator *server = nullptr;
    QUrl url;
    std::unique_ptr<FolderMan> folderMan;
    std::shared_ptr<ConnectionFixture::SteppedClock> clock = std::make_shared<ConnectionFixture::SteppedClock>();
    int serial = 0;

    bool start(QObject *owner, bool push = false)
    {
        if (!confDir.isValid() || !localRoot.isValid()) {
            return false;
        }
        AccountFixture::prepareNetworkTest();
        if (!ConfigFile::setConfDir(confDir.path())) {
            return false;
        }
        ServerFixture::Options options;
        options.users = {ServerFixture::User{QStringLiteral("alice"), "secret", QStringLiteral("Alice")},
            ServerFixture::User{QStringLiteral("bob"), "secret", QStringLiteral("Bob")},
            ServerFixture::User{QStringLiteral("carol"), "secret", QStringLiteral("Carol")},
            ServerFixture::User{QStringLiteral("dave"), "secret", QStringLiteral("Dave")}};
        server = ServerFixture::startServer(options, owner, &url);
        if (!server) {
            return false;
        }
        ConnectionFixture::trustEverywhere(server->certificate());
        if (push && !server->startPush(true, FHX::Emulator::ServerEmulator::PushAddress::ServerOrigin)) {
            return false;
        }
        folderMan = std::make_unique<FolderMan>();
        FolderMan::Timing timing;
        // Nothing syncs by time unless a test asks for it.
        timing.remotePollInterval = std::chrono::hours(1);
        timing.forceSyncInterval = std::chrono::hours(1);
        timing.timeSchedulerInterval = std::chrono::hours(1);
        timing.second = std::chrono::milliseconds(5);
        folderMan->setTiming(timing);
        return true;
    }

    // An account of `user` in the account manager, followed by the folder
    // manager, on the stepped clock, connected.
    AccountState *addAccount(const QString &user, const QByteArray &appPassword = {});

    // A sync folder of the account on a fresh local directory, mirroring a
    // server folder of the same name that holds one file.
    Folder *addFolder(AccountState *state, Vfs::Mode virtualFilesMode = Vfs::Off);

    // One whole run of the folder, through the queue: one whose engine
    // reports progress from now on, up to the folder's report of its result
    // (a run that fails in discovery reports no more than its start).
    bool sync(Folder *folder)
    {
        bool running = false;
        bool reported = false;
        const QString alias = folder->alias();
        const auto onProgress = QObject::connect(ProgressDispatcher::instance(), &ProgressDispatcher::progressInfo, folder,
            [&](const QString &which, const ProgressInfo &) { running |= which == alias; });
        const auto onFinished = QObject::connect(folder, &Folder::syncFinished, folder, [&] { reported |= running; });
        folderMan->scheduleFolder(folder);
        const bool ended = QTest::qWaitFor([&] { return reported && !folder->isBusy(); }, 60000);
        QObject::disconnect(onProgress);
        QObject::disconnect(onFinished);
        return ended;
    }

    // Asks the server again, as a reconnection does, so that changed
    // capabilities reach the account.
    static bool reconnect(AccountState *state);

    // Every account and folder goes; the settings file is emptied.
    void reset()
    {
        server->state().faults().clear();
        if (folderMan) {
            const auto folders = folderMan->map();
            for (Folder *folder : folders) {
                folderMan->removeFolder(folder);
            }
        }
        AccountManager::instance()->shutdown();
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        settings.clear();
        settings.sync();
    }
};

} // namespace UserFixture
