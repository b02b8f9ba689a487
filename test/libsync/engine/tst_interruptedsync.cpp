// A sync run whose process is killed (SIGKILL) after the propagator put items
// in place but before the journal committed their records, and the run after
// it. The killed run is this program started a second time as a child: it
// syncs the same local folder and journal against the same server and kills
// itself at the first item whose record is not yet on disk. The next run must
// end with both sides holding exactly the server's tree, no conflict copy of
// a file that is equal on both sides, and a record for everything. Partial
// downloads the killed run left behind must not reach the server.

#include "enginefixture.h"

#include "config/configfile.h"
#include "rawjournal.h"

#include <QtCore/QProcess>
#include <QtNetwork/QNetworkProxy>
#include <QtTest/QtTest>

#include <csignal>
#include <cstdio>

using namespace FHX;
using namespace EngineFixture;

namespace {

constexpr char childArgument[] = "--interrupted-run";

// Which items of the killed run may be the one the kill follows.
bool isKillCandidate(const QString &kind, const SyncFileItem &item)
{
    if (item._status != SyncFileItem::Success) {
        return false;
    }
    if (kind == QLatin1String("new-folder")) {
        return item.isDirectory() && item._instruction == REZIR_INSTRUCTION_NEW;
    }
    if (kind == QLatin1String("new-file")) {
        return !item.isDirectory() && item._instruction == REZIR_INSTRUCTION_NEW;
    }
    return !item.isDirectory() && item._instruction == REZIR_INSTRUCTION_SYNC;
}

// Whether a second connection sees the item's record as this run writes it:
// a folder's row at all (its etag comes later), a file's row with the
// server's etag.
bool recordOnDisk(Fixtures::RawJournal &raw, const SyncFileItem &item)
{
    QByteArray path = item._file.toUtf8();
    path.replace('\'', "''");
    const QStringList etags = raw.rows("SELECT md5 FROM metadata WHERE path = '" + path + "';");
    return !etags.isEmpty() && (item.isDirectory() || etags.first() == QString::fromUtf8(item._etag));
}

// The child: arguments are the server URL, a PEM file with the server's
// certificate, the configuration folder, the local root, the journal file and
// the kind of item to stop after. Prints the path it stopped after, then
// kills itself; exits with 3 when the run ended without such an item.
int runInterruptedSync(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(2);
    if (args.size() != 6) {
        return 2;
    }
    QStandardPaths::setTestModeEnabled(true);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    qRegisterMetaType<SyncFileItemPtr>();
    ConfigFile::setConfDir(args.at(2));

    QFile pem(args.at(1));
    if (!pem.open(QIODevice::ReadOnly)) {
        return 2;
    }
    auto account = AccountFixture::makeAccount({.url = QUrl(args.at(0)),
        .sslConfiguration = AccountFixture::trusting(QSslCertificate(pem.readAll())),
        .credentials = new AccountFixture::TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")),
        .credentialSettings = {{QStringLiteral("user"), QStringLiteral("alice")}},
        .davUser = QStringLiteral("alice")});

    SyncJournalDb journal(args.at(4));
    SyncEngine engine(account, args.at(3), SyncOptions(), QStringLiteral("/"), &journal);
    engine.excludedFiles().addExcludeFilePath(QStringLiteral(SYSTEM_EXCLUDE_LIST));
    engine.excludedFiles().reloadExcludeFiles();
    const QString kind = args.at(5);
    std::unique_ptr<Fixtures::RawJournal> raw;
    QObject::connect(&engine, &SyncEngine::itemCompleted, &app, [&](const SyncFileItemPtr &item) {
        if (!isKillCandidate(kind, *item)) {
            return;
        }
        if (!raw) {
            raw = std::make_unique<Fixtures::RawJournal>(args.at(4));
        }
        if (recordOnDisk(*raw, *item)) {
            return;
        }
        std::printf("%s\n", item->_file.toUtf8().constData());
        std::fflush(stdout);
        std::raise(SIGKILL);
    });
    QObject::connect(&engine, &SyncEngine::finished, &app, [&app] { app.exit(3); });
    engine.startSync();
    return app.exec();
}

} // namespace

