// The debug archive, read back with zipinfo and unzip: which entries, in which
// order and with which modes; the private temporary file; the destination
// replaced only by a complete archive; every failure box; and no secret of a
// configured account in it.

#include "app/debugarchive.h"
#include "settings/generalsettings.h"

#include "config/configfile.h"
#include "config/logger.h"

#include "../settings/settingsfixture.h"
#include "tempfiles.h"
#include "windowanswerer.h"

#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace FHX;
using Fixtures::WindowAnswerer;

namespace {

// The program is started with an app password and a server address holding
// one, as a user setting up an account from the command line would.
const char appPassword[] = "app-secret-7Qx9";

// The first argument that makes this program the archive-making child, and
// the child's exit code when the archive was refused.
const char archiveChildOption[] = "--archive-child";
constexpr int archiveChildFailed = 3;

struct ZipEntry
{
    QString mode;
    QString name;
};

QList<ZipEntry> zipEntries(const QString &zip)
{
    QProcess zipinfo;
    zipinfo.start(QStringLiteral("zipinfo"), {QStringLiteral("-l"), zip});
    if (!zipinfo.waitForFinished(60000) || zipinfo.exitCode() != 0) {
        qWarning("zipinfo failed: %s", zipinfo.readAllStandardError().constData());
        return {};
    }
    QList<ZipEntry> entries;
    const auto lines = QString::fromUtf8(zipinfo.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // "-rw-r--r--  3.0 unx  123 tx  123 defN 24-Dec-14 16:00 name"
        if (fields.size() >= 10 && fields[0].size() == 10 && (fields[0][0] == QLatin1Char('-') || fields[0][0] == QLatin1Char('d'))) {
            entries.append({fields[0], fields.mid(9).join(QLatin1Char(' '))});
        }
    }
    return entries;
}

QByteArray unzipped(const QString &zip, const QString &name = {})
{
    QProcess unzip;
    QStringList arguments{QStringLiteral("-p"), zip};
    if (!name.isEmpty()) {
        arguments.append(name);
    }
    unzip.start(QStringLiteral("unzip"), arguments);
    unzip.waitForFinished(60000);
    return unzip.readAllStandardOutput();
}

mode_t modeOf(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

bool writePrivate(const QString &path, const QByteArray &content)
{
    return Fixtures::writeFile(path, content) && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

// The user clicks OK on the box and its text is kept.
WindowAnswerer::Answer ok()
{
    return WindowAnswerer::clickButton(QStringLiteral("&OK"));
}

} // namespace

class TestDebugArchive : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _confDir;
    QTemporaryDir _work;
    QString _logDir;
    Emulator::ServerEmulator *_server = nullptr;
    std::unique_ptr<FolderMan> _folderMan;
    Folder *_folder = nullptr;

    QString destination(const QString &name) const { return _work.filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        QVERIFY(_work.isValid());
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        ConfigFile().setMonoIcons(true);

        _logDir = _work.filePath(QStringLiteral("logs"));
        QVERIFY(writePrivate(_logDir + QStringLiteral("/b.log"), "second"));
        QVERIFY(writePrivate(_logDir + QStringLiteral("/A.log"), "first"));
        QVERIFY(writePrivate(_logDir + QStringLiteral("/c.log.gz"), "third"));
        QVERIFY(writePrivate(_logDir + QStringLiteral("/.hidden"), "not listed"));
        QVERIFY(writePrivate(_logDir + QStringLiteral("/sub/inner.log"), "not listed"));
        Logger::instance()->setLogDir(_logDir);

        // A configured account with an app password, and its sync folder.
        QUrl url;
        _server = ServerFixture::startAliceServer(this, &url);
        QVERIFY(_server);
        ConnectionFixture::trustEverywhere(_server->certificate());
        _folderMan = std::make_unique<FolderMan>();
        _folderMan->setTiming(SettingsFixture::quietTiming());
        AccountState *alice = SettingsFixture::addAccount(_server, url, QStringLiteral("alice"), _folderMan.get());
        AccountFixture::setUpAccount(alice->account(), {.appPassword = QString::fromLatin1(appPassword)});
        AccountManager::instance()->save(true);
        QVERIFY(SettingsFixture::waitConnected(alice));
        _folder = SettingsFixture::addFolder(*_folderMan, alice, _work.filePath(QStringLiteral("sync")), QStringLiteral("alice"));
        QVERIFY(_folder);
        QVERIFY(SettingsFixture::sync(*_folderMan, _folder));
    }

    void cleanupTestCase()
    {
        _folderMan.reset();
        AccountManager::instance()->shutdown();
    }

    void archiveHoldsEverythingInOrderWithItsModes()
    {
        const QString zip = destination(QStringLiteral("order.zip"));
        QVERIFY(DebugArchive::create(zip));

        const QString journal = QFileInfo(_folder->journalDb().databaseFilePath()).fileName();
        QStringList expected{QFileInfo(ConfigFile().configFile()).fileName(), QStringLiteral("logs/A.log"),
            QStringLiteral("logs/b.log"), QStringLiteral("logs/c.log.gz"), journal};
        for (const char *suffix : {"-wal", "-shm"}) {
            if (QFile::exists(_folder->journalDb().databaseFilePath() + QLatin1String(suffix))) {
                expected.append(journal + QLatin1String(suffix));
            }
        }
        expected << QStringLiteral("_client_parameters.txt") << QStringLiteral("_client_buildinfo.txt");

        const QList<ZipEntry> entries = zipEntries(zip);
        QStringList names;
        for (const ZipEntry &entry : entries) {
            names.append(entry.name);
            // Files from disk keep their owner-only modes; the two texts are
            // readable by all.
            const bool text = entry.name.startsWith(QLatin1Char('_'));
            QCOMPARE(entry.mode, text ? QStringLiteral("-rw-r--r--") : QStringLiteral("-rw-------"));
        }
        QCOMPARE(names, expected);
        QCOMPARE(unzipped(zip, QStringLiteral("logs/A.log")), QByteArray("first"));
        QCOMPARE(modeOf(zip), mode_t(0600));
        QVERIFY(!QFile::exists(DebugArchive::temporaryFilePath()));
    }

    void archiveHoldsNoSecretOfTheConfiguredAccount()
    {
        const QString zip = destination(QStringLiteral("secrets.zip"));
        QVERIFY(DebugArchive::create(zip));
        const QByteArray everything = unzipped(zip);
        QVERIFY(!everything.isEmpty());
        QVERIFY(!everything.contains(appPassword));
        const QByteArray parameters = unzipped(zip, QStringLiteral("_client_parameters.txt"));
        QVERIFY(parameters.startsWith(QByteArray(QCoreApplication::arguments().constFirst().toUtf8() + ' ')));
        QVERIFY2(parameters.contains("--apppassword *** --serverurl=https://***@example.org/"), parameters.constData());
        QVERIFY(unzipped(zip, QStringLiteral("_client_buildinfo.txt")).contains("\n\n"));
    }

    void clientParametersHideSecrets_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain options are kept") << QStringList{"prog", "--logwindow", "--debug"} << "prog --logwindow --debug";
        QTest::newRow("the app password after its option") << QStringList{"prog", "--apppassword", "s3cret", "--userid", "bob"}
                                                         << "prog --apppassword *** --userid bob";
        QTest::newRow("the app password joined to its option") << QStringList{"prog", "--apppassword=s3cret"} << "prog --apppassword=***";
        QTest::newRow("user and password of an address") << QStringList{"prog", "--serverurl", "https://bob:pw@cloud.example/x?y=1"}
                                                       << "prog --serverurl https://***@cloud.example/x?y=1";
        QTest::newRow("an address without user information is kept") << QStringList{"prog", "https://cloud.example/"}
                                                                   << "prog https://cloud.example/";
    }

