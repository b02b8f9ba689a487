/*
 * Uploads a folder's metadata, with one flow for both kinds of upload: start() builds headers,
 * query and body, and finished() turns the status into success or error. The API version decides
 * where the lock token travels and whether a signature is sent; the upload kind decides the verb
 * and how body() renders the form. Both signals name the folder by its file id.
 */
#include "e2ee/metadatauploadapijob.h"

#include "e2ee/e2eebaseurl.h"

#include <QtCore/QUrlQuery>

namespace FHX {

MetadataUploadApiJob::MetadataUploadApiJob(Upload upload, const AccountPtr &account, const QByteArray &fileId,
    const QByteArray &token, const QByteArray &b64Metadata, const QByteArray &signature, QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl(account) + QStringLiteral("meta-data/") + QString::fromUtf8(fileId), parent)
    , _upload(upload)
    , _fileId(fileId)
    , _token(token)
    , _b64Metadata(b64Metadata)
    , _signature(signature)
{
}

void MetadataUploadApiJob::start()
{
    const bool first = _upload == Upload::First;
    QNetworkRequest req;
    req.setRawHeader("OCS-APIREQUEST", "true");
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    const bool version2 = e2eeApiIsVersion2(account());
    if (version2) {
        // The signature goes out only under API v2. A missing one does not stop the request, and
        // only a first upload logs it.
        if (!_signature.isEmpty()) {
            req.setRawHeader("X-SV-E2EE-SIGNATURE", _signature);
        } else if (first) {
            qCWarning(lcCseJob()) << "empty signature for" << _fileId;
        }
    }

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    // Version 2 carries the lock token in a header, otherwise it becomes part of the query; the
    // URL therefore gets its query only after this choice.
    if (version2) {
        req.setRawHeader("e2e-token", _token);
    } else {
        query.addQueryItem(QStringLiteral("e2e-token"), QString::fromUtf8(_token));
    }
    QUrl url = makeAccountUrl(path());
    url.setQuery(query);

    _body.setData(body());

    if (first) {
        qCInfo(lcCseJob()) << "sending the metadata for the fileId" << _fileId << "as encrypted";
    } else {
        qCInfo(lcCseJob()) << "updating the metadata for the fileId" << _fileId << "as encrypted";
    }
    sendRequest(first ? "POST" : "PUT", url, req, _body.data());
    AbstractNetworkJob::start();
}

QByteArray MetadataUploadApiJob::body() const
{
    if (_upload == Upload::First) {
        return QByteArrayLiteral("metaData=") + e2eeFormValue(_b64Metadata);
    }
    // The replacement's body is the query text of one item whose value is
    // already percent-encoded; the default rendering leaves that encoding as
    // it is for base64 text.
    QUrlQuery params;
    // Base64 text can hold "+" and "=", which have their own meaning in a form. Percent-encoded,
    // the value YQ== is YQ%3D%3D, so the body reads metaData=YQ%3D%3D.
    params.addQueryItem(QStringLiteral("metaData"), QString::fromLatin1(e2eeFormValue(_b64Metadata)));
    return params.query().toLocal8Bit();
}

bool MetadataUploadApiJob::finished()
{
    const int retCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Only 200 counts as success; without an HTTP response the status reads 0 and is reported
    // through error.
    if (retCode != 200) {
        if (_upload == Upload::First) {
            qCInfo(lcCseJob()) << "error sending the metadata" << path() << errorString() << retCode;
        } else {
            qCInfo(lcCseJob()) << "error updating the metadata" << path() << errorString() << retCode;
        }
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
