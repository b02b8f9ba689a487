/*
 * Supplies the exact spelling of setting keys, the default intervals with their lower bounds, and
 * helpers for reading values. A renamed key would orphan what users' files already hold under the
 * old name, because the lookup would find nothing and return the default. The helpers read
 * settings but do not change them; writing stays with ConfigFile.
 */
#pragma once

// Key names, defaults and small helpers that the sources of ConfigFile share.

#include <QtCore/QSettings>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <chrono>

namespace FHX::ConfigFilePrivate {

    inline const QString vendorName = QStringLiteral("Tinderbough");

    // The poll, force-sync, local-discovery and notification intervals are read inside a
    // connection group, so these bare names do not clash between connections.
    inline const QString remotePollIntervalC = QStringLiteral("remotePollInterval");
    inline const QString forceSyncIntervalC = QStringLiteral("forceSyncInterval");
    inline const QString fullLocalDiscoveryIntervalC = QStringLiteral("fullLocalDiscoveryInterval");
    inline const QString notificationRefreshIntervalC = QStringLiteral("notificationRefreshInterval");
    inline const QString updateCheckIntervalC = QStringLiteral("updateCheckInterval");
    inline const QString skipUpdateCheckC = QStringLiteral("skipUpdateCheck");
    inline const QString updateSegmentC = QStringLiteral("updateSegment");
    inline const QString desktopEnterpriseChannelC = QStringLiteral("desktopEnterpriseChannel");
    inline const QString serverHasValidSubscriptionC = QStringLiteral("serverHasValidSubscription");
    inline const QString clientPreviousVersionC = QStringLiteral("clientPreviousVersion");
    inline const QString geometryC = QStringLiteral("geometry");
    inline const QString certPath = QStringLiteral("http_certificatePath");
    // A key in the credential store, not in the settings file: certificatePasswd() hands it to a
    // read job.
    inline const QString certPasswd = QStringLiteral("http_certificatePasswd");

    inline const QString proxyTypeC = QStringLiteral("Proxy/type");
    inline const QString proxyHostC = QStringLiteral("Proxy/host");
    inline const QString proxyPortC = QStringLiteral("Proxy/port");
    inline const QString proxyUserC = QStringLiteral("Proxy/user");
    // Read and removed by the proxy code, but not written there: finding it means an older client
    // left a password behind.
    inline const QString proxyPassC = QStringLiteral("Proxy/pass");
    inline const QString proxyNeedsAuthC = QStringLiteral("Proxy/needsAuth");

    inline const QString excludeFileNameC = QStringLiteral("sync-exclude.lst");
    inline const QString legacyExcludeFileNameC = QStringLiteral("exclude.lst");

    constexpr auto defaultRemotePollInterval = std::chrono::milliseconds(30000);
    // A lower stored poll interval is replaced by the 30-second default, not raised to this bound.
    constexpr auto minimumRemotePollInterval = std::chrono::milliseconds(5000);
    constexpr auto defaultForceSyncInterval = std::chrono::milliseconds(7200000);
    constexpr auto defaultNotificationRefreshInterval = std::chrono::milliseconds(60000);
    constexpr auto defaultFullLocalDiscoveryInterval = std::chrono::milliseconds(3600000);
    constexpr auto defaultUpdateCheckInterval = std::chrono::milliseconds(36000000);
    constexpr auto minimumUpdateCheckInterval = std::chrono::milliseconds(300000);

    // QNetworkProxy::Socks5Proxy and HttpProxy: the types that carry a host.
    constexpr int socks5ProxyType = 1;
    constexpr int httpProxyType = 3;

    inline std::chrono::milliseconds millisecondsValue(const QSettings &setting, const QString &key, std::chrono::milliseconds defaultValue)
    {
        // Text that is not a number turns into 0 instead of the default, so callers that check a
        // lower bound catch it there.
        return std::chrono::milliseconds(setting.value(key, qlonglong(defaultValue.count())).toLongLong());
    }

    inline QString groupOrDefault(const QString &group, const QString &defaultGroup)
    {
        return group.isEmpty() ? defaultGroup : group;
    }

    inline QVariant fileValue(const QString &configFile, const QString &key, const QVariant &defaultValue)
    {
        // The default applies only to a missing key; a stored empty value is returned as it is.
        QSettings settings(configFile, QSettings::IniFormat);
        return settings.value(key, defaultValue);
    }

} // namespace FHX::ConfigFilePrivate
