/*
 * Declares the model behind the user-status page, which binds to its properties and calls its
 * slots. A user index or a ready connector has to be given before anything is loaded or sent.
 * Property setters and slots work on a local draft, and the change signals tell the page to read
 * it again. Several properties share one signal, so a change of the message also makes the page
 * re-read the emoji and the online status.
 */
#pragma once

#include "services/userstatusconnector.h"

#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <QtCore/QVariantList>

#include <memory>

namespace FHX {

// Only declared here, although a unique_ptr below owns one. The destructor and constructors must
// therefore stay in the source file, where the type is complete.
class DateTimeProvider;

// What the tray's user-status page edits for one account: the online status,
// the message with its emoji, when the message clears, and the server's
// predefined messages. The account's user-status connector does every request;
// this model reacts to its answers.
class UserStatusSelectorModel : public QObject
{
    Q_OBJECT

    Q_PROPERTY(int userIndex READ userIndex WRITE setUserIndex NOTIFY userIndexChanged)
    Q_PROPERTY(QString userStatusMessage READ userStatusMessage WRITE setUserStatusMessage NOTIFY userStatusChanged)
    Q_PROPERTY(QString userStatusEmoji READ userStatusEmoji WRITE setUserStatusEmoji NOTIFY userStatusChanged)
    Q_PROPERTY(FHX::UserStatus::OnlineStatus onlineStatus READ onlineStatus WRITE setOnlineStatus NOTIFY userStatusChanged)
    Q_PROPERTY(QList<FHX::UserStatus> predefinedStatuses READ predefinedStatuses NOTIFY predefinedStatusesChanged)
    Q_PROPERTY(QVariantList clearStageTypes READ clearStageTypes CONSTANT)
    Q_PROPERTY(QString clearAtDisplayString READ clearAtDisplayString NOTIFY clearAtDisplayStringChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool busyStatusSupported READ busyStatusSupported NOTIFY busyStatusSupportedChanged)
    Q_PROPERTY(QUrl onlineIcon READ onlineIcon CONSTANT)
    Q_PROPERTY(QUrl awayIcon READ awayIcon CONSTANT)
    Q_PROPERTY(QUrl dndIcon READ dndIcon CONSTANT)
    Q_PROPERTY(QUrl busyIcon READ busyIcon CONSTANT)
    Q_PROPERTY(QUrl invisibleIcon READ invisibleIcon CONSTANT)

public:
    // The choices offered for when the message clears. A new value also needs a text in
    // clearStageTypeText, a case in setClearAt and an entry in _clearStages.
    enum class ClearStageType {
        DontClear = 0,
        HalfHour = 1,
        OneHour = 2,
        FourHour = 3,
        Today = 4,
        Week = 5,
    };
    Q_ENUM(ClearStageType)

    explicit UserStatusSelectorModel(QObject *parent = nullptr);
    // Takes the clock; loads at once.
    UserStatusSelectorModel(std::shared_ptr<UserStatusConnector> userStatusConnector,
        std::unique_ptr<DateTimeProvider> dateTimeProvider, QObject *parent = nullptr);
    ~UserStatusSelectorModel() override;

    int userIndex() const;
    QString userStatusMessage() const;
    // Edits the draft only; setUserStatus sends it.
    void setUserStatusMessage(const QString &message);
    QString userStatusEmoji() const;
    void setUserStatusEmoji(const QString &emoji);
    UserStatus::OnlineStatus onlineStatus() const;
    // Sends the new online status at once.
    void setOnlineStatus(UserStatus::OnlineStatus status);
    QList<UserStatus> predefinedStatuses() const;
    QVariantList clearStageTypes() const;
    QString clearAtDisplayString() const;
    QString errorMessage() const;
    bool busyStatusSupported() const;
    QUrl onlineIcon() const;
    QUrl awayIcon() const;
    QUrl dndIcon() const;
    QUrl busyIcon() const;
    QUrl invisibleIcon() const;

    // The same wording as clearAtDisplayString, but for a given status, such as one of the
    // predefined ones, instead of the draft.
    Q_INVOKABLE QString clearAtReadable(const FHX::UserStatus &status) const;

public Q_SLOTS:
    void setUserIndex(int userIndex);
    void setUserStatus();
    void clearUserStatus();
    // The type is written with its full scope because Qt's meta-object system matches parameter
    // types by name.
    void setClearAt(FHX::UserStatusSelectorModel::ClearStageType clearStageType);
    void setPredefinedStatus(const FHX::UserStatus &predefinedStatus);

Q_SIGNALS:
    void userIndexChanged();
    void errorMessageChanged();
    void busyStatusSupportedChanged();
    void userStatusChanged();
    void clearAtDisplayStringChanged();
    void predefinedStatusesChanged();
    // Emitted when the connector reports that the status was set or the message cleared, and not
    // on an error.
    void finished();

private:
    void init();
    void onError(UserStatusConnector::Error error);
    void onUserStatusFetched(const UserStatus &userStatus);
    void onPredefinedStatusesFetched(const QList<UserStatus> &statuses);
    void disconnectConnector();
    QString clearAtText(const Optional<ClearAt> &clearAt) const;
    QString durationText(qint64 seconds) const;
    static QString clearStageTypeText(ClearStageType type);

    // Stays -1 until setUserIndex accepts an index, also when a connector was passed to the
    // constructor.
    int _userIndex = -1;
    // Empty until a user with a connector is chosen; the methods that send check for that first.
    std::shared_ptr<UserStatusConnector> _userStatusConnector;
    QList<UserStatus> _predefinedStatuses;
    // The draft: last fetched status plus the edits made since.
    UserStatus _userStatus;
    std::unique_ptr<DateTimeProvider> _dateTimeProvider;
    QString _errorMessage;
    // The order here is the order on the page. The list is not changed after construction, which
    // is why clearStageTypes can be a constant property.
    QList<ClearStageType> _clearStages = {ClearStageType::DontClear, ClearStageType::HalfHour, ClearStageType::OneHour,
        ClearStageType::FourHour, ClearStageType::Today, ClearStageType::Week};
    // The connections to the current connector only; emptied before another one is taken.
    QList<QMetaObject::Connection> _connections;
};

} // namespace FHX
