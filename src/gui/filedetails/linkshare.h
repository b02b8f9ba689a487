/*
 * Adds to a share what belongs to a public link: its address, token, name, note, label, expiry
 * date and download flag. Reads come straight from the fields, while writes go through slots that
 * start a server request. A property therefore keeps its old value until the private slot for that
 * request has run and the notify signal fires.
 */
#pragma once

#include "filedetails/share.h"

#include <QtCore/QDate>
#include <QtCore/QUrl>

namespace FHX {

// A public link to a file or folder.
class LinkShare : public Share
{
    Q_OBJECT
    Q_PROPERTY(QUrl link READ getLink CONSTANT)
    Q_PROPERTY(QUrl directDownloadLink READ getDirectDownloadLink CONSTANT)
    Q_PROPERTY(bool publicCanUpload READ getPublicUpload CONSTANT)
    Q_PROPERTY(bool publicCanReadDirectory READ getShowFileListing CONSTANT)
    Q_PROPERTY(QString name READ getName WRITE setName NOTIFY nameSet)
    Q_PROPERTY(QString note READ getNote WRITE setNote NOTIFY noteSet)
    Q_PROPERTY(QString label READ getLabel WRITE setLabel NOTIFY labelSet)
    Q_PROPERTY(bool hideDownload READ getHideDownload WRITE setHideDownload NOTIFY hideDownloadSet)
    Q_PROPERTY(QDate expireDate READ getExpireDate WRITE setExpireDate NOTIFY expireDateSet)
    Q_PROPERTY(QString token READ getToken CONSTANT)

public:
    // Takes the state of the link as already known; constructing the object sends no request.
    LinkShare(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
        const QString &ownerDisplayName, const QString &path, const QString &name, const QString &token,
        Permissions permissions, bool isPasswordSet, const QUrl &url, const QDate &expireDate, const QString &note,
        const QString &label, bool hideDownload);

    QUrl getLink() const { return _url; }
    // Built from the link on each call, so there is no second URL to keep in step.
    QUrl getDirectDownloadLink() const;
    // Tests the create bit: permissions of 5 (read 1 + create 4) give true, 17 (read 1 + share 16)
    // give false.
    bool getPublicUpload() const { return _permissions & SharePermissionCreate; }
    bool getShowFileListing() const { return _permissions & SharePermissionRead; }
    QString getName() const { return _name; }
    QString getNote() const { return _note; }
    QString getLabel() const { return _label; }
    bool getHideDownload() const { return _hideDownload; }
    QDate getExpireDate() const { return _expireDate; }
    QString getToken() const { return _token; }

public Q_SLOTS:
    // Returns before the server has answered; getName() changes just ahead of nameSet.
    void setName(const QString &name);
    void setNote(const QString &note);
    void setExpireDate(const QDate &expireDate);
    void setLabel(const QString &label);
    void setHideDownload(bool hideDownload);

Q_SIGNALS:
    // The matching signal for the download flag, hideDownloadSet, is inherited from Share.
    void expireDateSet();
    void noteSet();
    void nameSet();
    void labelSet();

private Q_SLOTS:
    void slotNoteSet(const QJsonDocument &reply, const QVariant &value);
    void slotExpireDateSet(const QJsonDocument &reply, const QVariant &value);
    void slotNameSet(const QJsonDocument &reply, const QVariant &value);
    void slotLabelSet(const QJsonDocument &reply, const QVariant &value);
    void slotHideDownloadSet(const QJsonDocument &reply, const QVariant &value);

private:
    // Naming the class here also declares it in the FHX namespace, so this header needs no include
    // for the job.
    class OcsShareJob *newJob();

    QString _name;
    QString _token;
    QString _note;
    QDate _expireDate;
    QUrl _url;
    QString _label;
    // Has no default value; the constructor has to set it.
    bool _hideDownload;
};

using LinkSharePtr = QSharedPointer<LinkShare>;

} // namespace FHX
