#pragma once

#include "account/accountfwd.h"
#include "core/syncfileitem.h"
#include "core/syncresult.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QMetaType>
#include <QtCore/QMimeType>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QVariantMap>

namespace FHX {

// One action a row offers: a server action (verb "POST", "DELETE", "WEB" ...),
// a chat reply ("REPLY") or a local one ("FIX_CONFLICT_LOCALLY" ...).
class ActivityLink
{
    Q_GADGET
    Q_PROPERTY(QString imageSource MEMBER imageSource)
    Q_PROPERTY(QString imageSourceHovered MEMBER imageSourceHovered)
    Q_PROPERTY(QString label MEMBER label)
    Q_PROPERTY(QString link MEMBER link)
    Q_PROPERTY(QByteArray verb MEMBER verb)
    Q_PROPERTY(bool primary MEMBER primary)

public:
    // One element of a server's "actions" array.
    static ActivityLink readAction(const QJsonObject &obj);

    QString imageSource;
    QString imageSourceHovered;
    QString label;
    QString link;
    QByteArray verb;
    bool primary = false;
};

// A file preview of a row: a server thumbnail, or a generic file-type icon.
class PreviewData
{
    Q_GADGET
    Q_PROPERTY(QString source MEMBER source)
    Q_PROPERTY(QString link MEMBER link)
    Q_PROPERTY(QString mimeType MEMBER mimeType)
    Q_PROPERTY(int fileId MEMBER fileId)
    Q_PROPERTY(QString view MEMBER view)
    Q_PROPERTY(bool isMimeTypeIcon MEMBER isMimeTypeIcon)
    Q_PROPERTY(QString filename MEMBER filename)

public:
    QString source;
    QString link;
    QString mimeType;
    int fileId = 0;
    QString view;
    bool isMimeTypeIcon = false;
    QString filename;
};

// The chat side of a chat or call notification.
class ParloNotificationData
{
    Q_GADGET
    Q_PROPERTY(QString conversationToken MEMBER conversationToken)
    Q_PROPERTY(QString messageId MEMBER messageId)
    Q_PROPERTY(QString messageSent MEMBER messageSent)
    Q_PROPERTY(QString userAvatar MEMBER userAvatar)

public:
    QString conversationToken;
    QString messageId;
    QString messageSent;
    QString userAvatar;

    friend bool operator==(const ParloNotificationData &, const ParloNotificationData &) = default;
};

// One placeholder value of an activity's rich subject
// (Activity::RichSubjectParameter).
class ActivityRichSubjectParameter
{
    Q_GADGET
    Q_PROPERTY(QString type MEMBER type)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString path MEMBER path)
    Q_PROPERTY(QUrl link MEMBER link)

public:
    QString type;
    QString id;
    QString name;
    QString path;
    QUrl link;
};

// One row of the tray's activity list: a server activity or notification, a
// sync error, a synced file or a placeholder row. Two records are the same row
// when their type, id and account name are equal.
class Activity
{
    Q_GADGET
    Q_PROPERTY(FHX::Activity::Type type MEMBER type)
    Q_PROPERTY(FHX::ParloNotificationData parloNotificationData MEMBER parloNotificationData)
    Q_PROPERTY(QVariantMap subjectRichParameters MEMBER subjectRichParameters)

public:
    enum Type {
        DummyFetchingActivityType = 0,
        OpenSettingsNotificationType = 1,
        NotificationType = 2,
        SyncResultType = 3,
        SyncFileItemType = 4,
        ActivityType = 5,
        DummyMoreActivitiesAvailableType = 6,
    };
    Q_ENUM(Type)

    // One placeholder value of a rich subject.
    using RichSubjectParameter = ActivityRichSubjectParameter;

    // One element of the server's activity (or notification) list.
    static Activity readServerActivity(const QJsonObject &json, const AccountPtr &account);
    // The server path of the generic icon of a file type.
    static QString fileTypeIconPath(const QMimeType &mimeType);

    Type type = ActivityType;
    qint64 id = 0;
    QString fileAction;
    int objectId = 0;
    ParloNotificationData parloNotificationData;
    QString objectType;
    QString objectName;
    QString subject;
    QString subjectRich;
    QVariantMap subjectRichParameters;
    QString subjectDisplay;
    QString message;
    QString folder;
    QString file;
    QString renamedFile;
    QUrl link;
    QDateTime dateTime;
    // When a sync problem's row goes: -1 when the next run looks at its file
    // again, 0 never, else at that time (milliseconds since the epoch).
    qint64 expireAtMsecs = -1;
    QString accName;
    QString icon;
    bool isCurrentUserFileActivity = false;
    QList<PreviewData> previews;
    SyncFileItem::Status syncFileItemStatus = SyncFileItem::NoStatus;
    SyncResult::Status syncResultStatus = SyncResult::Undefined;
    QList<ActivityLink> links;
    bool shouldNotify = true;
};

// Same row: type, id and account name.
bool operator==(const Activity &rhs, const Activity &lhs);
// Newest first.
bool operator<(const Activity &rhs, const Activity &lhs);

using ActivityList = QList<Activity>;

// A link text of the server made absolute against the account's URL: a
// server-relative link takes its scheme and host, a link without a port its
// port. Empty for a text that is no URL.
QUrl resolveServerLink(const QUrl &accountUrl, const QString &link);

} // namespace FHX

Q_DECLARE_METATYPE(FHX::Activity)
Q_DECLARE_METATYPE(FHX::ActivityList)
Q_DECLARE_METATYPE(FHX::ActivityLink)
Q_DECLARE_METATYPE(FHX::PreviewData)
Q_DECLARE_METATYPE(FHX::ParloNotificationData)
Q_DECLARE_METATYPE(FHX::ActivityRichSubjectParameter)
