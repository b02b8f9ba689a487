/*
 * Reads and changes the user's status on the server and keeps the last known one in _userStatus.
 * The public operations check their conditions, build a job with createJob and start it; the slot
 * for its reply then checks for status 200, updates _userStatus where needed and emits a signal.
 * Setting a status may take two requests, one for the online state and one for the message, whose
 * replies are handled independently. After a message is set, the status is fetched again. Clearing
 * times are held in several forms and are turned into absolute seconds just before sending.
 */
#include "services/ocsuserstatusconnector.h"

#include "core/logexcerpt.h"
#include "account/account.h"
#include "common/asserts.h"
#include "account/jsonapijob.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>

#include <array>
#include <utility>

namespace FHX {

// Debug output is off by default at this level, so the replies passed to logResponse appear only
// once the category is enabled.
Q_LOGGING_CATEGORY(lcOcsUserStatusConnector, "stratovel.gui.ocsuserstatusconnector", QtInfoMsg)

namespace {

    const QString baseUrl = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1");
    // Built from baseUrl, which has to stay above it: constants in one source file are initialised
    // from top to bottom.
    const QString userStatusBaseUrl = baseUrl + QStringLiteral("/user_status");

    // The server's name of each online state, in the order of the enumeration.
    const std::array<std::pair<UserStatus::OnlineStatus, QLatin1String>, 6> onlineStatusNames = {{
        {UserStatus::OnlineStatus::Online, QLatin1String("online")},
        {UserStatus::OnlineStatus::DoNotDisturb, QLatin1String("dnd")},
        {UserStatus::OnlineStatus::Away, QLatin1String("away")},
        {UserStatus::OnlineStatus::Busy, QLatin1String("busy")},
        {UserStatus::OnlineStatus::Offline, QLatin1String("offline")},
        {UserStatus::OnlineStatus::Invisible, QLatin1String("invisible")},
    }};

    // A value that the table lacks is sent as "online".
    QString onlineStatusToString(UserStatus::OnlineStatus status)
    {
        for (const auto &[value, name] : onlineStatusNames) {
            if (value == status) {
                return name;
            }
        }
        return QStringLiteral("online");
    }

    UserStatus::OnlineStatus stringToUserOnlineStatus(const QString &status)
    {
        // The table holds lower-case names, so "DND" from the server still matches "dnd". An
        // empty, missing or unknown name ends up as Online.
        const QString name = status.toLower();
        for (const auto &[value, serverName] : onlineStatusNames) {
            if (name == serverName) {
                return value;
            }
        }
        return UserStatus::OnlineStatus::Online;
    }

    // Reads the clearing time of a current status, which is a plain number of seconds. Predefined
    // statuses carry an object under the same key, which jsonToClearAt reads.
    Optional<ClearAt> jsonExtractClearAt(const QJsonObject &jsonObject)
    {
        const QJsonValue value = jsonObject.value(QLatin1String("clearAt"));
        // Both tests are needed: a missing key gives an undefined value, for which isNull() is
        // false. Without the contains test it would pass as a clearing time of 0.
        if (!jsonObject.contains(QLatin1String("clearAt")) || value.isNull()) {
            return {};
        }
        ClearAt clearAt;
        clearAt.type = ClearAtType::Timestamp;
        // Read whole: a clearing time after January 2038 does not fit 32 bits.
        clearAt.timestamp = static_cast<quint64>(value.toInteger(0));
        return clearAt;
    }

    // A current status as the server reports it under "ocs" and "data".
    UserStatus jsonExtractUserStatus(const QJsonObject &json)
    {
        UserStatus userStatus;
        userStatus.setClearAt(jsonExtractClearAt(json));
        userStatus.setMessagePredefined(json.value(QLatin1String("messageIsPredefined")).toBool(false));
        userStatus.setState(stringToUserOnlineStatus(json.value(QLatin1String("status")).toString()));
        userStatus.setIcon(json.value(QLatin1String("icon")).toString().trimmed());
        userStatus.setMessage(json.value(QLatin1String("message")).toString().trimmed());
        userStatus.setId(json.value(QLatin1String("messageId")).toString());
        return userStatus;
    }

