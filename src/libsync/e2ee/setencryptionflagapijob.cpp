/*
 * Sends one request for a file id, PUT to set the encryption mark or DELETE to clear it, and turns
 * the reply into either success or error.
 */
#include "e2ee/setencryptionflagapijob.h"

#include "core/logexcerpt.h"
#include "e2ee/e2eebaseurl.h"

namespace FHX {

SetEncryptionFlagApiJob::SetEncryptionFlagApiJob(const AccountPtr &account, const QByteArray &fileId,
    FlagAction flagAction, QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl(account) + QStringLiteral("encrypted/") + QString::fromUtf8(fileId), parent)
    , _fileId(fileId)
    , _flagAction(flagAction)
{
}

void SetEncryptionFlagApiJob::start()
{
    QNetworkRequest req;
    req.setRawHeader("OCS-APIREQUEST", "true");
    const QUrl url = makeAccountUrl(path());

    qCInfo(lcCseJob()) << "marking the file with id" << _fileId << "as"
                       << (_flagAction == Set ? "encrypted" : "non-encrypted") << ".";

    sendRequest(_flagAction == Set ? "PUT" : "DELETE", url, req);

    AbstractNetworkJob::start();
}

bool SetEncryptionFlagApiJob::finished()
{
    const int retCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // readAll() drains the reply, so a slot of success or error finds no body left to read.
    qCInfo(lcCseJob()) << "Encryption Flag Return" << logExcerpt(reply()->readAll());
    // 200 alone counts as success. Another 2xx status goes to error too, as does 0, which toInt()
    // gives when no HTTP status arrived.
    if (retCode == 200) {
        Q_EMIT success(_fileId);
    } else {
        qCInfo(lcCseJob()) << "Setting the encrypted flag failed with" << path() << errorString() << retCode;
        Q_EMIT error(_fileId, retCode, errorString());
    }
    return true;
}

} // namespace FHX
