#pragma once

#include "account/lscoljob.h"
#include "common/remoteinfo.h"
#include "core/httperror.h"
#include "tessarinesynclib.h"

namespace FHX {

// Asks the server what one resource is now: a PROPFIND of depth 0 for its
// type, ETag and file id. An ETag alone cannot tell a folder that changed
// inside from another entry put in its place; these three can. Reports once
// through finishedWithResult, then deletes itself.
class TESSARINESYNC_EXPORT RequestEntryJob : public LsColJob
{
    Q_OBJECT

public:
    // `path` is relative to the account's WebDAV root.
    RequestEntryJob(AccountPtr account, const QString &path, QObject *parent = nullptr);

    // Whether two descriptions of a server entry name the same entry: of
    // the same type, and with the same file id where both have one.
    static bool isSameEntry(bool isDirectory, const QByteArray &fileId, bool otherIsDirectory, const QByteArray &otherFileId);

Q_SIGNALS:
    // The entry, its name left empty; or why there is none (404: nothing
    // is there).
    void finishedWithResult(const FHX::HttpResult<FHX::RemoteInfo> &entry);

private:
    RemoteInfo _entry;
    bool _described = false;
};

} // namespace FHX
