// Edit locally as the desktop delivers it: `tessarine` runs with an account
// and a sync folder against the emulator on loopback, and a link reaches it
// through a second start of the program or through xdg-open and the
// program's URL desktop entry. The running instance confirms the token,
// brings the file down, locks it and hands it to xdg-open, which starts the
// default application of a private XDG data folder: a script that records
// the file it was given. The program runs on a virtual X display, where Qt
// hands files to xdg-open (the offscreen platform cannot open files).

#include "openlocaleditorhandler.h"
#include "programprocess.h"
#include "serverfixture.h"
#include "virtualdisplay.h"
#include "tempfiles.h"

#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace FHX;
using namespace FHX::Emulator;
using Fixtures::ProgramProcess;

namespace {

bool writeFile(const QString &path, const QByteArray &content, QFileDevice::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        return false;
    }
    file.close();
    return !permissions || file.setPermissions(permissions);
}

using Fixtures::readFile;

} // namespace

class TestEditLocallyProgram : public QObject
{
    Q_OBJECT

private:
    Fixtures::VirtualDisplay _display;
    QTemporaryDir _home;
    QUrl _url;
    std::unique_ptr<ServerEmulator> _server;
    OpenLocalEditorHandler *_tokens = nullptr;

    QString syncFolder() const { return _home.path() + QStringLiteral("/sync"); }
    QString openedLog() const { return _home.path() + QStringLiteral("/opened.log"); }

    // The program's environment on the virtual display, with the program's
    // folder on the search path as an installed program would be.
    void useDisplay(QProcess &process) const
    {
        QProcessEnvironment env = process.processEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
        env.insert(QStringLiteral("PATH"), QFileInfo(QStringLiteral(TESSARINE_PROGRAM)).path() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        process.setProcessEnvironment(env);
    }

    // The desktop of the program's user: the program's URL entry handles
    // "sv" links, a recording script is the default application of text.
    bool prepareDesktop() const
    {
        const QString applications = _home.path() + QStringLiteral("/data/applications");
        const QString recorder = _home.path() + QStringLiteral("/record.sh");
        QFile entry(QStringLiteral(TESSARINE_URL_DESKTOP_ENTRY));
        return entry.open(QIODevice::ReadOnly)
            && writeFile(applications + QStringLiteral("/com.stratovel.desktopclient.tessarine-url.desktop"), entry.readAll())
            && writeFile(recorder, "#!/bin/sh\necho \"$1\" >> '" + openedLog().toUtf8() + "'\n",
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)
            && writeFile(applications + QStringLiteral("/recorder.desktop"),
                "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder.toUtf8() + " %f\nMimeType=text/plain;\n")
            && writeFile(_home.path() + QStringLiteral("/config/mimeapps.list"),
                "[Default Applications]\nx-scheme-handler/sv=com.stratovel.desktopclient.tessarine-url.desktop\n"
                "text/plain=recorder.desktop\n");
    }

    QString link(const QString &relPath, const QString &token) const
    {
        return QStringLiteral("sv://open/alice@%1:%2/%3?token=%4").arg(_url.host()).arg(_url.port()).arg(relPath, token);
    }

    // The program with its account and folder, its first sync done.
    bool startProgram(ProgramProcess &program)
    {
        {
            ProgramProcess setup(_home.path());
            setup.start({QStringLiteral("--serverurl"), _url.toString(), QStringLiteral("--userid"), QStringLiteral("alice"),
                QStringLiteral("--apppassword"), QStringLiteral("secret"), QStringLiteral("--localdirpath"), syncFolder()});
            if (setup.waitForExit() != 0) {
                qWarning("set-up failed: %s", setup.outputAndErrors().right(2000).constData());
                return false;
            }
        }
        useDisplay(program.process());
        program.start({});
        return program.waitForOutput(": Success", 120000);
    }

    // The file has reached the recording application, as a local path.
    void verifyOpened(ProgramProcess &program, const QString &relPath)
    {
        const QByteArray expected = (syncFolder() + QLatin1Char('/') + relPath).toUtf8() + '\n';
        QVERIFY2(QTest::qWaitFor([&] { return readFile(openedLog()) == expected; }, 120000),
            QByteArray(readFile(openedLog()) + "\n" + program.output().right(4000)).constData());
        QCOMPARE(readFile(syncFolder() + QLatin1Char('/') + relPath), QByteArray("the plan"));
        const FileNode *node = _server->user(QStringLiteral("alice"))->files().find(relPath);
        QVERIFY(node && node->lock.locked);
        QCOMPARE(node->lock.ownerType, int(LockInfo::TokenLock));
        QVERIFY(!program.output().contains("token="));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!_display.start()) {
            QSKIP(qPrintable(_display.reason()));
        }
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) {
            QSKIP("xdg-open is not installed (Debian package xdg-utils)");
        }
    }

    void init()
    {
        QVERIFY(_home.isValid());
        ServerFixture::Options options;
        options.scheme = LoopbackServer::Scheme::Http;
        _server = ServerFixture::startServer(options, &_url);
        QVERIFY(_server);
        _server->state().setCapability(QStringLiteral("files/locking"), QStringLiteral("1.0"));
        _tokens = _server->dispatcher().handler<OpenLocalEditorHandler>();
        _server->user(QStringLiteral("alice"))->files().writeFile(QStringLiteral("Docs/old.txt"), "old");
        QVERIFY(prepareDesktop());
    }

    void cleanup()
    {
        _server.reset();
        QDir(_home.path()).removeRecursively();
        QDir().mkpath(_home.path());
    }

    void secondStartForwardsTheLink()
    {
        ProgramProcess first(_home.path());
        QVERIFY(startProgram(first));
        const QString relPath = QStringLiteral("Docs/Plans/plan.txt");
        _server->user(QStringLiteral("alice"))->files().writeFile(relPath, "the plan");
        const QString token = _tokens->mintToken(QStringLiteral("alice"), relPath);

        ProgramProcess second(_home.path());
        useDisplay(second.process());
        second.start({link(relPath, token)}, false);
        QCOMPARE(second.waitForExit(), 0);

        verifyOpened(first, relPath);
        QCOMPARE(first.process().state(), QProcess::Running);
    }

    void xdgOpenHandsTheLinkToTheProgram()
    {
        ProgramProcess first(_home.path());
        QVERIFY(startProgram(first));
        const QString relPath = QStringLiteral("Docs/plan.txt");
        _server->user(QStringLiteral("alice"))->files().writeFile(relPath, "the plan");
        const QString token = _tokens->mintToken(QStringLiteral("alice"), relPath);

        // xdg-open as the browser runs it, in the program user's session.
        QProcess xdgOpen;
        xdgOpen.setProcessEnvironment(first.process().processEnvironment());
        xdgOpen.start(QStringLiteral("xdg-open"), {link(relPath, token)});
        QVERIFY(xdgOpen.waitForFinished(60000));
        QCOMPARE(xdgOpen.exitCode(), 0);

        verifyOpened(first, relPath);
    }
};

QTEST_GUILESS_MAIN(TestEditLocallyProgram)
#include "tst_editlocallyprogram.moc"
