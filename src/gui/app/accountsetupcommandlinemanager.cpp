/*
 * Collects the account setup options of the command line and starts a setup job from them. The
 * caller passes its options one by one to parseCommandlineOption and then calls
 * setupAccountFromCommandLine, which creates a job only if the required values are there and
 * empties the stored texts in any case. The values live in the single instance between these
 * calls, so destroy() must not come in between.
 */
#include "app/accountsetupcommandlinemanager.h"

#include "app/accountsetupfromcommandlinejob.h"

namespace FHX {

Q_LOGGING_CATEGORY(lcAccountSetupCommandLineManager, "stratovel.gui.accountsetupcommandlinemanager", QtInfoMsg)

QPointer<AccountSetupCommandLineManager> AccountSetupCommandLineManager::_instance;

AccountSetupCommandLineManager::AccountSetupCommandLineManager(QObject *parent)
    : QObject(parent)
{
}

AccountSetupCommandLineManager *AccountSetupCommandLineManager::instance()
{
    // _instance is a QPointer, so it also turns null when the manager is deleted elsewhere, and a
    // new one is made here.
    if (!_instance) {
        _instance = new AccountSetupCommandLineManager();
    }
    return _instance;
}

void AccountSetupCommandLineManager::destroy()
{
    if (_instance) {
        _instance->deleteLater();
        // Cleared at once because deleteLater() only acts later; an instance() call in between
        // must not return the object that is about to go.
        _instance = nullptr;
    }
}

// A false return has two meanings: with errorMessage set, a known option lacks its value; with
// errorMessage untouched, the option is not one of these.
bool AccountSetupCommandLineManager::parseCommandlineOption(const QString &option, QStringListIterator &optionsIterator, QString &errorMessage)
{
    struct Row {
        const char *name;
        const char *missing;
    };
    static const Row rows[] = {
        {"--apppassword", "apppassword not specified"},
        {"--localdirpath", "basedir not specified"},
        {"--remotedirpath", "remotedir not specified"},
        {"--serverurl", "serverurl not specified"},
        {"--userid", "userid not specified"},
        {"--isvfsenabled", "isvfsenabled not specified"},
    };
    for (const Row &row : rows) {
        if (option != QLatin1String(row.name)) {
            continue;
        }
        // The next word is only peeked at, so in "--userid --serverurl" the second option stays in
        // the iterator. A value that itself begins with "--" is therefore refused.
        if (!optionsIterator.hasNext() || optionsIterator.peekNext().startsWith(QLatin1String("--"))) {
            errorMessage = QString::fromLatin1(row.missing);
            return false;
        }
        const QString value = optionsIterator.next();
        if (option == QLatin1String("--apppassword")) {
            _appPassword = value;
        } else if (option == QLatin1String("--localdirpath")) {
            _localDirPath = value;
        } else if (option == QLatin1String("--remotedirpath")) {
            _remoteDirPath = value;
        } else if (option == QLatin1String("--serverurl")) {
            _serverUrl = QUrl(value, QUrl::TolerantMode);
        } else if (option == QLatin1String("--userid")) {
            _userId = value;
        } else {
            // This last branch takes whatever row has no branch above, so a new option needs both
            // a row and a branch. "1" turns the setting on; "0" or text that is no number turns it
            // off.
            _isVfsEnabled = value.toInt() != 0;
        }
        return true;
    }
    return false;
}

bool AccountSetupCommandLineManager::isCommandLineParsed() const
{
    // The local path, the remote path and the virtual files setting are optional. A QUrl that was
    // never set is invalid, so a missing server address fails here too.
    return !_appPassword.isEmpty() && !_userId.isEmpty() && _serverUrl.isValid();
}

AccountSetupFromCommandLineJob *AccountSetupCommandLineManager::setupAccountFromCommandLine(Ending ending)
{
    AccountSetupFromCommandLineJob *job = nullptr;
    if (isCommandLineParsed()) {
        qCInfo(lcAccountSetupCommandLineManager)
            << QStringLiteral("Command line has been parsed and account setup parameters have been found. Attempting setup a new account %1...").arg(_userId);
        job = new AccountSetupFromCommandLineJob(_appPassword, _userId, _serverUrl, _localDirPath, _isVfsEnabled, _remoteDirPath, parent());
        job->setEnding(ending);
        job->handleAccountSetupFromCommandLine();
    } else {
        qCInfo(lcAccountSetupCommandLineManager) << "No account setup parameters have been found, or they are invalid. Proceed with normal startup...";
    }
    // Emptied whether or not a job was made, so a second call without new parsing finds no
    // parameters and returns null.
    _appPassword.clear();
    _userId.clear();
    _serverUrl.clear();
    _remoteDirPath.clear();
    _localDirPath.clear();
    return job;
}

} // namespace FHX
