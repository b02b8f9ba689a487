#pragma once

#include "accounts/ocsjob.h"
#include "filedetails/share.h"

#include <QtCore/QDate>
#include <QtCore/QVariant>

namespace FHX {

// One request of the server's sharing API: lists, creates, changes or deletes
// shares. A change of one property hands the value it sent back with the
// reply, so that the share record stores it only once the server agreed.
class OcsShareJob : public OcsJob
{
    Q_OBJECT

public:
    explicit OcsShareJob(const AccountPtr &account);

    void getShares(const QString &path, const QMap<QString, QString> &params = {});
    void getSharedWithMe(const QString &path);
    void createLinkShare(const QString &path, const QString &name, const QString &password);
    void createSecureFileDropLinkShare(const QString &path, const QString &name, const QString &password);
    void createShare(const QString &path, Share::ShareType shareType, const QString &shareWith, Share::Permissions permissions,
        const QString &password = {});
    void deleteShare(const QString &shareId);
    void setExpireDate(const QString &shareId, const QDate &date);
    void setHideDownload(const QString &shareId, bool hideDownload);
    void setLabel(const QString &shareId, const QString &label);
    void setName(const QString &shareId, const QString &name);
    void setNote(const QString &shareId, const QString &note);
    void setPassword(const QString &shareId, const QString &password);
    void setPermissions(const QString &shareId, Share::Permissions permissions);

Q_SIGNALS:
    void shareJobFinished(const QJsonDocument &reply, const QVariant &value);

private Q_SLOTS:
    void jobDone(const QJsonDocument &reply);

private:
    void putOne(const QString &shareId, const QString &name, const QString &text, const QVariant &value);

    QVariant _value;
};

} // namespace FHX
