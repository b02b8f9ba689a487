/*
 * Sends the sharing requests of one account and turns the JSON replies into share objects. A
 * public call creates a job, connects its answer and error signals and then starts it; the answer
 * passes through the parse functions and leaves as a signal. Sharing with a recipient takes two
 * requests, since the rights the account itself holds are looked up first, and for encrypted
 * folders a metadata job runs before both. Once a share has been created, the sync folders that
 * hold its path are told to look at it again. The manager keeps no state but the account, so what
 * a later step needs travels in lambda captures or on the job.
 */
#include "filedetails/sharemanager.h"

#include "account/account.h"
#include "accounts/accountstate.h"
#include "common/utility.h"
#include "e2ee/updatee2eefolderusersmetadatajob.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "accounts/ocssharejob.h"

#include <QtCore/QJsonArray>
#include <QtCore/QLoggingCategory>
#include <QtCore/QUrlQuery>

namespace FHX {

// The QtInfoMsg threshold keeps debug output off by default, so the qCDebug lines in parseShares
// stay silent until a logging rule enables them.
Q_LOGGING_CATEGORY(lcSharing, "stratovel.gui.sharing", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUserGroupShare, "stratovel.gui.usergroupshare", QtInfoMsg)

namespace {
    // A key's value as text: strings as they are, numbers in decimal, the
    // words true and false; empty for anything else.
    QString asText(const QJsonObject &data, const QString &key)
    {
        // Used for ids, which then read the same whether sent as 42 or as "42". A missing key
        // gives an undefined value, which passes all three tests and ends as a null string.
        const QJsonValue value = data.value(key);
        if (value.isString()) {
            return value.toString();
        }
        if (value.isDouble()) {
            // The 64-bit conversion keeps the digits of large ids. A number with a fraction can't
            // be converted and falls back to 0, so 1.5 becomes "0".
            return QString::number(value.toInteger());
        }
        if (value.isBool()) {
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        }
        return {};
    }

    QString asString(const QJsonObject &data, const QString &key)
    {
        // Stricter than asText: a number or a boolean counts as absent here and gives a null
        // string.
        const QJsonValue value = data.value(key);
        return value.isString() ? value.toString() : QString();
    }

    int asInteger(const QJsonObject &data, const QString &key)
    {
        const QJsonValue value = data.value(key);
        // The fallback of 0.5 can't pass the whole-number test, so anything that isn't a number
        // ends as 0. For example, 19 stays 19, 2.5 differs from its truncated 2 and gives 0, and
        // the text "19" gives 0 as well.
        const double number = value.toDouble(0.5);
        if (!value.isDouble() || number != double(qint64(number))) {
            return 0;
        }
        return int(number);
    }

    QDate expireDate(const QJsonObject &data)
    {
        // An invalid QDate stands for "no expiry". It results from a missing or null value, and
        // also from text that doesn't fit the pattern exactly, such as a day without a time.
        const QJsonValue expiration = data.value(QStringLiteral("expiration"));
        if (!expiration.isString()) {
            return {};
        }
        return QDateTime::fromString(expiration.toString(), QStringLiteral("yyyy-MM-dd hh:mm:ss")).date();
    }

    ShareePtr shareeOf(const QJsonObject &data)
    {
        // The result is never a null pointer: missing keys give a sharee with an empty id and
        // name, and a missing type is read as 0.
        return ShareePtr::create(asString(data, QStringLiteral("share_with")), asString(data, QStringLiteral("share_with_displayname")),
            Sharee::Type(asInteger(data, QStringLiteral("share_type"))));
    }

    bool folderHolds(const QString &folderPath, QStringView path)
    {
        // The character after the prefix must be a slash, or a mere name prefix would match.
        // "/Docs" holds "/Docs" and "/Docs/a", but not "/Docs2", where index 5 is '2'. A root of
        // "/" already ends in a slash and so holds every absolute path. The size test comes first,
        // so at() is reached only when the path is longer than the prefix.
        return path.startsWith(folderPath)
            && (path.size() == folderPath.size() || folderPath.endsWith(QLatin1Char('/')) || path.at(folderPath.size()) == QLatin1Char('/'));
    }

