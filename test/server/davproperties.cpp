/*
 * Turns the state of a node into the XML content of its WebDAV properties. The main work is in
 * value(), which compares a requested name with the built-in ones of four namespaces and looks up
 * whatever it doesn't recognise among the node's dead properties. Its result says whether the
 * property exists; the content comes back as a ready XML fragment, so free text such as names and
 * tags passes through escaped() first. Child elements in these fragments carry fixed prefixes,
 * which resolve only inside an element on which declareNamespaces() bound them.
 */
#include "davproperties.h"

#include "common/protocolconstants.h"
#include "serverresponse.h"
#include "serverstate.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QMimeDatabase>
#include <QtCore/QXmlStreamWriter>

namespace FHX::Emulator {

const QString DavProperties::davNamespace = QStringLiteral("DAV:");
// The same URI as sv below, so the prefixes s and sv that declareNamespaces() binds are two names
// for one namespace.
const QString DavProperties::errorNamespace = QString::fromLatin1(svNamespace);

namespace {
    const QString fh = QString::fromLatin1(fhNamespace);
    const QString sv = QString::fromLatin1(svNamespace);
    const QString ocs = QString::fromLatin1(ocsNamespace);

    QByteArray number(qint64 value)
    {
        return QByteArray::number(value);
    }

    // Fills the content (when asked for) and reports that the property exists.
    bool give(QByteArray *content, const QByteArray &value)
    {
        // A null content makes the call a pure existence test; the value itself has already been
        // computed by then.
        if (content) {
            *content = value;
        }
        return true;
    }
}

QList<DavProperties::Name> DavProperties::allProperties()
{
    // One list serves files and folders alike, so a caller must still check the result of value():
    // it refuses getcontentlength for a folder and both quota names for a file.
    return {
        {davNamespace, QStringLiteral("getlastmodified")},
        {davNamespace, QStringLiteral("getcontentlength")},
        {davNamespace, QStringLiteral("resourcetype")},
        {davNamespace, QStringLiteral("quota-used-bytes")},
        {davNamespace, QStringLiteral("quota-available-bytes")},
        {davNamespace, QStringLiteral("getetag")},
        {davNamespace, QStringLiteral("getcontenttype")},
    };
}

void DavProperties::declareNamespaces(QXmlStreamWriter &writer)
{
    writer.writeNamespace(davNamespace, QStringLiteral("d"));
    writer.writeNamespace(errorNamespace, QStringLiteral("s"));
    writer.writeNamespace(fh, QStringLiteral("fh"));
    writer.writeNamespace(sv, QStringLiteral("sv"));
}

QByteArray DavProperties::falsified(const QByteArray &checksumHeader)
{
    const int colon = checksumHeader.indexOf(':');
    // Without a colon, as in an empty header, there is no value to alter, so the hash of a fixed
    // text is used. A file that has no checksum therefore still gets a wrong one.
    if (colon < 0) {
        return "SHA1:" + QCryptographicHash::hash("not the content", QCryptographicHash::Sha1).toHex();
    }
    QByteArray value = checksumHeader.mid(colon + 1);
    // Every character changes while the length stays: "SHA1:09af" becomes "SHA1:1ab0", as 0 goes
    // to 1, 9 to a, a to b, and f wraps round to 0.
    for (char &c : value) {
        // Another digit of the same alphabet, so the header stays well-formed.
        c = c == 'f' ? '0' : (c == '9' ? 'a' : (c == 'F' ? '0' : static_cast<char>(c + 1)));
    }
    return checksumHeader.left(colon + 1) + value;
}

QByteArray DavProperties::prefixOf(const QString &namespaceUri)
{
    if (namespaceUri == davNamespace) {
        return "d";
    }
    if (namespaceUri == fh) {
        return "fh";
    }
    if (namespaceUri == sv) {
        return "sv";
    }
    // The ocs namespace ends here too, although value() knows a name in it, because
    // declareNamespaces() binds no prefix for it.
    return {};
}

QByteArray DavProperties::escaped(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray result;
    result.reserve(utf8.size());
    // Going byte by byte is sound because every byte of a multi-byte UTF-8 sequence is above the
    // ASCII range and can't equal a case below. Each input byte is replaced once, so the ampersand
    // of an entity just written isn't escaped again.
    for (const char c : utf8) {
        switch (c) {
        case '&': result += "&amp;"; break;
        case '<': result += "&lt;"; break;
        case '>': result += "&gt;"; break;
        case '"': result += "&quot;"; break;
        // An XML parser turns a literal carriage return into a line feed; as a character reference
        // it survives.
        case '\r': result += "&#13;"; break;
        default: result += c;
        }
    }
    return result;
}

// A built-in name is decided where it matches: if it doesn't apply to this kind of node, the
// answer is false at once and a dead property of the same name is not consulted. In the "condition
// && give(...)" returns, a false condition also leaves content untouched. The node must not be
// null, since it is read before any name is compared.
bool DavProperties::value(const Context &context, const FileNode *node, const Name &name, QByteArray *content)
{
    const QString &ns = name.first;
    const QString &local = name.second;
    const bool isFile = !node->isDirectory;
    const bool locked = node->lock.isActive(context.now);

    if (ns == davNamespace) {
        if (local == QLatin1String("resourcetype")) {
            // A plain file has the property too, with empty content; only the collection element
            // marks a folder.
            return give(content, node->isDirectory ? QByteArray("<d:collection/>") : QByteArray());
        }
        if (local == QLatin1String("getlastmodified")) {
            return give(content, ServerResponse::httpDate(node->mtime));
        }
        if (local == QLatin1String("getcontentlength")) {
            return isFile && give(content, number(node->size));
        }
        if (local == QLatin1String("getcontenttype")) {
            // The type comes from the extension in the name alone, so no file content is read and
            // the file need not be on disk.
            return give(content, isFile ? escaped(QMimeDatabase().mimeTypeForFile(node->name, QMimeDatabase::MatchExtension).name())
                                        : QByteArray("httpd/unix-directory"));
        }
        if (local == QLatin1String("getetag")) {
            // The quotation marks belong to the ETag value and are written as entities, since the
            // content is already XML.
            return give(content, "&quot;" + node->etag + "&quot;");
        }
        if (local == QLatin1String("quota-used-bytes")) {
            // For a folder, size stands for the space used, which is why the same field answers
            // here and getcontentlength is left to files.
            return !isFile && give(content, number(node->size));
        }
        if (local == QLatin1String("quota-available-bytes")) {
            return !isFile && give(content, number(context.user->quotaAvailable()));
        }
    } else if (ns == fh) {
        if (local == QLatin1String("size")) {
            return give(content, number(node->size));
        }
        if (local == QLatin1String("id")) {
            return give(content, context.state->longFileId(node->fileId).toLatin1());
        }
        if (local == QLatin1String("fileid")) {
            return give(content, number(node->fileId));
        }
        if (local == QLatin1String("permissions")) {
            return give(content,
                escaped(context.share ? context.state->shares().permissionsOf(*context.share, node) : node->permissions));
        }
        if (local == QLatin1String("checksums")) {
            // A copy, so that falsifying it leaves the checksum stored in the node intact.
            QByteArray checksum = node->checksum;
            if (context.wrongChecksum && isFile) {
                checksum = falsified(checksum);
            }
            return !checksum.isEmpty()
                && give(content, "<fh:checksum>" + escaped(QString::fromLatin1(checksum)) + "</fh:checksum>");
        }
        if (local == QLatin1String("data-fingerprint")) {
            // Only the node without a parent, the root of a tree, reports it.
            return !node->parent && give(content, escaped(context.state->options().dataFingerprint));
        }
        if (local == QLatin1String("share-types")) {
            QByteArray types;
            for (const int type : node->shareTypes) {
                types += "<fh:share-type>" + number(type) + "</fh:share-type>";
            }
            return give(content, types);
        }
        // Through a share the owner is looked up by the id in the share; if no such user is found,
        // both owner properties count as absent.
        const ServerUser *owner = context.share ? context.state->user(context.share->owner) : context.user;
        if (local == QLatin1String("owner-id")) {
            return owner && give(content, escaped(owner->id));
        }
        if (local == QLatin1String("owner-display-name")) {
            return owner && give(content, escaped(owner->displayName));
        }
        if (local == QLatin1String("privatelink")) {
            // serverUrl must come without a trailing slash, as the appended part starts with one:
            // id 42 gives a link ending in "/index.php/f/42".
            return give(content, escaped(context.serverUrl + QStringLiteral("/index.php/f/") + QString::number(node->fileId)));
        }
    } else if (ns == ocs) {
        if (local == QLatin1String("share-permissions")) {
            // What the user may grant: all of it on their own items, what
            // the share gave on a received one.
            return give(content, number(context.share ? context.share->permissions : 31));
        }
    } else if (ns == sv) {
        if (local == QLatin1String("tags")) {
            QByteArray tags;
            for (const QString &tag : node->tags) {
                tags += "<sv:tag>" + escaped(tag) + "</sv:tag>";
            }
            return give(content, tags);
        }
        if (local == QLatin1String("system-tags")) {
            QByteArray tags;
            for (const QString &tag : node->systemTags) {
                tags += "<sv:system-tag sv:can-assign=\"true\" sv:user-editable=\"false\">" + escaped(tag) + "</sv:system-tag>";
            }
            return give(content, tags);
        }
        if (local == QLatin1String("is-encrypted")) {
            // A folder answers 1 or 0, a file only 1: an unencrypted file doesn't have the
            // property at all.
            return (node->isDirectory || node->encrypted) && give(content, node->encrypted ? "1" : "0");
        }
        if (local == QLatin1String("is-mount-root")) {
            // Inside a received share only the shared item itself is the mount root; nodes below
            // it have other ids and answer false.
            const bool mountRoot = context.share ? node->fileId == context.share->itemId : node->mountRoot;
            return give(content, mountRoot ? "true" : "false");
        }
        if (local == QLatin1String("share-attributes")) {
            return !node->shareAttributes.isEmpty() && give(content, escaped(node->shareAttributes));
        }
        if (local == QLatin1String("lock")) {
            return isFile && give(content, locked ? "1" : "0");
        }
        // The hyphen keeps plain "lock" out, which is answered above with 0 for an unlocked file.
        // Details exist only while the lock is active at context.now, so an expired lock reports
        // none of them even if its fields are still filled.
        if (local.startsWith(QLatin1String("lock-"))) {
            if (!locked) {
                return false;
            }
            const LockInfo &lock = node->lock;
            if (local == QLatin1String("lock-owner")) {
                return give(content, escaped(lock.owner));
            }
            if (local == QLatin1String("lock-owner-displayname")) {
                return give(content, escaped(lock.ownerDisplayName));
            }
            if (local == QLatin1String("lock-owner-type")) {
                return give(content, number(lock.ownerType));
            }
            if (local == QLatin1String("lock-owner-editor")) {
                return give(content, escaped(lock.editor));
            }
            if (local == QLatin1String("lock-time")) {
                return give(content, number(lock.time));
            }
            if (local == QLatin1String("lock-timeout")) {
                return give(content, number(lock.timeout));
            }
            if (local == QLatin1String("lock-token")) {
                return give(content, escaped(lock.token));
            }
            return false;
        }
    }

    // Reached by names no branch above recognised, in any namespace. The stored value is escaped,
    // so markup in it comes back as text rather than as elements.
    const auto dead = node->deadProperties.find({ns, local});
    return dead != node->deadProperties.end() && give(content, escaped(dead->second));
}

} // namespace FHX::Emulator
