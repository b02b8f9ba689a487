// Messages between a later start of the program and the running instance.

#include "app/application.h"

#include "app/accountsetupcommandlinemanager.h"
#include "app/accountsetupfromcommandlinejob.h"
#include "app/fernholdgui.h"
#include "app/singleapplication.h"

namespace FHX {

std::optional<int> Application::sendMessage(const QString &message)
{
    return _singleApp->sendMessage(message.toLatin1());
}

void Application::slotParseMessage(const QByteArray &msg)
{
    const QString message = QString::fromLatin1(msg);
    if (message.startsWith(QLatin1String("MSG_PARSEOPTIONS:"))) {
        const QStringList options = message.mid(17).split(QLatin1Char('|'));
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
