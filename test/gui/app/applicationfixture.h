#pragma once

// The program as a user or a deployment script runs it: each test runs
// `tessarine` as a process with private folders, the test keyring and the
// server emulator on loopback HTTP. Its tests are programs of their own that
// run side by side (the command line, the account set-up from the command
// line, one running instance at a time, its end); this is what they share.

#include "programprocess.h"
#include "serverfixture.h"

#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

namespace ApplicationFixture {

using namespace FHX;
using namespace FHX::Emulator;
using Fixtures::ProgramProcess;

// The settings file of a configuration folder, as the program leaves it.
struct StoredSettings
{
    QStringList accountUrls;
    QStringList davUsers;
    QStringList targetPaths;
    QStringList localPaths;

    static StoredSettings read(const QString &confDir)
    {
        StoredSettings stored;
        QSettings settings(confDir + QStringLiteral("/tessarine.cfg"), QSettings::IniFormat);
        for (const QString &key : settings.allKeys()) {
            const QString value = settings.value(key).toString();
            if (key.startsWith(QLatin1String("Accounts/")) && key.count(QLatin1Char('/')) == 2) {
                if (key.endsWith(QLatin1String("/url"))) {
                    stored.accountUrls.append(value);
                } else if (key.endsWith(QLatin1String("/dav_user"))) {
                    stored.davUsers.append(value);
                }
            }
            if (key.endsWith(QLatin1String("/targetPath"))) {
                stored.targetPaths.append(value);
            }
            if (key.endsWith(QLatin1String("/localPath"))) {
                stored.localPaths.append(value);
            }
        }
        return stored;
    }
};

inline QStringList setupArguments(const QUrl &url, const QString &user = QStringLiteral("alice"), const QString &password = QStringLiteral("secret"))
{
    return {QStringLiteral("--serverurl"), url.toString(), QStringLiteral("--userid"), user, QStringLiteral("--apppassword"), password};
}

// The base of each of the program's test programs: a home for its
// processes and a server, fresh for each test.
class ApplicationTest : public QObject
{
protected:
    QTemporaryDir _home;
    QUrl _url;
    std::unique_ptr<ServerEmulator> _server;

    void startServer()
    {
        ServerFixture::Options options;
        options.scheme = LoopbackServer::Scheme::Http;
        _server = ServerFixture::startServer(options, &_url);
        QVERIFY(_server);
    }

    // The test program's init().
    void startTest()
    {
        QVERIFY(_home.isValid());
        startServer();
    }

    // The test program's cleanup().
    void endTest()
    {
        _server.reset();
        QDir(_home.path()).removeRecursively();
        QDir().mkpath(_home.path());
    }
};

} // namespace ApplicationFixture
