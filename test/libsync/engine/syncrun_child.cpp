// Runs one whole sync of a local folder against a server in a process of its
// own, then exits, so that a test can kill the process at any moment of a run
// and start it again, as a user's machine would after a crash or power loss.
//
//   syncrun_child --local <folder/> --journal <file> --url <server URL>
//                 --user <id> --password <password> --certificate <PEM file>
//                 --config <folder> [--exclude-list <file>]
//                 [--exit-at-log <text>] [--rewrite-going <tag>]
//
// With --rewrite-going, once discovery has decided, the first file the run is
// to remove here (itself or inside a folder it removes) is written again in
// place with lines of the tag, its size and its time to the nanosecond kept,
// as a user might in the window before the removal; the line "rewrote
// <path>" says which.
//
// With --exit-at-log the process ends at once (exit code 9, nothing flushed,
// no destructor run, as a kill would leave it) when a log line containing the
// text is written: a run cut off at that very instant, which a kill sent from
// outside can never hit.
//
// It asks the server for its capabilities first, as the program does before
// the first run of a folder. Each completed item is printed on standard
// output as "item <instruction> <status> <path>"; the last line is "success"
// or "failure". Exit code 0 after a successful run, 1 after a failed one, 2
// when it could not start.

#include "common/syncjournaldb.h"
#include "config/configfile.h"
#include "creds/httpcredentials.h"
#include "engine/syncengine.h"
#include "account/jsonapijob.h"
#include "rezir/excludedfiles.h"

#include "accountfixture.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QFile>
#include <QtCore/QJsonObject>
#include <QtCore/QMetaEnum>
#include <QtCore/QStandardPaths>
#include <QtCore/QTextStream>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FHX;

namespace {

QByteArray exitAtLog;
QtMessageHandler previousHandler = nullptr;

void exitAtLogLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    previousHandler(type, context, message);
    if (!exitAtLog.isEmpty() && message.toUtf8().contains(exitAtLog)) {
        std::fprintf(stderr, "syncrun_child: cut off at the log line\n");
        std::fflush(stderr);
        ::_exit(9);
    }
}

// Lines of the tag in place of the file's content, as long as it was, and
// its times put back to the nanosecond. False where the file is too short
// for one line or cannot be written.
bool rewriteKeepingSizeAndTime(const QString &path, const QByteArray &tag)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat before {};
    if (::lstat(native.constData(), &before) != 0 || !S_ISREG(before.st_mode) || before.st_size < tag.size() + 1) {
        return false;
    }
    QByteArray content;
    while (content.size() < before.st_size) {
        content += tag + '\n';
    }
    content.truncate(before.st_size);
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || file.write(content) != content.size()) {
        return false;
    }
    file.close();
    const timespec times[2] = {before.st_atim, before.st_mtim};
    return ::utimensat(AT_FDCWD, native.constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

void say(const QString &line)
{
    // Unbuffered, so that a kill loses nothing the process printed.
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

QString instructionName(SyncInstructions instruction)
{
    return QString::fromLatin1(QMetaEnum::fromType<SyncInstructions>().valueToKey(instruction))
        .remove(QStringLiteral("REZIR_INSTRUCTION_"));
}

// The password comes on the command line; nobody is there to be asked.
class FixedCredentials : public HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;
    void askFromUser() override { Q_EMIT asked(); }
};

} // namespace

