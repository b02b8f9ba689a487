#pragma once

// Accounts of the tray's tests: known to the account manager (rows find
// their account by its display name), talking to the server emulator over
// loopback HTTPS, and connected by a real connection check.

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"

#include "accountfixture.h"
#include "connectionfixture.h"

#include <QtCore/QJsonObject>

namespace TrayFixture {

// Adds the account of `user` (password "secret") to the account manager; the
// account state starts its connection check at once.
inline FHX::AccountState *addAccount(FHX::Emulator::ServerEmulator &server, const QUrl &url, const QString &user,
    const std::shared_ptr<FHX::ConnectionClock> &clock = {})
{
    FHX::AccountPtr account = FHX::AccountManager::createAccount();
    AccountFixture::setUpAccount(*account, server, url, user, QStringLiteral("secret"));
    FHX::AccountState *state = FHX::AccountManager::instance()->addAccount(account);
    if (clock) {
        state->setClock(clock);
    }
    return state;
}

// A server activity as the activity app writes it.
inline QJsonObject activity(qint64 id, const QDateTime &time, const QString &objectName = QStringLiteral("/a.txt"))
{
    return QJsonObject{
        {QStringLiteral("activity_id"), id},
        {QStringLiteral("type"), QStringLiteral("file_changed")},
        {QStringLiteral("user"), QStringLiteral("bob")},
        {QStringLiteral("object_type"), QStringLiteral("files")},
        {QStringLiteral("object_id"), int(id)},
        {QStringLiteral("object_name"), objectName},
        {QStringLiteral("subject"), QStringLiteral("bob changed %1").arg(objectName)},
        {QStringLiteral("link"), QStringLiteral("{server}/index.php/apps/files/?dir=/")},
        {QStringLiteral("datetime"), time.toString(Qt::ISODate)},
    };
}

} // namespace TrayFixture
