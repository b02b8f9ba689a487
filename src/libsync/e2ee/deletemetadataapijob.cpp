/*
 * Sends a DELETE request for the metadata of one file id, with the token in a header, and reports
 * the outcome through either the success or the error signal, both carrying the file id.
 */
#include "e2ee/deletemetadataapijob.h"

#include "core/logexcerpt.h"
#include "e2ee/e2eebaseurl.h"

namespace FHX {

DeleteMetadataApiJob::DeleteMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
    QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl(account) + QStringLiteral("meta-data/") + QString::fromUtf8(fileId), parent)
    , _fileId(fileId)
    , _token(token)
{
}

void DeleteMetadataApiJob::start()
{
    QNetworkRequest req;
    req.setRawHeader("OCS-APIREQUEST", "true");
    req.setRawHeader("e2e-token", _token);

    const QUrl url = makeAccountUrl(path());
    sendRequest("DELETE", url, req);

    AbstractNetworkJob::start();
    qCInfo(lcCseJob()) << "Starting the request to remove the metadata.";
}

// Only status 200 counts as success. Without an HTTP response the missing attribute converts to 0,
// so a network failure is reported as an error with code 0.
bool DeleteMetadataApiJob::finished()
{
    const int retCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (retCode != 200) {
        qCInfo(lcCseJob()) << "error removing metadata for" << path() << errorString() << retCode;
        qCInfo(lcCseJob()) << "Full Error Log" << logExcerpt(reply()->readAll());
        Q_EMIT error(_fileId, retCode);
        return true;
    }
    qCInfo(lcCseJob()) << "Metadata removed successfully.";
    Q_EMIT success(_fileId);
    return true;
}

} // namespace FHX
