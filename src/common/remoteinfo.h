#pragma once

#include "common/remotepermissions.h"
#include "common/syncfileitemenums.h"
#include "common/syncjournalfilerecord.h" // FolderQuota

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace FHX {

// One entry of a server directory listing, filled from its properties. A
// record whose name is null stands for the absence of a server entry.
//
// A plain value: the virtual-files layer of the base library keeps copies of
// it, so it must stay complete without anything of the sync library.
struct RemoteInfo
{
    // The entry's file name, set by whoever lists the folder; not a property.
    QString name;
    QByteArray etag;
    // The server's long file id, not its numeric one.
    QByteArray fileId;
    QByteArray checksumHeader;
    RemotePermissions remotePerm;
    // Seconds since 1970-01-01 UTC.
    qint64 modtime = 0;
    qint64 size = 0;
    // The size of a folder's whole content; folders only.
    qint64 folderSize = 0;
    bool isDirectory = false;
    bool isE2eEncrypted = false;
    // The entry's encrypted name on the server, set by the listing.
    QString e2eMangledName;
    bool sharedByMe = false;

    QString directDownloadUrl;
    QString directDownloadCookies;

    SyncFileItemEnums::LockStatus locked = SyncFileItemEnums::LockStatus::UnlockedItem;
    QString lockOwnerDisplayName;
    QString lockOwnerId;
    SyncFileItemEnums::LockOwnerType lockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;
    QString lockOwnerEditor;
    qint64 lockTime = 0;
    qint64 lockTimeout = 0;
    QString lockToken;

    bool isLivePhoto = false;
    QString livePhotoFile;

    // Folders only.
    FolderQuota folderQuota;

    bool isValid() const { return !name.isNull(); }
};

} // namespace FHX
