#include "propagator/fernholdpropagator.h"

namespace FHX {

Q_LOGGING_CATEGORY(lcPropagator, "stratovel.sync.propagator", QtInfoMsg)

namespace {

    QString withTrailingSlash(const QString &path)
    {
        return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    }

    constexpr qint64 initialChunkSize = 10 * 1000 * 1000;

} // namespace

FernholdPropagator::FernholdPropagator(AccountPtr account, const QString &localDir, const QString &remoteFolder,
    SyncJournalDb *progressDb, QSet<QString> &bulkUploadBlackList)
    : _journalDb(progressDb)
    , _bandwidth(this)
    , _currentChunkSize(initialChunkSize)
    , _account(std::move(account))
    , _localRoot(withTrailingSlash(localDir))
    , _remoteRoot(withTrailingSlash(remoteFolder))
    , _bulkUploadExclusions(bulkUploadBlackList)
{
}

FernholdPropagator::~FernholdPropagator() = default;

} // namespace FHX
