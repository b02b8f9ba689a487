/*
 * Converts between update channels and their names and supplies the lists of channels on offer.
 * channelsByName() is the single source of names, and namesByChannel() is derived from it, so a
 * new channel needs one table entry besides its enum value. The tables and defaults are
 * function-local statics built on first call, which lets the constants below call fromString()
 * during static initialisation.
 */
#include "config/updatechannel.h"

#include <QtCore/QHash>

namespace {

// Built once, on first use; thread-safe as function-local statics are.
const QHash<QString, UpdateChannel::ChannelName> &channelsByName()
{
    static const QHash<QString, UpdateChannel::ChannelName> table = {
        { QStringLiteral("invalid"), UpdateChannel::invalid },
        { QStringLiteral("daily"), UpdateChannel::daily },
        { QStringLiteral("beta"), UpdateChannel::beta },
        { QStringLiteral("stable"), UpdateChannel::stable },
        { QStringLiteral("enterprise"), UpdateChannel::enterprise },
    };
    return table;
}

const QHash<UpdateChannel::ChannelName, QString> &namesByChannel()
{
    // Inverting the table loses nothing as long as each channel has exactly one name; with two,
    // the hash's unspecified order would decide which one toString() returns.
    static const QHash<UpdateChannel::ChannelName, QString> table = [] {
        QHash<UpdateChannel::ChannelName, QString> names;
        const auto &byName = channelsByName();
        for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
            names.insert(it.value(), it.key());
        }
        return names;
    }();
    return table;
}

} // namespace

const UpdateChannel UpdateChannel::Invalid = UpdateChannel::fromString(QStringLiteral("invalid"));
const UpdateChannel UpdateChannel::Daily = UpdateChannel::fromString(QStringLiteral("daily"));
const UpdateChannel UpdateChannel::Beta = UpdateChannel::fromString(QStringLiteral("beta"));
const UpdateChannel UpdateChannel::Stable = UpdateChannel::fromString(QStringLiteral("stable"));
const UpdateChannel UpdateChannel::Enterprise = UpdateChannel::fromString(QStringLiteral("enterprise"));

// Private, so outside code obtains channels from the constants, fromString() or the other static
// functions.
UpdateChannel::UpdateChannel(const ChannelName &name)
    : _name(name)
{
}

UpdateChannel::ChannelName UpdateChannel::channelName() const
{
    return _name;
}

bool UpdateChannel::isValid() const
{
    return _name != invalid;
}

QString UpdateChannel::toString() const
{
    return namesByChannel().value(_name);
}

UpdateChannel UpdateChannel::fromString(const QString &name)
{
    // An unknown name gives the invalid channel rather than an error, so callers have to check
    // isValid().
    return UpdateChannel(channelsByName().value(name, invalid));
}

UpdateChannel UpdateChannel::mostStable(const UpdateChannel &a, const UpdateChannel &b)
{
    // Comparison goes by enum value: beta (2) against stable (3) gives stable. Invalid is 0 and so
    // loses to every real channel.
    return a < b ? b : a;
}

const UpdateChannel &UpdateChannel::defaultUpdateChannel()
{
    static const UpdateChannel channel(stable);
    return channel;
}

const UpdateChannel &UpdateChannel::defaultEnterpriseChannel()
{
    static const UpdateChannel channel(enterprise);
    return channel;
}

const QList<UpdateChannel> &UpdateChannel::defaultUpdateChannelList()
{
    static const QList<UpdateChannel> list = { UpdateChannel(stable), UpdateChannel(beta), UpdateChannel(daily) };
    return list;
}

const QList<UpdateChannel> &UpdateChannel::enterpriseUpdateChannelsList()
{
    static const QList<UpdateChannel> list = { UpdateChannel(stable), UpdateChannel(enterprise) };
    return list;
}

QList<QString> UpdateChannel::validUpdateChannels(bool branded, bool serverHasValidSubscription)
{
    // Branding is tested first, so a subscription adds nothing to a branded build. Unbranded with
    // a subscription gives stable, beta, daily, enterprise.
    if (branded) {
        return { defaultUpdateChannel().toString() };
    }
    QList<QString> names;
    for (const auto &channel : defaultUpdateChannelList()) {
        names.append(channel.toString());
    }
    if (serverHasValidSubscription) {
        names.append(defaultEnterpriseChannel().toString());
    }
    return names;
}
