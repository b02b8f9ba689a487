// The command line: options, help and version texts, and opening a
// placeholder named on it.

#include "app/application.h"

#include "accounts/accountmanager.h"
#include "app/accountsetupcommandlinemanager.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "widgets/guiutility.h"

#include "config/configfile.h"
#include "config/theme.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtGui/QDesktopServices>

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace FHX {

namespace {

    const QLatin1String virtualFileSuffix(".tessarine");

    // Options whose value must not stay readable by other processes or in
    // the logs.
    bool isSecretOption(const char *argument)
    {
        return std::strcmp(argument, "--apppassword") == 0;
    }

    QString optionsText()
    {
        struct Line {
            const char *option;
            QStringList description;
        };
        const QList<Line> lines = {
            {"--help, -h", {QStringLiteral("show this help screen.")}},
            {"--version, -v", {QStringLiteral("show version information.")}},
            {"-q --quit", {QStringLiteral("quit the running instance")}},
            {"--logwindow, -l", {QStringLiteral("open a window to show log output.")}},
            {"--logfile <filename>", {QStringLiteral("write log output to file <filename>.")}},
            {"--logdir <name>", {QStringLiteral("write each sync log output in a new file"), QStringLiteral("in folder <name>.")}},
            {"--logexpire <hours>", {QStringLiteral("removes logs older than <hours> hours."), QStringLiteral("(to be used with --logdir)")}},
            {"--logflush", {QStringLiteral("flush the log file after every write.")}},
            {"--logdebug", {QStringLiteral("also output debug-level messages in the log.")}},
            {"--confdir <dirname>", {QStringLiteral("Use the given configuration folder.")}},
            {"--background", {QStringLiteral("launch the application in the background.")}},
            {"--overrideserverurl", {QStringLiteral("specify a server URL to use for the force override to be used in the account setup wizard.")}},
            {"--overridelocaldir", {QStringLiteral("specify a local dir to be used in the account setup wizard.")}},
            {"--userid", {QStringLiteral("userId (username as on the server) to pass when creating an account via command-line.")}},
            {"--apppassword", {QStringLiteral("appPassword to pass when creating an account via command-line.")}},
            {"--set-language <lang>", {QStringLiteral("specify a language to use for the client, regardless of the OS language.")}},
            {"--localdirpath", {QStringLiteral("(optional) path where to create a local sync folder when creating an account via command-line.")}},
            {"--isvfsenabled", {QStringLiteral("whether to set a VFS or non-VFS folder (1 for 'yes' or 0 for 'no') when creating an account via command-line.")}},
            {"--remotedirpath", {QStringLiteral("(optional) path to a remote subfolder when creating an account via command-line.")}},
            {"--serverurl", {QStringLiteral("a server URL to use when creating an account via command-line.")}},
            {"--forcelegacyconfigimport", {QStringLiteral("forcefully import account configurations from legacy clients (if available).")}},
        };
        QString text = QStringLiteral("Options:\n");
        for (const Line &line : lines) {
            text += QStringLiteral("  ") + QString::fromLatin1(line.option).leftJustified(26) + QStringLiteral(" : ") + line.description.first()
                + QLatin1Char('\n');
            for (qsizetype i = 1; i < line.description.size(); ++i) {
                text += QString(31, QLatin1Char(' ')) + line.description.at(i) + QLatin1Char('\n');
            }
        }
        text += QStringLiteral("  ") + QStringLiteral("--reverse").leftJustified(20) + QStringLiteral(" : use a reverse layout direction.\n");
        return text;
    }

} // namespace

void showVersion()
{
    displayHelpText(Theme::instance()->versionSwitchOutput());
}

void Application::showHint(const std::string &errorHint)
{
    static const QString binaryName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    std::cerr << errorHint << std::endl;
    std::cerr << "Try '" << binaryName.toStdString() << " --help' for more information" << std::endl;
    std::exit(1);
}

void Application::showHelp()
{
    QString helpText;
    QTextStream stream(&helpText);
    stream << _theme->appName() << QLatin1String(" version ") << _theme->version() << Qt::endl;
    stream << QLatin1String("File synchronization desktop utility.") << Qt::endl << Qt::endl << optionsText();
    _helpOnly = true;
    displayHelpText(helpText);
}

void Application::blankSecretArguments(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (isSecretOption(argv[i]) && std::strncmp(argv[i + 1], "--", 2) != 0) {
            std::memset(argv[i + 1], '*', std::strlen(argv[i + 1]));
            ++i;
        }
    }
}

QStringList Application::maskedArguments(const QStringList &arguments)
{
    QStringList masked = arguments;
    for (qsizetype i = 1; i + 1 < masked.size(); ++i) {
        if (isSecretOption(masked.at(i).toLocal8Bit().constData()) && !masked.at(i + 1).startsWith(QLatin1String("--"))) {
            masked[i + 1] = QStringLiteral("********");
            ++i;
        }
    }
    return masked;
}