    void clientParametersHideSecrets()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, shown);
        QCOMPARE(DebugArchive::clientParameters(arguments), shown);
    }

    void singleLogFileGoesToTheTop()
    {
        const QString logFile = _work.filePath(QStringLiteral("single.log"));
        Logger::instance()->setLogDir(QString());
        Logger::instance()->setLogFile(logFile);
        const auto restore = qScopeGuard([this] {
            Logger::instance()->setLogFile(QString());
            Logger::instance()->setLogDir(_logDir);
        });
        const QList<DebugArchiveEntry> files = DebugArchive::fileList();
        QVERIFY(files.size() >= 2);
        QCOMPARE(files.at(1), (DebugArchiveEntry{QFileInfo(logFile).absoluteFilePath(), QStringLiteral("single.log")}));
    }

    void existingDestinationIsReplaced()
    {
        const QString zip = destination(QStringLiteral("replaced.zip"));
        QVERIFY(Fixtures::writeFile(zip, "old content"));
        QVERIFY(DebugArchive::create(zip));
        QVERIFY(!zipEntries(zip).isEmpty());
    }

    void archiveMovesAcrossFileSystems()
    {
        // Shared memory is a file system of its own on every Linux machine.
        QTemporaryDir otherFileSystem(QStringLiteral("/dev/shm/tessarine-test-XXXXXX"));
        QVERIFY(otherFileSystem.isValid());
        struct stat here;
        struct stat there;
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(DebugArchive::temporaryFilePath()).path()).constData(), &here), 0);
        QCOMPARE(::stat(QFile::encodeName(otherFileSystem.path()).constData(), &there), 0);
        if (here.st_dev == there.st_dev) {
            QSKIP("the temporary folder and /dev/shm are on one file system here");
        }
        const QString zip = otherFileSystem.filePath(QStringLiteral("moved.zip"));
        QVERIFY(DebugArchive::create(zip));
        QVERIFY(!zipEntries(zip).isEmpty());
        QCOMPARE(modeOf(zip), mode_t(0600));
        QVERIFY(!QFile::exists(DebugArchive::temporaryFilePath()));
    }

    void buttonAsksForTheDestinationAndReportsTheArchive()
    {
        const QString zip = destination(QStringLiteral("chosen.zip"));
        GeneralSettings page;
        WindowAnswerer answerer({
            [zip](QDialog *window) {
                auto *dialog = qobject_cast<QFileDialog *>(window);
                // Typed into the name field, as the user does.
                auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                if (!name) {
                    return false;
                }
                name->setText(zip);
                static_cast<QDialog *>(dialog)->accept();
                return true;
            },
            ok(),
        });
        page.findChild<QPushButton *>(QStringLiteral("debugArchiveButton"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(answerer.answered(), 2, 60000);
        QCOMPARE(answerer.titles().last(), QStringLiteral("Debug Archive Created"));
        QCOMPARE(answerer.texts().last(), QStringLiteral("Redact information deemed sensitive before sharing! Debug archive created at ") + zip);
        QVERIFY(!zipEntries(zip).isEmpty());
    }

    void cancelledDialogDoesNothing()
    {
        GeneralSettings page;
        WindowAnswerer answerer({[](QDialog *window) {
            window->reject();
            return true;
        }});
        page.findChild<QPushButton *>(QStringLiteral("debugArchiveButton"))->click();
        QCOMPARE(answerer.answered(), 1);
        QVERIFY(!QFile::exists(DebugArchive::temporaryFilePath()));
    }

    void failuresAreReported_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("text");
        QTest::newRow("the temporary file cannot be made") << "temporary" << "Could not create debug archive in selected location!";
        QTest::newRow("the archive does not fit under the file size limit")
            << "limit" << "Could not create debug archive in temporary location!";
        QTest::newRow("the destination cannot be removed") << "destination" << "Could not remove existing file at destination!";
        QTest::newRow("the destination's folder does not exist") << "move" << "Could not move debug archive to selected location!";
    }

    void failuresAreReported()
    {
        QFETCH(QString, failure);
        QFETCH(QString, text);

        QString zip = destination(QStringLiteral("failure.zip"));
        QVERIFY(Fixtures::writeFile(zip, "kept"));
        const QString temp = DebugArchive::temporaryFilePath();
        QString bigLog;
        auto undo = qScopeGuard([&] {
            QDir(temp).removeRecursively();
            QDir(destination(QStringLiteral("busy.zip"))).removeRecursively();
            if (!bigLog.isEmpty()) {
                QFile::remove(bigLog);
            }
        });

        QStringList titles;
        QStringList texts;
        if (failure == QLatin1String("limit")) {
            // Random bytes do not compress: the archive outgrows the limit of
            // a program of its own, which is told, not killed, when a write
            // goes past it.
            bigLog = _logDir + QStringLiteral("/big.log");
            QByteArray noise(2 * 1024 * 1024, Qt::Uninitialized);
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
            QVERIFY(writePrivate(bigLog, noise));
            QProcess child;
            child.setChildProcessModifier([] {
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limited{512 * 1024, 512 * 1024};
                setrlimit(RLIMIT_FSIZE, &limited);
            });
            child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(archiveChildOption), _confDir.path(), _logDir, zip});
            QVERIFY(child.waitForFinished(120000));
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            const QByteArray output = child.readAllStandardOutput();
            QVERIFY2(child.exitCode() == archiveChildFailed, child.readAllStandardError().constData());
            for (const QByteArray &line : output.split('\n')) {
                if (line.startsWith("title: ")) {
                    titles << QString::fromUtf8(line.mid(7));
                } else if (line.startsWith("text: ")) {
                    texts << QString::fromUtf8(line.mid(6));
                }
            }
        } else {
            if (failure == QLatin1String("temporary")) {
                QVERIFY(QDir().mkpath(temp + QStringLiteral("/in-the-way")));
            } else if (failure == QLatin1String("destination")) {
                zip = destination(QStringLiteral("busy.zip"));
                QVERIFY(Fixtures::writeFile(zip + QStringLiteral("/inside"), "a folder is no file"));
            } else {
                zip = destination(QStringLiteral("missing/failure.zip"));
            }
            WindowAnswerer answerer({ok()});
            QVERIFY(!DebugArchive::create(zip));
            titles = answerer.titles();
            texts = answerer.texts();
        }
        QCOMPARE(titles, QStringList{QStringLiteral("Failed to create debug archive")});
        QCOMPARE(texts, QStringList{text});
        if (failure != QLatin1String("temporary")) {
            // Neither the temporary file nor a partial one of the zip library
            // is left behind.
            const QFileInfo tempInfo(temp);
            QVERIFY(!tempInfo.exists());
            QCOMPARE(QDir(tempInfo.path()).entryList({tempInfo.fileName() + QLatin1Char('*')}, QDir::AllEntries | QDir::Hidden | QDir::System),
                QStringList());
        }
        QFile kept(destination(QStringLiteral("failure.zip")));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("kept"));
    }
};

