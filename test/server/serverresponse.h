#pragma once

#include "serverrequest.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <memory>

class QFile;

namespace FHX::Emulator {

// One HTTP answer. The body is either in memory or a byte range of a file on
// disk (large contents of a data folder are streamed, never loaded whole).
// A file body is the file that was opened when the answer was made: whatever
// takes its name later is never sent.
class ServerResponse
{
public:
    int status = 200;
    HeaderList headers;
    QByteArray body;
    std::shared_ptr<QFile> bodyFile;
    qint64 bodyFileOffset = 0;
    qint64 bodyFileLength = 0;
    // HEAD: the headers announce the entity's length but no body is sent.
    bool headOnly = false;

    // Faults the face applies while delivering the answer.
    int delayMs = 0;
    // Until ServerState::releaseHeldAnswers(); the delay runs after that.
    bool held = false;
    bool dropConnection = false;
    qint64 truncateAfter = -1;
    // Chunked transfer coding beside the Content-Length (see Fault::reframed).
    bool reframed = false;
    bool corruptBody = false;
    // See the faults of the same names.
    qint64 announcedLength = -1;
    bool withoutLength = false;
    QByteArrayList lengthLines;
    qint64 generatedLength = -1;
    bool endlessBody = false;
    qint64 unendedHeaderLine = 0;
    qint64 trickleBytes = 0;
    int trickleIntervalMs = 0;

    // The serial number under which the request was recorded; the face
    // reports the answer's end under it (0: not recorded).
    qint64 recordSerial = 0;

    void setHeader(const QByteArray &name, const QByteArray &value);
    void addHeader(const QByteArray &name, const QByteArray &value);
    void removeHeader(const QByteArray &name);
    QByteArray header(const QByteArray &name) const;

    void setBody(const QByteArray &data, const QByteArray &contentType);
    // `file` is open for reading and shared by every copy of the answer.
    void setFileBody(std::shared_ptr<QFile> file, qint64 offset, qint64 length, const QByteArray &contentType);

    // Length of the entity (the largest number for an endless body).
    qint64 contentLength() const;
    // The Content-Length the head names; -1 for none.
    qint64 announcedContentLength() const;
    // Length of the bytes that really go out (HEAD sends none; truncation cuts).
    qint64 bytesToSend() const;
    // Up to maxLength body bytes from offset, with the corruption fault applied.
    QByteArray readBody(qint64 offset, qint64 maxLength) const;

    // A WebDAV error answer in the server's XML form: exception class name and
    // message, and the name of a precondition element in "DAV:" when one applies.
    static ServerResponse davError(int status, const QString &exception, const QString &message,
        const QString &davCondition = {});
    static QByteArray reasonPhrase(int status);
    // Status codes that never carry a body.
    static bool statusHasNoBody(int status);
    // "Tue, 05 Mar 2024 10:00:00 GMT"
    static QByteArray httpDate(qint64 secondsSinceEpoch);
};

} // namespace FHX::Emulator
