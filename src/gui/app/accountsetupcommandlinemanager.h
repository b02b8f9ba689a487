#pragma once

#include <QtCore/QLoggingCategory>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

namespace FHX {

Q_DECLARE_LOGGING_CATEGORY(lcAccountSetupCommandLineManager)

class AccountSetupFromCommandLineJob;

// Collects the account set-up options of one command line and starts the
// set-up once a complete set was given.
class AccountSetupCommandLineManager : public QObject
{
    Q_OBJECT

public:
    // How the process learns that the set-up ended.
    enum class Ending {
        // The set-up was the reason this process started: it ends with the
        // set-up's exit code.
        ExitProcess,
        // The set-up came from another start of the program: this instance
        // runs on and the job only reports its code through `finished`.
        Report,
    };

    static AccountSetupCommandLineManager *instance();
    static void destroy();

    // Takes the option the iterator has just passed, and its value.
    bool parseCommandlineOption(const QString &option, QStringListIterator &optionsIterator, QString &errorMessage);

    bool isCommandLineParsed() const;
    bool isVfsEnabled() const { return _isVfsEnabled; }

public Q_SLOTS:
    // Starts the set-up with the stored options; the job, or null when the
    // options are incomplete.
    FHX::AccountSetupFromCommandLineJob *setupAccountFromCommandLine(Ending ending = Ending::ExitProcess);

private:
    explicit AccountSetupCommandLineManager(QObject *parent = nullptr);

    QString _appPassword;
    QString _userId;
    QUrl _serverUrl;
    QString _remoteDirPath;
    QString _localDirPath;
    bool _isVfsEnabled = false;

    static QPointer<AccountSetupCommandLineManager> _instance;
};

} // namespace FHX
