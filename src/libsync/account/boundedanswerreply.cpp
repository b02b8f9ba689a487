#include "account/boundedanswerreply.h"

#include "account/directreplysupport.h"

#include <cstring>

namespace FHX {

BoundedAnswerReply::BoundedAnswerReply(const QNetworkReply &answer, const QByteArray &start)
    : _sslConfiguration(answer.sslConfiguration())
    , _start(start)
{
    setRequest(answer.request());
    setUrl(answer.url());
    setOperation(answer.operation());
    for (const auto attribute : {QNetworkRequest::HttpStatusCodeAttribute, QNetworkRequest::HttpReasonPhraseAttribute,
             QNetworkRequest::RedirectionTargetAttribute, QNetworkRequest::ConnectionEncryptedAttribute,
             QNetworkRequest::Http2WasUsedAttribute}) {
        setAttribute(attribute, answer.attribute(attribute));
    }
    for (const auto &[name, value] : answer.rawHeaderPairs()) {
        setRawHeader(name, value);
    }
    // What the credentials, the size bound and the transfers noted on the
    // reply goes with it.
    for (const QByteArray &name : answer.dynamicPropertyNames()) {
        if (name == "timer") {
            // The job's time-out, which a finished reply has no use for.
            continue;
        }
        setProperty(name.constData(), answer.property(name.constData()));
    }
    // Opening clears the error text: first open, then fail. Buffered, so that
    // a reader may peek at the start.
    QIODevice::open(QIODevice::ReadOnly);
}

BoundedAnswerReply *BoundedAnswerReply::errorAnswerStart(const QNetworkReply &answer, const QByteArray &start)
{
    auto *reply = new BoundedAnswerReply(answer, start);
    const int status = answer.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (answer.error() != QNetworkReply::NoError) {
        // The answer had ended by itself: its own failure stands.
        reply->setError(answer.error(), answer.errorString());
    } else if (status >= 400) {
        // As the network layer words it once a whole error answer is in.
        const QString reason = answer.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        reply->setError(DirectReplySupport::errorForStatus(status),
            tr("Error transferring %1 - server replied: %2").arg(answer.url().toString(), reason));
    }
    reply->setFinished(true);
    return reply;
}

BoundedAnswerReply *BoundedAnswerReply::refused(const QNetworkReply &answer, const QString &text)
{
    auto *reply = new BoundedAnswerReply(answer, QByteArray());
    reply->_refused = true;
    reply->setError(QNetworkReply::ProtocolFailure, text);
    reply->setFinished(true);
    return reply;
}

QString BoundedAnswerReply::refusalOf(const QNetworkReply *reply)
{
    const auto *bounded = qobject_cast<const BoundedAnswerReply *>(reply);
    return bounded && bounded->_refused ? bounded->errorString() : QString();
}

qint64 BoundedAnswerReply::bytesAvailable() const
{
    return QNetworkReply::bytesAvailable() + (_start.size() - _read);
}

qint64 BoundedAnswerReply::readData(char *data, qint64 maxSize)
{
    const qint64 left = _start.size() - _read;
    if (left <= 0) {
        return maxSize > 0 ? -1 : 0;
    }
    const qint64 count = qMin(maxSize, left);
    std::memcpy(data, _start.constData() + _read, size_t(count));
    _read += count;
    return count;
}

void BoundedAnswerReply::sslConfigurationImplementation(QSslConfiguration &configuration) const
{
    configuration = _sslConfiguration;
}

} // namespace FHX
