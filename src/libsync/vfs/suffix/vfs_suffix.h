#pragma once

#include "common/vfs.h"

namespace FHX {

// Virtual files as small placeholder files: a file that lives only on the
// server is represented by "<name>.tessarine", one space byte carrying the
// server's modification time. Downloading and dropping content is the sync
// run's work; this backend writes and recognises placeholders, classifies
// directory entries and keeps pin states in the folder's journal.
//
// Holds nothing beyond the set-up parameters, so statTypeVirtualFile and
// isDehydratedPlaceholder may be asked from discovery's worker threads.
class VfsSuffix : public Vfs
{
    Q_OBJECT

public:
    explicit VfsSuffix(QObject *parent = nullptr);
    ~VfsSuffix() override;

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

public Q_SLOTS:
    void fileStatusChanged(const QString &systemFileName, FHX::SyncFileStatus fileStatus) override;

protected:
    void startImpl(const VfsSetupParams &params) override;
};

} // namespace FHX
