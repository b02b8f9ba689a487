#include "account/account.h"

#include "account/accountservicesfactory.h"
#include "account/directeditor.h"
#include "account/jsonapijob.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>

namespace FHX {

// --- server services ---

PushNotifications *Account::pushNotifications() const
{
    return _pushNotifications;
}

void Account::setPushNotificationsReconnectInterval(int interval)
{
    _pushNotificationsReconnectTimer.setInterval(interval);
}

void Account::trySetupPushNotifications()
{
    _pushNotificationsReconnectTimer.stop();

    if (!_capabilities.availablePushNotifications()) {
        return;
    }

    qCInfo(lcAccount) << "Try to setup push notifications";

    auto *factory = servicesFactory();
    if (!factory) {
        return;
    }

    if (!_pushNotifications) {
        const auto enablePushNotifications = [this] {
            _pushNotificationsReconnectTimer.stop();
            Q_EMIT pushNotificationsReady(sharedFromThis());
        };

        // Called when authentication failed or the connection was lost.
        const auto disablePushNotifications = [this](bool wasReady) {
            qCInfo(lcAccount) << "Disable push notifications object because authentication failed or connection lost";
            if (!_pushNotifications) {
                return;
            }
            if (!wasReady) {
                Q_EMIT pushNotificationsDisabled(sharedFromThis());
            }
            if (!_pushNotificationsReconnectTimer.isActive()) {
                _pushNotificationsReconnectTimer.start();
            }
        };
        _pushNotifications = factory->createPushNotifications(this, enablePushNotifications, disablePushNotifications);
    }

    // Also while push runs: a capabilities or credentials update logs in anew.
    factory->setupPushNotifications(_pushNotifications);
}

void Account::trySetupClientStatusReporting()
{
    if (!_capabilities.isClientStatusReportingEnabled()) {
        _clientStatusReporting.reset();
        return;
    }
    auto *factory = servicesFactory();
    if (!_clientStatusReporting && factory) {
        _clientStatusReporting = factory->createClientStatusReporting(this);
    }
}

void Account::reportClientStatus(const ClientStatusReportingStatus status) const
{
    // Only made while a factory is registered.
    if (_clientStatusReporting) {
        servicesFactory()->reportClientStatus(*_clientStatusReporting, status);
    }
}

void Account::setupUserStatusConnector()
{
    // A new connector reads the capabilities it is built with; the previous
    // one goes once its last holder lets go of it, and speaks no more for the
    // account. Deletion goes through the event loop: the last holder of the
    // account may be one of the connector's own jobs, being deleted right then.
    auto *factory = servicesFactory();
    if (!factory) {
        return;
    }
    if (_userStatusConnector) {
        factory->detachUserStatusConnector(_userStatusConnector.get(), this);
    }
    _userStatusConnector = factory->createUserStatusConnector(sharedFromThis());
    factory->fetchUserStatus(_userStatusConnector.get());
}

std::shared_ptr<UserStatusConnector> Account::userStatusConnector() const
{
    return _userStatusConnector;
}

// --- direct editors ---

void Account::fetchDirectEditors(const QUrl &directEditingURL, const QString &directEditingETag)
{
    if (directEditingURL.isEmpty() || directEditingETag.isEmpty()) {
        return;
    }
    // The capabilities' URL only says that the server has the list; the
    // request goes to the fixed OCS path below the account's URL.
    auto *job = new JsonApiJob(sharedFromThis(), QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing"));
    connect(job, &JsonApiJob::jsonReceived, this, &Account::slotDirectEditingRecieved);
    job->start();
}

void Account::slotDirectEditingRecieved(const QJsonDocument &json)
{
    const QJsonObject data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
    const QJsonObject editors = data.value(QLatin1String("editors")).toObject();

    const auto toLatin1List = [](const QJsonArray &array) {
        QList<QByteArray> list;
        for (const QJsonValue &value : array) {
            list.append(value.toString().toLatin1());
        }
        return list;
    };

    for (auto it = editors.constBegin(); it != editors.constEnd(); ++it) {
        const QJsonObject editor = it.value().toObject();
        const QString id = editor.value(QLatin1String("id")).toString();
        const QString name = editor.value(QLatin1String("name")).toString();
        if (id.isEmpty() || name.isEmpty()) {
            continue;
        }
        // A repeated reply for the same capabilities adds nothing new: the
        // editor that came first answers the look-ups anyway.
        const bool known = std::any_of(_directEditors.cbegin(), _directEditors.cend(), [&id](const QPointer<DirectEditor> &existing) {
            return existing && existing->id() == id;
        });
        if (known) {
            continue;
        }

        auto *directEditor = new DirectEditor(id, name, this);
        for (const QByteArray &mimeType : toLatin1List(editor.value(QLatin1String("mimetypes")).toArray())) {
            directEditor->addMimetype(mimeType);
        }
        for (const QByteArray &mimeType : toLatin1List(editor.value(QLatin1String("optionalMimetypes")).toArray())) {
            directEditor->addOptionalMimetype(mimeType);
        }
        _directEditors.append(directEditor);
        _capabilities.addDirectEditor(directEditor);
    }
}

void Account::releaseDirectEditors()
{
    // Later, not at once: a caller may still hold an editor it looked up.
    for (const QPointer<DirectEditor> &editor : std::as_const(_directEditors)) {
        if (editor) {
            editor->deleteLater();
        }
    }
    _directEditors.clear();
}

} // namespace FHX
