// The on-demand files backend through its plug-in: set-up against the real
// registry store and the layer's mount, placeholder and pin-state operations
// on real files.

#include "vfs/cfapi/vfs_cfapi.h"
#include "vfs/cfapi/hydrationjob.h"

#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "common/utility.h"
#include "common/vfspluginloader.h"
#include "core/syncfileitem.h"
#include "platform/placeholder.h"
#include "platform/registry.h"
#include "rezir/rezir_file_stat.h"
#include "rezir/vio/rezir_vio_local.h"

#include "logcapture.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <map>
#include <memory>

#include <sys/stat.h>

using namespace FHX;

namespace {

// Runs the on-demand backend on folders below one temporary directory and checks what it did from
// outside: the kernel's mount table, the registry store, file sizes, journal records and Qt
// signals. A CfApiFolder ties a folder, its journal and a backend together; a test prepares
// journal or disk, calls start(), works through the backend and lets the destructor stop it.
// initTestCase() has to redirect the registry before any backend starts. The directory reader's
// rows share two folders built by listedFolder(), which live until cleanupTestCase(), while the
// attribute rows call the classifier directly and need no folder.
const QString appIdKey = QStringLiteral("Software\\Classes\\AppID\\{3B9D2C71-5E48-4A06-9C1F-7D2E8A4B6F10}");
const QString thumbnailKey = QStringLiteral("Software\\Classes\\CLSID\\{A47C0E92-1B3D-4F58-8E6A-2C9F5D7B3E21}");
const QString stateHandlerKey = QStringLiteral("Software\\Classes\\CLSID\\{5D18F3A6-9C27-4E4B-B0D5-6E3A1F8C7D42}");

// Compares the mount point, the fifth field of each mountinfo line, with the path. cleanPath()
// drops the trailing slash that localRoot carries, as the kernel lists "/tmp/x/mounted" and not
// "/tmp/x/mounted/". The kernel writes a space in a mount point as an octal escape, so the paths
// given here must hold none. If the table can't be opened, the answer is the same as for an
// unmounted folder.
bool isMounted(const QString &path)
{
    QFile mountInfo(QStringLiteral("/proc/self/mountinfo"));
    if (!mountInfo.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray wanted = QFile::encodeName(QDir::cleanPath(path));
    // The table is read in one go because files under /proc report a size of zero, which makes
    // reading until the end is reached unreliable.
    for (const QByteArray &line : mountInfo.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The text ends in a newline, so the last piece of the split is empty and has no fifth
        // field; the size check skips it.
        if (fields.size() > 4 && fields[4] == wanted) {
            return true;
        }
    }
    return false;
}

// Stands in for what the server would report about one entry. The time is fixed and the file id
// follows from the path, so "sub/a.txt" gets the id "sub/a.txt-id" and two paths in a test never
// share one.
SyncFileItemPtr remoteItem(const QString &path, ItemType type, qint64 size)
{
    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_type = type;
    item->_size = size;
    item->_modtime = 1700000000;
    item->_fileId = path.toUtf8() + "-id";
    return item;
}

// Replaces what the file held, and fails if it can't be opened or takes fewer bytes than given.
// The parent folder is not made here, so a test has to create "sub" or "dir" beforehand.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// A sync folder with a backend made by the plug-in.
class CfApiFolder
{
public:
    // Makes the folder and opens its journal, but leaves the backend unstarted so that a test can
    // add records or remove the folder first. The journal lies beside the folder as name.db, so it
    // never shows up among the synced entries. Folders share the base directory: a name used twice
    // meets the files and records of its first use.
    explicit CfApiFolder(const QString &base, const QString &name)
    {
        localRoot = base + QLatin1Char('/') + name + QLatin1Char('/');
        QDir().mkpath(localRoot);
        journal = std::make_unique<SyncJournalDb>(base + QLatin1Char('/') + name + QStringLiteral(".db"));
        journal->open();
        auto created = createVfsFromPlugin(Vfs::WindowsCfApi);
        // Ownership moves from the loader's pointer to this one. A failed load or a backend of
        // another class leaves vfs null, which thePluginMakesTheOnDemandBackend() checks.
        vfs.reset(qobject_cast<VfsCfApi *>(created.release()));
    }

    // A failed QVERIFY returns from the test at once, so the mount is taken down here and not only
    // at the end of a test. After a test that stopped the backend itself, this is a second stop(),
    // which the backend has to bear.
    ~CfApiFolder()
    {
        if (vfs) {
            vfs->stop();
        }
    }

    // Hands the backend its folder and a plain pointer to the journal, which stays owned here.
    // Nothing is returned: whether the start worked can be read only from isConnected().
    void start()
    {
        VfsSetupParams params;
        params.localPath = localRoot;
        params.displayName = QStringLiteral("Tessarine");
        params.alias = QStringLiteral("1");
        params.navigationPaneClsid = QStringLiteral("{0B8E4A55-1C6D-4E21-9A4F-3D2B7C6E5F10}");
        params.remotePath = QStringLiteral("/");
        params.providerName = QStringLiteral("Tessarine");
        params.providerVersion = QStringLiteral("1.0");
        params.journal = journal.get();
        vfs->start(params);
    }

    // Joins without a separator, since localRoot already ends in a slash. Backend calls take
    // either form, so mind which: setPinState() and pinState() get the path below the folder,
    // convertToPlaceholder() and isDehydratedPlaceholder() the full one.
    QString local(const QString &path) const { return localRoot + path; }

    QString localRoot;
    // Declared before vfs, so it is destroyed after it; the backend holds a plain pointer to this
    // journal.
    std::unique_ptr<SyncJournalDb> journal;
    std::unique_ptr<VfsCfApi> vfs;
};

} // namespace

// Qt Test calls the private slots by name: initTestCase() first, cleanup() after every test and
// data row, cleanupTestCase() last. A slot ending in _data fills the rows for the test of the same
// name.
class TestVfsCfApi : public QObject
{
    Q_OBJECT

