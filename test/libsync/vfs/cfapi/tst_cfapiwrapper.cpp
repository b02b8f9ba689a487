/*
 * Qt Test suite that runs the CfApiWrapper functions on temporary files and on a registry kept in
 * a folder. The file tests bring an entry into a known state by creating, converting, pinning or
 * dehydrating it, then read back its sync state, pin and identity, partly through the wrapper and
 * partly through the Platform calls beneath it. The registration tests share the registry folder
 * that initTestCase sets, so they unregister the roots they add; the unprivileged one uses a store
 * of its own. Log messages count as results too, captured from before the call under test.
 */
#include "vfs/cfapi/cfapiwrapper.h"

#include "common/utility.h"
#include "core/syncfileitem.h"
#include "logcapture.h"
#include "platform/currentuser.h"
#include "platform/placeholder.h"
#include "platform/registry.h"
#include "platform/syncrootregistry.h"
#include "unprivileged.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace FHX;
namespace Cf = FHX::CfApiWrapper;

namespace {

// Path below the local-machine root. The registration tests append a backslash and a root's id to
// it to look up what a registration wrote.
const QString syncRootManager = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SyncRootManager");

// Replaces whatever the file held. A failed open or a short write gives false, while empty data
// counts as success because 0 bytes written equals its size. The QFile closes on return, so the
// content is on disk before the caller works on the path.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Fills in just the fields these tests rely on. The default time is non-zero because
// updatePlaceholderInfo rejects an item whose time is 0; tests of that rejection pass 0
// themselves.
SyncFileItem item(ItemType type, const QByteArray &fileId, qint64 modtime = 1700000000, qint64 size = 0)
{
    SyncFileItem result;
    result._type = type;
    result._fileId = fileId;
    result._modtime = modtime;
    result._size = size;
    return result;
}

// Reads the state through the Platform layer rather than the wrapper, so a wrapper call isn't
// checked by the wrapper alone. A read error becomes an empty Optional and its reason is dropped.
Optional<Platform::PlaceholderState> stateOf(const QString &path)
{
    auto state = Platform::readPlaceholderState(path);
    if (!state) {
        return {};
    }
    return *state;
}

// Gives Excluded when the path has no placeholder info. No test here expects Excluded from this
// helper, so a lost placeholder shows up as a failed comparison instead of a null dereference.
PinState pinOf(const QString &path)
{
    const auto info = Cf::findPlaceholderInfo(path);
    return info ? *info.pinState() : PinState::Excluded;
}

} // namespace

// Qt Test calls the private slots in turn, starting with initTestCase, and runs a slot once for
// each row that the slot of the same name plus _data adds. The registry folder is a member so that
// it outlives every test that uses it.
class TestCfApiWrapper : public QObject
{
    Q_OBJECT

    QTemporaryDir _store;

private Q_SLOTS:
    // Has to come before any registry access, since it decides where keys are stored. If a check
    // fails here, Qt Test runs none of the test functions, so nothing is written to some other
    // store.
    void initTestCase()
    {
        QVERIFY(_store.isValid());
        Platform::setRegistryFolder(_store.path());
    }

    // Both calls give no handle, and the log is what tells the causes apart: an empty path and a
    // path that doesn't exist must each be reported exactly once, with its own message.
    void handlesOfNothingAreEmpty()
    {
        Fixtures::LogCapture log;
        QVERIFY(!Cf::handleForPath(QString()));
        QCOMPARE(log.matching(QStringLiteral("empty path")).size(), 1);
        QVERIFY(!Cf::handleForPath(QStringLiteral("/nonexistent/entry")));
        QCOMPARE(log.matching(QStringLiteral("does not exist")).size(), 1);
    }

