/*
 * Turns the stored proxy settings into the application-wide proxy and answers questions about
 * which proxy applies. Nothing is cached here: methods that need the settings open them afresh, so
 * a change reaches the application proxy through this class only when setupQtProxyFromConfig runs
 * again. Importing older settings only stores them and needs that call afterwards too. The system
 * look-up for a URL is separate: it runs on the thread pool, hands its result to the receiver and
 * leaves the application proxy alone.
 */
#include "account/clientproxy.h"

#include "config/configfile.h"

#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QThreadPool>
#include <QtNetwork/QNetworkProxyFactory>
#include <QtNetwork/QNetworkProxyQuery>

namespace FHX {

Q_LOGGING_CATEGORY(lcClientProxy, "stratovel.sync.clientproxy", QtInfoMsg)

ClientProxy::ClientProxy(QObject *parent)
    : QObject(parent)
{
}

bool ClientProxy::isUsingSystemDefault()
{
    ConfigFile cfg;
    // Without a settings file nobody chose anything else.
    if (!cfg.exists()) {
        return true;
    }
    return cfg.proxyType() == QNetworkProxy::DefaultProxy;
}

const char *ClientProxy::proxyTypeToCStr(QNetworkProxy::ProxyType type)
{
    switch (type) {
    case QNetworkProxy::DefaultProxy:
        return "DefaultProxy";
    case QNetworkProxy::Socks5Proxy:
        return "Socks5Proxy";
    case QNetworkProxy::NoProxy:
        return "NoProxy";
    case QNetworkProxy::HttpProxy:
        return "HttpProxy";
    case QNetworkProxy::HttpCachingProxy:
        return "HttpCachingProxy";
    case QNetworkProxy::FtpCachingProxy:
        return "FtpCachingProxy";
    }
    // Reached only by a value outside the enumeration, such as a stray number cast to the type.
    return "NoProxy";
}

QNetworkProxy::ProxyType ClientProxy::typeInUse(QNetworkProxy::ProxyType chosen, const QString &host)
{
    // Only these two types depend on a host typed in by hand. HttpProxy with an empty host becomes
    // NoProxy, while DefaultProxy with an empty host stays DefaultProxy.
    const bool manual = chosen == QNetworkProxy::HttpProxy || chosen == QNetworkProxy::Socks5Proxy;
    return manual && host.isEmpty() ? QNetworkProxy::NoProxy : chosen;
}

bool ClientProxy::isLoopbackServer(const QUrl &server)
{
    // QUrl gives an IPv6 host without its brackets.
    const QString host = server.host(QUrl::FullyDecoded);
    return host == QLatin1String("localhost") || host.startsWith(QLatin1String("127.")) || host == QLatin1String("::1")
        || host == QLatin1String("[::1]");
}

QNetworkProxy ClientProxy::proxyForServer(const QNetworkProxy &proxy, const QUrl &server)
{
    // The proxy pages promise it: a proxy has no effect for a server here,
    // where it could only stand in the way of a connection that never
    // leaves the machine.
    return isLoopbackServer(server) ? QNetworkProxy(QNetworkProxy::NoProxy) : proxy;
}

// Leaves out the user and password, which the proxy may already carry when it is logged.
QString ClientProxy::printQNetworkProxy(const QNetworkProxy &proxy)
{
    return QStringLiteral("%1://%2:%3")
        .arg(QString::fromLatin1(proxyTypeToCStr(proxy.type())), proxy.hostName(), QString::number(proxy.port()));
}

void ClientProxy::setupQtProxyFromConfig()
{
    ConfigFile cfg;
    // Holds when there is no settings file, so that case takes the system proxy branch below.
    int proxyType = QNetworkProxy::DefaultProxy;
    QNetworkProxy proxy;

    if (cfg.exists()) {
        proxyType = cfg.proxyType();
        const auto host = cfg.proxyHostName();
        if (!host.isEmpty()) {
            proxy.setHostName(host);
            proxy.setPort(static_cast<quint16>(cfg.proxyPort()));
            if (cfg.proxyNeedsAuth()) {
                proxy.setUser(cfg.proxyUser());
                proxy.setPassword(cfg.proxyPassword());
            }
        }
    }

    switch (proxyType) {
    case QNetworkProxy::DefaultProxy: {
        qCInfo(lcClientProxy) << "Set proxy configuration to use the preferred system proxy for http tcp connections";
        // The query names no host, so the answer is one general proxy for HTTP. Rules that depend
        // on the server need lookupSystemProxyAsync, which passes the whole URL.
        QNetworkProxyQuery query;
        query.setProtocolTag(QStringLiteral("http"));
        query.setQueryType(QNetworkProxyQuery::TcpSocket);
        // Ask the system itself: once a proxy has been frozen below, the
        // network layer's own answer would be that proxy, and going back to
        // the system's proxy would keep the old one.
        const auto proxies = QNetworkProxyFactory::systemProxyForQuery(query);
        // Takes the first entry because the list comes in order of preference. The assignment also
        // replaces any host and credentials read from the settings above.
        proxy = proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first();
        break;
    }
    case QNetworkProxy::Socks5Proxy:
        proxy.setType(QNetworkProxy::Socks5Proxy);
        qCInfo(lcClientProxy) << "Set proxy configuration to SOCKS5" << printQNetworkProxy(proxy);
        break;
    case QNetworkProxy::NoProxy:
        qCInfo(lcClientProxy) << "Set proxy configuration to use NO proxy";
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        // Sets a fresh object and returns, since `proxy` may hold a configured host and still has
        // its initial type, DefaultProxy.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        return;
    case QNetworkProxy::HttpProxy:
        proxy.setType(QNetworkProxy::HttpProxy);
        qCInfo(lcClientProxy) << "Set proxy configuration to HTTP" << printQNetworkProxy(proxy);
        break;
    // Another stored number, such as that of a caching proxy, leaves the application proxy as it
    // was.
    default:
        return;
    }

    // The proxy found now stays in force until this runs again.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QNetworkProxy::setApplicationProxy(proxy);
}

void ClientProxy::saveProxyConfigurationFromSettings(const QSettings &settings)
{
    // The type key stands for the whole group: without it the other keys are not read and the
    // current configuration is not overwritten.
    if (settings.value(QLatin1String(proxyTypeC)).isNull()) {
        qCDebug(lcClientProxy) << "No Proxy settings found.";
        return;
    }

    // Older settings files keep the password as Base64 of its UTF-8 form.
    const auto password = QString::fromUtf8(QByteArray::fromBase64(settings.value(QLatin1String(proxyPassC)).toByteArray()));

    ConfigFile cfg;
    const auto stored = cfg.setProxyType(settings.value(QLatin1String(proxyTypeC)).toInt(),
        settings.value(QLatin1String(proxyHostC)).toString(),
        settings.value(QLatin1String(proxyPortC)).toInt(),
        settings.value(QLatin1String(proxyNeedsAuthC)).toBool(),
        settings.value(QLatin1String(proxyUserC)).toString(),
        password);
    if (!stored) {
        qCWarning(lcClientProxy) << "Could not import the proxy password:" << stored.error();
    }
}

void ClientProxy::cleanupGlobalNetworkConfiguration()
{
    const auto fileName = ConfigFile().configFile();
    // Nothing to clean, and no empty settings file to leave behind.
    if (!QFile::exists(fileName)) {
        return;
    }
    QSettings settings(fileName, QSettings::IniFormat);
    // The list includes the password key, so a password left by an older settings file goes as
    // well.
    for (const char *key : {proxyTypeC, proxyHostC, proxyPortC, proxyUserC, proxyPassC, proxyNeedsAuthC}) {
        settings.remove(QLatin1String(key));
    }
    // Writes the removal out now instead of leaving it to the destructor.
    settings.sync();
}

void ClientProxy::lookupSystemProxyAsync(const QUrl &url, QObject *receiver, std::function<void(const QNetworkProxy &)> done)
{
    auto *runnable = new SystemProxyRunnable(url);
    // Must come before start(), or the look-up could finish with nobody listening. The receiver is
    // the connection's context: its thread needs a running event loop to get the call, and its
    // destruction drops the connection.
    QObject::connect(runnable, &SystemProxyRunnable::systemProxyLookedUp, receiver, std::move(done));
    // From here the pool owns the runnable and deletes it after run(), so it must not be touched
    // again.
    QThreadPool::globalInstance()->start(runnable);
}

SystemProxyRunnable::SystemProxyRunnable(const QUrl &url)
    : _url(url)
{
}

void SystemProxyRunnable::run()
{
    // The result crosses threads in a queued call, which needs the argument's type registered
    // before the signal is emitted. Registering it again on later runs does no harm.
    qRegisterMetaType<QNetworkProxy>("QNetworkProxy");
    const auto proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(_url));
    Q_EMIT systemProxyLookedUp(proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first());
}

} // namespace FHX
