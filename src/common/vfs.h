#pragma once

#include "common/pinstate.h"
#include "common/remoteinfo.h"
#include "common/result.h"
#include "common/rezirlib.h"
#include "common/syncfilestatus.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSharedPointer>
#include <QtCore/QString>

#include <string>

struct rezir_file_stat_s;

namespace FHX {

// The accounts and the sync engine own these; the virtual-files layer only
// passes them on, so their declarations suffice here.
class Account;
using AccountPtr = QSharedPointer<Account>;
class SyncFileItem;
using SyncFileItemPtr = QSharedPointer<SyncFileItem>;
class SyncJournalDb;

// What a sync folder hands its virtual-files backend when it starts it.
struct VfsSetupParams
{
    // The folder's canonical local path, ending in "/".
    QString localPath;
    // The name under which the file manager shows the folder.
    QString displayName;
    // The folder's alias from its settings.
    QString alias;
    // The folder's navigation-pane class id: a UUID in text form, with braces.
    QString navigationPaneClsid;
    // The folder's path on the server, ending in "/".
    QString remotePath;
    AccountPtr account;
    // Owned by the folder, which keeps it alive while the backend runs.
    SyncJournalDb *journal = nullptr;
    // The application's display name and version, under which the platform
    // shows the sync provider.
    QString providerName;
    QString providerVersion;
    // More than one account is configured in the client.
    bool hasMultipleAccounts = false;
};

// One entry of a remote folder listing that is to become a placeholder.
struct PlaceholderCreateInfo
{
    // The text after the last "/" of the entry's server path.
    QString name;
    // The same name for system calls, which point into this buffer: it lives
    // exactly as long as the record.
    std::wstring wideName;
    // The entry's path relative to the sync folder root.
    QString relativePath;
    RemoteInfo remoteInfo;
    // 0: not created yet; 1: the placeholder was created; 2: creating it failed.
    qint32 creationState = 0;
};

// The backend of virtual files for one sync folder: the layer that lets the
// folder hold placeholders for remote files, fetch their content on demand
// (hydration), drop it again (dehydration) and keep a pin state per path.
// Every virtual-files mode, "off" included, derives from this class; the
// plug-ins are bound to the client by nothing but this interface, so the order
// of its virtual operations is fixed.
//
// Calling order: construct, connect the signals, start once, then any
// operation; stop and, when the folder goes away, unregisterFolder before
// destruction.
class REZIR_EXPORT Vfs : public QObject
{
    Q_OBJECT

public:
    enum Mode {
        Off = 0,
        WithSuffix = 1,
        WindowsCfApi = 2,
        XAttr = 3,
    };
    Q_ENUM(Mode)

    // Locked: the file is in use by another program.
    enum class ConvertToPlaceholderResult {
        Error = 0,
        Ok = 1,
        Locked = 2,
    };
    Q_ENUM(ConvertToPlaceholderResult)

    // What a conversion refreshes: the journal side, the file side, or both.
    enum UpdateMetadataType {
        DatabaseMetadata = 1,
        FileMetadata = 2,
        AllMetadata = DatabaseMetadata | FileMetadata,
    };
    Q_ENUM(UpdateMetadataType)
    Q_DECLARE_FLAGS(UpdateMetadataTypes, UpdateMetadataType)

    enum class AvailabilityError {
        DbError = 0,
        NoSuchItem = 1,
    };
    Q_ENUM(AvailabilityError)

    enum class AvailabilityRecursivity {
        RecursiveAvailability = 0,
        NotRecursiveAvailability = 1,
    };
    Q_ENUM(AvailabilityRecursivity)

    explicit Vfs(QObject *parent = nullptr);
    ~Vfs() override;

    // The name a folder's settings store for a mode; "off" for a value
    // outside the enumeration.
    static QString modeToString(Mode mode);
    // The mode of a stored name, compared exactly. "xattr" has no mode here:
    // it is not offered for folders.
    static Optional<Mode> modeFromString(const QString &text);

    // Whether a local folder can host the mode; the error is a message for
    // the user. Only the Cloud Files mode has requirements.
    static Result<void, QString> checkAvailability(const QString &path, Mode mode);

