/*
 * Answers questions about what a server offers by walking the nested map it reported, anew on each
 * call, with no check or parsing when the object is built. A missing entry mostly falls out of the
 * variant conversions as false, 0 or empty; getters that need another default test for the key
 * first. For chunking, the checksum type and conflict files an environment variable can overrule
 * the server. The direct editors are not read from the map: they are added afterwards and searched
 * in the order they came.
 */
#include "account/capabilities.h"

#include "config/configfile.h"
#include "account/directeditor.h"

#include <QtCore/QMimeType>
#include <QtCore/QVersionNumber>

#include <initializer_list>
#include <utility>

namespace FHX {

// Starts at info level, so the debug lines of fileActionsByMimeType stay silent until the category
// is turned up.
Q_LOGGING_CATEGORY(lcServerCapabilities, "stratovel.sync.server.capabilities", QtInfoMsg)

namespace {

    // The entry at a path of keys, each level read as a map. A missing entry is
    // an invalid variant; a level that is not a map reads as an empty one.
    QVariant entryAt(const QVariantMap &root, std::initializer_list<const char *> path)
    {
        // No level needs a check for a missing key: an invalid variant turns into an empty map,
        // whose lookup gives an invalid variant again, down to the end of the path.
        QVariant current = root;
        for (const char *key : path) {
            current = current.toMap().value(QString::fromLatin1(key));
        }
        return current;
    }

    // For callers that must tell a missing key from one that is false or empty, which the
    // conversions after entryAt would merge.
    QVariantMap mapAt(const QVariantMap &root, std::initializer_list<const char *> path)
    {
        return entryAt(root, path).toMap();
    }

    // Version-valued switches are on from "1.0" up, compared byte by byte, so
    // "1.1", "2" and "10" pass and "1" and "0.9" do not.
    bool versionAtLeastOne(const QVariant &entry)
    {
        // A missing entry becomes an empty byte array, which sorts before "1.0", so the switch is
        // off.
        return entry.toByteArray() >= QByteArrayLiteral("1.0");
    }

    // The default stands in for a missing key alone. A version that is present but empty stays
    // empty, and clientSideEncryptionAvailable then turns it down.
    QByteArray e2eApiVersion(const QVariantMap &e2e)
    {
        const auto key = QStringLiteral("api-version");
        return e2e.contains(key) ? e2e.value(key).toByteArray() : QByteArrayLiteral("1.0");
    }

