// Runs the folder manager as the program does, from a configuration folder:
// accounts and sync folders from its settings, passwords from the session's
// keychain. A test can kill it at any moment and start it again, as a user's
// machine would after a crash or a power loss.
//
//   foldermanhost --config <folder> --certificate <PEM file> setup
//                 --url <server URL> --user <id> --password <password>
//                 --local <folder/> [--remote <path>]
//       saves an account and one sync folder of it, then exits (0, or 2 when
//       that failed);
//   foldermanhost --config <folder> --certificate <PEM file> run
//       syncs until it is killed or gets SIGTERM, then exits 0.
//
// While running it prints, each on a line of its own: "ready" once the
// folders are set up, "started <alias>" and "finished <alias> <status>" for
// each run, and "idle" whenever no run is going on or queued. The delays of
// the manager are short, so that a change is taken up within a second.

#include "accountmanager.h"
#include "accountstate.h"
#include "config/configfile.h"
#include "creds/httpcredentialsgui.h"
#include "folder.h"
#include "folderdefinition.h"
#include "folderman.h"

#include "keychainfixture.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMetaEnum>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>
#include <QtWidgets/QApplication>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace FHX;

namespace {

void say(const QString &line)
{
    // Unbuffered, so that a kill loses nothing the process printed.
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

int termPipe[2] = {-1, -1};

void onTerm(int)
{
    const char byte = 1;
    (void)::write(termPipe[1], &byte, 1);
}

bool trustCertificate(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const auto certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty()) {
        return false;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}

int setup(const QCommandLineParser &options)
{
    AccountPtr account = AccountManager::createAccount();
    account->setUrl(QUrl(options.value(QStringLiteral("url"))));
    const QString user = options.value(QStringLiteral("user"));
    account->setCredentials(new HttpCredentialsGui(user, options.value(QStringLiteral("password")), {}, {}));
    account->setCredentialSetting(QStringLiteral("user"), user);
    account->setDavUser(user);
    AccountState *state = AccountManager::instance()->addAccount(account);
    AccountManager::instance()->save(false);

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

int run()
{
    if (AccountManager::instance()->restore(false) != AccountManager::AccountsRestoreSuccess) {
        say(QStringLiteral("no accounts"));
        return 2;
    }
    FolderMan folderMan;
    FolderMan::Timing timing;
    timing.remotePollInterval = std::chrono::milliseconds(500);
    timing.timeSchedulerInterval = std::chrono::milliseconds(500);
    timing.second = std::chrono::milliseconds(50);
    folderMan.setTiming(timing);
    if (folderMan.setupFolders() <= 0) {
        say(QStringLiteral("no folders"));
        return 2;
    }

    const auto sayIdle = [&folderMan] {
        if (!folderMan.hasRunningSync() && folderMan.syncQueue().isEmpty()) {
            say(QStringLiteral("idle"));
        }
    };
    const QMetaEnum statusNames = QMetaEnum::fromType<SyncResult::Status>();
    for (Folder *folder : folderMan.map()) {
        QObject::connect(folder, &Folder::syncStarted, &folderMan, [folder] { say(QStringLiteral("started ") + folder->alias()); });
        QObject::connect(folder, &Folder::syncFinished, &folderMan, [folder, statusNames, sayIdle](const SyncResult &result) {
            say(QStringLiteral("finished %1 %2").arg(folder->alias(), QString::fromLatin1(statusNames.valueToKey(result.status()))));
            // The manager takes up its queue after this signal.
            QTimer::singleShot(0, sayIdle);
        });
    }
    QObject::connect(&folderMan, &FolderMan::scheduleQueueChanged, &folderMan, [sayIdle] { QTimer::singleShot(0, sayIdle); });

    // SIGTERM ends the program between two events, as a shutdown would.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, termPipe) == 0) {
        auto *notifier = new QSocketNotifier(termPipe[0], QSocketNotifier::Read, &folderMan);
        QObject::connect(notifier, &QSocketNotifier::activated, qApp, &QCoreApplication::quit);
        std::signal(SIGTERM, onTerm);
    }
    say(QStringLiteral("ready"));
    return QApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("foldermanhost"));
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("mode"), QStringLiteral("setup or run"));
    for (const char *name : {"config", "certificate", "url", "user", "password", "local", "remote"}) {
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
    }
    parser.process(app);
    const QStringList mode = parser.positionalArguments();
    if (mode.size() != 1 || !parser.isSet(QStringLiteral("config")) || !parser.isSet(QStringLiteral("certificate"))) {
        say(QStringLiteral("usage: foldermanhost --config <folder> --certificate <file> setup|run [options]"));
        return 2;
    }
    if (!ConfigFile::setConfDir(parser.value(QStringLiteral("config")))
        || !trustCertificate(parser.value(QStringLiteral("certificate")))) {
        say(QStringLiteral("no configuration folder or certificate"));
        return 2;
    }
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    if (mode.first() == QLatin1String("setup")) {
        return setup(parser);
    }
    if (mode.first() == QLatin1String("run")) {
        return run();
    }
    return 2;
}