class TestInterruptedSync : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _configDir;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qRegisterMetaType<SyncFileItemPtr>();
        QVERIFY(_configDir.isValid());
        ConfigFile::setConfDir(_configDir.path());
    }

    void nextRunConverges_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("remote");

        const QString tree = QStringLiteral("A/ A/a1=one A/a2=two A/a3 A/S/ A/S/s1=three A/S/s2=four B/ B/b1=five B/b2=six "
                                            "B/T/ B/T/t1=seven B/T/U/ B/T/U/u1=eight C/ C/c1=nine C/c2=ten D/ E/ E/F/");
        QTest::newRow("a new folder in place without its record is matched by the next run")
            << QStringLiteral("new-folder") << QString() << tree;
        QTest::newRow("a new file in place without its record is matched by the next run")
            << QStringLiteral("new-file") << QString() << tree;
        QTest::newRow("a new empty file made in place without its record is matched by the next run")
            << QStringLiteral("new-file") << QString() << QStringLiteral("A/ A/e1 A/e2 A/S/ A/S/e3 B/ B/e4 B/e5 B/T/ B/T/e6");
        QTest::newRow("an updated file in place with its old record is matched by the next run")
            << QStringLiteral("updated-file") << tree
            << QStringLiteral("A/a1=ONE A/a2=TWO A/S/s1=THREE A/S/s2=FOUR B/b1=FIVE B/b2=SIX B/T/t1=SEVEN B/T/U/u1=EIGHT "
                              "C/c1=NINE C/c2=TEN");
    }

    void nextRunConverges()
    {
        QFETCH(QString, kind);
        QFETCH(QString, base);
        QFETCH(QString, remote);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.engine->excludedFiles().addExcludeFilePath(QStringLiteral(SYSTEM_EXCLUDE_LIST));
        QVERIFY(folder.engine->excludedFiles().reloadExcludeFiles());
        if (!base.isEmpty()) {
            folder.synced(base);
        }
        folder.changeRemote(remote, DiscoveryFixture::baseTime + 100);
        const QStringList serverTree = folder.remoteTree();

        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString pemPath = scratch.filePath(QStringLiteral("server.pem"));
        QFile pem(pemPath);
        QVERIFY(pem.open(QIODevice::WriteOnly));
        pem.write(folder.server().certificate().toPem());
        pem.close();

        // The child opens the journal itself; a second reader beside it needs
        // the shared locking mode.
        const QString journalPath = folder.journal->databaseFilePath();
        folder.journal->close();
        QProcess child;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("FERNHOLD_SQLITE_LOCKING_MODE"), QStringLiteral("NORMAL"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
            {QString::fromLatin1(childArgument), folder.url().toString(), pemPath, _configDir.path(), folder.localRoot,
                journalPath, kind});
        QVERIFY(child.waitForStarted());
        QSignalSpy ended(&child, &QProcess::finished);
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 120000);
        const QString killedAfter = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
        QVERIFY2(child.exitStatus() == QProcess::CrashExit && !killedAfter.isEmpty(),
            qPrintable(QStringLiteral("the run was not killed (exit code %1): %2")
                           .arg(child.exitCode())
                           .arg(QString::fromUtf8(child.readAllStandardError().right(4000)))));

        // What the killed run put in place is there, its record is not.
        QVERIFY(QFileInfo::exists(folder.localRoot + killedAfter));
        SyncJournalFileRecord before;
        QVERIFY(folder.journal->getFileRecord(killedAfter, &before));
        QVERIFY(!before.isValid() || before._etag != folder.remote().find(killedAfter)->etag);

        const SyncRun run = folder.sync();
        QVERIFY(run.success);
        QCOMPARE(folder.localTree(), serverTree);
        QCOMPARE(folder.remoteTree(), serverTree);
        for (const auto &item : run.completed) {
            QVERIFY2(item->_status != SyncFileItem::Conflict, qPrintable(item->_file));
        }
        for (const QString &entry : serverTree) {
            const QString path = entry.section(QLatin1Char('='), 0, 0).remove(QRegularExpression(QStringLiteral("/$")));
            SyncJournalFileRecord record;
            QVERIFY(folder.journal->getFileRecord(path, &record));
            QVERIFY2(record.isValid(), qPrintable(path));
            QCOMPARE(record._etag, folder.remote().find(path)->etag);
        }

        // Nothing is left for a further run.
        const SyncRun after = folder.sync();
        QVERIFY(after.success);
        QCOMPARE(after.completed.size(), 0);
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], childArgument) == 0) {
        return runInterruptedSync(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestInterruptedSync test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_interruptedsync.moc"
