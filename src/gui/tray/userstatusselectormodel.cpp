/*
 * Holds a draft of one account's user status, fills it from the server and sends it back through
 * the account's status connector. Choosing a user swaps the connector, and init then wires its
 * signals and starts both fetches; the answers overwrite the draft and notify the page. Edits to
 * the message, emoji and clearing rule stay in the draft until setUserStatus sends it, while a new
 * online status is sent at once. Connector errors become a translated message, and a confirmed
 * change ends in the finished signal. Clearing rules are turned into readable text with the help
 * of an injected clock.
 */
#include "tray/userstatusselectormodel.h"

#include "tray/usermodel.h"
#include "config/theme.h"
#include "e2ee/datetimeprovider.h"

#include <QtCore/QLoggingCategory>

#include <cmath>

namespace FHX {

Q_LOGGING_CATEGORY(lcUserStatusDialogModel, "stratovel.gui.userstatusdialogmodel", QtInfoMsg)

UserStatusSelectorModel::UserStatusSelectorModel(QObject *parent)
    : QObject(parent)
    , _dateTimeProvider(std::make_unique<DateTimeProvider>())
{
}

// Bypasses UserModel: the connector is handed in directly and the user index stays at -1. The
// given clock decides what "now" is when timestamps are turned into text.
UserStatusSelectorModel::UserStatusSelectorModel(std::shared_ptr<UserStatusConnector> userStatusConnector,
    std::unique_ptr<DateTimeProvider> dateTimeProvider, QObject *parent)
    : QObject(parent)
    , _userStatusConnector(std::move(userStatusConnector))
    , _dateTimeProvider(std::move(dateTimeProvider))
{
    init();
}

UserStatusSelectorModel::~UserStatusSelectorModel()
{
    disconnectConnector();
}

// The connector is shared and can outlive this model's interest in it, so dropping the pointer
// alone would not stop its signals.
void UserStatusSelectorModel::disconnectConnector()
{
    for (const auto &connection : std::as_const(_connections)) {
        disconnect(connection);
    }
    _connections.clear();
}

// Loads the status of another row. The same index is not filtered out, so setting it again
// reloads; a negative index changes nothing.
void UserStatusSelectorModel::setUserIndex(int userIndex)
{
    if (userIndex < 0) {
        qCWarning(lcUserStatusDialogModel) << "Invalid user index: " << userIndex;
        return;
    }
    // The old connector is cut off before the new one is fetched, so a late answer for the
    // previous account cannot land in the new one's draft.
    disconnectConnector();
    _userStatusConnector.reset();

    _userIndex = userIndex;
    // At this moment there is no connector, so a listener that reads busyStatusSupported gets
    // false; init announces the real value once the new connector is in place.
    Q_EMIT userIndexChanged();

    qCDebug(lcUserStatusDialogModel) << "Loading user status connector for user with index: " << _userIndex;
    // Rows are the tray's users, in the order its account menu shows them.
    _userStatusConnector = UserModel::instance()->userStatusConnector(_userIndex);
    init();
}

// Shared by setUserIndex and the constructor that takes a connector. Without a connector it only
// logs, and neither fetch starts.
void UserStatusSelectorModel::init()
{
    if (!_userStatusConnector) {
        qCWarning(lcUserStatusDialogModel) << "No user status connector set";
        return;
    }
    UserStatusConnector *connector = _userStatusConnector.get();
    // Connected before the fetches below, so that an answer given during the call itself is not
    // missed. The handles are kept for disconnectConnector. A status that was set and a message
    // that was cleared both lead straight to finished.
    _connections = {
        connect(connector, &UserStatusConnector::userStatusFetched, this, &UserStatusSelectorModel::onUserStatusFetched),
        connect(connector, &UserStatusConnector::predefinedStatusesFetched, this,
            &UserStatusSelectorModel::onPredefinedStatusesFetched),
        connect(connector, &UserStatusConnector::error, this, &UserStatusSelectorModel::onError),
        connect(connector, &UserStatusConnector::userStatusSet, this, &UserStatusSelectorModel::finished),
        connect(connector, &UserStatusConnector::messageCleared, this, &UserStatusSelectorModel::finished),
    };
    _userStatusConnector->fetchUserStatus();
    _userStatusConnector->fetchPredefinedStatuses();
    Q_EMIT busyStatusSupportedChanged();
}

// Replaces the whole draft, including edits not yet sent. The clearing text has its own change
// signal, so both must be emitted.
void UserStatusSelectorModel::onUserStatusFetched(const UserStatus &userStatus)
{
    _userStatus.setState(userStatus.state());
    _userStatus.setMessage(userStatus.message());
    _userStatus.setMessagePredefined(userStatus.messagePredefined());
    _userStatus.setId(userStatus.id());
    _userStatus.setClearAt(userStatus.clearAt());
    _userStatus.setIcon(userStatus.icon());
    Q_EMIT userStatusChanged();
    Q_EMIT clearAtDisplayStringChanged();
}

void UserStatusSelectorModel::onPredefinedStatusesFetched(const QList<UserStatus> &statuses)
{
    _predefinedStatuses = statuses;
    Q_EMIT predefinedStatusesChanged();
}

// Only sets the text for the page; it does not emit finished. The text stays until another error
// replaces it or the next setUserStatus or clearUserStatus empties it.
void UserStatusSelectorModel::onError(UserStatusConnector::Error error)
{
    qCWarning(lcUserStatusDialogModel) << "Error:" << error;
    switch (error) {
    case UserStatusConnector::Error::CouldNotFetchUserStatus:
        _errorMessage = tr("Could not fetch status. Make sure you are connected to the server.");
        break;
    case UserStatusConnector::Error::UserStatusNotSupported:
        _errorMessage = tr("Status feature is not supported. You will not be able to set your status.");
        break;
    case UserStatusConnector::Error::EmojisNotSupported:
        _errorMessage = tr("Emojis are not supported. Some status functionality may not work.");
        break;
    case UserStatusConnector::Error::CouldNotSetUserStatus:
        _errorMessage = tr("Could not set status. Make sure you are connected to the server.");
        break;
    case UserStatusConnector::Error::CouldNotClearMessage:
        _errorMessage = tr("Could not clear status message. Make sure you are connected to the server.");
        break;
    case UserStatusConnector::Error::CouldNotFetchPredefinedUserStatuses:
    default:
        _errorMessage = tr("Could not fetch predefined statuses. Make sure you are connected to the server.");
        break;
    }
    Q_EMIT errorMessageChanged();
}

int UserStatusSelectorModel::userIndex() const
{
    return _userIndex;
}

QString UserStatusSelectorModel::userStatusMessage() const
{
    return _userStatus.message();
}

// Changes the draft only. A typed message is no longer one of the server's predefined ones, so the
// mark is taken off; setUserStatusEmoji does the same for a chosen emoji.
void UserStatusSelectorModel::setUserStatusMessage(const QString &message)
{
    _userStatus.setMessage(message);
    _userStatus.setMessagePredefined(false);
    Q_EMIT userStatusChanged();
}

QString UserStatusSelectorModel::userStatusEmoji() const
{
    return _userStatus.icon();
}

void UserStatusSelectorModel::setUserStatusEmoji(const QString &emoji)
{
    _userStatus.setIcon(emoji);
    _userStatus.setMessagePredefined(false);
    Q_EMIT userStatusChanged();
}

UserStatus::OnlineStatus UserStatusSelectorModel::onlineStatus() const
{
    return _userStatus.state();
}

// An unchanged state sends nothing. Otherwise the complete draft goes to the connector, not just
// the state, so the state has to be written into it first.
void UserStatusSelectorModel::setOnlineStatus(UserStatus::OnlineStatus status)
{
    if (!_userStatusConnector || status == _userStatus.state()) {
        return;
    }
    _userStatus.setState(status);
    _userStatusConnector->setUserStatus(_userStatus);
    Q_EMIT userStatusChanged();
}

QList<UserStatus> UserStatusSelectorModel::predefinedStatuses() const
{
    return _predefinedStatuses;
}

QString UserStatusSelectorModel::clearStageTypeText(ClearStageType type)
{
    switch (type) {
    case ClearStageType::DontClear:
        return tr("Don't clear");
    case ClearStageType::HalfHour:
        return tr("30 minutes");
    case ClearStageType::OneHour:
        return tr("1 hour");
    case ClearStageType::FourHour:
        return tr("4 hours");
    case ClearStageType::Today:
        return tr("Today");
    case ClearStageType::Week:
        return tr("This week");
    }
    // Reached only by a value outside the enum; it gives an empty text.
    return {};
}

// Gives the page one map per stage, in the order of _clearStages: the text to show and the value
// to pass back to setClearAt.
QVariantList UserStatusSelectorModel::clearStageTypes() const
{
    QVariantList stages;
    for (const ClearStageType stage : _clearStages) {
        stages.append(QVariantMap{
            {QStringLiteral("display"), clearStageTypeText(stage)},
            {QStringLiteral("clearStageType"), QVariant::fromValue(stage)},
        });
    }
    return stages;
}

QString UserStatusSelectorModel::clearAtDisplayString() const
{
    return clearAtText(_userStatus.clearAt());
}

QString UserStatusSelectorModel::clearAtReadable(const UserStatus &status) const
{
    return clearAtText(status.clearAt());
}

// Turns a clearing rule into words; no rule means the status is not cleared. A period is shown at
// its full length, while a timestamp is shown as the time left from now.
QString UserStatusSelectorModel::clearAtText(const Optional<ClearAt> &clearAt) const
{
    if (!clearAt) {
        return tr("Don't clear");
    }
    switch (clearAt->type) {
    case ClearAtType::Period:
        return durationText(clearAt->period);
    case ClearAtType::EndOf:
        // Any end other than "day" reads as this week.
        return clearAt->endof == QLatin1String("day") ? tr("Today") : tr("This week");
    case ClearAtType::Timestamp: {
        // In 64 bits: both values pass 2^31 in 2038.
        const qint64 now = _dateTimeProvider->currentDateTime().toSecsSinceEpoch();
        return durationText(static_cast<qint64>(clearAt->timestamp) - now);
    }
    }
    return tr("Don't clear");
}

// Rounds up within the chosen unit: 1800 seconds give 30 minutes, 3600 give 1 hour, 3700 give 2
// hours and 90000 give 2 days. Zero and negative values, such as a timestamp already past, read as
// less than a minute.
QString UserStatusSelectorModel::durationText(qint64 seconds) const
{
    if (seconds < 60) {
        return tr("Less than a minute");
    }
    const double minutes = seconds / 60.0;
    if (seconds < 3600) {
        return tr("%n minute(s)", "", static_cast<int>(std::ceil(minutes)));
    }
    const double hours = minutes / 60.0;
    if (seconds < 86400) {
        return tr("%n hour(s)", "", static_cast<int>(std::ceil(hours)));
    }
    return tr("%n day(s)", "", static_cast<int>(std::ceil(hours / 24.0)));
}

QString UserStatusSelectorModel::errorMessage() const
{
    return _errorMessage;
}

bool UserStatusSelectorModel::busyStatusSupported() const
{
    return _userStatusConnector && _userStatusConnector->supportsBusyStatus();
}

QUrl UserStatusSelectorModel::onlineIcon() const
{
    return Theme::instance()->statusOnlineImageSource();
}

QUrl UserStatusSelectorModel::awayIcon() const
{
    return Theme::instance()->statusAwayImageSource();
}

QUrl UserStatusSelectorModel::dndIcon() const
{
    return Theme::instance()->statusDoNotDisturbImageSource();
}

QUrl UserStatusSelectorModel::busyIcon() const
{
    return Theme::instance()->statusBusyImageSource();
}

QUrl UserStatusSelectorModel::invisibleIcon() const
{
    return Theme::instance()->statusInvisibleImageSource();
}

// Sends the draft as it stands. An earlier error is removed first so that it is not taken for the
// result of this attempt; the outcome comes later, as finished or as a new error.
void UserStatusSelectorModel::setUserStatus()
{
    if (!_userStatusConnector) {
        return;
    }
    _errorMessage.clear();
    Q_EMIT errorMessageChanged();
    _userStatusConnector->setUserStatus(_userStatus);
}

// Asks the connector to clear the message; the draft itself is not touched here.
void UserStatusSelectorModel::clearUserStatus()
{
    if (!_userStatusConnector) {
        return;
    }
    _errorMessage.clear();
    Q_EMIT errorMessageChanged();
    _userStatusConnector->clearMessage();
}

void UserStatusSelectorModel::setClearAt(ClearStageType clearStageType)
{
    // Left empty for DontClear, which therefore removes an existing rule from the draft.
    Optional<ClearAt> clearAt;
    ClearAt rule;
    switch (clearStageType) {
    case ClearStageType::DontClear:
        break;
    case ClearStageType::HalfHour:
        rule.type = ClearAtType::Period;
        // In seconds, as durationText expects: the draft then reads "30 minutes".
        rule.period = 1800;
        clearAt = rule;
        break;
    case ClearStageType::OneHour:
        rule.type = ClearAtType::Period;
        rule.period = 3600;
        clearAt = rule;
        break;
    case ClearStageType::FourHour:
        rule.type = ClearAtType::Period;
        rule.period = 14400;
        clearAt = rule;
        break;
    case ClearStageType::Today:
        rule.type = ClearAtType::EndOf;
        rule.endof = QStringLiteral("day");
        clearAt = rule;
        break;
    case ClearStageType::Week:
        rule.type = ClearAtType::EndOf;
        rule.endof = QStringLiteral("week");
        clearAt = rule;
        break;
    default:
        // Only the six stages are offered; anything else keeps the rule.
        qCWarning(lcUserStatusDialogModel) << "Unknown clear stage" << static_cast<int>(clearStageType);
        return;
    }
    _userStatus.setClearAt(clearAt);
    Q_EMIT clearAtDisplayStringChanged();
}

// Takes over everything but the online state, which stays as the user set it. The fields are
// written directly because the message and emoji setters of this class would take the predefined
// mark off again.
void UserStatusSelectorModel::setPredefinedStatus(const UserStatus &predefinedStatus)
{
    _userStatus.setMessagePredefined(true);
    _userStatus.setId(predefinedStatus.id());
    _userStatus.setMessage(predefinedStatus.message());
    _userStatus.setIcon(predefinedStatus.icon());
    _userStatus.setClearAt(predefinedStatus.clearAt());
    Q_EMIT userStatusChanged();
    Q_EMIT clearAtDisplayStringChanged();
}

} // namespace FHX
