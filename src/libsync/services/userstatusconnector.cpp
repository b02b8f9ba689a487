/*
 * Implements the UserStatus value, which carries an online state and its message between the
 * connector and its users, and the empty base of the connectors. The setters store what they are
 * given without checking one field against another; only stateIcon() derives something, asking the
 * theme for an image.
 */
#include "services/userstatusconnector.h"

#include "config/theme.h"

namespace FHX {

UserStatus::UserStatus() = default;

// The id and messagePredefined are taken independently, so a caller has to keep them consistent.
UserStatus::UserStatus(const QString &id, const QString &message, const QString &icon, OnlineStatus state, bool messagePredefined,
    const Optional<ClearAt> &clearAt)
    : _id(id)
    , _message(message)
    , _icon(icon)
    , _state(state)
    , _messagePredefined(messagePredefined)
    , _clearAt(clearAt)
{
}

QString UserStatus::id() const
{
    return _id;
}

QString UserStatus::message() const
{
    return _message;
}

QString UserStatus::icon() const
{
    return _icon;
}

UserStatus::OnlineStatus UserStatus::state() const
{
    return _state;
}

bool UserStatus::messagePredefined() const
{
    return _messagePredefined;
}

Optional<ClearAt> UserStatus::clearAt() const
{
    return _clearAt;
}

void UserStatus::setId(const QString &id)
{
    _id = id;
}

void UserStatus::setMessage(const QString &message)
{
    _message = message;
}

void UserStatus::setIcon(const QString &icon)
{
    _icon = icon;
}

void UserStatus::setState(OnlineStatus state)
{
    _state = state;
}

void UserStatus::setMessagePredefined(bool value)
{
    _messagePredefined = value;
}

void UserStatus::setClearAt(const Optional<ClearAt> &dateTime)
{
    _clearAt = dateTime;
}

QUrl UserStatus::stateIcon() const
{
    const Theme *theme = Theme::instance();
    // There is no default branch, so compilers can warn when a new state is left out. Online
    // leaves the switch for the last return, which also serves a value outside the enum.
    switch (_state) {
    case OnlineStatus::Away:
        return theme->statusAwayImageSource();
    case OnlineStatus::DoNotDisturb:
        return theme->statusDoNotDisturbImageSource();
    case OnlineStatus::Busy:
        return theme->statusBusyImageSource();
    // Both states share one image, so the icon alone can't tell them apart.
    case OnlineStatus::Invisible:
    case OnlineStatus::Offline:
        return theme->statusInvisibleImageSource();
    case OnlineStatus::Online:
        break;
    }
    return theme->statusOnlineImageSource();
}

UserStatusConnector::UserStatusConnector(QObject *parent)
    : QObject(parent)
{
}

UserStatusConnector::~UserStatusConnector() = default;

} // namespace FHX
