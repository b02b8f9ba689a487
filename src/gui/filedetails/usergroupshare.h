/*
 * Extends Share with a note and an expiry date, both exposed as properties whose write is
 * asynchronous. A getter called right after its setter still returns the old value; the new one is
 * there when noteSet or expireDateSet arrives.
 */
#pragma once

#include "filedetails/share.h"

#include <QtCore/QDate>

namespace FHX {

// A share with a user, a group, a mail address, a user of another server or a
// conversation.
class UserGroupShare : public Share
{
    Q_OBJECT
    Q_PROPERTY(QString note READ getNote WRITE setNote NOTIFY noteSet)
    Q_PROPERTY(QDate expireDate READ getExpireDate WRITE setExpireDate NOTIFY expireDateSet)

public:
    UserGroupShare(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
        const QString &ownerDisplayName, const QString &path, ShareType shareType, bool isPasswordSet,
        Permissions permissions, ShareePtr shareWith, const QDate &expireDate, const QString &note);

    QString getNote() const { return _note; }
    QDate getExpireDate() const { return _expireDate; }

public Q_SLOTS:
    void setNote(const QString &note);
    void setExpireDate(const QDate &expireDate);

Q_SIGNALS:
    void noteSet();
    // Carries no code or message; the note is unchanged when it fires.
    void noteSetError();
    void expireDateSet();

private Q_SLOTS:
    void slotNoteSet(const QJsonDocument &reply, const QVariant &value);
    void slotExpireDateSet(const QJsonDocument &reply, const QVariant &value);

private:
    QString _note;
    // Also what setExpireDate compares against to decide whether a request is needed.
    QDate _expireDate;
};

using UserGroupSharePtr = QSharedPointer<UserGroupShare>;

} // namespace FHX
