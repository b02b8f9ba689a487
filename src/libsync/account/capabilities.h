#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QFlags>
#include <QtCore/QList>
#include <QtCore/QLoggingCategory>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtCore/QVariantMap>
#include <QtGui/QColor>

class QMimeType;

namespace FHX {

class DirectEditor;

TESSARINESYNC_EXPORT const QLoggingCategory &lcServerCapabilities();

// The kinds of push notification a server offers; the empty set means none.
enum class PushNotificationType {
    Files = 1,
    Activities = 2,
    Notifications = 4,
};
Q_DECLARE_FLAGS(PushNotificationTypes, PushNotificationType)

// The typed view of what an account's server announces about itself. The map
// is the "capabilities" object of the server's reply, as nested variant maps;
// every accessor reads it afresh, and a missing or oddly typed entry reads as
// the accessor's default. Cheap to copy: copies share the map.
class TESSARINESYNC_EXPORT Capabilities
{
public:
    Capabilities(const QVariantMap &capabilities);

    // True when the server announced anything at all.
    bool isValid() const;

    // --- sharing ---
    bool shareAPI() const;
    bool sharePublicLink() const;
    bool sharePublicLinkAllowUpload() const;
    bool sharePublicLinkSupportsUploadOnly() const;
    bool sharePublicLinkAskOptionalPassword() const;
    bool sharePublicLinkEnforcePassword() const;
    bool sharePublicLinkEnforceExpireDate() const;
    int sharePublicLinkExpireDateDays() const;
    bool shareInternalEnforceExpireDate() const;
    int shareInternalExpireDateDays() const;
    bool shareRemoteEnforceExpireDate() const;
    int shareRemoteExpireDateDays() const;
    bool sharePublicLinkMultiple() const;
    bool shareResharing() const;
    int shareDefaultPermissions() const;
    bool shareEmailPasswordEnabled() const;
    bool shareEmailPasswordEnforced() const;

    // --- transfers and checksums ---
    // FERNHOLD_CHUNKING_NG "0" or "1" overrides the server (read once per process).
    bool chunkingNg() const;
    bool chunkingParallelUploadDisabled() const;
    qint64 maxChunkSize() const;
    int maxConcurrentChunkUploads() const;
    QList<int> httpErrorCodesThatResetFailingChunkedUploads() const;
    bool bulkUpload() const;
    QList<QByteArray> supportedChecksumTypes() const;
    // FERNHOLD_CONTENT_CHECKSUM_TYPE, when set, overrides the server.
    QByteArray preferredUploadChecksumType() const;
    // The checksum to compute for uploads; empty for none.
    QByteArray uploadChecksumType() const;
    // FERNHOLD_UPLOAD_CONFLICT_FILES, when set, overrides the server (read once per process).
    bool uploadConflictFiles() const;

    // --- files ---
    bool filesLockAvailable() const;
    bool filesLockTypeAvailable() const;
    bool privateLinkPropertyAvailable() const;
    QString invalidFilenameRegex() const;
    QStringList blacklistedFiles() const;
    QStringList forbiddenFilenames() const;
    QStringList forbiddenFilenameBasenames() const;
    QStringList forbiddenFilenameCharacters() const;
    QStringList forbiddenFilenameExtensions() const;

    // --- end-to-end encryption ---
    bool clientSideEncryptionAvailable() const;
    double clientSideEncryptionVersion() const;

    // --- apps and services ---
    bool userStatus() const;
    bool userStatusSupportsBusy() const;
    bool userStatusSupportsEmoji() const;
    bool hasActivities() const;
    bool notificationsAvailable() const;
    bool groupFoldersAvailable() const;
    bool svAssistantEnabled() const;
    bool isClientStatusReportingEnabled() const;
    bool serverHasValidSubscription() const;
    QString desktopEnterpriseChannel() const;
    bool serverHasClientIntegration() const;
    PushNotificationTypes availablePushNotifications() const;
    QUrl pushNotificationsWebSocketUrl() const;

    // --- theming; invalid colours when the server sets none ---
    QColor serverColor() const;
    QColor serverTextColor() const;

    // --- direct editors and client-integration file actions ---
    // The list does not own the editors. An editor destroyed meanwhile is
    // skipped by the look-ups, which so never hand out a dangling pointer.
    void addDirectEditor(DirectEditor *directEditor);
    DirectEditor *getDirectEditorForMimetype(const QMimeType &mimeType);
    DirectEditor *getDirectEditorForOptionalMimetype(const QMimeType &mimeType);
    // The context-menu actions of the server's apps that apply to the type.
    QList<QVariantMap> fileActionsByMimeType(const QMimeType &mimeType) const;

private:
    QVariantMap serverThemingMap() const;

    QVariantMap _capabilities;
    QList<QPointer<DirectEditor>> _directEditors;
};

} // namespace FHX

Q_DECLARE_OPERATORS_FOR_FLAGS(FHX::PushNotificationTypes)