    QTemporaryDir _store;
    // Holds every folder and journal the tests make and is deleted with this object. A folder
    // still mounted at that time would be in the way, hence the stop() in each CfApiFolder
    // destructor and the clearing in cleanupTestCase().
    QTemporaryDir _base;
    // The folders the directory reader lists, made once: one left
    // unconnected, one served by its mount.
    std::map<bool, std::unique_ptr<CfApiFolder>> _listed;

    // A folder holding one entry of each kind, all made through the backend.
    CfApiFolder *listedFolder(bool connected)
    {
        // The first use of a key inserts a null pointer, and a failed build puts null back, so the
        // next row tries the build again and doesn't get a half-filled folder.
        auto &folder = _listed[connected];
        if (folder) {
            return folder.get();
        }
        folder = std::make_unique<CfApiFolder>(_base.path(), connected ? QStringLiteral("listedmounted") : QStringLiteral("listed"));
        // Started once in either case, so the backend knows its folder.
        folder->start();
        VfsCfApi &vfs = *folder->vfs;
        // Reduces the backend's result to success or failure so that it fits the chain below; the
        // error text is lost.
        const auto placeholder = [&](const QString &name, ItemType type, qint64 size) {
            return bool(vfs.createPlaceholder(*remoteItem(name, type, size)));
        };
        // Writes the content first and then turns the file into a placeholder of it. The item's
        // size 7 is the length of "content", so the metadata agrees with what is on disk.
        const auto hydrated = [&](const QString &name) {
            const auto item = remoteItem(name, ItemTypeFile, 7);
            return writeFile(folder->local(name), "content")
                && bool(vfs.convertToPlaceholder(folder->local(name), *item, QString(), Vfs::AllMetadata));
        };
        // The backend makes folders only from the server's listing; the layer
        // makes one awaiting population as that listing does.
        const auto virtualFolder = [&](const QString &name) {
            // Calls the platform layer with a single entry, passing over the backend. The name is
            // relative to the folder given as first argument.
            Platform::PlaceholderCreateEntry entry;
            entry.relativeName = name;
            entry.modificationTime = 1700000000;
            entry.isDirectory = true;
            entry.identity = "folder-id";
            return bool(Platform::createPlaceholders(folder->localRoot, &entry, 1, nullptr));
        };
        // The chain stops at the first step that fails. Each pin comes after its file has become a
        // placeholder, because a regular entry has no pin state. Names and sizes are repeated in
        // the rows of the directory reader's test: 5000 for the two virtual files, 7 for the
        // hydrated ones and 5 for "plain", so change both together.
        const bool made = placeholder(QStringLiteral("virtual.txt"), ItemTypeVirtualFile, 5000)
            && placeholder(QStringLiteral("pinned.txt"), ItemTypeVirtualFile, 5000)
            && vfs.setPinState(QStringLiteral("pinned.txt"), PinState::AlwaysLocal)
            && hydrated(QStringLiteral("hydrated.txt"))
            && hydrated(QStringLiteral("unpinned.txt"))
            && vfs.setPinState(QStringLiteral("unpinned.txt"), PinState::OnlineOnly)
            && writeFile(folder->local(QStringLiteral("plain.txt")), "plain")
            && virtualFolder(QStringLiteral("virtualdir"))
            && QDir().mkpath(folder->local(QStringLiteral("plaindir")));
        // A folder that lacks an entry is dropped as a whole; its destructor stops the backend.
        if (!made) {
            folder.reset();
        } else if (!connected) {
            // Only the connection goes. The placeholders stay on disk and the backend object stays
            // alive, since the directory reader is handed it in both cases.
            folder->vfs->stop();
        }
        return folder.get();
    }

