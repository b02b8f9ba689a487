/*
 * Serves a user's files over WebDAV, from the URL to the XML or file answer. Each request is first
 * resolved into a Target, which holds the user, the path segments, the node, its parent, the tree
 * and, past a mount point, the share. Conditional headers are judged next, except for LOCK and
 * UNLOCK, and then one function per method does the work. The functions that create, replace, move
 * or delete entries run their checks before they touch the tree. MOVE and COPY resolve a second
 * Target from the Destination header.
 */
#include "webdavhandler.h"

#include "encryptionhandler.h"

#include "common/protocolconstants.h"
#include "serverstate.h"
#include "shareregistry.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QLocale>
#include <QtCore/QTimeZone>
#include <QtCore/QMimeDatabase>
#include <QtCore/QRegularExpression>
#include <QtCore/QUuid>
#include <QtCore/QXmlStreamReader>
#include <QtCore/QXmlStreamWriter>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace FHX::Emulator {

namespace {
    // The first prefix ends with a slash because a user id has to follow. The second has none
    // because it is a complete route itself; the code that compares it adds the slash, so that a
    // route such as "/remote.php/webdavx" is not taken for it.
    const QByteArray filesPrefix = "/remote.php/dav/files/";
    const QByteArray legacyPrefix = "/remote.php/webdav";
    constexpr char xmlContentType[] = "application/xml; charset=utf-8";

    ServerResponse notFound(const QString &what)
    {
        return ServerResponse::davError(404, QStringLiteral("Sabre\\DAV\\Exception\\NotFound"),
            QStringLiteral("File with name %1 could not be located").arg(what));
    }

    ServerResponse forbidden(const QString &message)
    {
        return ServerResponse::davError(403, QStringLiteral("Sabre\\DAV\\Exception\\Forbidden"), message);
    }

    ServerResponse conflict(const QString &message)
    {
        return ServerResponse::davError(409, QStringLiteral("Sabre\\DAV\\Exception\\Conflict"), message);
    }

    ServerResponse locked(const QString &path)
    {
        return ServerResponse::davError(423, QStringLiteral("Sabre\\DAV\\Exception\\Locked"),
            QStringLiteral("\"%1\" is locked").arg(path));
    }

    ServerResponse preconditionFailed(const QString &message)
    {
        return ServerResponse::davError(412, QStringLiteral("Sabre\\DAV\\Exception\\PreconditionFailed"), message);
    }

    ServerResponse badRequest(const QString &message)
    {
        return ServerResponse::davError(400, QStringLiteral("Sabre\\DAV\\Exception\\BadRequest"), message);
    }

    // The answer a client reads as a name the server cannot store.
    ServerResponse invalidPath(const QString &message)
    {
        return ServerResponse::davError(400, QStringLiteral("Sabre\\DAV\\Exception\\InvalidPath"), message);
    }

    ServerResponse nameTooLong(const QString &name)
    {
        return invalidPath(QStringLiteral("Filename is too long: %1").arg(name));
    }

    // A change the data folder refused: never answered as a success.
    ServerResponse diskFailure(int error, const QString &name)
    {
        // The error is an errno value as the FileTree calls hand it out. A name that is too long
        // reads as a bad name (400), a full disk or disk quota as 507, an entry in the way as 409,
        // and the rest as 500 with the system's own text.
        switch (error) {
        case ENAMETOOLONG:
            return nameTooLong(name);
        case ENOSPC:
        case EDQUOT:
            return ServerResponse::davError(507, QStringLiteral("Sabre\\DAV\\Exception\\InsufficientStorage"),
                QStringLiteral("Insufficient space to store %1").arg(name));
        case EEXIST:
        case ENOTEMPTY:
        case ELOOP:
        case ENOTDIR:
            // Something the server does not serve (a link, for one) is in the way.
            return conflict(QStringLiteral("%1 cannot be written: another entry is in the way").arg(name));
        default:
            return ServerResponse::davError(500, QStringLiteral("Sabre\\DAV\\Exception"),
                QStringLiteral("%1 could not be written: %2").arg(name, QString::fromLocal8Bit(std::strerror(error))));
        }
    }

    QByteArray quoted(const QByteArray &etag)
    {
        return '"' + etag + '"';
    }

    // The ETag a condition is compared with: a file's, quoted as the server
    // writes it. A folder has none for conditions; the one its listing shows
    // is never compared.
    QByteArray conditionEtag(const FileNode *node)
    {
        return node && !node->isDirectory ? quoted(node->etag) : QByteArray();
    }

    // An entry of an If-Match / If-None-Match list is the ETag, written the
    // same way: no unquoted or weak form stands for a quoted one.
    bool etagListNames(const QByteArray &list, const QByteArray &etag)
    {
        // An empty ETag stands for a missing entry or a folder. It has to be turned away here,
        // because a list such as "a",,"b" splits into an empty entry that would otherwise equal
        // it.
        if (etag.isEmpty()) {
            return false;
        }
        const auto entries = list.split(',');
        for (const QByteArray &entry : entries) {
            if (entry.trimmed() == etag) {
                return true;
            }
        }
        return false;
    }

    QByteArray checksumOf(const QByteArray &type, const QByteArray &content)
    {
        // The type is taken in any letter case, and the result is in lower-case hex digits. An
        // unknown type gives an empty array, which the caller has to treat as unsupported; even
        // empty content has a checksum that is not empty.
        const QByteArray upper = type.toUpper();
        if (upper == "ADLER32") {
            // Called without a buffer, adler32 returns its start value 1, so empty content gives
            // "00000001".
            uLong value = adler32(0L, Z_NULL, 0);
            const char *data = content.constData();
            qint64 remaining = content.size();
            while (remaining > 0) {
                // zlib takes the length as a uInt, which is narrower than the size of the content.
                // Pieces of at most 1073741824 bytes always fit, and the running value is carried
                // from one to the next: 2.5 GiB take three rounds.
                const uInt piece = static_cast<uInt>(qMin<qint64>(remaining, 1 << 30));
                value = adler32(value, reinterpret_cast<const Bytef *>(data), piece);
                data += piece;
                remaining -= piece;
            }
            // The number is written without its leading zeros, so they are put back. The content
            // "a" has the value 0x00620062, which prints as "620062" and becomes "00620062".
            return QByteArray::number(static_cast<qulonglong>(value), 16).rightJustified(8, '0');
        }
        QCryptographicHash::Algorithm algorithm;
        if (upper == "SHA1") {
            algorithm = QCryptographicHash::Sha1;
        } else if (upper == "MD5") {
            algorithm = QCryptographicHash::Md5;
        } else if (upper == "SHA256") {
            algorithm = QCryptographicHash::Sha256;
        } else if (upper == "SHA3-256") {
            algorithm = QCryptographicHash::Sha3_256;
        } else {
            return {};
        }
        return QCryptographicHash::hash(content, algorithm).toHex();
    }

    // The last second of the year 9999: later times have no HTTP date.
    constexpr double latestTime = 253402300799.0;

    // Seconds since the epoch; not ok for anything else than a number a date can hold.
    qint64 parseMtime(const QByteArray &value, bool *ok)
    {
        // Fractions are accepted and cut toward zero: "1700000000.9" gives 1700000000. The text
        // may also parse as an infinity or as no number, so the result is checked for being finite
        // and in range before the cast, which is undefined for a double that the integer cannot
        // hold.
        const double seconds = value.trimmed().toDouble(ok);
        *ok = *ok && std::isfinite(seconds) && std::fabs(seconds) <= latestTime;
        return *ok ? static_cast<qint64>(seconds) : 0;
    }

