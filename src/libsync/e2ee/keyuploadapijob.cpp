/*
 * Sends one form field with the verb, field name and log texts taken from a KeyUpload, then passes
 * the reply on as JSON with its status. A subclass supplies the value through setValue() before
 * start(), because start() sends whatever _body holds at that moment.
 */
#include "e2ee/keyuploadapijob.h"

#include "e2ee/e2eebaseurl.h"

#include <QtCore/QUrlQuery>

namespace FHX {

KeyUploadApiJob::KeyUploadApiJob(const KeyUpload &upload, const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _upload(upload)
{
}

void KeyUploadApiJob::setValue(const QByteArray &value)
{
    // For the field "csr" the body is csr= and the encoded value; a later call replaces the
    // earlier body.
    _body.setData(_upload.field + '=' + e2eeFormValue(value));
}

void KeyUploadApiJob::start()
{
    QNetworkRequest req;
    req.setRawHeader("OCS-APIREQUEST", "true");
    if (_upload.namesContentType) {
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    QUrl url = makeAccountUrl(path());
    url.setQuery(query);

    qCInfo(_upload.category) << _upload.sendingMessage;
    sendRequest(_upload.verb, url, req, _body.data());
    AbstractNetworkJob::start();
}

bool KeyUploadApiJob::finished()
{
    const int retCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (_upload.logsEveryReply) {
        qCDebug(_upload.category) << _upload.endedMessage << path() << errorString() << retCode;
    } else if (retCode != 200) {
        qCInfo(_upload.category) << _upload.endedMessage << path() << errorString() << retCode;
    }
    QJsonParseError parseError;
    const auto json = QJsonDocument::fromJson(reply()->readAll(), &parseError);
    // A reply that is not valid JSON arrives as a null document, and a request without an HTTP
    // response as status 0.
    Q_EMIT jsonReceived(json, retCode);
    return true;
}

} // namespace FHX