    // The backend looks for its shell extension beside the running program. The tests decide
    // whether one is installed by writing or removing a file at this path.
    QString shellExtensionLibrary() const
    {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/CfApiShellExtensions.dll");
    }

private Q_SLOTS:
    // Points the platform layer's registry at a temporary directory, so that the keys written by
    // start() land there and go with it. A failure here makes Qt Test skip all the tests.
    void initTestCase()
    {
        QVERIFY(_store.isValid() && _base.isValid());
        Platform::setRegistryFolder(_store.path());
        QVERIFY(isVfsPluginAvailable(Vfs::WindowsCfApi));
    }

    // Also runs after a test that failed halfway. A library left behind by
    // theShellExtensionStaysWhileAFolderOfTheAccountRemains() would otherwise make the next
    // start() register it. Where there is none, the failed removal is of no interest.
    void cleanup()
    {
        QFile::remove(shellExtensionLibrary());
    }

    // The shared folders outlive the rows that use them, so one of them is still mounted here.
    // Clearing the map runs their destructors while the temporary directory still exists.
    void cleanupTestCase()
    {
        _listed.clear();
    }

    // Nothing is started: these answers must hold for a backend fresh from the loader. The empty
    // suffix means that placeholders bear the plain file name, unlike those of the suffix backend.
    void thePluginMakesTheOnDemandBackend()
    {
        CfApiFolder folder(_base.path(), QStringLiteral("mode"));
        QVERIFY(folder.vfs);
        QCOMPARE(folder.vfs->mode(), Vfs::WindowsCfApi);
        QVERIFY(folder.vfs->fileSuffix().isEmpty());
        QVERIFY(folder.vfs->socketApiPinStateActionsShown());
        QVERIFY(!folder.vfs->isHydrating());
    }

    // Asks both the backend and the kernel after each step, so a flag that is set without a real
    // mount, or a mount left behind by stop(), is noticed. The registration outlasts stop() and is
    // taken back by unregisterFolder().
    void startMountsTheFolderAndStopUnmountsIt()
    {
        CfApiFolder folder(_base.path(), QStringLiteral("mounted"));
        folder.start();
        QVERIFY(folder.vfs->isConnected());
        QVERIFY(isMounted(folder.localRoot));
        folder.vfs->stop();
        QVERIFY(!folder.vfs->isConnected());
        QVERIFY(!isMounted(folder.localRoot));
        folder.vfs->unregisterFolder();
    }

    void aFailedRegistrationConnectsNothing()
    {
        CfApiFolder folder(_base.path(), QStringLiteral("gone"));
        // The constructor made the folder, so it has to go between construction and start() for
        // the registration to find nothing.
        QVERIFY(QDir(folder.localRoot).removeRecursively());
        folder.start();
        QVERIFY(!folder.vfs->isConnected());
        QVERIFY(!isMounted(folder.localRoot));
    }

    void withoutTheShellExtensionNothingIsWritten()
    {
        const auto user = Platform::RegistryKey::currentUser();
        CfApiFolder folder(_base.path(), QStringLiteral("noshell"));
        // Capturing begins before start(), as the message about shell extensions is written during
        // it.
        Fixtures::LogCapture log;
        folder.start();
        QVERIFY(folder.vfs->isConnected());
        // Having none is no failure to warn about.
        QCOMPARE(log.messages(QtInfoMsg).filter(QStringLiteral("No shell extensions for on-demand files are installed; none to register.")).size(), 1);
        // The info line above words it differently, so this catches any other message about
        // registering them.
        QCOMPARE(log.matching(QStringLiteral("CfAPI shell extensions")), QStringList());
        QVERIFY(!Utility::registryKeyExists(user, appIdKey));
        QVERIFY(!Utility::registryKeyExists(user, thumbnailKey));
        folder.vfs->stop();
        folder.vfs->unregisterFolder();
    }