    // "Tue, 05 Mar 2024 10:00:00 GMT"; invalid when it is no such date.
    QDateTime parseHttpDate(const QByteArray &value)
    {
        const QString text = QString::fromLatin1(value.trimmed());
        // The C locale gives the English names of days and months whatever the machine is set to.
        QDateTime date = QLocale::c().toDateTime(text, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
        if (date.isValid()) {
            // The format takes GMT as plain text, so the parsed time counts as local time. Setting
            // the zone keeps the clock reading, 10:00 in the example above, and makes it a time in
            // UTC; a conversion would shift it by the local offset.
            date.setTimeZone(QTimeZone::utc());
            return date;
        }
        // The second chance is for dates with a numeric offset, such as "05 Mar 2024 10:00:00
        // +0000". If this fails too, the returned date is invalid and the caller must ask isValid.
        return QDateTime::fromString(text, Qt::RFC2822Date);
    }

    // One condition of a list of an "If" header: a state token
    // ("<opaquelocktoken:...>") or an entity tag ("[\"...\"]"), maybe negated.
    struct IfCondition
    {
        bool negated = false;
        bool isEntityTag = false;
        QByteArray stateToken;
        // Kept as written, quotes included: it is compared as it stands.
        QByteArray entityTag;
    };

    // One list of an "If" header: the resource it is tagged with (empty when
    // untagged) and its conditions, which must all hold.
    struct IfList
    {
        QByteArray resourceTag;
        QList<IfCondition> conditions;
    };

    // The lists of an "If" header (RFC 4918, 10.4); empty when the header is
    // malformed, so that nothing it names counts.
    QList<IfList> parseIfHeader(const QByteArray &header)
    {
        // One pass from left to right, with the position shared by the two helpers below. The tag
        // stays set until the next one replaces it: a header with the tag /a, two lists, the tag
        // /b and one list gives three lists tagged /a, /a and /b. Lists before the first tag have
        // an empty one.
        QList<IfList> lists;
        QByteArray tag;
        qsizetype i = 0;
        const auto skipBlanks = [&] {
            while (i < header.size() && (header.at(i) == ' ' || header.at(i) == '\t')) {
                ++i;
            }
        };
        // The text up to `close`, past it; false when it never closes.
        const auto readUntil = [&](char close, QByteArray *out) {
            const qsizetype end = header.indexOf(close, i);
            if (end < 0) {
                return false;
            }
            *out = header.mid(i, end - i);
            i = end + 1;
            return true;
        };
        while (true) {
            skipBlanks();
            if (i >= header.size()) {
                break;
            }
            const char c = header.at(i++);
            if (c == '<') {
                if (!readUntil('>', &tag)) {
                    return {};
                }
            } else if (c == '(') {
                IfList list;
                list.resourceTag = tag;
                while (true) {
                    skipBlanks();
                    if (i >= header.size()) {
                        return {};
                    }
                    if (header.at(i) == ')') {
                        ++i;
                        break;
                    }
                    IfCondition condition;
                    // "Not" is accepted in any letter case and with or without a blank after it.
                    // Close to the end of the header the compared piece is just shorter than three
                    // characters and does not match.
                    if (header.mid(i, 3).compare("Not", Qt::CaseInsensitive) == 0) {
                        condition.negated = true;
                        i += 3;
                        skipBlanks();
                    }
                    // The header may end right after "Not" or the blanks behind it, so the
                    // position is checked again before a character is read.
                    if (i >= header.size()) {
                        return {};
                    }
                    const char open = header.at(i++);
                    if (open == '<') {
                        if (!readUntil('>', &condition.stateToken)) {
                            return {};
                        }
                    } else if (open == '[') {
                        condition.isEntityTag = true;
                        if (!readUntil(']', &condition.entityTag)) {
                            return {};
                        }
                        condition.entityTag = condition.entityTag.trimmed();
                    } else {
                        return {};
                    }
                    list.conditions.append(condition);
                }
                // A list without conditions is malformed. Let through, it would hold for every
                // resource, since a list fails only by one of its conditions.
                if (list.conditions.isEmpty()) {
                    return {};
                }
                lists.append(list);
            } else {
                return {};
            }
        }
        return lists;
    }

    // The lock token a state token names, without its scheme; empty for any
    // other state token.
    QString lockTokenOf(const QByteArray &stateToken)
    {
        static const QByteArray scheme = "opaquelocktoken:";
        return stateToken.startsWith(scheme) ? QString::fromUtf8(stateToken.mid(scheme.size())) : QString();
    }
}

bool WebDavHandler::matches(const ServerRequest &request) const
{
    return request.routePath.startsWith(filesPrefix) || request.routePath == legacyPrefix
        || request.routePath.startsWith(QByteArray(legacyPrefix + '/'));
}

// Works in three steps: the prefix with its user, the decoded segments, and the walk down the
// tree. A missing entry is no error: the result is true with a null node. For "a/b/c" the parent
// is the node of "a/b" when that exists, and null when "b" is missing as well. The parent may also
// be a file, so callers check that it is a folder. False means that the error holds the complete
// answer.
bool WebDavHandler::resolve(const ServerRequest &request, const QByteArray &encodedRoutePath, Target *target,
    ServerResponse *error) const
{
    QByteArray rest;
    if (encodedRoutePath.startsWith(filesPrefix)) {
        rest = encodedRoutePath.mid(filesPrefix.size());
        const int slash = rest.indexOf('/');
        const QByteArray encodedUser = slash < 0 ? rest : rest.left(slash);
        const QString userId = QString::fromUtf8(QByteArray::fromPercentEncoding(encodedUser));
        // Another user's files are as good as absent.
        if (userId != request.user) {
            *error = ServerResponse::davError(404, QStringLiteral("Sabre\\DAV\\Exception\\NotFound"),
                QStringLiteral("Principal with name %1 not found").arg(userId));
            return false;
        }
        // The user id is compared in its decoded form, but the root keeps the client's own
        // encoding, so the hrefs in an answer begin the way the request did.
        target->rootHref = filesPrefix + encodedUser;
        rest = slash < 0 ? QByteArray() : rest.mid(slash);
    } else if (encodedRoutePath == legacyPrefix || encodedRoutePath.startsWith(QByteArray(legacyPrefix + '/'))) {
        target->rootHref = legacyPrefix;
        rest = encodedRoutePath.mid(legacyPrefix.size());
    } else {
        *error = ServerResponse::davError(502, QStringLiteral("Sabre\\DAV\\Exception\\BadGateway"),
            QStringLiteral("The destination is not on this server"));
        return false;
    }
    target->user = state()->user(request.user);
    if (!target->user) {
        *error = notFound(request.user);
        return false;
    }

    // The path is split before it is decoded, so an encoded slash cannot add a level: "a%2Fb"
    // stays one segment and is refused below for the slash in it. Empty parts are skipped, which
    // makes "/a//b/" the two segments "a" and "b".
    const auto parts = rest.split('/');
    for (const QByteArray &part : parts) {
        if (part.isEmpty()) {
            continue;
        }
        // The checks look at the decoded name, so "%2e%2e" is refused just like "..".
        const QString segment = QString::fromUtf8(QByteArray::fromPercentEncoding(part));
        if (segment == QLatin1String(".") || segment == QLatin1String("..") || segment.contains(QLatin1Char('/'))) {
            *error = badRequest(QStringLiteral("Invalid path"));
            return false;
        }
        // A NUL would cut the name short on disk and reach another file.
        if (FileTree::hasControlCharacters(segment)) {
            *error = invalidPath(QStringLiteral("File name contains at least one invalid character"));
            return false;
        }
        target->segments.append(segment);
    }

    // Walk down, into the owner's tree at a mount point.
    target->files = &target->user->files();
    FileNode *node = target->files->root();
    FileNode *parent = nullptr;
    ShareRegistry &shares = state()->shares();
    for (qsizetype i = 0; i < target->segments.size(); ++i) {
        parent = node;
        node = node && node->isDirectory ? node->child(target->segments.at(i)) : nullptr;
        // A share is entered once, at the first mount point on the way. From there on the node and
        // the tree are the owner's, while the parent of the mount point itself is still the folder
        // in the user's own tree. Later steps then walk the owner's children.
        if (node && node->mountRoot && !target->share) {
            if (const Share *share = shares.mountedAt(target->user->id, node)) {
                target->share = share;
                target->mountPath = target->segments.mid(0, i + 1).join(QLatin1Char('/'));
                target->files = &shares.ownerFiles(*share);
                node = shares.item(*share);
            }
        }
    }
    target->node = node;
    target->parent = parent;
    return true;
}

QString WebDavHandler::Target::pathOf(const FileNode *node) const
{
    if (!share) {
        return files->pathOf(node);
    }
    // Below the owner's item, the path continues at the mount point.
    QStringList below;
    // Climbs from the node to the shared item and replaces all above it by the mount path. With
    // the item "Work/Plans" mounted at "Shared/Plans", the owner's node "Work/Plans/a/b.txt"
    // collects "a" and "b.txt" and becomes "Shared/Plans/a/b.txt". The owner's own folders above
    // the item do not show up in it.
    for (; node && node->fileId != share->itemId; node = node->parent) {
        below.prepend(node->name);
    }
    below.prepend(mountPath);
    return below.join(QLatin1Char('/'));
}

bool WebDavHandler::Target::isMountPoint() const
{
    // Compared by file id, because the node at a mount point is the owner's item and not the entry
    // in the user's tree.
    return share && node && node->fileId == share->itemId;
}

bool WebDavHandler::allows(const Target &target, const FileNode *node, QChar letter) const
{
    // Outside a share, and for a mount point's own node, the letters stored on the node decide.
    // Inside a share the registry decides from the share and the node together. The node is used
    // without a check, so it must not be null.
    if (!target.share || node->mountRoot) {
        return node->hasPermission(letter);
    }
    return state()->shares().permissionsOf(*target.share, node).contains(letter);
}

QByteArray WebDavHandler::href(const Target &target, const FileNode *node) const
{
    // The base path and the names are encoded here, while the root is in its encoded form already
    // and must not be encoded twice. A folder "My Docs" ends as "My%20Docs/"; the slash at the end
    // marks folders, and the listing appends the names of children to it directly.
    const QByteArray base = QUrl::toPercentEncoding(state()->basePath(), "/");
    QByteArray result = base + target.rootHref;
    const QStringList segments = target.pathOf(node).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &segment : segments) {
        result += '/' + QUrl::toPercentEncoding(segment);
    }
    if (node->isDirectory) {
        result += '/';
    }
    return result;
}

DavProperties::Context WebDavHandler::propertyContext(const ServerRequest &request, ServerUser *user) const
{
    DavProperties::Context context;
    context.state = state();
    context.user = user;
    context.wrongChecksum = request.wrongChecksum;
    context.now = state()->now();
    // Leaves scheme, host and port of the address the client itself used, and puts the base path
    // behind them.
    context.serverUrl = request.url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                            .toString()
        + state()->basePath();
    return context;
}

bool WebDavHandler::isForbiddenName(const QString &name) const
{
    // The names come from the same capabilities object that ServerState holds, so a change there
    // takes effect with the next request. A missing key reads as an empty list. The whole name is
    // compared in any letter case: an entry "core.tmp" forbids "CORE.TMP" but not "my-core.tmp".
    const QJsonObject files = state()->capabilities().value(QLatin1String("files")).toObject();
    for (const char *key : {"blacklisted_files", "forbidden_filenames"}) {
        const QJsonArray names = files.value(QLatin1String(key)).toArray();
        for (const QJsonValue &forbiddenName : names) {
            if (name.compare(forbiddenName.toString(), Qt::CaseInsensitive) == 0) {
                return true;
            }
        }
    }
    return false;
}

