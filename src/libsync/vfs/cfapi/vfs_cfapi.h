#pragma once

#include "common/vfs.h"
#include "vfs/cfapi/cfapiwrapper.h"

#include <QtCore/QList>

namespace FHX {

class HydrationJob;
class SyncJournalFileRecord;

// On-demand files: the folder is registered and connected as a sync root, so
// its files can be placeholders that other programs fill by opening them.
// Lives on the GUI thread; the layer's callbacks only reach it by posting.
class CFAPI_EXPORT VfsCfApi : public Vfs
{
    Q_OBJECT

public:
    explicit VfsCfApi(QObject *parent = nullptr);
    ~VfsCfApi() override;

    Mode mode() const override;
    QString fileSuffix() const override;
    void stop() override;
    void unregisterFolder() override;
    bool socketApiPinStateActionsShown() const override;
    bool isHydrating() const override;

    Result<ConvertToPlaceholderResult, QString> updateMetadata(
        const SyncFileItem &item, const QString &filePath, const QString &replacesFile) override;
    Result<ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(const QString &filePath, const SyncFileItem &item) override;
    bool isPlaceHolderInSync(const QString &filePath) const override;
    Result<void, QString> createPlaceholder(const SyncFileItem &item) override;
    Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &items) override;
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) override;
    bool needsMetadataUpdate(const SyncFileItem &item) override;
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(
        const QString &filePath, const SyncFileItem &item, const QString &replacesFile, UpdateMetadataTypes updateType) override;
    bool isDehydratedPlaceholder(const QString &filePath) override;
    bool statTypeVirtualFile(rezir_file_stat_s *stat, void *platformData) override;

    bool setPinState(const QString &folderPath, PinState state) override;
    Optional<PinState> pinState(const QString &folderPath) override;
    Result<VfsItemAvailability, AvailabilityError> availability(const QString &folderPath, AvailabilityRecursivity recursiveCheck) override;

    Optional<PinState> pinStateLocal(const QString &localPath) const;

    // Classifies a directory entry from its attribute word and tag, as the
    // layer reports them (Platform::cloudFileAttributes); may clear the
    // reparse-point bit in `attributes`. True when it has set the type.
    static bool classifyEntry(rezir_file_stat_s *stat, std::uint32_t &attributes, std::uint32_t reparseTag);

    bool isConnected() const { return _connectionKey != 0; }

    // Posted by the cancel-fetch-data callback; the path is not used.
    void cancelHydration(const QString &requestId, const QString &path);
    // Posted by the fetch-data callback after the transfer: brings the
    // journal up to date and drops the job; a HydrationJob::Status.
    int finalizeHydrationJob(const QString &requestId);
    // Posted by the fetch-placeholders callback after the transfer: records
    // the created entries and marks the listed folder populated; 1 or 0.
    int finalizeNewPlaceholders(const QList<PlaceholderCreateInfo> &newEntries, const QString &folderRelativePath);

public Q_SLOTS:
    // Answers with exactly one of hydrationRequestReady/Failed before it
    // returns. `path` is the placeholder's full local path.
    void requestHydration(const QString &requestId, const QString &path);
    void fileStatusChanged(const QString &systemFileName, FHX::SyncFileStatus fileStatus) override;

Q_SIGNALS:
    void hydrationRequestReady(const QString &requestId);
    void hydrationRequestFailed(const QString &requestId);
    void hydrationRequestFinished(const QString &requestId);

protected:
    void startImpl(const VfsSetupParams &params) override;

private:
    struct TreeHydrationState
    {
        Optional<PinState> pinState;
        bool hasHydrated = false;
        bool hasDehydrated = false;
    };

    void scheduleHydrationJob(const QString &requestId, const QString &folderPath, const SyncJournalFileRecord &record);
    void onHydrationJobFinished(HydrationJob *job);
    HydrationJob *findJobByRequestId(const QString &requestId) const;
    void dropHydrationJobs();

    bool applyPinStateLocally(const QString &localPath, PinState state);
    TreeHydrationState collectTreeHydration(const QString &folderPath, const Optional<PinState> &basePinState);

    QList<HydrationJob *> _hydrationJobs;
    std::int64_t _connectionKey = 0;
};

} // namespace FHX