    // The cf column holds plain numbers instead of CloudPinState names, so a change to that enum's
    // values fails here even if both conversion functions still agree with each other.
    void pinStatesMapBothWays_data()
    {
        QTest::addColumn<int>("pin");
        QTest::addColumn<int>("cf");
        QTest::newRow("inherited is inherit") << int(PinState::Inherited) << 4;
        QTest::newRow("always local is pinned") << int(PinState::AlwaysLocal) << 1;
        QTest::newRow("online only is unpinned") << int(PinState::OnlineOnly) << 2;
        QTest::newRow("unspecified is unspecified") << int(PinState::Unspecified) << 0;
        QTest::newRow("excluded is excluded") << int(PinState::Excluded) << 3;
    }

    // Each row is checked in both directions, which makes the mapping one-to-one over the five
    // states: AlwaysLocal must become 1, and 1 must come back as AlwaysLocal.
    void pinStatesMapBothWays()
    {
        QFETCH(int, pin);
        QFETCH(int, cf);
        QCOMPARE(static_cast<int>(Cf::toCfPinState(static_cast<PinState>(pin))), cf);
        QCOMPARE(static_cast<int>(Cf::fromCfPinState(static_cast<Platform::CloudPinState>(cf))), pin);
    }

    // The fallback depends on the direction: 42 becomes Excluded on the way to the platform but
    // Inherited on the way back. An unknown recurse mode is treated as descendants only, which the
    // row with mode 9 further down confirms on real entries.
    void outOfRangeValuesMapAsDocumented()
    {
        QCOMPARE(Cf::toCfPinState(static_cast<PinState>(42)), Platform::CloudPinState::Excluded);
        QCOMPARE(Cf::fromCfPinState(static_cast<Platform::CloudPinState>(42)), PinState::Inherited);
        QCOMPARE(Cf::toCfSetPinFlags(static_cast<Cf::SetPinRecurseMode>(7)), Platform::PinStateRecurseOnly);
    }