    void theShellExtensionStaysWhileAFolderOfTheAccountRemains()
    {
        const auto user = Platform::RegistryKey::currentUser();
        // A few bytes will do, as the registration needs only the file's presence and path. It
        // must be there before the first start().
        QVERIFY(writeFile(shellExtensionLibrary(), "library"));
        CfApiFolder first(_base.path(), QStringLiteral("first"));
        CfApiFolder second(_base.path(), QStringLiteral("second"));
        first.start();
        second.start();
        QCOMPARE(Utility::registryGetKeyValue(user, thumbnailKey + QStringLiteral("\\InprocServer32"), QString()).toString(),
            shellExtensionLibrary());
        // The handler's class names the same AppID that appIdKey ends in, which is what ties the
        // two keys together.
        QCOMPARE(Utility::registryGetKeyValue(user, stateHandlerKey, QStringLiteral("AppID")).toString(),
            QStringLiteral("{3B9D2C71-5E48-4A06-9C1F-7D2E8A4B6F10}"));

        // The first folder leaves while the second is still registered, so the shared keys must
        // survive. Removing them with whichever folder goes first would take the extension from
        // the other.
        first.vfs->stop();
        first.vfs->unregisterFolder();
        QVERIFY(Utility::registryKeyExists(user, appIdKey));
        QVERIFY(Utility::registryKeyExists(user, thumbnailKey));

        second.vfs->stop();
        second.vfs->unregisterFolder();
        // With no folder left, all three keys go, the handler's included.
        QVERIFY(!Utility::registryKeyExists(user, appIdKey));
        QVERIFY(!Utility::registryKeyExists(user, thumbnailKey));
        QVERIFY(!Utility::registryKeyExists(user, stateHandlerKey));
    }

    void placeholdersAreMadeDehydratedInOneBatch()
    {
        CfApiFolder folder(_base.path(), QStringLiteral("batch"));
        folder.start();
        QVERIFY(QDir().mkpath(folder.local(QStringLiteral("sub"))));
        // The items are plain files, yet the batch writes them without content. The second one has
        // a size of 0: it has nothing to fetch and must still count as dehydrated, so the size
        // can't be what decides.
        const QList<SyncFileItemPtr> items = {
            remoteItem(QStringLiteral("sub/a.txt"), ItemTypeFile, 5000),
            remoteItem(QStringLiteral("sub/b.txt"), ItemTypeFile, 0),
        };
        QVERIFY(folder.vfs->createPlaceholders(items));
        QVERIFY(folder.vfs->isDehydratedPlaceholder(folder.local(QStringLiteral("sub/a.txt"))));
        // The file reports its full size of 5000 bytes though no content has arrived.
        QCOMPARE(QFileInfo(folder.local(QStringLiteral("sub/a.txt"))).size(), 5000);
        QVERIFY(folder.vfs->isDehydratedPlaceholder(folder.local(QStringLiteral("sub/b.txt"))));
        // A placeholder has a pin state even if nobody set one, in contrast to a regular file,
        // which yields none.
        QVERIFY(folder.vfs->pinState(QStringLiteral("sub/a.txt")));
        QVERIFY(!folder.vfs->isDehydratedPlaceholder(folder.local(QStringLiteral("sub/missing"))));
    }

    // The entries of a folder listed on demand get their records, and the
    // folder counts as listed; an entry gone before it was recorded gets none,
    // as a record of it would read as a local deletion.
    void newPlaceholdersAreRecordedOnlyWhileThere()
    {
        CfApiFolder folder(_base.path(), QStringLiteral("listing"));
        folder.start();
        QVERIFY(QDir().mkpath(folder.local(QStringLiteral("sub"))));
        SyncJournalFileRecord sub;
        // The folder starts out as a virtual directory, that is, one not yet listed; the last
        // check sees it turned into an ordinary one.
        sub._path = "sub";
        sub._type = ItemTypeVirtualDirectory;
        sub._fileId = "sub-id";
        sub._etag = "e";
        QVERIFY(folder.journal->setFileRecord(sub));
        // Only here.txt is put on disk. The two entries below differ in nothing but their name and
        // what follows from it, so the absence of gone.txt on disk is the one thing that can keep
        // it out of the journal.
        QVERIFY(folder.vfs->createPlaceholder(*remoteItem(QStringLiteral("sub/here.txt"), ItemTypeVirtualFile, 10)));

        QList<PlaceholderCreateInfo> entries;
        for (const QString &name : {QStringLiteral("here.txt"), QStringLiteral("gone.txt")}) {
            PlaceholderCreateInfo entry;
            entry.name = name;
            entry.relativePath = QStringLiteral("sub/") + name;
            entry.remoteInfo.name = name;
            entry.remoteInfo.size = 10;
            entry.remoteInfo.modtime = 1700000000;
            entry.remoteInfo.fileId = name.toUtf8() + "-id";
            entry.remoteInfo.etag = "etag";
            entry.creationState = 1;
            entries.append(entry);
        }
        QCOMPARE(folder.vfs->finalizeNewPlaceholders(entries, QStringLiteral("sub")), 1);

        SyncJournalFileRecord record;
        QVERIFY(folder.journal->getFileRecord(QByteArrayLiteral("sub/here.txt"), &record));
        QVERIFY(record.isValid());
        QCOMPARE(record._type, ItemTypeVirtualFile);
        // The inode isn't part of the entry handed in; it has to come from the file on disk.
        QVERIFY(record._inode != 0);
        // Looking up an unknown path succeeds and clears the record, so the return value says only
        // that the journal could be read. Whether there was an entry is told by isValid().
        QVERIFY(folder.journal->getFileRecord(QByteArrayLiteral("sub/gone.txt"), &record));
        QVERIFY(!record.isValid());
        QVERIFY(folder.journal->getFileRecord(QByteArrayLiteral("sub"), &record));
        QCOMPARE(record._type, ItemTypeDirectory);
    }