WebDavHandler::WebDavHandler(ServerState *state, EncryptionHandler *encryption)
    : RequestHandler(state)
    , _encryption(encryption)
{
}

// Tells whether the lock of an encrypted folder stops a change below the given parent, and fills
// the response when it does. The climb goes on through encrypted folders only and ends at the
// first one that is not. A null parent, or a server without an encryption handler, refuses
// nothing.
bool WebDavHandler::refusedByFolderLock(const ServerRequest &request, const FileNode *parent, ServerResponse *response) const
{
    if (!_encryption) {
        return false;
    }
    for (const FileNode *folder = parent; folder && folder->encrypted; folder = folder->parent) {
        const auto lock = _encryption->lock(folder->fileId);
        if (!lock) {
            continue;
        }
        const QByteArray token = request.header("e2e-token");
        if (token.isEmpty()) {
            *response = locked(folder->name);
            return true;
        }
        // The token alone is not enough: it has to come from the user who took the lock.
        if (token != lock->token || request.user != lock->user) {
            *response = forbidden(QStringLiteral("The e2e-token does not match the lock of the encrypted folder"));
            return true;
        }
        // The nearest locked folder decides; a lock further up is not asked for.
        return false;
    }
    return false;
}

// Tells whether a lock keeps this request from changing the node. A null node and a lock that is
// not active block nothing, so callers may pass a target that does not exist yet.
bool WebDavHandler::blockedByLock(const ServerRequest &request, const FileNode *node) const
{
    if (!node || !node->lock.isActive(state()->now())) {
        return false;
    }
    const LockInfo &lock = node->lock;
    // A token lock lets its owner through only with the token in the "If" header, since the same
    // user may be logged in with several clients. A user lock stops everyone but its owner. Any
    // other type, such as an application's lock, stops the owner too.
    if (lock.ownerType == LockInfo::TokenLock) {
        return !(lock.owner == request.user && submitsLockToken(request, node, lock.token));
    }
    return !(lock.ownerType == LockInfo::UserLock && lock.owner == request.user);
}

// Returns the first locked node it meets, so that the caller can name its path in the answer, or
// null when nothing blocks. The node itself is tested as well, so the function serves single files
// too.
const FileNode *WebDavHandler::blockedByLockInside(const ServerRequest &request, const FileNode *node) const
{
    // Walked without recursion: a tree may be deeper than a stack.
    QList<const FileNode *> pending{node};
    while (!pending.isEmpty()) {
        // Taking from the end makes this a depth-first walk. Which one of several locked entries
        // is reported therefore does not follow the order of a listing.
        const FileNode *current = pending.takeLast();
        if (!current) {
            continue;
        }
        if (blockedByLock(request, current)) {
            return current;
        }
        if (current->isDirectory) {
            for (const auto &child : current->children) {
                pending.append(child.second.get());
            }
        }
    }
    return nullptr;
}

// Finds the resource a list of the "If" header is about. An empty tag means the request's own
// path. True says only that the path could be resolved; the node of the result can still be null.
bool WebDavHandler::resolveTag(const ServerRequest &request, const QByteArray &tag, Target *tagged) const
{
    QByteArray encodedPath = request.routePath;
    if (!tag.isEmpty()) {
        // A URL or an absolute path; as in a Destination, the host is not
        // looked at, only the path below the base path.
        const QUrl tagUrl = request.url.resolved(QUrl::fromEncoded(tag));
        const QByteArray base = QUrl::toPercentEncoding(state()->basePath(), "/");
        encodedPath = tagUrl.path(QUrl::FullyEncoded).toLatin1();
        if (!tagUrl.isValid() || !encodedPath.startsWith(base)) {
            return false;
        }
        encodedPath = encodedPath.mid(base.size());
    }
    // The error answer is dropped: for the callers a tag that leads nowhere just names no node.
    ServerResponse ignored;
    return resolve(request, encodedPath, tagged, &ignored);
}

// Tells whether the "If" header hands in the given token for exactly this node. A negated
// condition does not count as handing it in, and a list tagged with another resource does not
// either, so the token of one file cannot open another.
bool WebDavHandler::submitsLockToken(const ServerRequest &request, const FileNode *node, const QString &token) const
{
    const auto lists = parseIfHeader(request.header("If"));
    for (const IfList &list : lists) {
        const bool names = std::any_of(list.conditions.cbegin(), list.conditions.cend(), [&token](const IfCondition &condition) {
            return !condition.isEntityTag && !condition.negated && lockTokenOf(condition.stateToken) == token;
        });
        Target tagged;
        if (names && resolveTag(request, list.resourceTag, &tagged) && tagged.node == node) {
            return true;
        }
    }
    return false;
}

// Judges If-Match, then If-None-Match, then "If", and stops at the first that fails. False means
// that the response is complete and the method must not run. A request without these headers
// passes.
bool WebDavHandler::preconditionsHold(const ServerRequest &request, const Target &target, ServerResponse *response) const
{
    const FileNode *node = target.node;
    const QByteArray etag = conditionEtag(node);
    const QByteArray &method = request.method;

    const QByteArray ifMatch = request.header("If-Match").trimmed();
    // Whether DELETE looks at If-Match is an option of the server, so tests can have it either
    // way.
    const bool obeysIfMatch = method != "DELETE" || state()->options().deleteObeysIfMatch;
    if (!ifMatch.isEmpty() && obeysIfMatch) {
        if (!node) {
            *response = preconditionFailed(QStringLiteral("An If-Match header was specified and the resource did not exist"));
            return false;
        }
        // "*" holds for whatever exists, folders included. A listed ETag never holds for a folder,
        // because the ETag of a folder is empty here.
        if (ifMatch != "*" && !etagListNames(ifMatch, etag)) {
            *response = preconditionFailed(QStringLiteral("An If-Match header was specified, but none of the specified ETags matched."));
            if (!etag.isEmpty()) {
                response->setHeader("ETag", etag);
            }
            return false;
        }
    }

    const QByteArray ifNoneMatch = request.header("If-None-Match").trimmed();
    // On a missing entry this condition holds, so a PUT with "*" creates a file but never replaces
    // one. For a read a match means that the client's copy is current, hence 304; for other
    // methods it is a failure, hence 412.
    if (!ifNoneMatch.isEmpty() && node && (ifNoneMatch == "*" || etagListNames(ifNoneMatch, etag))) {
        if (method == "GET" || method == "HEAD") {
            *response = ServerResponse();
            response->status = 304;
            if (!etag.isEmpty()) {
                response->setHeader("ETag", etag);
                response->setHeader("Last-Modified", ServerResponse::httpDate(node->mtime));
            }
        } else {
            *response = preconditionFailed(
                QStringLiteral("An If-None-Match header was specified, but the ETag matched (or * was specified)."));
            if (!etag.isEmpty()) {
                response->setHeader("ETag", etag);
            }
        }
        return false;
    }

    // The "If" header: the lists that follow one resource tag (the leading
    // untagged ones name the request's own target) hold when any of them
    // does, and every resource named must hold. A lock token holds when a
    // lock of that resource has it; an entity tag only on a file with that
    // ETag, and a missing resource has nothing to compare it with.
    const auto lists = parseIfHeader(request.header("If"));
    const qint64 now = state()->now();
    // Each round takes one run of neighbouring lists with the same tag. Lists tagged /a, /a, /b
    // are judged as 0 to 1 and then 2. A tag that comes back later starts a run of its own, which
    // must hold by itself. A malformed header has no lists, so nothing is judged here.
    for (qsizetype first = 0; first < lists.size();) {
        const QByteArray tag = lists.at(first).resourceTag;
        qsizetype end = first;
        while (end < lists.size() && lists.at(end).resourceTag == tag) {
            ++end;
        }
        Target tagged;
        const bool resolved = resolveTag(request, tag, &tagged);
        const FileNode *taggedNode = resolved ? tagged.node : nullptr;
        bool holds = false;
        // Stops at the first list that holds; the others of the run are alternatives.
        for (qsizetype i = first; i < end && !holds; ++i) {
            holds = true;
            for (const IfCondition &condition : lists.at(i).conditions) {
                bool met = false;
                if (condition.isEntityTag) {
                    if (!taggedNode) {
                        *response = notFound(resolved ? tagged.name() : QString::fromUtf8(tag));
                        return false;
                    }
                    met = condition.entityTag == conditionEtag(taggedNode);
                } else {
                    // A state token with another scheme gives an empty token and is never met.
                    // Negated, it therefore always holds, as the common "Not" before DAV:no-lock
                    // is meant to.
                    const QString token = lockTokenOf(condition.stateToken);
                    met = taggedNode && !token.isEmpty() && taggedNode->lock.isActive(now) && taggedNode->lock.token == token;
                }
                // Both being equal means failure: either the condition is met but negated, or it
                // is not met and was wanted. One failed condition is enough to give up the list.
                if (met == condition.negated) {
                    holds = false;
                    break;
                }
            }
        }
        if (!holds) {
            *response = preconditionFailed(QStringLiteral("Failed to find a valid token/etag combination for %1")
                                               .arg(QString::fromUtf8(tag.isEmpty() ? request.url.path(QUrl::FullyEncoded).toUtf8() : tag)));
            return false;
        }
        first = end;
    }
    return true;
}

