#pragma once

// Accounts and sync folders on the server emulator, as the settings window's
// tests need them: accounts added to the account manager and followed by a
// folder manager, folders on fresh local directories.

#include "accounts/accountmanager.h"
#include "folders/folderman.h"

#include "accountfixture.h"
#include "connectionfixture.h"
#include "keychainfixture.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

namespace SettingsFixture {

// Nothing happens by time unless a test asks for it.
inline FHX::FolderMan::Timing quietTiming()
{
    FHX::FolderMan::Timing timing;
    timing.remotePollInterval = std::chrono::hours(1);
    timing.forceSyncInterval = std::chrono::hours(1);
    timing.timeSchedulerInterval = std::chrono::hours(1);
    timing.second = std::chrono::milliseconds(5);
    return timing;
}

// An account of `user` (password "secret") added to the account manager and,
// with a folder manager, followed by it as the program follows it.
inline FHX::AccountState *addAccount(FHX::Emulator::ServerEmulator *server, const QUrl &url, const QString &user,
    FHX::FolderMan *folderMan = nullptr)
{
    FHX::AccountPtr account = FHX::AccountManager::createAccount();
    AccountFixture::setUpAccount(*account, *server, url, user, QStringLiteral("secret"));
    FHX::AccountState *state = FHX::AccountManager::instance()->addAccount(account);
    if (folderMan) {
        QObject::connect(state, &FHX::AccountState::stateChanged, folderMan, &FHX::FolderMan::slotAccountStateChanged);
    }
    FHX::AccountManager::instance()->save(true);
    KeychainFixture::stored(QStringLiteral("tessarine-test-drain"));
    return state;
}

inline bool waitConnected(FHX::AccountState *state)
{
    QElapsedTimer waited;
    waited.start();
    while (!state->isConnected() && waited.elapsed() < 60000) {
        QTest::qWait(20);
    }
    return state->isConnected();
}

// A folder of the account on `localRoot`/`name`, mirroring the server
// folder of that name.
inline FHX::Folder *addFolder(FHX::FolderMan &folderMan, FHX::AccountState *state, const QString &localRoot, const QString &name)
{
    QDir(localRoot).mkpath(name);
    FHX::FolderDefinition definition;
    definition.alias = name;
    definition.localPath = FHX::FolderDefinition::prepareLocalPath(localRoot + QLatin1Char('/') + name);
    definition.targetPath = FHX::FolderDefinition::prepareTargetPath(name);
    return folderMan.addFolder(state, definition);
}

// One whole run, started through the queue.
inline bool sync(FHX::FolderMan &folderMan, FHX::Folder *folder)
{
    QSignalSpy finished(folder, &FHX::Folder::syncFinished);
    folderMan.scheduleFolder(folder);
    return finished.wait(60000);
}

} // namespace SettingsFixture
