// Hydrating placeholders of an end-to-end encrypted folder, against the server
// emulator over loopback HTTPS with the account's identity in the real
// credential store: the job reads the folder's metadata, decrypts the file on
// its way to the reader and succeeds only when the content passed its tag
// check. What the reader receives, how the job ends, and what is left in the
// journal and on the disk tell the outcome.

#include "vfs/cfapi/hydrationjob.h"

#include "platform/placeholder.h"

#include "../../propagator/encryptedfolderfixture.h"

#include <QtNetwork/QLocalSocket>
#include <QtTest/QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace FHX;
using namespace RemoteJobFixture;
using namespace EncryptedFolderFixture;
using FHX::Emulator::Fault;

namespace {

QByteArray pattern(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        data[i] = static_cast<char>('A' + (i * 13 + i / 509) % 26);
    }
    return data;
}

// The callback side of one request: both connections, everything read.
struct Reader
{
    QLocalSocket data;
    QLocalSocket cancellation;
    QByteArray received;

    bool connect(const QString &requestId)
    {
        QObject::connect(&data, &QLocalSocket::readyRead, &data, [this] { received += data.readAll(); });
        cancellation.connectToServer(HydrationJob::serverName(requestId + QStringLiteral(":cancellation")));
        data.connectToServer(HydrationJob::serverName(requestId));
        return cancellation.waitForConnected(10000) && data.waitForConnected(10000);
    }
};

// How a file of the test folder is spoilt before it is hydrated.
enum class Spoil {
    Nothing,
    Ciphertext, // a byte in the middle of the content
    Tag, // the last byte of the stream
    TagAlone, // the same, the tag arriving apart from the content
    Cut, // the body ends early
    Unlisted, // the folder's metadata has no entry for it
};

} // namespace

Q_DECLARE_METATYPE(Spoil)

class TestHydrationJobEncrypted : public QObject
{
    Q_OBJECT

    std::unique_ptr<Folder> _folder;
    std::unique_ptr<EncryptedFolder> _mine;
    std::unique_ptr<EncryptedFolder> _others;
    Docs::Identity _alice;
    int _requests = 0;

    struct Hydrated
    {
        QString plainPath; // below the sync folder
        QString mangledPath; // the same on the server
        QByteArray plain;
    };
    QMap<QString, Hydrated> _files;

    // A file of `folder`, encrypted with its entry's key, on the server; a
    // dehydrated placeholder of it on the disk and its virtual record in the
    // journal.
    bool addFile(EncryptedFolder &folder, const QString &name, qint64 size, Spoil spoil)
    {
        const QByteArray plain = pattern(size);
        Docs::Entry entry = folder.addFile(name);
        QByteArray tag;
        QByteArray cipher = Docs::aesGcm(entry.key, entry.iv, plain, &tag);
        folder.entries.last().tag = tag;
        if (spoil == Spoil::TagAlone) {
            _folder->server->state().faults().add(Fault::on("GET", QStringLiteral("*/") + entry.encryptedName).trickled(size, 200));
        }
        if (spoil == Spoil::Ciphertext) {
            cipher[cipher.size() / 2] = static_cast<char>(cipher[cipher.size() / 2] ^ 0x01);
        } else if (spoil == Spoil::Tag || spoil == Spoil::TagAlone) {
            cipher[cipher.size() - 1] = static_cast<char>(cipher[cipher.size() - 1] ^ 0x80);
        } else if (spoil == Spoil::Cut) {
            _folder->server->state().faults().add(Fault::on("GET", QStringLiteral("*/") + entry.encryptedName).truncated(cipher.size() / 2));
        } else if (spoil == Spoil::Unlisted) {
            folder.entries.removeLast();
        }
        _folder->writeRemote(folder.remotePathOf(entry), cipher);

        const QString plainPath = folder.name + QLatin1Char('/') + name;
        SyncJournalFileRecord rec;
        rec._path = plainPath.toUtf8();
        rec._type = ItemTypeVirtualFile;
        rec._modtime = 1700000000;
        rec._etag = "etag";
        rec._fileId = "0003";
        rec._fileSize = size;
        rec._e2eMangledName = folder.remotePathOf(entry).toUtf8();
        rec._encryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        if (!_folder->journal->setFileRecord(rec)) {
            return false;
        }

        QDir().mkpath(_folder->localPath(folder.name));
        Platform::PlaceholderCreateEntry placeholder;
        placeholder.relativeName = name;
        placeholder.modificationTime = 1700000000;
        placeholder.size = size;
        placeholder.identity = "0003";
        if (!Platform::createPlaceholders(_folder->localPath(folder.name), &placeholder, 1, nullptr)) {
            return false;
        }
        _files.insert(name, {plainPath, folder.remotePathOf(entry), plain});
        return true;
    }

    std::unique_ptr<HydrationJob> makeJob(const Hydrated &file)
    {
        auto job = std::make_unique<HydrationJob>();
        job->setAccount(_folder->account);
        job->setRemoteSyncRootPath(_folder->remoteRootPath);
        job->setLocalPath(_folder->local.path() + QLatin1Char('/'));
        job->setJournal(_folder->journal.get());
        job->setRequestId(QStringLiteral("%1-e%2").arg(::getpid()).arg(++_requests, 0, 16));
        job->setFolderPath(file.plainPath);
        job->setIsEncryptedFile(true);
        job->setE2eMangledName(file.mangledPath);
        job->setFileSize(file.plain.size());
        return job;
    }