QString WebDavHandler::bodyFolder(const ServerRequest &request) const
{
    if (request.method != "PUT") {
        return {};
    }
    // An upload goes to a temporary file in the user's data folder, so that
    // storing it is a rename on the same file system; the folder is the root
    // the server owns, never a path below it that could have become a link.
    // In memory it only passes through a temporary file on its way into the
    // tree.
    Target target;
    // A path that cannot be resolved falls through to the temporary folder below. Its error is
    // dropped here because handle resolves the path again and answers with it.
    ServerResponse error;
    if (resolve(request, request.routePath, &target, &error) && target.tree().isDiskBacked()) {
        return target.tree().diskRoot();
    }
    return QDir::tempPath();
}

void WebDavHandler::handle(ServerRequest &request, ServerResponse &response)
{
    Target target;
    // From here on the user and the tree are set, but the node and its parent may be null, so the
    // functions called below test them before use.
    if (!resolve(request, request.routePath, &target, &response)) {
        return;
    }
    const QByteArray &method = request.method;
    // Conditions come first, before any check of the method's own: a
    // condition on a missing entry fails rather than reading as 404. The
    // server's own file locking judges its condition itself.
    if (method != "LOCK" && method != "UNLOCK" && !preconditionsHold(request, target, &response)) {
        return;
    }
    if (method == "PROPFIND") {
        propfind(request, target, response);
    } else if (method == "PROPPATCH") {
        proppatch(request, target, response);
    } else if (method == "MKCOL") {
        mkcol(request, target, response);
    } else if (method == "GET" || method == "HEAD") {
        get(request, target, response);
    } else if (method == "PUT") {
        put(request, target, response);
    } else if (method == "PATCH") {
        patch(request, target, response);
    } else if (method == "DELETE") {
        remove(request, target, response);
    } else if (method == "MOVE") {
        move(request, target, response);
    } else if (method == "COPY") {
        copy(request, target, response);
    } else if (method == "LOCK") {
        lock(request, target, response);
    } else if (method == "UNLOCK") {
        unlock(request, target, response);
    } else if (method == "OPTIONS") {
        response.status = 200;
        response.setHeader("DAV", "1, 3, extended-mkcol");
        response.setHeader("Allow", "OPTIONS, GET, HEAD, DELETE, PROPFIND, PUT, PROPPATCH, COPY, MOVE, MKCOL, LOCK, UNLOCK, PATCH");
    } else {
        response = ServerResponse::davError(501, QStringLiteral("Sabre\\DAV\\Exception\\NotImplemented"),
            QStringLiteral("There was no plugin in the system that was willing to handle this %1 method.")
                .arg(QString::fromLatin1(method)));
    }
}

// Reads from the body which properties are wanted, then writes one response element for the target
// and, unless the depth is 0, one for each of its direct children. Entries differ only in the node
// and in the context their values are computed with; the list of properties is the same for all.
void WebDavHandler::propfind(ServerRequest &request, Target &target, ServerResponse &response)
{
    if (!target.node) {
        response = notFound(target.name());
        return;
    }

    // Named properties, every property (allprop or an empty body), or the
    // names of every property without values (propname).
    enum class Mode { Named, All, Names };
    Mode mode = request.body.trimmed().isEmpty() ? Mode::All : Mode::Named;
    QList<DavProperties::Name> properties;
    if (mode == Mode::Named) {
        QXmlStreamReader reader(request.body);
        bool inProp = false;
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement()) {
                // Only the name of a property counts. Skipping the element also consumes its end
                // tag, so the next end tag named "prop" is the one of the container, even if a
                // property bears that name itself.
                if (inProp) {
                    properties.append({reader.namespaceUri().toString(), reader.name().toString()});
                    reader.skipCurrentElement();
                } else if (reader.namespaceUri() == DavProperties::davNamespace) {
                    if (reader.name() == QLatin1String("prop")) {
                        inProp = true;
                    } else if (reader.name() == QLatin1String("allprop")) {
                        mode = Mode::All;
                    } else if (reader.name() == QLatin1String("propname")) {
                        mode = Mode::Names;
                    }
                }
            } else if (reader.isEndElement() && reader.name() == QLatin1String("prop")) {
                inProp = false;
            }
        }
        // The reader also counts as being at its end after an error, so the loop stops there. The
        // names read up to that point are thrown away with the request.
        if (reader.hasError()) {
            response = badRequest(
                QStringLiteral("The request body had an invalid XML body. (message: \"%1\")").arg(reader.errorString()));
            return;
        }
    }
    if (mode != Mode::Named) {
        properties = DavProperties::allProperties();
    }

    // A whole-tree listing is served one level deep, as the servers do; a
    // missing header is served as 1.
    const QByteArray depth = request.header("Depth").trimmed();
    // Everything but "0" lists the children: "1", "infinity" and a missing header come out the
    // same. A file has none to list.
    const bool withChildren = depth != "0" && target.node->isDirectory;

    DavProperties::Context context = propertyContext(request, target.user);
    context.share = target.share;
    // Only a client that asked for certain names is told which of them an entry lacks. With all
    // properties or just their names, a missing one is left out silently.
    const bool listMissing = mode == Mode::Named && state()->options().listMissingProperties;

    // The tags of a property. Properties of other namespaces than the three
    // the root binds declare theirs on the element.
    struct Tags
    {
        QByteArray open;
        QByteArray close;
        QByteArray empty;
    };
    const auto tagsOf = [](const DavProperties::Name &name) {
        const QByteArray local = name.second.toUtf8();
        QByteArray prefix = DavProperties::prefixOf(name.first);
        QByteArray declaration;
        // A namespace without a prefix of its own is bound to "x" on the element itself. The
        // binding ends with that element, so properties of different namespaces can all use "x" in
        // one answer. A name without any namespace is written bare.
        if (prefix.isEmpty() && !name.first.isEmpty()) {
            prefix = "x";
            declaration = " xmlns:x=\"" + DavProperties::escaped(name.first) + '"';
        }
        const QByteArray qualified = prefix.isEmpty() ? local : prefix + ':' + local;
        return Tags{'<' + qualified + declaration + '>', "</" + qualified + '>', '<' + qualified + declaration + "/>"};
    };
    // Built once and used for every entry. The list runs parallel to the properties: the tags at
    // one index belong to the property at the same index.
    QList<Tags> tags;
    for (const auto &name : std::as_const(properties)) {
        tags.append(tagsOf(name));
    }

    // Written by hand, one line per response: a generic XML writer costs more
    // than the whole rest of a large listing, and indenting inside a property
    // would put white space into values clients read as text.
    QByteArray xml;
    // Only an estimate to avoid repeated growth; a longer answer still fits. A folder with 9
    // children reserves 7000 bytes.
    xml.reserve(withChildren ? 700 * qsizetype(target.node->children.size() + 1) : 1024);
    xml += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:s=\""
        + DavProperties::errorNamespace.toLatin1() + "\" xmlns:fh=\"" + fhNamespace + "\" xmlns:sv=\"" + svNamespace
        + "\">\n";

    QByteArray found;
    QByteArray missing;
    QByteArray content;
    // A mount point among the children is listed as the owner's item it stands for.
    DavProperties::Context mountContext = context;
    // The helper below reads its context through this pointer, so it must be set before an entry
    // is written. It starts at the target's own context and is set anew for each child.
    const DavProperties::Context *entryContext = &context;
    const auto addProperty = [&](const Tags &tag, const FileNode *node, const DavProperties::Name &name) {
        // Passing no buffer asks only whether the entry has the property, which is all a list of
        // names needs. Otherwise the content goes into the answer as it is, so it has to arrive as
        // finished XML. A property that exists but is empty gets the short tag.
        if (!DavProperties::value(*entryContext, node, name, mode == Mode::Names ? nullptr : &content)) {
            missing += tag.empty;
        } else if (mode == Mode::Names || content.isEmpty()) {
            found += tag.empty;
        } else {
            found += tag.open + content + tag.close;
        }
    };
    auto writeEntry = [&](const FileNode *node, const QByteArray &nodeHref) {
        // The buffers are shared by all entries to save allocations, so what the entry before left
        // in them must go first.
        found.clear();
        missing.clear();
        for (qsizetype i = 0; i < properties.size(); ++i) {
            addProperty(tags.at(i), node, properties.at(i));
        }
        // Every property includes the ones clients set.
        if (mode != Mode::Named) {
            for (const auto &dead : node->deadProperties) {
                const DavProperties::Name name{dead.first.first, dead.first.second};
                addProperty(tagsOf(name), node, name);
            }
        }
        xml += "<d:response><d:href>" + nodeHref + "</d:href>";
        if (!found.isEmpty()) {
            xml += "<d:propstat><d:prop>" + found + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>";
        }
        if (listMissing && !missing.isEmpty()) {
            xml += "<d:propstat><d:prop>" + missing + "</d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>";
        }
        xml += "</d:response>\n";
    };

    // The requested resource always comes first.
    const QByteArray ownHref = href(target, target.node);
    // Only the href written for the folder itself loses its slash. The original stays untouched,
    // because the hrefs of the children are built by appending names to it.
    const bool withoutSlash = state()->options().folderHrefWithoutSlash && ownHref.size() > 1 && ownHref.endsWith('/');
    writeEntry(target.node, withoutSlash ? ownHref.chopped(1) : ownHref);
    if (withChildren) {
        const ShareRegistry &shares = state()->shares();
        for (const auto &entry : target.node->children) {
            const FileNode *child = entry.second.get();
            entryContext = &context;
            // Inside a share further mount points are not followed, just as the path resolution
            // enters only one share.
            if (child->mountRoot && !target.share) {
                if (const Share *share = shares.mountedAt(target.user->id, child)) {
                    if (const FileNode *item = shares.item(*share)) {
                        // The values come from the owner's item, computed in the light of the
                        // share, but the href uses the name the entry has in this user's folder.
                        // Where no share or item is found, the plain entry is written below
                        // instead.
                        mountContext.share = share;
                        entryContext = &mountContext;
                        QByteArray childHref = ownHref + QUrl::toPercentEncoding(child->name);
                        writeEntry(item, item->isDirectory ? childHref + '/' : childHref);
                        continue;
                    }
                }
            }
            QByteArray childHref = ownHref + QUrl::toPercentEncoding(child->name);
            if (child->isDirectory) {
                childHref += '/';
            }
            writeEntry(child, childHref);
        }
    }
    xml += "</d:multistatus>\n";

    response.status = 207;
    response.setBody(xml, xmlContentType);
}

