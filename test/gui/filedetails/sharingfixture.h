#pragma once

// What the sharing tests share: the emulator over loopback HTTPS with alice,
// bob and carol, sharing switched on in its capabilities, and alice's account
// connected through an account state. With folders(), a folder manager that
// keeps sync folders of that account on real local folders with journals.

#include "accounts/accountstate.h"
#include "config/configfile.h"
#include "folders/folder.h"
#include "folders/folderdefinition.h"
#include "folders/folderman.h"

#include "accountfixture.h"
#include "connectionfixture.h"
#include "serverfixture.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <functional>
#include <memory>

namespace SharingFixture {

using namespace FHX;

class Setup
{
public:
    QTemporaryDir confDir;
    QTemporaryDir localRoot;
    Emulator::ServerEmulator *server = nullptr;
    QUrl url;
    AccountPtr account;
    AccountStatePtr state;
    std::unique_ptr<FolderMan> folderMan;

    // `prepare` adjusts the server before the account first talks to it
    // (its capabilities are read when it connects).
    bool start(QObject *owner, const std::function<void(Emulator::ServerEmulator &)> &prepare = {})
    {
        if (!confDir.isValid() || !localRoot.isValid() || !ConfigFile::setConfDir(confDir.path())) {
            return false;
        }
        ServerFixture::Options options;
        options.users = {ServerFixture::User{QStringLiteral("alice"), "secret", QStringLiteral("Alice")},
            ServerFixture::User{QStringLiteral("bob"), "secret", QStringLiteral("Bob")},
            ServerFixture::User{QStringLiteral("carol"), "secret", QStringLiteral("Carol")}};
        server = ServerFixture::startServer(options, owner, &url);
        if (!server) {
            return false;
        }
        ConnectionFixture::trustEverywhere(server->certificate());
        auto &state = server->state();
        state.setCapability(QStringLiteral("files_sharing/api_enabled"), true);
        state.setCapability(QStringLiteral("files_sharing/resharing"), true);
        state.setCapability(QStringLiteral("files_sharing/default_permissions"), 31);
        state.setCapability(QStringLiteral("files_sharing/public/enabled"), true);
        if (prepare) {
            prepare(*server);
        }
        account = AccountFixture::makeAccount(*server, url, QStringLiteral("alice"), QStringLiteral("secret"));
        this->state = AccountStatePtr(new AccountState(account));
        return QTest::qWaitFor([this] { return this->state->isConnected(); }, 60000);
    }

    Emulator::FileTree &remote(const QString &user = QStringLiteral("alice")) { return server->user(user)->files(); }

    // A sync folder of alice's account on a fresh local folder, for the server
    // folder `remotePath` (made when missing).
    Folder *addFolder(const QString &alias, const QString &remotePath, Vfs::Mode mode = Vfs::Off)
    {
        if (!folderMan) {
            folderMan = std::make_unique<FolderMan>();
            folderMan->setSyncEnabled(false);
        }
        if (remotePath != QLatin1String("/")) {
            remote().mkdir(remotePath.mid(1));
        }
        QDir(localRoot.path()).mkpath(alias);
        FolderDefinition definition;
        definition.alias = alias;
        definition.localPath = FolderDefinition::prepareLocalPath(localRoot.filePath(alias));
        definition.targetPath = FolderDefinition::prepareTargetPath(remotePath);
        definition.virtualFilesMode = mode;
        definition.paused = true;
        return folderMan->addFolder(state.data(), definition);
    }
};

} // namespace SharingFixture
