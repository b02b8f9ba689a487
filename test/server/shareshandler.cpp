#include "shareshandler.h"

#include "ocsreply.h"
#include "serverstate.h"
#include "shareregistry.h"

#include <QtCore/QJsonArray>
#include <QtCore/QMimeDatabase>
#include <QtCore/QUrlQuery>

namespace FHX::Emulator {

namespace {
    const QByteArray tail = "/apps/files_sharing/api/v1/shares";

    // The path below "ocs/v1.php" or "ocs/v2.php"; empty for other paths.
    QByteArray ocsPath(const ServerRequest &request)
    {
        for (const QByteArray prefix : {QByteArray("/ocs/v1.php"), QByteArray("/ocs/v2.php")}) {
            if (request.routePath.startsWith(prefix)) {
                return request.routePath.mid(prefix.size());
            }
        }
        return {};
    }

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
}

bool SharesHandler::matches(const ServerRequest &request) const
{
    const QByteArray path = ocsPath(request);
    return path == tail || path.startsWith(QByteArray(tail + '/'));
}

QJsonObject SharesHandler::describe(const Share &share, const QString &viewer) const
{
    ShareRegistry &shares = state()->shares();
    const ServerUser *owner = state()->user(share.owner);
    const ServerUser *recipient = state()->user(share.recipient);
    const FileNode *item = shares.item(share);
    const FileNode *mount = shares.mount(share);
    const QString ownerPath = item ? QString(QLatin1Char('/') + shares.ownerFiles(share).pathOf(item)) : QString();
    const QString mountPath = mount ? QString(QLatin1Char('/') + shares.recipientFiles(share).pathOf(mount)) : QString();
    const bool isFolder = item && item->isDirectory;
    const QString ownerName = owner ? owner->displayName : share.owner;
    const QString recipientName = recipient ? recipient->displayName : share.recipient;
    QJsonObject object;
    object.insert(QStringLiteral("id"), QString::number(share.id));
    object.insert(QStringLiteral("share_type"), ShareRegistry::userShareType);
    object.insert(QStringLiteral("uid_owner"), share.owner);
    object.insert(QStringLiteral("displayname_owner"), ownerName);
    object.insert(QStringLiteral("permissions"), share.permissions);
    object.insert(QStringLiteral("can_edit"), viewer == share.owner);
    object.insert(QStringLiteral("can_delete"), true);
    object.insert(QStringLiteral("stime"), share.created);
    object.insert(QStringLiteral("parent"), QJsonValue());
    object.insert(QStringLiteral("expiration"), QJsonValue());
    object.insert(QStringLiteral("token"), QJsonValue());
    object.insert(QStringLiteral("uid_file_owner"), share.owner);
    object.insert(QStringLiteral("displayname_file_owner"), ownerName);
    object.insert(QStringLiteral("note"), QString());
    object.insert(QStringLiteral("label"), QString());
    // Each side names the item by its own path.
    object.insert(QStringLiteral("path"), viewer == share.recipient ? mountPath : ownerPath);
    object.insert(QStringLiteral("item_type"), isFolder ? QStringLiteral("folder") : QStringLiteral("file"));
    object.insert(QStringLiteral("mimetype"), isFolder ? QStringLiteral("httpd/unix-directory") : QMimeDatabase().mimeTypeForFile(item ? item->name : QString(), QMimeDatabase::MatchExtension).name());
    object.insert(QStringLiteral("has_preview"), false);
    object.insert(QStringLiteral("storage_id"), QString(QStringLiteral("home::") + share.owner));
    object.insert(QStringLiteral("item_source"), share.itemId);
    object.insert(QStringLiteral("file_source"), share.itemId);
    object.insert(QStringLiteral("file_parent"), item && item->parent ? item->parent->fileId : 0);
    object.insert(QStringLiteral("file_target"), mountPath);
    object.insert(QStringLiteral("item_size"), item ? item->size : 0);
    object.insert(QStringLiteral("item_mtime"), item ? item->mtime : 0);
    object.insert(QStringLiteral("share_with"), share.recipient);
    object.insert(QStringLiteral("share_with_displayname"), recipientName);
    object.insert(QStringLiteral("share_with_displayname_unique"), share.recipient);
    object.insert(QStringLiteral("mail_send"), 0);
    object.insert(QStringLiteral("hide_download"), 0);
    object.insert(QStringLiteral("attributes"), QJsonValue());
    return object;
}

void SharesHandler::handle(ServerRequest &request, ServerResponse &response)
{
    ShareRegistry &shares = state()->shares();
    const QString user = request.user;
    const QByteArray rest = ocsPath(request).mid(tail.size());
    const QString idText = rest.isEmpty() ? QString() : QString::fromUtf8(QByteArray::fromPercentEncoding(rest.mid(1)));

    if (!idText.isEmpty()) {
        bool isNumber = false;
        const Share *share = shares.find(idText.toLongLong(&isNumber));
        // Others' shares are as good as absent.
        if (!isNumber || !share || (share->owner != user && share->recipient != user)) {
            response = OcsReply::make(request, 404, QJsonValue(), QStringLiteral("Wrong share ID, share does not exist"));
            return;
        }
        if (request.method == "GET") {
            response = OcsReply::make(request, 200, QJsonArray{describe(*share, user)});
        } else if (request.method == "DELETE") {
            shares.remove(share->id);
            response = OcsReply::make(request, 200, QJsonValue());
        } else {
            response = OcsReply::make(request, 405, QJsonValue(), QStringLiteral("Method not allowed"));
        }
        return;
    }

    if (request.method == "GET") {
        const QString path = noLeadingSlash(request.queryItem(QStringLiteral("path")));
        const bool hasPath = request.query().hasQueryItem(QStringLiteral("path"));
        QJsonArray list;
        if (request.queryItem(QStringLiteral("shared_with_me")) == QLatin1String("true")) {
            for (const Share *share : shares.receivedBy(user)) {
                const FileNode *mount = shares.mount(*share);
                if (!hasPath || (mount && shares.recipientFiles(*share).pathOf(mount) == path)) {
                    list.append(describe(*share, user));
                }
            }
        } else {
            const bool subfiles = request.queryItem(QStringLiteral("subfiles")) == QLatin1String("true");
            for (const Share *share : shares.ownedBy(user)) {
                const FileNode *item = shares.item(*share);
                if (!item) {
                    continue;
                }
                const QString itemPath = shares.ownerFiles(*share).pathOf(item);
                const QString parentPath = item->parent ? shares.ownerFiles(*share).pathOf(item->parent) : QString();
                if (!hasPath || (subfiles ? parentPath == path : itemPath == path)) {
                    list.append(describe(*share, user));
                }
            }
        }
        response = OcsReply::make(request, 200, list);
        return;
    }

    if (request.method == "POST") {
        QByteArray body = request.body;
        body.replace('+', ' ');
        const QUrlQuery form(QString::fromUtf8(body));
        const auto field = [&](const QString &key) {
            const QString value = form.queryItemValue(key, QUrl::FullyDecoded);
            return value.isEmpty() ? request.queryItem(key) : value;
        };
        const QString path = noLeadingSlash(field(QStringLiteral("path")));
        const QString shareWith = field(QStringLiteral("shareWith"));
        const QString type = field(QStringLiteral("shareType"));
        bool hasPermissions = false;
        const int permissions = field(QStringLiteral("permissions")).toInt(&hasPermissions);
        if (type != QLatin1String("0")) {
            response = OcsReply::make(request, 400, QJsonValue(), QStringLiteral("Unknown share type"));
            return;
        }
        if (!state()->user(user) || !state()->user(user)->files().find(path) || path.isEmpty()) {
            response = OcsReply::make(request, 404, QJsonValue(), QStringLiteral("Wrong path, file/folder does not exist"));
            return;
        }
        if (!state()->user(shareWith) || shareWith == user) {
            response = OcsReply::make(request, 404, QJsonValue(), QStringLiteral("Please specify a valid user"));
            return;
        }
        const Share *share = shares.add(user, path, shareWith, hasPermissions ? permissions : ShareRegistry::All);
        if (!share) {
            response = OcsReply::make(request, 403, QJsonValue(), QStringLiteral("Sharing failed"));
            return;
        }
        response = OcsReply::make(request, 200, describe(*share, user));
        return;
    }
    response = OcsReply::make(request, 405, QJsonValue(), QStringLiteral("Method not allowed"));
}

} // namespace FHX::Emulator
