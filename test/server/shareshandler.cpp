/*
 * Answers the OCS file sharing requests of the emulated server: listing, reading, creating,
 * changing and ending shares, with JSON built from the ShareRegistry that the server state holds.
 * A request first has to pass matches(); handle() then cuts the path down to an optional share id
 * and branches on that id and the HTTP method. Form fields are checked against policies read from
 * the server's capabilities before the registry creates a share, and field by field before an
 * existing one is changed. describe() turns a share into its JSON as seen by one viewer, so the
 * same share can carry different paths for its owner and its recipient.
 */
#include "shareshandler.h"

#include "ocsreply.h"
#include "serverstate.h"
#include "shareregistry.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDate>
#include <QtCore/QJsonArray>
#include <QtCore/QMimeDatabase>
#include <QtCore/QUrlQuery>

namespace FHX::Emulator {

namespace {
    // Kept without a trailing slash: matches() adds one itself, and handle() cuts exactly this
    // many bytes to reach the share id.
    const QByteArray tail = "/apps/files_sharing/api/v1/shares";

    // Together with ShareRegistry::userShareType these are the share types a POST accepts. They
    // also choose the expiry and password policy, and describe() sends the number out unchanged.
    constexpr int linkType = 3;
    constexpr int groupType = 1;
    constexpr int emailType = 4;
    constexpr int remoteType = 6;
    constexpr int teamType = 7;
    constexpr int roomType = 10;
    // Texts a client sends are cut to this length, so the server stays bounded.
    constexpr qsizetype maxTextLength = 4096;

    // The path below "ocs/v1.php" or "ocs/v2.php"; empty for other paths.
    QByteArray ocsPath(const ServerRequest &request)
    {
        for (const QByteArray prefix : {QByteArray("/ocs/v1.php"), QByteArray("/ocs/v2.php")}) {
            if (request.routePath.startsWith(prefix)) {
                return request.routePath.mid(prefix.size());
            }
        }
        // An empty result can't equal or start with the tail, so matches() turns such a request
        // away.
        return {};
    }

    // Slashes go from both ends, so "//Docs/" becomes "Docs" and "/" becomes empty. The result has
    // the form that pathOf() gives, which describe() has to prefix with a slash, and so the two
    // can be compared directly.
    QString noLeadingSlash(QString path)
    {
        while (path.startsWith(QLatin1Char('/'))) {
            path.remove(0, 1);
        }
        while (path.endsWith(QLatin1Char('/'))) {
            path.chop(1);
        }
        return path;
    }

    // The form fields of a POST or PUT body, falling back to the query.
    class Form
    {
    public:
        explicit Form(const ServerRequest &request)
            : _request(request)
        {
            QByteArray body = request.body;
            // QUrlQuery leaves a plus sign as it is, while form encoding uses it for a space. The
            // replacement has to come before percent-decoding: "a+b%2Bc" becomes "a b%2Bc" here
            // and "a b+c" when read, so an encoded plus survives.
            body.replace('+', ' ');
            _form = QUrlQuery(QString::fromUtf8(body));
        }
        // True for a field that is present but empty, which is how a PUT tells "clear the note"
        // from "the note is not mentioned".
        bool has(const QString &key) const { return _form.hasQueryItem(key) || _request.query().hasQueryItem(key); }
        QString value(const QString &key) const
        {
            // The body wins when a field is in both places, even if its value there is empty.
            const QString value = _form.hasQueryItem(key) ? _form.queryItemValue(key, QUrl::FullyDecoded) : _request.queryItem(key);
            return value.left(maxTextLength);
        }

    private:
        const ServerRequest &_request;
        QUrlQuery _form;
    };

    // Walks the capabilities one key per path segment. A segment that is missing, or a parent that
    // is no object, gives an undefined value instead of an error, so toBool() reads false and
    // toInt() its default: a policy that isn't configured is not enforced.
    QJsonValue capability(const ServerState *state, const QString &path)
    {
        QJsonValue value = state->capabilities();
        for (const QString &key : path.split(QLatin1Char('/'))) {
            value = value.toObject().value(key);
        }
        return value;
    }

    // The expiry capability pair of a share type: its "enforced" flag and days.
    QString expiryCapability(int type)
    {
        switch (type) {
        case linkType:
        case emailType:
            return QStringLiteral("files_sharing/public/expire_date");
        case remoteType:
            return QStringLiteral("files_sharing/public/expire_date_remote");
        // Users, groups, teams and rooms share the internal policy.
        default:
            return QStringLiteral("files_sharing/public/expire_date_internal");
        }
    }