    QJsonObject dataObject(const QJsonDocument &reply)
    {
        // Each missing or wrongly typed level turns into an empty object, so a reply without data
        // is parsed as a share with empty fields. Replies that carry a list need toArray()
        // instead, as in parseShares.
        return reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    }
}

void rediscoverSharedPath(const AccountPtr &account, QStringView path)
{
    // Without a folder manager there are no sync folders to tell, so the call does nothing.
    if (!FolderMan::instance()) {
        return;
    }
    const auto folders = FolderMan::instance()->map();
    // Every matching folder is told, unlike in folderHoldingRemotePath, because several sync
    // folders may contain the same server path.
    for (Folder *folder : folders) {
        if (!folder->accountState() || folder->accountState()->account() != account) {
            continue;
        }
        const QString folderPath = folder->remotePath();
        if (!folderHolds(folderPath, path)) {
            continue;
        }
        const qsizetype start = folder->remotePathTrailingSlash().size();
        // The journal is given the path relative to the sync root. With the root "/Docs/" (6
        // characters), "/Docs/a/b.txt" becomes "a/b.txt". The path "/Docs" has only 5 characters
        // and gives an empty string, which means the root itself.
        const QString relative = path.size() > start ? path.mid(start).toString() : QString();
        folder->journalDb().schedulePathForRemoteDiscovery(relative);
        folder->startScheduleSelfTimer();
    }
}

Folder *folderHoldingRemotePath(const AccountPtr &account, const QString &path)
{
    Folder *holder = nullptr;
    if (!FolderMan::instance()) {
        return nullptr;
    }
    // Another folder of the account may hold the path too, on a server folder
    // above this one (a folder of the whole server and one of a sub-folder):
    // the innermost one is the folder whose journal knows the item. Among
    // folders of the same server folder, the last one in the map is taken.
    const auto folders = FolderMan::instance()->map();
    for (Folder *folder : folders) {
        // All candidates hold the same path, so their server folders are prefixes of one another
        // and the longest is the innermost. Comparing with a trailing slash makes "/Docs" and
        // "/Docs/" equal at 6 characters, and >= lets the later of two equals win.
        if (folder->accountState() && folder->accountState()->account() == account && folderHolds(folder->remotePath(), path)
            && (!holder || Utility::trailingSlashPath(folder->remotePath()).size() >= Utility::trailingSlashPath(holder->remotePath()).size())) {
            holder = folder;
        }
    }
    return holder;
}

ShareManager::ShareManager(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

void ShareManager::createLinkShare(const QString &path, const QString &name, const QString &password)
{
    auto *job = new OcsShareJob(_account);
    // A finished job isn't necessarily a success: slotLinkShareCreated still has to look at the
    // return code in the reply. Connect both signals before starting the request, so that no
    // answer is missed.
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotLinkShareCreated);
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    job->createLinkShare(path, name, password);
}

void ShareManager::createSecureFileDropLinkShare(const QString &path, const QString &name, const QString &password)
{
    auto *job = new OcsShareJob(_account);
    // Ends in the same slot as an ordinary link, so callers hear of both kinds through
    // linkShareCreated or linkShareRequiresPassword.
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotLinkShareCreated);
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    job->createSecureFileDropLinkShare(path, name, password);
}

