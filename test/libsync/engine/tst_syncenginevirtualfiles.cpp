/*
 * Checks what two static steps of the sync engine do to a folder when virtual files are switched
 * on or off. Each test builds a temporary sync folder, fills its journal from a compact line of
 * text and calls the step with a recording backend in place of a real one. The results are then
 * read from three places: the calls the backend noted, the journal records and the tree on disk. A
 * last test runs real syncs around a wipe and counts the server listings. The journal has to be
 * open and filled before the step runs, because the step works from its records.
 */
#include "enginefixture.h"

#include "common/vfsoff.h"
#include "config/configfile.h"
#include "logcapture.h"
#include "journalrecords.h"

#include <QtTest/QtTest>

using namespace FHX;
using JournalRecords::recordsOf;
using JournalRecords::sortedWords;
using namespace EngineFixture;

namespace {

// A virtual-files backend that records what it is asked, refuses to convert
// one file, and takes the files it is told for dehydrated placeholders.
class RecordingVfs : public VfsOff
{
public:
    // The root is expected to end in "/", because its length alone is used to cut absolute paths
    // down to relative ones.
    explicit RecordingVfs(const QString &localRoot)
        : _localRoot(localRoot)
    {
    }

    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(
        const QString &filePath, const SyncFileItem &item, const QString &replacesFile, UpdateMetadataTypes updateType) override
    {
        // With the root "/tmp/x/" (7 characters), "/tmp/x/A/a.txt" becomes "A/a.txt", the form the
        // test rows use. The path is noted before the refusal below, so a refused file still
        // counts as asked for.
        const QString relative = filePath.mid(_localRoot.size());
        converted.append(relative);
        // A conversion in place means an empty item, a file that replaces itself and an update of
        // all metadata. Deviations are collected instead of asserted here, so the test can compare
        // the whole list after the call.
        if (!item.isEmpty() || replacesFile != filePath || updateType != AllMetadata) {
            unexpectedArguments.append(relative);
        }
        // While `refused` is empty, this can match only the root itself, whose relative path is
        // empty.
        if (relative == refused) {
            return QStringLiteral("the placeholder could not be written");
        }
        return ConvertToPlaceholderResult::Ok;
    }

    // The answer depends only on the list the test filled, not on the file's content or existence,
    // so a row can name a placeholder that is missing from disk.
    bool isDehydratedPlaceholder(const QString &filePath) override { return dehydrated.contains(filePath.mid(_localRoot.size())); }

    QStringList converted;
    QStringList unexpectedArguments;
    QString refused;
    QStringList dehydrated;

private:
    QString _localRoot;
};

// Journal records from a line of text: "path:type" with the type's number
// (0 file, 2 folder, 4 virtual file, 5 virtual file being hydrated, 7
// virtual folder).
void record(SyncJournalDb &journal, const QString &records)
{
    // Skipping empty parts makes an empty line give no records at all, which the empty journal
    // rows rely on.
    for (const QString &entry : records.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // "A/v.txt:4" gives the path "A/v.txt" and type 4. Paths in the rows must therefore hold
        // neither a space nor a colon, and each entry needs its number.
        const auto parts = entry.split(QLatin1Char(':'));
        SyncJournalFileRecord rec;
        rec._path = parts[0].toUtf8();
        rec._type = static_cast<ItemType>(parts[1].toInt());
        // The ETag is derived from the path, so it is never "_invalid_" at the start, and finding
        // that value after a wipe proves that the wipe wrote it.
        rec._etag = "etag-of-" + rec._path;
        rec._fileId = "id-of-" + rec._path;
        rec._modtime = DiscoveryFixture::baseTime;
        rec._remotePerm = RemotePermissions::fromServerString(
            QStringLiteral("RGDNVW"), RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, QMap<QString, QString>());
        // A failed QVERIFY leaves only this helper. The test is marked as failed, but its caller
        // carries on with the records stored so far.
        QVERIFY(journal.setFileRecord(rec));
    }
    journal.commit(QStringLiteral("test"));
}

} // namespace

