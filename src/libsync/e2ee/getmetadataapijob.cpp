/*
 * Asks the server for one folder's metadata with a GET and reports the outcome through one of two
 * signals. start() sends the request; finished() emits error for a status other than 200, else
 * jsonReceived with the parsed reply.
 */
#include "e2ee/getmetadataapijob.h"

#include "e2ee/e2eebaseurl.h"

#include <QtCore/QUrlQuery>

namespace FHX {

GetMetadataApiJob::GetMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl(account) + QStringLiteral("meta-data/") + QString::fromUtf8(fileId), parent)
    , _fileId(fileId)
{
}

void GetMetadataApiJob::start()
{
    QNetworkRequest req;
    req.setRawHeader("OCS-APIREQUEST", "true");
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    QUrl url = makeAccountUrl(path());
    url.setQuery(query);

    qCInfo(lcCseJob()) << "Requesting the metadata for the fileId" << _fileId << "as encrypted";
    sendRequest("GET", url, req);
    AbstractNetworkJob::start();
}

bool GetMetadataApiJob::finished()
{
    const int retCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A request that got no HTTP response has no status attribute, so retCode is 0 and takes this
    // path too.
    if (retCode != 200) {
        qCInfo(lcCseJob()) << "error requesting the metadata" << path() << errorString() << retCode;
        Q_EMIT error(_fileId, retCode);
        return true;
    }
    if (e2eeApiIsVersion2(account())) {
        // Stored before jsonReceived is emitted, so a directly connected slot can already read
        // signature().
        _signature = reply()->rawHeader("X-SV-E2EE-SIGNATURE");
    }
    QJsonParseError parseError;
    const auto json = QJsonDocument::fromJson(reply()->readAll(), &parseError);
    Q_EMIT jsonReceived(json, retCode);
    return true;
}

} // namespace FHX
