// Files going up into and coming down from an end-to-end encrypted folder
// through the propagator, against the server emulator over loopback HTTPS with
// real keys in the credential store: what the server ends up holding, what a
// second device of the same user reads back, and what is left behind when
// something goes wrong.

#include "account/account.h"
#include "common/syncjournaldb.h"
#include "common/vfsoff.h"
#include "e2ee/clientsideencryption.h"
#include "core/syncoptions.h"
#include "propagator/fernholdpropagator.h"
#include "core/filesystem.h"
#include "transfers/standardtransferjobfactory.h"

#include "accountfixture.h"
#include "e2eeidentityfixture.h"
#include "encryptionhandler.h"
#include "scriptedprompt.h"
#include "tempfiles.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrlQuery>
#include <QtCore/QUuid>
#include <QtTest/QtTest>

#include <sys/stat.h>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::EncryptionHandler;
using FHX::Emulator::Fault;
using FHX::Emulator::FileNode;
using FHX::Emulator::ServerEmulator;

namespace {

const QString alice = QStringLiteral("alice");

using Fixtures::pattern;

EncryptionStatusEnums::JournalDbEncryptionStatus journalStatusFor(const QString &apiVersion)
{
    return apiVersion == QLatin1String("2.0") ? EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0
                                              : EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2;
}

// The access bits of a path, as the file system keeps them.
int modeOf(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// The private folders of encrypted copies in the system temporary folder.
QStringList encryptedCopyFolders()
{
    return QDir(QDir::tempPath()).entryList({QStringLiteral("tessarine-upload-*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

// One device of the user: an account object of its own, its own sync folder
// and journal.
class Device
{
public:
    Device()
        : _journal(_dbDir.filePath(QStringLiteral(".sync_journal.db")))
    {
    }

    AccountPtr account;

    QString localPath(const QString &relative) const { return _localDir.filePath(relative); }
    SyncJournalDb &journal() { return _journal; }

    // The folder exists locally and the journal knows it as the top of an
    // encrypted tree, as after its first sync.
    bool knowEncryptedFolder(const QString &folder, const QString &apiVersion)
    {
        if (!QDir(_localDir.path()).mkpath(folder)) {
            return false;
        }
        SyncJournalFileRecord record;
        record._path = folder.toUtf8();
        record._type = ItemTypeDirectory;
        record._modtime = QDateTime::currentSecsSinceEpoch();
        record._etag = "folder-etag";
        record._fileId = "folder-id";
        record._encryptionStatus = journalStatusFor(apiVersion);
        return bool(_journal.setFileRecord(record));
    }

    // Writes a local file a while ago, so that it is old enough to go up.
    bool writeFile(const QString &relative, const QByteArray &content, qint64 age = 3600)
    {
        return Fixtures::writeFile(localPath(relative), content)
            && FileSystem::setModTime(localPath(relative), QDateTime::currentSecsSinceEpoch() - age);
    }

    SyncFileItemPtr upItem(const QString &relative, SyncInstructions instruction = REZIR_INSTRUCTION_NEW)
    {
        auto item = SyncFileItemPtr::create();
        item->_file = relative;
        item->_originalFile = relative;
        item->_instruction = instruction;
        item->_direction = SyncFileItem::Up;
        item->_type = ItemTypeFile;
        item->_modtime = FileSystem::getModTime(localPath(relative));
        item->_size = FileSystem::getSize(localPath(relative));
        return item;
    }

    // The item of a new server file, as discovery makes it once the folder's
    // metadata gave the plain name.
    static SyncFileItemPtr downItem(const QString &relative, const QString &encryptedName, const FileNode &node)
    {
        auto item = SyncFileItemPtr::create();
        item->_file = relative;
        item->_originalFile = relative;
        item->_encryptedFileName = encryptedName;
        item->_instruction = REZIR_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Down;
        item->_type = ItemTypeFile;
        item->_modtime = node.mtime;
        item->_size = node.size;
        item->_etag = node.etag;
        item->_fileId = QByteArray::number(node.fileId);
        return item;
    }

    // One run of the propagator; the completed item, or null when it never
    // ended. `whileRunning` is called once the run has started.
    SyncFileItemPtr run(const SyncFileItemPtr &item, const std::function<void()> &whileRunning = {}, qint64 chunkSize = 0)
    {
        SyncFileItemPtr completed;
        QSet<QString> bulkUploadExclusions;
        FernholdPropagator propagator(account, _localDir.path(), QStringLiteral("/"), &_journal, bulkUploadExclusions);
        propagator.setTransferJobFactory(std::make_shared<StandardTransferJobFactory>());
        SyncOptions options;
        options._vfs = QSharedPointer<VfsOff>::create();
        if (chunkSize > 0) {
            options._initialChunkSize = chunkSize;
        }
        propagator.setSyncOptions(options);
        QObject::connect(&propagator, &FernholdPropagator::itemCompleted, &propagator,
            [&completed](const SyncFileItemPtr &done, ErrorCategory) { completed = done; });
        QSignalSpy finished(&propagator, &FernholdPropagator::finished);
        propagator.start({item});
        if (whileRunning) {
            whileRunning();
        }
        if (finished.count() == 0 && !finished.wait(120000)) {
            return {};
        }
        return completed;
    }

    // What a folder holds on disk, hidden files included.
    QStringList entriesOf(const QString &folder) const
    {
        return QDir(localPath(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private:
    QTemporaryDir _localDir;
    QTemporaryDir _dbDir;
    SyncJournalDb _journal;
};

} // namespace

class TestEncryptedTransfers : public QObject
{
    Q_OBJECT

private:
    ServerEmulator *_server = nullptr;
    EncryptionHandler *_handler = nullptr;
    QUrl _url;
    QString _mnemonic;
    Device _first;
    Device _second;
    int _folderCount = 0;
    // The system temporary folder of this test alone, so that no other
    // program's temporary folders are counted as the client's.
    QTemporaryDir _temporaryFolder;

    Emulator::FileTree &files() const { return _server->user(alice)->files(); }

    void setApiVersion(const QString &version, bool chunking = false)
    {
        QVariantMap capabilities{{QStringLiteral("end-to-end-encryption"),
            QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), version}}}};
        if (chunking) {
            capabilities.insert(QStringLiteral("dav"), QVariantMap{{QStringLiteral("chunking"), QStringLiteral("1.0")}});
        }
        _first.account->setCapabilities(capabilities);
        _second.account->setCapabilities(capabilities);
    }

    AccountPtr newAccount(const QString &id)
    {
        auto account = makeAccount(*_server, _url, alice, "secret");
        account->setProperty("id", id);
        account->setCapabilities({{QStringLiteral("end-to-end-encryption"),
            QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("2.0")}}}});
        return account;
    }

    static bool initialize(const AccountPtr &account)
    {
        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
        account->e2e()->initialize(nullptr);
        return (finished.count() > 0 || finished.wait(120000)) && account->e2e()->isInitialized();
    }

    // A new folder on the server, marked encrypted, that both devices know as
    // an encrypted top-level folder. Its metadata does not exist yet.
    QString newEncryptedFolder(const QString &apiVersion)
    {
        const QString folder = QStringLiteral("Vault%1").arg(++_folderCount);
        FileNode *node = files().mkdir(folder);
        if (!node) {
            return {};
        }
        node->encrypted = true;
        files().metadataChanged(node);
        if (!_first.knowEncryptedFolder(folder, apiVersion) || !_second.knowEncryptedFolder(folder, apiVersion)) {
            return {};
        }
        return folder;
    }

    FileNode *serverFolder(const QString &folder) const { return files().find(folder); }

    // The only file of a server folder.
    FileNode *onlyFile(const QString &folder) const
    {
        FileNode *node = serverFolder(folder);
        if (!node || node->children.size() != 1) {
            return nullptr;
        }
        return node->children.begin()->second.get();
    }

    QByteArray storedMetadata(const QString &folder) const
    {
        const auto metadata = _handler->metadata(serverFolder(folder)->fileId);
        return metadata ? metadata->metaData : QByteArray();
    }

    // Every name and every file content of the user's tree.
    void collect(const FileNode *node, QStringList *names, QList<QByteArray> *contents) const
    {
        names->append(node->name);
        if (!node->isDirectory) {
            contents->append(files().content(node));
        }
        for (const auto &[name, child] : node->children) {
            collect(child.get(), names, contents);
        }
    }

    QList<Emulator::RecordedRequest> requests(const QByteArray &method, const QString &pathPart) const
    {
        QList<Emulator::RecordedRequest> found;
        for (const auto &request : _server->state().requests()) {
            if (request.method == method && request.url.path().contains(pathPart)) {
                found.append(request);
            }
        }
        return found;
    }

    // The first device puts a file into the folder; its server-side name.
    QString upload(const QString &folder, const QString &name, const QByteArray &content)
    {
        const QString path = folder + QLatin1Char('/') + name;
        if (!_first.writeFile(path, content)) {
            return {};
        }
        const auto item = _first.run(_first.upItem(path));
        if (!item || item->_status != SyncFileItem::Success) {
            qWarning() << "upload failed:" << (item ? item->_errorString : QStringLiteral("never ended"));
            return {};
        }
        return item->_encryptedFileName;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(_temporaryFolder.isValid());
        qputenv("TMPDIR", QFile::encodeName(_temporaryFolder.path()));
        QCOMPARE(QDir::tempPath(), QDir(_temporaryFolder.path()).canonicalPath());
        _server = ServerFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        _handler = _server->dispatcher().handler<EncryptionHandler>();
        QVERIFY(_handler);

        // The first device makes the user's keys; the second one unlocks them
        // from the server with the mnemonic, as a newly set-up computer does.
        // Ids of their own, so that no entry of an earlier run in the same
        // credential store is taken for theirs.
        const QString run = QUuid::createUuid().toString(QUuid::WithoutBraces);
        _first.account = newAccount(QStringLiteral("transfers-first-") + run);
        QVERIFY(E2eeIdentityFixture::setUp(_first.account));
        _mnemonic = _first.account->e2e()->getMnemonic();
        QVERIFY(!_mnemonic.isEmpty());

        _second.account = newAccount(QStringLiteral("transfers-second-") + run);
        _second.account->setE2eEncryptionKeysGenerationAllowed(false);
        _second.account->setAskUserForMnemonic(true);
        ScriptedPrompt::Record record;
        _second.account->e2e()->setPrompt(std::make_unique<ScriptedPrompt>(QList<std::optional<QString>>{_mnemonic},
            QList<std::optional<QString>>(), &record, _second.account->e2e()));
        QVERIFY(initialize(_second.account));
        QCOMPARE(_second.account->e2e()->getPrivateKey(), _first.account->e2e()->getPrivateKey());
    }

    void init()
    {
        _server->state().clearRequests();
        _server->state().faults().clear();
    }

    void uploadedFileReadsBackOnAnotherDevice_data()
    {
        QTest::addColumn<QString>("apiVersion");
        QTest::newRow("a server with the current encryption API") << QStringLiteral("2.0");
        QTest::newRow("a server with the older encryption API") << QStringLiteral("1.2");
    }

    void uploadedFileReadsBackOnAnotherDevice()
    {
        QFETCH(QString, apiVersion);
        setApiVersion(apiVersion);
        const QString folder = newEncryptedFolder(apiVersion);
        QVERIFY(!folder.isEmpty());
        // Several pieces of the helpers' buffers, and an odd end.
        const QByteArray content = pattern(300 * 1024 + 17, 1);
        const QString path = folder + QStringLiteral("/report.txt");
        QVERIFY(_first.writeFile(path, content));
        const QStringList copiesBefore = encryptedCopyFolders();

        // The content is held up on its way, so that its encrypted copy can be
        // seen while it is being sent.
        _server->addFault(Fault::on("PUT", QStringLiteral("*/%1/*").arg(folder)).withDelay(1500).once());
        int folderMode = -1;
        int copyMode = -1;
        QStringList copyNames;
        const auto uploaded = _first.run(_first.upItem(path), [&] {
            QTRY_VERIFY_WITH_TIMEOUT(encryptedCopyFolders().size() > copiesBefore.size(), 60000);
            QStringList added = encryptedCopyFolders();
            for (const QString &old : copiesBefore) {
                added.removeOne(old);
            }
            const QString privateFolder = QDir(QDir::tempPath()).filePath(added.value(0));
            folderMode = modeOf(privateFolder);
            copyNames = QDir(privateFolder).entryList(QDir::Files | QDir::Hidden);
            copyMode = modeOf(QDir(privateFolder).filePath(copyNames.value(0)));
        });
        QVERIFY(uploaded);
        QCOMPARE(uploaded->_status, SyncFileItem::Success);

        // The encrypted copy was private while it existed and is gone now.
        QCOMPARE(folderMode, 0700);
        QCOMPARE(copyMode, 0600);
        QCOMPARE(copyNames.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(encryptedCopyFolders(), copiesBefore, 30000);

        // The server holds ciphertext under a random name, and neither the
        // plain bytes nor the plain name anywhere.
        const FileNode *stored = onlyFile(folder);
        QVERIFY(stored);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(stored->name).hasMatch());
        QCOMPARE(uploaded->_encryptedFileName, folder + QLatin1Char('/') + stored->name);
        QCOMPARE(stored->size, content.size() + 16);
        QStringList names;
        QList<QByteArray> contents;
        collect(files().root(), &names, &contents);
        QVERIFY(!names.contains(QStringLiteral("report.txt")));
        for (const QByteArray &bytes : std::as_const(contents)) {
            QVERIFY(!bytes.contains(content.left(64)));
        }
        QVERIFY(!storedMetadata(folder).isEmpty());
        QVERIFY(!storedMetadata(folder).contains("report.txt"));

        // The content went up under the folder's lock, which is released.
        const auto puts = requests("PUT", stored->name);
        QCOMPARE(puts.size(), 1);
        QVERIFY(!puts.first().header("e2e-token").isEmpty());
        QVERIFY(!_handler->lock(serverFolder(folder)->fileId));
        SyncJournalFileRecord record;
        QVERIFY(_first.journal().getFileRecord(path, &record));
        QCOMPARE(record.e2eMangledName(), uploaded->_encryptedFileName);

        // The other device reads the same bytes and leaves no temporary file.
        const auto downloaded = _second.run(Device::downItem(path, uploaded->_encryptedFileName, *stored));
        QVERIFY(downloaded);
        QCOMPARE(downloaded->_status, SyncFileItem::Success);
        QFile local(_second.localPath(path));
        QVERIFY(local.open(QIODevice::ReadOnly));
        QCOMPARE(local.readAll(), content);
        QCOMPARE(_second.entriesOf(folder), QStringList{QStringLiteral("report.txt")});
    }

    void tamperedDownloadLeavesNothing_data()
    {
        QTest::addColumn<int>("offsetFromEnd");
        QTest::newRow("a changed byte of the content") << 100;
        QTest::newRow("a changed byte of the authentication tag") << 1;
    }

    void tamperedDownloadLeavesNothing()
    {
        QFETCH(int, offsetFromEnd);
        setApiVersion(QStringLiteral("2.0"));
        const QString folder = newEncryptedFolder(QStringLiteral("2.0"));
        QVERIFY(!folder.isEmpty());
        const QByteArray content = pattern(5000, 2);
        const QString encryptedName = upload(folder, QStringLiteral("notes.txt"), content);
        QVERIFY(!encryptedName.isEmpty());

        FileNode *stored = onlyFile(folder);
        QVERIFY(stored);
        QByteArray tampered = files().content(stored);
        tampered[tampered.size() - offsetFromEnd] = static_cast<char>(tampered.at(tampered.size() - offsetFromEnd) ^ 0x01);
        QVERIFY(files().setContent(stored, tampered, stored->mtime));
        // The server vouches for what it now sends: only the decryption can
        // tell.
        stored->checksum = "SHA1:" + QCryptographicHash::hash(tampered, QCryptographicHash::Sha1).toHex();

        const QString path = folder + QStringLiteral("/notes.txt");
        const auto downloaded = _second.run(Device::downItem(path, encryptedName, *stored));
        QVERIFY(downloaded);
        QCOMPARE(downloaded->_status, SyncFileItem::NormalError);
        QCOMPARE(downloaded->_errorString,
            QStringLiteral("File %1 could not be decrypted: its content does not match its encryption information.").arg(path));
        // Neither the file nor any part of its decryption, nor the ciphertext.
        QCOMPARE(_second.entriesOf(folder), QStringList());
        QVERIFY(!_second.journal().getDownloadInfo(path)._valid);
    }

    void downloadWithoutItsEntryIsRefused_data()
    {
        QTest::addColumn<bool>("withMetadata");
        QTest::newRow("an encrypted name the folder's metadata does not list") << true;
        QTest::newRow("a folder without metadata on the server") << false;
    }

    void downloadWithoutItsEntryIsRefused()
    {
        QFETCH(bool, withMetadata);
        setApiVersion(QStringLiteral("2.0"));
        const QString folder = newEncryptedFolder(QStringLiteral("2.0"));
        QVERIFY(!folder.isEmpty());
        if (withMetadata) {
            QVERIFY(!upload(folder, QStringLiteral("listed.txt"), pattern(100, 6)).isEmpty());
        }
        const QString unlisted = QStringLiteral("0123456789abcdef0123456789abcdef");
        FileNode *stranger = files().writeFile(folder + QLatin1Char('/') + unlisted, pattern(116, 7));
        QVERIFY(stranger);

        const QString path = folder + QStringLiteral("/unlisted.txt");
        const auto downloaded = _second.run(Device::downItem(path, folder + QLatin1Char('/') + unlisted, *stranger));
        QVERIFY(downloaded);
        QCOMPARE(downloaded->_status, SyncFileItem::NormalError);
        QCOMPARE(downloaded->_errorString, QStringLiteral("File %1 cannot be downloaded because encryption information is missing.").arg(path));
        QCOMPARE(_second.entriesOf(folder), QStringList());
        QVERIFY(requests("GET", unlisted).isEmpty());
    }

    void downloadCompleteFromAnEarlierRunIsDecrypted()
    {
        setApiVersion(QStringLiteral("2.0"));
        const QString folder = newEncryptedFolder(QStringLiteral("2.0"));
        QVERIFY(!folder.isEmpty());
        const QByteArray content = pattern(4096 + 3, 8);
        const QString encryptedName = upload(folder, QStringLiteral("draft.txt"), content);
        QVERIFY(!encryptedName.isEmpty());
        const FileNode *stored = onlyFile(folder);
        QVERIFY(stored);

        // An earlier run fetched the whole encrypted content and ended before
        // it was put in place.
        const QString path = folder + QStringLiteral("/draft.txt");
        const QString tmpName = folder + QStringLiteral("/.draft.txt.~1f2e");
        QVERIFY(Fixtures::writeFile(_second.localPath(tmpName), files().content(stored)));
        SyncJournalDb::DownloadInfo info;
        info._tmpfile = tmpName;
        info._etag = stored->etag;
        info._valid = true;
        _second.journal().setDownloadInfo(path, info);
        _server->state().clearRequests();

        const auto downloaded = _second.run(Device::downItem(path, encryptedName, *stored));
        QVERIFY(downloaded);
        QCOMPARE(downloaded->_status, SyncFileItem::Success);
        QVERIFY(requests("GET", stored->name).isEmpty());
        QFile local(_second.localPath(path));
        QVERIFY(local.open(QIODevice::ReadOnly));
        QCOMPARE(local.readAll(), content);
        QCOMPARE(_second.entriesOf(folder), QStringList{QStringLiteral("draft.txt")});
    }

    void failedContentUploadRollsMetadataBack_data()
    {
        QTest::addColumn<QString>("apiVersion");
        QTest::newRow("a server with the current encryption API") << QStringLiteral("2.0");
        QTest::newRow("a server with the older encryption API") << QStringLiteral("1.2");
    }

    void failedContentUploadRollsMetadataBack()
    {
        QFETCH(QString, apiVersion);
        setApiVersion(apiVersion);
        const QString folder = newEncryptedFolder(apiVersion);
        QVERIFY(!folder.isEmpty());
        const QByteArray first = pattern(20000, 3);
        const QString encryptedName = upload(folder, QStringLiteral("plan.txt"), first);
        QVERIFY(!encryptedName.isEmpty());
        const QByteArray metadataBefore = storedMetadata(folder);

        // A changed version whose content the server refuses after the
        // folder's metadata, with the new vector, went up.
        const QString path = folder + QStringLiteral("/plan.txt");
        QVERIFY(_first.writeFile(path, pattern(21000, 4), 1800));
        _server->state().clearRequests();
        _server->addFault(Fault::on("PUT", QStringLiteral("*/") + encryptedName).withStatus(500).once());
        const auto failed = _first.run(_first.upItem(path, REZIR_INSTRUCTION_SYNC));
        QVERIFY(failed);
        QVERIFY(failed->_status != SyncFileItem::Success);
        QCOMPARE(encryptedCopyFolders(), QStringList());

        const auto metadataPuts = requests("PUT", QStringLiteral("meta-data"));
        QCOMPARE(metadataPuts.size(), 1);
        QCOMPARE(metadataPuts.first().status, 200);
        const auto unlocks = requests("DELETE", QStringLiteral("/lock/"));
        QCOMPARE(unlocks.size(), 1);
        QCOMPARE(QUrlQuery(unlocks.first().url).queryItemValue(QStringLiteral("abort")), QStringLiteral("true"));
        QVERIFY(!_handler->lock(serverFolder(folder)->fileId));
        QCOMPARE(storedMetadata(folder), metadataBefore);

        // What the server still holds can still be read.
        const FileNode *stored = onlyFile(folder);
        QVERIFY(stored);
        const auto downloaded = _second.run(Device::downItem(path, encryptedName, *stored));
        QVERIFY(downloaded);
        QCOMPARE(downloaded->_status, SyncFileItem::Success);
        QFile local(_second.localPath(path));
        QVERIFY(local.open(QIODevice::ReadOnly));
        QCOMPARE(local.readAll(), first);
    }

    void chunkedUploadStartsAfreshAfterAFailure()
    {
        setApiVersion(QStringLiteral("2.0"), true);
        const QString folder = newEncryptedFolder(QStringLiteral("2.0"));
        QVERIFY(!folder.isEmpty());
        const qint64 chunkSize = 100 * 1024;
        const QByteArray content = pattern(chunkSize * 2 + 500, 5);
        const QString path = folder + QStringLiteral("/video.bin");
        QVERIFY(_first.writeFile(path, content));

        // Every chunk arrives, the final assembly is refused: the chunks and
        // the journal's note of them stay for a later attempt.
        _server->addFault(Fault::on("MOVE", QStringLiteral("*/.file")).withStatus(500).once());
        const auto failed = _first.run(_first.upItem(path), {}, chunkSize);
        QVERIFY(failed);
        QVERIFY(failed->_status != SyncFileItem::Success);
        QVERIFY(_first.journal().getUploadInfo(path)._valid);

        // The next attempt encrypts with a new vector; chunks of the first
        // one would give the server a file that cannot be decrypted.
        const auto uploaded = _first.run(_first.upItem(path), {}, chunkSize);
        QVERIFY(uploaded);
        QCOMPARE(uploaded->_status, SyncFileItem::Success);
        const FileNode *stored = onlyFile(folder);
        QVERIFY(stored);
        const auto downloaded = _second.run(Device::downItem(path, uploaded->_encryptedFileName, *stored));
        QVERIFY(downloaded);
        QCOMPARE(downloaded->_status, SyncFileItem::Success);
        QFile local(_second.localPath(path));
        QVERIFY(local.open(QIODevice::ReadOnly));
        QCOMPARE(local.readAll(), content);
    }
};

QTEST_GUILESS_MAIN(TestEncryptedTransfers)
#include "tst_encryptedtransfers.moc"
