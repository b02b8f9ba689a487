#pragma once

#include "account/abstractnetworkjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QPointer>
#include <QtNetwork/QSslKey>

namespace FHX {

class SyncJournalDb;

// Locks an encrypted folder on the server for a change of its metadata. The
// token the server hands out is kept in the folder's journal, encrypted with
// the account's own key, until the unlock succeeds, so that a lock left by an
// interrupted run can be lifted later. A token still kept from an earlier run
// is released first (with its changes rolled back).
class TESSARINESYNC_EXPORT LockEncryptFolderApiJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    // An unlock of a left-over lock that gets no answer is tried this many
    // times in all before the lock gives up.
    static constexpr int maxStaleUnlockAttempts = 3;

    // The certificate fingerprint and the public key are accepted for the
    // callers' sake; the token is encrypted with the account's own key.
    explicit LockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId,
        const QByteArray &certificateSha256Fingerprint, SyncJournalDb *journal, const QSslKey &publicKey,
        QObject *parent = nullptr);

    // The metadata counter, sent with the lock under API v2 when above 0.
    void setCounter(quint64 counter) { _counter = counter; }

public Q_SLOTS:
    void start() override;

protected:
    bool finished() override;

Q_SIGNALS:
    void success(const QByteArray &fileId, const QByteArray &token);
    void error(const QByteArray &fileId, int httpErrorCode, const QString &errorMessage);

private:
    void releaseUnkeptLock(const QByteArray &token, int httpStatus);

    QByteArray _fileId;
    QPointer<SyncJournalDb> _journal;
    quint64 _counter = 0;
    int _staleUnlockAttempts = 0;
};

} // namespace FHX
