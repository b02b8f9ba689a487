#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <compare>

// The release channel the client takes its updates from. Channels are ordered
// by stability, least stable first, so "the more stable of two" is a plain
// comparison. Lives outside the FHX namespace like the settings that store it.
class TESSARINESYNC_EXPORT UpdateChannel
{
public:
    // The order of the values is the order of stability.
    enum ChannelName : qint32 {
        invalid = 0,
        daily = 1,
        beta = 2,
        stable = 3,
        enterprise = 4,
    };

    static const UpdateChannel Invalid;
    static const UpdateChannel Daily;
    static const UpdateChannel Beta;
    static const UpdateChannel Stable;
    static const UpdateChannel Enterprise;

    UpdateChannel(const UpdateChannel &other) = default;
    UpdateChannel &operator=(const UpdateChannel &other) = default;
    UpdateChannel &operator=(UpdateChannel &&other) = default;

    ChannelName channelName() const;
    bool isValid() const;
    // The channel's name; empty for a value that names no channel.
    QString toString() const;

    // Exact, case-sensitive: "Stable" and "" are invalid.
    static UpdateChannel fromString(const QString &name);

    std::strong_ordering operator<=>(const UpdateChannel &other) const = default;

    // b when a is less stable than b, otherwise a (so a on a tie).
    static UpdateChannel mostStable(const UpdateChannel &a, const UpdateChannel &b);

    static const UpdateChannel &defaultUpdateChannel();
    static const UpdateChannel &defaultEnterpriseChannel();
    // Stable, Beta, Daily.
    static const QList<UpdateChannel> &defaultUpdateChannelList();
    // Stable, Enterprise.
    static const QList<UpdateChannel> &enterpriseUpdateChannelsList();

    // The channel names a user may pick, in the order to show them. A branded
    // build offers only the default channel; an unbranded one offers the
    // default list, and the enterprise channel as well once a server has a
    // valid subscription. The settings' list of valid channels is this.
    static QList<QString> validUpdateChannels(bool branded, bool serverHasValidSubscription);

private:
    UpdateChannel(const ChannelName &name);

    ChannelName _name;
};