    // Keeps a copy of the parameters, then starts the backend with them.
    void start(const VfsSetupParams &params);
    // All-default until start.
    const VfsSetupParams &params() const;

    // --- what every backend implements (paths: the placeholder operations
    // take absolute local paths, the pin-state and availability operations
    // paths relative to the sync folder root, the root being empty) ---

    virtual Mode mode() const = 0;
    // The file-name suffix of placeholder files; empty when the mode has none.
    virtual QString fileSuffix() const = 0;
    // Called before the folder goes away or replaces the backend.
    virtual void stop() = 0;
    // Removes what the backend registered with the system for this folder;
    // called right after stop.
    virtual void unregisterFolder() = 0;
    // Whether the file manager's context menu offers the pin-state actions.
    virtual bool socketApiPinStateActionsShown() const = 0;
    // Whether a download on demand is running now.
    virtual bool isHydrating() const = 0;

    // Brings the file-side metadata at the path in line with the item;
    // replacesFile names a file that the item replaces, empty when none.
    virtual Result<ConvertToPlaceholderResult, QString> updateMetadata(
        const SyncFileItem &item, const QString &filePath, const QString &replacesFile)
        = 0;
    virtual Result<ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(
        const QString &filePath, const SyncFileItem &item)
        = 0;
    virtual bool isPlaceHolderInSync(const QString &filePath) const = 0;
    virtual Result<void, QString> createPlaceholder(const SyncFileItem &item) = 0;
    virtual Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &items) = 0;
    // Replaces the local content of the item's file by a placeholder.
    virtual Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) = 0;
    virtual bool needsMetadataUpdate(const SyncFileItem &item) = 0;
    // Turns the file at the path into a placeholder of the item, or refreshes
    // the placeholder it already is.
    virtual Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(
        const QString &filePath, const SyncFileItem &item, const QString &replacesFile, UpdateMetadataTypes updateType)
        = 0;
    // Whether the file at the path is a placeholder without local content.
    virtual bool isDehydratedPlaceholder(const QString &filePath) = 0;

    // Classifies an entry found by local directory reading. When the entry is
    // one of this backend's placeholders, sets its type (and possibly
    // isMetadataMissing) and returns true; the reader then skips its own type
    // detection. The entry's path holds its bare name and its type is still
    // ItemTypeSkip. platformData is the directory-reading handle, which begins
    // with the FHX::Platform::DirectoryEntry of that same entry (its name, the
    // listed directory's path and its own metadata, links not followed).
    virtual bool statTypeVirtualFile(rezir_file_stat_s *stat, void *platformData) = 0;

    // False on failure.
    virtual bool setPinState(const QString &folderPath, PinState state) = 0;
    // The effective pin state; empty when it cannot be read.
    virtual Optional<PinState> pinState(const QString &folderPath) = 0;
    virtual Result<VfsItemAvailability, AvailabilityError> availability(
        const QString &folderPath, AvailabilityRecursivity recursiveCheck)
        = 0;

public Q_SLOTS:
    // Told of every change of a file's status in the file manager.
    virtual void fileStatusChanged(const QString &systemFileName, FHX::SyncFileStatus fileStatus) = 0;

Q_SIGNALS:
    void beginHydrating();
    void doneHydrating();
    void failureHydrating(int errorCode, int statusCode, const QString &errorString, const QString &fileName);

protected:
    // The backend's own start; called by start only.
    virtual void startImpl(const VfsSetupParams &params) = 0;

    // Pin states and availability kept in the journal of the parameters given
    // to start, for backends that keep no state of their own.
    Result<VfsItemAvailability, AvailabilityError> availabilityInDb(const QString &folderPath);
    Optional<PinState> pinStateInDb(const QString &folderPath);
    // Replaces the states at and below the path by the one given (Inherited
    // leaves none). Either all of that happens or nothing; false when nothing did.
    bool setPinStateInDb(const QString &folderPath, PinState state);

private:
    VfsSetupParams _setupParams;
};

} // namespace FHX

Q_DECLARE_OPERATORS_FOR_FLAGS(FHX::Vfs::UpdateMetadataTypes)