    UserStatus jsonToUserStatus(const QJsonDocument &json)
    {
        const QJsonValue data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data"));
        // If "data" is missing or is not an object, the defaults below go through the same
        // extraction and give an online status without message, icon or clearing time.
        if (data.isObject()) {
            return jsonExtractUserStatus(data.toObject());
        }
        // The "false" entries are texts and not booleans, so toBool(false) falls back to its
        // argument, which is false as well.
        static const QJsonObject defaultValues{
            {QStringLiteral("icon"), QString()},
            {QStringLiteral("message"), QString()},
            {QStringLiteral("status"), QStringLiteral("online")},
            {QStringLiteral("messageIsPredefined"), QStringLiteral("false")},
            {QStringLiteral("statusIsUserDefined"), QStringLiteral("false")},
        };
        return jsonExtractUserStatus(defaultValues);
    }

    // Reads the relative clearing time of a predefined status. {"type":"period","time":3600} means
    // one hour after the status is set, {"type":"end-of","time":"week"} the end of the current
    // week. An entry without a type counts as a period; without an object under the key there is
    // no clearing time.
    Optional<ClearAt> jsonToClearAt(const QJsonObject &jsonObject)
    {
        const QJsonValue value = jsonObject.value(QLatin1String("clearAt"));
        if (!value.isObject()) {
            return {};
        }
        const QJsonObject clearAtObject = value.toObject();
        const QString type = clearAtObject.contains(QLatin1String("type")) ? clearAtObject.value(QLatin1String("type")).toString()
                                                                           : QStringLiteral("period");
        ClearAt clearAt;
        if (type == QLatin1String("period")) {
            clearAt.type = ClearAtType::Period;
            clearAt.period = clearAtObject.value(QLatin1String("time")).toInt(0);
        } else if (type == QLatin1String("end-of")) {
            clearAt.type = ClearAtType::EndOf;
            clearAt.endof = clearAtObject.value(QLatin1String("time")).toString(QStringLiteral("day"));
        } else {
            qCWarning(lcOcsUserStatusConnector) << "Can not handle clear type value" << type;
        }
        return clearAt;
    }

    // A missing id, message or icon gets a fallback text, so an incomplete entry stays in the list
    // instead of being dropped.
    UserStatus jsonToPredefinedStatus(const QJsonObject &jsonObject)
    {
        return UserStatus(jsonObject.value(QLatin1String("id")).toString(QStringLiteral("no-id")),
            jsonObject.value(QLatin1String("message")).toString(QStringLiteral("No message")),
            jsonObject.value(QLatin1String("icon")).toString(QStringLiteral("no-icon")), UserStatus::OnlineStatus::Online, true,
            jsonToClearAt(jsonObject));
    }

    QList<UserStatus> jsonToPredefinedStatuses(const QJsonArray &jsonDataArray)
    {
        QList<UserStatus> statuses;
        for (const QJsonValue &entry : jsonDataArray) {
            if (entry.isObject()) {
                statuses.append(jsonToPredefinedStatus(entry.toObject()));
            }
        }
        return statuses;
    }

