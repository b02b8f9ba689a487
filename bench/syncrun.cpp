// tessarine-syncrun: one whole sync run of a local folder against a server,
// without a window, for the benchmarks to time and measure as a process of its
// own. It fetches the server's capabilities as the client does when it
// connects, runs the sync engine once with the journal in the given file, and
// exits: 0 when the run succeeded, 1 when it failed, 2 on bad arguments.
//
// The password comes from the environment (TESSARINE_SYNCRUN_PASSWORD), not
// from the command line, where every user of the machine could read it.
//
// At the end it prints one line: the items the run completed, the items that
// failed, and its peak resident memory (VmHWM).

#include "accountfixture.h"
#include "serverprogram.h"

#include "common/syncjournaldb.h"
#include "config/configfile.h"
#include "engine/syncengine.h"
#include "core/syncoptions.h"
#include "account/jsonapijob.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThreadPool>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QSslCertificate>

#include <cstdio>

using namespace FHX;

namespace {

// Asks the server for its capabilities and version and gives them to the
// account; false when the server gave no usable answer.
bool fetchCapabilities(const AccountPtr &account)
{
    bool ok = false;
    QEventLoop loop;
    auto *job = new JsonApiJob(account, QStringLiteral("ocs/v1.php/cloud/capabilities"));
    QObject::connect(job, &JsonApiJob::jsonReceived, &loop, [&](const QJsonDocument &json, int statusCode) {
        const QJsonObject data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
        if (statusCode == 100 && data.contains(QLatin1String("capabilities"))) {
            AccountFixture::setUpAccount(account,
                {.serverVersion = data.value(QLatin1String("version")).toObject().value(QLatin1String("string")).toString(),
                    .capabilities = data.value(QLatin1String("capabilities")).toObject().toVariantMap()});
            ok = true;
        }
        loop.quit();
    });
    QObject::connect(job, &QObject::destroyed, &loop, &QEventLoop::quit);
    job->start();
    loop.exec();
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessarine-syncrun"));
    // Settings and caches go to the test locations, never to the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs one sync of a local folder against a server and exits. The password is read from "
                       "TESSARINE_SYNCRUN_PASSWORD."));
    parser.addHelpOption();
    const QCommandLineOption urlOption(QStringLiteral("url"), QStringLiteral("The server's address."), QStringLiteral("url"));
    const QCommandLineOption userOption(QStringLiteral("user"), QStringLiteral("The user to log in as."), QStringLiteral("user"));
    const QCommandLineOption caOption(QStringLiteral("ca-certificate"),
        QStringLiteral("A certificate (PEM) to trust besides the system's."), QStringLiteral("file"));
    const QCommandLineOption remoteOption(QStringLiteral("remote-path"),
        QStringLiteral("The server folder to sync (default /)."), QStringLiteral("path"), QStringLiteral("/"));
    const QCommandLineOption localOption(QStringLiteral("local"), QStringLiteral("The local folder to sync."), QStringLiteral("folder"));
    const QCommandLineOption journalOption(QStringLiteral("journal"), QStringLiteral("The journal file."), QStringLiteral("file"));
    const QCommandLineOption logOption(QStringLiteral("log"), QStringLiteral("Log the run's information messages too."));
    parser.addOptions({urlOption, userOption, caOption, remoteOption, localOption, journalOption, logOption});
    parser.process(app);

    if (!parser.isSet(logOption)) {
        // Only what goes wrong is of interest to a timed run.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nstratovel.*.info=false"));
    }
    const QUrl url(parser.value(urlOption));
    const QString user = parser.value(userOption);
    const QString password = qEnvironmentVariable("TESSARINE_SYNCRUN_PASSWORD");
    if (!url.isValid() || url.scheme().isEmpty() || user.isEmpty() || !parser.isSet(localOption) || !parser.isSet(journalOption)) {
        std::fprintf(stderr, "--url, --user, --local and --journal are required\n");
        return 2;
    }
    const QString localPath = QDir(parser.value(localOption)).absolutePath() + QLatin1Char('/');
    if (!QFileInfo(localPath).isDir()) {
        std::fprintf(stderr, "The local folder does not exist: %s\n", qPrintable(localPath));
        return 2;
    }
    QString remotePath = parser.value(remoteOption);
    if (!remotePath.startsWith(QLatin1Char('/'))) {
        remotePath.prepend(QLatin1Char('/'));
    }

    // The account keeps a store of its own (its status reports) in the
    // settings folder, which the test location does not have: a folder of
    // this run's own, gone with it, so that runs do not share it.
    QTemporaryDir settings;
    if (!settings.isValid() || !ConfigFile::setConfDir(settings.path())) {
        std::fprintf(stderr, "No folder for the settings\n");
        return 1;
    }

    AccountFixture::AccountSetup setup{.url = url};
    if (parser.isSet(caOption)) {
        const auto certificates = QSslCertificate::fromPath(parser.value(caOption));
        if (certificates.isEmpty()) {
            std::fprintf(stderr, "No certificate in %s\n", qPrintable(parser.value(caOption)));
            return 2;
        }
        setup.sslConfiguration = AccountFixture::trusting(certificates.first());
    }
    setup.credentials = new AccountFixture::TestCredentials(user, password);
    setup.credentialSettings = {{QStringLiteral("user"), user}};
    setup.davUser = user;
    const AccountPtr account = AccountFixture::makeAccount(setup);
    if (!fetchCapabilities(account)) {
        std::fprintf(stderr, "The server did not answer with its capabilities\n");
        return 1;
    }

    SyncJournalDb journal(parser.value(journalOption));
    SyncEngine engine(account, localPath, SyncOptions(), remotePath, &journal);
    int completed = 0;
    int failed = 0;
    bool success = false;
    QObject::connect(&engine, &SyncEngine::itemCompleted, &app, [&](const SyncFileItemPtr &item) {
        if (item->_status == SyncFileItem::Success || item->_status == SyncFileItem::NoStatus) {
            ++completed;
        } else {
            ++failed;
            std::fprintf(stderr, "%s: %s\n", qPrintable(item->_file), qPrintable(item->_errorString));
        }
    });
    QObject::connect(&engine, &SyncEngine::syncError, &app,
        [](const QString &message) { std::fprintf(stderr, "%s\n", qPrintable(message)); });
    QObject::connect(&engine, &SyncEngine::finished, &app, [&](bool ok) {
        success = ok;
        app.quit();
    });
    QMetaObject::invokeMethod(&engine, &SyncEngine::startSync, Qt::QueuedConnection);
    app.exec();
    QThreadPool::globalInstance()->waitForDone();
    journal.close();

    std::printf("completed %d, failed %d, peak memory %.1f MiB\n", completed, failed, BenchServer::peakResidentMiB());
    return success && failed == 0 ? 0 : 1;
}