void ShareManager::createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
    Share::Permissions permissions, const QString &password)
{
    // What the user may grant on an item they received is bounded by what
    // they were given; the shares made with them say that.
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    // The lambda runs after this function has returned, so it captures the arguments by value.
    // Passing this as the context object drops the connection if the manager is destroyed first.
    // Since the lookup has its own handler, it doesn't emit sharedWithMeFetched.
    connect(job, &OcsShareJob::shareJobFinished, this, [=, this](const QJsonDocument &reply) {
        // SharePermissionAll means that no limit was found, which is the outcome for an item that
        // isn't among the received shares.
        int existing = SharePermissionAll;
        const QJsonArray received = reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
        for (const QJsonValue &element : received) {
            const QJsonObject object = element.toObject();
            const QJsonValue target = object.value(QStringLiteral("file_target"));
            // If several received shares have this target, the last one in the reply sets the
            // limit.
            if (target.isString() && target.toString() == path) {
                existing = asInteger(object, QStringLiteral("permissions"));
            }
        }
        int valid = int(permissions);
        if (valid == SharePermissionAll) {
            valid = existing;
        }
        if (existing != SharePermissionAll) {
            valid &= existing;
        }
        auto *create = new OcsShareJob(_account);
        connect(create, &OcsShareJob::shareJobFinished, this, &ShareManager::slotShareCreated);
        connect(create, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
        create->createShare(path, shareType, shareWith, Share::Permissions(valid), password);
    });
    // The path is left empty because the handler does the matching itself, against file_target.
    job->getSharedWithMe(QString());
}

void ShareManager::createE2eeShareJob(const QString &fullRemotePath, const ShareePtr &sharee, Share::Permissions permissions,
    const QString &password)
{
    // The folder that holds the item, so the metadata job works in the right
    // journal and under the right remote root.
    Folder *folder = folderHoldingRemotePath(_account, fullRemotePath);
    if (!folder) {
        // This error is emitted before the function returns, so the receiver must be connected
        // before the call.
        Q_EMIT serverError(0, QStringLiteral("Failed creating share"));
        return;
    }
    // The job gets the address of the folder's own journal, not a copy. A null sharee is let
    // through as empty strings here and is reported when the job finishes.
    auto *job = new UpdateE2eeFolderUsersMetadataJob(_account, &folder->journalDb(), folder->remotePath(),
        UpdateE2eeFolderUsersMetadataJob::Add, fullRemotePath, sharee ? sharee->shareWith() : QString(),
        sharee ? sharee->displayName() : QString(), QSslCertificate(), this);
    // The finished signal brings only a status code and a message, so everything createShare needs
    // afterwards is stored on the job.
    job->setUserData({sharee, int(permissions), password});
    connect(job, &UpdateE2eeFolderUsersMetadataJob::finished, this, &ShareManager::slotCreateE2eeShareJobFinised);
    job->start(false);
}

void ShareManager::slotCreateE2eeShareJobFinised(int statusCode, const QString &message)
{
    // sender() is set only while a signal is being delivered; a direct call of this slot gives
    // null and ends here.
    auto *job = qobject_cast<UpdateE2eeFolderUsersMetadataJob *>(sender());
    if (!job) {
        qCWarning(lcUserGroupShare) << "slotCreateE2eeShareJobFinised must be called by UpdateE2eeShareMetadataJob::finished signal!";
        return;
    }
    // Disconnecting first makes sure that one job can't lead to a second share if it signals
    // again.
    disconnect(job, &UpdateE2eeFolderUsersMetadataJob::finished, this, &ShareManager::slotCreateE2eeShareJobFinised);
    const auto userData = job->userData();
    // Tested before the status code, so a job without a sharee ends in an error even if the
    // metadata update worked.
    if (!userData.sharee) {
        qCWarning(lcUserGroupShare) << "missing userData Map in UpdateE2eeShareMetadataJob instance!";
        Q_EMIT serverError(-1, tr("Error"));
        return;
    }
    // The share is requested only after the metadata update has succeeded, and it still goes
    // through the permission limit in createShare. On any other status no share is created and the
    // job's own code and message are passed on.
    if (statusCode == 200) {
        createShare(job->path(), Share::ShareType(userData.sharee->type()), userData.sharee->shareWith(),
            Share::Permissions(userData.permissions), userData.password);
        return;
    }
    Q_EMIT serverError(statusCode, message);
}

void ShareManager::fetchShares(const QString &path)
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotSharesFetched);
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    job->getShares(path);
}

void ShareManager::fetchSharedWithMe(const QString &path)
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotSharedWithMeFetched);
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    job->getSharedWithMe(path);
}

void ShareManager::slotOcsError(int statusCode, const QString &message)
{
    Q_EMIT serverError(statusCode, message);
}

void ShareManager::slotSharesFetched(const QJsonDocument &reply)
{
    Q_EMIT sharesFetched(parseShares(reply));
}

void ShareManager::slotSharedWithMeFetched(const QJsonDocument &reply)
{
    Q_EMIT sharedWithMeFetched(parseShares(reply));
}

void ShareManager::slotLinkShareCreated(const QJsonDocument &reply)
{
    QString message;
    // A 403 in the reply body arrives here, not in slotOcsError. It is passed on as a demand for a
    // password, with the server's message; no share exists then, so nothing is parsed or
    // rediscovered.
    if (OcsJob::getJsonReturnCode(reply, message) == 403) {
        Q_EMIT linkShareRequiresPassword(message);
        return;
    }
    const auto share = parseLinkShare(dataObject(reply));
    Q_EMIT linkShareCreated(share);
    // The path is taken from the server's reply. The parse functions create an object in every
    // case, so the pointer can't be null here.
    rediscoverSharedPath(_account, share->path());
}

void ShareManager::slotShareCreated(const QJsonDocument &reply)
{
    // Builds the plain Share whatever its type, so the emitted object has neither note nor expiry
    // date. The fuller UserGroupShare comes from parseShares after a fetch.
    const SharePtr share = parseShare(dataObject(reply));
    Q_EMIT shareCreated(share);
    rediscoverSharedPath(_account, share->path());
}

