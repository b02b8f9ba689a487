/*
 * Collects a request body piece by piece, in memory at first and, past a limit, in a temporary
 * file fed through a block buffer. append() decides where the bytes go, flush() pushes gathered
 * bytes to the file, and finish() hands the result to the request and leaves this object empty.
 * Once a body has spilled, its later bytes go to the file as well.
 */
#include "requestbody.h"

#include "serverrequest.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QTemporaryFile>

namespace FHX::Emulator {

Q_LOGGING_CATEGORY(lcRequestBody, "stratovel.test.server.requestbody", QtInfoMsg)

const QString RequestBody::filePrefix = QStringLiteral(".stratovel-upload.");

namespace {
    // What gathers before a write to the body's file.
    constexpr qsizetype writeBlockSize = 256 * 1024;
}

RequestBody::RequestBody(const QString &spillFolder)
    : _spillFolder(spillFolder)
{
}

RequestBody::~RequestBody() = default;

RequestBody::Status RequestBody::append(const char *data, qint64 size)
{
    if (size <= 0) {
        return Status::Ok;
    }
    // The new piece counts towards the limit: exactly 1 MiB stays in memory, one byte more spills.
    // Without a folder the body may fill 16 MiB, and the piece that would exceed it is not added.
    if (!_file && _size + size > memoryLimit) {
        if (_spillFolder.isEmpty()) {
            if (_size + size > maxInMemory) {
                return Status::TooLarge;
            }
        } else if (!spill()) {
            return Status::WriteFailed;
        }
    }
    if (!_file) {
        _memory.append(data, size);
        _size += size;
        return Status::Ok;
    }
    _size += size;
    // A whole block needs no gathering.
    if (_unwritten.isEmpty() && size >= writeBlockSize) {
        // Only reached with nothing gathered; otherwise these bytes would land in the file ahead
        // of earlier ones.
        if (_file->write(data, size) != size || !_file->flush()) {
            qCWarning(lcRequestBody) << "Could not write a request body to" << _file->fileName() << _file->errorString();
            return Status::WriteFailed;
        }
        return Status::Ok;
    }
    if (_unwritten.capacity() < writeBlockSize) {
        _unwritten.reserve(writeBlockSize);
    }
    while (size > 0) {
        // With 200 KiB gathered, a piece of 100 KiB gives 56 KiB to fill the block, which is
        // written, and 44 KiB to start the next.
        const qint64 take = qMin<qint64>(size, writeBlockSize - _unwritten.size());
        _unwritten.append(data, take);
        data += take;
        size -= take;
        if (_unwritten.size() >= writeBlockSize && !writeUnwritten()) {
            return Status::WriteFailed;
        }
    }
    return Status::Ok;
}

RequestBody::Status RequestBody::flush()
{
    return writeUnwritten() ? Status::Ok : Status::WriteFailed;
}

bool RequestBody::writeUnwritten()
{
    // Without a file the bytes live in _memory, so flush() has nothing to do and answers Ok.
    if (!_file || _unwritten.isEmpty()) {
        return true;
    }
    // The file's own buffer is flushed too, so the file holds every byte
    // written (a small block would otherwise wait in it).
    if (_file->write(_unwritten) != _unwritten.size() || !_file->flush()) {
        qCWarning(lcRequestBody) << "Could not write a request body to" << _file->fileName() << _file->errorString();
        return false;
    }
    // Kept allocated for the next block.
    _unwritten.resize(0);
    return true;
}

bool RequestBody::spill()
{
    auto file = std::make_shared<QTemporaryFile>(_spillFolder + QLatin1Char('/') + filePrefix + QStringLiteral("XXXXXX"));
    if (!file->open()) {
        qCWarning(lcRequestBody) << "Could not create a file for a request body in" << _spillFolder << file->errorString();
        return false;
    }
    // The bytes so far go first, as the start of the body. _file is set only after that worked; on
    // failure _memory is still whole and the temporary file goes with the local pointer.
    if (!_memory.isEmpty() && file->write(_memory) != _memory.size()) {
        qCWarning(lcRequestBody) << "Could not write a request body to" << file->fileName() << file->errorString();
        return false;
    }
    _memory = QByteArray();
    _file = std::move(file);
    return true;
}

bool RequestBody::finish(ServerRequest *request)
{
    if (_file) {
        if (!writeUnwritten() || !_file->flush()) {
            qCWarning(lcRequestBody) << "Could not write a request body to" << _file->fileName() << _file->errorString();
            return false;
        }
        request->body.clear();
        // The file is handed over positioned at its end, so a reader has to seek first.
        request->bodyFile = std::move(_file);
    } else {
        request->body = std::move(_memory);
        request->bodyFile.reset();
    }
    _memory = QByteArray();
    _size = 0;
    return true;
}

} // namespace FHX::Emulator
