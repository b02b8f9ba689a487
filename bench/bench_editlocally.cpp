// Edit locally of a 100 MiB file not yet on this computer, over loopback
// HTTPS against the test server program in a process of its own: from the
// link reaching the edit-locally manager until the desktop's opener is handed
// the file (the token confirmed, the parent folder listed, the one-item sync
// of the folder downloading the file, the file locked and the run that brings
// the lock into the journal). The reference is curl sending the same
// requests (the token's POST, the PROPFIND of the folder, the GET of the file
// into a file, the LOCK) on one connection (--next), in the same run; the
// client is to take at most 2 times curl's time.
//
// TESSARINE_BENCH_PAIRS sets the number of pairs (default 5).

#include "benchrun.h"
#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "account/account.h"
#include "config/configfile.h"
#include "editlocally/editlocallymanager.h"
#include "folders/folder.h"
#include "folders/folderdefinition.h"
#include "folders/folderman.h"

#include "accountfixture.h"
#include "pairedruns.h"
#include "serverprogram.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QDesktopServices>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>
#include <QtWidgets/QApplication>

#include <cstdio>

using namespace FHX;

namespace {

// Plays the desktop's default application: records the file it is handed.
class Opener : public QObject
{
    Q_OBJECT

public:
    QUrl opened;

Q_SIGNALS:
    void handed();

public Q_SLOTS:
    void open(const QUrl &url)
    {
        opened = url;
        Q_EMIT handed();
    }
};

constexpr qint64 fileSize = 100 * 1024 * 1024;
const QByteArray controlToken = "bench-edit-locally";
QString certificatePath;
QString workPath;
QString bigFile;
QUrl serverUrl;
AccountStatePtr accountState;
Folder *folder = nullptr;
Opener *opener = nullptr;
PairedBenchmarks comparisons;
QProcess server;
int serial = 0;

using BenchServer::runCurl;

QStringList controlArguments(const QString &method, const QString &area)
{
    return {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("--cacert"), certificatePath, QStringLiteral("-X"), method,
        QStringLiteral("-H"), QStringLiteral("X-Control-Token: ") + QString::fromLatin1(controlToken),
        serverUrl.toString() + QStringLiteral("/_emulator/") + area};
}

// A new file of 100 MiB on the server, and a token for it; untimed.
bool seedFile(const QString &path, QString *token)
{
    if (runCurl(QStringList{QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("--data-binary"), QLatin1Char('@') + bigFile}
            + controlArguments(QStringLiteral("PUT"), QStringLiteral("files/bench/") + path))
        != 0) {
        return false;
    }
    QProcess curl;
    curl.start(QStringLiteral("curl"),
        QStringList{QStringLiteral("--data-binary"),
            QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("user"), QStringLiteral("bench")}, {QStringLiteral("path"), path}})
                                  .toJson(QJsonDocument::Compact))}
            + controlArguments(QStringLiteral("POST"), QStringLiteral("openlocaleditor")));
    if (!curl.waitForFinished(-1) || curl.exitCode() != 0) {
        return false;
    }
    *token = QJsonDocument::fromJson(curl.readAllStandardOutput()).object().value(QLatin1String("token")).toString();
    return token->size() == 128;
}

// Untimed, after a link was handled: the folder's runs that follow an edit
// (the run that brought the lock goes on after the opening; its changes make
// the folder check the server again) end with the event loop running, so the
// next link meets an idle folder, as the first one does.
void settle()
{
    FolderMan *folderMan = FolderMan::instance();
    QElapsedTimer quiet;
    quiet.start();
    QElapsedTimer total;
    total.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (folderMan->hasRunningSync() || !folderMan->syncQueue().isEmpty() || folder->requestEtagJob()) {
            quiet.restart();
        }
        if (quiet.elapsed() > 1000 || total.elapsed() > 60000) {
            loop.quit();
        }
    });
    poll.start(10);
    loop.exec();
}

