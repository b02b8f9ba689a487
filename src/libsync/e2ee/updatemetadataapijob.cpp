#include "e2ee/updatemetadataapijob.h"

#include "e2ee/e2eebaseurl.h"

#include <QtCore/QUrlQuery>

namespace FHX {

UpdateMetadataApiJob::UpdateMetadataApiJob(const AccountPtr &account, const QByteArray &fileId,
    const QByteArray &b64Metadata, const QByteArray &lockedToken, const QByteArray &signature, QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl(account) + QStringLiteral("meta-data/") + QString::fromUtf8(fileId), parent)
    , _fileId(fileId)
    , _b64Metadata(b64Metadata)
    , _token(lockedToken)
    , _signature(signature)
{
}

void UpdateMetadataApiJob::start()
{
    QNetworkRequest req;
    req.setRawHeader("OCS-APIREQUEST", "true");
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    const bool version2 = e2eeApiIsVersion2(account());
    if (version2 && !_signature.isEmpty()) {
        req.setRawHeader("X-SV-E2EE-SIGNATURE", _signature);
    }

    QUrlQuery urlQuery;
    urlQuery.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    if (version2) {
        req.setRawHeader("e2e-token", _token);
    } else {
        urlQuery.addQueryItem(QStringLiteral("e2e-token"), QString::fromUtf8(_token));
    }
    QUrl url = makeAccountUrl(path());
    url.setQuery(urlQuery);

    // The body is the query text of one item whose value is already
    // percent-encoded; the default rendering leaves that encoding as it is.
    QUrlQuery params;
    params.addQueryItem(QStringLiteral("metaData"), QString::fromLatin1(e2eeFormValue(_b64Metadata)));
    _body.setData(params.query().toLocal8Bit());

    qCInfo(lcCseJob()) << "updating the metadata for the fileId" << _fileId << "as encrypted";
    sendRequest("PUT", url, req, _body.data());
    AbstractNetworkJob::start();
}

bool UpdateMetadataApiJob::finished()
{
    const int retCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (retCode != 200) {
        qCInfo(lcCseJob()) << "error updating the metadata" << path() << errorString() << retCode;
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
