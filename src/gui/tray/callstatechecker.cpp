/*
 * Watches a call for as long as its notification may ring, by asking the server for the
 * participants on a repeating timer. Three things end it: the call has no participants left, the
 * user's own id is among them, or the notification timer runs out. Each of them emits
 * stopNotifying and turns checking off. Setting the token or the account starts a new round
 * through reset, so both timers begin again.
 */
#include "tray/callstatechecker.h"

#include "account/account.h"
#include "core/abstractcredentials.h"
#include "account/jsonapijob.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMessageAuthenticationCode>
#include <QtCore/QRandomGenerator>

namespace FHX {

Q_LOGGING_CATEGORY(lcCallStateChecker, "stratovel.gui.callstatechecker", QtInfoMsg)

namespace {

    // Returned by reference so that setDefaultTiming can write to it. A checker reads it once in
    // its constructor, so a later change reaches only checkers created afterwards.
    CallStateChecker::Timing &timingOfNewCheckers()
    {
        static CallStateChecker::Timing timing;
        return timing;
    }

    // A key of this process only: a fingerprint in a log cannot be tried
    // against guessed tokens elsewhere.
    QByteArray fingerprintKey()
    {
        // Made once, so that the same token gives the same fingerprint throughout a run and its
        // log lines can be matched.
        static const QByteArray key = [] {
            QByteArray bytes(32, '\0');
            QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
            return bytes;
        }();
        return key;
    }

} // namespace

// Sets the timers up but starts neither; that happens when a token or an account state is set.
CallStateChecker::CallStateChecker(QObject *parent)
    : QObject(parent)
{
    const Timing timing = defaultTiming();
    _statusCheckTimer.setInterval(timing.statusCheckInterval);
    _statusCheckTimer.setSingleShot(false);
    connect(&_statusCheckTimer, &QTimer::timeout, this, &CallStateChecker::slotStatusCheckTimerElapsed);
    _notificationTimer.setInterval(timing.notificationTimeout);
    _notificationTimer.setSingleShot(true);
    connect(&_notificationTimer, &QTimer::timeout, this, &CallStateChecker::slotNotificationTimerElapsed);
}

void CallStateChecker::setDefaultTiming(const Timing &timing)
{
    timingOfNewCheckers() = timing;
}

CallStateChecker::Timing CallStateChecker::defaultTiming()
{
    return timingOfNewCheckers();
}

// An empty result means that no request may be made. Token "abc" on server 22.0.0 gives
// "ocs/v2.php/apps/confab/api/v4/call/abc", an older server gets "api/v1" instead, and "a/b" gives
// nothing.
QString CallStateChecker::callStatePath(const QString &token, int serverVersion)
{
    // One segment of the path: a token from a notification must not reach
    // another endpoint with the user's credentials.
    if (token.isEmpty() || token.contains(QLatin1Char('/')) || token == QLatin1String(".") || token == QLatin1String("..")) {
        return {};
    }
    const bool v4 = serverVersion >= Account::makeServerVersion(22, 0, 0);
    return QStringLiteral("ocs/v2.php/apps/confab/") + (v4 ? QStringLiteral("api/v4/call/") : QStringLiteral("api/v1/call/")) + token;
}

// Starts a new round even if the token is empty or no account is set yet; startCallStateCheck
// looks at both on each tick.
void CallStateChecker::setToken(const QString &token)
{
    _token = token;
    Q_EMIT tokenChanged();
    reset();
}

void CallStateChecker::setAccountState(AccountState *accountState)
{
    _accountState = accountState;
    Q_EMIT accountStateChanged();
    reset();
}

void CallStateChecker::setChecking(bool checking)
{
    if (checking) {
        qCInfo(lcCallStateChecker) << "Starting to check state of call with token:" << loggableToken();
        // Limits the whole round, while the status timer repeats within it. The first request goes
        // out after one status interval, not at once.
        _notificationTimer.start();
        _statusCheckTimer.start();
    } else {
        qCInfo(lcCallStateChecker) << "Stopping checking of call state for call with token:" << loggableToken();
        _statusCheckTimer.stop();
        _notificationTimer.stop();
        // A reply still on its way is handled as usual.
        _callStateJob.clear();
    }
    _checking = checking;
    Q_EMIT checkingChanged();
}

// Off and on again, so that the job of the earlier round is forgotten and both timers run their
// full time from now.
void CallStateChecker::reset()
{
    qCInfo(lcCallStateChecker) << "Resetting call check";
    setChecking(false);
    setChecking(true);
}

void CallStateChecker::slotStatusCheckTimerElapsed()
{
    // One request at a time: a slow server is not asked twice.
    if (_callStateJob) {
        return;
    }
    startCallStateCheck();
}

// A check that can't be made is only skipped: the timers run on, so the next tick tries again, for
// instance once the account is connected, until the notification timer ends the round.
void CallStateChecker::startCallStateCheck()
{
    const AccountPtr account = _accountState ? _accountState->account() : AccountPtr();
    if (!_accountState || !_accountState->isConnected() || !account || !account->credentials() || !account->credentials()->ready()) {
        qCInfo(lcCallStateChecker) << "Could not connect, can't check call state.";
        return;
    }
    if (_token.isEmpty()) {
        qCInfo(lcCallStateChecker) << "No call token set, can't check without it.";
        return;
    }
    const QString path = callStatePath(_token, account->serverVersionInt());
    if (path.isEmpty()) {
        qCInfo(lcCallStateChecker) << "The call token is no single path segment, can't check with it.";
        return;
    }
    qCInfo(lcCallStateChecker) << "Checking state of call with token: " << loggableToken();

    auto *job = new JsonApiJob(account, path, this);
    _callStateJob = job;
    connect(job, &JsonApiJob::jsonReceived, this, &CallStateChecker::slotCallStateReceived);
    job->setVerb(SimpleApiJob::Verb::Get);
    job->start();
}

void CallStateChecker::slotCallStateReceived(const QJsonDocument &json, int statusCode)
{
    // A failed request says nothing about the call. Without this return, its missing participant
    // list would look like an abandoned call and silence the notification.
    if (statusCode != 200) {
        qCInfo(lcCallStateChecker) << "Failed to retrieve call state data. Server returned status code: " << statusCode;
        return;
    }
    const QJsonArray participants = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
    if (participants.isEmpty()) {
        qCInfo(lcCallStateChecker) << "Call has no participants and has therefore been abandoned.";
        Q_EMIT stopNotifying();
        setChecking(false);
        return;
    }

    // Without an account (gone while the request ran) there is no own id to
    // look for: the call rings on until its time is up.
    const AccountPtr account = _accountState ? _accountState->account() : AccountPtr();
    if (!account) {
        return;
    }
    // The id's field follows the same version limit as the path: v4 answers are searched by
    // "actorId", v1 answers by "userId". If the own id is "u1", a list with "u2" and "u1" matches
    // at the second entry and ends the round.
    const QString idKey = isServerVersion22OrLater() ? QStringLiteral("actorId") : QStringLiteral("userId");
    const QString ownId = account->davUser();
    for (const QJsonValue &participant : participants) {
        if (participant.toObject().value(idKey).toString() == ownId) {
            qCInfo(lcCallStateChecker) << "Found own account ID in participants list, meaning call has been joined.";
            Q_EMIT stopNotifying();
            setChecking(false);
            return;
        }
    }
}

// Nobody joined from this account and the call was not seen to end within the time allowed, so the
// notification stops anyway.
void CallStateChecker::slotNotificationTimerElapsed()
{
    qCInfo(lcCallStateChecker) << "Notification timer elapsed, stopping call checking of call with token:" << loggableToken();
    setChecking(false);
    Q_EMIT stopNotifying();
}

// False without an account; the caller above has already made sure there is one.
bool CallStateChecker::isServerVersion22OrLater() const
{
    const AccountPtr account = _accountState ? _accountState->account() : AccountPtr();
    return account && account->serverVersionInt() >= Account::makeServerVersion(22, 0, 0);
}

// Names a token in the log without writing it out: "#" and the first 8 hex digits, which are 4
// bytes, of a keyed hash. That is enough to tell which lines belong to the same call.
QString CallStateChecker::loggableToken() const
{
    if (_token.isEmpty()) {
        return QStringLiteral("(none)");
    }
    const QByteArray mac = QMessageAuthenticationCode::hash(_token.toUtf8(), fingerprintKey(), QCryptographicHash::Sha256);
    return QStringLiteral("#") + QString::fromLatin1(mac.toHex().left(8));
}

} // namespace FHX