bool clientEdit(Lap &lap)
{
    const QString path = QStringLiteral("Edit/client-%1.bin").arg(++serial);
    QString token;
    if (!seedFile(path, &token)) {
        return false;
    }
    QUrl link;
    link.setScheme(QStringLiteral("sv"));
    link.setHost(QStringLiteral("open"));
    link.setPath(QLatin1Char('/') + accountState->account()->userIdAtHostWithPort() + QLatin1Char('/') + path);
    link.setQuery(QStringLiteral("token=") + token);

    opener->opened.clear();
    QEventLoop loop;
    QObject::connect(opener, &Opener::handed, &loop, &QEventLoop::quit);
    QTimer::singleShot(std::chrono::minutes(5), &loop, &QEventLoop::quit);
    lap.start();
    EditLocallyManager::instance()->handleRequest(link);
    loop.exec();
    lap.stop();
    settle();
    const QString local = opener->opened.toLocalFile();
    if (local != folder->path() + path || QFileInfo(local).size() != fileSize) {
        std::fprintf(stderr, "the file was not handed over whole: %s\n", qPrintable(local));
        return false;
    }
    lap.result = QByteArray::number(fileSize);
    return true;
}

bool curlEdit(Lap &lap)
{
    const QString path = QStringLiteral("Edit/curl-%1.bin").arg(++serial);
    QString token;
    if (!seedFile(path, &token)) {
        return false;
    }
    const QString base = serverUrl.toString();
    const QString download = workPath + QStringLiteral("/curl-download.bin");
    const QString propfindBody = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:propfind xmlns:d=\"DAV:\"><d:prop><d:resourcetype/><d:getlastmodified/><d:getetag/>"
        "<size xmlns=\"http://fernhold.org/ns\"/><id xmlns=\"http://fernhold.org/ns\"/><permissions xmlns=\"http://fernhold.org/ns\"/>"
        "<checksums xmlns=\"http://fernhold.org/ns\"/><is-mount-root xmlns=\"http://stratovel.org/ns\"/></d:prop></d:propfind>\n");
    const auto request = [&](const QStringList &extra, const QString &url, const QString &output = QStringLiteral("/dev/null")) {
        return QStringList{QStringLiteral("-s"), QStringLiteral("-o"), output, QStringLiteral("--cacert"), certificatePath,
                   QStringLiteral("-u"), QStringLiteral("bench:bench")}
            + extra + QStringList{url};
    };
    const QString dav = base + QStringLiteral("/remote.php/dav/files/bench/");
    lap.start();
    const int exitCode = runCurl(request({QStringLiteral("-X"), QStringLiteral("POST"), QStringLiteral("-H"), QStringLiteral("OCS-APIREQUEST: true")},
                                     base + QStringLiteral("/ocs/v2.php/apps/files/api/v1/openlocaleditor/") + token + QStringLiteral("?path=%2F")
                                         + QString::fromLatin1(QUrl::toPercentEncoding(path)))
        + QStringList{QStringLiteral("--next")}
        + request({QStringLiteral("-X"), QStringLiteral("PROPFIND"), QStringLiteral("-H"), QStringLiteral("Depth: 1"), QStringLiteral("-H"),
                      QStringLiteral("Content-Type: text/xml; charset=utf-8"), QStringLiteral("--data-binary"), propfindBody},
            dav + QStringLiteral("Edit"))
        + QStringList{QStringLiteral("--next")} + request({}, dav + path, download) + QStringList{QStringLiteral("--next")}
        + request({QStringLiteral("-X"), QStringLiteral("LOCK"), QStringLiteral("-H"), QStringLiteral("X-User-Lock: 1"), QStringLiteral("-H"),
                      QStringLiteral("X-User-Lock-Type: 2")},
            dav + path));
    lap.stop();
    const qint64 size = QFileInfo(download).size();
    QFile::remove(download);
    if (exitCode != 0 || size != fileSize) {
        return false;
    }
    lap.result = QByteArray::number(fileSize);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false\n*.warning=false"));
    QStandardPaths::setTestModeEnabled(true);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    QTemporaryDir workDir;
    if (!workDir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    workPath = workDir.path();
    certificatePath = workDir.filePath(QStringLiteral("server.pem"));
    bigFile = workDir.filePath(QStringLiteral("big.bin"));
    for (const char *folderName : {"server", "config", "sync"}) {
        QDir().mkpath(workDir.filePath(QString::fromLatin1(folderName)));
    }
    {
        QFile big(bigFile);
        if (!big.open(QIODevice::WriteOnly)) {
            return 1;
        }
        QByteArray block(1024 * 1024, '\0');
        for (qint64 written = 0; written < fileSize; written += block.size()) {
            for (qsizetype i = 0; i < block.size(); i += 64) {
                block[i] = char(written / block.size() + i / 64);
            }
            big.write(block);
        }
    }
    serverUrl = BenchServer::startServerProgram(&server, QStringLiteral(TEST_SERVER_PROGRAM), workDir.filePath(QStringLiteral("server")),
        certificatePath, {QStringLiteral("--control-token"), QString::fromLatin1(controlToken)});
    const QByteArray locking = R"({"path": "files/locking", "value": "1.0"})";
    if (!ConfigFile::setConfDir(workDir.filePath(QStringLiteral("config"))) || serverUrl.isEmpty()
        || runCurl(QStringList{QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("--data-binary"), QString::fromLatin1(locking)}
               + controlArguments(QStringLiteral("POST"), QStringLiteral("capabilities")))
            != 0) {
        std::fprintf(stderr, "the test server program did not start\n");
        return 1;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QSslCertificate::fromPath(certificatePath));
    QSslConfiguration::setDefaultConfiguration(configuration);

    Opener desktop;
    opener = &desktop;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "open");
    {
        FolderMan folderMan;
        AccountPtr account = AccountManager::createAccount();
        account->setUrl(serverUrl);
        // Given a password, the credentials report it as fetched at once and
        // never ask the credential store; a fetch that reported nothing
        // left the account waiting for ever.
        account->setCredentials(new AccountFixture::TestCredentials(QStringLiteral("bench"), QStringLiteral("bench")));
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("bench"));
        account->setDavUser(QStringLiteral("bench"));
        AccountState *state = AccountManager::instance()->addAccount(account);
        accountState = AccountStatePtr(state);
        QObject::connect(state, &AccountState::stateChanged, &folderMan, &FolderMan::slotAccountStateChanged);
        QEventLoop connecting;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &connecting, [&] {
            if (state->isConnected() && account->capabilities().filesLockAvailable()) {
                connecting.quit();
            }
        });
        poll.start(20);
        QTimer::singleShot(std::chrono::seconds(60), &connecting, &QEventLoop::quit);
        connecting.exec();
        if (!state->isConnected()) {
            std::fprintf(stderr, "the account did not connect\n");
            return 1;
        }

        FolderDefinition definition;
        definition.alias = QStringLiteral("sync");
        definition.localPath = FolderDefinition::prepareLocalPath(workDir.filePath(QStringLiteral("sync")));
        definition.targetPath = FolderDefinition::prepareTargetPath(QStringLiteral("/"));
        folder = folderMan.addFolder(state, definition);
        if (!folder) {
            std::fprintf(stderr, "no sync folder\n");
            return 1;
        }
        // The folder's first run, untimed, so each link meets a synced folder.
        QEventLoop firstRun;
        QObject::connect(folder, &Folder::syncFinished, &firstRun, &QEventLoop::quit);
        folderMan.scheduleFolder(folder);
        firstRun.exec();

        comparisons.add("edit_locally",
            PairedRuns("Edit locally of a 100 MiB file not yet local over loopback HTTPS", "link to opener (verify, list, sync, lock)",
                "curl --next: POST, PROPFIND, GET, LOCK", 2.0),
            5, clientEdit, curlEdit);

        benchmark::RunSpecifiedBenchmarks();
        comparisons.printAll();
        benchmark::Shutdown();
        AccountManager::instance()->shutdown();
        accountState.reset();
    }

    server.terminate();
    server.waitForFinished(10000);
    return 0;
}

#include "bench_editlocally.moc"