    // Neither entry was made or converted by the backend. The folder does exist on disk, but as it
    // is no placeholder its availability is NoSuchItem and not some default.
    void aRegularEntryHasNoPinStateNorAvailability()
    {
        CfApiFolder folder(_base.path(), QStringLiteral("regular"));
        folder.start();
        QVERIFY(writeFile(folder.local(QStringLiteral("plain")), "x"));
        QVERIFY(!folder.vfs->pinState(QStringLiteral("plain")));
        QVERIFY(QDir().mkpath(folder.local(QStringLiteral("dir"))));
        const auto availability = folder.vfs->availability(QStringLiteral("dir"), Vfs::AvailabilityRecursivity::RecursiveAvailability);
        QVERIFY(!availability);
        QCOMPARE(availability.error(), Vfs::AvailabilityError::NoSuchItem);
    }

    // Enum values travel as int and are cast back in the test. The flat answer follows the
    // folder's own pin alone: Unspecified gives Mixed whatever lies inside. The recursive one also
    // looks at the content, so an Unspecified folder is AllDehydrated with a placeholder in it and
    // AllHydrated with a local file; an empty one counts as AllDehydrated.
    void availabilityFollowsPinsAndContent_data()
    {
        QTest::addColumn<int>("pin");
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<bool>("hydrateFile");
        QTest::addColumn<int>("recursive");
        QTest::addColumn<int>("flat");
        QTest::newRow("an empty always-local folder is always local both ways")
            << int(PinState::AlwaysLocal) << false << false << int(VfsItemAvailability::AlwaysLocal) << int(VfsItemAvailability::AlwaysLocal);
        QTest::newRow("an empty unspecified folder is all dehydrated, mixed when flat")
            << int(PinState::Unspecified) << false << false << int(VfsItemAvailability::AllDehydrated) << int(VfsItemAvailability::Mixed);
        QTest::newRow("an online-only folder of placeholders is online only")
            << int(PinState::OnlineOnly) << true << false << int(VfsItemAvailability::OnlineOnly) << int(VfsItemAvailability::OnlineOnly);
        QTest::newRow("an unspecified folder of placeholders is all dehydrated")
            << int(PinState::Unspecified) << true << false << int(VfsItemAvailability::AllDehydrated) << int(VfsItemAvailability::Mixed);
        QTest::newRow("an unspecified folder of local files is all hydrated")
            << int(PinState::Unspecified) << true << true << int(VfsItemAvailability::AllHydrated) << int(VfsItemAvailability::Mixed);
    }