    // The moment of sending is the base for relative times: a period of 1800 seconds sent at 12:00
    // becomes the timestamp of 12:30. Without a clearing time the server gets an explicit null.
    QJsonValue clearAtToJson(const Optional<ClearAt> &clearAt)
    {
        if (!clearAt) {
            return QJsonValue::Null;
        }
        return QJsonValue(OcsUserStatusConnector::clearAtToTimestamp(*clearAt, QDateTime::currentDateTime()));
    }
}

OcsUserStatusConnector::OcsUserStatusConnector(AccountPtr account, QObject *parent)
    : UserStatusConnector(parent)
    , _account(account)
{
    FHX_ASSERT(account);
    if (account) {
        // The capabilities are copied once, here. If the server's capabilities change later, this
        // object goes on with the old values.
        _userStatusSupported = account->capabilities().userStatus();
        _userStatusEmojisSupported = account->capabilities().userStatusSupportsEmoji();
        _userStatusBusySupported = account->capabilities().userStatusSupportsBusy();
    }
}

// Finds the first midnight after the day or week that contains now. The midnight is built in local
// time, so now should be local time too; otherwise its date may be a different day.
qint64 OcsUserStatusConnector::clearAtEndOfToTimestamp(const ClearAt &clearAt, const QDateTime &now)
{
    FHX_ASSERT(clearAt.type == ClearAtType::EndOf);
    const QDate today = now.date();
    if (clearAt.endof == QLatin1String("day")) {
        // Going by the date instead of adding 24 hours gives midnight also on days when the clocks
        // change. Any time on 5 May leads to 6 May, 00:00.
        return QDateTime(today.addDays(1), QTime(0, 0)).toSecsSinceEpoch();
    }
    // On a Wednesday, day 3, this adds 5 days and reaches Monday. On a Monday it adds 7, so the
    // result is never today.
    if (clearAt.endof == QLatin1String("week")) {
        // Monday is 1, Sunday 7: the next Monday is one to seven days ahead.
        return QDateTime(today.addDays(8 - today.dayOfWeek()), QTime(0, 0)).toSecsSinceEpoch();
    }
    // An unknown unit gives the current time, that is, a clearing time already reached and not an
    // unlimited status.
    qCWarning(lcOcsUserStatusConnector) << "Can not handle clear at endof day type" << clearAt.endof;
    return now.toSecsSinceEpoch();
}

// Turns the three forms into seconds since the epoch. The caller passes now in, so the result
// depends on the arguments alone; with now at 1000, a period of 60 gives 1060. A timestamp is
// already absolute and ignores now.
qint64 OcsUserStatusConnector::clearAtToTimestamp(const ClearAt &clearAt, const QDateTime &now)
{
    switch (clearAt.type) {
    case ClearAtType::Period:
        return now.addSecs(clearAt.period).toSecsSinceEpoch();
    case ClearAtType::EndOf:
        return clearAtEndOfToTimestamp(clearAt, now);
    case ClearAtType::Timestamp:
        return static_cast<qint64>(clearAt.timestamp);
    }
    FHX_ASSERT(false);
    return now.toSecsSinceEpoch();
}

void OcsUserStatusConnector::logResponse(const QString &message, const QJsonDocument &json, int statusCode)
{
    qCDebug(lcOcsUserStatusConnector) << "Response from:" << message << "Status:" << statusCode << "Json:" << logExcerpt(json.toJson(QJsonDocument::Compact));
}

// Returns the job unstarted, so that the caller can set a body and connect the reply first. The
// account is held weakly and made strong here, which is why callers check _account beforehand.
JsonApiJob *OcsUserStatusConnector::createJob(const QString &path, SimpleApiJob::Verb verb, QObject *parent)
{
    auto *job = new JsonApiJob(_account.toStrongRef(), path, parent);
    job->setVerb(verb);
    return job;
}

void OcsUserStatusConnector::fetchUserStatus()
{
    qCDebug(lcOcsUserStatusConnector) << "Try to fetch user status";

    // The account may have gone away since construction, so it is tested on each call along with
    // the capability.
    if (!_userStatusSupported || !_account) {
        qCDebug(lcOcsUserStatusConnector) << "User status not supported";
        Q_EMIT error(Error::UserStatusNotSupported);
        return;
    }

    startFetchUserStatusJob();
}

void OcsUserStatusConnector::startFetchUserStatusJob()
{
    // A call during a running request starts nothing and emits nothing itself; the reply already
    // on its way informs all listeners.
    if (_getUserStatusJob) {
        qCDebug(lcOcsUserStatusConnector) << "Get user status job is already running.";
        return;
    }

    _getUserStatusJob = createJob(userStatusBaseUrl, SimpleApiJob::Verb::Get, this);
    connect(_getUserStatusJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onUserStatusFetched);
    _getUserStatusJob->start();
}

void OcsUserStatusConnector::onUserStatusFetched(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("user status fetched"), json, statusCode);

    // On failure the last known status stays in place.
    if (statusCode != 200) {
        qCInfo(lcOcsUserStatusConnector) << "Slot fetch UserStatus finished with status code" << statusCode;
        Q_EMIT error(Error::CouldNotFetchUserStatus);
        return;
    }

