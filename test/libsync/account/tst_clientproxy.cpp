/*
 * Tests how the client picks, applies, imports and removes its network proxy. Most tests follow
 * one path: values go into a settings file in a temporary directory or into the proxy environment
 * variables, ClientProxy is called, and the result is read back from Qt's application proxy, the
 * settings file or a callback. The application proxy, the environment and the configuration
 * directory are shared by the whole process, so they are put back to a known state around each
 * test row. A test therefore has to write its settings and environment before it calls
 * ClientProxy.
 */
#include "account/clientproxy.h"
#include "config/configfile.h"
#include "logcapture.h"

#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtNetwork/QNetworkProxyFactory>
#include <QtTest/QtTest>

#include <memory>

using namespace FHX;

namespace {

// Put in place as the application proxy before setup runs. If it is still there afterwards, setup
// left the proxy alone; a result of NoProxy, by contrast, shows that setup chose to use none.
const QNetworkProxy sentinel(QNetworkProxy::HttpCachingProxy, QStringLiteral("sentinel.invalid"), 1);

// Stands in for the system's proxy settings where Qt reads them from the environment. All eight
// variables are cleared first, in both spellings, so that values inherited from the shell,
// including the no_proxy exceptions, cannot change a result. An empty url stops there and leaves
// no system proxy.
void setSystemProxy(const QByteArray &url)
{
    for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        qunsetenv(name);
    }
    if (!url.isEmpty()) {
        qputenv("http_proxy", url);
        qputenv("https_proxy", url);
    }
}

// Flattens a proxy into one string, so a single QCOMPARE covers type, host, port and credentials
// and a failure prints them all. A NoProxy without further data gives "NoProxy :0 user=
// password=". The arg() calls fill the lowest numbers left, so their order must follow %1 to %5.
QString describe(const QNetworkProxy &proxy)
{
    return QStringLiteral("%1 %2:%3 user=%4 password=%5")
        .arg(ClientProxy::proxyTypeToCStr(proxy.type()), proxy.hostName())
        .arg(proxy.port())
        .arg(proxy.user(), proxy.password());
}

} // namespace

// Receives the system proxy the way the wizard and the connection check do.
class ProxyReceiver : public QObject
{
    Q_OBJECT

public:
    // Polled by systemProxyLookup while it waits for the answer, which may itself be NoProxy and
    // so could not serve as the signal.
    bool received = false;
    QNetworkProxy proxy;
    // The thread in which the answer was delivered, compared later with the thread that asked.
    QThread *thread = nullptr;

public Q_SLOTS:
    void proxyLookedUp(const QNetworkProxy &found)
    {
        received = true;
        proxy = found;
        thread = QThread::currentThread();
    }
};

// Qt Test runs the private slots: initTestCase once, then init and cleanup around each data row. A
// slot ending in _data supplies the rows for the test of the same name.
class TestClientProxy : public QObject
{
    Q_OBJECT

    QTemporaryDir _xdg;
    // Holds the configuration of one test row. It is a pointer so that init can make a fresh
    // directory and cleanup can delete it, while _xdg lasts for the whole run.
    std::unique_ptr<QTemporaryDir> _dir;

    // Asks a new ConfigFile on each call, so the path follows the directory that init has just
    // set.
    static QString settingsFile() { return ConfigFile().configFile(); }

    // Stores a proxy configuration of `type`; types without a host of their
    // own are written over a configured HTTP proxy, so that its host, port and
    // user stay in the file.
    static void configure(int type, const QString &host, int port, bool needsAuth, const QString &user, const QString &password)
    {
        // A failing QVERIFY in this helper returns from the helper only; the calling test is
        // marked as failed but carries on with its next line.
        ConfigFile config;
        if (type == 1 || type == 3) {
            QVERIFY(config.setProxyType(type, host, port, needsAuth, user, password));
        } else {
            // For type 2 with port 8080, the first call stores type 3 with host and port, and the
            // second changes the type alone. The tests can then show that a leftover host is
            // ignored.
            QVERIFY(config.setProxyType(3, host, port, needsAuth, user, password));
            QVERIFY(config.setProxyType(type));
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_xdg.isValid());
        // Qt derives its standard data and configuration locations from these variables on Unix.
        // They are set before the first test, so lookups made later land in the temporary
        // directory instead of the developer's own files.
        qputenv("XDG_DATA_HOME", _xdg.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", _xdg.filePath(QStringLiteral("conf")).toUtf8());
    }

    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        // The directory is set statically, so it also applies to the ConfigFile objects that
        // ClientProxy creates for itself.
        QVERIFY(ConfigFile::setConfDir(_dir->filePath(QStringLiteral("conf"))));
        setSystemProxy(QByteArray());
        // Rows start with the system configuration switched on; applicationProxyFromSettings
        // expects to find it off once setup has applied a known type.
        QNetworkProxyFactory::setUseSystemConfiguration(true);
    }

