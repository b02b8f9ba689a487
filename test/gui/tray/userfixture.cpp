/*
 * Connects an emulator user as an account, gives it a sync folder with a matching server
 * directory, and makes it ask the server again. Setup::start() must come first, since it provides
 * the server, the URL and the folder manager used here. addFolder() and reconnect() work on a
 * state that addAccount() returned.
 */
#include "userfixture.h"

#include "account/account.h"

namespace UserFixture {

AccountState *Setup::addAccount(const QString &user, const QByteArray &appPassword)
{
    AccountPtr account = AccountManager::createAccount();
    account->setUrl(url);
    account->setSslConfiguration(AccountFixture::trusting(server->certificate()));
    account->setCredentials(new AccountFixture::TestCredentials(user, appPassword.isEmpty() ? QStringLiteral("secret") : QString::fromLatin1(appPassword)));
    account->setCredentialSetting(QStringLiteral("user"), user);
    account->setDavUser(user);
    // A push channel that went is set up again soon, not after minutes.
    account->setPushNotificationsReconnectInterval(200);
    AccountState *state = AccountManager::instance()->addAccount(account);
    state->setClock(clock);
    QObject::connect(state, &AccountState::stateChanged, folderMan.get(), &FolderMan::slotAccountStateChanged);
    if (!appPassword.isEmpty()) {
        account->writeAppPasswordOnce(QString::fromLatin1(appPassword));
    }
    AccountManager::instance()->save(true);
    KeychainFixture::stored(QStringLiteral("tessarine-test-drain"));
    // On a timeout the caller gets null, but the account stays in the manager until reset().
    if (!QTest::qWaitFor([state] { return state->isConnected(); }, 60000)) {
        qWarning("the account of %s did not connect", qPrintable(user));
        return nullptr;
    }
    return state;
}

Folder *Setup::addFolder(AccountState *state, Vfs::Mode virtualFilesMode)
{
    // The counter only grows, so names are not reused after a folder is removed: 7 gives "f007".
    ++serial;
    const QString name = QStringLiteral("f%1").arg(serial, 3, 10, QLatin1Char('0'));
    server->user(state->account()->davUser())->files().writeFile(name + QStringLiteral("/file.txt"), name.toUtf8());
    QDir(localRoot.path()).mkpath(name);
    FolderDefinition definition;
    definition.alias = name;
    definition.localPath = FolderDefinition::prepareLocalPath(localRoot.filePath(name));
    definition.targetPath = FolderDefinition::prepareTargetPath(name);
    definition.virtualFilesMode = virtualFilesMode;
    return folderMan->addFolder(state, definition);
}

bool Setup::reconnect(AccountState *state)
{
    // The state may still be connected from before, so isConnected() alone could end the wait too
    // early; the spy must exist before the attempt starts.
    QSignalSpy capabilities(state->account().data(), &Account::capabilitiesChanged);
    state->freshConnectionAttempt();
    return QTest::qWaitFor([&] { return !capabilities.isEmpty() && state->isConnected(); }, 60000);
}

} // namespace UserFixture
