/*
 * Checks how sync items are classified, ordered, built from server properties and exchanged with
 * the journal. Most tests come in pairs: a slot ending in _data fills a table, and the slot it is
 * named after runs once per row, reading inputs with QFETCH and comparing results with the
 * expected column through QTEST. Items built by fromProperties are flattened to text by describe
 * before the comparison. Journal tests turn an item into a record and back, in one case through a
 * real database file. Files live in one temporary directory shared by the whole test object, and
 * several tests depend on certain names being absent from it.
 */
#include "common/syncjournaldb.h"
#include "core/syncfileitem.h"
#include "logcapture.h"
#include "tempfiles.h"

#include <QtCore/QDateTime>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <algorithm>

#include <sys/stat.h>

using namespace FHX;

using Properties = QMap<QString, QString>;
using EncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus;

namespace {

// The fields a row of fromProperties looks at, as text, so a row names only
// what it is about.
QMap<QString, QString> describe(const SyncFileItem &item)
{
    // Enums are written as their numbers, so a row expects "2" or "3" and renumbering an enum
    // breaks rows. Two entries fold a pair of fields together: livePhoto gives the other file's
    // name only while the flag is set, and quota joins used and available bytes, so an unset quota
    // reads "-1/-1".
    return {
        {QStringLiteral("file"), item._file},
        {QStringLiteral("originalFile"), item._originalFile},
        {QStringLiteral("type"), QString::number(item._type)},
        {QStringLiteral("size"), QString::number(item._size)},
        {QStringLiteral("fileId"), QString::fromUtf8(item._fileId)},
        {QStringLiteral("perm"), item._remotePerm.toString()},
        {QStringLiteral("permNull"), item._remotePerm.isNull() ? QStringLiteral("yes") : QStringLiteral("no")},
        {QStringLiteral("isShared"), item._isShared ? QStringLiteral("yes") : QStringLiteral("no")},
        {QStringLiteral("encryption"), QString::number(static_cast<int>(item._e2eEncryptionStatus))},
        {QStringLiteral("encryptionRemote"), QString::number(static_cast<int>(item._e2eEncryptionStatusRemote))},
        {QStringLiteral("locked"), QString::number(static_cast<int>(item._locked))},
        {QStringLiteral("lockOwnerId"), item._lockOwnerId},
        {QStringLiteral("lockOwnerDisplayName"), item._lockOwnerDisplayName},
        {QStringLiteral("lockEditorApp"), item._lockEditorApp},
        {QStringLiteral("lockOwnerType"), QString::number(static_cast<int>(item._lockOwnerType))},
        {QStringLiteral("lockTime"), QString::number(item._lockTime)},
        {QStringLiteral("lockTimeout"), QString::number(item._lockTimeout)},
        {QStringLiteral("lockToken"), item._lockToken},
        {QStringLiteral("modtime"), QString::number(item._modtime)},
        {QStringLiteral("etag"), QString::fromUtf8(item._etag)},
        {QStringLiteral("checksum"), QString::fromUtf8(item._checksumHeader)},
        {QStringLiteral("livePhoto"), item._isLivePhoto ? item._livePhotoFile : QStringLiteral("no")},
        {QStringLiteral("quota"), QStringLiteral("%1/%2").arg(item._folderQuota.bytesUsed).arg(item._folderQuota.bytesAvailable)},
        {QStringLiteral("direction"), QString::number(item._direction)},
        {QStringLiteral("instruction"), QString::number(item._instruction)},
    };
}

// Without a second argument the rename target stays a null string, which makes the item count as
// not renamed: destination() then falls back to the file.
SyncFileItem itemAt(const QString &file, const QString &renameTarget = QString())
{
    SyncFileItem item;
    item._file = file;
    item._renameTarget = renameTarget;
    return item;
}

// An item with every field the journal keeps set to a value other than its default.
SyncFileItem fullItem()
{
    // Values are picked so that a loss on the way through the journal shows up. Path and rename
    // target differ, the two quota numbers differ, and the status fields are away from their zero
    // values.
    SyncFileItem item;
    item._file = QStringLiteral("old/name.txt");
    // The non-ASCII letter makes the round trip cover the encoding of paths as well; the live
    // photo name below does the same for a plain text field.
    item._renameTarget = QStringLiteral("new/näme.txt");
    item._type = ItemTypeFile;
    // Survives into the record only when the local file can't be queried, which is why the round
    // trip passes a path that does not exist.
    item._inode = 4711;
    item._modtime = 1727864430;
    item._etag = "etag-1";
    item._fileId = "00000042ocabc";
    // Needs more than 32 bits: cut to 32 it would come back as 705032704.
    item._size = 5000000000;
    item._remotePerm = RemotePermissions::fromDbValue("WDNVRS");
    item._ignoredChildrenRemote = true;
    item._checksumHeader = "SHA1:da39a3ee5e6b4b0d3255bfef95601890afd80709";
    item._encryptedFileName = QStringLiteral("new/0123abcd");
    // Set for the local side alone. The remote status keeps its default here, and the round trip
    // shows that it is filled from the same stored value.
    item._e2eEncryptionStatus = EncryptionStatus::EncryptedMigratedV1_2;
    item._locked = SyncFileItemEnums::LockStatus::LockedItem;
    item._lockOwnerId = QStringLiteral("alice");
    item._lockOwnerDisplayName = QStringLiteral("Alice A.");
    item._lockOwnerType = SyncFileItemEnums::LockOwnerType::TokenLock;
    item._lockEditorApp = QStringLiteral("office");
    item._lockTime = 1727860000;
    item._lockTimeout = 1800;
    item._lockToken = QStringLiteral("token-1");
    item._isShared = true;
    // In milliseconds, unlike the modification time above, which holds the same moment in seconds.
    item._lastShareStateFetchedTimestamp = 1727864430123;
    item._sharedByMe = true;
    item._isLivePhoto = true;
    item._livePhotoFile = QStringLiteral("new/näme.mov");
    item._folderQuota = {123, 456};
    return item;
}

} // namespace

