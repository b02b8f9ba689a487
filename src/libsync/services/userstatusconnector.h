#pragma once

#include "common/result.h"
#include "tessarinesynclib.h"

#include <QtCore/QList>
#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

namespace FHX {

// Which field of a ClearAt applies.
enum class ClearAtType : int {
    Period = 0,
    EndOf = 1,
    Timestamp = 2,
};

// When the server clears a status message.
struct TESSARINESYNC_EXPORT ClearAt
{
    ClearAtType type = ClearAtType::Period;
    // Timestamp: seconds since the Unix epoch.
    quint64 timestamp = 0;
    // Period: seconds from the moment the status is sent.
    qint32 period = 0;
    // EndOf: "day" or "week".
    QString endof;
};

// One user status: the online state and the message shown with it.
class TESSARINESYNC_EXPORT UserStatus
{
    Q_GADGET

    Q_PROPERTY(QString id MEMBER _id)
    Q_PROPERTY(QString message MEMBER _message)
    Q_PROPERTY(QString icon MEMBER _icon)
    Q_PROPERTY(OnlineStatus state MEMBER _state)

public:
    enum class OnlineStatus : quint8 {
        Online = 0,
        DoNotDisturb = 1,
        Away = 2,
        Busy = 3,
        Offline = 4,
        Invisible = 5,
    };
    Q_ENUM(OnlineStatus)

    UserStatus();
    UserStatus(const QString &id, const QString &message, const QString &icon, OnlineStatus state, bool messagePredefined,
        const Optional<ClearAt> &clearAt = {});

    // The id of a predefined status ("messageId" on the server).
    QString id() const;
    QString message() const;
    // An emoji.
    QString icon() const;
    OnlineStatus state() const;
    bool messagePredefined() const;
    // Empty: the server never clears the message.
    Optional<ClearAt> clearAt() const;

    void setId(const QString &id);
    void setMessage(const QString &message);
    void setIcon(const QString &icon);
    void setState(OnlineStatus state);
    void setMessagePredefined(bool value);
    void setClearAt(const Optional<ClearAt> &dateTime);

    // The themed image of the online state.
    QUrl stateIcon() const;

private:
    QString _id;
    QString _message;
    QString _icon;
    OnlineStatus _state = OnlineStatus::Online;
    bool _messagePredefined = false;
    Optional<ClearAt> _clearAt;
};

// How the program reads and changes the user status of one account. Each
// account makes a new one whenever its capabilities are set.
class TESSARINESYNC_EXPORT UserStatusConnector : public QObject
{
    Q_OBJECT

public:
    enum class Error {
        CouldNotFetchUserStatus = 0,
        CouldNotFetchPredefinedUserStatuses = 1,
        UserStatusNotSupported = 2,
        EmojisNotSupported = 3,
        CouldNotSetUserStatus = 4,
        CouldNotClearMessage = 5,
    };
    Q_ENUM(Error)

    explicit UserStatusConnector(QObject *parent = nullptr);
    ~UserStatusConnector() override;

    virtual void fetchUserStatus() = 0;
    virtual void fetchPredefinedStatuses() = 0;
    virtual void setUserStatus(const UserStatus &userStatus) = 0;
    virtual void clearMessage() = 0;
    // The last known status.
    virtual UserStatus userStatus() const = 0;
    virtual bool supportsBusyStatus() const = 0;

Q_SIGNALS:
    void userStatusFetched(const FHX::UserStatus &userStatus);
    void predefinedStatusesFetched(const QList<FHX::UserStatus> &statuses);
    void userStatusSet();
    void serverUserStatusChanged();
    void messageCleared();
    void error(FHX::UserStatusConnector::Error error);
};

} // namespace FHX

Q_DECLARE_METATYPE(FHX::UserStatus)
Q_DECLARE_METATYPE(FHX::ClearAt)
