#pragma once

#include "tessarinesynclib.h"

#include "common/encryptionstatusenums.h"
#include "e2ee/rootencryptedfolderinfo.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSharedPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtNetwork/QSslCertificate>

#include <memory>

class QJsonDocument;
class QJsonValue;
class TestFolderMetadata;

namespace FHX {

class Account;
class CertificateInformation;
class EncryptedFolderMetadataHandler;
using AccountPtr = QSharedPointer<Account>;

// The metadata document of one end-to-end encrypted folder, in memory: its
// entries, its metadata key and key checksums and, for the top-level folder of
// an encrypted tree, its recipients. It reads and writes the document in the
// formats 1.0, 1.2, 2.0 and 2.1.
//
// Set-up starts in the constructor and ends with setupComplete(), always
// delivered from the event loop; users then ask isValid() before they read or
// change anything.
class TESSARINESYNC_EXPORT FolderMetadata : public QObject
{
    Q_OBJECT

public:
    enum class FolderType {
        Nested = 0,
        Root = 1,
    };
    Q_ENUM(FolderType)

    enum class CertificateType {
        SoftwareStratovelCertificate = 0,
        HardwareCertificate = 1,
    };
    Q_ENUM(CertificateType)

    enum class MetadataVersion {
        VersionUndefined = -1,
        Version1 = 0,
        Version1_2 = 1,
        Version2_0 = 2,
        Version2_1 = 3,
    };
    Q_ENUM(MetadataVersion)

    struct EncryptedFile
    {
        QByteArray encryptionKey;
        QByteArray mimetype;
        QByteArray initializationVector;
        QByteArray authenticationTag;
        QString encryptedFilename;
        QString originalFilename;

        bool isDirectory() const;
    };

    struct FolderUser
    {
        QString userId;
        QByteArray certificatePem;
        QByteArray encryptedMetadataKey;
    };

    struct FileDropEntryUser
    {
        QString userId;
        QByteArray decryptedFiledropKey;

        bool isValid() const { return !userId.isEmpty() && !decryptedFiledropKey.isEmpty(); }
    };

    struct FileDropEntry
    {
        QString encryptedFilename;
        QByteArray cipherText;
        QByteArray nonce;
        QByteArray authenticationTag;
        FileDropEntryUser user;

        bool isValid() const { return !cipherText.isEmpty() && !nonce.isEmpty() && !authenticationTag.isEmpty(); }
    };

    // A folder whose metadata was fetched (the reply may be empty).
    // knownMetadataVersion is the version the folder was last seen with, for
    // instance from the journal: a folder known at version 2 is never read in
    // a legacy format, so that a server cannot downgrade it.
    FolderMetadata(AccountPtr account,
        const QString &remoteFolderRoot,
        const QByteArray &metadata,
        const RootEncryptedFolderInfo &rootEncryptedFolderInfo,
        const QByteArray &signature,
        FolderType folderType,
        QObject *parent = nullptr,
        MetadataVersion knownMetadataVersion = MetadataVersion::VersionUndefined);
    // A folder that gets its first metadata.
    FolderMetadata(AccountPtr account, const QString &remoteFolderRoot, FolderType folderType);
    ~FolderMetadata() override;

    QList<EncryptedFile> files() const;
    bool isValid() const;
    bool isRootEncryptedFolder() const;
    bool isVersion2AndUp() const;
    bool encryptedMetadataNeedUpdate() const;
    EncryptionStatusEnums::ItemEncryptionStatus existingMetadataEncryptionStatus() const;
    EncryptionStatusEnums::ItemEncryptionStatus encryptedMetadataEncryptionStatus() const;
    quint64 newCounter() const;
    QByteArray initialMetadata() const;
    const QSet<QByteArray> &keyChecksums() const;
    MetadataVersion existingMetadataVersion() const;
    QList<FolderUser> folderUsers() const;

    // The document to upload; empty on failure. Signing it is a side effect:
    // metadataSignature() then returns the signature that goes with it.
    QByteArray encryptedMetadata();
    QByteArray metadataSignature() const;

    static MetadataVersion setupVersionFromExistingMetadata(const QByteArray &metadata);
    static QByteArray prepareMetadataForSignature(const QJsonDocument &fullMetadata);

    QByteArray binaryMetadataKeyForEncryption() const;
    QByteArray binaryMetadataKeyForDecryption() const;