    QString lastSegmentOf(const QString &filter)
    {
        // The last "/"-separated piece; the whole filter when it has no "/".
        return filter.section(QLatin1Char('/'), -1);
    }

} // namespace

Capabilities::Capabilities(const QVariantMap &capabilities)
    : _capabilities(capabilities)
{
}

bool Capabilities::isValid() const
{
    // Tells only whether anything was reported, not whether the entries make sense.
    return !_capabilities.isEmpty();
}

// --- sharing ---

bool Capabilities::shareAPI() const
{
    // Sharing counts as on unless the server says otherwise: without the key, or without the whole
    // "files_sharing" entry, the answer is true.
    const auto sharing = mapAt(_capabilities, {"files_sharing"});
    const auto key = QStringLiteral("api_enabled");
    return sharing.contains(key) ? sharing.value(key).toBool() : true;
}

// A missing "public" entry means links are allowed, and shareAPI is not asked then. Once the entry
// is there, both the sharing API and "enabled" must be on, and a missing "enabled" reads as off.
bool Capabilities::sharePublicLink() const
{
    const auto sharing = mapAt(_capabilities, {"files_sharing"});
    if (!sharing.contains(QStringLiteral("public"))) {
        return true;
    }
    return shareAPI() && entryAt(sharing, {"public", "enabled"}).toBool();
}

bool Capabilities::sharePublicLinkAllowUpload() const
{
    return entryAt(_capabilities, {"files_sharing", "public", "upload"}).toBool();
}

bool Capabilities::sharePublicLinkSupportsUploadOnly() const
{
    return entryAt(_capabilities, {"files_sharing", "public", "supports_upload_only"}).toBool();
}

bool Capabilities::sharePublicLinkAskOptionalPassword() const
{
    return entryAt(_capabilities, {"files_sharing", "public", "password", "askForOptionalPassword"}).toBool();
}

bool Capabilities::sharePublicLinkEnforcePassword() const
{
    return entryAt(_capabilities, {"files_sharing", "public", "password", "enforced"}).toBool();
}

bool Capabilities::sharePublicLinkEnforceExpireDate() const
{
    return entryAt(_capabilities, {"files_sharing", "public", "expire_date", "enforced"}).toBool();
}

// Gives the number whether or not expiry is enforced, and 0 when none is named, so it has to be
// read together with sharePublicLinkEnforceExpireDate. The internal and remote pairs below work
// the same way.
int Capabilities::sharePublicLinkExpireDateDays() const
{
    return entryAt(_capabilities, {"files_sharing", "public", "expire_date", "days"}).toInt();
}

// The internal and remote expiry settings sit below "public" too.
bool Capabilities::shareInternalEnforceExpireDate() const
{
    return entryAt(_capabilities, {"files_sharing", "public", "expire_date_internal", "enforced"}).toBool();
}

int Capabilities::shareInternalExpireDateDays() const
{
    return entryAt(_capabilities, {"files_sharing", "public", "expire_date_internal", "days"}).toInt();
}

bool Capabilities::shareRemoteEnforceExpireDate() const
{
    return entryAt(_capabilities, {"files_sharing", "public", "expire_date_remote", "enforced"}).toBool();
}

int Capabilities::shareRemoteExpireDateDays() const
{
    return entryAt(_capabilities, {"files_sharing", "public", "expire_date_remote", "days"}).toInt();
}

bool Capabilities::sharePublicLinkMultiple() const
{
    return entryAt(_capabilities, {"files_sharing", "public", "multiple"}).toBool();
}

bool Capabilities::shareResharing() const
{
    return entryAt(_capabilities, {"files_sharing", "resharing"}).toBool();
}

// A result of 0 can also mean that the server named no default.
int Capabilities::shareDefaultPermissions() const
{
    return entryAt(_capabilities, {"files_sharing", "default_permissions"}).toInt();
}

bool Capabilities::shareEmailPasswordEnabled() const
{
    return entryAt(_capabilities, {"files_sharing", "sharebymail", "password", "enabled"}).toBool();
}

bool Capabilities::shareEmailPasswordEnforced() const
{
    return entryAt(_capabilities, {"files_sharing", "sharebymail", "password", "enforced"}).toBool();
}

// --- transfers and checksums ---

bool Capabilities::chunkingNg() const
{
    // Read once, at the first call, and kept for the life of the process; changing the variable
    // later has no effect. "0" and "1" overrule the server, while any other value, or none, leaves
    // the choice to its "chunking" version.
    static const QByteArray chunkingNgEnv = qgetenv("FERNHOLD_CHUNKING_NG");
    if (chunkingNgEnv == "0") {
        return false;
    }
    if (chunkingNgEnv == "1") {
        return true;
    }
    return versionAtLeastOne(entryAt(_capabilities, {"dav", "chunking"}));
}

bool Capabilities::chunkingParallelUploadDisabled() const
{
    return entryAt(_capabilities, {"dav", "chunkingParallelUploadDisabled"}).toBool();
}

// 64 bits wide, as a size in bytes may pass the 2147483647 an int holds. 0 means the server named
// no size.
qint64 Capabilities::maxChunkSize() const
{
    return entryAt(_capabilities, {"files", "chunked_upload", "max_size"}).toLongLong();
}

int Capabilities::maxConcurrentChunkUploads() const
{
    return entryAt(_capabilities, {"files", "chunked_upload", "max_parallel_count"}).toInt();
}

// Keeps the server's order and duplicates. An entry that does not convert to a number ends up as
// 0.
QList<int> Capabilities::httpErrorCodesThatResetFailingChunkedUploads() const
{
    QList<int> codes;
    const auto list = entryAt(_capabilities, {"dav", "httpErrorCodesThatResetFailingChunkedUploads"}).toList();
    codes.reserve(list.size());
    for (const auto &code : list) {
        codes.append(code.toInt());
    }
    return codes;
}

bool Capabilities::bulkUpload() const
{
    return versionAtLeastOne(entryAt(_capabilities, {"dav", "bulkupload"}));
}

QList<QByteArray> Capabilities::supportedChecksumTypes() const
{
    QList<QByteArray> types;
    const auto list = entryAt(_capabilities, {"checksums", "supportedTypes"}).toList();
    types.reserve(list.size());
    for (const auto &type : list) {
        types.append(type.toByteArray());
    }
    return types;
}

// The variable wins as soon as it is set, even to nothing, and is read on each call, unlike the
// one in chunkingNg. SHA1 stands in only when the server leaves the key out; an empty value it
// sends is passed on, and uploadChecksumType relies on that to fall back.
QByteArray Capabilities::preferredUploadChecksumType() const
{
    if (qEnvironmentVariableIsSet("FERNHOLD_CONTENT_CHECKSUM_TYPE")) {
        return qEnvironmentVariable("FERNHOLD_CONTENT_CHECKSUM_TYPE").toUtf8();
    }
    const auto checksums = mapAt(_capabilities, {"checksums"});
    const auto key = QStringLiteral("preferredUploadType");
    return (checksums.contains(key) ? checksums.value(key).toString() : QStringLiteral("SHA1")).toUtf8();
}

// The supported types count only when the preferred one is empty. With a preferred type of "" and
// supported types "MD5" and "SHA1" the result is "MD5"; a server that names neither gets "SHA1"
// from the default above, not the empty result at the end.
QByteArray Capabilities::uploadChecksumType() const
{
    const auto preferred = preferredUploadChecksumType();
    if (!preferred.isEmpty()) {
        return preferred;
    }
    const auto supported = supportedChecksumTypes();
    if (!supported.isEmpty()) {
        return supported.first();
    }
    return QByteArray();
}

bool Capabilities::uploadConflictFiles() const
{
    // Read once for the process: first tells whether the variable holds anything, second its
    // number. "1" turns the upload on and "0" off, and text that is no number counts as 0, so off.
    // An empty variable is no override and leaves the decision to the server.
    static const auto envOverride = [] {
        return std::make_pair(!qEnvironmentVariableIsEmpty("FERNHOLD_UPLOAD_CONFLICT_FILES"),
            qEnvironmentVariableIntValue("FERNHOLD_UPLOAD_CONFLICT_FILES"));
    }();
    if (envOverride.first) {
        return envOverride.second != 0;
    }
    return _capabilities.value(QStringLiteral("uploadConflictFiles")).toBool();
}

// --- files ---

bool Capabilities::filesLockAvailable() const
{
    return versionAtLeastOne(entryAt(_capabilities, {"files", "locking"}));
}

bool Capabilities::filesLockTypeAvailable() const
{
    return versionAtLeastOne(entryAt(_capabilities, {"files", "api-feature-lock-type"}));
}

bool Capabilities::privateLinkPropertyAvailable() const
{
    return entryAt(_capabilities, {"files", "privateLinks"}).toBool();
}

QString Capabilities::invalidFilenameRegex() const
{
    return entryAt(_capabilities, {"dav", "invalidFilenameRegex"}).toString();
}

// A missing list reads as an empty one, so callers of this and the four getters below cannot tell
// a server that forbids nothing from one that does not say.
QStringList Capabilities::blacklistedFiles() const
{
    return entryAt(_capabilities, {"files", "blacklisted_files"}).toStringList();
}

QStringList Capabilities::forbiddenFilenames() const
{
    return entryAt(_capabilities, {"files", "forbidden_filenames"}).toStringList();
}

QStringList Capabilities::forbiddenFilenameBasenames() const
{
    return entryAt(_capabilities, {"files", "forbidden_filename_basenames"}).toStringList();
}

QStringList Capabilities::forbiddenFilenameCharacters() const
{
    return entryAt(_capabilities, {"files", "forbidden_filename_characters"}).toStringList();
}

QStringList Capabilities::forbiddenFilenameExtensions() const
{
    return entryAt(_capabilities, {"files", "forbidden_filename_extensions"}).toStringList();
}

// --- end-to-end encryption ---

bool Capabilities::clientSideEncryptionAvailable() const
{
    // Encryption must be announced and enabled, and its version readable, before it counts as
    // available; a doubt about any of these switches it off.
    const auto key = QStringLiteral("end-to-end-encryption");
    if (!_capabilities.contains(key)) {
        return false;
    }
    const auto e2e = _capabilities.value(key).toMap();
    if (!e2e.value(QStringLiteral("enabled"), false).toBool()) {
        return false;
    }

    // For "1.2" the pieces give major 1 and minor 2, which passes. "0.9" is readable but too old
    // and ends in the info line at the bottom, whereas "x.1" fails at the major number with a
    // warning.
    const auto version = e2eApiVersion(e2e);
    const auto parts = version.split('.');

    bool ok = false;
    const int major = parts.isEmpty() ? 0 : parts.at(0).toInt(&ok, 10);
    if (!ok) {
        qCWarning(lcServerCapabilities) << "Didn't understand version scheme (major), E2EE disabled" << version;
        return false;
    }
    ok = false;
    const int minor = parts.size() < 2 ? 0 : parts.at(1).toInt(&ok, 10);
    if (!ok) {
        qCWarning(lcServerCapabilities) << "Didn't understand version scheme (minor), E2EE disabled" << version;
        return false;
    }

    if (major >= 1 && minor >= 0) {
        return true;
    }
    qCInfo(lcServerCapabilities) << "Incompatible E2EE API version:" << version;
    return false;
}

// The number alone does not show that encryption can be used: a server that never mentions it
// yields 1.0, one that has it disabled 0.0. Ask clientSideEncryptionAvailable for that. The
// version is read as one decimal number, "1.2" as 1.2, and text that is no such number gives 0.
double Capabilities::clientSideEncryptionVersion() const
{
    const auto key = QStringLiteral("end-to-end-encryption");
    if (!_capabilities.contains(key)) {
        return 1.0;
    }
    const auto e2e = _capabilities.value(key).toMap();
    if (!e2e.value(QStringLiteral("enabled"), false).toBool()) {
        return 0.0;
    }
    return QVariant(e2eApiVersion(e2e)).toDouble();
}

// --- apps and services ---

bool Capabilities::userStatus() const
{
    const auto key = QStringLiteral("user_status");
    return _capabilities.contains(key) && entryAt(_capabilities, {"user_status", "enabled"}).toBool();
}

// Asks userStatus first, so a server that has the feature disabled but still lists "supports_busy"
// gets false. The emoji check below follows the same rule.
bool Capabilities::userStatusSupportsBusy() const
{
    return userStatus() && entryAt(_capabilities, {"user_status", "supports_busy"}).toBool();
}

bool Capabilities::userStatusSupportsEmoji() const
{
    return userStatus() && entryAt(_capabilities, {"user_status", "supports_emoji"}).toBool();
}

// The mere presence of the entry counts, even when it is empty.
bool Capabilities::hasActivities() const
{
    return _capabilities.contains(QStringLiteral("activity"));
}

bool Capabilities::notificationsAvailable() const
{
    const auto key = QStringLiteral("notifications");
    // Needs the endpoints key itself; what it lists is not looked at.
    return _capabilities.contains(key) && _capabilities.value(key).toMap().contains(QStringLiteral("ocs-endpoints"));
}

bool Capabilities::groupFoldersAvailable() const
{
    return entryAt(_capabilities, {"groupfolders", "hasGroupFolders"}).toBool();
}

bool Capabilities::svAssistantEnabled() const
{
    if (!_capabilities.contains(QStringLiteral("assistant"))) {
        return false;
    }
    if (!entryAt(_capabilities, {"assistant", "enabled"}).toBool()) {
        return false;
    }
    // Compared number by number, so 1.0.10 passes although it would sort before 1.0.9 as text. A
    // missing version gives a null version number, which is lower than 1.0.9, and the answer is
    // false.
    const auto version = QVersionNumber::fromString(entryAt(_capabilities, {"assistant", "version"}).toString());
    if (version >= QVersionNumber(1, 0, 9)) {
        return true;
    }
    qCInfo(lcServerCapabilities) << "The SV Assistant app only provides a direct link starting at 1.0.9.";
    return false;
}

bool Capabilities::isClientStatusReportingEnabled() const
{
    const auto key = QStringLiteral("security_guard");
    if (!_capabilities.contains(key)) {
        return false;
    }
    const auto guard = _capabilities.value(key).toMap();
    const auto diagnostics = QStringLiteral("diagnostics");
    return guard.contains(diagnostics) && guard.value(diagnostics).toBool();
}

bool Capabilities::serverHasValidSubscription() const
{
    return entryAt(_capabilities, {"support", "hasValidSubscription"}).toBool();
}

QString Capabilities::desktopEnterpriseChannel() const
{
    // Fetched from the configuration on each call, but used only when the server leaves the key
    // out. A channel the server names is returned as it is, even an empty one.
    const auto defaultChannel = ConfigFile().defaultUpdateChannel();
    const auto support = mapAt(_capabilities, {"support"});
    const auto key = QStringLiteral("desktopEnterpriseChannel");
    return support.contains(key) ? support.value(key).toString() : defaultChannel;
}

// True for a non-empty entry of whatever content, so fileActionsByMimeType, which reads the same
// entry, may still find no action.
bool Capabilities::serverHasClientIntegration() const
{
    return !_capabilities.value(QStringLiteral("client_integration")).toMap().isEmpty();
}

// Builds up the flags from the words the server lists: "files" and "notifications" give those two
// flags together. Unknown words are ignored, and no entry or no known word leaves the set empty.
PushNotificationTypes Capabilities::availablePushNotifications() const
{
    PushNotificationTypes types;
    if (!_capabilities.contains(QStringLiteral("ruzazo_devu"))) {
        return types;
    }
    const auto words = entryAt(_capabilities, {"ruzazo_devu", "type"}).toStringList();
    if (words.contains(QStringLiteral("files"))) {
        types |= PushNotificationType::Files;
    }
    if (words.contains(QStringLiteral("activities"))) {
        types |= PushNotificationType::Activities;
    }
    if (words.contains(QStringLiteral("notifications"))) {
        types |= PushNotificationType::Notifications;
    }
    return types;
}

// The URL is empty when the server names no endpoint, so callers have to check it before
// connecting.
QUrl Capabilities::pushNotificationsWebSocketUrl() const
{
    return QUrl(entryAt(_capabilities, {"ruzazo_devu", "endpoints", "websocket"}).toString(), QUrl::TolerantMode);
}

// --- theming ---

QVariantMap Capabilities::serverThemingMap() const
{
    return _capabilities.value(QStringLiteral("theming")).toMap();
}

// A missing key gives an invalid colour, as does text that QColor cannot read, so callers test
// isValid() before using it. serverTextColor works the same way.
QColor Capabilities::serverColor() const
{
    const auto theming = serverThemingMap();
    const auto key = QStringLiteral("color");
    return theming.contains(key) ? QColor(theming.value(key).toString()) : QColor();
}

QColor Capabilities::serverTextColor() const
{
    const auto theming = serverThemingMap();
    const auto key = QStringLiteral("color-text");
    return theming.contains(key) ? QColor(theming.value(key).toString()) : QColor();
}

// --- direct editors and file actions ---

void Capabilities::addDirectEditor(DirectEditor *directEditor)
{
    // Null is dropped here. Nothing filters duplicates, and the order of adding decides which
    // editor the lookups below find.
    if (directEditor) {
        _directEditors.append(directEditor);
    }
}

// The first editor added that handles the type wins; null when there is none. Optional types are
// not considered here, so a caller that wants them as a fallback asks
// getDirectEditorForOptionalMimetype next.
DirectEditor *Capabilities::getDirectEditorForMimetype(const QMimeType &mimeType)
{
    // The const view keeps the loop from detaching a list that is shared with a copy.
    for (const auto &editor : std::as_const(_directEditors)) {
        if (editor && editor->hasMimetype(mimeType)) {
            return editor;
        }
    }
    return nullptr;
}

DirectEditor *Capabilities::getDirectEditorForOptionalMimetype(const QMimeType &mimeType)
{
    for (const auto &editor : std::as_const(_directEditors)) {
        if (editor && editor->hasOptionalMimetype(mimeType)) {
            return editor;
        }
    }
    return nullptr;
}

QList<QVariantMap> Capabilities::fileActionsByMimeType(const QMimeType &mimeType) const
{
    QVariantList actions;
    const auto apps = _capabilities.value(QStringLiteral("client_integration")).toMap();
    const auto contextMenu = QStringLiteral("context-menu");
    // Walks the values of a sorted map, so the actions come in the order of the apps' keys, and
    // within an app in the order the server listed them.
    for (const auto &app : apps) {
        const auto appMap = app.toMap();
        if (appMap.contains(contextMenu)) {
            actions.append(appMap.value(contextMenu).toList());
        }
    }

    QList<QVariantMap> result;
    if (actions.isEmpty()) {
        qCDebug(lcServerCapabilities) << "There is no context menu available in the capabilities.";
        return result;
    }

    const auto typeName = mimeType.name();
    qCDebug(lcServerCapabilities) << "Filtering file actions by mimeType:" << typeName;

    for (const auto &action : std::as_const(actions)) {
        const auto actionMap = action.toMap();
        // A missing or empty filter text leaves no parts, which makes the action apply to every
        // type.
        const auto filters = actionMap.value(QStringLiteral("mimetype_filters")).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (filters.isEmpty()) {
            qCDebug(lcServerCapabilities) << "Found file action for all mimetypes:" << actionMap;
            result.append(actionMap);
            continue;
        }

        // An action is listed once for every filter that matches.
        for (const auto &part : filters) {
            // Trimmed because a list such as "image/png, text/plain" leaves a space in front of
            // its second part, and that would defeat the comparisons below.
            const auto filter = part.trimmed();
            const auto lastSegment = lastSegmentOf(filter);
            const bool inheritsFilter = mimeType.inherits(filter);
            qCDebug(lcServerCapabilities) << "Context menu for mimeType:" << lastSegment << filter;
            qCDebug(lcServerCapabilities) << typeName << "inherits" << filter << "?" << inheritsFilter;

            // Matching is loose on purpose of partial names: the filter "image" fits "image/png"
            // by its start, and "text/markdown" fits "text/x-markdown" through its last segment
            // "markdown". Inheritance adds types whose name shares nothing with the filter, such
            // as a source file type that derives from "text/plain".
            const bool matches = filter.isEmpty()
                || typeName.startsWith(filter)
                || typeName.contains(filter)
                || inheritsFilter
                || typeName.startsWith(lastSegment)
                || typeName.contains(lastSegment)
                || mimeType.inherits(lastSegment);
            // There is no break after a match: for "image/png" the filters "image/png,image" both
            // fit, and the action is appended twice. Callers that show the list have to expect
            // that.
            if (matches) {
                qCDebug(lcServerCapabilities) << "Found file action:" << actionMap;
                result.append(actionMap);
            }
        }
    }
    return result;
}

} // namespace FHX
