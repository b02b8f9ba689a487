/*
 * Fetches one account's user record and repeats the fetch by a single-shot timer. Enabling and
 * changes of the account state go to slotAccountStateChanged, which fetches at once, arms the
 * timer for the rest of the interval, or stops it. slotFetchInfo sends the request;
 * slotUpdateLastInfo writes the answer into the account and arms the timer again, while
 * slotRequestFailed arms it for a shorter wait. canFetch() guards each start, and
 * _lastInfoReceived tells how old the last accepted answer is.
 */
#include "accounts/userinfo.h"

#include "account/account.h"
#include "accounts/accountstate.h"

#include "core/abstractcredentials.h"
#include "jobs/avatarjob.h"
#include "account/jsonapijob.h"

#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>

#include <cmath>

namespace FHX {

Q_LOGGING_CATEGORY(lcUserInfo, "stratovel.gui.userinfo", QtInfoMsg)

UserInfo::UserInfo(AccountState *accountState, bool allowDisconnectedAccountState, bool fetchAvatarImage, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _allowDisconnectedAccountState(allowDisconnectedAccountState)
    , _fetchAvatarImage(fetchAvatarImage)
    , _clock(accountState ? accountState->clock() : ConnectionClock::system())
{
    if (accountState) {
        connect(accountState, &AccountState::stateChanged, this, &UserInfo::slotAccountStateChanged);
    }
    connect(&_jobRestartTimer, &QTimer::timeout, this, &UserInfo::slotFetchInfo);
    // Single shot, because each answer or failure chooses the next delay itself.
    _jobRestartTimer.setSingleShot(true);
}

void UserInfo::setClock(std::shared_ptr<ConnectionClock> clock)
{
    _clock = std::move(clock);
}

qint64 UserInfo::restartTimerRemainingMsec() const
{
    return _jobRestartTimer.isActive() ? _jobRestartTimer.remainingTime() : -1;
}

void UserInfo::setEnabled(bool enabled)
{
    _enabled = enabled;
    // Disabling stops the timer but not a request under way. Its answer is still used and arms the
    // timer once more; slotFetchInfo then finds canFetch() false and the cycle ends.
    slotAccountStateChanged();
}

// Needs a live account state, fetching enabled, an account that is no public share link, and
// credentials that are ready. A missing connection is accepted only if the constructor was told
// so.
bool UserInfo::canFetch() const
{
    if (!_accountState || !_enabled) {
        return false;
    }
    const AccountPtr account = _accountState->account();
    if (!account || account->isPublicShareLink()) {
        return false;
    }
    if (!_accountState->isConnected() && !_allowDisconnectedAccountState) {
        return false;
    }
    return account->credentials() && account->credentials()->ready();
}

void UserInfo::startRestartTimer(qint64 msec)
{
    // The bounds keep the value within int and also cover a clock that was set back: an elapsed
    // time of -60000 ms would ask for 90000 ms and is cut to 30000.
    _jobRestartTimer.start(int(qBound<qint64>(0, msec, refreshIntervalMsec)));
}

void UserInfo::slotAccountStateChanged()
{
    if (!canFetch()) {
        _jobRestartTimer.stop();
        return;
    }
    // Counted in 64 bits: after weeks without a fetch the gap no longer
    // fits 32 bits, and a wrapped value would put the next fetch weeks away.
    const qint64 elapsed = _lastInfoReceived.isNull() ? 0 : _lastInfoReceived.msecsTo(_clock->currentDateTimeUtc());
    if (_lastInfoReceived.isNull() || elapsed >= refreshIntervalMsec) {
        slotFetchInfo();
    } else {
        // Waits only for what is left of the interval: 12000 ms after the last answer, the timer
        // gets 18000.
        startRestartTimer(refreshIntervalMsec - elapsed);
    }
}

void UserInfo::slotFetchInfo()
{
    if (!canFetch()) {
        return;
    }
    // At most one user request counts at a time, so an older one still running gives way to the
    // new one.
    if (_job) {
        // Its reply is never delivered.
        _job->disconnect(this);
        _job->deleteLater();
    }

    const AccountPtr account = _accountState->account();
    _job = new JsonApiJob(account, QStringLiteral("ocs/v1.php/cloud/user"), this);
    _job->setTimeout(requestTimeoutMsec);
    connect(_job, &JsonApiJob::jsonReceived, this, &UserInfo::slotUpdateLastInfo);
    connect(_job, &JsonApiJob::networkError, this, &UserInfo::slotRequestFailed);
    _job->start();
}

void UserInfo::slotUpdateLastInfo(const QJsonDocument &json)
{
    if (!_accountState) {
        return;
    }
    const AccountPtr account = _accountState->account();
    if (!account) {
        return;
    }
    const QJsonObject data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();

    const QString id = data.value(QLatin1String("id")).toString();
    // An answer without an id skips the check of the user, and the rest of it is still used.
    if (!id.isEmpty()) {
        if (id.compare(account->davUser(), Qt::CaseInsensitive) != 0) {
            qCInfo(lcUserInfo) << "Authenticated with the wrong user! Please login with the account:" << account->prettyName();
            if (account->credentials()) {
                account->credentials()->askFromUser();
            }
            // Nothing of the reply is used. A connection check waiting for
            // this fetch waits for the prompt: its answer, or its
            // cancellation, replaces the check (see AccountState).
            return;
        }
        // Takes over the server's spelling, as the comparison ignores case: a stored "admin"
        // becomes "Admin" if the server writes it so.
        account->setDavUser(id);
    }

    const QString displayName = data.value(QLatin1String("display-name")).toString();
    if (!displayName.isEmpty()) {
        account->setDavDisplayName(displayName);
    }

    const QJsonObject quota = data.value(QLatin1String("quota")).toObject();
    // JSON numbers arrive as doubles, so fractions are cut off: 1536.7 becomes 1536. A missing
    // field gives 0.
    const qint64 used = qint64(std::trunc(quota.value(QLatin1String("used")).toDouble()));
    const qint64 total = qint64(std::trunc(quota.value(QLatin1String("quota")).toDouble()));
    // The null test makes the first answer report its quota even when both numbers are 0 and so
    // equal the initial values. For that, _lastInfoReceived must be set only after this block.
    if (_lastInfoReceived.isNull() || _lastQuotaUsedBytes != used || _lastQuotaTotalBytes != total) {
        _lastQuotaUsedBytes = used;
        _lastQuotaTotalBytes = total;
        Q_EMIT quotaUpdated(_lastQuotaTotalBytes, _lastQuotaUsedBytes);
    }

    startRestartTimer(refreshIntervalMsec);
    _lastInfoReceived = _clock->currentDateTimeUtc();

    // With an avatar to fetch, fetchedLastInfo waits for slotAvatarImage, so that its receivers
    // find the new picture in the account.
    if (_fetchAvatarImage && !account->isPublicShareLink()) {
        auto *job = new AvatarJob(account, account->davUser(), 128, this);
        job->setTimeout(requestTimeoutMsec);
        connect(job, &AvatarJob::avatarPixmap, this, &UserInfo::slotAvatarImage);
        job->start();
    } else {
        Q_EMIT fetchedLastInfo(this);
    }
}

void UserInfo::slotRequestFailed()
{
    // With the numbers back at 0, the next answer with a nonzero quota differs from them and is
    // reported again. _lastInfoReceived keeps the time of the last accepted answer.
    _lastQuotaTotalBytes = 0;
    _lastQuotaUsedBytes = 0;
    startRestartTimer(failedRequestRetryMsec);
}

void UserInfo::slotAvatarImage(const QImage &img)
{
    if (_accountState && _accountState->account()) {
        _accountState->account()->setAvatar(img);
    }
    // Emitted even if the account has gone meanwhile, so that a receiver waiting for the end of
    // the fetch is not left hanging.
    Q_EMIT fetchedLastInfo(this);
}

} // namespace FHX