// Works in three passes: read all changes, judge all of them, then apply either all or none. The
// answer is a 207 in both cases, with the outcome of each property in its status, so a client must
// read the body to learn whether the update went through.
void WebDavHandler::proppatch(ServerRequest &request, Target &target, ServerResponse &response)
{
    if (!target.node) {
        response = notFound(target.name());
        return;
    }
    if (blockedByLock(request, target.node)) {
        response = locked(target.pathOf(target.node));
        return;
    }

    struct Change
    {
        DavProperties::Name name;
        QString value;
        bool remove = false;
        int status = 200;
    };
    QList<Change> changes;
    QXmlStreamReader reader(request.body);
    bool inProp = false;
    bool removing = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (inProp) {
                Change change;
                change.name = {reader.namespaceUri().toString(), reader.name().toString()};
                change.remove = removing;
                // The text of the value and of any elements nested in it, read
                // in a loop: a value nested thousands of levels deep must not
                // take the stack with it.
                for (int depth = 1; depth > 0 && !reader.atEnd();) {
                    reader.readNext();
                    if (reader.isStartElement()) {
                        ++depth;
                    } else if (reader.isEndElement()) {
                        --depth;
                    } else if (reader.isCharacters()) {
                        change.value += reader.text();
                    }
                }
                changes.append(change);
            } else if (reader.namespaceUri() == DavProperties::davNamespace) {
                if (reader.name() == QLatin1String("set")) {
                    // The last "set" or "remove" that was opened decides for the properties that
                    // follow, which keeps the changes in the order of the body.
                    removing = false;
                } else if (reader.name() == QLatin1String("remove")) {
                    removing = true;
                } else if (reader.name() == QLatin1String("prop")) {
                    inProp = true;
                }
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("prop")) {
            inProp = false;
        }
    }
    if (reader.hasError()) {
        response = ServerResponse::davError(400, QStringLiteral("Sabre\\DAV\\Exception\\BadRequest"),
            QStringLiteral("The request body had an invalid XML body. (message: \"%1\")").arg(reader.errorString()));
        return;
    }

    // Properties the server computes itself cannot be set; one refusal fails
    // the whole update, as WebDAV wants.
    DavProperties::Context context = propertyContext(request, target.user);
    context.share = target.share;
    bool failed = false;
    // Stays at -1 when no new time is given. The time is set aside rather than stored at once,
    // because a later change may still fail the update.
    qint64 newMtime = -1;
    for (Change &change : changes) {
        const bool isMtime = change.name.first == DavProperties::davNamespace
            && (change.name.second == QLatin1String("lastmodified") || change.name.second == QLatin1String("getlastmodified"));
        // Only setting the time is allowed. Removing it falls through to the check below, which
        // refuses everything in the DAV namespace.
        if (isMtime && !change.remove) {
            bool ok = false;
            newMtime = parseMtime(change.value.toUtf8(), &ok);
            if (!ok) {
                // When the value is no number of seconds it may be a written date with an offset,
                // such as "05 Mar 2024 10:00:00 +0000". If neither form fits, the property gets a
                // 400.
                const QDateTime parsed = QDateTime::fromString(change.value, Qt::RFC2822Date);
                ok = parsed.isValid();
                newMtime = parsed.toSecsSinceEpoch();
            }
            if (!ok) {
                change.status = 400;
                failed = true;
            }
            continue;
        }
        // Without a buffer this asks only whether the entry has the property. One that a client
        // stored earlier is found as well, so it is looked up among the dead properties and stays
        // open to change.
        const bool computed = DavProperties::value(context, target.node, change.name, nullptr)
            && !target.node->deadProperties.count({change.name.first, change.name.second});
        if (computed || (change.name.first == DavProperties::davNamespace)) {
            change.status = 403;
            failed = true;
        }
    }
    if (failed) {
        // 424 tells that the change was fine itself but was not made because of another one. With
        // three changes of which one is refused, the answer holds one 403 and two 424.
        for (Change &change : changes) {
            if (change.status == 200) {
                change.status = 424;
            }
        }
    } else {
        for (const Change &change : std::as_const(changes)) {
            const auto key = std::make_pair(change.name.first, change.name.second);
            // At this point the only DAV properties left are modification times, which are applied
            // from the value set aside above and must not be stored as dead properties too.
            if (change.name.first == DavProperties::davNamespace) {
                continue;
            }
            if (change.remove) {
                target.node->deadProperties.erase(key);
            } else {
                target.node->deadProperties[key] = change.value;
            }
        }
        if (newMtime >= 0) {
            target.node->mtime = newMtime;
        }
        // One call after all changes rather than one for each, and only when the owner of the tree
        // has set a callback.
        if (target.tree().onChanged) {
            target.tree().onChanged(target.node);
        }
    }

    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    DavProperties::declareNamespaces(writer);
    writer.writeStartElement(DavProperties::davNamespace, QStringLiteral("multistatus"));
    writer.writeStartElement(DavProperties::davNamespace, QStringLiteral("response"));
    writer.writeTextElement(DavProperties::davNamespace, QStringLiteral("href"), QString::fromLatin1(href(target, target.node)));
    // Properties with the same outcome share one propstat element, which is opened at the first
    // match. A status that no change has leaves no element behind.
    for (const int status : {200, 400, 403, 424}) {
        bool any = false;
        for (const Change &change : std::as_const(changes)) {
            if (change.status != status) {
                continue;
            }
            if (!any) {
                writer.writeStartElement(DavProperties::davNamespace, QStringLiteral("propstat"));
                writer.writeStartElement(DavProperties::davNamespace, QStringLiteral("prop"));
                any = true;
            }
            writer.writeEmptyElement(change.name.first, change.name.second);
        }
        if (any) {
            writer.writeEndElement();
            writer.writeTextElement(DavProperties::davNamespace, QStringLiteral("status"),
                QStringLiteral("HTTP/1.1 %1 %2").arg(status).arg(QString::fromLatin1(ServerResponse::reasonPhrase(status))));
            writer.writeEndElement();
        }
    }
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    response.status = 207;
    response.setBody(xml, xmlContentType);
}

// Creates a single folder. Its parent has to exist already, so a client that wants a deep path
// creates it level by level. The tests run from the shape of the request over locks and
// permissions to the name, and the first one that fails gives the answer.
void WebDavHandler::mkcol(ServerRequest &request, Target &target, ServerResponse &response)
{
    if (!request.body.isEmpty()) {
        response = ServerResponse::davError(415, QStringLiteral("Sabre\\DAV\\Exception\\UnsupportedMediaType"),
            QStringLiteral("The request body for the MKCOL request must have an xml Content-Type"));
        return;
    }
    if (target.node) {
        response = ServerResponse::davError(405, QStringLiteral("Sabre\\DAV\\Exception\\MethodNotAllowed"),
            QStringLiteral("The resource you tried to create already exists"));
        return;
    }
    // The parent is null when a folder further up is missing, and can be a file when the path
    // leads through one. Both are a conflict.
    if (!target.parent || !target.parent->isDirectory) {
        response = conflict(QStringLiteral("Parent node does not exist"));
        return;
    }
    if (refusedByFolderLock(request, target.parent, &response)) {
        return;
    }
    if (!allows(target, target.parent, QLatin1Char('K'))) {
        response = forbidden(QStringLiteral("Permission denied to create a folder here"));
        return;
    }
    if (isForbiddenName(target.name())) {
        response = forbidden(QStringLiteral("%1 is a forbidden file or folder name.").arg(target.name()));
        return;
    }
    if (!FileTree::isValidName(target.name())) {
        response = nameTooLong(target.name());
        return;
    }
    int error = 0;
    // A null result means that nothing was created; the error then tells why and is turned into
    // the status.
    FileNode *folder = target.tree().createFolder(target.parent, target.name(), &error);
    if (!folder) {
        response = diskFailure(error, target.name());
        return;
    }
    response.status = 201;
    response.setHeader("FH-FileId", state()->longFileId(folder->fileId).toLatin1());
}