    // Links and mail shares have separate password switches; the other types never need a
    // password.
    bool passwordRequired(const ServerState *state, int type)
    {
        if (type == linkType) {
            return capability(state, QStringLiteral("files_sharing/public/password/enforced")).toBool();
        }
        if (type == emailType) {
            return capability(state, QStringLiteral("files_sharing/sharebymail/password/enforced")).toBool();
        }
        return false;
    }

    // Checks an expiry date against the type's policy; on success `*stored`
    // is what the share keeps. An empty text asks for none (or the enforced
    // default on creation).
    bool acceptExpiry(const ServerState *state, int type, const QString &text, bool creating, QString *stored, QString *error)
    {
        const QString path = expiryCapability(type);
        const bool enforced = capability(state, path + QStringLiteral("/enforced")).toBool();
        const int days = capability(state, path + QStringLiteral("/days")).toInt();
        // The date comes from the server state's time, converted to local time, so the limits
        // below move with that time.
        const QDate today = QDateTime::fromSecsSinceEpoch(state->now()).date();
        if (text.isEmpty()) {
            // Clearing the date of an existing share is refused under enforcement, while a new
            // share without one gets the latest date allowed. With 7 days enforced and today
            // 2024-03-10, creation stores 2024-03-17.
            if (enforced && !creating) {
                *error = QStringLiteral("Expiration date is enforced");
                return false;
            }
            *stored = enforced ? today.addDays(days).toString(Qt::ISODate) : QString();
            return true;
        }
        // The first ten characters are the date, so a value with a time after it, such as the
        // "2024-03-17 00:00:00" that describe() sends, can come back unchanged.
        const QDate date = QDate::fromString(text.left(10), Qt::ISODate);
        if (!date.isValid()) {
            *error = QStringLiteral("Invalid date, date format must be YYYY-MM-DD");
            return false;
        }
        // Today itself is refused; tomorrow is the earliest date accepted.
        if (date <= today) {
            *error = QStringLiteral("Expiration date is in the past");
            return false;
        }
        // The limit day is still allowed: with 7 days and today 2024-03-10, 2024-03-17 passes and
        // 2024-03-18 fails. Without enforcement the number of days is not looked at.
        if (enforced && date > today.addDays(days)) {
            *error = QStringLiteral("Cannot set expiration date more than %1 days in the future").arg(days);
            return false;
        }
        *stored = date.toString(Qt::ISODate);
        return true;
    }