    void cleanup()
    {
        // The application proxy outlives the test object's data, so a proxy or sentinel left by
        // one row would otherwise still be set in the next test.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        _dir.reset();
    }

    void applicationProxyFromSettings_data()
    {
        QTest::addColumn<int>("type"); // -1: no settings file
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("needsAuth");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("systemProxy");
        // The proxy in the form that describe() gives.
        QTest::addColumn<QString>("expected");
        // Text to find in the log; when empty, the log and the system configuration flag are not
        // compared.
        QTest::addColumn<QString>("message");

        const QString host = QStringLiteral("proxy.example");
        const QString system = QStringLiteral("HttpProxy sys.invalid:3128 user= password=");

        QTest::newRow("no settings file takes the system's proxy")
            << -1 << QString() << 0 << false << QString() << QString() << QByteArray("http://sys.invalid:3128") << system
            << QStringLiteral("Set proxy configuration to use the preferred system proxy for http tcp connections");
        QTest::newRow("type 0 takes the system's proxy over the configured one")
            << 0 << host << 8080 << false << QString() << QString() << QByteArray("http://sys.invalid:3128") << system
            << QStringLiteral("Set proxy configuration to use the preferred system proxy for http tcp connections");
        QTest::newRow("type 0 without a system proxy means no proxy")
            << 0 << host << 8080 << false << QString() << QString() << QByteArray() << QStringLiteral("NoProxy :0 user= password=")
            << QStringLiteral("Set proxy configuration to use the preferred system proxy for http tcp connections");
        QTest::newRow("type 1 is a SOCKS5 proxy")
            << 1 << host << 1080 << false << QString() << QString() << QByteArray() << QStringLiteral("Socks5Proxy proxy.example:1080 user= password=")
            << QStringLiteral("Set proxy configuration to SOCKS5 \"Socks5Proxy://proxy.example:1080\"");
        // The configured port 1080 is dropped along with the empty host, so the result shows port
        // 0.
        QTest::newRow("type 1 without a host has no host and no port")
            << 1 << QString() << 1080 << false << QString() << QString() << QByteArray() << QStringLiteral("Socks5Proxy :0 user= password=")
            << QStringLiteral("Set proxy configuration to SOCKS5");
        // Everything that could wrongly win is present here: a host, a user with authentication
        // on, and a system proxy.
        QTest::newRow("type 2 means no proxy even with a host configured")
            << 2 << host << 8080 << true << QStringLiteral("alice") << QString() << QByteArray("http://sys.invalid:3128") << QStringLiteral("NoProxy :0 user= password=")
            << QStringLiteral("Set proxy configuration to use NO proxy");
        // The user alice is stored, but needsAuth is false, so no user reaches the proxy.
        QTest::newRow("type 3 is an HTTP proxy without a user")
            << 3 << host << 8080 << false << QStringLiteral("alice") << QString() << QByteArray() << QStringLiteral("HttpProxy proxy.example:8080 user= password=")
            << QStringLiteral("Set proxy configuration to HTTP \"HttpProxy://proxy.example:8080\"");
        QTest::newRow("type 3 with authentication takes the password from the credential store")
            << 3 << host << 3128 << true << QStringLiteral("alice") << QStringLiteral("s3cr\u00e9t") << QByteArray()
            << QStringLiteral("HttpProxy proxy.example:3128 user=alice password=s3cr\u00e9t")
            << QStringLiteral("Set proxy configuration to HTTP");
        // Type 7 is written over a valid HTTP configuration, and the sentinel must survive, so the
        // stored host is not used as a fallback.
        QTest::newRow("an unknown type changes nothing")
            << 7 << host << 8080 << false << QString() << QString() << QByteArray() << describe(sentinel) << QString();
    }

