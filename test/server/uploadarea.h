#pragma once

#include "serverresponse.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QThreadPool>

#include <memory>

class QTemporaryDir;
class QTemporaryFile;

namespace FHX::Emulator {

class ServerRequest;
class ServerState;

// Where chunks of uploads in progress wait until the client asks for the file
// to be put together: one folder per user and transfer, one file per chunk.
// Chunks are files, never memory: with a data folder they live in
// "<data>/<user>/<area name>/<transfer>/", beside the user's files so that
// both a chunk and the joined file reach their place by a rename; without one
// in a temporary folder that goes away with the area.
//
// Each operation answers 0 or the errno value that made it fail.
class UploadArea
{
public:
    // A user's transfers in progress are bounded, so that a client that never
    // finishes its uploads cannot fill the disk with folders.
    static constexpr int maxTransfersPerUser = 1000;

    struct Chunk
    {
        QString name;
        qint64 size = 0;
        qint64 mtime = 0;
    };

    UploadArea(ServerState *state, const QString &areaName);
    ~UploadArea();
    UploadArea(const UploadArea &) = delete;
    UploadArea &operator=(const UploadArea &) = delete;

    // A name the area accepts for a transfer or a chunk: a valid file name
    // that does not start with "." (the area's own names do).
    static bool isValidName(const QString &name);

    // The user's folder of this area, created when missing; empty when it
    // cannot be made. Large chunk bodies are written here as they arrive.
    QString userFolder(const QString &userId) const;

    bool hasTransfer(const QString &userId, const QString &transfer) const;
    qint64 transferTime(const QString &userId, const QString &transfer) const;
    int createTransfer(const QString &userId, const QString &transfer);
    // The transfer is gone at once; its files are freed in the background.
    int removeTransfer(const QString &userId, const QString &transfer);

    // The chunks of a transfer, numbered names in numeric order first.
    QList<Chunk> chunks(const QString &userId, const QString &transfer) const;
    bool hasChunk(const QString &userId, const QString &transfer, const QString &chunk) const;
    // Stores the request's body as the chunk, replacing one of that name.
    int storeChunk(const QString &userId, const QString &transfer, const QString &chunk, ServerRequest &request);
    int removeChunk(const QString &userId, const QString &transfer, const QString &chunk);

    // The chunks joined in order into a new file that the user's file tree
    // can adopt. The first chunk becomes that file; `restore` puts it back
    // when the file was not stored after all.
    struct Joined
    {
        // Null, with `error` set, when joining failed.
        std::shared_ptr<QTemporaryFile> file;
        int error = 0;
        // The chunk that became the file, and its own size.
        QString baseChunk;
        qint64 baseSize = 0;
    };
    Joined join(const QString &userId, const QString &transfer) const;
    // After the joined file was refused: the transfer holds its chunks again.
    void restore(const QString &userId, const QString &transfer, const Joined &joined) const;

    // Stores joined content as the file the route path names, exactly as a
    // PUT of the whole file with the original request's headers would.
    ServerResponse storeFile(const ServerRequest &original, const QByteArray &encodedRoutePath,
        std::shared_ptr<QTemporaryFile> content) const;

private:
    QString transferFolder(const QString &userId, const QString &transfer) const;
    QString root() const;

    ServerState *_state;
    QString _areaName;
    mutable std::unique_ptr<QTemporaryDir> _temporaryRoot;
    QThreadPool _removals;
};

} // namespace FHX::Emulator
