// What the file-details object tells of a local file in a sync folder, with
// the emulator over loopback HTTPS, a real journal and a real lock.

#include "filedetails/filedetails.h"
#include "filedetails/filetagmodel.h"

#include "filewindowsfixture.h"

#include "account/account.h"

#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>

using namespace FHX;
using namespace FileWindowsFixture;

// The tests share one server, one sync folder and its journal, and Qt Test runs them in the order
// they are declared. Changes therefore carry over: age() leaves new times on report.txt, and Plans
// keeps the files put into it. Each test makes its own FileDetails, so signal counts start from
// zero.
class TestFileDetails : public QObject
{
    Q_OBJECT

private:
    SharingFixture::Setup _setup;
    Folder *_folder = nullptr;

    QString path(const QString &name) const { return _folder->cleanPath() + QLatin1Char('/') + name; }

    // Sets the two times that the age text is drawn from, the one on disk and the one in the
    // journal. The file must already have a valid journal record; the record is read, changed in
    // one field and written back, so its id and the rest survive. On false the time on disk may
    // already have changed.
    bool setModified(const QString &name, const QDateTime &disk, qint64 journalTime)
    {
        QFile file(path(name));
        // setFileTime() needs an open file, and ReadWrite opens it without truncating, so the
        // content and its size stay as they were.
        if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(disk, QFileDevice::FileModificationTime)) {
            return false;
        }
        SyncJournalFileRecord record;
        if (!_folder->journalDb().getFileRecord(name, &record) || !record.isValid()) {
            return false;
        }
        record._modtime = journalTime;
        return bool(_folder->journalDb().setFileRecord(record));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(_setup.start(this));
        _folder = _setup.addFolder(QStringLiteral("docs"), QStringLiteral("/Docs"));
        QVERIFY(_folder);
        // 2560 bytes are 2.5 times 1024, which the size text is expected to round up to 3 KB.
        QVERIFY(syncedFile(_folder, QStringLiteral("report.txt"), QByteArray(2560, 'r'), "00000042"));
        QVERIFY(syncedFile(_folder, QStringLiteral("Plans"), {}, "00000043", ItemTypeDirectory));
    }

    void nameSizeAndIcon()
    {
        FileDetails details;
        details.setLocalPath(path(QStringLiteral("report.txt")));
        QCOMPARE(details.name(), QStringLiteral("report.txt"));
        // The sizes of the whole program in one convention: the one of its size texts.
        QCOMPARE(details.sizeString(), QStringLiteral("3 KB"));
        QCOMPARE(details.iconUrl(), QStringLiteral("image://tray-image-provider/:/fileicon") + path(QStringLiteral("report.txt")));
        QVERIFY(!details.isFolder());
        QVERIFY(details.sharingAvailable());
        QCOMPARE(details.lockExpireString(), QString());
    }

    // A folder is as large as the files below it, at any depth; the block
    // its directory entry takes on the disk is no size of the user's.
    void aFolderIsAsLargeAsWhatItHolds()
    {
        FileDetails details;
        details.setLocalPath(path(QStringLiteral("Plans")));
        QVERIFY(details.isFolder());
        QCOMPARE(details.sizeString(), QStringLiteral("0 B"));

        QVERIFY(syncedFile(_folder, QStringLiteral("Plans/Drafts"), {}, "00000045", ItemTypeDirectory));
        QVERIFY(syncedFile(_folder, QStringLiteral("Plans/one.txt"), QByteArray(1024, 'o'), "00000046"));
        // This file lies one level deeper. With it the sum is 1024 + 2048 = 3072 bytes, or 3 KB; a
        // count of the direct children alone would stop at 1 KB.
        QVERIFY(syncedFile(_folder, QStringLiteral("Plans/Drafts/two.txt"), QByteArray(2048, 't'), "00000047"));
        // Setting the same path again makes the object look at the folder anew, which is how the
        // added files get into the size.
        details.setLocalPath(path(QStringLiteral("Plans")));
        QCOMPARE(details.sizeString(), QStringLiteral("3 KB"));
    }

    void age_data()
    {
        QTest::addColumn<qint64>("diskAge");
        QTest::addColumn<qint64>("journalAge");
        QTest::addColumn<QString>("pattern");
        // Ages in seconds before now; the later of the two times counts. Each
        // lies far enough inside its step that the seconds the test itself
        // takes change no text.
        QTest::newRow("dated in the future") << qint64(-90) << qint64(4000) << QStringLiteral("^in the future$");
        // The pattern accepts 10 to 59 seconds, so a slow run still matches.
        QTest::newRow("under a minute in seconds") << qint64(10) << qint64(4000) << QStringLiteral("^[1-5][0-9] second\\(s\\) ago$");
        // The hour step begins at exactly 3600 seconds, so time lost in the test only moves the
        // age further into it. Taking the older journal time instead would give 2 hours.
        QTest::newRow("exactly an hour") << qint64(3600) << qint64(7200) << QStringLiteral("^1 hour\\(s\\) ago$");
        // The only row where the journal is newer: 120 seconds against 7200 on disk, so the text
        // must speak of 2 minutes and not of 2 hours.
        QTest::newRow("a later journal time wins") << qint64(7200) << qint64(120) << QStringLiteral("^2 minute\\(s\\) ago$");
        QTest::newRow("a month is thirty days") << qint64(31 * 86400) << qint64(40 * 86400) << QStringLiteral("^1 month\\(s\\) ago$");
        // 361 days are just past 360 and so make one year; counted in years of 365 days they would
        // not yet.
        QTest::newRow("a year is 360 days") << qint64(361 * 86400) << qint64(400 * 86400) << QStringLiteral("^1 year\\(s\\) ago$");
    }

    void age()
    {
        QFETCH(qint64, diskAge);
        QFETCH(qint64, journalAge);
        QFETCH(QString, pattern);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // Both times are derived from the same reading of the clock. A negative age lands in the
        // future: -90 puts the file 90 seconds ahead, enough to still be there when the text is
        // computed.
        QVERIFY(setModified(QStringLiteral("report.txt"), QDateTime::fromSecsSinceEpoch(now - diskAge), now - journalAge));
        FileDetails details;
        details.setLocalPath(path(QStringLiteral("report.txt")));
        const QString text = details.lastChangedString();
        QVERIFY2(QRegularExpression(pattern).match(text).hasMatch(), qPrintable(text));
    }

    void theLockTextCountsDownAfterARealLock()
    {
        QVERIFY(syncedFile(_folder, QStringLiteral("locked.txt"), "locked\n", "00000044"));
        // The file has to exist on the server as well, since the lock is taken there and the call
        // below reads the etag from the server's node.
        _setup.remote().writeFile(QStringLiteral("Docs/locked.txt"), "locked\n");
        // A lock that ends 70 seconds after it was taken: one whole minute at
        // first, none left once the text is computed again ten seconds on.
        _setup.server->state().options().lockTimeout = 70;
        // Watches from before the request, so that the success signal can't be missed.
        QSignalSpy locked(_setup.account.data(), &Account::lockFileSuccess);
        _setup.account->setLockFileState(QStringLiteral("/Docs/locked.txt"), _folder->remotePathTrailingSlash(), _folder->path(),
            QString::fromLatin1(_setup.remote().find(QStringLiteral("Docs/locked.txt"))->etag), &_folder->journalDb(), SyncFileItemEnums::LockStatus::LockedItem,
            SyncFileItemEnums::LockOwnerType::UserLock);
        QVERIFY(locked.wait(20000));

        FileDetails details;
        QSignalSpy changed(&details, &FileDetails::lockExpireStringChanged);
        details.setLocalPath(path(QStringLiteral("locked.txt")));
        // Minutes are cut, not rounded: just under 70 seconds give 1, and anything below 60 gives
        // 0. Alice is the display name the setup gives to the user alice.
        QCOMPARE(details.lockExpireString(), QStringLiteral("Locked by Alice - Expires in 1 minute(s)"));
        QTRY_COMPARE_WITH_TIMEOUT(details.lockExpireString(), QStringLiteral("Locked by Alice - Expires in 0 minute(s)"), 30000);
        // A lower bound only, because the number of refreshes before the text reaches 0 depends on
        // timing.
        QVERIFY(changed.count() >= 3);

        // Another file without a lock: no text, and no more counting.
        details.setLocalPath(path(QStringLiteral("report.txt")));
        QCOMPARE(details.lockExpireString(), QString());
        // Drops the signals caused by the change of path itself. The wait that follows is 500 ms
        // longer than one refresh interval, so a timer still running would fire within it and be
        // counted.
        changed.clear();
        QTest::qWait(FileDetails::lockRefreshIntervalMs + 500);
        QCOMPARE(changed.count(), 0);
    }

    void theTagsOfTheServerFile()
    {
        Emulator::FileNode *node = _setup.remote().writeFile(QStringLiteral("Docs/tagged.txt"), "tags\n");
        node->tags = {QStringLiteral("red"), QStringLiteral("green"), QStringLiteral("blue"), QStringLiteral("amber")};
        node->systemTags = {QStringLiteral("approved")};
        QVERIFY(syncedFile(_folder, QStringLiteral("tagged.txt"), "tags\n", "00000045"));

        FileDetails details;
        QSignalSpy tagModels(&details, &FileDetails::fileTagModelChanged);
        details.setLocalPath(path(QStringLiteral("tagged.txt")));
        QVERIFY(details.fileTagModel());
        QCOMPARE(details.fileTagModel()->serverRelativePath(), QStringLiteral("/Docs/tagged.txt"));
        // Four tags and one system tag make 5, so both kinds must be counted. They arrive from the
        // server after the model exists, hence the polling.
        QTRY_COMPARE_WITH_TIMEOUT(details.fileTagModel()->totalTags(), 5, 20000);

        // The same path again looks the file up again, with a new model.
        FileTagModel *first = details.fileTagModel();
        details.setLocalPath(path(QStringLiteral("tagged.txt")));
        QCOMPARE(tagModels.count(), 2);
        // The earlier pointer is only compared and never dereferenced, so the test asks nothing
        // about how long the old model lives.
        QVERIFY(details.fileTagModel() != first);
    }

    void aPlaceholderAsksForTheTagsOfTheServerName()
    {
        Folder *suffixFolder = _setup.addFolder(QStringLiteral("virtual"), QStringLiteral("/Virtual"), Vfs::WithSuffix);
        QVERIFY(suffixFolder);
        const QString suffix = suffixFolder->vfs().fileSuffix();
        // With an empty suffix the local and the server name would be the same, and the check at
        // the end would prove nothing.
        QVERIFY(!suffix.isEmpty());
        QVERIFY(syncedFile(suffixFolder, QStringLiteral("big.iso") + suffix, {}, "00000046", ItemTypeVirtualFile));
        FileDetails details;
        details.setLocalPath(suffixFolder->cleanPath() + QStringLiteral("/big.iso") + suffix);
        QVERIFY(details.fileTagModel());
        QCOMPARE(details.fileTagModel()->serverRelativePath(), QStringLiteral("/Virtual/big.iso"));
    }

    void viewsHearOfAnotherPathAndKind()
    {
        FileDetails details;
        QSignalSpy paths(&details, &FileDetails::localPathChanged);
        QSignalSpy kinds(&details, &FileDetails::isFolderChanged);
        details.setLocalPath(path(QStringLiteral("report.txt")));
        QCOMPARE(paths.count(), 1);
        // A fresh object already reports no folder, so a plain file changes the path but not the
        // kind. The signal comes only when Plans turns the answer around.
        QCOMPARE(kinds.count(), 0);
        details.setLocalPath(path(QStringLiteral("Plans")));
        QCOMPARE(paths.count(), 2);
        QCOMPARE(kinds.count(), 1);
        QVERIFY(details.isFolder());
        details.setLocalPath(path(QStringLiteral("Plans")));
        // The same path again is silent here, although theTagsOfTheServerFile() shows that it
        // still brings a new tag model.
        QCOMPARE(paths.count(), 2);
        QCOMPARE(kinds.count(), 1);
    }

    void aFileOutsideTheFoldersKeepsItsPlace()
    {
        QTemporaryDir outside;
        FileDetails details;
        QSignalSpy changed(&details, &FileDetails::fileChanged);
        details.setLocalPath(outside.filePath(QStringLiteral("x.txt")));
        // A path outside the sync folders must not be announced as a new file, and no tag model is
        // made, as there is no server path to ask for.
        QCOMPARE(changed.count(), 0);
        QVERIFY(!details.fileTagModel());
    }
};

QTEST_MAIN(TestFileDetails)
#include "tst_filedetails.moc"