    // Having no placeholder info is a normal answer for a plain file, so it must not log a
    // warning. Such a file still counts as in sync, so a true result from isPlaceHolderInSync
    // doesn't prove that the path is a placeholder.
    void anOrdinaryFileHasNoInfoAndCountsAsInSync()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("plain"));
        QVERIFY(writeFile(path, "x"));
        Fixtures::LogCapture log;
        QVERIFY(!Cf::findPlaceholderInfo(path));
        QVERIFY(log.messages(QtWarningMsg).isEmpty());
        QVERIFY(Cf::isPlaceHolderInSync(path));
        QVERIFY(!Cf::isSparseFile(path));
    }

    void aMissingPathIsNotSparse()
    {
        QVERIFY(!Cf::isSparseFile(QStringLiteral("/nonexistent/entry")));
    }

    // Creation accepts a 600-byte identity, but reading it back fails with one log entry. From
    // then on the wrapper treats the file as if it weren't a placeholder: an update is refused as
    // non-existing, and the in-sync query answers true just as for a plain file.
    void anIdentityTooLargeForTheBufferGivesNoInfo()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big"));
        QVERIFY(Cf::createPlaceholderInfo(path, 1700000000, 10, QByteArray(600, 'i')));
        Fixtures::LogCapture log;
        QVERIFY(!Cf::findPlaceholderInfo(path));
        QCOMPARE(log.matching(QStringLiteral("Failed to retrieve placeholder info:")).size(), 1);
        QCOMPARE(Cf::updatePlaceholderInfo(path, item(ItemTypeFile, "id"), {}).error(), QStringLiteral("Can't update non existing placeholder info"));
        QVERIFY(Cf::isPlaceHolderInSync(path));
    }

    void createdPlaceholdersAreDehydratedInSyncAndTakeAnUnpinnedParentsPin()
    {
        QTemporaryDir dir;
        QCOMPARE(Cf::createPlaceholderInfo(dir.filePath(QStringLiteral("zero")), 0, 1, "id").error(),
            QStringLiteral("Could not update metadata due to invalid modification time for %1: 0").arg(dir.filePath(QStringLiteral("zero"))));
        // The zero time must be refused before anything is created, so that no half-made entry
        // stays behind.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("zero"))));

        const QString path = dir.filePath(QStringLiteral("file"));
        QVERIFY(Cf::createPlaceholderInfo(path, 1700000000, 1234, "file-id"));
        QVERIFY(Cf::isSparseFile(path));
        QVERIFY(Cf::isPlaceHolderInSync(path));
        QCOMPARE(pinOf(path), PinState::Inherited);
        const auto info = Cf::findPlaceholderInfo(path);
        // The identity is raw bytes with a separate length, so the comparison passes the length
        // instead of relying on a terminating zero.
        QCOMPARE(QByteArray(info->fileIdentity, info->fileIdentityLength), QByteArray("file-id"));

        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("online")));
        // The folder is made a placeholder and unpinned before the inner file exists. The inner
        // file's OnlineOnly can therefore only come from createPlaceholderInfo looking at the
        // parent, not from a pin spreading downwards.
        QVERIFY(Platform::convertToPlaceholder(Platform::openCloudFileHandle(dir.filePath(QStringLiteral("online"))).get(), "d", 0));
        QVERIFY(Cf::setPinState(dir.filePath(QStringLiteral("online")), PinState::OnlineOnly, Cf::ItemOnly));
        QVERIFY(Cf::createPlaceholderInfo(dir.filePath(QStringLiteral("online/inner")), 1700000000, 5, "inner"));
        QCOMPARE(pinOf(dir.filePath(QStringLiteral("online/inner"))), PinState::OnlineOnly);
    }

    // Unlike a single creation, which returns an error for a zero time, a batch logs the entry,
    // leaves it out and still succeeds. The bad entry sits in the middle, so finding "c" shows
    // that the loop carries on after the skip.
    void aBatchSkipsEntriesWithoutATime()
    {
        QTemporaryDir dir;
        QList<Cf::PlaceholdersInfo> entries;
        // The first element fixes the list's type as pairs of QString and qint64; the bare braces
        // after it convert to that type.
        for (const auto &[name, modtime] : {std::pair{QStringLiteral("a"), qint64(1700000000)}, {QStringLiteral("b"), qint64(0)},
                 {QStringLiteral("c"), qint64(1700000001)}}) {
            Cf::PlaceholdersInfo entry;
            entry.fileInfo = QFileInfo(dir.filePath(name));
            entry.fileName = name;
            entry.nativeFileName = name.toStdWString();
            entry.fileId = name.toUtf8();
            entry.modtime = modtime;
            entry.size = 3;
            entries.append(entry);
        }
        Fixtures::LogCapture log;
        QVERIFY(Cf::createPlaceholdersInfo(dir.path(), entries));
        QCOMPARE(log.matching(QStringLiteral("Skip invalid modtime file: ")).size(), 1);
        QVERIFY(Cf::isSparseFile(dir.filePath(QStringLiteral("a"))));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("b"))));
        QVERIFY(Cf::isSparseFile(dir.filePath(QStringLiteral("c"))));
        QCOMPARE(pinOf(dir.filePath(QStringLiteral("c"))), PinState::Inherited);
    }

    // The folder column says what to create on disk, and type says what the item claims to be. Two
    // rows use the same real folder, so the difference in populationPending comes from the item's
    // type alone.
    void conversionFollowsTheItemsType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("populationPending");
        QTest::newRow("a folder is always full") << int(ItemTypeDirectory) << true << false;
        QTest::newRow("a virtual folder awaits population") << int(ItemTypeVirtualDirectory) << true << true;
        QTest::newRow("a file is only marked in sync") << int(ItemTypeFile) << false << false;
    }

    void conversionFollowsTheItemsType()
    {
        QFETCH(int, type);
        QFETCH(bool, folder);
        QFETCH(bool, populationPending);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("entry"));
        // Conversion works on an entry that is already there, so a folder or a file is made first
        // to match the row.
        QVERIFY(folder ? QDir(dir.path()).mkdir(QStringLiteral("entry")) : writeFile(path, "content"));
        // The empty last argument means there is no replaced path to take a pin from, which is why
        // the pin is expected to be Inherited below.
        QVERIFY(Cf::convertToPlaceholder(path, item(static_cast<ItemType>(type), "the-id"), {}));
        const auto state = stateOf(path);
        QVERIFY(state);
        QVERIFY(state->inSync);
        QCOMPARE(state->populationPending, populationPending);
        QVERIFY(!state->dehydrated);
        // Stored as the id's bytes, as every other operation stores it.
        QCOMPARE(state->identity, QByteArray("the-id"));
        QCOMPARE(pinOf(path), PinState::Inherited);
    }

    // A conversion without a replaced path ends up Inherited, so AlwaysLocal on the new file can
    // only have been copied from the old one. The old placeholder has to exist still when the
    // conversion runs.
    void aConvertedItemTakesTheReplacedPlaceholdersPin()
    {
        QTemporaryDir dir;
        const QString replaced = dir.filePath(QStringLiteral("old"));
        const QString path = dir.filePath(QStringLiteral("new"));
        QVERIFY(Cf::createPlaceholderInfo(replaced, 1700000000, 3, "old"));
        QVERIFY(Cf::setPinState(replaced, PinState::AlwaysLocal, Cf::ItemOnly));
        QVERIFY(writeFile(path, "new"));
        QVERIFY(Cf::convertToPlaceholder(path, item(ItemTypeFile, "new"), replaced));
        QCOMPARE(pinOf(path), PinState::AlwaysLocal);
    }

    void updatingChecksItsInputAndReportsAFailedUpdate()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("file"));
        QVERIFY(writeFile(path, "content"));
        // The file isn't a placeholder yet, and its time is 0 as well. updatePlaceholderInfo
        // reports the time, so it checks that first; updatePlaceholderMarkInSync, given the same
        // item, reports the missing placeholder instead.
        QCOMPARE(Cf::updatePlaceholderInfo(path, item(ItemTypeFile, "id", 0), {}).error(),
            QStringLiteral("Could not update metadata due to invalid modification time for %1: 0").arg(path));
        QCOMPARE(Cf::updatePlaceholderMarkInSync(path, item(ItemTypeFile, "id", 0), {}).error(),
            QStringLiteral("Can't update non existing placeholder info"));

        // The replaced path is a placeholder, this one is not: the update of
        // this one fails and says so.
        const QString replaced = dir.filePath(QStringLiteral("replaced"));
        QVERIFY(Cf::createPlaceholderInfo(replaced, 1700000000, 3, "r"));
        QCOMPARE(Cf::updatePlaceholderInfo(path, item(ItemTypeFile, "id"), replaced).error(), QStringLiteral("Couldn't update placeholder info"));

        QVERIFY(Cf::convertToPlaceholder(path, item(ItemTypeFile, "id"), {}));
        QVERIFY(Cf::setPinState(path, PinState::AlwaysLocal, Cf::ItemOnly));
        // Clears the in-sync mark directly through the Platform layer, so that the true result
        // after the update shows the update set it again. The check in between proves the mark was
        // really gone.
        QVERIFY(Platform::updatePlaceholder(Platform::openCloudFileHandle(path).get(), nullptr, {}, nullptr, 0, Platform::PlaceholderUpdateClearInSync));
        QVERIFY(!Cf::isPlaceHolderInSync(path));
        // 1600000000 differs from both the helper's default and the time the file was just
        // written, so reading it back proves that the update set it. Size 7 is the length of
        // "content". The pin set earlier must survive.
        QVERIFY(Cf::updatePlaceholderInfo(path, item(ItemTypeFile, "id", 1600000000, 7), {}));
        QVERIFY(Cf::isPlaceHolderInSync(path));
        QCOMPARE(QFileInfo(path).lastModified().toSecsSinceEpoch(), 1600000000);
        QCOMPARE(pinOf(path), PinState::AlwaysLocal);
    }

    // Covers both starting points: a plain file has to become a placeholder carrying the given
    // identity, while an existing placeholder only loses its data. In both cases the file ends up
    // sparse.
    void dehydrationConvertsPlainFilesAndUnpinsPlaceholders()
    {
        QTemporaryDir dir;
        const QString plain = dir.filePath(QStringLiteral("plain"));
        QVERIFY(writeFile(plain, QByteArray(10000, 'p')));
        QVERIFY(Cf::dehydratePlaceholder(plain, 1700000000, 10000, "plain-id"));
        QVERIFY(Cf::isSparseFile(plain));
        QCOMPARE(stateOf(plain)->identity, QByteArray("plain-id"));

        const QString placeholder = dir.filePath(QStringLiteral("placeholder"));
        QVERIFY(writeFile(placeholder, QByteArray(10000, 'q')));
        QVERIFY(Cf::convertToPlaceholder(placeholder, item(ItemTypeFile, "q"), {}));
        // Pinned as always local first, so that OnlineOnly afterwards shows that dehydration
        // changed the pin.
        QVERIFY(Cf::setPinState(placeholder, PinState::AlwaysLocal, Cf::ItemOnly));
        QVERIFY(Cf::dehydratePlaceholder(placeholder, 1700000000, 10000, "q"));
        QVERIFY(Cf::isSparseFile(placeholder));
        QCOMPARE(pinOf(placeholder), PinState::OnlineOnly);
        // The reported size stays at the full 10000 bytes although the content has been dropped.
        QCOMPARE(QFileInfo(placeholder).size(), 10000);

        QCOMPARE(Cf::dehydratePlaceholder(placeholder, 0, 1, "q").error(),
            QStringLiteral("Could not update metadata due to invalid modification time for %1: 0").arg(placeholder));
    }

    void failedConversionsExplainLeadingHashes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("explained");
        // The "#" begins a folder segment here, not the last one, so looking at the file name
        // alone wouldn't be enough to give the explanation.
        QTest::newRow("a segment starting with # is explained") << "#notes/missing" << true;
        QTest::newRow("a # inside a segment is not") << "no#tes/missing" << false;
    }

    // The parent folder is never created, so the conversion fails in both rows. The rows differ
    // only in where the "#" stands, and that alone decides which message is expected.
    void failedConversionsExplainLeadingHashes()
    {
        QFETCH(QString, name);
        QFETCH(bool, explained);
        QTemporaryDir dir;
        const auto converted = Cf::convertToPlaceholder(dir.filePath(name), item(ItemTypeFile, "id"), {});
        QVERIFY(!converted);
        const QString expected = explained
            ? QStringLiteral("Couldn't convert to placeholder: Paths beginning with '#' character are not supported in VFS mode.")
            : QStringLiteral("Couldn't convert to placeholder");
        QCOMPARE(converted.error(), expected);
    }

    // Folder and file both start out Inherited, so that value in a row means the mode left the
    // entry alone.
    void settingAPinStateFollowsTheRecurseMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<PinState>("top");
        QTest::addColumn<PinState>("below");
        QTest::newRow("item only") << int(Cf::ItemOnly) << PinState::AlwaysLocal << PinState::Inherited;
        QTest::newRow("item and descendants") << int(Cf::ItemAndDescendants) << PinState::AlwaysLocal << PinState::AlwaysLocal;
        QTest::newRow("descendants only") << int(Cf::DescendantsOnly) << PinState::Inherited << PinState::AlwaysLocal;
        QTest::newRow("an unknown mode acts on descendants only") << 9 << PinState::Inherited << PinState::AlwaysLocal;
    }

    void settingAPinStateFollowsTheRecurseMode()
    {
        QFETCH(int, mode);
        QFETCH(PinState, top);
        QFETCH(PinState, below);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("folder"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        QVERIFY(Cf::convertToPlaceholder(folder, item(ItemTypeDirectory, "f"), {}));
        // The file must exist before the pin is set, otherwise the recursive modes would have
        // nothing below the folder to reach.
        QVERIFY(Cf::createPlaceholderInfo(folder + QStringLiteral("/file"), 1700000000, 3, "x"));
        QVERIFY(Cf::setPinState(folder, PinState::AlwaysLocal, static_cast<Cf::SetPinRecurseMode>(mode)));
        QCOMPARE(pinOf(folder), top);
        QCOMPARE(pinOf(folder + QStringLiteral("/file")), below);
        QCOMPARE(Cf::setPinState(dir.filePath(QStringLiteral("missing")), PinState::AlwaysLocal, Cf::ItemOnly).error(),
            QStringLiteral("Couldn't set pin state"));
    }

    // --- sync-root registration ---

    void registrationWritesTheRootsKeysAndRecord()
    {
        QTemporaryDir root;
        const QString sid = Platform::currentUserSid();
        QVERIFY(Cf::registerSyncRoot(root.path(), QStringLiteral("Provider"), QStringLiteral("3.0"), QStringLiteral("alias"),
            QStringLiteral("{11111111-2222-3333-4444-555555555555}"), QStringLiteral("Shown name"), QStringLiteral("user@host")));
        // The root's id joins provider, user SID, account and alias with "!", giving
        // Provider!<sid>!user@host!alias for the arguments above.
        const QString key = syncRootManager + QStringLiteral("\\Provider!%1!user@host!alias").arg(sid);
        const auto value = [&](const QString &subKey, const QString &name) {
            return Utility::registryGetKeyValue(Platform::RegistryKey::localMachine(), subKey, name);
        };
        QCOMPARE(value(key, QStringLiteral("Flags")).toInt(), 34);
        QCOMPARE(value(key, QStringLiteral("DisplayNameResource")).toString(), QStringLiteral("Shown name"));
        QVERIFY(value(key, QStringLiteral("IconResource")).toString().endsWith(QStringLiteral(",0")));
        // The folder's path is stored in a subkey, under a value named after the user's SID.
        QCOMPARE(value(key + QStringLiteral("\\UserSyncRoots\\"), sid).toString(), root.path());
        // This class id and the next aren't among the arguments, so registration supplies them
        // itself; NamespaceCLSID is the id passed in above.
        QCOMPARE(value(key, QStringLiteral("CustomStateHandler")).toString(), QStringLiteral("{5D18F3A6-9C27-4E4B-B0D5-6E3A1F8C7D42}"));
        QCOMPARE(value(key, QStringLiteral("ThumbnailProvider")).toString(), QStringLiteral("{A47C0E92-1B3D-4F58-8E6A-2C9F5D7B3E21}"));
        QCOMPARE(value(key, QStringLiteral("NamespaceCLSID")).toString(), QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
        // Besides the registry keys there is a separate record of the root, looked up by its path.
        // Unregistering must remove both, as the checks at the end of this test show.
        const auto record = Platform::syncRootRegistration(root.path());
        QVERIFY(record);
        QCOMPARE(record->providerName, QStringLiteral("Provider"));
        QCOMPARE(record->providerVersion, QStringLiteral("3.0"));

        QVERIFY(Cf::isAnySyncRoot(QStringLiteral("Provider"), QStringLiteral("user@host")));
        QVERIFY(Cf::unregisterSyncRoot(root.path(), QStringLiteral("Provider"), QStringLiteral("user@host")));
        QVERIFY(!Utility::registryKeyExists(Platform::RegistryKey::localMachine(), key));
        QVERIFY(!Platform::syncRootRegistration(root.path()));
        QVERIFY(!Cf::isAnySyncRoot(QStringLiteral("Provider"), QStringLiteral("user@host")));
    }

    void unregisteringRemovesOnlyThatFoldersKeys()
    {
        QTemporaryDir first;
        QTemporaryDir second;
        QTemporaryDir third;
        QVERIFY(Cf::registerSyncRoot(first.path(), QStringLiteral("P"), QStringLiteral("1"), QStringLiteral("one"), {}, QStringLiteral("One"), QStringLiteral("ann")));
        QVERIFY(Cf::registerSyncRoot(second.path(), QStringLiteral("P"), QStringLiteral("1"), QStringLiteral("two"), {}, QStringLiteral("Two"), QStringLiteral("ann")));
        // An account name that starts like the first one's.
        QVERIFY(Cf::registerSyncRoot(third.path(), QStringLiteral("P"), QStringLiteral("1"), QStringLiteral("three"), {}, QStringLiteral("Three"), QStringLiteral("annabel")));

        // Only the folder's path tells the first two roots apart here, since provider and account
        // are the same. Matching on the bare prefix P!<sid>!ann would also hit
        // P!<sid>!annabel!three, so the "!" after the account has to be part of the comparison.
        QVERIFY(Cf::unregisterSyncRoot(first.path(), QStringLiteral("P"), QStringLiteral("ann")));
        const QString sid = Platform::currentUserSid();
        const auto exists = [&](const QString &id) {
            return Utility::registryKeyExists(Platform::RegistryKey::localMachine(), syncRootManager + QStringLiteral("\\") + id);
        };
        QVERIFY(!exists(QStringLiteral("P!%1!ann!one").arg(sid)));
        QVERIFY(exists(QStringLiteral("P!%1!ann!two").arg(sid)));
        QVERIFY(exists(QStringLiteral("P!%1!annabel!three").arg(sid)));
        QVERIFY(Cf::isAnySyncRoot(QStringLiteral("P"), QStringLiteral("ann")));

        QVERIFY(Cf::unregisterSyncRoot(second.path(), QStringLiteral("P"), QStringLiteral("ann")));
        // The annabel root is still registered at this point, so this also shows that the query
        // compares whole account names.
        QVERIFY(!Cf::isAnySyncRoot(QStringLiteral("P"), QStringLiteral("ann")));
        QVERIFY(Cf::isAnySyncRoot(QStringLiteral("P"), QStringLiteral("annabel")));
        QVERIFY(Cf::unregisterSyncRoot(third.path(), QStringLiteral("P"), QStringLiteral("annabel")));
    }

    void aMachineStoreTheUserCannotWriteStillRegistersTheRoot()
    {
        // The machine's keys are for the administrator; an ordinary user's
        // registration logs that and goes on with the record of its own.
        QTemporaryDir store;
        QTemporaryDir root;
        // The machine's store takes its lock in a file of root's.
        QVERIFY(writeFile(store.filePath(QStringLiteral("local-machine.json.lock")), ""));
        // The sticky bit lets the unprivileged user create files in the store but not delete or
        // replace the lock file owned by root. QTemporaryDir makes folders for their owner alone,
        // so both have to be opened up before the lambda runs.
        QCOMPARE(::chmod(QFile::encodeName(store.path()).constData(), 01777), 0);
        QCOMPARE(::chmod(QFile::encodeName(root.path()).constData(), 0777), 0);
        const QString storePath = store.path();
        const QString rootPath = root.path();
        // The lambda reports a failure as text and success as an empty string, which QVERIFY2 then
        // turns into the test's message.
        const QString failure = Fixtures::runUnprivileged([storePath, rootPath]() -> QString {
            Platform::setRegistryFolder(storePath);
            Fixtures::LogCapture log;
            const auto registered = Cf::registerSyncRoot(rootPath, QStringLiteral("P"), QStringLiteral("1"), QStringLiteral("a"), {},
                QStringLiteral("D"), QStringLiteral("u"));
            if (!registered) {
                return QStringLiteral("the registration failed: %1").arg(registered.error());
            }
            if (log.matching(QStringLiteral("Failed to set Registry keys for shell integration. Progress bar will not work.")).isEmpty()) {
                return QStringLiteral("no warning about the machine's keys");
            }
            // The store is new, so finding even the parent key would mean that this registration
            // had written to the machine's part.
            if (Utility::registryKeyExists(Platform::RegistryKey::localMachine(), syncRootManager)) {
                return QStringLiteral("machine keys were written");
            }
            if (!Platform::syncRootRegistration(rootPath)) {
                return QStringLiteral("the user's record is missing");
            }
            return {};
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include that follows is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCfApiWrapper)
#include "tst_cfapiwrapper.moc"
