#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>

class QXmlStreamWriter;

namespace FHX::Emulator {

class FileNode;
class ServerState;
class ServerUser;
struct Share;

// The WebDAV properties the server reports for a file or folder, in the
// namespaces "DAV:", fh and sv.
class DavProperties
{
public:
    // (namespace URI, local name)
    using Name = QPair<QString, QString>;

    struct Context
    {
        ServerState *state = nullptr;
        ServerUser *user = nullptr;
        bool wrongChecksum = false;
        // Scheme, host, port and base path, for links.
        QString serverUrl;
        // The server's clock, read once per request.
        qint64 now = 0;
        // Set for nodes seen through a received share: their permissions are
        // what the share grants, their owner is the share's, and the shared
        // item is a mount root.
        const Share *share = nullptr;
    };

    static const QString davNamespace;
    static const QString errorNamespace;

    // What an "allprop" request (or an empty body) gets.
    static QList<Name> allProperties();
    // True when the node has the property. The content goes to `content` when
    // given, as XML: escaped text, or child elements with the prefixes d, fh, sv.
    static bool value(const Context &context, const FileNode *node, const Name &name, QByteArray *content);
    // "d", "fh", "sv" for the three namespaces the multistatus root binds; else empty.
    static QByteArray prefixOf(const QString &namespaceUri);
    // Text made safe for XML character data and attribute values.
    static QByteArray escaped(const QString &text);
    // Binds the prefixes d, fh, sv and s on the writer.
    static void declareNamespaces(QXmlStreamWriter &writer);
    // A checksum header whose value no longer matches any content.
    static QByteArray falsified(const QByteArray &checksumHeader);
};

} // namespace FHX::Emulator