    // The old state has to be read before the assignment overwrites it. serverUserStatusChanged
    // depends on the online state alone: a new message with the state still Away emits
    // userStatusFetched and nothing more.
    const auto oldOnlineState = _userStatus.state();
    _userStatus = jsonToUserStatus(json);

    Q_EMIT userStatusFetched(_userStatus);

    if (oldOnlineState != _userStatus.state()) {
        Q_EMIT serverUserStatusChanged();
    }
}

void OcsUserStatusConnector::fetchPredefinedStatuses()
{
    if (!_userStatusSupported || !_account) {
        Q_EMIT error(Error::UserStatusNotSupported);
        return;
    }
    startFetchPredefinedStatuses();
}

void OcsUserStatusConnector::startFetchPredefinedStatuses()
{
    if (_getPredefinedStatusesJob) {
        qCDebug(lcOcsUserStatusConnector) << "Get predefined statuses job is already running";
        return;
    }

    _getPredefinedStatusesJob = createJob(baseUrl + QStringLiteral("/predefined_statuses"), SimpleApiJob::Verb::Get, this);
    connect(_getPredefinedStatusesJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onPredefinedStatusesFetched);
    _getPredefinedStatusesJob->start();
}

void OcsUserStatusConnector::onPredefinedStatusesFetched(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("predefined statuses"), json, statusCode);

    if (statusCode != 200) {
        qCInfo(lcOcsUserStatusConnector) << "Slot predefined user statuses finished with status code" << statusCode;
        Q_EMIT error(Error::CouldNotFetchPredefinedUserStatuses);
        return;
    }
    const QJsonValue jsonData = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data"));
    // Anything but an array ends here without a signal, whereas an empty array is passed on as an
    // empty list.
    if (!jsonData.isArray()) {
        return;
    }
    Q_EMIT predefinedStatusesFetched(jsonToPredefinedStatuses(jsonData.toArray()));
}

// Sends just the state, for example {"statusType":"dnd"}. Support, account and running jobs are
// not checked here; setUserStatus does that first.
void OcsUserStatusConnector::setUserStatusOnlineStatus(UserStatus::OnlineStatus state)
{
    _setOnlineStatusJob = createJob(userStatusBaseUrl + QStringLiteral("/status"), SimpleApiJob::Verb::Put, this);
    const QJsonObject dataObject{{QStringLiteral("statusType"), onlineStatusToString(state)}};
    _setOnlineStatusJob->setBody(QJsonDocument(dataObject));
    connect(_setOnlineStatusJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onUserStatusOnlineStatusSet);
    _setOnlineStatusJob->start();
}

void OcsUserStatusConnector::setUserStatusMessagePredefined(const UserStatus &userStatus)
{
    FHX_ASSERT(userStatus.messagePredefined());
    if (!userStatus.messagePredefined()) {
        return;
    }

    _setMessageJob = createJob(userStatusBaseUrl + QStringLiteral("/message/predefined"), SimpleApiJob::Verb::Put, this);
    // The server knows the text and icon of a predefined message by its id, so only the id and the
    // clearing time are sent.
    const QJsonObject dataObject{
        {QStringLiteral("messageId"), userStatus.id()},
        {QStringLiteral("clearAt"), clearAtToJson(userStatus.clearAt())},
    };
    _setMessageJob->setBody(QJsonDocument(dataObject));
    connect(_setMessageJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onUserStatusMessageSet);
    _setMessageJob->start();
}

void OcsUserStatusConnector::setUserStatusMessageCustom(const UserStatus &userStatus)
{
    FHX_ASSERT(!userStatus.messagePredefined());
    if (userStatus.messagePredefined()) {
        return;
    }

    // Custom messages need emoji support even when the icon is empty. When setUserStatus calls
    // this, the request for a changed online state has already been started and is not taken back
    // by the error.
    if (!_userStatusEmojisSupported) {
        Q_EMIT error(Error::EmojisNotSupported);
        return;
    }
    _setMessageJob = createJob(userStatusBaseUrl + QStringLiteral("/message/custom"), SimpleApiJob::Verb::Put, this);
    // An empty icon is sent as null, and an empty message as an empty text.
    const QJsonObject dataObject{
        {QStringLiteral("statusIcon"), userStatus.icon().isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(userStatus.icon())},
        {QStringLiteral("message"), userStatus.message()},
        {QStringLiteral("clearAt"), clearAtToJson(userStatus.clearAt())},
    };
    _setMessageJob->setBody(QJsonDocument(dataObject));
    connect(_setMessageJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onUserStatusMessageSet);
    _setMessageJob->start();
}

