#pragma once

#include "account/account.h"
#include "account/bandwidthmanager.h"
#include "tessarinesynclib.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>

namespace FHX {

class SyncJournalDb;

TESSARINESYNC_EXPORT const QLoggingCategory &lcPropagator();

// Carries out the instructions of one sync run of one folder. Every job of
// the run reaches the account, the journal, the local and remote roots and
// the shared transfer limits through it.
//
// For now it holds what the transfers need of it: the run's account and
// roots, and the two rate limits with the bandwidth manager that enforces
// them.
class TESSARINESYNC_EXPORT FernholdPropagator : public QObject
{
    Q_OBJECT

public:
    // `bulkUploadBlackList` belongs to the caller and must outlive the propagator.
    FernholdPropagator(AccountPtr account, const QString &localDir, const QString &remoteFolder,
        SyncJournalDb *progressDb, QSet<QString> &bulkUploadBlackList);
    ~FernholdPropagator() override;

    // The local root, ending with "/".
    const QString &localPath() const { return _localRoot; }
    // The remote root, ending with "/".
    const QString &remotePath() const { return _remoteRoot; }
    AccountPtr account() const { return _account; }

    // The folder's journal, not owned.
    SyncJournalDb *_journalDb;

    // Bytes per second set by the engine before a run; 0 means no limit.
    // The bandwidth manager reads them when it is created and every ten
    // seconds, so they are declared before it.
    int _downloadRateLimit = 0;
    int _uploadRateLimit = 0;
    BandwidthManager _bandwidth;

    // Chunk size of chunked uploads, adapted by them.
    qint64 _currentChunkSize = 0;

private:
    AccountPtr _account;
    const QString _localRoot;
    const QString _remoteRoot;
    QSet<QString> &_bulkUploadExclusions;
};

} // namespace FHX
