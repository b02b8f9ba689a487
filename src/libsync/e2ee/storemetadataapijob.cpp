#include "e2ee/storemetadataapijob.h"

#include "e2ee/e2eebaseurl.h"

#include <QtCore/QUrlQuery>

namespace FHX {

StoreMetaDataApiJob::StoreMetaDataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
    const QByteArray &b64Metadata, const QByteArray &signature, QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl(account) + QStringLiteral("meta-data/") + QString::fromUtf8(fileId), parent)
    , _fileId(fileId)
    , _token(token)
    , _b64Metadata(b64Metadata)
    , _signature(signature)
{
}

void StoreMetaDataApiJob::start()
{
    QNetworkRequest req;
    req.setRawHeader("OCS-APIREQUEST", "true");
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    const bool version2 = e2eeApiIsVersion2(account());
    if (version2) {
        if (!_signature.isEmpty()) {
            req.setRawHeader("X-SV-E2EE-SIGNATURE", _signature);
        } else {
            qCWarning(lcCseJob()) << "empty signature for" << _fileId;
        }
    }

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    if (version2) {
        req.setRawHeader("e2e-token", _token);
    } else {
        query.addQueryItem(QStringLiteral("e2e-token"), QString::fromUtf8(_token));
    }
    QUrl url = makeAccountUrl(path());
    url.setQuery(query);

    _body.setData(QByteArrayLiteral("metaData=") + e2eeFormValue(_b64Metadata));

    qCInfo(lcCseJob()) << "sending the metadata for the fileId" << _fileId << "as encrypted";
    sendRequest("POST", url, req, _body.data());
    AbstractNetworkJob::start();
}

bool StoreMetaDataApiJob::finished()
{
    const int retCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (retCode != 200) {
        qCInfo(lcCseJob()) << "error sending the metadata" << path() << errorString() << retCode;
        Q_EMIT error(_fileId, retCode);
        // Deleted like a successful job: its makers give it no parent, and
        // everything they need travels with the signal.
        return true;
    }

    qCInfo(lcCseJob()) << "Metadata submitted to the server successfully";
    Q_EMIT success(_fileId);
    return true;
}

} // namespace FHX
