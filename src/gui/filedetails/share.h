/*
 * Holds the record of a share together with the slots that change it on the server. Identity
 * fields such as id, path and type are fixed at construction, while permissions and the password
 * flag follow the server's answers. Callers invoke a slot and then wait for its signal or for an
 * error signal; reading a getter straight after the call still gives the old value. Subclasses
 * build on the protected fields and error slot to add requests of their own.
 */
#pragma once

#include "account/accountfwd.h"
#include "filedetails/sharee.h"

#include <QtCore/QFlags>
#include <QtCore/QJsonDocument>
#include <QtCore/QObject>
#include <QtCore/QSharedPointer>
#include <QtCore/QString>
#include <QtCore/QVariant>

namespace FHX {

// The permission bits of a share, as the sharing API writes them.
enum SharePermission {
    // Each permission is one bit, so they combine by OR and are tested by AND.
    SharePermissionRead = 1,
    SharePermissionUpdate = 2,
    SharePermissionCreate = 4,
    SharePermissionDelete = 8,
    SharePermissionShare = 16,
    // The sum of the five bits: 1 + 2 + 4 + 8 + 16. A new bit has to be added here too.
    SharePermissionAll = 31,
};
using SharePermissions = QFlags<SharePermission>;

// One share of a file or folder on the server. A live handle: each change is
// one request, and the record changes only once the server answered.
class Share : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString path READ path CONSTANT)
    Q_PROPERTY(QString id READ getId CONSTANT)
    Q_PROPERTY(QString uidOwner READ getUidOwner CONSTANT)
    Q_PROPERTY(QString ownerDisplayName READ getOwnerDisplayName CONSTANT)
    Q_PROPERTY(ShareType shareType READ getShareType CONSTANT)
    Q_PROPERTY(FHX::ShareePtr shareWith READ getShareWith CONSTANT)
    Q_PROPERTY(int permissions READ permissionsValue WRITE setPermissionsValue NOTIFY permissionsSet)
    Q_PROPERTY(bool isPasswordSet READ isPasswordSet NOTIFY passwordSet)

public:
    // The API's share types; the negative ones are rows the share model makes up.
    enum ShareType {
        // Negative numbers cannot collide with the types the API uses, which start at 0.
        TypeSecureFileDropPlaceholderLink = -3,
        TypeInternalLink = -2,
        TypePlaceholderLink = -1,
        TypeUser = 0,
        TypeGroup = 1,
        TypeLink = 3,
        TypeEmail = 4,
        TypeRemote = 6,
        TypeTeam = 7,
        TypeRoom = 10,
    };
    Q_ENUM(ShareType)

    using Permissions = SharePermissions;

    // The defaults describe a read-only share without a password or a sharee.
    Share(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
        const QString &ownerDisplayName, const QString &path, ShareType shareType, bool isPasswordSet = false,
        Permissions permissions = SharePermissionRead, ShareePtr shareWith = {});

    AccountPtr account() const { return _account; }
    QString path() const { return _path; }
    QString getId() const { return _id; }
    QString getUidOwner() const { return _uidOwner; }
    QString uidFileOwner() const { return _uidFileOwner; }
    QString getOwnerDisplayName() const { return _ownerDisplayName; }
    ShareType getShareType() const { return _shareType; }
    // Null for a share without a sharee, such as a public link, so check it before use.
    ShareePtr getShareWith() const { return _shareWith; }
    Permissions getPermissions() const { return _permissions; }
    bool isPasswordSet() const { return _isPasswordSet; }

    static bool isUserGroupShareType(ShareType type);

public Q_SLOTS:
    void deleteShare();
    void setPermissions(Permissions permissions);
    void setPassword(const QString &password);

Q_SIGNALS:
    // Fires when the server has accepted the change and the stored bits are already updated.
    void permissionsSet();
    void shareDeleted();
    void serverError(int code, const QString &message);
    void passwordSet();
    void hideDownloadSet();
    void passwordSetError(int statusCode, const QString &message);

protected Q_SLOTS:
    // Protected so that subclasses can connect their own jobs to the same error path.
    void slotOcsError(int statusCode, const QString &message);
    void slotPasswordSet(const QJsonDocument &reply, const QVariant &value);
    void slotSetPasswordError(int statusCode, const QString &message);

private Q_SLOTS:
    void slotDeleted();
    void slotPermissionsSet(const QJsonDocument &reply, const QVariant &value);

protected:
    // Reads the expiry date the server stored; `sent` when it named none.
    static QDate expireDateFromReply(const QJsonDocument &reply, const QVariant &sent);

    AccountPtr _account;
    QString _id;
    QString _uidOwner;
    QString _uidFileOwner;
    QString _ownerDisplayName;
    QString _path;
    ShareType _shareType;
    bool _isPasswordSet;
    Permissions _permissions;
    ShareePtr _shareWith;

private:
    // The property is a plain int, so these two convert between it and the flags.
    int permissionsValue() const { return int(_permissions); }
    // Writing the property starts a server request, just like calling setPermissions.
    void setPermissionsValue(int value) { setPermissions(Permissions(value)); }
};

using SharePtr = QSharedPointer<Share>;

} // namespace FHX

// Lets a SharePtr travel inside a QVariant, for instance as the value of a model role.
Q_DECLARE_METATYPE(FHX::SharePtr)