// The program started again by the file-size limit row: makes the archive
// under the limit its parent set and prints the boxes' titles and texts.
int archiveChild(int argc, char *argv[])
{
    if (argc != 5) {
        return 2;
    }
    QApplication app(argc, argv);
    if (!ConfigFile::setConfDir(QString::fromLocal8Bit(argv[2]))) {
        return 2;
    }
    Logger::instance()->setLogDir(QString::fromLocal8Bit(argv[3]));
    WindowAnswerer answerer({ok()});
    const bool created = DebugArchive::create(QString::fromLocal8Bit(argv[4]));
    for (const QString &title : answerer.titles()) {
        std::printf("title: %s\n", title.toUtf8().constData());
    }
    for (const QString &text : answerer.texts()) {
        std::printf("text: %s\n", text.toUtf8().constData());
    }
    return created ? 0 : archiveChildFailed;
}

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], archiveChildOption) == 0) {
        return archiveChild(argc, argv);
    }
    std::vector<char *> programArguments(argv, argv + argc);
    char option[] = "--apppassword";
    char password[sizeof appPassword];
    std::memcpy(password, appPassword, sizeof appPassword);
    char serverUrl[] = "--serverurl=https://alice:app-secret-7Qx9@example.org/";
    programArguments.insert(programArguments.begin() + 1, {option, password, serverUrl});
    int programArgc = static_cast<int>(programArguments.size());
    QApplication app(programArgc, programArguments.data());
    TestDebugArchive test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_debugarchive.moc"
