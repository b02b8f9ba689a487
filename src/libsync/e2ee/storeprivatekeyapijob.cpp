#include "e2ee/storeprivatekeyapijob.h"

#include "e2ee/e2eebaseurl.h"

#include <QtCore/QUrlQuery>

namespace FHX {

Q_LOGGING_CATEGORY(lcStorePrivateKeyApiJob, "stratovel.sync.networkjob.storeprivatekey", QtInfoMsg)

StorePrivateKeyApiJob::StorePrivateKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void StorePrivateKeyApiJob::setPrivateKey(const QByteArray &privateKey)
{
    _body.setData(QByteArrayLiteral("privateKey=") + e2eeFormValue(privateKey));
}

void StorePrivateKeyApiJob::start()
{
    QNetworkRequest req;
    req.setRawHeader("OCS-APIREQUEST", "true");
    // The body goes without a content type; the network layer names it a form.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    QUrl url = makeAccountUrl(path());
    url.setQuery(query);

    qCInfo(lcStorePrivateKeyApiJob) << "Sending the private key";
    sendRequest("POST", url, req, _body.data());
    AbstractNetworkJob::start();
}

bool StorePrivateKeyApiJob::finished()
{
    const int retCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (retCode != 200) {
        qCInfo(lcStorePrivateKeyApiJob) << "Sending private key ended with" << path() << errorString() << retCode;
    }
    QJsonParseError parseError;
    const auto json = QJsonDocument::fromJson(reply()->readAll(), &parseError);
    Q_EMIT jsonReceived(json, retCode);
    return true;
}

} // namespace FHX
