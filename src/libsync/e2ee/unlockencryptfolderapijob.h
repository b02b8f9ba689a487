#pragma once

#include "account/abstractnetworkjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QPointer>

namespace FHX {

class SyncJournalDb;

// Ends the lock of an encrypted folder. Once the server has answered, with any
// status, the token kept in the journal is dropped; without an answer it stays
// for a later attempt. With roll-back the server throws away the metadata
// changes made under the lock.
class TESSARINESYNC_EXPORT UnlockEncryptFolderApiJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit UnlockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
        SyncJournalDb *journal, QObject *parent = nullptr);

    bool shouldRollbackMetadataChanges() const { return _shouldRollbackMetadataChanges; }

public Q_SLOTS:
    void start() override;
    void setShouldRollbackMetadataChanges(bool shouldRollbackMetadataChanges);

protected:
    bool finished() override;

Q_SIGNALS:
    // Emitted before success or error.
    void done();
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode, const QString &errorMessage);

private:
    QByteArray _fileId;
    QByteArray _token;
    QPointer<SyncJournalDb> _journal;
    bool _shouldRollbackMetadataChanges = false;
};

} // namespace FHX
