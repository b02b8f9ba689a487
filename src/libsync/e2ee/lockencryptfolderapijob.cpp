#include "e2ee/lockencryptfolderapijob.h"

#include "common/syncjournaldb.h"
#include "e2ee/e2eebaseurl.h"
#include "e2ee/locktokencipher.h"
#include "e2ee/unlockencryptfolderapijob.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUrlQuery>

namespace FHX {

LockEncryptFolderApiJob::LockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId,
    const QByteArray &certificateSha256Fingerprint, SyncJournalDb *journal, const QSslKey &publicKey, QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl(account) + QStringLiteral("lock/") + QString::fromUtf8(fileId), parent)
    , _fileId(fileId)
    , _journal(journal)
{
    Q_UNUSED(certificateSha256Fingerprint)
    Q_UNUSED(publicKey)
}

void LockEncryptFolderApiJob::start()
{
    const QByteArray storedToken = _journal ? _journal->e2EeLockedFolder(_fileId) : QByteArray();

    if (storedToken.isEmpty()) {
        QNetworkRequest req;
        req.setRawHeader("OCS-APIREQUEST", "true");
        if (e2eeApiIsVersion2(account()) && _counter > 0) {
            req.setRawHeader("X-SV-E2EE-COUNTER", QByteArray::number(_counter));
        }
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
        QUrl url = makeAccountUrl(path());
        url.setQuery(query);

        qCInfo(lcCseJob()) << "lock folder started for:" << path() << "for fileId:" << _fileId;
        // An empty body of its own: without one the network layer would send
        // the query as the body of the POST.
        sendRequest("POST", url, req, QByteArray());
        AbstractNetworkJob::start();
        return;
    }

    qCInfo(lcCseJob()) << "lock folder" << _fileId << "is still locked by an earlier run: it must be unlocked first";
    const auto token = LockTokenCipher::decryptToken(account(), storedToken);
    if (!token) {
        qCWarning(lcCseJob()) << "decrypt failed";
        // The token cannot be used with this device's keys, now or later:
        // keeping it would stop every lock of this folder here. The server
        // lets the old lock expire on its own.
        _journal->deleteE2EeLockedFolder(_fileId);
        Q_EMIT error(_fileId, 0, tr("The lock of the encrypted folder left by an earlier sync could not be released."));
        deleteLater();
        return;
    }

    auto *unlockJob = new UnlockEncryptFolderApiJob(account(), _fileId, *token, _journal, this);
    unlockJob->setShouldRollbackMetadataChanges(!_journal->isE2EeLockedFolderCommitted(_fileId));
    connect(unlockJob, &UnlockEncryptFolderApiJob::done, this, [this, unlockJob] {
        // Without an answer the token stays in the journal and start() would
        // try again at once; offline that never ends, so the tries are counted.
        const bool tokenStillKept = _journal && !_journal->e2EeLockedFolder(_fileId).isEmpty();
        if (tokenStillKept && ++_staleUnlockAttempts >= maxStaleUnlockAttempts) {
            qCWarning(lcCseJob()) << "giving up the lock of" << _fileId << "after" << _staleUnlockAttempts
                                  << "unanswered unlocks of the earlier lock";
            Q_EMIT error(_fileId, 0, unlockJob->errorString());
            deleteLater();
            return;
        }
        start();
    });
    unlockJob->start();
}

bool LockEncryptFolderApiJob::finished()
{
    const int retCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (retCode != 200) {
        qCInfo(lcCseJob()) << "lock folder finished with code" << retCode << errorString() << "for:" << path()
                           << "for fileId:" << _fileId;
        Q_EMIT error(_fileId, retCode, errorString());
        return true;
    }

    const QJsonDocument json = QJsonDocument::fromJson(reply()->readAll());
    const QByteArray token = json.object()
                                 .value(QStringLiteral("ocs"))
                                 .toObject()
                                 .value(QStringLiteral("data"))
                                 .toObject()
                                 .value(QStringLiteral("e2e-token"))
                                 .toString()
                                 .toUtf8();
    qCInfo(lcCseJob()) << "lock folder finished with code" << retCode << "for:" << path() << "for fileId:" << _fileId;

    if (!LockTokenCipher::hasPublicKey(account())) {
        Q_EMIT success(_fileId, token);
        return true;
    }

    const auto encryptedToken = LockTokenCipher::encryptToken(account(), token);
    if (!encryptedToken) {
        qCWarning(lcCseJob()) << "could not encrypt the lock token of" << _fileId << "for the journal";
        releaseUnkeptLock(token, retCode);
        return false;
    }

    if (_journal) {
        _journal->setE2EeLockedFolder(_fileId, *encryptedToken);
    }
    Q_EMIT success(_fileId, token);
    return true;
}

void LockEncryptFolderApiJob::releaseUnkeptLock(const QByteArray &token, int httpStatus)
{
    // A lock whose token cannot be kept could not be lifted after a crash, and
    // the caller would wait for an answer that never comes: the lock is given
    // back at once, and the caller hears of the failure once it is.
    auto *unlockJob = new UnlockEncryptFolderApiJob(account(), _fileId, token, nullptr, this);
    connect(unlockJob, &UnlockEncryptFolderApiJob::done, this, [this, httpStatus] {
        Q_EMIT error(_fileId, httpStatus, tr("The lock token of the encrypted folder could not be stored safely."));
        deleteLater();
    });
    unlockJob->start();
}

} // namespace FHX