QString Application::parseOptions(const QStringList &options, OptionsOrigin origin)
{
    QStringListIterator it(options);
    // The program path.
    if (it.hasNext()) {
        it.next();
    }

    const auto hasValue = [&it] { return it.hasNext() && !it.peekNext().startsWith(QLatin1String("--")); };

    while (it.hasNext()) {
        const QString option = it.next();
        if (option == QLatin1String("--help") || option == QLatin1String("-h")) {
            _helpOnly = true;
            break;
        } else if (option == QLatin1String("--quit") || option == QLatin1String("-q")) {
            _quitInstance = true;
        } else if (option == QLatin1String("--logwindow") || option == QLatin1String("-l")) {
            _showLogWindow = true;
        } else if (option == QLatin1String("--logfile")) {
            if (!hasValue()) {
                return QStringLiteral("Log file not specified");
            }
            _logFile = it.next();
        } else if (option == QLatin1String("--logdir")) {
            if (!hasValue()) {
                return QStringLiteral("Log dir not specified");
            }
            _logDir = it.next();
        } else if (option == QLatin1String("--logexpire")) {
            if (!hasValue()) {
                return QStringLiteral("Log expiration not specified");
            }
            _logExpire = it.next().toInt();
        } else if (option == QLatin1String("--logflush")) {
            _logFlush = true;
        } else if (option == QLatin1String("--logdebug")) {
            _logDebug = true;
        } else if (option == QLatin1String("--confdir")) {
            if (!hasValue()) {
                return QStringLiteral("Path for confdir not specified");
            }
            const QString confDir = it.next();
            // A forwarded command line names this instance's own folder:
            // one naming another was turned away before it got here.
            if (origin == OptionsOrigin::CommandLine && !ConfigFile::setConfDir(confDir)) {
                return QStringLiteral("Invalid path passed to --confdir");
            }
        } else if (option == QLatin1String("--debug")) {
            _logDebug = true;
        } else if (option == QLatin1String("--background")) {
            _backgroundMode = true;
        } else if (option == QLatin1String("--version") || option == QLatin1String("-v")) {
            _versionOnly = true;
        } else if (option == QLatin1String("--reverse")) {
            setLayoutDirection(layoutDirection() == Qt::LeftToRight ? Qt::RightToLeft : Qt::LeftToRight);
        } else if (option.endsWith(virtualFileSuffix)) {
            QTimer::singleShot(0, this, [this, option] { openVirtualFile(option); });
        } else if (option.startsWith(QLatin1String("sv://open"))) {
            _editFileLocallyUrl = QUrl::fromUserInput(option);
            if (!_editFileLocallyUrl.isValid()) {
                _editFileLocallyUrl.clear();
                // Without the query: the link's token opens the file to whoever has it.
                const QString message = QStringLiteral("The supplied url for local file editing '%1' is invalid!")
                                            .arg(option.section(QLatin1Char('?'), 0, 0));
                qCInfo(lcApplication) << message;
                return message;
            }
        } else if (option == QLatin1String("--overrideserverurl")) {
            if (!hasValue()) {
                return QStringLiteral("Invalid URL passed to --overrideserverurl");
            }
            const QString value = it.next();
            const bool schemeOk = value.startsWith(QLatin1String("http://")) || value.startsWith(QLatin1String("https://"));
            if (!schemeOk || !QUrl::fromUserInput(value).isValid()) {
                return QStringLiteral("Invalid URL passed to --overrideserverurl");
            }
            _overrideServerUrl = value;
        } else if (option == QLatin1String("--overridelocaldir")) {
            if (!hasValue()) {
                return QStringLiteral("Invalid URL passed to --overridelocaldir");
            }
            _overrideLocalDir = it.next();
        } else if (option == QLatin1String("--set-language")) {
            if (hasValue()) {
                _setLanguage = it.next();
            }
        } else if (option == QLatin1String("--forcelegacyconfigimport")) {
            AccountManager::instance()->setForceLegacyImport(true);
        } else {
            QString errorMessage;
            if (!AccountSetupCommandLineManager::instance()->parseCommandlineOption(option, it, errorMessage)) {
                if (errorMessage.isEmpty()) {
                    errorMessage = QStringLiteral("Unrecognized option '") + option + QLatin1Char('\'');
                }
                return errorMessage;
            }
        }
    }
    return {};
}

void Application::openVirtualFile(const QString &filename)
{
    if (!filename.endsWith(virtualFileSuffix)) {
        qCWarning(lcApplication) << "Can only handle file ending in .fernhold. Unable to open" << filename;
        return;
    }
    auto *folderMan = FolderMan::instance();
    Folder *folder = folderMan ? folderMan->folderForPath(filename) : nullptr;
    if (!folder) {
        qCWarning(lcApplication) << "Can't find sync folder for" << filename;
        return;
    }
    const QString relativePath = QDir::cleanPath(filename).mid(folder->cleanPath().length() + 1);
    folder->implicitlyHydrateFile(relativePath);
    const QString normalName = filename.left(filename.size() - virtualFileSuffix.size());
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(folder, &Folder::syncFinished, folder, [connection, normalName] {
        disconnect(*connection);
        if (QFile::exists(normalName)) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(normalName));
        }
    });
}

} // namespace FHX
