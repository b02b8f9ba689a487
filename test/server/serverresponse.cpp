/*
 * Holds an answer and works out which bytes of it go to the client. The content is a byte array, a
 * range of a file or a pattern computed from the offset, and the pattern wins when it is switched
 * on. Three lengths are kept apart so that a test can make them disagree: what the content has,
 * what is announced and what is sent. readBody cuts any slice out of the content and applies
 * corruption by absolute position, so the result does not depend on the block size a caller reads
 * with.
 */
#include "serverresponse.h"

#include "common/protocolconstants.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QLocale>
#include <QtCore/QXmlStreamWriter>

#include <limits>

namespace FHX::Emulator {

namespace {
    // A corrupted body keeps its length; every byte at a multiple of this
    // distance is flipped, so any checksum over the content breaks.
    constexpr qint64 corruptionStride = 1000;

    // The bytes of a generated body: lines of text, so that an error page
    // made of them is still readable in a log.
    char generatedByte(qint64 offset)
    {
        // Depends on the offset alone, so separate slices join up. Columns 0 to 25 give a to z,
        // column 26 starts again at a, and column 63 ends the line.
        const qint64 column = offset % 64;
        return column == 63 ? '\n' : static_cast<char>('a' + column % 26);
    }
}

void ServerResponse::setHeader(const QByteArray &name, const QByteArray &value)
{
    // Every earlier value goes, whatever the case of its name, so exactly one remains, at the end
    // of the list.
    removeHeader(name);
    headers.append({name, value});
}

void ServerResponse::addHeader(const QByteArray &name, const QByteArray &value)
{
    // Keeps earlier values of the same name, for headers that may repeat such as Set-Cookie;
    // header() still returns the first.
    headers.append({name, value});
}

void ServerResponse::removeHeader(const QByteArray &name)
{
    headers.removeIf([&name](const auto &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
}

QByteArray ServerResponse::header(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            return header.second;
        }
    }
    return {};
}

void ServerResponse::setBody(const QByteArray &data, const QByteArray &contentType)
{
    body = data;
    // A file would take precedence over the bytes in contentLength() and readBody(), so it has to
    // be let go.
    bodyFile.reset();
    if (!contentType.isEmpty()) {
        setHeader("Content-Type", contentType);
    }
}

void ServerResponse::setFileBody(std::shared_ptr<QFile> file, qint64 offset, qint64 length, const QByteArray &contentType)
{
    body.clear();
    bodyFile = std::move(file);
    // The range is taken as given, not checked against the file. With offset 100 and length 50,
    // readBody(20, 10) reads the file from byte 120.
    bodyFileOffset = offset;
    bodyFileLength = length;
    if (!contentType.isEmpty()) {
        setHeader("Content-Type", contentType);
    }
}

qint64 ServerResponse::contentLength() const
{
    if (endlessBody) {
        return std::numeric_limits<qint64>::max();
    }
    // Zero is a valid generated length and means an empty body; a negative value means none is
    // set.
    if (generatedLength >= 0) {
        return generatedLength;
    }
    return bodyFile ? bodyFileLength : body.size();
}

qint64 ServerResponse::announcedContentLength() const
{
    if (announcedLength >= 0) {
        return announcedLength;
    }
    // -1 tells the caller that there is no length to announce. An explicit announcedLength has
    // already won above, even over an endless body.
    return withoutLength || endlessBody ? -1 : contentLength();
}

qint64 ServerResponse::bytesToSend() const
{
    // Only the sending stops here: the answer to a HEAD request still announces the length of its
    // content.
    if (headOnly || statusHasNoBody(status)) {
        return 0;
    }
    const qint64 length = contentLength();
    // With 5000 bytes of content and truncateAfter at 1000, 5000 are announced and 1000 sent. Zero
    // cuts the whole body; a negative value cuts nothing.
    return truncateAfter >= 0 ? qMin(truncateAfter, length) : length;
}

QByteArray ServerResponse::readBody(qint64 offset, qint64 maxLength) const
{
    // An offset past the end gives an empty slice instead of a negative length. Truncation is not
    // applied here, so the caller has to stop at bytesToSend().
    const qint64 length = qMax<qint64>(0, qMin(maxLength, contentLength() - offset));
    QByteArray data;
    if (endlessBody || generatedLength >= 0) {
        data.resize(length);
        for (qint64 i = 0; i < length; ++i) {
            data[i] = generatedByte(offset + i);
        }
    } else if (!bodyFile) {
        data = body.mid(offset, length);
    } else if (bodyFile->pos() == bodyFileOffset + offset || bodyFile->seek(bodyFileOffset + offset)) {
        // The position is checked on each read because the file is shared and may have been moved;
        // reading in sequence needs no seek. A failed seek leaves the data empty.
        data = bodyFile->read(length);
    }
    if (corruptBody) {
        // Rounds the offset up to the next multiple of the stride: a slice from 1500 starts at
        // 2000, its index 500, and one from 1000 at 1000 itself. Position 0 counts, so even a
        // one-byte body is changed.
        const qint64 first = (offset + corruptionStride - 1) / corruptionStride * corruptionStride;
        for (qint64 position = first; position < offset + data.size(); position += corruptionStride) {
            // XOR with a nonzero value always changes the byte. The loop is bounded by
            // data.size(), as a file may yield less than was asked for.
            data[position - offset] = static_cast<char>(data[position - offset] ^ 0x5a);
        }
    }
    return data;
}

ServerResponse ServerResponse::davError(int status, const QString &exception, const QString &message,
    const QString &davCondition)
{
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    // Namespaces written before the first element are declared on it, so the d and s prefixes hold
    // for the whole document.
    writer.writeNamespace(QStringLiteral("DAV:"), QStringLiteral("d"));
    writer.writeNamespace(QString::fromLatin1(svNamespace), QStringLiteral("s"));
    writer.writeStartElement(QStringLiteral("DAV:"), QStringLiteral("error"));
    if (!davCondition.isEmpty()) {
        writer.writeEmptyElement(QStringLiteral("DAV:"), davCondition);
    }
    writer.writeTextElement(QString::fromLatin1(svNamespace), QStringLiteral("exception"), exception);
    writer.writeTextElement(QString::fromLatin1(svNamespace), QStringLiteral("message"), message);
    writer.writeEndElement();
    writer.writeEndDocument();

    ServerResponse response;
    response.status = status;
    response.setBody(xml, "application/xml; charset=utf-8");
    return response;
}

QByteArray ServerResponse::reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 425: return "Too Early";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    case 511: return "Network Authentication Required";
    default: return "Unknown";
    }
}

bool ServerResponse::statusHasNoBody(int status)
{
    // HTTP ends these answers after the headers; a client on a kept connection would take further
    // bytes for the start of the next answer.
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

QByteArray ServerResponse::httpDate(qint64 secondsSinceEpoch)
{
    const QDateTime time = QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::UTC);
    // The C locale keeps day and month names English on any machine. The quoted GMT is literal
    // text and holds because the time is in UTC: 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
    return QLocale::c().toString(time, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
}

} // namespace FHX::Emulator
