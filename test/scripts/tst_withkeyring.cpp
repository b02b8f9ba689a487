// The test command's keyring session (scripts/with-keyring.sh): the command it
// runs finds an unlocked default keyring from its first call on, however long
// the keyring daemon takes to serve its bus name.

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

class TestWithKeyring : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void commandFindsAnUnlockedDefaultKeyring_data()
    {
        QTest::addColumn<int>("daemonDelaySeconds");

        QTest::newRow("a daemon that starts at once serves the command") << 0;
        QTest::newRow("a daemon slow to start still serves the command's first call") << 3;
    }

    void commandFindsAnUnlockedDefaultKeyring()
    {
        QFETCH(int, daemonDelaySeconds);
        const QString dataDir = qEnvironmentVariable("TESSARINE_TEST_DATA_DIR");
        QVERIFY2(!dataDir.isEmpty(), "TESSARINE_TEST_DATA_DIR is not set: run the test through ctest");
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        QVERIFY(!daemon.isEmpty());

        // The daemon of a loaded machine: it starts, and so takes its bus
        // name, only a while after the script asked for it.
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        QVERIFY(QDir(scratch.path()).mkpath(QStringLiteral("bin")));
        QVERIFY(QDir(scratch.path()).mkpath(QStringLiteral("home")));
        QFile slowDaemon(scratch.filePath(QStringLiteral("bin/gnome-keyring-daemon")));
        QVERIFY(slowDaemon.open(QIODevice::WriteOnly));
        slowDaemon.write(QStringLiteral("#!/bin/sh\n"
                                        "password=$(cat)\n"
                                        "( sleep %1; printf %s \"$password\" | '%2' \"$@\" ) >/dev/null 2>&1 &\n")
                             .arg(daemonDelaySeconds)
                             .arg(daemon)
                             .toUtf8());
        slowDaemon.close();
        QVERIFY(slowDaemon.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        // A session of its own, apart from the suite's keyring. The home is
        // an empty one, as a user's keyrings folder without a login keyring.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "GNOME_KEYRING_CONTROL", "DISPLAY",
                 "WAYLAND_DISPLAY"}) {
            environment.remove(QString::fromLatin1(name));
        }
        environment.insert(QStringLiteral("HOME"), scratch.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("PATH"), scratch.filePath(QStringLiteral("bin")) + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));

        // The command stores and reads back an entry as its very first act.
        QProcess session;
        session.setProcessEnvironment(environment);
        session.setProcessChannelMode(QProcess::MergedChannels);
        session.start(QStringLiteral("dbus-run-session"),
            {QStringLiteral("--"), dataDir + QStringLiteral("/../scripts/with-keyring.sh"), QStringLiteral("sh"), QStringLiteral("-c"),
                QStringLiteral("printf first-call | secret-tool store --label=probe probe first && secret-tool lookup probe first")});
        QVERIFY(session.waitForFinished(120000));
        const QString output = QString::fromLocal8Bit(session.readAll());
        QVERIFY2(session.exitStatus() == QProcess::NormalExit && session.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("first-call")), qPrintable(output));
    }
};

QTEST_GUILESS_MAIN(TestWithKeyring)
#include "tst_withkeyring.moc"
