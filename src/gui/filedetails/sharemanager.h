#pragma once

#include "filedetails/linkshare.h"
#include "filedetails/share.h"
#include "filedetails/usergroupshare.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QStringView>

namespace FHX {

class Folder;

// Tells the sync folders of the account that hold `path` (a server path) that
// it changed, so that its share state is fetched again soon.
void rediscoverSharedPath(const AccountPtr &account, QStringView path);

// The sync folder of the account that holds the server path `path`: of the
// folders that do, the one of the innermost server folder (the last one in
// the folder manager's order among equals); null when none does.
Folder *folderHoldingRemotePath(const AccountPtr &account, const QString &path);

// The gateway to the server's sharing API for one account: every operation
// starts one request chain and every answer leaves as a signal.
class ShareManager : public QObject
{
    Q_OBJECT

public:
    explicit ShareManager(AccountPtr account, QObject *parent = nullptr);

    void createLinkShare(const QString &path, const QString &name, const QString &password);
    void createSecureFileDropLinkShare(const QString &path, const QString &name, const QString &password);
    void createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
        Share::Permissions permissions, const QString &password = {});
    void createE2eeShareJob(const QString &fullRemotePath, const ShareePtr &sharee, Share::Permissions permissions,
        const QString &password = {});
    void fetchShares(const QString &path);
    void fetchSharedWithMe(const QString &path);

    QList<SharePtr> parseShares(const QJsonDocument &reply) const;

Q_SIGNALS:
    void shareCreated(const FHX::SharePtr &share);
    void linkShareCreated(const FHX::LinkSharePtr &share);
    void sharesFetched(const QList<FHX::SharePtr> &shares);
    void sharedWithMeFetched(const QList<FHX::SharePtr> &shares);
    void serverError(int code, const QString &message);
    void linkShareRequiresPassword(const QString &message);

private Q_SLOTS:
    void slotSharesFetched(const QJsonDocument &reply);
    void slotSharedWithMeFetched(const QJsonDocument &reply);
    void slotLinkShareCreated(const QJsonDocument &reply);
    void slotShareCreated(const QJsonDocument &reply);
    void slotOcsError(int statusCode, const QString &message);
    void slotCreateE2eeShareJobFinised(int statusCode, const QString &message);

private:
    QSharedPointer<LinkShare> parseLinkShare(const QJsonObject &data) const;
    QSharedPointer<UserGroupShare> parseUserGroupShare(const QJsonObject &data) const;
    SharePtr parseShare(const QJsonObject &data) const;

    AccountPtr _account;
};

} // namespace FHX

Q_DECLARE_METATYPE(FHX::LinkSharePtr)
