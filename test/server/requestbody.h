#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <memory>

class QTemporaryFile;

namespace FHX::Emulator {

class ServerRequest;

// A request body as it arrives over a socket. It stays in memory while it is
// small; past that it goes straight to a temporary file in the folder the
// request's handler named (beside an upload's target, so that storing it is a
// rename), and a body whose handler named no folder is refused. So no body,
// however long it claims or turns out to be, is held in memory.
class RequestBody
{
public:
    enum class Status { Ok, TooLarge, WriteFailed };

    // Bodies up to this length are kept in memory.
    static constexpr qint64 memoryLimit = 1024 * 1024;
    // A body that has no folder to go to may grow to this length in memory.
    static constexpr qint64 maxInMemory = 16 * 1024 * 1024;
    // Name prefix of the temporary files, so that the data folder's loader can
    // tell an upload cut short by a crash from a user's file.
    static const QString filePrefix;

    explicit RequestBody(const QString &spillFolder = {});
    ~RequestBody();
    RequestBody(const RequestBody &) = delete;
    RequestBody &operator=(const RequestBody &) = delete;

    // Bytes for the file are gathered into blocks before they are written:
    // TLS hands a body over in pieces of a few KiB, and a write for each cost
    // more than everything else the emulator does with an upload.
    Status append(const char *data, qint64 size);
    // Writes what append() gathered, so that the file holds every byte that
    // arrived; the connection calls it whenever the bytes stop coming for a
    // moment, so a client that pauses mid-body finds its bytes on disk.
    Status flush();
    bool hasUnwritten() const { return !_unwritten.isEmpty(); }
    qint64 size() const { return _size; }
    // Hands the body to the request (in `body` or `bodyFile`); false when the
    // file could not be written out.
    bool finish(ServerRequest *request);

private:
    bool spill();
    bool writeUnwritten();

    QString _spillFolder;
    QByteArray _memory;
    // Gathered for the file, at most one block.
    QByteArray _unwritten;
    std::shared_ptr<QTemporaryFile> _file;
    qint64 _size = 0;
};

} // namespace FHX::Emulator