    void availabilityFollowsPinsAndContent()
    {
        QFETCH(int, pin);
        QFETCH(bool, withFile);
        QFETCH(bool, hydrateFile);
        QFETCH(int, recursive);
        QFETCH(int, flat);

        // Each row gets a folder named after its tag with hyphens for spaces, so no row meets the
        // files or pins of another.
        CfApiFolder folder(_base.path(), QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        folder.start();
        QVERIFY(QDir().mkpath(folder.local(QStringLiteral("dir"))));
        // Made a placeholder first, because a regular folder has no availability at all.
        QVERIFY(folder.vfs->convertToPlaceholder(folder.local(QStringLiteral("dir")),
            *remoteItem(QStringLiteral("dir"), ItemTypeDirectory, 0), QString(), {}));
        if (withFile) {
            QVERIFY(folder.vfs->createPlaceholders({ remoteItem(QStringLiteral("dir/f"), ItemTypeFile, 10) }));
            if (hydrateFile) {
                // Content written underneath, then made the in-sync placeholder of it.
                QVERIFY(QFile::remove(folder.local(QStringLiteral("dir/f"))));
                QVERIFY(writeFile(folder.local(QStringLiteral("dir/f")), "0123456789"));
                const auto item = remoteItem(QStringLiteral("dir/f"), ItemTypeFile, 10);
                QVERIFY(folder.vfs->convertToPlaceholder(folder.local(QStringLiteral("dir/f")), *item, QString(), {}));
            }
        }
        QVERIFY(folder.vfs->setPinState(QStringLiteral("dir"), static_cast<PinState>(pin)));

        const auto deep = folder.vfs->availability(QStringLiteral("dir"), Vfs::AvailabilityRecursivity::RecursiveAvailability);
        // The result holds a value or an error; the value may be read only after this check.
        QVERIFY(deep);
        QCOMPARE(int(*deep), recursive);
        const auto shallow = folder.vfs->availability(QStringLiteral("dir"), Vfs::AvailabilityRecursivity::NotRecursiveAvailability);
        QVERIFY(shallow);
        QCOMPARE(int(*shallow), flat);
    }

    // The file was never there, so the metadata update inside the dehydration fails and its
    // message is what the caller gets.
    void dehydratingANonExistingFileFails()
    {
        CfApiFolder folder(_base.path(), QStringLiteral("dehydrate"));
        folder.start();
        const auto result = folder.vfs->dehydratePlaceholder(*remoteItem(QStringLiteral("absent"), ItemTypeVirtualFileDehydration, 3));
        QVERIFY(!result);
        QCOMPARE(result.error(), QStringLiteral("Couldn't update metadata"));
    }

    // Dehydrates through updateMetadata() and not dehydratePlaceholder(): the item's type asks for
    // it. The file is a regular one at first, so the same call has to make it a placeholder too.
    // The 7 bytes of "content" remain as its reported size.
    void dehydratingAFileDropsItsContent()
    {
        CfApiFolder folder(_base.path(), QStringLiteral("dehydrated"));
        folder.start();
        QVERIFY(writeFile(folder.local(QStringLiteral("f")), "content"));
        const auto item = remoteItem(QStringLiteral("f"), ItemTypeVirtualFileDehydration, 7);
        QVERIFY(folder.vfs->updateMetadata(*item, folder.local(QStringLiteral("f")), QString()));
        QVERIFY(folder.vfs->isDehydratedPlaceholder(folder.local(QStringLiteral("f"))));
        QCOMPARE(QFileInfo(folder.local(QStringLiteral("f"))).size(), 7);
    }

    // The third path begins with "requests/" and would pass a comparison of leading text, but
    // leads to the neighbour once ".." is resolved. The fourth shares only the letters of the
    // folder's name.
    void hydrationRequestsAreAcceptedOnlyForKnownFilesInside_data()
    {
        QTest::addColumn<QString>("path"); // below the folder's parent
        QTest::addColumn<bool>("accepted");
        QTest::newRow("a virtual file of the folder is accepted") << "requests/v.bin" << true;
        QTest::newRow("a file the journal does not know is refused") << "requests/unknown.bin" << false;
        QTest::newRow("a path climbing out of the folder is refused") << "requests/../requests-other/v.bin" << false;
        QTest::newRow("a path of a neighbouring folder is refused") << "requests-other/v.bin" << false;
    }

    void hydrationRequestsAreAcceptedOnlyForKnownFilesInside()
    {
        QFETCH(QString, path);
        QFETCH(bool, accepted);
        CfApiFolder folder(_base.path(), QStringLiteral("requests"));
        QVERIFY(QDir().mkpath(_base.filePath(QStringLiteral("requests-other"))));
        SyncJournalFileRecord record;
        record._path = "v.bin";
        record._type = ItemTypeVirtualFile;
        record._modtime = 1700000000;
        // The journal alone makes v.bin known; no such file is put on disk.
        QVERIFY(folder.journal->setFileRecord(record));
        folder.start();

        QSignalSpy ready(folder.vfs.get(), &VfsCfApi::hydrationRequestReady);
        QSignalSpy failed(folder.vfs.get(), &VfsCfApi::hydrationRequestFailed);
        folder.vfs->requestHydration(QStringLiteral("r1"), _base.path() + QLatin1Char('/') + path);
        // Counted right after the call with no event loop in between, so the verdict has to come
        // from within requestHydration(). Exactly one of the two signals is sent for a request.
        QCOMPARE(ready.size(), accepted ? 1 : 0);
        QCOMPARE(failed.size(), accepted ? 0 : 1);
        QCOMPARE(folder.vfs->isHydrating(), accepted);
        folder.vfs->stop();
    }

    // The second request is not queued: while d1 holds v.bin, d2 fails at once. The file becomes
    // free again when d1 is finalised, and then d3 is accepted.
    void aSecondRequestForTheSameFileWaitsForTheFirst()
    {
        CfApiFolder folder(_base.path(), QStringLiteral("duplicate"));
        SyncJournalFileRecord record;
        record._path = "v.bin";
        record._type = ItemTypeVirtualFile;
        record._modtime = 1700000000;
        QVERIFY(folder.journal->setFileRecord(record));
        folder.start();
        QSignalSpy ready(folder.vfs.get(), &VfsCfApi::hydrationRequestReady);
        QSignalSpy failed(folder.vfs.get(), &VfsCfApi::hydrationRequestFailed);
        QSignalSpy done(folder.vfs.get(), &Vfs::doneHydrating);
        folder.vfs->requestHydration(QStringLiteral("d1"), folder.local(QStringLiteral("v.bin")));
        folder.vfs->requestHydration(QStringLiteral("d2"), folder.local(QStringLiteral("v.bin")));
        QCOMPARE(ready.size(), 1);
        QCOMPARE(failed.size(), 1);
        // Cancelling alone does not end the job. finalizeHydrationJob() reports how it ended and
        // releases it, after which doneHydrating has been sent once and nothing is hydrating.
        folder.vfs->cancelHydration(QStringLiteral("d1"), QString());
        QCOMPARE(folder.vfs->finalizeHydrationJob(QStringLiteral("d1")), int(HydrationJob::Cancelled));
        QCOMPARE(done.size(), 1);
        QVERIFY(!folder.vfs->isHydrating());
        folder.vfs->requestHydration(QStringLiteral("d3"), folder.local(QStringLiteral("v.bin")));
        QCOMPARE(ready.size(), 2);
        // An id without a job is answered with Error, even while another job, here d3, is open.
        QCOMPARE(folder.vfs->finalizeHydrationJob(QStringLiteral("unknown")), int(HydrationJob::Error));
        folder.vfs->stop();
    }

    // The request is accepted and then abandoned. stop() has to close it by itself and still send
    // doneHydrating, or a listener would wait for an end that never comes.
    void stoppingDropsRequestsNeverFinalised()
    {
        CfApiFolder folder(_base.path(), QStringLiteral("dropped"));
        SyncJournalFileRecord record;
        record._path = "v.bin";
        record._type = ItemTypeVirtualFile;
        record._modtime = 1700000000;
        QVERIFY(folder.journal->setFileRecord(record));
        folder.start();
        QSignalSpy done(folder.vfs.get(), &Vfs::doneHydrating);
        folder.vfs->requestHydration(QStringLiteral("s1"), folder.local(QStringLiteral("v.bin")));
        QVERIFY(folder.vfs->isHydrating());
        folder.vfs->stop();
        QVERIFY(!folder.vfs->isHydrating());
        QCOMPARE(done.size(), 1);
        // The job's server leaves a file behind under its name. It may be gone already or go
        // later, so up to ten seconds are allowed, during which qWaitFor() runs the event loop.
        QVERIFY(!QFileInfo::exists(HydrationJob::serverName(QStringLiteral("s1"))) || QTest::qWaitFor([] {
            return !QFileInfo::exists(HydrationJob::serverName(QStringLiteral("s1")));
        }, 10000));
    }

    // Seven kinds of entry are tried in two folders, fourteen rows in all, with the same
    // expectations whether or not the folder is mounted. A size of -1 marks folders, whose size
    // isn't compared.
    void theDirectoryReaderClassifiesRealPlaceholders_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("metadataMissing");
        QTest::addColumn<qint64>("size");
        for (const bool connected : {false, true}) {
            const char *where = connected ? "served by its mount" : "not connected";
            // Returns the address because a lambda with a deduced return type would copy the row
            // that newRow() refers to, and the values would be streamed into the copy.
            const auto row = [&](const char *behaviour) {
                return &QTest::newRow(qPrintable(QStringLiteral("%1 in a folder %2").arg(QLatin1String(behaviour), QLatin1String(where))));
            };
            *row("a dehydrated placeholder is a virtual file") << connected << QByteArray("virtual.txt") << int(ItemTypeVirtualFile) << false << qint64(5000);
            *row("a dehydrated pinned placeholder is to be downloaded") << connected << QByteArray("pinned.txt") << int(ItemTypeVirtualFileDownload) << false << qint64(5000);
            *row("a hydrated placeholder is a file") << connected << QByteArray("hydrated.txt") << int(ItemTypeFile) << false << qint64(7);
            *row("a hydrated unpinned placeholder is to be dehydrated") << connected << QByteArray("unpinned.txt") << int(ItemTypeVirtualFileDehydration) << false << qint64(7);
            *row("a plain file is a file without placeholder metadata") << connected << QByteArray("plain.txt") << int(ItemTypeFile) << true << qint64(5);
            *row("a placeholder folder is a virtual folder") << connected << QByteArray("virtualdir") << int(ItemTypeVirtualDirectory) << false << qint64(-1);
            *row("a plain folder is a folder") << connected << QByteArray("plaindir") << int(ItemTypeDirectory) << true << qint64(-1);
        }
    }

