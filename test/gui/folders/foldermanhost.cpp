// Saves an account and one sync folder of it in a configuration folder, as
// the program's set-up would, for tests that then run the program itself on
// that folder.
//
//   foldermanhost --config <folder> --certificate <PEM file> setup
//                 --url <server URL> --user <id> --password <password>
//                 --local <folder/> [--remote <path>]
//       exits 0, or 2 when that failed. The server's certificate is one the
//       user accepted: the account keeps it, so the program trusts it too.

#include "account/account.h"
#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "config/configfile.h"
#include "creds/httpcredentialsgui.h"
#include "folders/folder.h"
#include "folders/folderdefinition.h"
#include "folders/folderman.h"

#include "keychainfixture.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>
#include <QtWidgets/QApplication>

#include <cstdio>

using namespace FHX;

namespace {

void say(const QString &line)
{
    // Unbuffered, so that a kill loses nothing the process printed.
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

// Trusted for this process, and returned so that the account keeps them.
QList<QSslCertificate> trustCertificate(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const auto certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty()) {
        return {};
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return certificates;
}

int setup(const QCommandLineParser &options, const QList<QSslCertificate> &certificates)
{
    AccountPtr account = AccountManager::createAccount();
    account->setUrl(QUrl(options.value(QStringLiteral("url"))));
    account->addApprovedCerts(certificates);
    const QString user = options.value(QStringLiteral("user"));
    account->setCredentials(new HttpCredentialsGui(user, options.value(QStringLiteral("password")), {}, {}));
    account->setCredentialSetting(QStringLiteral("user"), user);
    account->setDavUser(user);
    AccountState *state = AccountManager::instance()->addAccount(account);
    AccountManager::instance()->save(false);
    // Server changes are seen within seconds, not the usual half minute.
    ConfigFile().setRemotePollInterval(std::chrono::seconds(5));

    FolderMan folderMan;
    FolderDefinition definition;
    definition.localPath = FolderDefinition::prepareLocalPath(options.value(QStringLiteral("local")));
    definition.targetPath = options.isSet(QStringLiteral("remote")) ? options.value(QStringLiteral("remote")) : QStringLiteral("/");
    definition.virtualFilesMode = Vfs::Off;
    Folder *folder = folderMan.addFolder(state, definition);
    if (!folder) {
        say(QStringLiteral("no folder"));
        return 2;
    }
    say(QStringLiteral("folder %1").arg(folder->alias()));
    // The password goes to the keychain on its own; wait until it is there.
    account->credentials()->persist();
    const QString key = AbstractCredentials::keychainKey(account->url().toString(), user, account->id());
    const QByteArray password = options.value(QStringLiteral("password")).toUtf8();
    QDeadlineTimer deadline(60000);
    while (KeychainFixture::stored(key) != std::optional<QByteArray>(password)) {
        if (deadline.hasExpired()) {
            say(QStringLiteral("the password did not reach the keychain"));
            return 2;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("foldermanhost"));
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("mode"), QStringLiteral("setup"));
    for (const char *name : {"config", "certificate", "url", "user", "password", "local", "remote"}) {
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
    }
    parser.process(app);
    const QStringList mode = parser.positionalArguments();
    if (mode != QStringList{QStringLiteral("setup")} || !parser.isSet(QStringLiteral("config")) || !parser.isSet(QStringLiteral("certificate"))) {
        say(QStringLiteral("usage: foldermanhost --config <folder> --certificate <file> setup [options]"));
        return 2;
    }
    const QList<QSslCertificate> certificates = trustCertificate(parser.value(QStringLiteral("certificate")));
    if (!ConfigFile::setConfDir(parser.value(QStringLiteral("config"))) || certificates.isEmpty()) {
        say(QStringLiteral("no configuration folder or certificate"));
        return 2;
    }
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    const int result = setup(parser, certificates);
    // The connection check, the user's details and avatar may still be under
    // way; they end before the program does.
    if (!AccountManager::instance()->shutdownAndEndRequests(std::chrono::seconds(30))) {
        say(QStringLiteral("the accounts' requests did not end"));
    }
    return result;
}