    bool addUser(const QString &userId, const QSslCertificate &certificate, CertificateType certificateType);
    bool removeUser(const QString &userId);
    void updateSelfCertificate();

    bool moveFromFileDropToFiles();
    bool isFileDropPresent() const;

    // A plain name that may become a local path: not empty, not "." or "..",
    // and free of separators and control characters.
    static bool isAcceptablePlainName(const QString &name);

public Q_SLOTS:
    void addEncryptedFile(const FHX::FolderMetadata::EncryptedFile &file);
    void removeEncryptedFile(const FHX::FolderMetadata::EncryptedFile &file);
    void removeAllEncryptedFiles();

Q_SIGNALS:
    void setupComplete();

private Q_SLOTS:
    void initMetadata();
    void initEmptyMetadata();
    void initEmptyMetadataLegacy();
    void setupExistingMetadata(const QByteArray &metadata);
    void setupExistingMetadataLegacy(const QByteArray &metadata);
    void startFetchRootE2eeFolderMetadata(const QString &path);
    void slotRootE2eeFolderMetadataReceived(int statusCode, const QString &message);
    void updateUsersEncryptedMetadataKey();
    void createNewMetadataKeyForEncryption();
    void emitSetupComplete();

private:
    friend class ::TestFolderMetadata;

    static EncryptionStatusEnums::ItemEncryptionStatus fromMedataVersionToItemEncryptionStatus(MetadataVersion version);
    static MetadataVersion fromItemEncryptionStatusToMedataVersion(EncryptionStatusEnums::ItemEncryptionStatus status);
    MetadataVersion latestSupportedMetadataVersion() const;

    // The document inside the server's reply envelope
    // {"ocs":{"data":{"meta-data":"<document>"}}}.
    static QJsonDocument documentFromReply(const QByteArray &reply);
    QByteArray encryptedMetadataLegacy();
    QJsonObject convertFileToJsonObject(const EncryptedFile *encryptedFile) const;
    EncryptedFile parseEncryptedFileFromJson(const QString &encryptedFilename, const QJsonValue &fileJSON) const;
    QByteArray encryptJsonObject(const QByteArray &obj, QByteArray pass) const;
    QByteArray decryptJsonObject(const QByteArray &encryptedJsonBlob, const QByteArray &pass) const;

    QByteArray computeMetadataKeyChecksum(const QByteArray &metadataKey) const;
    bool checkMetadataKeyChecksum(const QByteArray &metadataKey, const QByteArray &metadataKeyChecksum) const;
    bool verifyMetadataKey(const QByteArray &metadataKey) const;
    QByteArray encryptDataWithPublicKey(const QByteArray &binaryDataToEncrypt, const CertificateInformation &certificateInformation) const;
    QByteArray decryptDataWithPrivateKey(const QByteArray &base64Data, const QByteArray &certificateFingerprint) const;

    bool parseFileDropPart(const QJsonDocument &doc);
    void setFileDrop(const QJsonObject &fileDrop);

    void reportEncryptionError() const;

    AccountPtr _account;
    QString _remoteFolderRoot;
    QByteArray _initialMetadata;
    bool _isRootEncryptedFolder = false;
    QByteArray _metadataKeyForEncryption;
    QByteArray _metadataKeyForDecryption;
    QByteArray _metadataNonce;
    QSet<QByteArray> _keyChecksums;
    QJsonObject _fileDrop;
    QHash<QString, FolderUser> _folderUsers;
    quint64 _counter = 0;
    MetadataVersion _existingMetadataVersion = MetadataVersion::VersionUndefined;
    MetadataVersion _encryptedMetadataVersion = MetadataVersion::VersionUndefined;
    QByteArray _metadataSignature;
    QByteArray _initialSignature;
    QList<EncryptedFile> _files;
    QList<FileDropEntry> _fileDropEntries;
    bool _isMetadataValid = false;
    // Certificates of the top-level folder's recipients, against which a
    // nested folder's signature is checked.
    QList<QByteArray> _rootRecipientCertificates;
    MetadataVersion _knownMetadataVersion = MetadataVersion::VersionUndefined;
    bool _emptyMetadataRefused = false;
    // Fetches the top-level folder's keys for a nested folder.
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
};

} // namespace FHX

Q_DECLARE_METATYPE(FHX::FolderMetadata::EncryptedFile)