// Qt Test calls initTestCase first and then each private slot, once per row where a slot of the
// same name with "_data" exists.
class TestSyncEngineVirtualFiles : public QObject
{
    Q_OBJECT

private:
    // The directory is removed together with the test object, so it lasts for all tests.
    QTemporaryDir _configDir;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_configDir.isValid());
        ConfigFile::setConfDir(_configDir.path());
    }

    // Turning virtual files on converts every file and folder the journal
    // knows, in place, and changes no record.
    void switchToVirtualFiles_data()
    {
        QTest::addColumn<QString>("records");
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("expectedConverted");

        QTest::newRow("every file and folder of the journal is converted")
            << QStringLiteral("A:2 A/a.txt:0 b.txt:0") << QString() << QStringLiteral("A A/a.txt b.txt");
        // Both lists, the one at the root and the one inside a folder, are in the journal but
        // missing from the expected conversions.
        QTest::newRow("the user's exclude lists are left as they are")
            << QStringLiteral(".sync-exclude.lst:0 A:2 A/exclude.lst:0 A/a.txt:0") << QString() << QStringLiteral("A A/a.txt");
        // "A/a.txt" stays in the expected list because the backend notes a path before it refuses
        // it. "A/b.txt" and "c.txt" after it show that the loop went on.
        QTest::newRow("a file the backend cannot convert does not stop the others")
            << QStringLiteral("A:2 A/a.txt:0 A/b.txt:0 c.txt:0") << QStringLiteral("A/a.txt")
            << QStringLiteral("A A/a.txt A/b.txt c.txt");
        QTest::newRow("an empty journal converts nothing") << QString() << QString() << QString();
    }

    void switchToVirtualFiles()
    {
        QFETCH(QString, records);
        QFETCH(QString, refused);
        QFETCH(QString, expectedConverted);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        QVERIFY(folder.journal->open());
        record(*folder.journal, records);
        // The snapshot is taken after the records are stored and before the conversion, so the
        // final comparison covers just what the conversion did.
        const QStringList before = recordsOf(*folder.journal);
        RecordingVfs vfs(folder.localRoot);
        vfs.refused = refused;

        // The capture has to exist before the call, since the refusal is visible only as a log
        // message.
        Fixtures::LogCapture log;
        SyncEngine::switchToVirtualFiles(folder.localRoot, *folder.journal, vfs);

        // The recorded calls are compared as they came, without sorting them first, so the order
        // of the conversions counts too.
        QCOMPARE(vfs.converted, sortedWords(expectedConverted));
        QCOMPARE(vfs.unexpectedArguments, QStringList());
        QCOMPARE(log.matching(QStringLiteral("Could not convert file to placeholder")).size(), refused.isEmpty() ? 0 : 1);
        if (!refused.isEmpty()) {
            QVERIFY(log.matching(QStringLiteral("Could not convert file to placeholder")).first().contains(
                QStringLiteral("the placeholder could not be written")));
        }
        QCOMPARE(recordsOf(*folder.journal), before);
    }

    // Turning virtual files off drops every virtual record and the
    // placeholders that hold no content, keeps what does, and has the next
    // run list the whole server again.
    void wipeVirtualFiles_data()
    {
        QTest::addColumn<QString>("records");
        QTest::addColumn<QString>("onDisk");
        QTest::addColumn<QString>("dehydrated");
        QTest::addColumn<QString>("expectedRecords");
        QTest::addColumn<QString>("expectedOnDisk");

        QTest::newRow("a dehydrated placeholder loses its file and its record")
            << QStringLiteral("A:2 A/v.txt:4") << QStringLiteral("A/ A/v.txt") << QStringLiteral("A/v.txt")
            << QStringLiteral("A:2") << QStringLiteral("A/");
        QTest::newRow("a hydrated virtual file stays on disk without a record")
            << QStringLiteral("A:2 A/h.txt:4") << QStringLiteral("A/ A/h.txt=content") << QString() << QStringLiteral("A:2")
            << QStringLiteral("A/ A/h.txt=content");
        QTest::newRow("a plain file keeps its file and its record")
            << QStringLiteral("A:2 A/p.txt:0") << QStringLiteral("A/ A/p.txt=plain") << QString()
            << QStringLiteral("A:2 A/p.txt:0") << QStringLiteral("A/ A/p.txt=plain");
        // The row leaves the dehydrated list empty, so the backend denies that "d.txt" is a
        // placeholder. Its file therefore stays although record type 5 goes.
        QTest::newRow("a file being hydrated loses its record, its content stays")
            << QStringLiteral("d.txt:5") << QStringLiteral("d.txt=partly") << QString() << QString() << QStringLiteral("d.txt=partly");
        // Only the folder's own record goes: "V:7" disappears while "V/p.txt:0" below it remains.
        QTest::newRow("a virtual folder loses its record and stays on disk")
            << QStringLiteral("V:7 V/p.txt:0") << QStringLiteral("V/ V/p.txt=plain") << QString()
            << QStringLiteral("V/p.txt:0") << QStringLiteral("V/ V/p.txt=plain");
        // The backend calls "A/gone.txt" dehydrated although it is not on disk, so the wipe meets
        // a file it cannot find and must still drop the record.
        QTest::newRow("a placeholder already gone from disk only loses its record")
            << QStringLiteral("A:2 A/gone.txt:4") << QStringLiteral("A/") << QStringLiteral("A/gone.txt") << QStringLiteral("A:2")
            << QStringLiteral("A/");
        QTest::newRow("dehydrated, hydrated and plain files side by side")
            << QStringLiteral("A:2 A/h.txt:4 A/p.txt:0 A/v.txt:4") << QStringLiteral("A/ A/h.txt=content A/p.txt=plain A/v.txt")
            << QStringLiteral("A/v.txt") << QStringLiteral("A:2 A/p.txt:0") << QStringLiteral("A/ A/h.txt=content A/p.txt=plain");
        QTest::newRow("an empty journal only has the server listed again")
            << QString() << QString() << QString() << QString() << QString();
    }

    void wipeVirtualFiles()
    {
        QFETCH(QString, records);
        QFETCH(QString, onDisk);
        QFETCH(QString, dehydrated);
        QFETCH(QString, expectedRecords);
        QFETCH(QString, expectedOnDisk);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        QVERIFY(folder.journal->open());
        record(*folder.journal, records);
        folder.changeLocal(onDisk);
        RecordingVfs vfs(folder.localRoot);
        vfs.dehydrated = sortedWords(dehydrated);

        SyncEngine::wipeVirtualFiles(folder.localRoot, *folder.journal, vfs);

        QCOMPARE(recordsOf(*folder.journal), sortedWords(expectedRecords));
        QCOMPARE(folder.localTree(), entries(expectedOnDisk));
        // Every folder record lost its ETag, so the next run lists it again.
        folder.journal->getFilesBelowPath(QByteArray(), [](const SyncJournalFileRecord &rec) {
            // A failed comparison here returns from the lambda only, so the walk continues with
            // the next record. Rows that end without a plain folder record, such as "d.txt:5",
            // check nothing in this loop.
            if (rec._type == ItemTypeDirectory) {
                QCOMPARE(rec._etag, QByteArray("_invalid_"));
            }
        });
        QVERIFY(vfs.converted.isEmpty());
    }

    // After a wipe the next run reads every server folder, not only those
    // whose ETag changed.
    void theRunAfterAWipeListsTheWholeServer()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        const QString tree = QStringLiteral("A/ A/a.txt=aa B/ B/C/ B/C/c.txt=cc");
        // A successful run on an already matching tree comes first, so the listings counted next
        // are those of a settled folder.
        folder.synced(tree);
        QVERIFY(folder.sync().success);

        folder.server().state().resetPropfindCount();
        QVERIFY(folder.sync().success);
        const int quietListings = folder.server().state().propfindCount();

        // Nothing is marked as dehydrated, so the wipe has no file to delete and the tree must
        // come out unchanged on both sides.
        RecordingVfs vfs(folder.localRoot);
        SyncEngine::wipeVirtualFiles(folder.localRoot, *folder.journal, vfs);
        folder.server().state().resetPropfindCount();
        const auto run = folder.sync();
        // The four are the root, "A", "B" and "B/C".
        QVERIFY(run.success);
        // The root and the three folders below it.
        QCOMPARE(folder.server().state().propfindCount(), 4);
        // Without this check the count of four would prove nothing, as an ordinary run might list
        // every folder as well.
        QVERIFY(quietListings < 4);
        QCOMPARE(folder.localTree(), entries(tree));
        QCOMPARE(folder.remoteTree(), entries(tree));
    }
};

// Supplies main() with an event loop but no GUI. The moc file is included after it because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestSyncEngineVirtualFiles)
#include "tst_syncenginevirtualfiles.moc"
