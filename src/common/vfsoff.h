/*
 * Declares the backend that lets a folder without virtual files be driven through the same Vfs
 * interface as the others. createVfsFromPlugin builds it directly for Vfs::Off, without looking
 * for a plug-in, and bestAvailableVfsMode falls back to that mode when no plug-in is usable. The
 * class adds no data members, so two instances give the same answers.
 */
#pragma once

#include "common/rezirlib.h"
#include "common/vfs.h"

namespace FHX {

// The backend of folders without virtual files: every file is an ordinary,
// fully local file. Nothing here touches the journal, the disk or the
// arguments, so it may be asked from any thread.
class REZIR_EXPORT VfsOff : public Vfs
{
    Q_OBJECT

public:
    // createVfsFromPlugin passes no parent because its unique_ptr is the sole owner; a QObject
    // parent would delete the object as well.
    explicit VfsOff(QObject *parent = nullptr);
    ~VfsOff() override;

    Mode mode() const override;
    QString fileSuffix() const override;
    // Has nothing to release, because startImpl acquires nothing; the same holds for
    // unregisterFolder.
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