    // Any other text counts as false, "TRUE" and "yes" included.
    bool isTrue(const QString &text)
    {
        return text == QLatin1String("true") || text == QLatin1String("1");
    }
}

bool SharesHandler::matches(const ServerRequest &request) const
{
    const QByteArray path = ocsPath(request);
    // The slash in the second test keeps out longer names that merely begin with the tail, such as
    // ".../sharesfoo".
    return path == tail || path.startsWith(QByteArray(tail + '/'));
}

// Builds the JSON of one share for one viewer. The item and the mount point may both be gone, and
// a user id may no longer resolve, so each lookup has a fallback: empty paths, a size of 0, or the
// bare id in place of a display name.
QJsonObject SharesHandler::describe(const Share &share, const QString &viewer, const QString &serverUrl) const
{
    ShareRegistry &shares = state()->shares();
    const ServerUser *owner = state()->user(share.owner);
    const ServerUser *initiator = state()->user(share.initiator);
    const FileNode *item = shares.item(share);
    const FileNode *mount = shares.mount(share);
    // The tree is asked for only once the item is found, because ownerFiles() returns a reference
    // and has no way to report a missing one.
    const QString ownerPath = item ? QString(QLatin1Char('/') + shares.ownerFiles(share).pathOf(item)) : QString();
    const QString mountPath = mount ? QString(QLatin1Char('/') + shares.recipientFiles(share).pathOf(mount)) : QString();
    const bool isFolder = item && item->isDirectory;
    const QString ownerName = owner ? owner->displayName : share.owner;
    const QString initiatorName = initiator ? initiator->displayName : share.initiator;
    const bool isLink = share.type == linkType;
    QJsonObject object;
    object.insert(QStringLiteral("id"), QString::number(share.id));
    object.insert(QStringLiteral("share_type"), share.type);
    // The uid_owner key names whoever made the share, and uid_file_owner below names the owner of
    // the item. The two differ when a recipient shares an item on.
    object.insert(QStringLiteral("uid_owner"), share.initiator);
    object.insert(QStringLiteral("displayname_owner"), initiatorName);
    object.insert(QStringLiteral("permissions"), share.permissions);
    // The same condition that handle() applies to a PUT, so the flag and the actual answer agree.
    // Change both together.
    object.insert(QStringLiteral("can_edit"), viewer == share.owner || viewer == share.initiator);
    // handle() lets the owner, the initiator and the recipient delete, and lets nobody else reach
    // a share by its id.
    object.insert(QStringLiteral("can_delete"), true);
    object.insert(QStringLiteral("stime"), share.created);
    object.insert(QStringLiteral("parent"), QJsonValue());
    object.insert(QStringLiteral("expiration"), share.expiration.isEmpty() ? QJsonValue() : QJsonValue(share.expiration + QStringLiteral(" 00:00:00")));
    object.insert(QStringLiteral("token"), isLink ? QJsonValue(share.token) : QJsonValue());
    object.insert(QStringLiteral("uid_file_owner"), share.owner);
    object.insert(QStringLiteral("displayname_file_owner"), ownerName);
    object.insert(QStringLiteral("note"), share.note);
    object.insert(QStringLiteral("label"), share.label);
    // Each side names the item by its own path.
    object.insert(QStringLiteral("path"), viewer == share.recipient && share.type == ShareRegistry::userShareType ? mountPath : ownerPath);
    object.insert(QStringLiteral("item_type"), isFolder ? QStringLiteral("folder") : QStringLiteral("file"));
    // The type is found from the file name's extension alone; no content is read.
    object.insert(QStringLiteral("mimetype"), isFolder ? QStringLiteral("httpd/unix-directory") : QMimeDatabase().mimeTypeForFile(item ? item->name : QString(), QMimeDatabase::MatchExtension).name());
    object.insert(QStringLiteral("has_preview"), false);
    object.insert(QStringLiteral("storage_id"), QString(QStringLiteral("home::") + share.owner));
    object.insert(QStringLiteral("item_source"), share.itemId);
    object.insert(QStringLiteral("file_source"), share.itemId);
    // The root of a tree has no parent, and a missing item has none either; both give 0.
    object.insert(QStringLiteral("file_parent"), item && item->parent ? item->parent->fileId : 0);
    object.insert(QStringLiteral("file_target"), share.type == ShareRegistry::userShareType ? mountPath : ownerPath);
    object.insert(QStringLiteral("item_size"), item ? item->size : 0);
    object.insert(QStringLiteral("item_mtime"), item ? item->mtime : 0);
    // The password itself never leaves the server: a link names a hash of it,
    // other shares say only whether there is one.
    const QString passwordHash = share.password.isEmpty()
        ? QString()
        : QString::fromLatin1(QCryptographicHash::hash(share.password.toUtf8(), QCryptographicHash::Sha256).toHex());
    // A link has no recipient, so share_with carries the password hash instead, or null without a
    // password. Other types need share_with for the recipient and put the hash under its own key,
    // as an empty text when there is no password.
    if (isLink) {
        object.insert(QStringLiteral("share_with"), passwordHash.isEmpty() ? QJsonValue() : QJsonValue(passwordHash));
        object.insert(QStringLiteral("share_with_displayname"), passwordHash.isEmpty() ? QJsonValue() : QJsonValue(QStringLiteral("(Shared link)")));
        object.insert(QStringLiteral("name"), share.name);
        // Without a server address the url key is left out altogether, rather than sent as half a
        // link.
        if (!serverUrl.isEmpty()) {
            object.insert(QStringLiteral("url"), QString(serverUrl + QStringLiteral("/index.php/s/") + share.token));
        }
    } else {
        object.insert(QStringLiteral("share_with"), share.shareWith);
        object.insert(QStringLiteral("share_with_displayname"), share.shareWithName);
        object.insert(QStringLiteral("password"), passwordHash);
    }
    object.insert(QStringLiteral("share_with_displayname_unique"), share.shareWith);
    object.insert(QStringLiteral("mail_send"), 0);
    object.insert(QStringLiteral("hide_download"), share.hideDownload ? 1 : 0);
    object.insert(QStringLiteral("attributes"), QJsonValue());
    return object;
}

// Expects a request that matches() accepted, since the tail is cut off by length without a second
// check. What follows the tail decides the branch: an id addresses one share, nothing addresses
// the collection.
void SharesHandler::handle(ServerRequest &request, ServerResponse &response)
{
    ShareRegistry &shares = state()->shares();
    const QString user = request.user;
    // Path, query and any user name or password are dropped, leaving scheme, host and port. The
    // base path is then added, so the link URL follows the address the client itself used.
    const QString serverUrl = request.url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveUserInfo).toString() + state()->basePath();
    const QByteArray rest = ocsPath(request).mid(tail.size());
    // For ".../shares/12" the rest is "/12" and the id text "12". A bare trailing slash gives an
    // empty id and so means the collection.
    const QString idText = rest.isEmpty() ? QString() : QString::fromUtf8(QByteArray::fromPercentEncoding(rest.mid(1)));