// Serves both GET and HEAD. A HEAD takes the same way through ranges, types and headers, so it
// reports what a GET would, and only the last step drops the body.
void WebDavHandler::get(ServerRequest &request, Target &target, ServerResponse &response)
{
    if (!target.node) {
        response = notFound(target.name());
        return;
    }
    const FileNode *node = target.node;
    // A folder has no content to get, but HEAD tells that it exists, as a
    // real server answers it.
    if (node->isDirectory && request.method == "HEAD") {
        response.status = 200;
        response.headOnly = true;
        return;
    }
    if (node->isDirectory) {
        response = ServerResponse::davError(501, QStringLiteral("Sabre\\DAV\\Exception\\NotImplemented"),
            QStringLiteral("GET is only implemented on File objects"));
        return;
    }
    if (!allows(target, node, QLatin1Char('G'))) {
        response = forbidden(QStringLiteral("Access to this file is denied"));
        return;
    }
    FileTree &files = target.tree();
    // The file is opened here, once, without following a link at any step;
    // the answer reads from this descriptor, so a link put in its place
    // later is never followed.
    std::shared_ptr<QFile> diskFile;
    if (files.isDiskBacked()) {
        // A failed open reads as a missing file to the client, even though the tree still has the
        // entry.
        diskFile = files.openContent(node);
        if (!diskFile) {
            response = notFound(target.name());
            return;
        }
    }

    // If-Match and If-None-Match were judged before; a time is looked at
    // only without an If-None-Match, as HTTP wants.
    bool notModified = false;
    if (request.header("If-None-Match").isEmpty() && request.hasHeader("If-Modified-Since")) {
        const QDateTime since = parseHttpDate(request.header("If-Modified-Since"));
        // Both sides are whole seconds, and an equal time counts as not modified. A date that
        // cannot be read is ignored and the file is sent.
        notModified = since.isValid() && node->mtime <= since.toSecsSinceEpoch();
    }
    if (notModified) {
        response.status = 304;
        response.setHeader("ETag", quoted(node->etag));
        response.setHeader("Last-Modified", ServerResponse::httpDate(node->mtime));
        return;
    }

    const qint64 size = node->size;
    qint64 start = 0;
    // The end is the last byte itself, not the one after it; for an empty file it is -1.
    qint64 end = size - 1;
    bool partial = false;
    // Takes one range only. A list such as "bytes=0-1,5-6" does not match, and neither does
    // another unit; the whole file is then sent with 200. The same goes for "bytes=-", which
    // matches but names no byte.
    static const QRegularExpression rangePattern(QStringLiteral("^bytes=(\\d*)-(\\d*)$"));
    const QByteArray range = request.header("Range").trimmed();
    const auto match = rangePattern.match(QString::fromLatin1(range));
    if (match.hasMatch() && !(match.capturedView(1).isEmpty() && match.capturedView(2).isEmpty())) {
        bool firstOk = true;
        bool lastOk = true;
        // -1 marks a number that was left out. A number too large for the type parses as 0, which
        // would look like a valid position, so the two flags are needed to tell it apart.
        const qint64 first = match.capturedView(1).isEmpty() ? -1 : match.capturedView(1).toLongLong(&firstOk);
        const qint64 last = match.capturedView(2).isEmpty() ? -1 : match.capturedView(2).toLongLong(&lastOk);
        // A range whose last byte comes before its first is invalid and
        // ignored, as HTTP wants; numbers too large to hold cannot be met.
        const bool inverted = firstOk && lastOk && first >= 0 && last >= 0 && first > last;
        // For a file of 1000 bytes "bytes=-200" gives 800 to 999, "bytes=900-5000" is cut to 900
        // to 999, and "bytes=500-400" is skipped, so the whole file is sent. A suffix longer than
        // the file starts at 0.
        if (!inverted) {
            if (!firstOk || !lastOk) {
                start = size;
            } else if (first < 0) {
                // The last n bytes.
                start = last == 0 ? size : qMax<qint64>(0, size - last);
            } else {
                start = first;
                if (last >= 0) {
                    end = qMin(end, last);
                }
            }
            // The cases that cannot be met were given a start at the size, so this one test
            // catches them all: "bytes=1000-" on 1000 bytes, "bytes=-0", and any usable range on
            // an empty file. The header tells the client the real size.
            if (start >= size) {
                response = ServerResponse::davError(416, QStringLiteral("Sabre\\DAV\\Exception\\RequestedRangeNotSatisfiable"),
                    QStringLiteral("The requested range cannot be satisfied for an entity of %1 bytes").arg(size));
                response.setHeader("Content-Range", "bytes */" + QByteArray::number(size));
                return;
            }
            partial = true;
        }
    }

    // The type follows from the name alone, so the content is not read for it.
    const QByteArray contentType = QMimeDatabase().mimeTypeForFile(node->name, QMimeDatabase::MatchExtension).name().toLatin1();
    // Both ends count, hence the 1: from 900 to 999 are 100 bytes.
    const qint64 length = size == 0 ? 0 : end - start + 1;
    if (diskFile) {
        response.setFileBody(std::move(diskFile), start, length, contentType);
    } else {
        // Shares the stored bytes instead of copying them.
        response.setBody(partial ? node->content.mid(start, length) : node->content, contentType);
    }
    response.status = partial ? 206 : 200;
    if (partial) {
        response.setHeader("Content-Range",
            "bytes " + QByteArray::number(start) + '-' + QByteArray::number(end) + '/' + QByteArray::number(size));
    }
    response.headOnly = request.method == "HEAD";
    response.setHeader("Accept-Ranges", "bytes");
    response.setHeader("ETag", quoted(node->etag));
    response.setHeader("FH-ETag", quoted(node->etag));
    response.setHeader("FH-FileId", state()->longFileId(node->fileId).toLatin1());
    response.setHeader("Last-Modified", ServerResponse::httpDate(node->mtime));
    QByteArray checksum = node->checksum;
    // Only the header is altered; the checksum stored with the file stays right.
    if (request.wrongChecksum) {
        checksum = DavProperties::falsified(checksum);
    }
    if (!checksum.isEmpty()) {
        response.setHeader("FH-Checksum", checksum);
    }
}

// Stores the body as a new file or as new content of an existing one. Conditions that refuse the
// upload come first, then the entry is created if needed, then the content is stored; a failure in
// the last step is rolled back. The answer carries the ETag and the file id the client needs to
// remember the new state.
void WebDavHandler::put(ServerRequest &request, Target &target, ServerResponse &response)
{
    if (request.header("FH-Chunked") == "1") {
        response = ServerResponse::davError(501, QStringLiteral("Sabre\\DAV\\Exception\\NotImplemented"),
            QStringLiteral("Chunked uploads of this kind are not supported"));
        return;
    }
    if (target.node && target.node->isDirectory) {
        response = conflict(QStringLiteral("PUT is not allowed on non-files."));
        return;
    }
    // "a.txt/" names a folder; storing a file under it would answer for a
    // resource the client did not name.
    if (request.routePath.endsWith('/')) {
        response = badRequest(QStringLiteral("A file cannot be stored at a path that ends with \"/\""));
        return;
    }
    if (!target.parent || !target.parent->isDirectory) {
        response = conflict(QStringLiteral("Could not find the parent folder"));
        return;
    }
    if (blockedByLock(request, target.node)) {
        response = locked(target.pathOf(target.node));
        return;
    }
    if (refusedByFolderLock(request, target.parent, &response)) {
        return;
    }
    // Replacing content needs the write letter on the file itself, creating one needs the letter
    // for new files on the folder. The two name checks below apply to new files only, so a file
    // that already has such a name can still be updated.
    if (target.node ? !allows(target, target.node, QLatin1Char('W')) : !allows(target, target.parent, QLatin1Char('C'))) {
        response = forbidden(QStringLiteral("Permission denied to write %1").arg(target.name()));
        return;
    }
    if (!target.node && isForbiddenName(target.name())) {
        response = forbidden(QStringLiteral("%1 is a forbidden file or folder name.").arg(target.name()));
        return;
    }
    if (!target.node && !FileTree::isValidName(target.name())) {
        response = nameTooLong(target.name());
        return;
    }
    const qint64 available = target.user->quotaAvailable();
    const qint64 bodySize = request.bodySize();
    // Only the growth has to fit: sending 500 bytes over a file of 300 needs 200. A smaller body
    // gives a negative growth. The unlimited value is a marker and not an amount, so it is ruled
    // out before the comparison.
    const qint64 growth = bodySize - (target.node ? target.node->size : 0);
    if (available != ServerUser::unlimitedQuota && growth > available) {
        response = ServerResponse::davError(507, QStringLiteral("Sabre\\DAV\\Exception\\InsufficientStorage"),
            QStringLiteral("Insufficient space in %1, %2 required, %3 available")
                .arg(target.name()).arg(bodySize).arg(available));
        return;
    }

    bool mtimeAccepted = false;
    qint64 mtime = state()->now();
    const QByteArray mtimeHeader = request.header("X-FH-Mtime");
    if (!mtimeHeader.isEmpty()) {
        bool ok = false;
        const qint64 parsed = parseMtime(mtimeHeader, &ok);
        if (!ok) {
            response = badRequest(QStringLiteral("X-FH-Mtime must be a time in seconds since the epoch"));
            return;
        }
        // A time of 0 or less parses well but is not used: the file gets the current time, and the
        // answer lacks the "accepted" header, by which the client can tell.
        if (parsed > 0) {
            mtime = parsed;
            mtimeAccepted = true;
        }
    }

    FileTree &files = target.tree();
    const bool created = !target.node;
    int error = 0;
    // A new file exists in the tree before it has content, so that both cases share the code that
    // stores it.
    FileNode *file = created ? files.createFile(target.parent, target.name(), &error) : target.node;
    if (!file) {
        response = diskFailure(error, target.name());
        return;
    }
    // The server keeps the checksum the client computed; a new upload without
    // one leaves none, since the old one no longer describes the content.
    const QByteArray previousChecksum = file->checksum;
    file->checksum = request.header("FH-Checksum");
    // A body that was received into a file is handed over as that file; otherwise it is in memory.
    // Both ways store the time along with the content and report failure through the same error.
    const bool stored = request.bodyFile ? files.setContentFromFile(file, *request.bodyFile, mtime, &error)
                                         : files.setContent(file, request.body, mtime, &error);
    if (!stored) {
        // The old content stays, and so does what describes it.
        file->checksum = previousChecksum;
        if (created) {
            // Removed permanently, past the trash bin: the entry never held the upload, and a
            // client that got an error must not find it in a listing.
            files.remove(file, true);
        }
        response = diskFailure(error, target.name());
        return;
    }

    response.status = created ? 201 : 204;
    response.setHeader("ETag", quoted(file->etag));
    response.setHeader("FH-ETag", quoted(file->etag));
    response.setHeader("FH-FileId", state()->longFileId(file->fileId).toLatin1());
    if (mtimeAccepted) {
        response.setHeader("X-FH-MTime", "accepted");
    }
}

