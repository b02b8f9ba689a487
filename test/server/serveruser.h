#pragma once

#include "filetree.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <memory>

namespace FHX::Emulator {

class ServerState;

// An account on the server: login, passwords, quota and files.
class ServerUser
{
public:
    // Quota value of a user without a limit.
    static constexpr qint64 unlimitedQuota = -3;

    ServerUser(ServerState *state, const QString &id, const QByteArray &password, const QString &diskRoot);

    QString id;
    QString displayName;
    QString email;
    QByteArray password;
    QList<QByteArray> appPasswords;
    // Bytes; unlimitedQuota for none.
    qint64 quota = unlimitedQuota;
    // While false, WebDAV refuses the user until the terms of service are signed.
    bool termsSigned = true;
    // The id the user endpoint reports; empty: the user's own. Another id
    // plays a login that belongs to another user.
    QString reportedId;

    FileTree &files() { return *_files; }
    const FileTree &files() const { return *_files; }

    // Free bytes; unlimitedQuota when there is no limit.
    qint64 quotaAvailable() const;
    // Accepts the main password or any app password; tells which app password matched.
    bool checkPassword(const QByteArray &candidate, QByteArray *appPasswordUsed) const;

private:
    std::unique_ptr<FileTree> _files;
};

} // namespace FHX::Emulator
