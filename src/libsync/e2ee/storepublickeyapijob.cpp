#include "e2ee/storepublickeyapijob.h"

#include "e2ee/e2eebaseurl.h"

#include <QtCore/QUrlQuery>

namespace FHX {

Q_LOGGING_CATEGORY(lcStorePublicKeyApiJob, "stratovel.sync.networkjob.storepublickey", QtInfoMsg)

StorePublicKeyApiJob::StorePublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void StorePublicKeyApiJob::setPublicKey(const QByteArray &publicKey)
{
    _body.setData(QByteArrayLiteral("publicKey=") + e2eeFormValue(publicKey));
}

void StorePublicKeyApiJob::start()
{
    QNetworkRequest req;
    req.setRawHeader("OCS-APIREQUEST", "true");
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    QUrl url = makeAccountUrl(path());
    url.setQuery(query);

    qCInfo(lcStorePublicKeyApiJob) << "Sending the public key";
    sendRequest("PUT", url, req, _body.data());
    AbstractNetworkJob::start();
}

bool StorePublicKeyApiJob::finished()
{
    const int retCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (retCode != 200) {
        qCInfo(lcStorePublicKeyApiJob) << "Sending public key ended with" << path() << errorString() << retCode;
    }
    QJsonParseError parseError;
    const auto json = QJsonDocument::fromJson(reply()->readAll(), &parseError);
    Q_EMIT jsonReceived(json, retCode);
    return true;
}

} // namespace FHX
