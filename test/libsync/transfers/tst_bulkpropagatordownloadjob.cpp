// Bulk placeholder creation in the Cloud Files mode, through the propagator,
// with a virtual-files backend that records its calls and a journal on disk.
// The program runs with FERNHOLD_TEST_CASE_PRESERVING set (read once per
// process), so that local name clashes are seen.

#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "common/utility.h"
#include "common/vfsoff.h"
#include "core/syncoptions.h"
#include "propagator/fernholdpropagator.h"
#include "transfers/standardtransferjobfactory.h"

#include "accountfixture.h"
#include "tempfiles.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace FHX;

namespace {

// Cloud Files as far as the bulk job reaches it: placeholders are made as
// empty files, every call is recorded, and failures can be asked for.
class RecordingCfVfs : public VfsOff
{
public:
    // Reporting the Cloud Files mode makes the propagator take the path for bulk placeholders,
    // while VfsOff still does the rest of the work on ordinary files.
    Mode mode() const override { return WindowsCfApi; }

    Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &items) override
    {
        QStringList files;
        for (const auto &item : items) {
            files.append(item->_file);
        }
        // One entry per call, noted before the failure check, so that a refused call is counted
        // too and a test can tell one call for three files from three calls.
        createCalls.append(files);
        if (!createError.isEmpty()) {
            // Leaves before the loop below, so a refused call creates no file at all.
            return createError;
        }
        for (const auto &item : items) {
            Fixtures::writeFile(QDir(localRoot).filePath(item->_file), QByteArray());
        }
        return {};
    }

    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(
        const QString &filePath, const SyncFileItem &item, const QString &replacesFile, UpdateMetadataTypes updateType) override
    {
        // With lockedFile left empty no item matches. Locked is an ordinary result and not an
        // error string, so the job has to handle it apart from a failed conversion.
        if (item._file == lockedFile) {
            return ConvertToPlaceholderResult::Locked;
        }
        return VfsOff::convertToPlaceholder(filePath, item, replacesFile, updateType);
    }

    // The items carry paths relative to the sync folder, so CfRun has to set its root before a
    // run.
    QString localRoot;
    QList<QStringList> createCalls;
    QString createError;
    QString lockedFile;
};

bool isReadOnly(const QString &path)
{
    struct stat info {};
    // Read-only means that none of the write bits for owner, group and others is set. Looking at
    // the mode, not trying to write, gives the same answer whichever user runs the test. A path
    // that cannot be looked at gives false.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && (info.st_mode & 0222) == 0;
}

// One propagator run over new virtual files.
class CfRun
{
public:
    CfRun()
        : _journal(_dbDir.filePath(QStringLiteral(".sync_journal.db")))
    {
        vfs->localRoot = _localDir.path();
        // The user name decides whose lock a file carries: a lock by alice is the user's own, one
        // by bob is foreign.
        AccountFixture::setUpAccount(account, {.davUser = QStringLiteral("alice")});
    }

    QString localPath(const QString &relative) const { return _localDir.filePath(relative); }
    SyncJournalDb &journal() { return _journal; }

    static SyncFileItemPtr virtualItem(const QString &file, const QString &permissions = QStringLiteral("WDNVR"))
    {
        auto item = SyncFileItemPtr::create();
        item->_file = file;
        item->_originalFile = file;
        item->_instruction = REZIR_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Down;
        item->_type = ItemTypeVirtualFile;
        item->_modtime = 1700000000;
        // The ETag and the file id are derived from the name, so each item has its own and a test
        // can work out what the journal should hold: a.txt gets the id "id-a.txt".
        item->_etag = "etag-" + file.toUtf8();
        item->_fileId = "id-" + file.toUtf8();
        item->_remotePerm = RemotePermissions::fromServerString(permissions,
            RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, QMap<QString, QString>());
        return item;
    }

