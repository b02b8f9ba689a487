#include "e2ee/unlockencryptfolderapijob.h"

#include "core/logexcerpt.h"
#include "common/syncjournaldb.h"
#include "e2ee/e2eebaseurl.h"

#include <QtCore/QUrlQuery>

namespace FHX {

UnlockEncryptFolderApiJob::UnlockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId,
    const QByteArray &token, SyncJournalDb *journal, QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl(account) + QStringLiteral("lock/") + QString::fromUtf8(fileId), parent)
    , _fileId(fileId)
    , _token(token)
    , _journal(journal)
{
}

void UnlockEncryptFolderApiJob::setShouldRollbackMetadataChanges(bool shouldRollbackMetadataChanges)
{
    _shouldRollbackMetadataChanges = shouldRollbackMetadataChanges;
}

void UnlockEncryptFolderApiJob::start()
{
    QNetworkRequest req;
    req.setRawHeader("OCS-APIREQUEST", "true");
    req.setRawHeader("e2e-token", _token);

    QUrl url = makeAccountUrl(path());
    if (_shouldRollbackMetadataChanges) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("abort"), QStringLiteral("true"));
        url.setQuery(query);
    }

    sendRequest("DELETE", url, req);
    AbstractNetworkJob::start();

    // The token is a credential for the folder: it stays out of the log.
    qCInfo(lcCseJob()) << "unlock folder started for:" << path() << "for fileId:" << _fileId;
}

bool UnlockEncryptFolderApiJob::finished()
{
    const int retCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCInfo(lcCseJob()) << "unlock folder finished with code" << retCode << "for:" << path() << "for fileId:" << _fileId;

    // Released, or refused as no lock of this token: settled on the server.
    // Without an answer, or when the server failed to handle the request, the
    // lock may still be held there, and the token stays for the release at
    // the start of the next run.
    if (retCode != 0 && retCode < 500 && _journal) {
        _journal->deleteE2EeLockedFolder(_fileId);
    }

    Q_EMIT done();

    if (retCode != 200) {
        const QString errorText = errorString();
        qCWarning(lcCseJob()) << "error unlocking file" << path() << errorText << retCode;
        qCWarning(lcCseJob()) << "Full Error Log" << logExcerpt(reply()->readAll());
        Q_EMIT error(_fileId, retCode, errorText);
        return true;
    }
    Q_EMIT success(_fileId);
    return true;
}

} // namespace FHX
