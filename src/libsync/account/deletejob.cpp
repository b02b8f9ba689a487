/*
 * Builds a DELETE request from the members and sends it to a full URL or to the job's path.
 * start() reads the token and the trash-bin switch once, so both must be set before it.
 */
#include "account/deletejob.h"

namespace FHX {

DeleteJob::DeleteJob(AccountPtr account, const QString &path, const QMap<QByteArray, QByteArray> &headers, QObject *parent)
    : SimpleFileJob(account, path, parent)
    , _headers(headers)
{
}

DeleteJob::DeleteJob(AccountPtr account, const QUrl &url, const QMap<QByteArray, QByteArray> &headers, QObject *parent)
    : SimpleFileJob(account, QString(), parent)
    , _headers(headers)
    , _url(url)
{
}

void DeleteJob::start()
{
    QNetworkRequest req;
    if (!_folderToken.isEmpty()) {
        req.setRawHeader("e2e-token", _folderToken);
    }
    // Setting a header again replaces it, so an entry here wins over the token above, and the
    // switch below wins over an entry here.
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it) {
        req.setRawHeader(it.key(), it.value());
    }
    if (_skipTrashbin) {
        req.setRawHeader("X-SV-Skip-Trashbin", "true");
    }

    // The path constructor leaves _url empty and thus invalid, which selects the other branch.
    if (_url.isValid()) {
        startRequest("DELETE", _url, req);
    } else {
        startRequest("DELETE", req);
    }
}

QByteArray DeleteJob::folderToken() const
{
    return _folderToken;
}

void DeleteJob::setFolderToken(const QByteArray &folderToken)
{
    _folderToken = folderToken;
}

bool DeleteJob::skipTrashbin() const
{
    return _skipTrashbin;
}

void DeleteJob::setSkipTrashbin(bool skipTrashbin)
{
    _skipTrashbin = skipTrashbin;
}

} // namespace FHX