void OcsUserStatusConnector::setUserStatusMessage(const UserStatus &userStatus)
{
    if (userStatus.messagePredefined()) {
        setUserStatusMessagePredefined(userStatus);
        return;
    }
    setUserStatusMessageCustom(userStatus);
}

void OcsUserStatusConnector::setUserStatus(const UserStatus &userStatus)
{
    if (!_userStatusSupported || !_account) {
        Q_EMIT error(Error::UserStatusNotSupported);
        return;
    }

    // Either running job blocks the whole call, which is dropped without a signal. Otherwise the
    // job pointers would be overwritten while their requests are still under way.
    if (_setOnlineStatusJob || _setMessageJob) {
        qCDebug(lcOcsUserStatusConnector) << "Set online status job or set message job are already running.";
        return;
    }

    // The state is sent only if it differs from the last known one, while the message is sent
    // regardless. Going from Online to Away with a message starts two requests, which may finish
    // in either order, so userStatusSet can come twice for one call.
    if (_userStatus.state() != userStatus.state()) {
        setUserStatusOnlineStatus(userStatus.state());
    }
    setUserStatusMessage(userStatus);
}

void OcsUserStatusConnector::onUserStatusOnlineStatusSet(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Online status set"), json, statusCode);

    if (statusCode != 200) {
        Q_EMIT error(Error::CouldNotSetUserStatus);
        return;
    }

    const auto oldOnlineState = _userStatus.state();
    // Only the state is taken over from the reply. Replacing the whole status would interfere with
    // the message, which has its own request and is fetched anew afterwards.
    _userStatus.setState(jsonToUserStatus(json).state());

    Q_EMIT userStatusSet();

    if (oldOnlineState != _userStatus.state()) {
        Q_EMIT serverUserStatusChanged();
    }
}

void OcsUserStatusConnector::onUserStatusMessageSet(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Message set"), json, statusCode);

    if (statusCode != 200) {
        Q_EMIT error(Error::CouldNotSetUserStatus);
        return;
    }

    // The reply does not carry everything the status shows; read it anew.
    fetchUserStatus();

    // Reports that the server took the message, not that _userStatus is up to date: the fetch has
    // just been requested. Listeners that need the new text should wait for userStatusFetched.
    Q_EMIT userStatusSet();
}

void OcsUserStatusConnector::clearMessage()
{
    if (!_account) {
        return;
    }
    // Not parented: a clear that is under way still reaches the server when
    // the connector goes away.
    _clearMessageJob = createJob(userStatusBaseUrl + QStringLiteral("/message"), SimpleApiJob::Verb::Delete, nullptr);
    // The receiver is the connector, so if it is destroyed before the reply comes, the connection
    // is gone and the slot is not called.
    connect(_clearMessageJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onMessageCleared);
    _clearMessageJob->start();
}

UserStatus OcsUserStatusConnector::userStatus() const
{
    return _userStatus;
}

void OcsUserStatusConnector::onMessageCleared(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Message cleared"), json, statusCode);

    if (statusCode != 200) {
        Q_EMIT error(Error::CouldNotClearMessage);
        return;
    }

    // A fresh status that takes over the online state drops message, icon, id and clearing time
    // together. Nothing is fetched again, as the reply is needed only for its status code.
    UserStatus userStatus;
    userStatus.setState(_userStatus.state());
    _userStatus = userStatus;
    Q_EMIT messageCleared();
}

bool OcsUserStatusConnector::supportsBusyStatus() const
{
    return _userStatusBusySupported;
}

} // namespace FHX
