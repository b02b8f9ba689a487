#pragma once

#include "requesthandler.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace FHX::Emulator {

// Team folders ("index.php/apps/groupfolders/folders"): the folders a user
// can reach, keyed by their ids, each with its "mount_point". Announced in
// the capabilities ("groupfolders"/"hasGroupFolders") once a folder exists or
// a test switches it on.
class GroupFoldersHandler : public RequestHandler
{
public:
    // Folders beyond this are refused, so that the emulator stays small.
    static constexpr int maxFolders = 1000;

    explicit GroupFoldersHandler(ServerState *state);

    bool matches(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

    // A folder that the given users reach (every user when the list is
    // empty); its id, or -1 when the emulator holds too many already.
    int addFolder(const QString &mountPoint, const QStringList &users = {});
    // False for an unknown id.
    bool renameFolder(int id, const QString &mountPoint);
    void removeFolder(int id);
    void clear();
    // Whether the capabilities announce team folders.
    void setAvailable(bool available);

private:
    struct Folder
    {
        int id = 0;
        QString mountPoint;
        QStringList users;
    };

    QList<Folder> _folders;
    int _lastId = 0;
};

} // namespace FHX::Emulator