    void theDirectoryReaderClassifiesRealPlaceholders()
    {
        QFETCH(bool, connected);
        QFETCH(QByteArray, name);
        QFETCH(int, type);
        QFETCH(bool, metadataMissing);
        QFETCH(qint64, size);

        CfApiFolder *folder = listedFolder(connected);
        QVERIFY(folder);
        // Confirms that the shared folder really is in the state the row names; otherwise both
        // halves of the table could test the same thing.
        QCOMPARE(folder->vfs->isConnected(), connected);
        QCOMPARE(isMounted(folder->localRoot), connected);

        rezir_vio_handle_t *handle = rezir_vio_local_opendir(folder->localRoot);
        QVERIFY(handle);
        std::unique_ptr<rezir_file_stat_s> found;
        // Reads to the end and keeps the matching entry, so the handle is closed before the first
        // check that could leave the test.
        while (auto entry = rezir_vio_local_readdir(handle, folder->vfs.get(), false)) {
            if (entry->path == name) {
                found = std::move(entry);
            }
        }
        QCOMPARE(rezir_vio_local_closedir(handle), 0);
        QVERIFY(found);
        QCOMPARE(int(found->type), type);
        QCOMPARE(bool(found->isMetadataMissing), metadataMissing);
        if (size >= 0) {
            QCOMPARE(found->size, size);
        }
    }

