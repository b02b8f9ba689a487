#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QObject>
#include <QtCore/QRunnable>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkProxy>

#include <functional>

class QSettings;

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcClientProxy();

// Turns the proxy settings of the settings file into the application-wide
// proxy, imports an older client's proxy settings and looks up the system's
// proxy for a URL off the calling thread. Holds no state.
class TESSARINESYNC_EXPORT ClientProxy : public QObject
{
    Q_OBJECT

public:
    static constexpr char proxyTypeC[] = "Proxy/type";
    static constexpr char proxyHostC[] = "Proxy/host";
    static constexpr char proxyPortC[] = "Proxy/port";
    static constexpr char proxyUserC[] = "Proxy/user";
    // Only in older settings files: the current one keeps the password in the
    // credential store.
    static constexpr char proxyPassC[] = "Proxy/pass";
    static constexpr char proxyNeedsAuthC[] = "Proxy/needsAuth";

    explicit ClientProxy(QObject *parent = nullptr);

    // True without a settings file, or when it asks for the system's proxy.
    static bool isUsingSystemDefault();
    // Looks the system's proxy for the URL up on the global thread pool and
    // calls `done` with it on the receiver's thread, unless the receiver is
    // gone by then. Returns at once.
    static void lookupSystemProxyAsync(const QUrl &url, QObject *receiver, std::function<void(const QNetworkProxy &)> done);

    // The kind of proxy connections take for a chosen one: a proxy given by
    // hand is taken only once it has a host; until then they go direct.
    static QNetworkProxy::ProxyType typeInUse(QNetworkProxy::ProxyType chosen, const QString &host);

    // Whether the server is on this machine: its host is "localhost", begins
    // with "127." or is the IPv6 loopback address (case-sensitive).
    static bool isLoopbackServer(const QUrl &server);
    // The proxy connections to `server` take when `proxy` is chosen: a server
    // on this machine is reached directly, whatever proxy is chosen.
    static QNetworkProxy proxyForServer(const QNetworkProxy &proxy, const QUrl &server);

    // "type://host:port", for the log.
    static QString printQNetworkProxy(const QNetworkProxy &proxy);
    static const char *proxyTypeToCStr(QNetworkProxy::ProxyType type);

public Q_SLOTS:
    void setupQtProxyFromConfig();
    void saveProxyConfigurationFromSettings(const QSettings &settings);
    // Removes the global "Proxy/*" keys from the settings file.
    void cleanupGlobalNetworkConfiguration();
};

// The system-proxy look-up of one URL, run once on a thread-pool thread, which
// deletes it afterwards.
class TESSARINESYNC_EXPORT SystemProxyRunnable : public QObject, public QRunnable
{
    Q_OBJECT

public:
    explicit SystemProxyRunnable(const QUrl &url);
    void run() override;

Q_SIGNALS:
    void systemProxyLookedUp(const QNetworkProxy &proxy);

private:
    QUrl _url;
};

} // namespace FHX