    if (!idText.isEmpty()) {
        bool isNumber = false;
        // The conversion sets isNumber during this call, so the test below can rely on it. A text
        // such as "12/x" fails as a whole and ends in the 404.
        const Share *share = shares.find(idText.toLongLong(&isNumber));
        // Others' shares are as good as absent.
        if (!isNumber || !share || (share->owner != user && share->recipient != user && share->initiator != user)) {
            response = OcsReply::make(request, 404, QJsonValue(), QStringLiteral("Wrong share ID, share does not exist"));
            return;
        }
        if (request.method == "GET") {
            response = OcsReply::make(request, 200, QJsonArray{describe(*share, user, serverUrl)});
        } else if (request.method == "DELETE") {
            // The share ends here, so the pointer must not be used afterwards; the reply carries
            // no share data for that reason.
            shares.remove(share->id);
            response = OcsReply::make(request, 200, QJsonValue());
        } else if (request.method == "PUT") {
            // A recipient who didn't make the share gets past the check above, to read or leave
            // it, but may not change it.
            if (share->initiator != user && share->owner != user) {
                response = OcsReply::make(request, 403, QJsonValue(), QStringLiteral("You are not allowed to edit this share"));
                return;
            }
            const Form form(request);
            // Writes go straight into the registry's share, with no rollback. Each branch below
            // therefore checks its value completely before assigning it, so a refused request
            // leaves the share as it was.
            Share *editable = shares.edit(share->id);
            const bool isLink = editable->type == linkType;
            QString error;
            // One property changes per request, and the first match in this order wins: a body
            // with both permissions and note changes the permissions and ignores the note.
            if (form.has(QStringLiteral("permissions"))) {
                bool valid = false;
                const int permissions = form.value(QStringLiteral("permissions")).toInt(&valid);
                // Accepts 1 to 31, and for links nothing that contains the reshare bit: 15 passes,
                // 17 (16 + 1) is refused. Creation instead drops that bit from a link without an
                // error.
                if (!valid || permissions <= 0 || permissions > ShareRegistry::All || (isLink && (permissions & ShareRegistry::Reshare))) {
                    error = QStringLiteral("Wrong permissions");
                } else {
                    editable->permissions = permissions;
                }
            } else if (form.has(QStringLiteral("password"))) {
                const QString password = form.value(QStringLiteral("password"));
                // An empty password removes the protection, which is allowed only where the type's
                // policy doesn't require one.
                if (password.isEmpty() && passwordRequired(state(), editable->type)) {
                    response = OcsReply::make(request, 403, QJsonValue(), QStringLiteral("Password protection is enforced"));
                    return;
                }
                editable->password = password;
            } else if (form.has(QStringLiteral("expireDate"))) {
                QString stored;
                if (acceptExpiry(state(), editable->type, form.value(QStringLiteral("expireDate")), false, &stored, &error)) {
                    editable->expiration = stored;
                }
            } else if (form.has(QStringLiteral("note"))) {
                editable->note = form.value(QStringLiteral("note"));
            } else if (form.has(QStringLiteral("label"))) {
                editable->label = form.value(QStringLiteral("label"));
            } else if (form.has(QStringLiteral("name"))) {
                editable->name = form.value(QStringLiteral("name"));
            } else if (form.has(QStringLiteral("hideDownload"))) {
                editable->hideDownload = isTrue(form.value(QStringLiteral("hideDownload")));
            } else if (form.has(QStringLiteral("publicUpload"))) {
                if (!isLink) {
                    error = QStringLiteral("Public upload is only possible for public link shares");
                } else {
                    // 15 is Read, Update, Create and Delete (1 + 2 + 4 + 8), everything but
                    // Reshare; 1 is Read alone.
                    editable->permissions = isTrue(form.value(QStringLiteral("publicUpload"))) ? 15 : 1;
                }
            } else {
                error = QStringLiteral("Wrong or no update parameter given");
            }
            if (!error.isEmpty()) {
                response = OcsReply::make(request, 400, QJsonValue(), error);
                return;
            }
            // Has to follow the assignment, since a user share's mount point takes its permissions
            // from the stored share.
            shares.changed(editable->id);
            response = OcsReply::make(request, 200, describe(*editable, user, serverUrl));
        } else {
            response = OcsReply::make(request, 405, QJsonValue(), QStringLiteral("Method not allowed"));
        }
        return;
    }

