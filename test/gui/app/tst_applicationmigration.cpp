// The settings as the program finds them at start: the migration when
// another version of the program wrote them, and a file it cannot read at
// all, with the boxes answered as a user would, offscreen.
//
// Each case runs the application object in a process of its own (this
// program started again with TESSARINE_MIGRATION_ANSWER set): the program's
// start-up runs once per process.

#include "app/application.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMessageBox>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace FHX;

namespace {

// Plays the user: as soon as the migration box is up, its text goes to the
// standard output and the button named in the environment is clicked. The
// box runs its own event loop, into which a helper thread keeps posting the
// look for it, since the box opens before any timer of ours could exist.
int runApplication(int argc, char **argv)
{
    const QString answer = qEnvironmentVariable("TESSARINE_MIGRATION_ANSWER");
    std::atomic<bool> done{false};
    std::thread user([&done, answer] {
        while (!done) {
            if (QCoreApplication *app = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(
                    app,
                    [answer] {
                        for (QWidget *widget : QApplication::topLevelWidgets()) {
                            auto *box = qobject_cast<QMessageBox *>(widget);
                            if (!box || !box->isVisible()) {
                                continue;
                            }
                            std::printf("BOX: %s | %s\n", qPrintable(box->windowTitle()), qPrintable(box->text()));
                            std::fflush(stdout);
                            for (QAbstractButton *button : box->buttons()) {
                                if (button->text() == answer) {
                                    button->click();
                                    return;
                                }
                            }
                            box->close();
                        }
                    },
                    Qt::QueuedConnection);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    int status = 0;
    {
        Application app(argc, argv);
        // What the start-up decided: a refused migration ends the event loop
        // at once; an accepted one runs on until told to stop.
        QTimer::singleShot(2000, &app, &QCoreApplication::quit);
        status = app.exec();
    }
    done = true;
    user.join();
    return status;
}

} // namespace

class TestApplicationMigration : public QObject
{
    Q_OBJECT

    // Runs the program once in `home`, with the user answering boxes as
    // `answer` says; the boxes it saw and the exit code.
    static QByteArray runProgram(const QTemporaryDir &home, const QString &answer, int *exitCode)
    {
        QDir().mkpath(home.filePath(QStringLiteral("runtime")));
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TESSARINE_MIGRATION_ANSWER"), answer);
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--confdir"), home.filePath(QStringLiteral("conf")), QStringLiteral("--logfile"),
                home.filePath(QStringLiteral("log.txt"))});
        if (!program.waitForFinished(120000) || program.exitStatus() != QProcess::NormalExit) {
            *exitCode = -1000;
        } else {
            *exitCode = program.exitCode();
        }
        return program.readAllStandardOutput();
    }

private Q_SLOTS:
    void answeredBox_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("accountsKept");
        QTest::addColumn<QString>("clientVersion");

        QTest::newRow("Continue deletes the newer settings and stamps this version")
            << QStringLiteral("Continue") << false << QStringLiteral("33.0.7 (build 26996)");
        QTest::newRow("Quit leaves the newer settings and the stamp as they were")
            << QStringLiteral("Quit") << true << QStringLiteral("40.0.0 (build 1)");
    }

    void answeredBox()
    {
        QFETCH(QString, answer);
        QFETCH(bool, accountsKept);
        QFETCH(QString, clientVersion);

        QTemporaryDir home;
        const QString confDir = home.filePath(QStringLiteral("conf"));
        QDir().mkpath(confDir);
        const QString settingsPath = confDir + QStringLiteral("/tessarine.cfg");
        {
            // Written by a newer version, with an accounts group this one
            // cannot read.
            QSettings settings(settingsPath, QSettings::IniFormat);
            settings.setValue(QStringLiteral("clientVersion"), QStringLiteral("40.0.0 (build 1)"));
            settings.setValue(QStringLiteral("showConfigBackupWarning"), true);
            settings.setValue(QStringLiteral("Accounts/version"), 14);
            settings.setValue(QStringLiteral("Accounts/0/url"), QStringLiteral("https://cloud.example.org"));
        }

        int exitCode = -1;
        const QByteArray output = runProgram(home, answer, &exitCode);
        QCOMPARE(exitCode, 0);

        QVERIFY2(output.contains("BOX: Tessarine | Some settings were configured in newer versions of this client"), output.constData());
        QVERIFY(output.contains("Continuing will mean <b>deleting these settings</b>"));
        QVERIFY(output.contains(".backup_"));

        QSettings settings(settingsPath, QSettings::IniFormat);
        QCOMPARE(settings.contains(QStringLiteral("Accounts/0/url")), accountsKept);
        QCOMPARE(settings.value(QStringLiteral("clientVersion")).toString(), clientVersion);
        QCOMPARE(QDir(confDir).entryList({QStringLiteral("tessarine.cfg.backup_*")}, QDir::Files).size(), 1);
    }

    // Settings the program cannot read would pass for a first start, and the
    // new ones would be written over them.
    void unreadableSettingsAreKeptAsideAndReported_data()
    {
        QTest::addColumn<QByteArray>("content");
        QByteArray noise(4096, '\0');
        QRandomGenerator generator(4711);
        generator.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        QTest::newRow("random bytes") << noise;
        QTest::newRow("an empty file") << QByteArray();
    }

    void unreadableSettingsAreKeptAsideAndReported()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir home;
        const QString confDir = home.filePath(QStringLiteral("conf"));
        QDir().mkpath(confDir);
        const QString settingsPath = confDir + QStringLiteral("/tessarine.cfg");
        {
            QFile settings(settingsPath);
            QVERIFY(settings.open(QIODevice::WriteOnly));
            settings.write(content);
        }

        int exitCode = -1;
        const QByteArray output = runProgram(home, QStringLiteral("OK"), &exitCode);
        QCOMPARE(exitCode, 0);

        const QStringList kept = QDir(confDir).entryList({QStringLiteral("tessarine.cfg.unreadable-*")}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        QFile keptFile(confDir + QLatin1Char('/') + kept.first());
        QVERIFY(keptFile.open(QIODevice::ReadOnly));
        QCOMPARE(keptFile.readAll(), content);
        const QString keptPath = QDir::toNativeSeparators(keptFile.fileName());

        QVERIFY2(output.contains(QStringLiteral("BOX: Settings could not be read | The settings file %1 could not be read. It was kept as %2, "
                                                "and the client starts without the accounts and folders it held.")
                                     .arg(QDir::toNativeSeparators(settingsPath), keptPath)
                                     .toUtf8()),
            output.constData());
        QFile log(home.filePath(QStringLiteral("log.txt")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains(QStringLiteral("could not be read; it was kept as \"%1\"").arg(keptFile.fileName()).toUtf8()));
        // The new settings are the program's own, nothing of the old bytes.
        QFile fresh(settingsPath);
        QVERIFY(fresh.open(QIODevice::ReadOnly));
        const QByteArray freshContent = fresh.readAll();
        QVERIFY(!freshContent.trimmed().isEmpty());
        QVERIFY(content.isEmpty() || !freshContent.contains(content.left(64)));
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("TESSARINE_MIGRATION_ANSWER")) {
        return runApplication(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestApplicationMigration test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_applicationmigration.moc"
