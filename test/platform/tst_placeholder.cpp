/*
 * Checks cloud file placeholders: entries that show a name, size and time while their content may
 * be absent. Tests create them with createPlaceholders or turn ordinary files into them with
 * convertToPlaceholder, then change them through an open handle. The outcome is read in two ways,
 * as the plain stat data that other programs see and as the stored state from
 * readPlaceholderState, because the two differ on purpose: a dehydrated file shows no permission
 * bits while its state remembers the mode. Refusals are compared as error codes, mostly errno
 * values.
 */
#include "platform/placeholder.h"

#include "unprivileged.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FHX;
using namespace FHX::Platform;

namespace {

// Looks at the entry itself and not at a link's target. The structure starts zeroed, so a path
// that cannot be read does not match a nonzero size or time.
struct stat statOf(const QString &path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// The modification time is fixed, so that a test can find the same number of seconds again in
// st_mtim.
PlaceholderCreateEntry fileEntry(const QString &name, qint64 size, const QByteArray &identity, std::uint32_t flags = 0)
{
    PlaceholderCreateEntry entry;
    entry.relativeName = name;
    entry.size = size;
    entry.modificationTime = 1700000000;
    entry.identity = identity;
    entry.flags = flags;
    return entry;
}

// Built on fileEntry with size 0, and each folder gets the same identity, as no test tells folders
// apart by it.
PlaceholderCreateEntry folderEntry(const QString &name, std::uint32_t flags = 0)
{
    PlaceholderCreateEntry entry = fileEntry(name, 0, "folder-id", flags);
    entry.isDirectory = true;
    return entry;
}

// A handle that closes itself.
struct Handle
{
    // A failed open leaves the pointer null instead of reporting an error, so it shows only when a
    // test checks the pointer or the next call with it fails.
    explicit Handle(const QString &path)
    {
        auto opened = openCloudFileHandle(path);
        if (opened) {
            handle = *opened;
        }
    }
    // Tests use an inner scope where the handle has to be closed before they go on.
    ~Handle() { closeCloudFileHandle(handle); }
    CloudFileHandle *handle = nullptr;
};

// Takes the entry by value because createPlaceholders writes a result into it. That copy is
// dropped, so only the overall result reaches the caller.
Result<void, SystemError> createOne(const QString &folder, PlaceholderCreateEntry entry)
{
    std::uint32_t processed = 0;
    return createPlaceholders(folder, &entry, 1, &processed);
}

} // namespace

class TestPlaceholder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void createdFilesAreSparseWithoutPermissionBitsAndFoldersAwaitPopulation()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Occupies the second entry's name before the batch runs; its content is read again later
        // to show that it was not overwritten.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("taken")), "mine"));
        PlaceholderCreateEntry entries[] = {
            fileEntry(QStringLiteral("a.txt"), 5000000, "id-a", PlaceholderCreateMarkInSync),
            fileEntry(QStringLiteral("taken"), 10, "id-taken"),
            folderEntry(QStringLiteral("sub")),
            folderEntry(QStringLiteral("full"), PlaceholderCreateDisableOnDemandPopulation),
            fileEntry(QStringLiteral("../escape"), 1, "id-escape"),
        };
        std::uint32_t processed = 0;
        // Two of the five entries are bound to fail, one on a taken name and one on a name that
        // leaves the folder.
        const auto created = createPlaceholders(dir.path(), entries, 5, &processed);
        QVERIFY(!created);
        // The call reports the EEXIST of the second entry, not the EINVAL of the fifth.
        QCOMPARE(created.error().code, EEXIST);
        // Failed entries are counted too: the batch goes on after an error, and each entry's own
        // result tells how it ended.
        QCOMPARE(processed, 5u);
        QCOMPARE(entries[0].result, 0);
        QCOMPARE(entries[1].result, EEXIST);
        QCOMPARE(entries[2].result, 0);
        QCOMPARE(entries[3].result, 0);
        QCOMPARE(entries[4].result, EINVAL);

        const struct stat file = statOf(dir.filePath(QStringLiteral("a.txt")));
        QCOMPARE(file.st_size, 5000000);
        // A size of 5000000 with no blocks allocated means that the whole file is a hole, so the
        // size is shown without taking up space for content.
        QCOMPARE(file.st_blocks, 0);
        // Without permission bits an ordinary process cannot open the file and read zeros from the
        // hole as if they were content.
        QCOMPARE(file.st_mode & 07777, 0u);
        QCOMPARE(file.st_mtim.tv_sec, 1700000000);
        const auto fileState = readPlaceholderState(dir.filePath(QStringLiteral("a.txt")));
        QVERIFY(fileState);
        QVERIFY(fileState->dehydrated);
        QVERIFY(fileState->inSync);
        QCOMPARE(fileState->identity, QByteArray("id-a"));
        // The mode lives on in the state although stat shows none, so there is something to give
        // back once the file has content.
        QVERIFY(fileState->mode != 0);

