// An encrypted folder's metadata reply, read by the folder metadata in every
// format, then written again and its drops taken over.
//
// Input: one byte of settings (bit 0: nested folder; bits 1-2: the server's
// API version 1.0, 1.2, 2.0 or 2.1; bit 3: folder known at format 2), the
// Base64 signature up to the first line break, then the reply body.

#include "fuzzenvironment.h"
#include "fuzzmetadataidentity.h"

#include "account/account.h"
#include "common/checksums.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/foldermetadata.h"

#include <QtCore/QCoreApplication>
#include <QtNetwork/QSslCertificate>

// The key manager takes a mnemonic only through its set-up with the server,
// which a fuzz target has no time for; like the helpers' own test, this
// target hands it over as the manager's test friend.
class TestEncryptionHelper
{
public:
    static void setMnemonic(FHX::ClientSideEncryption *e2e, const QString &mnemonic) { e2e->setMnemonic(mnemonic); }
};

namespace {

FHX::AccountPtr fuzzAccount()
{
    using namespace FHX::Fuzz;
    static FHX::AccountPtr account = [] {
        auto created = FHX::Account::create();
        created->setDavUser(QString::fromLatin1(MetadataIdentity::userId));
        created->e2e()->setCertificate(QSslCertificate(QByteArray(MetadataIdentity::certificatePem), QSsl::Pem));
        created->e2e()->setPrivateKey(QByteArray(MetadataIdentity::privateKeyPem));
        TestEncryptionHelper::setMnemonic(created->e2e(), QString::fromLatin1(MetadataIdentity::mnemonic));
        return created;
    }();
    return account;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace FHX;
    Fuzz::setUpEnvironment();
    if (size < 1) {
        return 0;
    }
    const std::uint8_t settings = data[0];
    const QByteArray rest = Fuzz::bytes(data + 1, size - 1);
    const qsizetype lineEnd = rest.indexOf('\n');
    const QByteArray signature = lineEnd < 0 ? QByteArray() : rest.left(lineEnd);
    const QByteArray reply = lineEnd < 0 ? rest : rest.mid(lineEnd + 1);

    static const char *const apiVersions[] = {"1.0", "1.2", "2.0", "2.1"};
    auto account = fuzzAccount();
    account->setCapabilities({{QStringLiteral("end-to-end-encryption"),
        QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QString::fromLatin1(apiVersions[(settings >> 1) & 3])}}}});

    const bool nested = settings & 1;
    RootEncryptedFolderInfo root = RootEncryptedFolderInfo::makeDefault();
    if (nested) {
        const QByteArray key = QByteArray::fromHex(Fuzz::MetadataIdentity::nestedMetadataKeyHex);
        // The top-level folder's keys come whole, with their checksum, so the
        // nested folder is read at once instead of fetching them.
        root = RootEncryptedFolderInfo(QStringLiteral("/top"), key, key, {calcSha256(key)}, 0);
        root.recipientCertificates = {QByteArray(Fuzz::MetadataIdentity::certificatePem)};
    }
    const auto known = (settings & 8) ? FolderMetadata::MetadataVersion::Version2_0 : FolderMetadata::MetadataVersion::VersionUndefined;

    FolderMetadata metadata(account, QStringLiteral("/"), reply, root, signature,
        nested ? FolderMetadata::FolderType::Nested : FolderMetadata::FolderType::Root, nullptr, known);
    bool complete = false;
    QObject::connect(&metadata, &FolderMetadata::setupComplete, &metadata, [&complete] { complete = true; });
    QCoreApplication::processEvents();
    if (!complete) {
        Fuzz::fail("set-up ended without its signal");
    }
    if (!metadata.isValid()) {
        return 0;
    }
    if (known == FolderMetadata::MetadataVersion::Version2_0 && !metadata.isVersion2AndUp()) {
        Fuzz::fail("a folder known at format 2 was read in a legacy format");
    }
    for (const auto &file : metadata.files()) {
        if (!FolderMetadata::isAcceptablePlainName(file.originalFilename)) {
            Fuzz::fail("a name that leaves the folder was accepted");
        }
    }
    const int before = metadata.files().size();
    if (metadata.isFileDropPresent() && metadata.moveFromFileDropToFiles()) {
        for (const auto &file : metadata.files()) {
            if (!FolderMetadata::isAcceptablePlainName(file.originalFilename)) {
                Fuzz::fail("a dropped name that leaves the folder was accepted");
            }
        }
        if (metadata.files().size() < before) {
            Fuzz::fail("a drop replaced an entry");
        }
    }
    (void)metadata.encryptedMetadata();
    return 0;
}
