// Two devices of one user over an end-to-end encrypted folder: a run killed
// while it holds the folder's lock, in a child process of this program (see
// encrypteddevicesfixture.h for the devices and the look at the server).

#include "encrypteddevicesfixture.h"

#include <QtCore/QProcess>

using namespace EncryptedDevicesFixture;

namespace {

constexpr char childArgument[] = "--encrypted-run-to-kill";

// The killed run: arguments are the server URL, a PEM file with the server's
// certificate, the configuration folder, the local root, the journal file,
// the account id and the encryption API version. It takes the identity the
// credential store holds for the account id and syncs until the test kills
// it; it exits with 3 when the run ended before.
int runSyncToBeKilled(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(2);
    if (args.size() != 7) {
        return 2;
    }
    ServerFixture::prepareNetworkTest();
    qRegisterMetaType<SyncFileItemPtr>();
    ConfigFile::setConfDir(args.at(2));

    QFile pem(args.at(1));
    if (!pem.open(QIODevice::ReadOnly)) {
        return 2;
    }
    auto account = AccountFixture::makeAccount({.id = args.at(5),
        .url = QUrl(args.at(0)),
        .sslConfiguration = AccountFixture::trusting(QSslCertificate(pem.readAll())),
        .credentials = new AccountFixture::TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")),
        .credentialSettings = {{QStringLiteral("user"), QStringLiteral("alice")}},
        .davUser = QStringLiteral("alice"),
        .capabilities = encryptionCapabilities(args.at(6)),
        .e2eEncryptionKeysGenerationAllowed = false});
    if (!E2eeIdentityFixture::setUp(account)) {
        return 2;
    }

    SyncJournalDb journal(args.at(4));
    SyncEngine engine(account, args.at(3), SyncOptions(), QStringLiteral("/"), &journal);
    QObject::connect(&engine, &SyncEngine::finished, &app, [&app] { app.exit(3); });
    std::printf("syncing\n");
    std::fflush(stdout);
    engine.startSync();
    return app.exec();
}

} // namespace

class TestSyncEngineEncryptedDevicesKilledRun : public EncryptedDevicesTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { prepareTestCase(); }

    void killedRunReleasesItsLock_data()
    {
        QTest::addColumn<QString>("apiVersion");
        QTest::addColumn<bool>("serverTookTheFile");

        for (const QString &apiVersion : {QStringLiteral("2.0"), QStringLiteral("1.2")}) {
            QTest::newRow(qPrintable(QStringLiteral("killed while the server has not taken the file, encryption API ") + apiVersion))
                << apiVersion << false;
            QTest::newRow(qPrintable(QStringLiteral("killed after the server took the file, encryption API ") + apiVersion))
                << apiVersion << true;
        }
    }

    // A run is killed while it holds the encrypted folder's lock, in the
    // middle of an upload. The next run releases the lock and converges:
    // the file reaches the server and the other device, nothing is lost.
    void killedRunReleasesItsLock()
    {
        QFETCH(QString, apiVersion);
        QFETCH(bool, serverTookTheFile);

        World w;
        QVERIFY(setUp(w, apiVersion));
        const QString change = QStringLiteral("Vault/unfinished-upload.txt=content-of-the-interrupted-upload");
        w.a->changeLocal(change, DiscoveryFixture::baseTime + 100);

        // The upload's answer never comes; the server may have taken the
        // file or not.
        Fault fault = Fault::on("PUT", QStringLiteral("*/") + topFolder + QStringLiteral("/*")).withStatus(503).withDelay(600000).once();
        if (serverTookTheFile) {
            fault.afterEffect();
        }
        w.server->server().addFault(fault);

        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString pemPath = scratch.filePath(QStringLiteral("server.pem"));
        QFile pem(pemPath);
        QVERIFY(pem.open(QIODevice::WriteOnly));
        pem.write(w.server->server().certificate().toPem());
        pem.close();

        // The child opens the journal itself; a second reader beside it needs
        // the shared locking mode.
        const QString journalPath = w.a->journal->databaseFilePath();
        w.a->journal->close();
        QProcess child;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("FERNHOLD_SQLITE_LOCKING_MODE"), QStringLiteral("NORMAL"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
            {QString::fromLatin1(childArgument), w.server->url().toString(), pemPath, _configDir.path(), w.a->localRoot, journalPath,
                w.accountIdA, apiVersion});
        QVERIFY(child.waitForStarted());
        QSignalSpy ended(&child, &QProcess::finished);

        const FileNode *top = w.files().find(topFolder);
        QVERIFY(top);
        const qint64 topId = top->fileId;
        const auto uploadSent = [&] {
            for (const auto &request : w.server->server().state().requests()) {
                if (request.method == "PUT" && request.url.path().contains(QLatin1Char('/') + topFolder + QLatin1Char('/'))) {
                    return true;
                }
            }
            return false;
        };
        QVERIFY2(QTest::qWaitFor([&] { return (uploadSent() && w.encryption->lock(topId)) || !ended.isEmpty(); }, 120000),
            "the run never got to its upload");
        QVERIFY2(ended.isEmpty(), qPrintable(QStringLiteral("the run ended by itself (exit code %1): %2")
                                                 .arg(child.exitCode())
                                                 .arg(QString::fromUtf8(child.readAllStandardError().right(4000)))));
        child.kill();
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 60000);
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY(w.encryption->lock(topId));

        // The next run of the same device.
        const SyncRun run = w.a->sync();
        QVERIFY2(run.success, qPrintable(failureText(run)));
        QVERIFY(!w.encryption->lock(topId));
        QVERIFY(syncs(*w.b));
        const QStringList tree = entries(QStringLiteral("Vault/ ") + change);
        QCOMPARE(w.a->localTree(), tree);
        QCOMPARE(w.b->localTree(), tree);
        const QStringList problems = treeProblems(w, w.files().find(topFolder), topFolder);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));

        QStringList names;
        QList<QByteArray> contents;
        secretsOf(change, &names, &contents);
        const QStringList found = plaintextOnServer(w, names, contents);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], childArgument) == 0) {
        return runSyncToBeKilled(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestSyncEngineEncryptedDevicesKilledRun test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_syncengineencrypteddeviceskilledrun.moc"