// Qt Test calls the private slots in the order they are declared, on a single object, so members
// keep their state from one test to the next.
class TestSyncFileItem : public QObject
{
    Q_OBJECT

private:
    // Made once and deleted together with the test object, so a file written by one test is still
    // there for later ones. The names "missing", "gone.txt" and "not-there" must not be created
    // here, because tests use them as files that can't be found.
    QTemporaryDir _dir;

private Q_SLOTS:
    // The two tabs have a column each because they are not opposites: an item may show in both or
    // in neither. Status and instruction travel as int and are cast back in predicates().
    void predicates_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<bool>("hasError");
        QTest::addColumn<bool>("issues");
        QTest::addColumn<bool>("protocol");

        QTest::newRow("a new item is no error and goes to the protocol")
            << int(SyncFileItem::NoStatus) << int(REZIR_INSTRUCTION_NONE) << QString() << false << false << true;
        // The text alone makes the error here, since the status says Success. It also moves the
        // item from the protocol to the issues.
        QTest::newRow("success with an error text is an error")
            << int(SyncFileItem::Success) << int(REZIR_INSTRUCTION_SYNC) << QStringLiteral("oops") << true << true << false;
        QTest::newRow("a soft error is an issue")
            << int(SyncFileItem::SoftError) << int(REZIR_INSTRUCTION_SYNC) << QString() << true << true << false;
        QTest::newRow("a fatal error is an issue")
            << int(SyncFileItem::FatalError) << int(REZIR_INSTRUCTION_NEW) << QString() << true << true << false;
        // Compare with the resolved conflict further down: the instruction is the same and only
        // the status differs, so the status decides whether the conflict is still an issue.
        QTest::newRow("a conflict is an issue without being an error")
            << int(SyncFileItem::Conflict) << int(REZIR_INSTRUCTION_CONFLICT) << QString() << false << true << false;
        // The one row where both tabs are true. The error text brings the item into the issues,
        // yet unlike the Success row with a text it stays in the protocol.
        QTest::newRow("a restoration with an error text shows in both tabs")
            << int(SyncFileItem::Restoration) << int(REZIR_INSTRUCTION_SYNC) << QStringLiteral("restored") << true << true << true;
        QTest::newRow("a resolved conflict shows in neither tab")
            << int(SyncFileItem::Success) << int(REZIR_INSTRUCTION_CONFLICT) << QString() << false << false << false;
        QTest::newRow("an ignored file is no error")
            << int(SyncFileItem::FileIgnored) << int(REZIR_INSTRUCTION_IGNORE) << QString() << false << false << true;
    }

    // Sets just the three fields the table varies and leaves the rest at their defaults, so a
    // predicate that began to depend on another field would be tested with that field's default.
    void predicates()
    {
        QFETCH(int, status);
        QFETCH(int, instruction);
        QFETCH(QString, errorString);

        SyncFileItem item;
        item._status = static_cast<SyncFileItem::Status>(status);
        item._instruction = static_cast<SyncInstructions>(instruction);
        item._errorString = errorString;

        // QTEST compares with the named column of the current row and leaves the function on a
        // mismatch, so the later predicates are not reported for a row that fails here.
        QTEST(item.hasErrorStatus(), "hasError");
        QTEST(item.showInIssuesTab(), "issues");
        QTEST(item.showInProtocolTab(), "protocol");
    }

    // Pins the starting values that other tests build on, then changes single fields of a second
    // item to see the matching predicate flip.
    void newItemDefaults()
    {
        const SyncFileItem item;
        QVERIFY(item.isEmpty());
        QVERIFY(!item.isDirectory());
        QVERIFY(!item.isEncrypted());
        QCOMPARE(item.destination(), QString());
        QCOMPARE(item._type, ItemTypeSkip);
        QCOMPARE(item._status, SyncFileItem::NoStatus);
        QCOMPARE(item._direction, SyncFileItem::None);
        QCOMPARE(item._affectedItems, 1u);
        // -1 rather than 0 keeps an unknown quota apart from one with nothing used; fromProperties
        // must leave the same pair when the server sends no usable quota.
        QCOMPARE(item._folderQuota.bytesUsed, -1);
        QCOMPARE(item._folderQuota.bytesAvailable, -1);

        // Every status value fits its field and reads back unchanged.
        SyncFileItem changed;
        // Runs by number from NoStatus to Success, so it covers the enum only as long as these are
        // its lowest and highest values. A status placed after Success would have to become the
        // new end of the loop.
        for (int status = SyncFileItem::NoStatus; status <= SyncFileItem::Success; ++status) {
            changed._status = static_cast<SyncFileItem::Status>(status);
            QCOMPARE(int(changed._status), status);
        }
        // The virtual kind has to count as a directory too, so a test against ItemTypeDirectory
        // alone would not be enough in isDirectory().
        changed._type = ItemTypeVirtualDirectory;
        QVERIFY(changed.isDirectory());
        changed._e2eEncryptionStatus = EncryptionStatus::Encrypted;
        QVERIFY(changed.isEncrypted());
        // Looks the name up in Qt's meta-object data, which works only while the enum is
        // registered there; valueToKey returns null for a value it does not know.
        QCOMPARE(QMetaEnum::fromType<SyncFileItem::Status>().valueToKey(SyncFileItem::BlacklistedError), "BlacklistedError");
    }

    void destinationPrefersTheRenameTarget()
    {
        QCOMPARE(itemAt(QStringLiteral("a/b")).destination(), QStringLiteral("a/b"));
        QCOMPARE(itemAt(QStringLiteral("a/b"), QStringLiteral("c/d")).destination(), QStringLiteral("c/d"));
    }

    // Each row compares one pair in one direction. Char literals are converted from UTF-8 to
    // QString when they are streamed into the row, which the "ä" row relies on.
    void ordering_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<bool>("less");

        QTest::newRow("a directory sorts before its contents") << "foo" << "foo/bar" << true;
        QTest::newRow("contents sort after their directory") << "foo/bar" << "foo" << false;
        // Plain character order would say the opposite, as '-' is 0x2D and '/' is 0x2F. The slash
        // has to be ranked lowest, or "foo-bar" would land between "foo" and "foo/bar".
        QTest::newRow("a slash sorts before every other character") << "foo/bar" << "foo-bar" << true;
        QTest::newRow("a slash sorts before a space") << "foo/bar" << "foo bar" << true;
        QTest::newRow("another character sorts after a slash") << "foo-bar" << "foo/bar" << false;
        // std::sort needs a strict order: an item that compared less than its equal would make the
        // sort undefined.
        QTest::newRow("equal paths are not less") << "foo" << "foo" << false;
        QTest::newRow("empty paths are not less") << "" << "" << false;
        QTest::newRow("the empty path sorts first") << "" << "a" << true;
        // Code units are compared without regard to case or locale: 'B' is 0x42 and 'a' is 0x61.
        QTest::newRow("upper case sorts before lower case") << "B" << "a" << true;
        // The shared prefix is "a/", and the first difference is 'c' against 'b'. That settles it,
        // so the smaller depth of "a/c" doesn't matter.
        QTest::newRow("code-unit order past the common prefix") << "a/c" << "a/b/d" << false;
        // U+00E4 is greater than 'z' at U+007A, whereas a locale-aware comparison would usually
        // put "ä" next to "a".
        QTest::newRow("non-ASCII after ASCII") << "ä" << "z" << false;
    }

    // Neither item has a rename target, so the paths compared are the plain file names.
    void ordering()
    {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QTEST(itemAt(left) < itemAt(right), "less");
    }

    // Both pairs are chosen so that comparing the old names gives the wrong answer: "z" would come
    // after "a/y", and "a" would come before "b".
    void orderingUsesTheDestination()
    {
        // Renamed items sort where they end up.
        QVERIFY(itemAt(QStringLiteral("z"), QStringLiteral("a/x")) < itemAt(QStringLiteral("a/y")));
        QVERIFY(!(itemAt(QStringLiteral("a"), QStringLiteral("z")) < itemAt(QStringLiteral("b"))));
    }

    // Runs the order through a real sort, where pairwise answers must also fit together. A plain
    // string sort would give B, a, a-b, a/b, a/b/d, a/c and so split "a" from its contents.
    void sortingPutsEveryDirectoryRightBeforeItsContents()
    {
        SyncFileItemVector items;
        for (const char *path : {"a-b", "a", "a/c", "a/b/d", "B", "a/b"}) {
            auto item = SyncFileItemPtr::create();
            item->_file = QString::fromUtf8(path);
            items.append(item);
        }
        // The vector holds shared pointers, so the comparison has to dereference them; comparing
        // the pointers themselves would sort by address.
        std::sort(items.begin(), items.end(), [](const SyncFileItemPtr &a, const SyncFileItemPtr &b) { return *a < *b; });

        QStringList sorted;
        for (const auto &item : std::as_const(items)) {
            sorted.append(item->_file);
        }
        QCOMPARE(sorted, QStringList({"B", "a", "a/b", "a/b/d", "a/c", "a-b"}));
    }

    // Expected maps use the keys of describe() and may leave out whatever the row is not about;
    // fields that are not named go unchecked.
    void fromProperties_data()
    {
        QTest::addColumn<Properties>("properties");
        QTest::addColumn<Properties>("expected");

        // A size is sent on purpose, to show that it is dropped for directories.
        QTest::newRow("a collection is a directory whose size stays 0")
            << Properties{{"resourcetype", "<d:collection/>"}, {"size", "123"}}
            << Properties{{"type", "2"}, {"size", "0"}};
        // The size is larger than 32 bits can hold. Both path entries come from the fixed path
        // that fromProperties() passes in, not from a property.
        QTest::newRow("anything else is a file with its size")
            << Properties{{"resourcetype", ""}, {"size", "5000000000"}}
            << Properties{{"type", "0"}, {"size", "5000000000"}, {"file", "dir/file.txt"}, {"originalFile", "dir/file.txt"}};
        QTest::newRow("the collection test is case-sensitive")
            << Properties{{"resourcetype", "<d:Collection/>"}}
            << Properties{{"type", "0"}};
        // The whole text must be a number; reading the leading digits would give 12.
        QTest::newRow("a size that does not parse is 0")
            << Properties{{"size", "12abc"}}
            << Properties{{"size", "0"}};
        QTest::newRow("no properties leave the defaults")
            << Properties{}
            << Properties{{"type", "0"}, {"permNull", "yes"}, {"isShared", "no"}, {"encryption", "0"}, {"locked", "0"},
                   {"modtime", "0"}, {"etag", ""}, {"checksum", ""}, {"livePhoto", "no"}, {"quota", "-1/-1"},
                   {"direction", "0"}, {"instruction", "0"}};
        QTest::newRow("the file id is taken as it is")
            << Properties{{"id", "00000042ocabc"}}
            << Properties{{"fileId", "00000042ocabc"}};
        // The share types alone create a permission set holding just "S", so the permissions are
        // no longer null even though the server sent none.
        QTest::newRow("share types without permissions make a shared item")
            << Properties{{"share-types", "<oc:share-type>0</oc:share-type>"}}
            << Properties{{"permNull", "no"}, {"perm", "S"}, {"isShared", "yes"}};
        QTest::newRow("permissions are read with the server's letters")
            << Properties{{"permissions", "WDNV"}}
            << Properties{{"perm", "WDNV"}, {"isShared", "no"}};
        // Only the flag is compared, which leaves open in what order toString() writes the
        // letters.
        QTest::newRow("the shared letter of the permissions makes a shared item")
            << Properties{{"permissions", "SRWDNV"}}
            << Properties{{"isShared", "yes"}};
        // This 3 is a number of the item's own enum, which describe() prints. The journal numbers
        // its statuses separately, as encryptionThroughTheRecord_data() pins.
        QTest::newRow("an encrypted item is encrypted on both sides")
            << Properties{{"is-encrypted", "1"}}
            << Properties{{"encryption", "3"}, {"encryptionRemote", "3"}};
        QTest::newRow("is-encrypted must be exactly 1")
            << Properties{{"is-encrypted", "true"}}
            << Properties{{"encryption", "0"}, {"encryptionRemote", "0"}};
        // The text values differ from each other, as do the numbers for time and timeout, so two
        // properties mixed up while reading would show.
        QTest::newRow("a lock is read whole")
            << Properties{{"lock", "1"}, {"lock-owner-displayname", "Alice A."}, {"lock-owner", "alice"},
                   {"lock-owner-editor", "office"}, {"lock-owner-type", "2"}, {"lock-time", "1727860000"},
                   {"lock-timeout", "1800"}, {"lock-token", "token-1"}}
            << Properties{{"locked", "1"}, {"lockOwnerDisplayName", "Alice A."}, {"lockOwnerId", "alice"},
                   {"lockEditorApp", "office"}, {"lockOwnerType", "2"}, {"lockTime", "1727860000"},
                   {"lockTimeout", "1800"}, {"lockToken", "token-1"}};
        // "-5" is a number but comes out as 0 like the unreadable texts, so a negative time does
        // not reach the item.
        QTest::newRow("lock numbers that do not parse are 0")
            << Properties{{"lock", "0"}, {"lock-owner-type", "app"}, {"lock-time", "-5"}, {"lock-timeout", "x"}}
            << Properties{{"locked", "0"}, {"lockOwnerType", "0"}, {"lockTime", "0"}, {"lockTimeout", "0"}};
        QTest::newRow("a date in GMT")
            << Properties{{"getlastmodified", "Wed, 02 Oct 2024 10:20:30 GMT"}}
            << Properties{{"modtime", "1727864430"}};
        QTest::newRow("the same date with a numeric zone")
            << Properties{{"getlastmodified", "Wed, 02 Oct 2024 10:20:30 +0000"}}
            << Properties{{"modtime", "1727864430"}};
        QTest::newRow("a date that does not parse leaves no time")
            << Properties{{"getlastmodified", "yesterday"}}
            << Properties{{"modtime", "0"}};
        // The epoch is 0 seconds, the same value that stands for a missing date, so the two can't
        // be told apart afterwards.
        QTest::newRow("the epoch itself leaves no time")
            << Properties{{"getlastmodified", "Thu, 01 Jan 1970 00:00:00 GMT"}}
            << Properties{{"modtime", "0"}};
        QTest::newRow("a quoted etag loses its quotes")
            << Properties{{"getetag", "\"5f3a\""}}
            << Properties{{"etag", "5f3a"}};
        // Three things are stripped here: the W/ prefix, the quotes and the -gzip suffix. Without
        // that, the same content served compressed would look like a changed etag.
        QTest::newRow("a weak compressed etag is bare")
            << Properties{{"getetag", "W/\"5f3a-gzip\""}}
            << Properties{{"etag", "5f3a"}};
        // The chosen entry stands in the middle, so neither the first nor the last position can
        // explain the choice; it goes by the checksum type.
        QTest::newRow("the best of several checksums is kept")
            << Properties{{"checksums", "<oc:checksum>MD5:aa SHA1:bb Adler32:cc</oc:checksum>"}}
            << Properties{{"checksum", "SHA1:bb"}};
        QTest::newRow("a live photo names its other file")
            << Properties{{"metadata-files-live-photo", "dir/file.mov"}}
            << Properties{{"livePhoto", "dir/file.mov"}};
        // With one value missing the other is dropped as well: used bytes stay -1 instead of
        // becoming 100.
        QTest::newRow("a directory's quota needs both values")
            << Properties{{"resourcetype", "collection"}, {"quota-used-bytes", "100"}}
            << Properties{{"quota", "-1/-1"}};
        // A negative number of available bytes is passed on unchanged, not clamped to 0 or
        // replaced by -1.
        QTest::newRow("a directory's quota")
            << Properties{{"resourcetype", "collection"}, {"quota-used-bytes", "100"}, {"quota-available-bytes", "-3"}}
            << Properties{{"quota", "100/-3"}};
        QTest::newRow("a file has no quota")
            << Properties{{"quota-used-bytes", "100"}, {"quota-available-bytes", "200"}}
            << Properties{{"quota", "-1/-1"}};
    }

    // Every row uses the same path and permission algorithm, so the properties are the only input
    // that varies.
    void fromProperties()
    {
        QFETCH(Properties, properties);
        QFETCH(Properties, expected);

        // The item is stamped from the clock, so its time can't be compared with a fixed value.
        // Reading the clock before and after the call gives the limits it must lie between.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const auto item = SyncFileItem::fromProperties(QStringLiteral("dir/file.txt"), properties,
            RemotePermissions::MountedPermissionAlgorithm::DeriveMountedSub);
        QVERIFY(item);
        QVERIFY(item->_lastShareStateFetchedTimestamp >= before);
        QVERIFY(item->_lastShareStateFetchedTimestamp <= QDateTime::currentMSecsSinceEpoch());

        const auto actual = describe(*item);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            // A misspelt key must fail here: value() returns an empty string for an unknown key,
            // which would quietly match a row that expects "".
            QVERIFY2(actual.contains(it.key()), qPrintable(it.key()));
            QCOMPARE(actual.value(it.key()), it.value());
        }
    }

    // The two rows for finished transfers turn a pending type into the lasting one. Only the
    // hydration is expected to leave a log line, hence the separate column.
    void recordTypes_data()
    {
        QTest::addColumn<int>("itemType");
        QTest::addColumn<int>("recordType");
        QTest::addColumn<bool>("logged");

        QTest::newRow("a file stays a file") << int(ItemTypeFile) << int(ItemTypeFile) << false;
        QTest::newRow("a directory stays a directory") << int(ItemTypeDirectory) << int(ItemTypeDirectory) << false;
        QTest::newRow("a virtual file stays virtual") << int(ItemTypeVirtualFile) << int(ItemTypeVirtualFile) << false;
        QTest::newRow("a finished hydration is stored as a file") << int(ItemTypeVirtualFileDownload) << int(ItemTypeFile) << true;
        QTest::newRow("a finished dehydration is stored as a virtual file")
            << int(ItemTypeVirtualFileDehydration) << int(ItemTypeVirtualFile) << false;
    }

    void recordTypes()
    {
        QFETCH(int, itemType);
        QFETCH(bool, logged);

        SyncFileItem item = itemAt(QStringLiteral("f"));
        item._type = static_cast<ItemType>(itemType);
        // Has to exist before the conversion, as it is the conversion that logs.
        Fixtures::LogCapture log;
        // The path does not exist, so a warning about the inode is logged in each row as well.
        // That is why the check below looks for one particular message and not for an empty log.
        const auto record = item.toSyncJournalFileRecordWithInode(_dir.filePath(QStringLiteral("missing")));
        QTEST(int(record._type), "recordType");
        QCOMPARE(!log.matching(QStringLiteral("Changing item type from ItemTypeVirtualFileDownload to normal file")).isEmpty(), logged);
    }

    // The counterpart of the next test: when the local file can be queried, its inode replaces the
    // one in the item.
    void recordInodeComesFromTheLocalFile()
    {
        const QString path = Fixtures::writeFile(_dir, QStringLiteral("present.txt"), "content");
        QVERIFY(!path.isEmpty());
        struct stat status = {};
        // lstat looks at the entry itself and would not follow a symbolic link. Its success is
        // checked first, because otherwise the comparison below would use a zeroed structure.
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &status), 0);

        SyncFileItem item = itemAt(QStringLiteral("present.txt"));
        // A stale value that must not reach the record.
        item._inode = 1;
        Fixtures::LogCapture log;
        const auto record = item.toSyncJournalFileRecordWithInode(path);
        QCOMPARE(record._inode, quint64(status.st_ino));
        QVERIFY(log.matching(QStringLiteral("Failed to query the 'inode'")).isEmpty());
    }

    // A failed query is not fatal: the record falls back to the inode the item already had, and
    // one warning names the full local path.
    void recordKeepsTheItemsInodeWhenTheFileIsMissing()
    {
        SyncFileItem item = itemAt(QStringLiteral("gone.txt"));
        item._inode = 77;
        Fixtures::LogCapture log;
        const QString missing = _dir.filePath(QStringLiteral("gone.txt"));
        const auto record = item.toSyncJournalFileRecordWithInode(missing);
        QCOMPARE(record._inode, 77u);
        QCOMPARE(record.path(), QStringLiteral("gone.txt"));
        const auto warnings = log.matching(QStringLiteral("Failed to query the 'inode' for file"));
        // Must come before first(), which needs a non-empty list; QCOMPARE leaves the test when
        // the count is wrong.
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings.first().contains(missing));
    }

    // Three steps are covered together: item to record, record to database and back, and record to
    // a new item. Fields are compared one by one, so a field added to the record needs a line here
    // and a value in fullItem().
    void journalRoundTripKeepsWhatTheJournalStores()
    {
        const SyncFileItem item = fullItem();
        const auto record = item.toSyncJournalFileRecordWithInode(_dir.filePath(QStringLiteral("not-there")));
        // The record is filed under the new name, so the lookup further down uses the rename
        // target and not "old/name.txt".
        QCOMPARE(record.path(), item._renameTarget);

        // Through a real journal file, and back.
        SyncJournalDb journal(_dir.filePath(QStringLiteral("roundtrip.db")));
        QVERIFY(journal.setFileRecord(record));
        SyncJournalFileRecord stored;
        QVERIFY(journal.getFileRecord(item._renameTarget, &stored));
        QVERIFY(stored.isValid());
        const auto back = SyncFileItem::fromSyncJournalFileRecord(stored);

        // The rename is complete once stored: the new path becomes the plain file name, and the
        // old one is not kept in any field checked here.
        QCOMPARE(back->_file, item.destination());
        QVERIFY(back->_renameTarget.isEmpty());
        QVERIFY(back->_originalFile.isEmpty());
        QCOMPARE(back->_inode, item._inode);
        QCOMPARE(back->_modtime, item._modtime);
        QCOMPARE(back->_type, item._type);
        QCOMPARE(back->_etag, item._etag);
        QCOMPARE(back->_fileId, item._fileId);
        QCOMPARE(back->_size, item._size);
        QCOMPARE(back->_remotePerm, item._remotePerm);
        QCOMPARE(back->_ignoredChildrenRemote, item._ignoredChildrenRemote);
        QCOMPARE(back->_checksumHeader, item._checksumHeader);
        QCOMPARE(back->_encryptedFileName, item._encryptedFileName);
        QCOMPARE(back->_e2eEncryptionStatus, EncryptionStatus::EncryptedMigratedV1_2);
        // fullItem() never set the remote status, so this value can only come from the single
        // status in the record, which fills both sides.
        QCOMPARE(back->_e2eEncryptionStatusRemote, EncryptionStatus::EncryptedMigratedV1_2);
        QCOMPARE(back->_locked, item._locked);
        QCOMPARE(back->_lockOwnerId, item._lockOwnerId);
        QCOMPARE(back->_lockOwnerDisplayName, item._lockOwnerDisplayName);
        QCOMPARE(back->_lockOwnerType, item._lockOwnerType);
        QCOMPARE(back->_lockEditorApp, item._lockEditorApp);
        QCOMPARE(back->_lockTime, item._lockTime);
        QCOMPARE(back->_lockTimeout, item._lockTimeout);
        QCOMPARE(back->_lockToken, item._lockToken);
        QCOMPARE(back->_isShared, item._isShared);
        QCOMPARE(back->_lastShareStateFetchedTimestamp, item._lastShareStateFetchedTimestamp);
        QCOMPARE(back->_sharedByMe, item._sharedByMe);
        QCOMPARE(back->_isLivePhoto, item._isLivePhoto);
        QCOMPARE(back->_livePhotoFile, item._livePhotoFile);
        QCOMPARE(back->_folderQuota.bytesUsed, item._folderQuota.bytesUsed);
        QCOMPARE(back->_folderQuota.bytesAvailable, item._folderQuota.bytesAvailable);

        // What a run decides is not part of the record.
        QCOMPARE(back->_instruction, REZIR_INSTRUCTION_NONE);
        QCOMPARE(back->_direction, SyncFileItem::None);
        QCOMPARE(back->_status, SyncFileItem::NoStatus);
    }

    // Uses the same item for two updates, first to a locked record and then to an unlocked one, so
    // the second update has to clear what the first one wrote.
    void lockStateFromRecord()
    {
        SyncJournalFileRecord record;
        record._path = "locked.odt";
        record._etag = "record-etag";
        record._lockstate._locked = true;
        record._lockstate._lockOwnerId = QStringLiteral("bob");
        record._lockstate._lockOwnerDisplayName = QStringLiteral("Bob");
        // The record keeps the owner type as a bare number; 1 must arrive in the item as AppLock.
        record._lockstate._lockOwnerType = 1;
        record._lockstate._lockOwnerEditor = QStringLiteral("editor");
        record._lockstate._lockTime = 10;
        record._lockstate._lockTimeout = 20;
        record._lockstate._lockToken = QStringLiteral("tok");

        SyncFileItem item = itemAt(QStringLiteral("locked.odt"));
        // Differs from the etag in the record, so copying more than the lock would be noticed at
        // the end.
        item._etag = "item-etag";
        item.updateLockStateFromDbRecord(record);
        QCOMPARE(item._locked, SyncFileItemEnums::LockStatus::LockedItem);
        QCOMPARE(item._lockOwnerId, QStringLiteral("bob"));
        QCOMPARE(item._lockOwnerDisplayName, QStringLiteral("Bob"));
        QCOMPARE(item._lockOwnerType, SyncFileItemEnums::LockOwnerType::AppLock);
        QCOMPARE(item._lockEditorApp, QStringLiteral("editor"));
        QCOMPARE(item._lockTime, 10);
        QCOMPARE(item._lockTimeout, 20);
        QCOMPARE(item._lockToken, QStringLiteral("tok"));
        // Only the lock is taken over.
        QCOMPARE(item._etag, QByteArray("item-etag"));

        // Assigning an empty state resets all lock fields of the record at once. The item must
        // then lose its old token too, not merely its locked flag.
        record._lockstate = {};
        item.updateLockStateFromDbRecord(record);
        QCOMPARE(item._locked, SyncFileItemEnums::LockStatus::UnlockedItem);
        QVERIFY(item._lockToken.isEmpty());
    }

    // Values sit on and just beside the limits: 0.99 and 1.0 mark where encryption begins, 1.1 and
    // 1.2 where the migrated status takes over. 2.1 shows that a higher number than the known ones
    // keeps the newest status.
    void encryptionFromApiVersion_data()
    {
        QTest::addColumn<double>("version");
        QTest::addColumn<EncryptionStatus>("status");

        QTest::newRow("no version is not encrypted") << 0.0 << EncryptionStatus::NotEncrypted;
        QTest::newRow("below 1.0 is not encrypted") << 0.99 << EncryptionStatus::NotEncrypted;
        QTest::newRow("1.0 is the first version") << 1.0 << EncryptionStatus::Encrypted;
        QTest::newRow("1.1 is the first version") << 1.1 << EncryptionStatus::Encrypted;
        QTest::newRow("1.2 is the migrated first version") << 1.2 << EncryptionStatus::EncryptedMigratedV1_2;
        QTest::newRow("2.0 is the second version") << 2.0 << EncryptionStatus::EncryptedMigratedV2_0;
        QTest::newRow("later versions are the second version") << 2.1 << EncryptionStatus::EncryptedMigratedV2_0;
    }

    void encryptionFromApiVersion()
    {
        QFETCH(double, version);
        QTEST(EncryptionStatusEnums::itemEncryptionStatusFromApiVersion(version), "status");
    }

    // The stored numbers are what ends up in journals on disk. Renumbering them would change the
    // meaning of records already written, so a failure here calls for more than adjusting the
    // table.
    void encryptionThroughTheRecord_data()
    {
        QTest::addColumn<EncryptionStatus>("item");
        QTest::addColumn<int>("stored");

        QTest::newRow("not encrypted is stored as 0") << EncryptionStatus::NotEncrypted << 0;
        QTest::newRow("the first version is stored as 1") << EncryptionStatus::Encrypted << 1;
        QTest::newRow("the migrated first version is stored as 3") << EncryptionStatus::EncryptedMigratedV1_2 << 3;
        QTest::newRow("the second version is stored as 4") << EncryptionStatus::EncryptedMigratedV2_0 << 4;
    }

    // Goes through the record only, without a database. Checking the stored number separately
    // matters, because two conversions that are wrong in matching ways would still return the
    // original status.
    void encryptionThroughTheRecord()
    {
        QFETCH(EncryptionStatus, item);
        QFETCH(int, stored);

        SyncFileItem original = itemAt(QStringLiteral("e"));
        original._e2eEncryptionStatus = item;
        const auto record = original.toSyncJournalFileRecordWithInode(_dir.filePath(QStringLiteral("missing")));
        QCOMPARE(int(record._encryptionStatus), stored);
        QCOMPARE(SyncFileItem::fromSyncJournalFileRecord(record)->_e2eEncryptionStatus, item);
    }

    // The status is placed straight into the record instead of being converted from an item.
    // Despite its name it must read as Encrypted and not as EncryptedMigratedV1_2, and that holds
    // for the local and the remote side.
    void invalidMigrationStatusReadsAsTheFirstVersion()
    {
        SyncJournalFileRecord record;
        record._path = "e";
        record._encryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2Invalid;
        const auto item = SyncFileItem::fromSyncJournalFileRecord(record);
        QCOMPARE(item->_e2eEncryptionStatus, EncryptionStatus::Encrypted);
        QCOMPARE(item->_e2eEncryptionStatusRemote, EncryptionStatus::Encrypted);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc file has to be
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestSyncFileItem)
#include "tst_syncfileitem.moc"
