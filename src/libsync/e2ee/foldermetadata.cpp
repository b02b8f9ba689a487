#include "e2ee/foldermetadata.h"

#include "core/logexcerpt.h"
#include "account/account.h"
#include "account/capabilities.h"
#include "common/utility.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptedfoldermetadatahandler.h"
#include "e2ee/encryptionhelper.h"
#include "core/clientstatusreportingcommon.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTimer>

namespace FHX {

Q_LOGGING_CATEGORY(lcCseMetadata, "stratovel.sync.clientsideencryption.metadata", QtInfoMsg)

namespace {

QString normalisedRoot(const QString &path)
{
    return Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(path));
}

} // namespace

bool FolderMetadata::EncryptedFile::isDirectory() const
{
    return mimetype.isEmpty() || mimetype == QByteArrayLiteral("inode/directory") || mimetype == QByteArrayLiteral("httpd/unix-directory");
}

FolderMetadata::FolderMetadata(AccountPtr account,
    const QString &remoteFolderRoot,
    const QByteArray &metadata,
    const RootEncryptedFolderInfo &rootEncryptedFolderInfo,
    const QByteArray &signature,
    FolderType folderType,
    QObject *parent,
    MetadataVersion knownMetadataVersion)
    : QObject(parent)
    , _account(std::move(account))
    , _remoteFolderRoot(normalisedRoot(remoteFolderRoot))
    , _initialMetadata(metadata)
    , _isRootEncryptedFolder(folderType == FolderType::Root)
    , _metadataKeyForEncryption(rootEncryptedFolderInfo.keyForEncryption)
    , _metadataKeyForDecryption(rootEncryptedFolderInfo.keyForDecryption)
    , _keyChecksums(rootEncryptedFolderInfo.keyChecksums)
    , _initialSignature(signature)
    , _rootRecipientCertificates(rootEncryptedFolderInfo.recipientCertificates)
    , _knownMetadataVersion(knownMetadataVersion)
{
    _existingMetadataVersion = setupVersionFromExistingMetadata(_initialMetadata);
    // The caller saw this folder with a format 2 document: it has one.
    _emptyMetadataRefused = _knownMetadataVersion >= MetadataVersion::Version2_0;
    // Key checksums belong to format 2 only: a nested folder of a tree that
    // has them cannot hold a legacy document.
    if (!_isRootEncryptedFolder && !_keyChecksums.isEmpty() && _knownMetadataVersion < MetadataVersion::Version2_0) {
        _knownMetadataVersion = MetadataVersion::Version2_0;
    }

    // The reply is encrypted (format 2) or holds encrypted keys only (format
    // 1), so it can be logged as it came.
    qCDebug(lcCseMetadata) << logExcerpt(_initialMetadata);

    if (_isRootEncryptedFolder || rootEncryptedFolderInfo.keysSet() || rootEncryptedFolderInfo.path.isEmpty()) {
        initMetadata();
        return;
    }
    startFetchRootE2eeFolderMetadata(rootEncryptedFolderInfo.path);
}

FolderMetadata::FolderMetadata(AccountPtr account, const QString &remoteFolderRoot, FolderType folderType)
    : _account(std::move(account))
    , _remoteFolderRoot(normalisedRoot(remoteFolderRoot))
    , _isRootEncryptedFolder(folderType == FolderType::Root)
{
    initEmptyMetadata();
}

FolderMetadata::~FolderMetadata() = default;

QList<FolderMetadata::EncryptedFile> FolderMetadata::files() const
{
    return _files;
}

bool FolderMetadata::isValid() const
{
    return _isMetadataValid;
}

bool FolderMetadata::isRootEncryptedFolder() const
{
    return _isRootEncryptedFolder;
}

bool FolderMetadata::isVersion2AndUp() const
{
    return _existingMetadataVersion > MetadataVersion::Version1_2;
}

bool FolderMetadata::encryptedMetadataNeedUpdate() const
{
    return _existingMetadataVersion < latestSupportedMetadataVersion();
}

EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::existingMetadataEncryptionStatus() const
{
    return fromMedataVersionToItemEncryptionStatus(_existingMetadataVersion);
}

EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::encryptedMetadataEncryptionStatus() const
{
    return fromMedataVersionToItemEncryptionStatus(_encryptedMetadataVersion);
}

quint64 FolderMetadata::newCounter() const
{
    return _counter + 1;
}

QByteArray FolderMetadata::initialMetadata() const
{
    return _initialMetadata;
}

const QSet<QByteArray> &FolderMetadata::keyChecksums() const
{
    return _keyChecksums;
}

FolderMetadata::MetadataVersion FolderMetadata::existingMetadataVersion() const
{
    return _existingMetadataVersion;
}

QList<FolderMetadata::FolderUser> FolderMetadata::folderUsers() const
{
    return _folderUsers.values();
}

void FolderMetadata::initMetadata()
{
    if (_initialMetadata.isEmpty()) {
        // An empty (or unreadable) reply is no proof of a new folder. For a
        // folder seen at format 2, starting afresh would drop its entries
        // and, on a server below API 2.0, write an unsigned legacy document
        // in its place: the downgrade the version check refuses for a
        // document that says so.
        const bool legacyInFormat2Tree =
            _knownMetadataVersion >= MetadataVersion::Version2_0 && latestSupportedMetadataVersion() < MetadataVersion::Version2_0;
        if (_emptyMetadataRefused || legacyInFormat2Tree) {
            qCWarning(lcCseMetadata) << "Refusing empty metadata for a folder known at version" << _knownMetadataVersion;
            reportEncryptionError();
            emitSetupComplete();
            return;
        }
        initEmptyMetadata();
        return;
    }
    qCDebug(lcCseMetadata) << "Setting up existing metadata";
    setupExistingMetadata(_initialMetadata);
    if (_metadataKeyForDecryption.isEmpty() || _metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Failed to setup FolderMetadata. Could not parse/create metadataKey!";
    }
    emitSetupComplete();
}

void FolderMetadata::initEmptyMetadata()
{
    if (_account->capabilities().clientSideEncryptionVersion() < 2.0) {
        initEmptyMetadataLegacy();
        return;
    }
    const bool usesToken = _account->e2e() && _account->e2e()->useTokenBasedEncryption();
    if (_isRootEncryptedFolder) {
        const QSslCertificate certificate = _account->e2e() ? _account->e2e()->getCertificate() : QSslCertificate();
        const auto type = usesToken ? CertificateType::HardwareCertificate : CertificateType::SoftwareStratovelCertificate;
        if (!addUser(_account->davUser(), certificate, type)) {
            qCWarning(lcCseMetadata) << "Empty metadata setup failed. Could not add first user.";
            reportEncryptionError();
            // The creator waits for the end of the set-up whatever its
            // outcome; it finds the failure through isValid().
            emitSetupComplete();
            return;
        }
        _metadataKeyForDecryption = _metadataKeyForEncryption;
    }
    _isMetadataValid = true;
    emitSetupComplete();
}

void FolderMetadata::initEmptyMetadataLegacy()
{
    _metadataKeyForEncryption = EncryptionHelper::generateRandom(16);
    _metadataKeyForDecryption = _metadataKeyForEncryption;
    _isMetadataValid = !_metadataKeyForEncryption.isEmpty();
    emitSetupComplete();
}

void FolderMetadata::emitSetupComplete()
{
    QTimer::singleShot(0, this, [this] {
        Q_EMIT setupComplete();
    });
}

EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::fromMedataVersionToItemEncryptionStatus(MetadataVersion version)
{
    using Status = EncryptionStatusEnums::ItemEncryptionStatus;
    switch (version) {
    case MetadataVersion::Version1:
        return Status::Encrypted;
    case MetadataVersion::Version1_2:
        return Status::EncryptedMigratedV1_2;
    case MetadataVersion::Version2_0:
    case MetadataVersion::Version2_1:
        return Status::EncryptedMigratedV2_0;
    case MetadataVersion::VersionUndefined:
        break;
    }
    return Status::NotEncrypted;
}