    // The dehydrated placeholder is untouched: still marked so, and no block
    // of content on the disk.
    QString placeholderStillEmpty(const QString &plainPath) const
    {
        const QString path = _folder->localPath(plainPath);
        const auto state = Platform::readPlaceholderState(path);
        if (!state || !state->dehydrated) {
            return QStringLiteral("not a dehydrated placeholder any more");
        }
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || st.st_blocks != 0) {
            return QStringLiteral("content on the disk");
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        _folder = std::make_unique<Folder>(this);
        QVERIFY(_folder->isValid());
        QVERIFY(_folder->journal->open());
        QVERIFY(setUpIdentity(_folder->account, QStringLiteral("hydrationjobencrypted"), &_alice));

        _mine = std::make_unique<EncryptedFolder>(*_folder, _alice, QStringLiteral("Mine"));
        QVERIFY(_mine->isValid());
        const qint64 large = 3 * 1024 * 1024 + 5;
        QVERIFY(addFile(*_mine, QStringLiteral("good.bin"), large, Spoil::Nothing));
        QVERIFY(addFile(*_mine, QStringLiteral("small.txt"), 100, Spoil::Nothing));
        QVERIFY(addFile(*_mine, QStringLiteral("empty.txt"), 0, Spoil::Nothing));
        QVERIFY(addFile(*_mine, QStringLiteral("ciphertext.bin"), large, Spoil::Ciphertext));
        QVERIFY(addFile(*_mine, QStringLiteral("tag.bin"), large, Spoil::Tag));
        QVERIFY(addFile(*_mine, QStringLiteral("smalltag.txt"), 100, Spoil::Tag));
        QVERIFY(addFile(*_mine, QStringLiteral("tagalone.txt"), 1000, Spoil::TagAlone));
        QVERIFY(addFile(*_mine, QStringLiteral("cut.bin"), large, Spoil::Cut));
        QVERIFY(addFile(*_mine, QStringLiteral("unlisted.bin"), 1000, Spoil::Unlisted));
        _mine->storeMetadata();

        // A folder shared with nobody but another user: this account has no
        // key for its metadata.
        _others = std::make_unique<EncryptedFolder>(*_folder, Docs::makeIdentity(QStringLiteral("bob")), QStringLiteral("Others"));
        QVERIFY(_others->isValid());
        QVERIFY(addFile(*_others, QStringLiteral("theirs.bin"), 1000, Spoil::Nothing));
        _others->storeMetadata();
    }

    void cleanupTestCase()
    {
        _mine.reset();
        _others.reset();
        _folder.reset();
    }

    void aFileIsServedInPlainOnlyWhenItsTagMatches_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("served");
        QTest::addColumn<bool>("downloadError");
        QTest::newRow("a file of several pieces is served in plain") << QStringLiteral("good.bin") << true << false;
        QTest::newRow("a small file is served in plain") << QStringLiteral("small.txt") << true << false;
        QTest::newRow("an empty file is served empty") << QStringLiteral("empty.txt") << true << false;
        QTest::newRow("altered content fails its tag check") << QStringLiteral("ciphertext.bin") << false << true;
        QTest::newRow("an altered tag fails") << QStringLiteral("tag.bin") << false << true;
        QTest::newRow("an altered tag of a one-piece file fails") << QStringLiteral("smalltag.txt") << false << true;
        QTest::newRow("an altered tag arriving on its own fails") << QStringLiteral("tagalone.txt") << false << true;
        QTest::newRow("a body cut short fails") << QStringLiteral("cut.bin") << false << true;
        QTest::newRow("a file missing from the folder's metadata fails") << QStringLiteral("unlisted.bin") << false << false;
        QTest::newRow("a folder without a key for this account fails") << QStringLiteral("theirs.bin") << false << false;
    }

    void aFileIsServedInPlainOnlyWhenItsTagMatches()
    {
        QFETCH(QString, name);
        QFETCH(bool, served);
        QFETCH(bool, downloadError);
        const Hydrated file = _files.value(name);
        QVERIFY(!file.plainPath.isEmpty());
        const QStringList before = QDir(_folder->localPath(QFileInfo(file.plainPath).path())).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);

        auto job = makeJob(file);
        const QString requestId = job->requestId();
        QSignalSpy finished(job.get(), &HydrationJob::finished);
        job->start();
        Reader reader;
        QVERIFY(reader.connect(requestId));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
        QCOMPARE(job->status(), served ? HydrationJob::Success : HydrationJob::Error);
        QCOMPARE(job->errorString().isEmpty(), !downloadError);

        if (!served) {
            job->finalize(nullptr);
            SyncJournalFileRecord after;
            QVERIFY(_folder->journal->getFileRecord(file.plainPath, &after));
            QCOMPARE(int(after._type), int(ItemTypeVirtualFile));
        }
        job.reset();
        QTRY_VERIFY_WITH_TIMEOUT(reader.data.state() == QLocalSocket::UnconnectedState, 30000);
        reader.received += reader.data.readAll();

        if (served) {
            QCOMPARE(reader.received.size(), file.plain.size());
            QVERIFY(reader.received == file.plain);
        } else {
            // Whatever went out before the check is never the whole file, so
            // the reader cannot take it for one.
            QVERIFY2(reader.received.size() < file.plain.size() || file.plain.isEmpty(),
                qPrintable(QStringLiteral("%1 of %2 bytes").arg(reader.received.size()).arg(file.plain.size())));
            QCOMPARE(placeholderStillEmpty(file.plainPath), QString());
        }
        // No decrypted copy or partial file anywhere beside it, and the
        // request's sockets are gone with the job.
        QCOMPARE(QDir(_folder->localPath(QFileInfo(file.plainPath).path())).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), before);
        QVERIFY(!QFileInfo::exists(HydrationJob::serverName(requestId)));
        QVERIFY(!QFileInfo::exists(HydrationJob::serverName(requestId + QStringLiteral(":cancellation"))));
    }
};

QTEST_GUILESS_MAIN(TestHydrationJobEncrypted)
#include "tst_hydrationjobencrypted.moc"
