#pragma once

// The world of an account settings page: a configuration folder, the server
// emulator on loopback HTTPS with the user "alice", the real folder manager,
// a connected account and sync folders on temporary local folders with real
// journals.

#include "accounts/accountmanager.h"
#include "folders/folderman.h"

#include "config/configfile.h"

#include "accountfixture.h"
#include "connectionfixture.h"
#include "keychainfixture.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>

class AccountPageFixture
{
public:
    QTemporaryDir confDir;
    QTemporaryDir localRoot;
    FHX::Emulator::ServerEmulator *server = nullptr;
    QUrl url;
    std::unique_ptr<FHX::FolderMan> folderMan;
    FHX::AccountState *alice = nullptr;
    int serial = 0;

    // Once per test program. False when something could not be set up.
    bool setUpOnce(QObject *owner)
    {
        if (!confDir.isValid() || !localRoot.isValid()) {
            return false;
        }
        AccountFixture::prepareNetworkTest();
        if (!FHX::ConfigFile::setConfDir(confDir.path())) {
            return false;
        }
        server = AccountFixture::startAliceServer(owner, &url);
        if (!server) {
            return false;
        }
        ConnectionFixture::trustEverywhere(server->certificate());
        return true;
    }

    // Before each test: a folder manager and alice's account, connected.
    bool setUp()
    {
        folderMan = std::make_unique<FHX::FolderMan>();
        FHX::FolderMan::Timing timing;
        // Nothing syncs by time unless a test asks for it.
        timing.remotePollInterval = std::chrono::hours(1);
        timing.forceSyncInterval = std::chrono::hours(1);
        timing.timeSchedulerInterval = std::chrono::hours(1);
        timing.second = std::chrono::milliseconds(5);
        folderMan->setTiming(timing);

        FHX::AccountPtr account = FHX::AccountManager::createAccount();
        AccountFixture::setUpAccount(*account, *server, url, QStringLiteral("alice"), QStringLiteral("secret"));
        alice = FHX::AccountManager::instance()->addAccount(account);
        QObject::connect(alice, &FHX::AccountState::stateChanged, folderMan.get(),
            &FHX::FolderMan::slotAccountStateChanged);
        FHX::AccountManager::instance()->save(true);
        KeychainFixture::stored(QStringLiteral("tessarine-test-drain"));
        return waitConnected(alice);
    }

    void tearDown()
    {
        server->state().faults().clear();
        folderMan.reset();
        FHX::AccountManager::instance()->shutdown();
        QSettings stored(FHX::ConfigFile().configFile(), QSettings::IniFormat);
        stored.clear();
        stored.sync();
        alice = nullptr;
    }

    FHX::Emulator::FileTree &remote() { return server->user(QStringLiteral("alice"))->files(); }

    // A sync folder of alice on a fresh local folder, mirroring the server
    // folder `remoteName` (made when missing).
    FHX::Folder *addFolder(const QString &remoteName)
    {
        ++serial;
        const QString name = QStringLiteral("local%1").arg(serial);
        if (!remote().find(remoteName)) {
            remote().mkdir(remoteName);
        }
        QDir(localRoot.path()).mkpath(name);
        FHX::FolderDefinition definition;
        definition.alias = name;
        definition.localPath = FHX::FolderDefinition::prepareLocalPath(localRoot.filePath(name));
        definition.targetPath = FHX::FolderDefinition::prepareTargetPath(remoteName);
        return folderMan->addFolder(alice, definition);
    }

    // One whole run, started through the queue.
    bool sync(FHX::Folder *folder)
    {
        QSignalSpy finished(folder, &FHX::Folder::syncFinished);
        folderMan->scheduleFolder(folder);
        return finished.wait(60000);
    }

    static bool waitConnected(FHX::AccountState *state)
    {
        QElapsedTimer waited;
        waited.start();
        while (!state->isConnected() && waited.elapsed() < 60000) {
            QTest::qWait(20);
        }
        return state->isConnected();
    }
};