FolderMetadata::MetadataVersion FolderMetadata::fromItemEncryptionStatusToMedataVersion(EncryptionStatusEnums::ItemEncryptionStatus status)
{
    using Status = EncryptionStatusEnums::ItemEncryptionStatus;
    switch (status) {
    case Status::Encrypted:
        return MetadataVersion::Version1;
    case Status::EncryptedMigratedV1_2:
        return MetadataVersion::Version1_2;
    case Status::EncryptedMigratedV2_0:
        return MetadataVersion::Version2_0;
    case Status::NotEncrypted:
        break;
    }
    return MetadataVersion::VersionUndefined;
}

FolderMetadata::MetadataVersion FolderMetadata::latestSupportedMetadataVersion() const
{
    const auto status = EncryptionStatusEnums::itemEncryptionStatusFromApiVersion(_account->capabilities().clientSideEncryptionVersion());
    return fromItemEncryptionStatusToMedataVersion(status);
}

void FolderMetadata::addEncryptedFile(const EncryptedFile &file)
{
    if (!_isMetadataValid) {
        qCWarning(lcCseMetadata) << "Could not add encrypted file to non-initialized metadata!";
        return;
    }
    for (auto it = _files.begin(); it != _files.end(); ++it) {
        if (it->originalFilename == file.originalFilename) {
            _files.erase(it);
            break;
        }
    }
    _files.append(file);
}

void FolderMetadata::removeEncryptedFile(const EncryptedFile &file)
{
    for (auto it = _files.begin(); it != _files.end(); ++it) {
        if (it->originalFilename == file.originalFilename) {
            _files.erase(it);
            return;
        }
    }
}

void FolderMetadata::removeAllEncryptedFiles()
{
    _files.clear();
}

void FolderMetadata::startFetchRootE2eeFolderMetadata(const QString &path)
{
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_account,
        Utility::trailingSlashPath(_remoteFolderRoot) + path,
        _remoteFolderRoot,
        nullptr,
        QStringLiteral("/"));
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished,
        this, &FolderMetadata::slotRootE2eeFolderMetadataReceived);
    _encryptedFolderMetadataHandler->fetchMetadata(RootEncryptedFolderInfo::makeDefault(),
        EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void FolderMetadata::slotRootE2eeFolderMetadataReceived(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        qCWarning(lcCseMetadata) << "Could not fetch root folder metadata" << statusCode << message;
        reportEncryptionError();
    }

    const auto rootMetadata = _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderMetadata() : QSharedPointer<FolderMetadata>();
    // A top-level folder without metadata on the server gets a fresh key that
    // nobody stores: a nested folder encrypted with it could never be read
    // again. Only keys the server holds are taken.
    const bool rootFromServer = rootMetadata && !rootMetadata->initialMetadata().isEmpty();
    if (statusCode == 200 && rootFromServer && rootMetadata->isValid() && rootMetadata->isVersion2AndUp()) {
        _metadataKeyForEncryption = rootMetadata->binaryMetadataKeyForEncryption();
        if (isVersion2AndUp()) {
            _metadataKeyForDecryption = rootMetadata->binaryMetadataKeyForDecryption();
            _metadataKeyForEncryption = rootMetadata->binaryMetadataKeyForEncryption();
            _keyChecksums = rootMetadata->keyChecksums();
        }
        // A nested folder's document is signed by one of the top-level
        // folder's recipients, and only by them.
        _rootRecipientCertificates.clear();
        for (const auto &user : rootMetadata->folderUsers()) {
            _rootRecipientCertificates.append(user.certificatePem);
        }
    } else if (statusCode == 200 && rootMetadata && !rootFromServer) {
        qCWarning(lcCseMetadata) << "The top-level folder has no metadata on the server; its keys cannot be used";
    }

    initMetadata();
}

void FolderMetadata::reportEncryptionError() const
{
    if (_account) {
        _account->reportClientStatus(ClientStatusReportingStatus::E2EeError_General);
    }
}

} // namespace FHX
