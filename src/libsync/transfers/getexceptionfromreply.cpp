/*
 * Pulls the exception name and message out of a WebDAV error reply by plain byte search, not an
 * XML parser, so entities stay undecoded and only these exact tag spellings match.
 */
#include "propagator/fernholdpropagator_p.h"

#include <QtCore/QLoggingCategory>

namespace FHX {

Q_LOGGING_CATEGORY(lcUploadException, "stratovel.sync.propagator.upload.exception", QtInfoMsg)

QPair<QByteArray, QByteArray> getExceptionFromReply(QNetworkReply *reply)
{
    if (!reply) {
        qCDebug(lcUploadException) << "Could not parse null reply";
        return {};
    }
    // Without an HTTP status the attribute converts to 0, which the check below turns away.
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Only these answers carry an exception worth showing with the item.
    if (httpStatus != 400 && httpStatus != 403 && httpStatus != 415) {
        return {};
    }

    // Peeked, so whoever reads the reply after us still finds the whole body.
    const QByteArray body = reply->peek(reply->bytesAvailable());

    static const QByteArray exceptionTag = QByteArrayLiteral("<s:exception>");
    static const QByteArray messageTag = QByteArrayLiteral("<s:message>");

    const qsizetype exceptionTagAt = body.indexOf(exceptionTag);
    if (exceptionTagAt < 0) {
        qCDebug(lcUploadException) << "Could not parse exception. No <s:exception> tag.";
        return {};
    }
    // With the 13-byte tag at 40, the name starts at 53; a '<' at 60 makes it 7 bytes long.
    const qsizetype nameStart = exceptionTagAt + exceptionTag.size();
    const qsizetype nameEnd = body.indexOf('<', nameStart);
    // No '<' after the name means the body was cut inside it, so the partial name is dropped.
    if (nameEnd < 0) {
        return {};
    }
    const QByteArray name = body.mid(nameStart, nameEnd - nameStart);

    // Searching from the name's end means a message placed before the exception is not found.
    const qsizetype messageTagAt = body.indexOf(messageTag, nameEnd);
    if (messageTagAt < 0) {
        qCDebug(lcUploadException) << "Could not parse exception. No <s:message> tag.";
        return {name, QByteArray()};
    }
    const qsizetype messageStart = messageTagAt + messageTag.size();
    const qsizetype messageEnd = body.indexOf('<', messageStart);
    // A cut message is dropped, but the complete name is still returned.
    if (messageEnd < 0) {
        return {name, QByteArray()};
    }
    return {name, body.mid(messageStart, messageEnd - messageStart)};
}

} // namespace FHX
