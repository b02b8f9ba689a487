#pragma once

#include "accounts/connectionclock.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonDocument>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QImage>

#include <memory>

namespace FHX {

class AccountState;
class JsonApiJob;

// Keeps one account's user record fresh while somebody needs it: asks the
// server for the user's id, display name and quota, writes them into the
// account, reports the quota, optionally fetches the avatar, and asks again
// 30 seconds after each answer while fetching is enabled. Every fetch ends
// with fetchedLastInfo, whatever the server answered.
class UserInfo : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 refreshIntervalMsec = 30000;
    static constexpr qint64 failedRequestRetryMsec = 5000;
    static constexpr qint64 requestTimeoutMsec = 20000;

    UserInfo(AccountState *accountState, bool allowDisconnectedAccountState, bool fetchAvatarImage, QObject *parent = nullptr);

    void setEnabled(bool enabled);
    bool canFetch() const;

    // The account state's clock unless set.
    void setClock(std::shared_ptr<ConnectionClock> clock);
    // When the restart timer runs: its remaining milliseconds, else -1.
    qint64 restartTimerRemainingMsec() const;

public Q_SLOTS:
    void slotFetchInfo();

Q_SIGNALS:
    void quotaUpdated(qlonglong total, qlonglong used);
    void fetchedLastInfo(FHX::UserInfo *userInfo);

private Q_SLOTS:
    void slotUpdateLastInfo(const QJsonDocument &json);
    void slotAccountStateChanged();
    void slotRequestFailed();
    void slotAvatarImage(const QImage &img);

private:
    void startRestartTimer(qint64 msec);

    QPointer<AccountState> _accountState;
    bool _allowDisconnectedAccountState;
    bool _fetchAvatarImage;
    qint64 _lastQuotaTotalBytes = 0;
    qint64 _lastQuotaUsedBytes = 0;
    QTimer _jobRestartTimer;
    QDateTime _lastInfoReceived;
    bool _enabled = false;
    QPointer<JsonApiJob> _job;
    std::shared_ptr<ConnectionClock> _clock;
};

} // namespace FHX
