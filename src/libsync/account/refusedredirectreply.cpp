#include "account/refusedredirectreply.h"

namespace FHX {

RefusedRedirectReply::RefusedRedirectReply(const QNetworkReply &redirect, const QString &refusal, QObject *parent)
    : QNetworkReply(parent)
    , _sslConfiguration(redirect.sslConfiguration())
{
    setRequest(redirect.request());
    setUrl(redirect.url());
    setOperation(redirect.operation());
    for (const auto attribute : {QNetworkRequest::HttpStatusCodeAttribute, QNetworkRequest::HttpReasonPhraseAttribute,
             QNetworkRequest::ConnectionEncryptedAttribute, QNetworkRequest::Http2WasUsedAttribute}) {
        setAttribute(attribute, redirect.attribute(attribute));
    }
    for (const auto &[name, value] : redirect.rawHeaderPairs()) {
        setRawHeader(name, value);
    }
    // Opening clears the error text: first open, then fail.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // A breakdown of the protocol with this server, as a garbled answer is:
    // the item fails, the run goes on.
    setError(QNetworkReply::ProtocolFailure, refusal);
    setFinished(true);
}

QString RefusedRedirectReply::refusalOf(const QNetworkReply *reply)
{
    const auto *refused = qobject_cast<const RefusedRedirectReply *>(reply);
    return refused ? refused->errorString() : QString();
}

qint64 RefusedRedirectReply::readData(char *, qint64 maxSize)
{
    // No body: the redirect's own was about the refused target.
    return maxSize > 0 ? -1 : 0;
}

void RefusedRedirectReply::sslConfigurationImplementation(QSslConfiguration &configuration) const
{
    configuration = _sslConfiguration;
}

} // namespace FHX