// Computes the checksum of the stored content anew, in the type the client names, and keeps it as
// the file's checksum from then on. The content itself is not changed.
void WebDavHandler::patch(ServerRequest &request, Target &target, ServerResponse &response)
{
    if (!target.node || target.node->isDirectory) {
        response = notFound(target.name());
        return;
    }
    const QByteArray type = request.header("X-Recalculate-Hash").trimmed();
    // A missing header and an unknown type both end with an empty value and so in the same 400.
    // The content is fetched only when a type was given.
    const QByteArray value = type.isEmpty() ? QByteArray() : checksumOf(type, target.tree().content(target.node));
    if (value.isEmpty()) {
        response = ServerResponse::davError(400, QStringLiteral("Sabre\\DAV\\Exception\\BadRequest"),
            QStringLiteral("Unsupported hash type"));
        return;
    }
    // The type is kept in the client's spelling, followed by a colon and the hex digits, for
    // example "MD5:" and 32 digits.
    target.node->checksum = type + ':' + value;
    QByteArray checksum = target.node->checksum;
    if (request.wrongChecksum) {
        checksum = DavProperties::falsified(checksum);
    }
    response.status = 200;
    response.setHeader("FH-Checksum", checksum);
}

// Deletes an entry with all it contains. The root, which has no parent, is refused first. A mount
// point is settled before locks and permissions are looked at, because leaving a share does not
// touch the owner's files.
void WebDavHandler::remove(ServerRequest &request, Target &target, ServerResponse &response)
{
    if (!target.node) {
        response = notFound(target.name());
        return;
    }
    if (!target.node->parent) {
        response = forbidden(QStringLiteral("The root folder cannot be deleted"));
        return;
    }
    if (target.isMountPoint()) {
        // Leaving a received share: the mount point goes, the owner's item stays.
        state()->shares().remove(target.share->id);
        response.status = 204;
        return;
    }
    // A folder goes with everything in it: a lock anywhere below keeps it.
    if (const FileNode *lockedNode = blockedByLockInside(request, target.node)) {
        response = locked(target.pathOf(lockedNode));
        return;
    }
    if (!allows(target, target.node, QLatin1Char('D'))) {
        response = forbidden(QStringLiteral("Permission denied to delete %1").arg(target.name()));
        return;
    }
    // Asks from the folder the entry lies in, so an encrypted folder can only lose entries while
    // its lock is respected.
    if (refusedByFolderLock(request, target.node->parent, &response)) {
        return;
    }
    // Without this header, or with any other value than "true", the tree is asked for a removal
    // that is not permanent.
    const bool permanent = request.header("X-SV-Skip-Trashbin").trimmed() == "true";
    int error = 0;
    if (!target.tree().remove(target.node, permanent, &error)) {
        response = diskFailure(error, target.name());
        return;
    }
    response.status = 204;
}

// Finds where MOVE and COPY put their result and refuses places that can never work. After true,
// the destination has a name and a parent that is a folder; its node is null for a new entry and
// set when one is to be replaced. Locks, permissions and the borders of shares are left to the
// callers. The source must have a node.
bool WebDavHandler::resolveDestination(const ServerRequest &request, const Target &source, Target *destination,
    ServerResponse *error) const
{
    const QByteArray destinationHeader = request.header("Destination");
    if (destinationHeader.isEmpty()) {
        *error = badRequest(QStringLiteral("The destination header was not supplied"));
        return false;
    }
    // Taken in any letter case; a missing header means that replacing is allowed.
    const QByteArray overwriteHeader = request.header("Overwrite").trimmed().toUpper();
    if (!overwriteHeader.isEmpty() && overwriteHeader != "T" && overwriteHeader != "F") {
        *error = badRequest(QStringLiteral("The HTTP Overwrite header should be either T or F"));
        return false;
    }
    // Only the path of the destination counts, as on the servers: its host
    // is not looked at. It lies in the WebDAV tree the source is served
    // from.
    const QUrl destinationUrl = request.url.resolved(QUrl::fromEncoded(destinationHeader));
    // Kept in its encoded form, because the path resolution splits first and decodes afterwards.
    QByteArray destinationPath = destinationUrl.path(QUrl::FullyEncoded).toLatin1();
    const QByteArray base = QUrl::toPercentEncoding(state()->basePath(), "/");
    // A source under the old route needs a destination under that route too. For the newer route
    // the base is wider than the user's files, and the resolution below then refuses what is not
    // among them.
    const QByteArray davBase = base + (source.rootHref == legacyPrefix ? legacyPrefix + '/' : QByteArray("/remote.php/dav/"));
    if (!destinationPath.startsWith(davBase)) {
        *error = forbidden(QStringLiteral("Requested uri (%1) is out of base uri (%2)")
                               .arg(QString::fromLatin1(destinationPath), QString::fromLatin1(davBase)));
        return false;
    }
    destinationPath = destinationPath.mid(base.size());
    if (!resolve(request, destinationPath, destination, error)) {
        return false;
    }
    if (destination->segments.isEmpty()) {
        *error = forbidden(QStringLiteral("The root folder cannot be replaced"));
        return false;
    }
    // A null parent means that a folder further up is missing as well: for "x/y/z" without an "x"
    // there is nowhere to put "z".
    if (!destination->parent) {
        *error = conflict(QStringLiteral("The destination node is not found"));
        return false;
    }
    if (!destination->parent->isDirectory) {
        *error = ServerResponse::davError(415, QStringLiteral("Sabre\\DAV\\Exception\\UnsupportedMediaType"),
            QStringLiteral("The destination node is not a collection"));
        return false;
    }
    // Checked before anything else the destination could be: an entry there
    // that may not be replaced is all the answer says.
    if (destination->node && overwriteHeader == "F") {
        *error = preconditionFailed(QStringLiteral("The destination node already exists, and the overwrite header is set to false"));
        return false;
    }
    // Compares the nodes, so different spellings of one path count as the same. This works for a
    // new destination, whose node is null, only because the callers have already turned away a
    // source without a node.
    if (destination->node == source.node) {
        *error = forbidden(QStringLiteral("Source and destination uri are identical."));
        return false;
    }
    // Putting "/a" at "/a/b/c" would hang the folder below itself. The climb from the parent
    // "/a/b" meets "/a" and refuses it.
    for (const FileNode *ancestor = destination->parent; ancestor; ancestor = ancestor->parent) {
        if (ancestor == source.node) {
            *error = conflict(QStringLiteral("The destination may not be part of the same subtree as the source path."));
            return false;
        }
    }
    // Replacing a folder that holds the source would take the source with it.
    for (const FileNode *ancestor = source.node->parent; destination->node && ancestor; ancestor = ancestor->parent) {
        if (ancestor == destination->node) {
            *error = conflict(QStringLiteral("The destination holds the source"));
            return false;
        }
    }
    if (isForbiddenName(destination->name())) {
        *error = forbidden(QStringLiteral("%1 is a forbidden file or folder name.").arg(destination->name()));
        return false;
    }
    if (!FileTree::isValidName(destination->name())) {
        *error = nameTooLong(destination->name());
        return false;
    }
    return true;
}