    // Runs the items; true when the run finished.
    bool run(SyncFileItemVector items)
    {
        // The propagator is handed this set and is declared after it, so the set is still there
        // when the propagator is destroyed.
        QSet<QString> exclusions;
        FernholdPropagator propagator(account, _localDir.path(), QStringLiteral("/"), &_journal, exclusions);
        propagator.setTransferJobFactory(std::make_shared<StandardTransferJobFactory>());
        SyncOptions options;
        options._vfs = vfs;
        propagator.setSyncOptions(options);
        QObject::connect(&propagator, &FernholdPropagator::itemCompleted, &propagator,
            [this](const SyncFileItemPtr &item, ErrorCategory category) {
                // The status is copied as it stands at completion; the item itself is shared and
                // may change later. Repeated reports stay visible, because the list is only
                // appended to.
                completions.append({item->_file, SyncFileItem::Status(item->_status)});
                categories.append(category);
            });
        QSignalSpy finished(&propagator, &FernholdPropagator::finished);
        propagator.start(std::move(items));
        // The run may already have ended inside start. The count is checked first because wait
        // only sees signals sent from then on and would otherwise sit out its whole minute.
        const bool ended = finished.count() > 0 || finished.wait(60000);
        if (ended) {
            runStatus = finished.first().first().value<SyncFileItem::Status>();
        }
        return ended;
    }

    QSharedPointer<RecordingCfVfs> vfs = QSharedPointer<RecordingCfVfs>::create();
    AccountPtr account = AccountFixture::makeAccount();
    QList<QPair<QString, SyncFileItem::Status>> completions;
    QList<ErrorCategory> categories;
    SyncFileItem::Status runStatus = SyncFileItem::NoStatus;

private:
    QTemporaryDir _localDir;
    // The database has a folder of its own, so it never lies among the synced files. Members are
    // built in the order declared, so the folder must come before the journal that opens a file in
    // it.
    QTemporaryDir _dbDir;
    SyncJournalDb _journal;
};

} // namespace

class TestBulkPropagatorDownloadJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newVirtualFilesOfAFolderGetTheirPlaceholdersInOneCall()
    {
        CfRun run;
        QVERIFY(run.run({CfRun::virtualItem(QStringLiteral("a.txt")), CfRun::virtualItem(QStringLiteral("b.txt")),
            CfRun::virtualItem(QStringLiteral("c.txt"))}));
        // The outer list holds a single entry with all three names: one call, in the order of the
        // items.
        QCOMPARE(run.vfs->createCalls,
            (QList<QStringList>{{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}}));
        QCOMPARE(run.completions.size(), 3);
        for (const auto &completion : run.completions) {
            QCOMPARE(completion.second, SyncFileItem::Success);
            SyncJournalFileRecord record;
            QVERIFY(run.journal().getFileRecord(completion.first, &record));
            QCOMPARE(record._fileId, "id-" + completion.first.toUtf8());
        }
        QVERIFY(!run.categories.contains(ErrorCategory::Unspecified));
        QCOMPARE(run.runStatus, SyncFileItem::Success);
    }

    void aLocalNameClashStopsTheJobBeforeAnyPlaceholder()
    {
        CfRun run;
        QVERIFY(Fixtures::writeFile(run.localPath(QStringLiteral("B.txt")), "mine"));
        QVERIFY(run.run({CfRun::virtualItem(QStringLiteral("a.txt")), CfRun::virtualItem(QStringLiteral("b.txt"))}));
        QVERIFY(run.vfs->createCalls.isEmpty());
        // Only the clashing file is reported. The local B.txt stops b.txt, and a.txt, which has no
        // clash of its own, gets neither a placeholder nor a completion in this run.
        QCOMPARE(run.completions, (QList<QPair<QString, SyncFileItem::Status>>{{QStringLiteral("b.txt"), SyncFileItem::FileNameClash}}));
        QVERIFY(!QFileInfo::exists(run.localPath(QStringLiteral("a.txt"))));
    }

    void aFailedPlaceholderCallFailsEveryFileWithItsReason()
    {
        CfRun run;
        run.vfs->createError = QStringLiteral("provider gone");
        auto a = CfRun::virtualItem(QStringLiteral("a.txt"));
        auto b = CfRun::virtualItem(QStringLiteral("b.txt"));
        QVERIFY(run.run({a, b}));
        QCOMPARE(a->_status, SyncFileItem::NormalError);
        QCOMPARE(b->_status, SyncFileItem::NormalError);
        QCOMPARE(a->_errorString, QStringLiteral("provider gone"));
        QCOMPARE(run.completions.size(), 2);
        SyncJournalFileRecord record;
        QVERIFY(run.journal().getFileRecord(QStringLiteral("a.txt"), &record));
        // getFileRecord returns true when the lookup itself worked; whether a record was found
        // shows only in isValid. A failed file must leave none.
        QVERIFY(!record.isValid());
    }

    void aFileInUseIsReportedOnceAndTheJobEnds()
    {
        CfRun run;
        run.vfs->lockedFile = QStringLiteral("a.txt");
        auto a = CfRun::virtualItem(QStringLiteral("a.txt"));
        QVERIFY(run.run({a, CfRun::virtualItem(QStringLiteral("b.txt"))}));
        QCOMPARE(a->_status, SyncFileItem::SoftError);
        QCOMPARE(a->_errorString, QStringLiteral("The file a.txt is currently in use"));
        // Counts the exact pair of name and status, so a second report of the same file would fail
        // the test. That the job ends is shown by run returning true above.
        QCOMPARE(run.completions.count({QStringLiteral("a.txt"), SyncFileItem::SoftError}), 1);
    }

    void readOnlyFollowsTheLockAndThePermissions_data()
    {
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<QString>("lockOwner");
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("a writable file stays writable") << QStringLiteral("WDNVR") << QString() << false;
        QTest::newRow("a file without write permission becomes read-only") << QStringLiteral("DNVR") << QString() << true;
        // The permissions are the same as in the writable case, so only bob's lock can make the
        // difference. In the last row the lock belongs to alice, the account's own user, and
        // changes nothing.
        QTest::newRow("a file locked by another user becomes read-only") << QStringLiteral("WDNVR") << QStringLiteral("bob") << true;
        QTest::newRow("a file locked by the user keeps what its permissions say")
            << QStringLiteral("WDNVR") << QStringLiteral("alice") << false;
    }
    void readOnlyFollowsTheLockAndThePermissions()
    {
        QFETCH(QString, permissions);
        QFETCH(QString, lockOwner);
        QFETCH(bool, readOnly);
        CfRun run;
        auto item = CfRun::virtualItem(QStringLiteral("a.txt"), permissions);
        // An empty owner leaves the item's lock fields at their defaults, which stands for an
        // unlocked file.
        if (!lockOwner.isEmpty()) {
            item->_locked = SyncFileItemEnums::LockStatus::LockedItem;
            item->_lockOwnerId = lockOwner;
            item->_lockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;
        }
        QVERIFY(run.run({item}));
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(isReadOnly(run.localPath(QStringLiteral("a.txt"))), readOnly);
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("FERNHOLD_TEST_CASE_PRESERVING")) {
        // execv replaces this process with a fresh one that has the variable in its environment
        // from the start, so it is there whenever the setting is first read. The second pass finds
        // it set and skips this block. execv returns only when it fails, which is why an error
        // follows it.
        qputenv("FERNHOLD_TEST_CASE_PRESERVING", "1");
        ::execv("/proc/self/exe", argv);
        qCritical("could not start the test again with a case-preserving file system");
        return 1;
    }
    QCoreApplication app(argc, argv);
    // Makes sure that the setting took effect. Without it the clash between B.txt and b.txt would
    // go unseen and its test would fail for a misleading reason.
    if (!Utility::fsCasePreserving()) {
        qCritical("the file system does not count as case-preserving");
        return 1;
    }
    TestBulkPropagatorDownloadJob test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_bulkpropagatordownloadjob.moc"