    void applicationProxyFromSettings()
    {
        QFETCH(int, type);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, needsAuth);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QByteArray, systemProxy);
        QFETCH(QString, expected);
        QFETCH(QString, message);

        if (type >= 0) {
            configure(type, host, port, needsAuth, user, password);
        }
        // Confirms the starting point: configure() has really written a file, or, for type -1, no
        // file exists that could supply a type.
        QCOMPARE(QFile::exists(settingsFile()), type >= 0);
        setSystemProxy(systemProxy);
        // Set after configure() and right before the call, so a change seen below comes from
        // setup.
        QNetworkProxy::setApplicationProxy(sentinel);

        // Must exist before the call, since it has to catch the message that setup logs.
        Fixtures::LogCapture log;
        ClientProxy().setupQtProxyFromConfig();

        QCOMPARE(describe(QNetworkProxy::applicationProxy()), expected);
        if (!message.isEmpty()) {
            QCOMPARE(log.matching(message).size(), 1);
            QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration());
        }
        if (!password.isEmpty()) {
            QFile file(settingsFile());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains(password.toUtf8()), "the password never goes into the settings file");
        }
    }

    // A user who goes back from a configured proxy to the system's must not
    // keep the old proxy until the next start.
    void switchingBackToTheSystemProxy()
    {
        configure(3, QStringLiteral("proxy.example"), 8080, false, QString(), QString());
        setSystemProxy("http://sys.invalid:3128");
        ClientProxy proxy;
        proxy.setupQtProxyFromConfig();
        // Shows that the configured proxy won although a system proxy was already available, so
        // the later change is due to the new type.
        QCOMPARE(QNetworkProxy::applicationProxy().hostName(), QStringLiteral("proxy.example"));

        // Changes only the type; host and port 8080 stay stored. The same ClientProxy object is
        // then used again, so setup has to pick up the new value on its second run.
        QVERIFY(ConfigFile().setProxyType(0));
        proxy.setupQtProxyFromConfig();
        QCOMPARE(describe(QNetworkProxy::applicationProxy()), QStringLiteral("HttpProxy sys.invalid:3128 user= password="));
    }

    void usingSystemDefault_data()
    {
        QTest::addColumn<int>("type"); // -1: no settings file
        QTest::addColumn<bool>("systemDefault");

        QTest::newRow("without a settings file") << -1 << true;
        QTest::newRow("type 0") << 0 << true;
        QTest::newRow("type 2") << 2 << false;
        QTest::newRow("type 3") << 3 << false;
    }

    void usingSystemDefault()
    {
        QFETCH(int, type);
        QFETCH(bool, systemDefault);

        // Type -1 writes nothing, which must count as the system default just as a stored type 0
        // does.
        if (type >= 0) {
            configure(type, QStringLiteral("proxy.example"), 8080, false, QString(), QString());
        }
        QCOMPARE(ClientProxy::isUsingSystemDefault(), systemDefault);
    }

    // A server on this machine is reached directly whatever proxy is
    // chosen, as the proxy pages' note says; the note's rule decides what is
    // on this machine.
    void aServerOnThisMachineIsReachedDirectly_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("direct");
        QTest::newRow("localhost") << QStringLiteral("https://localhost:8443/") << true;
        QTest::newRow("a loopback address") << QStringLiteral("https://127.0.0.1/") << true;
        QTest::newRow("another address of the loopback network") << QStringLiteral("https://127.1.2.3/") << true;
        QTest::newRow("the IPv6 loopback address") << QStringLiteral("https://[::1]:8443/") << true;
        // A prefix match on the host name would wrongly send this remote server past the proxy.
        QTest::newRow("a name that only begins with localhost") << QStringLiteral("https://localhost.example.com/") << false;
        QTest::newRow("a server elsewhere") << QStringLiteral("https://cloud.example.com/") << false;
    }

    void aServerOnThisMachineIsReachedDirectly()
    {
        QFETCH(QString, server);
        QFETCH(bool, direct);
        const QNetworkProxy chosen(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128);
        const QNetworkProxy used = ClientProxy::proxyForServer(chosen, QUrl(server));
        // A direct connection appears as type NoProxy; otherwise the chosen HTTP proxy has to come
        // back. The next line holds isLoopbackServer to the same answer, so the two functions
        // cannot drift apart.
        QCOMPARE(used.type(), direct ? QNetworkProxy::NoProxy : QNetworkProxy::HttpProxy);
        QCOMPARE(ClientProxy::isLoopbackServer(QUrl(server)), direct);
    }

    void importFromOlderSettings()
    {
        // The umlauts and the space make the encoding matter: these 9 characters are 11 bytes in
        // UTF-8 and 16 characters in Base64.
        const QString password = QStringLiteral("p\u00e4ss w\u00f6rd");
        const auto oldFile = _dir->filePath(QStringLiteral("old.cfg"));
        {
            // The writer lives in its own scope because QSettings writes out pending values when
            // destroyed, before the file is opened again for the import.
            QSettings old(oldFile, QSettings::IniFormat);
            old.setValue(QStringLiteral("Proxy/type"), 3);
            old.setValue(QStringLiteral("Proxy/host"), QStringLiteral("proxy.example"));
            old.setValue(QStringLiteral("Proxy/port"), 3128);
            old.setValue(QStringLiteral("Proxy/user"), QStringLiteral("bob"));
            old.setValue(QStringLiteral("Proxy/needsAuth"), true);
            old.setValue(QStringLiteral("Proxy/pass"), password.toUtf8().toBase64());
        }
        const QSettings old(oldFile, QSettings::IniFormat);
        ClientProxy().saveProxyConfigurationFromSettings(old);

        ConfigFile config;
        QCOMPARE(config.proxyType(), 3);
        QCOMPARE(config.proxyHostName(), QStringLiteral("proxy.example"));
        QCOMPARE(config.proxyPort(), 3128);
        QCOMPARE(config.proxyUser(), QStringLiteral("bob"));
        QVERIFY(config.proxyNeedsAuth());
        // The older file's Base64 form is decoded, not taken as the password.
        QCOMPARE(config.proxyPassword(), password);
        QFile file(settingsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto contents = file.readAll();
        // The INI format stores Proxy/pass as "pass=" below a [Proxy] section, so the second
        // search is the one that matches a key written by QSettings. The line after it looks for
        // the encoded value under whatever key.
        QVERIFY(!contents.contains("Proxy/pass") && !contents.contains("pass="));
        QVERIFY(!contents.contains(password.toUtf8().toBase64()));
    }

    void importWithoutATypeCopiesNothing()
    {
        const auto oldFile = _dir->filePath(QStringLiteral("old.cfg"));
        {
            QSettings old(oldFile, QSettings::IniFormat);
            old.setValue(QStringLiteral("Proxy/host"), QStringLiteral("proxy.example"));
            old.setValue(QStringLiteral("Proxy/port"), 3128);
        }
        const QSettings old(oldFile, QSettings::IniFormat);
        ClientProxy().saveProxyConfigurationFromSettings(old);
        QCOMPARE(ConfigFile().proxyHostName(), QString());
        // Neither the import nor the read of the host name just above may create a settings file.
        QVERIFY(!QFile::exists(settingsFile()));
    }

    void cleanupRemovesOnlyTheProxyKeys()
    {
        {
            // Three unrelated keys and the six proxy keys go into the same file, and leaving the
            // scope writes them out before the cleanup runs.
            QSettings settings(settingsFile(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("language"), QStringLiteral("fr"));
            settings.setValue(QStringLiteral("BWLimit/uploadLimit"), 42);
            settings.setValue(QStringLiteral("Accounts/0/url"), QStringLiteral("https://cloud.example.com"));
            for (const char *key : {ClientProxy::proxyTypeC, ClientProxy::proxyHostC, ClientProxy::proxyPortC,
                     ClientProxy::proxyUserC, ClientProxy::proxyPassC, ClientProxy::proxyNeedsAuthC}) {
                settings.setValue(QLatin1String(key), QStringLiteral("x"));
            }
        }

        ClientProxy().cleanupGlobalNetworkConfiguration();

        const QSettings settings(settingsFile(), QSettings::IniFormat);
        // Of the nine keys written, three may remain. The count catches a proxy key left behind,
        // and the comparisons below catch an unrelated key that was removed or altered.
        QCOMPARE(settings.allKeys().size(), 3);
        QCOMPARE(settings.value(QStringLiteral("language")).toString(), QStringLiteral("fr"));
        QCOMPARE(settings.value(QStringLiteral("BWLimit/uploadLimit")).toInt(), 42);
        QCOMPARE(settings.value(QStringLiteral("Accounts/0/url")).toString(), QStringLiteral("https://cloud.example.com"));
    }

    void systemProxyLookup_data()
    {
        QTest::addColumn<QByteArray>("systemProxy");
        QTest::addColumn<QString>("expected");

        QTest::newRow("nothing configured answers no proxy") << QByteArray() << QStringLiteral("NoProxy :0 user= password=");
        QTest::newRow("the system's proxy is found") << QByteArray("http://sys.invalid:3129") << QStringLiteral("HttpProxy sys.invalid:3129 user= password=");
    }

    void systemProxyLookup()
    {
        QFETCH(QByteArray, systemProxy);
        QFETCH(QString, expected);

        // Has to precede the lookup, which may read the environment as soon as it starts.
        setSystemProxy(systemProxy);
        ProxyReceiver receiver;
        // The receiver is passed as the context object, and the lambda hands the answer on to its
        // slot.
        ClientProxy::lookupSystemProxyAsync(QUrl(QStringLiteral("https://cloud.example.com/")), &receiver,
            [&receiver](const QNetworkProxy &proxy) { receiver.proxyLookedUp(proxy); });
        // Keeps the event loop running while it waits, up to 30 seconds; a plain QVERIFY would
        // test the flag before the asynchronous answer could be delivered.
        QTRY_VERIFY_WITH_TIMEOUT(receiver.received, 30000);
        QCOMPARE(describe(receiver.proxy), expected);
        // The answer must arrive in the thread that asked, so that receivers can touch their own
        // state without locking.
        QCOMPARE(receiver.thread, QThread::currentThread());
    }

    void printedProxies_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("printed");

        QTest::newRow("an HTTP proxy") << int(QNetworkProxy::HttpProxy) << QStringLiteral("HttpProxy://proxy.example:8080");
        QTest::newRow("a caching FTP proxy") << int(QNetworkProxy::FtpCachingProxy) << QStringLiteral("FtpCachingProxy://proxy.example:8080");
        QTest::newRow("the default proxy") << int(QNetworkProxy::DefaultProxy) << QStringLiteral("DefaultProxy://proxy.example:8080");
        // The value 9 lies outside Qt's ProxyType values, which run from 0 to 5.
        QTest::newRow("an unknown type prints as no proxy") << 9 << QStringLiteral("NoProxy://proxy.example:8080");
    }

    void printedProxies()
    {
        QFETCH(int, type);
        QFETCH(QString, printed);

        QNetworkProxy proxy;
        proxy.setHostName(QStringLiteral("proxy.example"));
        proxy.setPort(8080);
        QCOMPARE(QString::fromLatin1(ClientProxy::proxyTypeToCStr(QNetworkProxy::ProxyType(type))), printed.section(QLatin1Char(':'), 0, 0));
        // Type 9 is tested through its name alone and is not put into a QNetworkProxy, so the
        // address part of that row is not compared.
        if (type != 9) {
            proxy.setType(QNetworkProxy::ProxyType(type));
            QCOMPARE(ClientProxy::printQNetworkProxy(proxy), printed);
        }
    }
};

// Runs the tests with a QCoreApplication, which supplies the event loop for the lookup without
// needing a display. The moc include below is required because the Q_OBJECT classes are defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestClientProxy)
#include "tst_clientproxy.moc"
