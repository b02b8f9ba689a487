// The capabilities document, and every question the client asks of it.

#include "fuzzenvironment.h"

#include "account/capabilities.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMimeDatabase>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace FHX;
    Fuzz::setUpEnvironment();

    // Input that is not JSON gives a null document, whose object is empty; the getters below then
    // run on empty capabilities.
    const QJsonDocument document = QJsonDocument::fromJson(Fuzz::bytes(data, size));
    // A step that is missing or not an object yields an empty object, so the chain needs no checks
    // in between.
    const QVariantMap map = document.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject()
                                .value(QStringLiteral("capabilities")).toObject().toVariantMap();
    // Seeds may hold the full envelope or the bare capabilities.
    // {"ocs":{"data":{"capabilities":{"dav":{}}}}} gives a map with the key dav; for {"dav":{}}
    // the map is empty and the whole document is taken, again with the key dav. An envelope with
    // empty capabilities also falls back, and its only key is then ocs.
    Capabilities c(map.isEmpty() ? document.object().toVariantMap() : map);

    // The sum has no meaning; it gives every getter's result a use. Strings and lists enter by
    // their size, URLs and colours by their validity.
    qint64 sink = c.isValid();
    sink += c.shareAPI() + c.sharePublicLink() + c.sharePublicLinkAllowUpload() + c.sharePublicLinkSupportsUploadOnly()
        + c.sharePublicLinkAskOptionalPassword() + c.sharePublicLinkEnforcePassword() + c.sharePublicLinkEnforceExpireDate()
        + c.sharePublicLinkExpireDateDays() + c.shareInternalEnforceExpireDate() + c.shareInternalExpireDateDays()
        + c.shareRemoteEnforceExpireDate() + c.shareRemoteExpireDateDays() + c.sharePublicLinkMultiple() + c.shareResharing()
        + c.shareDefaultPermissions() + c.shareEmailPasswordEnabled() + c.shareEmailPasswordEnforced();
    sink += c.chunkingNg() + c.chunkingParallelUploadDisabled() + c.maxChunkSize() + c.maxConcurrentChunkUploads()
        + c.httpErrorCodesThatResetFailingChunkedUploads().size() + c.bulkUpload() + c.supportedChecksumTypes().size()
        + c.preferredUploadChecksumType().size() + c.uploadChecksumType().size() + c.uploadConflictFiles();
    sink += c.filesLockAvailable() + c.filesLockTypeAvailable() + c.privateLinkPropertyAvailable() + c.invalidFilenameRegex().size()
        + c.blacklistedFiles().size() + c.forbiddenFilenames().size() + c.forbiddenFilenameBasenames().size()
        + c.forbiddenFilenameCharacters().size() + c.forbiddenFilenameExtensions().size();
    // Only the 0 or 1 of the comparison enters the sum, not the version number itself.
    sink += c.clientSideEncryptionAvailable() + qint64(c.clientSideEncryptionVersion() > 0);
    sink += c.userStatus() + c.userStatusSupportsBusy() + c.userStatusSupportsEmoji() + c.hasActivities() + c.notificationsAvailable()
        + c.groupFoldersAvailable() + c.svAssistantEnabled() + c.isClientStatusReportingEnabled() + c.serverHasValidSubscription()
        + c.desktopEnterpriseChannel().size() + c.serverHasClientIntegration() + int(c.availablePushNotifications())
        + c.pushNotificationsWebSocketUrl().isValid() + c.serverColor().isValid() + c.serverTextColor().isValid();
    // Kept across inputs, and the type asked for is fixed, so only the capabilities vary between
    // runs.
    static const QMimeDatabase mimeTypes;
    sink += c.fileActionsByMimeType(mimeTypes.mimeTypeForName(QStringLiteral("text/plain"))).size();
    (void)sink;
    return 0;
}
