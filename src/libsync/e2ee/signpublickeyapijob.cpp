#include "e2ee/signpublickeyapijob.h"

#include "e2ee/e2eebaseurl.h"

#include <QtCore/QUrlQuery>

namespace FHX {

Q_LOGGING_CATEGORY(lcSignPublicKeyApiJob, "stratovel.sync.networkjob.sendcsr", QtInfoMsg)

SignPublicKeyApiJob::SignPublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void SignPublicKeyApiJob::setCsr(const QByteArray &csr)
{
    _body.setData(QByteArrayLiteral("csr=") + e2eeFormValue(csr));
}

void SignPublicKeyApiJob::start()
{
    QNetworkRequest req;
    req.setRawHeader("OCS-APIREQUEST", "true");
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    QUrl url = makeAccountUrl(path());
    url.setQuery(query);

    qCInfo(lcSignPublicKeyApiJob) << "Sending the CSR";
    sendRequest("POST", url, req, _body.data());
    AbstractNetworkJob::start();
}

bool SignPublicKeyApiJob::finished()
{
    const int retCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCDebug(lcSignPublicKeyApiJob) << "Sending CSR ended with" << path() << errorString() << retCode;
    QJsonParseError parseError;
    const auto json = QJsonDocument::fromJson(reply()->readAll(), &parseError);
    Q_EMIT jsonReceived(json, retCode);
    return true;
}

} // namespace FHX
