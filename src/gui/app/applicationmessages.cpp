// Messages between a later start of the program and the running instance.

#include "app/application.h"

#include "app/accountsetupcommandlinemanager.h"
#include "app/accountsetupfromcommandlinejob.h"
#include "app/fernholdgui.h"
#include "app/singleapplication.h"

#include "config/configfile.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>

namespace FHX {

namespace {

    // One spelling of a folder: links resolved where it exists.
    QString folderIdentity(const QString &folder)
    {
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        return canonical.isEmpty() ? QDir::cleanPath(QDir(folder).absolutePath()) : canonical;
    }

    // The configuration folder a forwarded command line names when it is
    // another than this instance's; empty when it names none or this one.
    QString otherConfigurationFolder(const QStringList &options)
    {
        const QString own = folderIdentity(ConfigFile().configPath());
        for (qsizetype i = 1; i + 1 < options.size(); ++i) {
            if (options.at(i) == QLatin1String("--confdir") && !options.at(i + 1).startsWith(QLatin1String("--"))
                && folderIdentity(options.at(i + 1)) != own) {
                return options.at(i + 1);
            }
        }
        return {};
    }

} // namespace

std::optional<int> Application::sendMessage(const QString &message)
{
    return _singleApp->sendMessage(message.toLatin1());
}

QString Application::messageForRunningInstance() const
{
    QStringList args = _arguments;
    if (args.size() < 2) {
        return QStringLiteral("MSG_SHOWMAINDIALOG");
    }
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--confdir") && !args.at(i + 1).startsWith(QLatin1String("--"))) {
            // parseOptions took it: the folder in use is the one named.
            args[i + 1] = QDir::cleanPath(ConfigFile().configPath());
        }
    }
    return QStringLiteral("MSG_PARSEOPTIONS:") + args.join(QLatin1Char('|'));
}

void Application::slotParseMessage(const QByteArray &msg)
{
    const QString message = QString::fromLatin1(msg);
    if (message.startsWith(QLatin1String("MSG_PARSEOPTIONS:"))) {
        const QStringList options = message.mid(17).split(QLatin1Char('|'));
        // A start for another configuration is not this instance's to act
        // on at all: not its account set-up, its log file nor its --quit.
        const QString otherFolder = otherConfigurationFolder(options);
        if (!otherFolder.isEmpty()) {
            qCWarning(lcApplication) << "Refusing a command line from another start of the program: it names the configuration folder"
                                     << otherFolder << "and this instance runs on" << ConfigFile().configPath();
            // Answered once the message is done with: the sender waits for it.
            const quint64 replyId = _singleApp->deferReply();
            QTimer::singleShot(0, _singleApp.get(), [singleApp = _singleApp.get(), replyId] {
                singleApp->sendReply(replyId, otherConfigurationExitCode);
            });
            return;
        }
        _showLogWindow = false;
        const QString error = parseOptions(options, OptionsOrigin::Message);
        if (!error.isEmpty()) {
            // Another start of the program must not be able to end this one:
            // a value holding "|" arrives here split in two, for example.
            qCWarning(lcApplication) << "Ignoring the rest of a command line from another start of the program:" << error;
            AccountSetupCommandLineManager::destroy();
            return;
        }
        setupLogging();
        if (_showLogWindow && _gui) {
            _gui->slotToggleLogBrowser();
        }
        if (_quitInstance) {
            QCoreApplication::quit();
        }
        handleEditLocallyFromOptions();

        auto *manager = AccountSetupCommandLineManager::instance();
        if (manager->isCommandLineParsed()) {
            // The other start waits for the set-up's result and exits with
            // its code; this instance runs on either way.
            // The job reports on a later turn of the event loop.
            if (AccountSetupFromCommandLineJob *job = manager->setupAccountFromCommandLine(AccountSetupCommandLineManager::Ending::Report)) {
                const quint64 replyId = _singleApp->deferReply();
                SingleApplication *singleApp = _singleApp.get();
                connect(job, &AccountSetupFromCommandLineJob::finished, singleApp,
                    [singleApp, replyId](int code) { singleApp->sendReply(replyId, code); });
            }
        }
        AccountSetupCommandLineManager::destroy();
    } else if (message.startsWith(QLatin1String("MSG_SHOWMAINDIALOG"))) {
        qCInfo(lcApplication) << "Running for" << _startedAt.elapsed() / 1000.0 << "sec";
        if (_startedAt.elapsed() < 10000) {
            qCWarning(lcApplication) << "Ignoring MSG_SHOWMAINDIALOG, possibly double-invocation of client via session restore and auto start";
            return;
        }
        if (!AccountManager::instance()->accounts().isEmpty()) {
            showMainDialog();
        } else if (_gui) {
            _gui->slotNewAccountWizard();
        }
    }
}

} // namespace FHX