    if (request.method == "GET") {
        const QString path = noLeadingSlash(request.queryItem(QStringLiteral("path")));
        // A path of "/" is empty after trimming and counts as no path, so the lists below are then
        // not filtered by it.
        const bool hasPath = request.query().hasQueryItem(QStringLiteral("path")) && !path.isEmpty();
        QJsonArray list;
        if (request.queryItem(QStringLiteral("shared_with_me")) == QLatin1String("true")) {
            for (const Share *share : shares.receivedBy(user)) {
                const FileNode *mount = shares.mount(*share);
                // A received share is matched by where the recipient has it mounted, not by the
                // owner's path. One whose mount point is gone appears only in the unfiltered list.
                if (!hasPath || (mount && shares.recipientFiles(*share).pathOf(mount) == path)) {
                    list.append(describe(*share, user, serverUrl));
                }
            }
        } else if (hasPath && request.queryItem(QStringLiteral("subfiles")) != QLatin1String("true")) {
            // The shares of one item: the user's own item, or one the user
            // received (its mount point).
            const ServerUser *viewer = state()->user(user);
            FileNode *node = viewer ? viewer->files().find(path) : nullptr;
            if (!node) {
                response = OcsReply::make(request, 404, QJsonValue(), QStringLiteral("Wrong path, file/folder does not exist"));
                return;
            }
            // Shares are kept under the owner's id and file id, so a mount point has to be
            // translated first. If Ann's folder 12 is mounted for Ben as node 40, Ben's query
            // looks up Ann and 12, not Ben and 40.
            const Share *received = shares.mountedAt(user, node);
            const QString owner = received ? received->owner : user;
            const qint64 itemId = received ? received->itemId : node->fileId;
            const bool reshares = request.queryItem(QStringLiteral("reshares")) == QLatin1String("true");
            for (const Share *share : shares.ofItem(owner, itemId)) {
                // Without the reshares flag the user sees just the shares they made themselves;
                // with it, those that others made of the same item too.
                if (share->initiator == user || reshares) {
                    list.append(describe(*share, user, serverUrl));
                }
            }
        } else {
            const bool subfiles = request.queryItem(QStringLiteral("subfiles")) == QLatin1String("true");
            for (const Share *share : shares.ownedBy(user)) {
                const FileNode *item = shares.item(*share);
                if (!item) {
                    continue;
                }
                // Only direct children match: for the path "Docs", a share of "Docs/a.txt" is
                // listed and one of "Docs/old/b.txt" is not. An item at the top level has the root
                // as its parent.
                const QString parentPath = item->parent ? shares.ownerFiles(*share).pathOf(item->parent) : QString();
                if (!hasPath || (subfiles && parentPath == path)) {
                    list.append(describe(*share, user, serverUrl));
                }
            }
        }
        response = OcsReply::make(request, 200, list);
        return;
    }