int main(int argc, char **argv)
{
    // The line to end at is written whatever the logging rules of the
    // environment say: a later rule wins.
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--exit-at-log") == 0) {
            QByteArray rules = qgetenv("QT_LOGGING_RULES");
            rules += rules.isEmpty() ? "" : ";";
            qputenv("QT_LOGGING_RULES", rules + "stratovel.sync.propagator.localremove.info=true;stratovel.sync.propagator.localtreeremoval.info=true");
        }
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("syncrun_child"));

    QCommandLineParser parser;
    const QCommandLineOption localOption(QStringLiteral("local"), QStringLiteral("Local folder, ending in /."), QStringLiteral("folder"));
    const QCommandLineOption journalOption(QStringLiteral("journal"), QStringLiteral("Journal file."), QStringLiteral("file"));
    const QCommandLineOption urlOption(QStringLiteral("url"), QStringLiteral("Server URL."), QStringLiteral("url"));
    const QCommandLineOption userOption(QStringLiteral("user"), QStringLiteral("User id."), QStringLiteral("id"));
    const QCommandLineOption passwordOption(QStringLiteral("password"), QStringLiteral("Password."), QStringLiteral("password"));
    const QCommandLineOption certificateOption(QStringLiteral("certificate"), QStringLiteral("Server certificate (PEM) to trust."),
        QStringLiteral("file"));
    const QCommandLineOption configOption(QStringLiteral("config"), QStringLiteral("Configuration folder."), QStringLiteral("folder"));
    const QCommandLineOption excludeOption(QStringLiteral("exclude-list"), QStringLiteral("System exclude list."), QStringLiteral("file"));
    const QCommandLineOption exitAtLogOption(QStringLiteral("exit-at-log"), QStringLiteral("End at once at a log line with this text."),
        QStringLiteral("text"));
    const QCommandLineOption rewriteGoingOption(QStringLiteral("rewrite-going"),
        QStringLiteral("Write a file about to be removed again, keeping size and time."), QStringLiteral("tag"));
    parser.addOptions({localOption, journalOption, urlOption, userOption, passwordOption, certificateOption, configOption, excludeOption,
        exitAtLogOption, rewriteGoingOption});
    parser.process(app);
    exitAtLog = parser.value(exitAtLogOption).toUtf8();
    if (!exitAtLog.isEmpty()) {
        previousHandler = qInstallMessageHandler(exitAtLogLine);
    }

    const QString localPath = parser.value(localOption);
    if (!localPath.endsWith(QLatin1Char('/')) || parser.value(journalOption).isEmpty() || parser.value(urlOption).isEmpty()
        || parser.value(configOption).isEmpty()) {
        std::fprintf(stderr, "syncrun_child: --local (ending in /), --journal, --url and --config are needed\n");
        return 2;
    }

    QStandardPaths::setTestModeEnabled(true);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    if (!ConfigFile::setConfDir(parser.value(configOption))) {
        std::fprintf(stderr, "syncrun_child: the configuration folder cannot be used\n");
        return 2;
    }

    QFile certificateFile(parser.value(certificateOption));
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    if (certificateFile.open(QIODevice::ReadOnly)) {
        ssl.addCaCertificates(QSslCertificate::fromData(certificateFile.readAll(), QSsl::Pem));
    }

    const QString user = parser.value(userOption);
    AccountPtr account = AccountFixture::makeAccount({.url = QUrl(parser.value(urlOption)),
        .sslConfiguration = ssl,
        .credentials = new FixedCredentials(user, parser.value(passwordOption)),
        .credentialSettings = {{QStringLiteral("user"), user}},
        .davUser = user});

    SyncJournalDb journal(parser.value(journalOption));
    SyncOptions options;
    options.fillFromEnvironmentVariables();
    options.verifyChunkSizes();
    SyncEngine engine(account, localPath, options, QStringLiteral("/"), &journal);
    if (parser.isSet(excludeOption)) {
        engine.excludedFiles().addExcludeFilePath(parser.value(excludeOption));
        engine.excludedFiles().reloadExcludeFiles();
    }

    if (parser.isSet(rewriteGoingOption)) {
        const QByteArray tag = parser.value(rewriteGoingOption).toUtf8();
        QObject::connect(&engine, &SyncEngine::aboutToPropagate, &app, [localPath, tag](SyncFileItemVector &items) {
            for (const auto &item : items) {
                if (item->_instruction != REZIR_INSTRUCTION_REMOVE || item->_direction != SyncFileItem::Down) {
                    continue;
                }
                QString path = localPath + item->_file;
                if (QFileInfo(path).isDir()) {
                    QDirIterator files(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
                    path = files.hasNext() ? files.next() : QString();
                }
                if (!path.isEmpty() && rewriteKeepingSizeAndTime(path, tag)) {
                    say(QStringLiteral("rewrote ") + path.mid(localPath.size()));
                    return;
                }
            }
        });
    }
    QObject::connect(&engine, &SyncEngine::itemCompleted, &app, [](const SyncFileItemPtr &item) {
        say(QStringLiteral("item %1 %2 %3")
                .arg(instructionName(item->_instruction),
                    QString::fromLatin1(QMetaEnum::fromType<SyncFileItem::Status>().valueToKey(item->_status)), item->destination()));
    });
    QObject::connect(&engine, &SyncEngine::syncError, &app, [](const QString &message) { say(QStringLiteral("error ") + message); });
    QObject::connect(&engine, &SyncEngine::finished, &app, [](bool success) {
        say(success ? QStringLiteral("success") : QStringLiteral("failure"));
        QCoreApplication::exit(success ? 0 : 1);
    });

    auto *capabilities = new JsonApiJob(account, QStringLiteral("ocs/v1.php/cloud/capabilities"));
    QObject::connect(capabilities, &JsonApiJob::jsonReceived, &app, [&](const QJsonDocument &json, int statusCode) {
        if (statusCode != 100) {
            say(QStringLiteral("error capabilities: %1").arg(statusCode));
            say(QStringLiteral("failure"));
            QCoreApplication::exit(1);
            return;
        }
        const QJsonObject data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
        AccountFixture::setUpAccount(account,
            {.serverVersion = data.value(QLatin1String("version")).toObject().value(QLatin1String("string")).toString(),
                .capabilities = data.value(QLatin1String("capabilities")).toObject().toVariantMap()});
        engine.startSync();
    });
    capabilities->start();

    return app.exec();
}