        QFile taken(dir.filePath(QStringLiteral("taken")));
        QVERIFY(taken.open(QIODevice::ReadOnly));
        QCOMPARE(taken.readAll(), QByteArray("mine"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("../escape"))));

        const auto sub = readPlaceholderState(dir.filePath(QStringLiteral("sub")));
        // Created without flags, the folder still waits for its children and is not in sync. The
        // next one carries the flag that disables population, so nothing is pending there.
        QVERIFY(sub && sub->populationPending && !sub->inSync);
        const auto full = readPlaceholderState(dir.filePath(QStringLiteral("full")));
        QVERIFY(full && !full->populationPending);
    }

    void stateMovesWithTheEntryWhenRenamed()
    {
        QTemporaryDir dir;
        QVERIFY(createOne(dir.path(), fileEntry(QStringLiteral("old"), 10, "identity")));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("elsewhere")));
        // This is the system's own rename, with no Platform call involved, so the state can be
        // found at the new path only if it is kept with the file and not under its old name.
        QVERIFY(::rename(QFile::encodeName(dir.filePath(QStringLiteral("old"))).constData(),
                    QFile::encodeName(dir.filePath(QStringLiteral("elsewhere/new"))).constData())
            == 0);
        const auto state = readPlaceholderState(dir.filePath(QStringLiteral("elsewhere/new")));
        QVERIFY(state);
        QVERIFY(state->dehydrated);
        QCOMPARE(state->identity, QByteArray("identity"));
    }

    void attributeWord_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<quint32>("attributes");
        QTest::addColumn<quint32>("tag");
        // The names refer to the entries that attributeWord() builds; "missing" is deliberately
        // not among them.
        QTest::newRow("a missing entry has the invalid word") << "missing" << InvalidFileAttributes << 0u;
        QTest::newRow("an ordinary file is normal") << "plain" << FileAttributeNormal << 0u;
        QTest::newRow("an ordinary folder is a directory") << "folder" << FileAttributeDirectory << 0u;
        QTest::newRow("a dehydrated file is a sparse cloud file recalled on access")
            << "dehydrated"
            << (FileAttributeReparsePoint | FileAttributeSparseFile | FileAttributeRecallOnDataAccess) << CloudReparseTag;
        QTest::newRow("a pinned placeholder folder shows the pin")
            << "pinned" << (FileAttributeDirectory | FileAttributeReparsePoint | FileAttributePinned) << CloudReparseTag;
        QTest::newRow("a hydrated unpinned placeholder is not sparse")
            << "unpinned" << (FileAttributeReparsePoint | FileAttributeUnpinned) << CloudReparseTag;
        // The link leads to the dehydrated file, yet neither the sparse and recall attributes nor
        // the reparse tag of that file may show through.
        QTest::newRow("a link to a placeholder is not followed") << "link" << FileAttributeNormal << 0u;
    }

    void attributeWord()
    {
        QFETCH(QString, name);
        QFETCH(quint32, attributes);
        QFETCH(quint32, tag);
        QTemporaryDir dir;
        // Each row builds the full set of entries and then looks up one, so the neighbours are the
        // same in all rows.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("plain")), "x"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        QVERIFY(createOne(dir.path(), fileEntry(QStringLiteral("dehydrated"), 100, "d")));
        QVERIFY(createOne(dir.path(), folderEntry(QStringLiteral("pinned"))));
        {
            // The inner scope closes the handle, so the attributes are later read by path with no
            // handle left open on the folder.
            Handle pinned(dir.filePath(QStringLiteral("pinned")));
            QVERIFY(setPlaceholderPinState(pinned.handle, CloudPinState::Pinned, PinStateItemOnly));
        }
        QVERIFY(writeFile(dir.filePath(QStringLiteral("unpinned")), "content"));
        {
            Handle unpinned(dir.filePath(QStringLiteral("unpinned")));
            // Without the dehydrate flag the content stays in place, which is why this row expects
            // neither the sparse nor the recall attribute.
            QVERIFY(convertToPlaceholder(unpinned.handle, "u", PlaceholderConvertMarkInSync));
            QVERIFY(setPlaceholderPinState(unpinned.handle, CloudPinState::Unpinned, PinStateItemOnly));
        }
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("dehydrated")), dir.filePath(QStringLiteral("link"))));

        const CloudFileAttributes result = cloudFileAttributes(dir.filePath(name));
        QCOMPARE(result.attributes, attributes);
        QCOMPARE(result.reparseTag, tag);
    }

    void convertingWithDehydrationDropsTheContentAndKeepsTheMode()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("file"));
        QVERIFY(writeFile(path, QByteArray(100000, 'x')));
        // These three permissions make 0640: 0400 and 0200 for the owner and 0040 for the group.
        // The stored mode is compared with that number at the end.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        Handle handle(path);
        QVERIFY(handle.handle);
        // The content goes and the size stays: afterwards the file still reports 100000 bytes but
        // has no blocks and no permission bits.
        QVERIFY(convertToPlaceholder(handle.handle, "id", PlaceholderConvertMarkInSync | PlaceholderConvertDehydrate));
        const struct stat st = statOf(path);
        QCOMPARE(st.st_size, 100000);
        QCOMPARE(st.st_blocks, 0);
        QCOMPARE(st.st_mode & 07777, 0u);
        // Read through the handle opened before the conversion, while the file by now shows no
        // permission bits.
        const auto state = readPlaceholderState(handle.handle);
        QVERIFY(state && state->dehydrated && state->inSync);
        QCOMPARE(state->mode, 0640u);
    }

    void updateChangesWhatItIsAskedTo()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("file"));
        QVERIFY(writeFile(path, QByteArray(10000, 'y')));
        Handle plain(path);
        // The file is still an ordinary one here, so the update must be refused with the module's
        // own error instead of making a placeholder on the way.
        QCOMPARE(updatePlaceholder(plain.handle, nullptr, {}, nullptr, 0, PlaceholderUpdateMarkInSync).error().code,
            notAPlaceholderError);
        // A null handle is answered with EBADF, as a bad descriptor would be.
        QCOMPARE(updatePlaceholder(nullptr, nullptr, {}, nullptr, 0, 0).error().code, EBADF);

        // No flags are given, so the content is kept and the file is a hydrated placeholder that
        // is not marked in sync.
        QVERIFY(convertToPlaceholder(plain.handle, "first", 0));
        const PlaceholderRange half{0, 5000};
        // Only 5000 of the 10000 bytes are named. Dropping part of a file is refused, and the
        // checks that follow show that size and blocks are untouched.
        QCOMPARE(updatePlaceholder(plain.handle, nullptr, {}, &half, 1, PlaceholderUpdateDehydrate).error().code, EINVAL);
        QCOMPARE(statOf(path).st_size, 10000);
        QVERIFY(statOf(path).st_blocks > 0);

        // The range covers the file as it is now, 10000 bytes, although the same call raises the
        // size to 20000; the range is not measured against the new size.
        const PlaceholderRange whole{0, 10000};
        const PlaceholderMetadata metadata{1600000000, 20000};
        QVERIFY(updatePlaceholder(plain.handle, &metadata, "second", &whole, 1,
            PlaceholderUpdateMarkInSync | PlaceholderUpdateDehydrate));
        // One call has changed time, size, identity, sync mark and content together, so each of
        // them is checked.
        const struct stat st = statOf(path);
        QCOMPARE(st.st_size, 20000);
        QCOMPARE(st.st_blocks, 0);
        QCOMPARE(st.st_mtim.tv_sec, 1600000000);
        const auto state = readPlaceholderState(path);
        QVERIFY(state && state->dehydrated && state->inSync);
        QCOMPARE(state->identity, QByteArray("second"));

        // No metadata, identity or range is passed, only the flag that clears the mark.
        QVERIFY(updatePlaceholder(plain.handle, nullptr, {}, nullptr, 0, PlaceholderUpdateClearInSync));
        QVERIFY(!readPlaceholderState(path)->inSync);
    }

    void pinStateReachesWhatTheFlagsSay_data()
    {
        QTest::addColumn<quint32>("flags");
        QTest::addColumn<bool>("itemPinned");
        QTest::addColumn<bool>("descendantsPinned");
        // The two booleans are the expected pins of the folder itself and of what lies below it.
        // RecurseOnly is the case that leaves out the item the handle is open on.
        QTest::newRow("the item only") << PinStateItemOnly << true << false;
        QTest::newRow("the item and everything below") << PinStateRecurse << true << true;
        QTest::newRow("everything below only") << PinStateRecurseOnly << false << true;
    }

    void pinStateReachesWhatTheFlagsSay()
    {
        QFETCH(quint32, flags);
        QFETCH(bool, itemPinned);
        QFETCH(bool, descendantsPinned);
        QTemporaryDir dir;
        QVERIFY(createOne(dir.path(), folderEntry(QStringLiteral("top"))));
        // Placeholders are made from the top down, since each call needs its parent folder to
        // exist. The file two levels down shows whether the pin goes past the direct children.
        QVERIFY(createOne(dir.filePath(QStringLiteral("top")), folderEntry(QStringLiteral("inner"))));
        QVERIFY(createOne(dir.filePath(QStringLiteral("top/inner")), fileEntry(QStringLiteral("deep"), 3, "deep")));
        // An ordinary file inside the tree: pinning must pass over it and not turn it into a
        // placeholder.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("top/ordinary")), "o"));
        Handle top(dir.filePath(QStringLiteral("top")));
        QVERIFY(setPlaceholderPinState(top.handle, CloudPinState::Pinned, flags));
        // False both for an entry without state and for one with another pin state, so true always
        // means a pinned placeholder.
        const auto pinned = [&](const QString &name) {
            const auto state = readPlaceholderState(dir.filePath(name));
            return state && state->pinState == CloudPinState::Pinned;
        };
        QCOMPARE(pinned(QStringLiteral("top")), itemPinned);
        QCOMPARE(pinned(QStringLiteral("top/inner")), descendantsPinned);
        QCOMPARE(pinned(QStringLiteral("top/inner/deep")), descendantsPinned);
        QVERIFY(!readPlaceholderState(dir.filePath(QStringLiteral("top/ordinary"))));
    }

    void basicInfoNeedsRoomForTheIdentity()
    {
        QTemporaryDir dir;
        QVERIFY(createOne(dir.path(), fileEntry(QStringLiteral("small"), 1, QByteArray(100, 'i'), PlaceholderCreateMarkInSync)));
        QVERIFY(createOne(dir.path(), fileEntry(QStringLiteral("large"), 1, QByteArray(600, 'j'))));
        // Chosen between the two identities: the fixed header and 100 bytes fit into 512, while
        // 600 bytes are too many even without a header.
        char buffer[512];
        std::uint32_t returned = 0;
        Handle small(dir.filePath(QStringLiteral("small")));
        QVERIFY(readPlaceholderBasicInfo(small.handle, buffer, sizeof(buffer), &returned));
        // The count covers the fixed header and the identity's actual length, not the size of the
        // buffer.
        QCOMPARE(returned, placeholderBasicInfoHeaderSize + 100);
        const auto *info = reinterpret_cast<const PlaceholderBasicInfo *>(buffer);
        QCOMPARE(info->inSyncState, static_cast<std::uint32_t>(CloudInSyncState::InSync));
        QCOMPARE(info->fileIdentityLength, 100u);
        // The identity is compared by its length of 100, as it is raw bytes for which no
        // terminating zero is promised.
        QCOMPARE(QByteArray(info->fileIdentity, 100), QByteArray(100, 'i'));
        // The file id is the inode number that lstat reports for the same path.
        QCOMPARE(info->fileId, static_cast<std::int64_t>(statOf(dir.filePath(QStringLiteral("small"))).st_ino));

        Handle large(dir.filePath(QStringLiteral("large")));
        // An identity that does not fit gives an error instead of being cut short.
        QCOMPARE(readPlaceholderBasicInfo(large.handle, buffer, sizeof(buffer), &returned).error().code, ERANGE);
    }

    void dehydratedFilesRefuseOtherReadersButTheirOwnerKeepsTheirState()
    {
        // Root may open files whatever their permission bits, so the refusal can be seen only
        // without its privileges. The function returns a text instead of using QVERIFY, which
        // returns no value and does not fit a function that has to give back a QString.
        const QString failure = Fixtures::runUnprivileged([]() -> QString {
            QTemporaryDir dir;
            if (!dir.isValid()) {
                return QStringLiteral("no temporary folder");
            }
            if (!createOne(dir.path(), fileEntry(QStringLiteral("f"), 4096, "id"))) {
                return QStringLiteral("creating failed");
            }
            const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("f")));
            const int fd = ::open(path.constData(), O_RDONLY);
            // Any other error, such as ENOENT, also counts as a failure, because only EACCES shows
            // that the missing permission bits did the refusing.
            if (fd >= 0 || errno != EACCES) {
                return QStringLiteral("a dehydrated file could be opened (%1)").arg(errno);
            }
            // The same user who was just refused the content must still get the state, so reading
            // it cannot depend on the visible permission bits.
            const auto state = readPlaceholderState(dir.filePath(QStringLiteral("f")));
            if (!state || !state->dehydrated) {
                return QStringLiteral("the owner could not read the state");
            }
            // Checked after the state was read: the file must show no permission bits again, or
            // other readers could open it from then on.
            if (statOf(dir.filePath(QStringLiteral("f"))).st_mode & 07777) {
                return QStringLiteral("reading the state left permission bits behind");
            }
            return {};
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
};

QTEST_GUILESS_MAIN(TestPlaceholder)
#include "tst_placeholder.moc"
