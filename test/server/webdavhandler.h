#pragma once

#include "davproperties.h"
#include "requesthandler.h"

namespace FHX::Emulator {

class EncryptionHandler;
class FileNode;
class FileTree;
class ServerUser;
struct Share;

// WebDAV on each user's files ("remote.php/dav/files/<user>/", and the older
// "remote.php/webdav/"): PROPFIND, PROPPATCH, MKCOL, MOVE, COPY, DELETE, HEAD,
// GET with ranges and conditions, PUT, PATCH (checksum recalculation), and the
// server's own LOCK and UNLOCK (not WebDAV's lock tokens).
class WebDavHandler : public RequestHandler
{
public:
    // `encryption` holds the locks of encrypted folders; without it no change
    // needs a lock token.
    explicit WebDavHandler(ServerState *state, EncryptionHandler *encryption = nullptr);

    bool matches(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;
    QString bodyFolder(const ServerRequest &request) const override;

private:
    // A path below a user's WebDAV root.
    struct Target
    {
        ServerUser *user = nullptr;
        // Encoded path of the user's root as the client wrote it, without the trailing "/".
        QByteArray rootHref;
        QStringList segments;
        FileNode *node = nullptr;
        FileNode *parent = nullptr;
        // The tree that holds node and parent: the user's own, or below a
        // mount point the tree of the share's owner.
        FileTree *files = nullptr;
        // The share whose mount point the path runs through (the mount point
        // itself included, which stands for the owner's item).
        const Share *share = nullptr;
        // That mount point's path in the user's tree.
        QString mountPath;
        QString name() const { return segments.isEmpty() ? QString() : segments.last(); }
        FileTree &tree() const { return *files; }
        // A node's path as the user sees it, below their root.
        QString pathOf(const FileNode *node) const;
        // True when the mount point itself is the target.
        bool isMountPoint() const;
    };

    // Fills the target or the error answer.
    bool resolve(const ServerRequest &request, const QByteArray &encodedRoutePath, Target *target,
        ServerResponse *error) const;
    // The target of the Destination header of MOVE and COPY.
    bool resolveDestination(const ServerRequest &request, const Target &source, Target *destination,
        ServerResponse *error) const;
    QByteArray href(const Target &target, const FileNode *node) const;
    DavProperties::Context propertyContext(const ServerRequest &request, ServerUser *user) const;
    bool isForbiddenName(const QString &name) const;
    // The node's permission letter as the target's user has it: through a
    // share, what the share grants.
    bool allows(const Target &target, const FileNode *node, QChar letter) const;
    // The lock keeps this request from changing the node.
    bool blockedByLock(const ServerRequest &request, const FileNode *node) const;
    // The node or the first entry below it whose lock keeps this request
    // from changing it: a folder is deleted or moved with everything in it.
    const FileNode *blockedByLockInside(const ServerRequest &request, const FileNode *node) const;
    // The request's "If" header submits `token` for the node: a list that
    // applies to the node (tagged with its URL or absolute path, or untagged
    // when the node is the request's own target) holds the state token
    // "<opaquelocktoken:TOKEN>", not negated.
    bool submitsLockToken(const ServerRequest &request, const FileNode *node, const QString &token) const;
    // The resource an "If" list is tagged with (a URL or an absolute path),
    // or the request's own target when the tag is empty. False when the tag
    // names nothing below the WebDAV root.
    bool resolveTag(const ServerRequest &request, const QByteArray &tag, Target *tagged) const;
    // The request's conditions, before the method looks at anything:
    // If-Match, If-None-Match and If. Fills the answer when one fails (412,
    // 304 for a GET or HEAD that If-None-Match names, 404 for an entity tag
    // of a resource that is not there).
    bool preconditionsHold(const ServerRequest &request, const Target &target, ServerResponse *response) const;
    QByteArray lockBody(const ServerRequest &request, const Target &target) const;
    // A change inside an encrypted folder that a client has locked must carry
    // that lock's token in the header "e2e-token": the nearest locked folder
    // among the encrypted ones above `parent` (itself included) decides.
    // Without a token the answer is 423, with another one 403.
    bool refusedByFolderLock(const ServerRequest &request, const FileNode *parent, ServerResponse *response) const;

    EncryptionHandler *_encryption = nullptr;

    void propfind(ServerRequest &request, Target &target, ServerResponse &response);
    void proppatch(ServerRequest &request, Target &target, ServerResponse &response);
    void mkcol(ServerRequest &request, Target &target, ServerResponse &response);
    void get(ServerRequest &request, Target &target, ServerResponse &response);
    void put(ServerRequest &request, Target &target, ServerResponse &response);
    void patch(ServerRequest &request, Target &target, ServerResponse &response);
    void remove(ServerRequest &request, Target &target, ServerResponse &response);
    void move(ServerRequest &request, Target &target, ServerResponse &response);
    void copy(ServerRequest &request, Target &target, ServerResponse &response);
    void lock(ServerRequest &request, Target &target, ServerResponse &response);
    void unlock(ServerRequest &request, Target &target, ServerResponse &response);
};

} // namespace FHX::Emulator