QList<SharePtr> ShareManager::parseShares(const QJsonDocument &reply) const
{
    // The reply itself is not logged: link tokens in it are bearer secrets.
    const QJsonArray array = reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
    qCDebug(lcSharing) << "Server version" << _account->serverVersionInt() << "sent" << array.size() << "shares";
    QList<SharePtr> shares;
    // Each element gives exactly one share, in the server's order. A reply without a list gives an
    // empty result, which is still emitted, so receivers also learn that there are no shares.
    for (const QJsonValue &element : array) {
        const QJsonObject data = element.toObject();
        const auto type = Share::ShareType(asInteger(data, QStringLiteral("share_type")));
        // The class chosen here matters later: ShareModel finds links, notes and expiry dates by
        // casting to LinkShare or UserGroupShare, and a plain Share shows none of them.
        if (type == Share::TypeLink) {
            shares.append(parseLinkShare(data));
        } else if (Share::isUserGroupShareType(type)) {
            shares.append(parseUserGroupShare(data));
        } else {
            shares.append(parseShare(data));
        }
    }
    qCDebug(lcSharing) << "Sending" << shares.size() << "shares on";
    return shares;
}

QSharedPointer<LinkShare> ShareManager::parseLinkShare(const QJsonObject &data) const
{
    QUrl url;
    // The server's own URL wins whenever the key is present. Otherwise the address is built from
    // the token, in the form that the server's version understands.
    if (data.contains(QStringLiteral("url"))) {
        url = QUrl(asString(data, QStringLiteral("url")));
    } else if (_account->serverVersionInt() >= Account::makeServerVersion(8, 0, 0)) {
        // From version 8.0.0 on the token is part of the path: the token abc gives index.php/s/abc
        // below the account's URL.
        url = QUrl(Utility::concatUrlPath(_account->url(), QStringLiteral("index.php/s/") + asString(data, QStringLiteral("token")), {}).toString());
    } else {
        // Older servers take the token as a query item: public.php with service=files and t=abc.
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("service"), QStringLiteral("files"));
        query.addQueryItem(QStringLiteral("t"), asString(data, QStringLiteral("token")));
        url = QUrl(Utility::concatUrlPath(_account->url(), QStringLiteral("public.php"), query).toString());
    }
    // For a link, a text in share_with only shows that a password is set; for other shares the
    // same key names the recipient, and the password key is tested instead. hide_download counts
    // only when it is the number 1.
    return QSharedPointer<LinkShare>::create(_account, asText(data, QStringLiteral("id")), asString(data, QStringLiteral("uid_owner")),
        asString(data, QStringLiteral("uid_file_owner")), asString(data, QStringLiteral("displayname_owner")),
        asString(data, QStringLiteral("path")), asString(data, QStringLiteral("name")), asString(data, QStringLiteral("token")),
        Share::Permissions(asInteger(data, QStringLiteral("permissions"))), data.value(QStringLiteral("share_with")).isString(), url,
        expireDate(data), asString(data, QStringLiteral("note")), asString(data, QStringLiteral("label")),
        asInteger(data, QStringLiteral("hide_download")) == 1);
}

QSharedPointer<UserGroupShare> ShareManager::parseUserGroupShare(const QJsonObject &data) const
{
    // The owner fields go through asText, so a user id sent as the number 1234 is kept as "1234"
    // and not lost as it would be with asString.
    return QSharedPointer<UserGroupShare>::create(_account, asText(data, QStringLiteral("id")), asText(data, QStringLiteral("uid_owner")),
        asText(data, QStringLiteral("uid_file_owner")), asText(data, QStringLiteral("displayname_owner")),
        asString(data, QStringLiteral("path")), Share::ShareType(asInteger(data, QStringLiteral("share_type"))),
        !asString(data, QStringLiteral("password")).isEmpty(), Share::Permissions(asInteger(data, QStringLiteral("permissions"))),
        shareeOf(data), expireDate(data), asString(data, QStringLiteral("note")));
}

SharePtr ShareManager::parseShare(const QJsonObject &data) const
{
    // Used for types that are neither links nor user or group shares, and for every newly created
    // share that isn't a link.
    return SharePtr::create(_account, asText(data, QStringLiteral("id")), asText(data, QStringLiteral("uid_owner")),
        asText(data, QStringLiteral("uid_file_owner")), asText(data, QStringLiteral("displayname_owner")),
        asString(data, QStringLiteral("path")), Share::ShareType(asInteger(data, QStringLiteral("share_type"))),
        !asString(data, QStringLiteral("password")).isEmpty(), Share::Permissions(asInteger(data, QStringLiteral("permissions"))),
        shareeOf(data));
}

} // namespace FHX
