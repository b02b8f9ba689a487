/*
 * Exercises registering folders as sync roots, reading the registration back, and turning
 * everything into plain files again on removal. The registry lives in a temporary folder that
 * initTestCase() sets before any test touches it, and the tests share it, each with root folders
 * of its own. A root is registered first, placeholders are created or converted below it, and
 * unregistering comes last. Failures are told apart by the error codes the calls return.
 */
#include "platform/currentuser.h"
#include "platform/placeholder.h"
#include "platform/registry.h"
#include "platform/syncrootregistry.h"

#include "unprivileged.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <cerrno>
#include <unistd.h>

using namespace FHX;
using namespace FHX::Platform;

class TestSyncRootRegistry : public QObject
{
    Q_OBJECT

    QTemporaryDir _store;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_store.isValid());
        // Must come before the first registration, or the tests would use the registry of the user
        // who runs them.
        setRegistryFolder(_store.path());
    }

    void theSidNamesTheUnixUser()
    {
        // The expected text is a fixed prefix with the effective user id behind it, so user 1000
        // gives S-1-22-1-1000.
        QCOMPARE(currentUserSid(), QStringLiteral("S-1-22-1-%1").arg(::geteuid()));
    }

    void aRegistrationIsKeptUntilRemoved()
    {
        QTemporaryDir root;
        const SyncRootRegistration registration{QStringLiteral("Provider"), QStringLiteral("1.2.3"),
            QUuid::fromString(QStringLiteral("{12345678-1234-1234-1234-123456789abc}"))};
        QCOMPARE(syncRootRegistration(root.path()).error().code, ENOENT);
        QVERIFY(registerSyncRoot(root.path(), registration, {}, 0));
        // Registered without a trailing slash and looked up with one: both spellings must lead to
        // the same entry.
        const auto found = syncRootRegistration(root.path() + QStringLiteral("/"));
        QVERIFY(found);
        QCOMPARE(found->providerName, QStringLiteral("Provider"));
        QCOMPARE(found->providerVersion, QStringLiteral("1.2.3"));
        QCOMPARE(found->providerId, registration.providerId);

        // Without the update flag a second registration is refused, even with the same content,
        // and the first one stays.
        QCOMPARE(registerSyncRoot(root.path(), registration, {}, 0).error().code, EEXIST);
        SyncRootRegistration newer = registration;
        newer.providerVersion = QStringLiteral("2.0");
        // With SyncRootRegisterUpdate the same call replaces the entry, so the version read back
        // goes from 1.2.3 to 2.0.
        QVERIFY(registerSyncRoot(root.path(), newer, {}, SyncRootRegisterUpdate));
        QCOMPARE(syncRootRegistration(root.path())->providerVersion, QStringLiteral("2.0"));

        QVERIFY(unregisterSyncRoot(root.path()));
        QCOMPARE(syncRootRegistration(root.path()).error().code, ENOENT);
        // Removing twice is an error and not a silent success; the code is the same as for looking
        // up an unknown root.
        QCOMPARE(unregisterSyncRoot(root.path()).error().code, ENOENT);
    }

    // The root carries a state of its own, so its pin state can be set and
    // read like any folder's, and a later registration keeps what was set.
    void theRootIsAPlaceholderWhosePinStateHolds()
    {
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("sub")));
        // Taken before the registration, so the state read afterwards can only come from
        // registerSyncRoot().
        QCOMPARE(readPlaceholderState(root.path()).error().code, notAPlaceholderError);
        QVERIFY(registerSyncRoot(root.path(), {QStringLiteral("P"), QStringLiteral("1"), {}}, {}, 0));
        auto state = readPlaceholderState(root.path());
        QVERIFY(state);
        // A new root starts in sync, populated and with no pin choice. The pin state is then
        // changed to a different value, so the later comparison cannot pass by default.
        QCOMPARE(state->pinState, CloudPinState::Unspecified);
        QVERIFY(state->inSync);
        QVERIFY(!state->populationPending);
        QVERIFY(!state->dehydrated);

        auto handle = openCloudFileHandle(root.path());
        QVERIFY(handle);
        QVERIFY(setPlaceholderPinState(*handle, CloudPinState::Unpinned, PinStateRecurse));
        // The handle belongs to the caller, and it is closed before the root is registered again.
        closeCloudFileHandle(*handle);
        // The update changes the version from 1 to 2 and must leave the pin state set through the
        // handle alone.
        QVERIFY(registerSyncRoot(root.path(), {QStringLiteral("P"), QStringLiteral("2"), {}}, {}, SyncRootRegisterUpdate));
        QCOMPARE(readPlaceholderState(root.path())->pinState, CloudPinState::Unpinned);
        // What is below the root is no placeholder because the root became one.
        QCOMPARE(readPlaceholderState(root.filePath(QStringLiteral("sub"))).error().code, notAPlaceholderError);
        QVERIFY(unregisterSyncRoot(root.path()));
    }

    // A folder that stops being a sync root keeps what is on the disk as plain
    // files and folders; what only the provider had goes: dehydrated files,
    // folders never listed, folders that held nothing but dehydrated files.
    void unregisteringKeepsOnlyWhatIsOnTheDisk()
    {
        QTemporaryDir root;
        QVERIFY(registerSyncRoot(root.path(), {QStringLiteral("P"), QStringLiteral("1"), {}}, {}, 0));
        // Builds one placeholder description. `populated` matters for folders: with the flag their
        // content counts as already listed, without it the folder is still waiting to be listed by
        // the provider.
        const auto entry = [](const QString &name, qint64 size, bool folder, bool populated) {
            PlaceholderCreateEntry created;
            created.relativeName = name;
            created.size = size;
            created.isDirectory = folder;
            created.modificationTime = 1700000000;
            // The name doubles as the identity, which is enough to give the entries of one folder
            // different ones.
            created.identity = name.toUtf8();
            created.flags = PlaceholderCreateMarkInSync | (populated ? PlaceholderCreateDisableOnDemandPopulation : 0);
            return created;
        };
        // One entry for each fate: a dehydrated file, a folder not yet listed, a listed folder
        // with only online content, a listed folder with mixed content, and a listed folder that
        // is empty.
        PlaceholderCreateEntry top[] = {entry(QStringLiteral("online.txt"), 100, false, false),
            entry(QStringLiteral("Unlisted"), 0, true, false), entry(QStringLiteral("Listed"), 0, true, true),
            entry(QStringLiteral("Mixed"), 0, true, true), entry(QStringLiteral("Empty"), 0, true, true)};
        // The count must match the array, here five entries; the two calls below pass 2 and 1 in
        // the same way.
        QVERIFY(createPlaceholders(root.path(), top, 5, nullptr));
        // Neither entry has anything on the disk, so "Listed" must go although it was listed
        // itself.
        PlaceholderCreateEntry listed[] = {entry(QStringLiteral("b.txt"), 10, false, false), entry(QStringLiteral("Deeper"), 0, true, false)};
        QVERIFY(createPlaceholders(root.filePath(QStringLiteral("Listed")), listed, 2, nullptr));
        PlaceholderCreateEntry mixed = entry(QStringLiteral("online.txt"), 20, false, false);
        QVERIFY(createPlaceholders(root.filePath(QStringLiteral("Mixed")), &mixed, 1, nullptr));
        // Files with their content: one fetched (a placeholder in sync), one
        // the user made.
        for (const QString &name : {QStringLiteral("Mixed/read.txt"), QStringLiteral("mine.txt")}) {
            // Both files begin as ordinary ones with real content. Only Mixed/read.txt is
            // converted below, so the test covers a hydrated placeholder and a file the provider
            // does not know.
            QFile file(root.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("content of " + name.toUtf8());
        }
        // Conversion works on a handle of an existing file, so the file had to be written first.
        auto handle = openCloudFileHandle(root.filePath(QStringLiteral("Mixed/read.txt")));
        QVERIFY(handle);
        QVERIFY(convertToPlaceholder(*handle, "read", PlaceholderConvertMarkInSync));
        closeCloudFileHandle(*handle);

        QVERIFY(unregisterSyncRoot(root.path()));

        QStringList entries;
        // Hidden and system entries are listed too, so that a leftover helper file in the root
        // would show up in the comparison.
        QDirIterator it(root.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Folders get a trailing slash, so a folder that came back as a file would fail the
            // comparison.
            entries.append(QDir(root.path()).relativeFilePath(path) + (it.fileInfo().isDir() ? QStringLiteral("/") : QString()));
        }
        // The iterator promises no order. Capitals sort before small letters, which puts
        // "mine.txt" last.
        entries.sort();
        // "Empty/" stays because it was listed and held nothing, while "Listed/" held only b.txt
        // and Deeper, which both go. "Mixed/" loses online.txt and stays for read.txt.
        QCOMPARE(entries, QStringList({QStringLiteral("Empty/"), QStringLiteral("Mixed/"), QStringLiteral("Mixed/read.txt"), QStringLiteral("mine.txt")}));
        // Plain files and folders again, the root as well.
        for (const QString &entry : entries + QStringList{QString()}) {
            // The empty name added to the list makes filePath() give the root folder itself.
            QCOMPARE(readPlaceholderState(root.filePath(entry)).error().code, notAPlaceholderError);
        }
        for (const QString &name : {QStringLiteral("Mixed/read.txt"), QStringLiteral("mine.txt")}) {
            QFile file(root.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The bytes must survive the change from placeholder to plain file.
            QCOMPARE(file.readAll(), "content of " + name.toUtf8());
        }
    }

    void onlyExistingFoldersRegister_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("error");
        QTest::newRow("a missing folder") << "missing" << ENOENT;
        QTest::newRow("a file") << "file" << ENOTDIR;
    }

    void onlyExistingFoldersRegister()
    {
        QFETCH(QString, name);
        QFETCH(int, error);
        QTemporaryDir dir;
        // Made for both rows; the row "missing" just asks for a name that is not there.
        QFile file(dir.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(registerSyncRoot(dir.filePath(name), {}, {}, 0).error().code, error);
    }

    void aStoreTheUserCannotWriteRefusesTheRegistration()
    {
        QTemporaryDir locked;
        QTemporaryDir root;
        // QTemporaryDir lets only its owner in. The root is opened to other users, so that a
        // refusal comes from the store and not from a root they cannot reach.
        QVERIFY(QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                | QFile::ReadOther | QFile::ExeOther));
        // Others may read and enter the store but not write to it, and the owner loses the write
        // permission as well.
        QVERIFY(QFile::setPermissions(locked.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        const QString store = locked.path();
        const QString rootPath = root.path();
        // The callable answers with an empty text when all went well and otherwise with what went
        // wrong, which the check at the end prints.
        const QString failure = Fixtures::runUnprivileged([store, rootPath]() -> QString {
            setRegistryFolder(store);
            const auto registered = registerSyncRoot(rootPath, {QStringLiteral("P"), QStringLiteral("1"), {}}, {}, 0);
            if (registered) {
                return QStringLiteral("registered into a store the user cannot write");
            }
            // Only EACCES counts as the right refusal; another code is reported with its number.
            return registered.error().code == EACCES ? QString() : QStringLiteral("error %1").arg(registered.error().code);
        });
        // The owner's write permission is restored before the check, because a failing check
        // returns at once and the temporary folder is still to be cleaned up.
        QFile::setPermissions(locked.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
};

QTEST_GUILESS_MAIN(TestSyncRootRegistry)
#include "tst_syncrootregistry.moc"