    // Where the call decides, the sparse bit tells content from none: sparse and pinned is to be
    // downloaded, sparse and unpinned stays virtual, unpinned without the sparse bit is to be
    // dehydrated. The two folder tags differ in one digit and both count. Rows left to the reader
    // expect ItemTypeSkip and metadata marked as missing.
    void entriesAreClassifiedFromTheirAttributes_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<uint>("attributes");
        QTest::addColumn<uint>("tag");
        QTest::addColumn<bool>("decided");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("metadataMissing");
        const uint dir = Platform::FileAttributeDirectory;
        const uint sparse = Platform::FileAttributeSparseFile;
        const uint reparse = Platform::FileAttributeReparsePoint;
        const uint pinned = Platform::FileAttributePinned;
        const uint unpinned = Platform::FileAttributeUnpinned;
        QTest::newRow("a tagged folder is a virtual folder") << QByteArray("d") << (dir | reparse) << 0x9000001Au << true << int(ItemTypeVirtualDirectory) << false;
        QTest::newRow("a cloud sub-tag counts") << QByteArray("d") << (dir | reparse) << 0x9000101Au << true << int(ItemTypeVirtualDirectory) << false;
        QTest::newRow("an untagged folder is left to the reader") << QByteArray("d") << dir << 0u << false << int(ItemTypeSkip) << true;
        QTest::newRow("a sparse pinned file is to be downloaded") << QByteArray("f") << (sparse | pinned | reparse) << 0x9000001Au << true << int(ItemTypeVirtualFileDownload) << false;
        QTest::newRow("a sparse unpinned file stays virtual") << QByteArray("f") << (sparse | unpinned | reparse) << 0x9000001Au << true << int(ItemTypeVirtualFile) << false;
        QTest::newRow("a full unpinned file is to be dehydrated") << QByteArray("f") << (unpinned | reparse) << 0x9000001Au << true << int(ItemTypeVirtualFileDehydration) << false;
        QTest::newRow("an unpinned exclude list is left to the reader") << QByteArray(".sync-exclude.lst") << unpinned << 0u << false << int(ItemTypeSkip) << true;
        QTest::newRow("a plain file is left to the reader") << QByteArray("f") << 0x80u << 0u << false << int(ItemTypeSkip) << true;
    }

    void entriesAreClassifiedFromTheirAttributes()
    {
        QFETCH(QByteArray, name);
        QFETCH(uint, attributes);
        QFETCH(uint, tag);
        QFETCH(bool, decided);
        QFETCH(int, type);
        QFETCH(bool, metadataMissing);

        rezir_file_stat_s stat;
        stat.path = name;
        // A copy of its own, as the call takes the word by reference and may change it.
        std::uint32_t word = attributes;
        QCOMPARE(VfsCfApi::classifyEntry(&stat, word, tag), decided);
        QCOMPARE(int(stat.type), type);
        QCOMPARE(bool(stat.isMetadataMissing), metadataMissing);
        // For a virtual folder the call takes the reparse bit out of the word: directory plus
        // reparse point goes in, and the reparse point is gone afterwards.
        if (type == ItemTypeVirtualDirectory) {
            QCOMPARE(word & Platform::FileAttributeReparsePoint, 0u);
        }
    }
};

// Sets up a core application without a GUI, which applicationDirPath() and the waiting on the
// event loop rely on.
QTEST_GUILESS_MAIN(TestVfsCfApi)
#include "tst_vfscfapi.moc"