// Renames or moves an entry within one tree. The source is judged first, then the destination,
// then the rights, and an entry in the way is removed last, directly before the move.
void WebDavHandler::move(ServerRequest &request, Target &target, ServerResponse &response)
{
    if (!target.node) {
        response = notFound(target.name());
        return;
    }
    if (!target.node->parent) {
        response = forbidden(QStringLiteral("The root folder cannot be moved"));
        return;
    }
    // A folder moves with everything in it: a lock anywhere below keeps it,
    // before anything about the destination is looked at.
    if (const FileNode *lockedNode = blockedByLockInside(request, target.node)) {
        response = locked(target.pathOf(lockedNode));
        return;
    }
    Target destination;
    if (!resolveDestination(request, target, &destination, &response)) {
        return;
    }
    // The trees are compared, not the paths: a destination inside a share belongs to the owner's
    // tree, and the move below works within a single one. Moves inside the same share do pass.
    if (target.isMountPoint() || destination.files != target.files) {
        response = forbidden(QStringLiteral("Mount points stay where they are, and nothing moves into or out of a share"));
        return;
    }
    FileTree &files = target.tree();
    if (blockedByLock(request, destination.node)) {
        response = locked(files.pathOf(destination.node));
        return;
    }
    // Both ends may lie in encrypted folders, the one that loses the entry and the one that gains
    // it. The second is asked only if the first refuses nothing, so its answer cannot overwrite
    // the first.
    if (refusedByFolderLock(request, target.node->parent, &response)
        || refusedByFolderLock(request, destination.parent, &response)) {
        return;
    }
    // A new name in the same folder and a new folder need different letters. From "a/x.txt" to
    // "a/y.txt" the file needs N. From "a/x.txt" to "b/x.txt" it needs V, and the folder "b" needs
    // C as well, or K when a folder is moved.
    const bool sameParent = destination.parent == target.node->parent;
    const QChar needed = sameParent ? QLatin1Char('N') : QLatin1Char('V');
    const QChar create = target.node->isDirectory ? QLatin1Char('K') : QLatin1Char('C');
    if (!allows(target, target.node, needed) || (!sameParent && !allows(destination, destination.parent, create))) {
        response = forbidden(QStringLiteral("Permission denied to move %1").arg(target.name()));
        return;
    }

    const bool replaced = destination.node != nullptr;
    int error = 0;
    // The old entry has to go first to free the name, and it is not removed permanently. If that
    // fails, the move is not tried.
    if ((replaced && !files.remove(destination.node, false, &error))
        || !files.move(target.node, destination.parent, destination.name(), &error)) {
        response = diskFailure(error, destination.name());
        return;
    }
    // No ETag: what a listing shows of the moved entry is the client's to ask.
    response.status = replaced ? 204 : 201;
    response.setHeader("FH-FileId", state()->longFileId(target.node->fileId).toLatin1());
}

// Copies a file or folder within one tree. Locks on the source do not matter since it stays as it
// is; only an entry to be replaced is checked for one.
void WebDavHandler::copy(ServerRequest &request, Target &target, ServerResponse &response)
{
    if (!target.node) {
        response = notFound(target.name());
        return;
    }
    // A folder is copied with everything in it, or (Depth 0) alone.
    const QByteArray depth = request.header("Depth").trimmed();
    // A depth of 1 has no meaning for a copy and is refused. A missing header counts as infinity.
    if (!depth.isEmpty() && depth != "0" && depth.compare("infinity", Qt::CaseInsensitive) != 0) {
        response = badRequest(QStringLiteral("The Depth of a COPY is 0 or infinity"));
        return;
    }
    Target destination;
    if (!resolveDestination(request, target, &destination, &response)) {
        return;
    }
    if (destination.files != target.files) {
        response = forbidden(QStringLiteral("Nothing is copied into or out of a share"));
        return;
    }
    FileTree &files = target.tree();
    if (blockedByLock(request, destination.node)) {
        response = locked(files.pathOf(destination.node));
        return;
    }
    const QChar create = target.node->isDirectory ? QLatin1Char('K') : QLatin1Char('C');
    // The source must be readable, the target folder must allow a new entry of this kind, and an
    // entry in the way must be deletable, since it is removed first.
    if (!allows(target, target.node, QLatin1Char('G')) || !allows(destination, destination.parent, create)
        || (destination.node && !allows(destination, destination.node, QLatin1Char('D')))) {
        response = forbidden(QStringLiteral("Permission denied to copy %1").arg(target.name()));
        return;
    }
    const bool withChildren = depth != "0";
    // A folder copied alone brings no bytes. A file counts in full whatever the depth says.
    const qint64 copied = withChildren || !target.node->isDirectory ? target.node->size : 0;
    const qint64 available = target.user->quotaAvailable();
    // What the replaced entry frees is taken off: 500 bytes copied over 300 need 200. The check
    // comes before the removal, so a copy refused for lack of space leaves the old entry in place.
    if (available != ServerUser::unlimitedQuota && copied - (destination.node ? destination.node->size : 0) > available) {
        response = ServerResponse::davError(507, QStringLiteral("Sabre\\DAV\\Exception\\InsufficientStorage"),
            QStringLiteral("Insufficient space in %1, %2 required, %3 available").arg(destination.name()).arg(copied).arg(available));
        return;
    }

    const bool replaced = destination.node != nullptr;
    int error = 0;
    if (replaced && !files.remove(destination.node, false, &error)) {
        response = diskFailure(error, destination.name());
        return;
    }
    FileNode *copy = files.copy(target.node, destination.parent, destination.name(), withChildren, &error);
    if (!copy) {
        response = diskFailure(error, destination.name());
        return;
    }
    response.status = replaced ? 204 : 201;
    response.setHeader("FH-FileId", state()->longFileId(copy->fileId).toLatin1());
}

// Describes the lock of the target's node as XML. Both successes and refusals send it, so a
// refused client learns who holds the lock. The node must exist, which the callers check first.
QByteArray WebDavHandler::lockBody(const ServerRequest &request, const Target &target) const
{
    Q_UNUSED(request)
    const FileNode *node = target.node;
    const LockInfo &lock = node->lock;
    const bool active = lock.isActive(state()->now());
    const QString fh = QString::fromLatin1(fhNamespace);
    const QString sv = QString::fromLatin1(svNamespace);

    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    DavProperties::declareNamespaces(writer);
    writer.writeStartElement(DavProperties::davNamespace, QStringLiteral("prop"));
    writer.writeTextElement(sv, QStringLiteral("lock"), active ? QStringLiteral("1") : QStringLiteral("0"));
    // Without an active lock the answer says "0" and nothing more, so details of a lock that has
    // run out are not shown.
    if (active) {
        writer.writeTextElement(sv, QStringLiteral("lock-owner-type"), QString::number(lock.ownerType));
        writer.writeTextElement(sv, QStringLiteral("lock-owner"), lock.owner);
        writer.writeTextElement(sv, QStringLiteral("lock-owner-displayname"), lock.ownerDisplayName);
        writer.writeTextElement(sv, QStringLiteral("lock-owner-editor"), lock.editor);
        writer.writeTextElement(sv, QStringLiteral("lock-time"), QString::number(lock.time));
        writer.writeTextElement(sv, QStringLiteral("lock-timeout"), QString::number(lock.timeout));
        writer.writeTextElement(sv, QStringLiteral("lock-token"), lock.token);
    }
    writer.writeTextElement(DavProperties::davNamespace, QStringLiteral("getetag"),
        QLatin1Char('"') + QString::fromLatin1(node->etag) + QLatin1Char('"'));
    writer.writeEndElement();
    writer.writeEndDocument();
    return xml;
}

// Locks a file for the user of the request. Every answer after the first two checks has the lock
// description as its body, with the status telling whether the lock was obtained.
void WebDavHandler::lock(ServerRequest &request, Target &target, ServerResponse &response)
{
    if (!target.node) {
        response = notFound(target.name());
        return;
    }
    if (target.node->isDirectory) {
        response = ServerResponse::davError(405, QStringLiteral("Sabre\\DAV\\Exception\\MethodNotAllowed"),
            QStringLiteral("Only files can be locked"));
        return;
    }
    FileNode *node = target.node;
    const QByteArray ifMatch = request.header("If-Match").trimmed();
    // Judged here because the general check of conditions is skipped for this method: the 412 has
    // to carry the lock description instead of an error document.
    if (!ifMatch.isEmpty() && ifMatch != "*" && !etagListNames(ifMatch, conditionEtag(node))) {
        response.status = 412;
        response.setBody(lockBody(request, target), xmlContentType);
        return;
    }
    // Only "2" asks for a token lock; any other value or no header gives a user lock.
    const int type = request.header("X-User-Lock-Type").trimmed() == "2" ? LockInfo::TokenLock : LockInfo::UserLock;
    const qint64 now = state()->now();
    if (node->lock.isActive(now)) {
        // Asking again for one's own lock of the same type succeeds, but the time and token stay
        // as they are: the lock is not renewed. The other type is refused with 423 even for the
        // owner.
        const bool ownLock = node->lock.owner == request.user && node->lock.ownerType == type;
        response.status = ownLock ? 200 : 423;
        response.setBody(lockBody(request, target), xmlContentType);
        return;
    }
    // Starts from an empty lock so that nothing of one that has run out, such as its editor, stays
    // behind.
    node->lock = LockInfo();
    node->lock.locked = true;
    node->lock.ownerType = type;
    node->lock.owner = target.user->id;
    node->lock.ownerDisplayName = target.user->displayName;
    node->lock.time = now;
    node->lock.timeout = state()->options().lockTimeout;
    node->lock.token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The lock was written straight into the node, so the tree has to be told of the change.
    target.tree().metadataChanged(node);
    response.status = 200;
    response.setBody(lockBody(request, target), xmlContentType);
}

void WebDavHandler::unlock(ServerRequest &request, Target &target, ServerResponse &response)
{
    if (!target.node) {
        response = notFound(target.name());
        return;
    }
    FileNode *node = target.node;
    // Nothing to release is a 412 and not a success. A lock that has run out counts as none.
    if (!node->lock.isActive(state()->now())) {
        response.status = 412;
        response.setBody(lockBody(request, target), xmlContentType);
        return;
    }
    // An application's lock is released by the application, not by a client.
    if (node->lock.owner != request.user || node->lock.ownerType == LockInfo::AppLock) {
        response.status = 423;
        response.setBody(lockBody(request, target), xmlContentType);
        return;
    }
    // Reset before the body is written, so the answer already shows the file as unlocked.
    node->lock = LockInfo();
    target.tree().metadataChanged(node);
    response.status = 200;
    response.setBody(lockBody(request, target), xmlContentType);
}

} // namespace FHX::Emulator
