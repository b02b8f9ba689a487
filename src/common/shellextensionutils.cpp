#include "shellextensionutils.h"

#include "platform/localendpoint.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>

namespace FHX::VfsShellExtensions {

Q_LOGGING_CATEGORY(lcShellExtensionUtils, "stratovel.gui.shellextensionutils", QtInfoMsg)

QString localServerName(const QString &appName)
{
    return appName + QStringLiteral(":VfsShellExtensionsServer");
}

QString defaultLocalServerName()
{
    return localServerName(QStringLiteral("Tessarine"));
}

QString serverEndpointPath()
{
    // A socket name in the private folder; the application name is already
    // part of that folder's name.
    return Platform::localEndpointPath(QStringLiteral("VfsShellExtensionsServer"));
}

QByteArray Protocol::encodeMessage(const QVariantMap &message)
{
    QVariantMap copy = message;
    copy.insert(QStringLiteral("version"), QString::fromLatin1(version));
    return QJsonDocument(QJsonObject::fromVariantMap(copy)).toJson(QJsonDocument::Compact);
}

bool Protocol::validateProtocolVersion(const QVariantMap &message)
{
    const QVariant received = message.value(QStringLiteral("version"));
    // Only the string: a number 2.0 is another protocol's version.
    const bool valid = received.typeId() == QMetaType::QString && received.toString() == QLatin1String(version);
    if (!valid) {
        qCWarning(lcShellExtensionUtils) << "Invalid shell extensions IPC protocol: " << received << " vs " << version;
    }
    return valid;
}

} // namespace FHX::VfsShellExtensions
