/*
 * Decides which update channel the client follows, whether and how often it looks for updates, and
 * which update segment it belongs to. The channel methods build on each other: the theme and the
 * stored subscription flag determine the valid channels, these limit the default, and the default
 * stands in when no channel is saved.
 */
#include "config/configfile.h"
#include "config/configfile_p.h"

#include "config/theme.h"
#include "config/updatechannel.h"
#include "common/utility.h"

namespace FHX {

using namespace ConfigFilePrivate;

// --- updates ---

QList<QString> ConfigFile::validUpdateChannels() const
{
    return UpdateChannel::validUpdateChannels(Theme::instance()->isBranded(), serverHasValidSubscription());
}

// Tries the server's enterprise channel, then the version suffix, then the built-in default. The
// first two count only for an unbranded client and only if they are valid channels, so a suffix
// that names no channel falls through.
QString ConfigFile::defaultUpdateChannel() const
{
    const auto validChannels = validUpdateChannels();
    const bool branded = Theme::instance()->isBranded();

    if (serverHasValidSubscription() && !branded) {
        const auto enterpriseChannel = desktopEnterpriseChannel();
        if (validChannels.contains(enterpriseChannel)) {
            qCInfo(lcConfigFile) << "Default update channel is" << enterpriseChannel
                                 << "because that is the desktop enterprise channel returned by the server.";
            return enterpriseChannel;
        }
    }

    const auto versionSuffix = Theme::instance()->versionSuffix();
    if (validChannels.contains(versionSuffix) && !branded) {
        qCInfo(lcConfigFile) << "Default update channel is" << versionSuffix << "because of the version suffix of the current client.";
        return versionSuffix;
    }

    const auto channel = UpdateChannel::defaultUpdateChannel().toString();
    qCInfo(lcConfigFile) << "Default update channel is" << channel;
    return channel;
}

// A branded client ignores the saved channel. With a subscription, mostStable() chooses between
// the saved channel and the enterprise channel, and the saved choice stays in the file unchanged.
QString ConfigFile::currentUpdateChannel() const
{
    if (Theme::instance()->isBranded()) {
        return UpdateChannel::defaultUpdateChannel().toString();
    }

    // The fallback is an ordinary argument, so defaultUpdateChannel() runs, and logs its choice,
    // even when a channel is saved.
    auto channel = UpdateChannel::fromString(fileValue(configFile(), QLatin1String(updateChannelC), defaultUpdateChannel()).toString());
    if (serverHasValidSubscription()) {
        channel = UpdateChannel::mostStable(channel, UpdateChannel::fromString(desktopEnterpriseChannel()));
    }
    return channel.toString();
}

void ConfigFile::setUpdateChannel(const QString &channel)
{
    const auto validChannels = validUpdateChannels();
    if (!validChannels.contains(channel)) {
        qCWarning(lcConfigFile) << "Received invalid update channel:" << channel << "can only accept" << validChannels << ". Ignoring.";
        return;
    }
    setValue(QLatin1String(updateChannelC), channel);
}

QString ConfigFile::desktopEnterpriseChannel() const
{
    return fileValue(configFile(), desktopEnterpriseChannelC, UpdateChannel::defaultUpdateChannel().toString()).toString();
}

void ConfigFile::setDesktopEnterpriseChannel(const QString &channel)
{
    setValue(desktopEnterpriseChannelC, UpdateChannel::fromString(channel).toString());
}

bool ConfigFile::serverHasValidSubscription() const
{
    return fileValue(configFile(), serverHasValidSubscriptionC, false).toBool();
}

void ConfigFile::setServerHasValidSubscription(bool valid)
{
    setValue(serverHasValidSubscriptionC, valid);
}

// Works in layers, each result being the fallback of the next: true, the connection's group, the
// top level, then policy. With false in the group and true at the top level, policy is handed
// true.
bool ConfigFile::autoUpdateCheck(const QString &connection) const
{
    const QString key = QLatin1String(autoUpdateCheckC);
    QVariant value = getValue(key, groupOrDefault(connection, defaultConnectionGroupName()), true);
    // A value at the top level, of the file or of the machine, beats the group's.
    value = getValue(key, QString(), value);
    return getPolicySetting(key, value).toBool();
}

void ConfigFile::setAutoUpdateCheck(bool enabled, const QString &connection)
{
    storeData(connection, QLatin1String(autoUpdateCheckC), enabled);
}

// Same layers as autoUpdateCheck(), but starting from false, so checks go ahead unless a layer
// says otherwise.
bool ConfigFile::skipUpdateCheck(const QString &connection) const
{
    QVariant value = getValue(skipUpdateCheckC, groupOrDefault(connection, defaultConnectionGroupName()), false);
    value = getValue(skipUpdateCheckC, QString(), value);
    return getPolicySetting(skipUpdateCheckC, value).toBool();
}

// Reads the group only, with no top-level or policy layer. A value that is too small is raised in
// the answer but not in the file, so the warning returns on each call.
std::chrono::milliseconds ConfigFile::updateCheckInterval(const QString &connection) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(groupOrDefault(connection, defaultConnectionGroupName()));
    auto interval = millisecondsValue(settings, updateCheckIntervalC, defaultUpdateCheckInterval);
    if (interval < minimumUpdateCheckInterval) {
        qCWarning(lcConfigFile) << "Update check interval less than five minutes, resetting to 5 minutes";
        interval = minimumUpdateCheckInterval;
    }
    return interval;
}

int ConfigFile::updateSegment() const
{
    // The fallback -1 lies outside the accepted 0 to 99, so a missing entry takes the same path as
    // an out-of-range one.
    int segment = fileValue(configFile(), updateSegmentC, -1).toInt();
    // Drawn once per machine, then kept.
    if (segment < 0 || segment > 99) {
        segment = Utility::rand() % 99;
        changeSettings([&](QSettings &settings) {
            settings.setValue(updateSegmentC, segment);
        });
    }
    return segment;
}

} // namespace FHX
