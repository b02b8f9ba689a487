#include "account/replysizelimit.h"

#include "account/contentlength.h"
#include "account/replyreadbuffer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLoggingCategory>
#include <QtNetwork/QNetworkReply>

#include <limits>

namespace FHX {

Q_LOGGING_CATEGORY(lcReplySizeLimit, "stratovel.sync.networkjob.sizelimit", QtInfoMsg)

namespace {
    constexpr char exceededProperty[] = "replySizeLimitExceeded";
    constexpr char limitProperty[] = "replySizeLimit";
    constexpr qint64 readBufferMargin = 1024 * 1024;

    void abortTooLarge(QNetworkReply *reply, qint64 size, qint64 maximumBytes)
    {
        if (reply->property(exceededProperty).toBool() || !reply->isRunning()) {
            return;
        }
        qCWarning(lcReplySizeLimit) << "Refusing an answer of" << size << "bytes or more from"
                                    << reply->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery) << "; the bound is"
                                    << maximumBytes;
        reply->setProperty(exceededProperty, true);
        ReplySizeLimit::abortSoon(reply);
    }
}

void ReplySizeLimit::abortSoon(QNetworkReply *reply)
{
    QMetaObject::invokeMethod(
        reply,
        [reply] {
            if (reply->isRunning()) {
                reply->abort();
            }
        },
        Qt::QueuedConnection);
}

void ReplySizeLimit::apply(QNetworkReply *reply, qint64 maximumBytes)
{
    if (!reply) {
        return;
    }
    // The network layer stops reading from the connection once this much
    // waits unread, so the bound also holds while the event loop is busy. It
    // fills its buffer in pieces and never quite to the brim: with a margin,
    // an answer past the bound shows as such before the reading stops.
    ReplyReadBuffer::bound(reply, maximumBytes + readBufferMargin);
    reply->setProperty(limitProperty, maximumBytes);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maximumBytes] {
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 300) {
            // Its start is read and the rest left unreceived, however long
            // it says it is.
            return;
        }
        const ContentLength announced = ContentLength::read(reply->rawHeader("Content-Length"));
        // A compressed answer announces its compressed size; what it unpacks
        // to is counted as it arrives.
        const bool compressed = !reply->rawHeader("Content-Encoding").isEmpty();
        if (compressed) {
            return;
        }
        if (announced.problem() == ContentLength::Problem::TooLarge) {
            abortTooLarge(reply, std::numeric_limits<qint64>::max(), maximumBytes);
        } else if (announced.isValid() && announced.value() > maximumBytes) {
            abortTooLarge(reply, announced.value(), maximumBytes);
        }
    });
    // Each piece that arrives is announced (progress reports come only now
    // and then).
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply, maximumBytes] {
        if (reply->bytesAvailable() > maximumBytes) {
            abortTooLarge(reply, reply->bytesAvailable(), maximumBytes);
        }
    });
}

bool ReplySizeLimit::exceeded(const QNetworkReply *reply)
{
    return reply && reply->property(exceededProperty).toBool();
}

qint64 ReplySizeLimit::limitOf(const QNetworkReply *reply)
{
    return reply ? reply->property(limitProperty).toLongLong() : 0;
}

QString ReplySizeLimit::errorString(qint64 maximumBytes)
{
    return QCoreApplication::translate("FHX", "The server's answer is larger than %1 MiB and was refused.")
        .arg(maximumBytes / (1024 * 1024));
}

} // namespace FHX
