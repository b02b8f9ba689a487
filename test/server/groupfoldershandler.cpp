/*
 * Keeps a list of shared folders in memory and answers GET requests with those the asking user may
 * reach. Tests change the list through the add, rename and remove calls, and handle() reads it
 * afresh for each request, so a change shows in the next answer. The announced capability is
 * separate state: adding a folder switches it on, but emptying the list leaves it on until
 * setAvailable(false).
 */
#include "groupfoldershandler.h"

#include "ocsreply.h"
#include "serverstate.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

namespace FHX::Emulator {

GroupFoldersHandler::GroupFoldersHandler(ServerState *state)
    : RequestHandler(state)
{
}

bool GroupFoldersHandler::matches(const ServerRequest &request) const
{
    return request.routePath == "/index.php/apps/groupfolders/folders" || request.routePath == "/apps/groupfolders/folders";
}

void GroupFoldersHandler::setAvailable(bool available)
{
    if (available) {
        state()->setCapability(QStringLiteral("groupfolders"), QJsonObject{{QStringLiteral("hasGroupFolders"), true}});
    } else {
        state()->removeCapability(QStringLiteral("groupfolders"));
    }
}

int GroupFoldersHandler::addFolder(const QString &mountPoint, const QStringList &users)
{
    // Counts the folders held now, so removing one makes room again.
    if (_folders.size() >= maxFolders) {
        return -1;
    }
    // _lastId only grows, even across clear(), so an id is not reused: add, remove, add gives 1
    // and then 2.
    _folders.append(Folder{++_lastId, mountPoint, users});
    setAvailable(true);
    return _lastId;
}

bool GroupFoldersHandler::renameFolder(int id, const QString &mountPoint)
{
    for (Folder &folder : _folders) {
        if (folder.id == id) {
            folder.mountPoint = mountPoint;
            return true;
        }
    }
    return false;
}

void GroupFoldersHandler::removeFolder(int id)
{
    _folders.removeIf([id](const Folder &folder) { return folder.id == id; });
}

void GroupFoldersHandler::clear()
{
    _folders.clear();
}

void GroupFoldersHandler::handle(ServerRequest &request, ServerResponse &response)
{
    if (request.method != "GET") {
        response = OcsReply::make(request, 405, QJsonValue(), QStringLiteral("Method not allowed"));
        return;
    }
    QJsonObject folders;
    for (const Folder &folder : std::as_const(_folders)) {
        // An empty user list lets everyone through; otherwise the name must match exactly,
        // including case.
        if (!folder.users.isEmpty() && !folder.users.contains(request.user)) {
            continue;
        }
        // Object keys are strings, so folder 2 sits under "2" and carries the number 2 as "id".
        folders.insert(QString::number(folder.id), QJsonObject{
            {QStringLiteral("id"), folder.id},
            {QStringLiteral("mount_point"), folder.mountPoint},
            {QStringLiteral("permissions"), 31},
            {QStringLiteral("quota"), -3},
            {QStringLiteral("size"), 0},
            {QStringLiteral("acl"), false},
        });
    }
    // As the server's PHP does, no folders is an empty list, not an object.
    response = OcsReply::make(request, 200, folders.isEmpty() ? QJsonValue(QJsonArray()) : QJsonValue(folders));
}

} // namespace FHX::Emulator