    if (request.method == "POST") {
        const Form form(request);
        const QString path = noLeadingSlash(form.value(QStringLiteral("path")));
        const QString shareWith = form.value(QStringLiteral("shareWith"));
        bool isNumber = false;
        // A missing or non-numeric type leaves isNumber false and is refused below, so it can't
        // pass for type 0, a user share.
        const int type = form.value(QStringLiteral("shareType")).toInt(&isNumber);
        bool hasPermissions = false;
        const int permissions = form.value(QStringLiteral("permissions")).toInt(&hasPermissions);
        const QString password = form.value(QStringLiteral("password"));
        ServerUser *owner = state()->user(user);
        // An empty path, which is also what "/" becomes, leaves the node null and ends in the 404,
        // so the root can't be shared.
        FileNode *node = owner && !path.isEmpty() ? owner->files().find(path) : nullptr;

        const QList<int> knownTypes = {ShareRegistry::userShareType, groupType, linkType, emailType, remoteType, teamType, roomType};
        if (!isNumber || !knownTypes.contains(type)) {
            response = OcsReply::make(request, 400, QJsonValue(), QStringLiteral("Unknown share type"));
            return;
        }
        if (!node) {
            response = OcsReply::make(request, 404, QJsonValue(), QStringLiteral("Wrong path, file/folder does not exist"));
            return;
        }
        if (type == linkType && !capability(state(), QStringLiteral("files_sharing/public/enabled")).toBool()) {
            response = OcsReply::make(request, 403, QJsonValue(), QStringLiteral("Public link sharing is disabled by the administrator"));
            return;
        }
        if (password.isEmpty() && passwordRequired(state(), type)) {
            // A link without the required password is refused with 403, which
            // the client reads as "ask the user for one".
            response = OcsReply::make(request, 403, QJsonValue(),
                type == linkType ? QStringLiteral("Password protection for link shares is required")
                                 : QStringLiteral("Password protection for mail shares is required"));
            return;
        }
        QString expiration;
        QString error;
        // Runs before anything is created, so a refused date leaves no share behind. On success
        // the variable may hold the enforced default date although the client sent none.
        if (!acceptExpiry(state(), type, form.value(QStringLiteral("expireDate")), true, &expiration, &error)) {
            response = OcsReply::make(request, 404, QJsonValue(), error);
            return;
        }
        const QJsonValue defaultPermissions = capability(state(), QStringLiteral("files_sharing/default_permissions"));
        // Permissions from the client win; otherwise links are read-only and other types take the
        // configured default, or all 31 when none is configured.
        int granted = hasPermissions ? permissions : (type == linkType ? 1 : defaultPermissions.toInt(ShareRegistry::All));
        if (type == linkType) {
            // Upload only into folders; links never reshare.
            if ((granted & ~ShareRegistry::Read) != 0 && !node->isDirectory) {
                granted = ShareRegistry::Read;
            }
            granted &= ~ShareRegistry::Reshare;
        }

        const Share *share = nullptr;
        if (type == ShareRegistry::userShareType) {
            // The recipient must be a user of this server and someone other than the sharer.
            if (!state()->user(shareWith) || shareWith == user) {
                response = OcsReply::make(request, 404, QJsonValue(), QStringLiteral("Please specify a valid user"));
                return;
            }
            share = shares.add(user, path, shareWith, hasPermissions ? permissions : defaultPermissions.toInt(ShareRegistry::All));
        } else {
            QString name = shareWith;
            if (type == groupType) {
                const auto group = shares.groups().find(shareWith);
                if (group == shares.groups().end()) {
                    response = OcsReply::make(request, 404, QJsonValue(), QStringLiteral("Please specify a valid group"));
                    return;
                }
                // The display name comes from the group directory; the other types with a
                // recipient reuse the text the client sent as the name.
                name = group->second;
            } else if ((type == emailType || type == remoteType) && !shareWith.contains(QLatin1Char('@'))) {
                response = OcsReply::make(request, 400, QJsonValue(), QStringLiteral("Please specify a valid address"));
                // Mail and remote recipients need an "@", which also rules out an empty text.
                // Teams and rooms are checked only for being non-empty, in the next branch.
                return;
            } else if (type != linkType && shareWith.isEmpty()) {
                response = OcsReply::make(request, 400, QJsonValue(), QStringLiteral("Please specify a valid recipient"));
                return;
            }
            share = shares.addOther(user, path, type, type == linkType ? QString() : shareWith, type == linkType ? QString() : name, granted);
        }
        // The registry gives null for reasons not checked above, such as a mount name already
        // taken or the limit on the number of shares.
        if (!share) {
            response = OcsReply::make(request, 403, QJsonValue(), QStringLiteral("Sharing failed"));
            return;
        }
        // add() and addOther() take no password, expiry or texts, so these are filled in on the
        // stored share before it is described; otherwise the reply would lack them.
        Share *created = shares.edit(share->id);
        created->password = password;
        created->expiration = expiration;
        created->name = form.value(QStringLiteral("name"));
        created->label = form.value(QStringLiteral("label"));
        created->note = form.value(QStringLiteral("note"));
        response = OcsReply::make(request, 200, describe(*created, user, serverUrl));
        return;
    }
    // The collection answers GET and POST; PUT and DELETE need a share id.
    response = OcsReply::make(request, 405, QJsonValue(), QStringLiteral("Method not allowed"));
}

} // namespace FHX::Emulator
