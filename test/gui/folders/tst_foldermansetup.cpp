// Restoring the folder set from the settings file as earlier versions and
// newer ones left it, and importing the folders of a legacy configuration:
// real settings files, real journals and folders, restored accounts.

#include "folders/folderman.h"

#include "accounts/accountmanager.h"
#include "account/account.h"
#include "common/vfspluginloader.h"
#include "config/configfile.h"

#include "accountfixture.h"
#include "logcapture.h"
#include "tempfiles.h"

#include <QtCore/QDir>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace FHX;

namespace {

// QVERIFY only returns from the function it stands in, so when the file can't be opened the test
// is marked as failed but the caller still runs on. The content is on disk when this returns,
// because the destructor of QFile closes the file.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

using Fixtures::readFile;

} // namespace

// Each test stores folder definitions in the settings file, lets a new FolderMan restore them with
// setupFolders(), and then compares the folders, their journals and the settings that are left.
// init() supplies the account whose id names the settings groups, so store(), setGroupVersion()
// and definition() work only between init() and cleanup().
class TestFolderManSetup : public QObject
{
    Q_OBJECT

private:
    // Holds the settings file for the whole run, not for one test, which is why cleanup() has to
    // empty it.
    QTemporaryDir _confDir;
    QTemporaryDir _onlySuffix;
    // New for each test. The assignment in init() deletes the directory of the test before, whose
    // folders are gone by then because cleanup() has reset _folderMan.
    std::unique_ptr<QTemporaryDir> _localRoot;
    std::unique_ptr<FolderMan> _folderMan;
    // Not owned here: the manager hands it out in init() and is shut down in cleanup(), so the
    // pointer must not be used after that.
    AccountState *_account = nullptr;

    AccountManager *manager() { return AccountManager::instance(); }
    QString accountId() const { return _account->account()->id(); }

    // Gives a new object on each call, but QSettings objects for the same file share their values
    // within a process, so what one has set is seen by the next even before it is written out.
    QSettings settings() const { return QSettings(ConfigFile().configFile(), QSettings::IniFormat); }

    // A local folder and the definition of a folder on it.
    FolderDefinition definition(const QString &alias, Vfs::Mode mode = Vfs::Off)
    {
        // A slash in the alias would make a nested directory, so "a/b" gets the local directory
        // "a_b" and the target "/a_b". The alias itself keeps its slash. The copy is needed
        // because replace() changes the string it is called on.
        const QString local = _localRoot->filePath(QString(alias).replace(QLatin1Char('/'), QLatin1Char('_')));
        QDir().mkpath(local);
        FolderDefinition folder;
        folder.alias = alias;
        folder.localPath = FolderDefinition::prepareLocalPath(local);
        folder.targetPath = QStringLiteral("/") + QString(alias).replace(QLatin1Char('/'), QLatin1Char('_'));
        // Asked for after both paths are filled in, so that the definition is complete when the
        // default name is worked out. A test that changes localPath later has to ask again.
        folder.journalPath = folder.defaultJournalPath(_account->account());
        folder.virtualFilesMode = mode;
        return folder;
    }

    // Writes a folder group as the settings file holds it; `extra` keys on top.
    void store(const QString &group, const FolderDefinition &folder, const QVariantMap &extra = {})
    {
        auto stored = settings();
        // Without the escaping QSettings would take the slash in an alias as a separator, and
        // "a/b" would become a group "a" with a group "b" in it.
        stored.beginGroup(QStringLiteral("Accounts/%1/%2/%3").arg(accountId(), group, FolderMan::escapeAlias(folder.alias)));
        FolderDefinition::save(stored, folder);
        // Written after the definition, so that an extra key wins over one of the same name from
        // save(). This is how a test gives a folder a version of its own choice.
        for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
            stored.setValue(it.key(), it.value());
        }
    }

    void setGroupVersion(const QString &group, int version)
    {
        auto stored = settings();
        // This version belongs to the group as a whole and lies beside its folders. The version of
        // a single folder lies one level deeper and is set through the extra keys of store().
        stored.setValue(QStringLiteral("Accounts/%1/%2/version").arg(accountId(), group), version);
    }

    // Through QSettings, whose cache would otherwise bring removed keys back.
    void clearSettings() const
    {
        auto stored = settings();
        stored.clear();
        stored.sync();
    }

    QStringList aliases() const { return _folderMan->map().keys(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        AccountFixture::prepareNetworkTest();
        // Has to come before the first use of settings(), which asks ConfigFile for the path.
        // Otherwise the tests would write to the configuration of the user who runs them.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        // Only the suffix plug-in is in view: a placeholder folder stays on
        // it, and the on-demand plug-in stands for one that is missing.
        QVERIFY(_onlySuffix.isValid());
        // The real plug-in folder has to be read before it is replaced below; afterwards this
        // would list the directory that is still to be filled. When no suffix plug-in was built
        // the loop links nothing, and the tests that need it skip that part.
        const QDir plugins(vfsPluginFolder());
        for (const QString &name : plugins.entryList({QStringLiteral("*suffix*")}, QDir::Files)) {
            QVERIFY(QFile::link(plugins.filePath(name), _onlySuffix.filePath(name)));
        }
        setVfsPluginFolder(_onlySuffix.path());
    }

    // Takes the temporary directory out of use before the destructor of _onlySuffix removes it.
    void cleanupTestCase() { setVfsPluginFolder(QString()); }

    void init()
    {
        _localRoot = std::make_unique<QTemporaryDir>();
        _folderMan = std::make_unique<FolderMan>();
        // Switched off before there is a folder, as the tests look at the state that the set-up
        // leaves and not at the result of a sync run.
        _folderMan->setSyncEnabled(false);
        // An account that was restored; its server is never reached here.
        AccountPtr account = AccountManager::createAccount();
        account->setUrl(QUrl(QStringLiteral("https://127.0.0.1:1")));
        account->setCredentials(new AccountFixture::TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        account->setDavUser(QStringLiteral("alice"));
        _account = manager()->addAccount(account);
        // Writes the account's group into the settings file, so that the folder groups added by
        // store() belong to an account that is known there as well as in the manager.
        manager()->save(false);
    }

    void cleanup()
    {
        // The folders go before the accounts they use. The settings are cleared last, so that
        // whatever the two write while they are taken down is removed as well.
        _folderMan.reset();
        manager()->shutdown();
        clearSettings();
        // Tests leave legacy files such as old.cfg and imported.cfg beside the settings file. A
        // later test must not find them and import from them.
        for (const QString &cfg : QDir(ConfigFile().configPath()).entryList({QStringLiteral("*.cfg")}, QDir::Files)) {
            QFile::remove(QDir(ConfigFile().configPath()).filePath(cfg));
        }
    }

    void eachGroupIsRestoredAndSavedBackToItself()
    {
        // Two folders on one directory: the second one lives in "Multifolders".
        const FolderDefinition plain = definition(QStringLiteral("plain"));
        FolderDefinition second = definition(QStringLiteral("second"));
        second.localPath = plain.localPath;
        // The name was worked out for the directory "second" and is renewed for the shared one,
        // where the two folders must not use the same journal.
        second.journalPath = second.defaultJournalPath(_account->account());
        store(QStringLiteral("Folders"), plain);
        store(QStringLiteral("Multifolders"), second);
        const bool suffixAvailable = isVfsPluginAvailable(Vfs::WithSuffix);
        if (suffixAvailable) {
            store(QStringLiteral("FoldersWithPlaceholders"), definition(QStringLiteral("placeholders"), Vfs::WithSuffix));
        }

        QSignalSpy listChanged(_folderMan.get(), &FolderMan::folderListChanged);
        // One folder from each group that was stored: "plain", "second" and, if its plug-in is
        // there, "placeholders".
        QCOMPARE(_folderMan->setupFolders(), suffixAvailable ? 3 : 2);
        QCOMPARE(listChanged.count() > 0, true);

        // Saving writes each folder back into the group it came from.
        clearSettings();
        // With the file emptied first, the keys looked for below can only come from this save and
        // not from store() above.
        manager()->save(false);
        for (Folder *folder : _folderMan->map()) {
            folder->saveToSettings();
        }
        const QString base = QStringLiteral("Accounts/%1/").arg(accountId());
        QVERIFY(settings().contains(base + QStringLiteral("Folders/plain/localPath")));
        QVERIFY(settings().contains(base + QStringLiteral("Multifolders/second/localPath")));
        if (suffixAvailable) {
            QVERIFY(settings().contains(base + QStringLiteral("FoldersWithPlaceholders/placeholders/localPath")));
            // The mode is checked on the running folder too, since the right settings group alone
            // would not show that the plug-in was really used.
            QCOMPARE(_folderMan->folder(QStringLiteral("placeholders"))->vfs().mode(), Vfs::WithSuffix);
        }
    }

    void foldersOfANewerVersionAreLeftAlone()
    {
        // The whole "Folders" group is newer: none of it is set up.
        setGroupVersion(QStringLiteral("Folders"), 2);
        store(QStringLiteral("Folders"), definition(QStringLiteral("inNewerGroup")));
        // Single folders that are newer are skipped, and their aliases kept free.
        store(QStringLiteral("Multifolders"), definition(QStringLiteral("7")), {{QStringLiteral("version"), 14}});
        store(QStringLiteral("Multifolders"), definition(QStringLiteral("a/b")), {{QStringLiteral("version"), 14}});
        store(QStringLiteral("Multifolders"), definition(QStringLiteral("current")));

        // Four folders were stored. One falls with its group and two for their own version 14, so
        // only "current" counts, and a skipped folder does not stop those after it.
        QCOMPARE(_folderMan->setupFolders(), 1);
        QCOMPARE(aliases(), QStringList{QStringLiteral("current")});

        // A new folder never takes a blocked alias, also one that holds
        // characters the settings file escapes.
        Folder *seven = _folderMan->addFolder(_account, definition(QStringLiteral("7")));
        QVERIFY(seven);
        // No folder "7" is in the map, so the alias is refused only because the set-up remembered
        // it. A numeric alias moves on to the next free number, here 8.
        QCOMPARE(seven->alias(), QStringLiteral("8"));
        Folder *slashed = _folderMan->addFolder(_account, definition(QStringLiteral("a/b")));
        QVERIFY(slashed);
        // Which alias is chosen instead is left open. What matters is that the blocked name is
        // recognised although its group in the settings file has the escaped form.
        QVERIFY(slashed->alias() != QStringLiteral("a/b"));
        // The newer folders' settings are untouched.
        const QString base = QStringLiteral("Accounts/%1/Multifolders/").arg(accountId());
        // Had the new folder been saved under the blocked alias, it would have replaced this
        // version.
        QCOMPARE(settings().value(base + QStringLiteral("7/version")).toInt(), 14);
        QCOMPARE(settings().value(base + FolderMan::escapeAlias(QStringLiteral("a/b")) + QStringLiteral("/version")).toInt(), 14);
    }

    void settingsOfNoRestoredAccountGiveNoFolders()
    {
        auto stored = settings();
        FolderDefinition folder = definition(QStringLiteral("orphan"));
        // A complete definition, but under an account id that the manager does not hold, so there
        // is no account to set the folder up with.
        stored.beginGroup(QStringLiteral("Accounts/no-such-account/Folders/orphan"));
        FolderDefinition::save(stored, folder);
        stored.endGroup();
        stored.sync();
        // A legacy file that must not be imported while account groups exist.
        writeFile(QDir(ConfigFile().configPath()).filePath(QStringLiteral("old.cfg")), "[General]\nx=1\n");

        QCOMPARE(_folderMan->setupFolders(), 0);
    }

    void aJournalKeptOutsideMovesIntoTheFolder_data()
    {
        QTest::addColumn<QString>("journalName");
        QTest::addColumn<bool>("moved");
        QTest::newRow("a journal named like one moves in with its companion files") << QStringLiteral(".sync_0123456789ab.db") << true;
        QTest::newRow("a file not named like a journal stays where it is") << QStringLiteral("thesis.odt") << false;
    }

    void aJournalKeptOutsideMovesIntoTheFolder()
    {
        QFETCH(QString, journalName);
        QFETCH(bool, moved);
        QTemporaryDir elsewhere;
        const QString oldJournal = elsewhere.filePath(journalName);
        writeFile(oldJournal, "journal or not");
        // SQLite keeps a write-ahead log beside the database under this suffix. It may hold
        // changes that are not yet in the database, so the two have to move together.
        writeFile(oldJournal + QStringLiteral("-wal"), "wal");

        FolderDefinition folder = definition(QStringLiteral("outside"));
        // Kept before the path is overwritten, as the expected result for both rows. It is
        // relative to the folder, which is why it can be appended to the folder's path below.
        const QString defaultName = folder.journalPath;
        folder.journalPath = oldJournal;
        store(QStringLiteral("Folders"), folder);

        QCOMPARE(_folderMan->setupFolders(), 1);
        Folder *restored = _folderMan->folder(QStringLiteral("outside"));
        QVERIFY(restored);
        // This holds for both rows: even when the old file stays where it is, the folder stops
        // using it and takes a journal of the default name.
        QCOMPARE(restored->definition().journalPath, defaultName);
        QCOMPARE(settings().value(QStringLiteral("Accounts/%1/Folders/outside/journalPath").arg(accountId())).toString(), defaultName);
        // Restored this way, the folder is not queued by the set-up.
        QVERIFY(_folderMan->syncQueue().isEmpty());
        QCOMPARE(QFile::exists(oldJournal), !moved);
        QCOMPARE(QFile::exists(oldJournal + QStringLiteral("-wal")), !moved);
        if (moved) {
            QVERIFY(QFile::exists(restored->path() + defaultName));
        } else {
            QCOMPARE(readFile(oldJournal), QByteArray("journal or not"));
        }
    }

    void anOldDotUnderscoreJournalNameIsRepaired()
    {
        FolderDefinition folder = definition(QStringLiteral("dotted"));
        const QString defaultName = folder.journalPath;
        // Makes sure that the expected name differs from the dotted one stored next, so that the
        // final comparison can't hold by chance.
        QVERIFY(defaultName.startsWith(QStringLiteral(".sync_")));
        folder.journalPath = QStringLiteral("._sync_0123456789ab.db");
        store(QStringLiteral("Folders"), folder);

        QCOMPARE(_folderMan->setupFolders(), 1);
        QCOMPARE(_folderMan->folder(QStringLiteral("dotted"))->definition().journalPath, defaultName);
    }

    void legacyPlaceholdersBecomeOnlineOnly_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("onlineOnly");
        QTest::newRow("a folder of version 1 with placeholders is made online-only") << 1 << true;
        QTest::newRow("a folder of version 2 keeps its pin state") << 2 << false;
    }

    void legacyPlaceholdersBecomeOnlineOnly()
    {
        QFETCH(int, version);
        QFETCH(bool, onlineOnly);
        if (!isVfsPluginAvailable(Vfs::WithSuffix)) {
            QSKIP("the suffix plug-in is not built");
        }
        FolderDefinition folder = definition(QStringLiteral("legacy"));
        store(QStringLiteral("Folders"), folder, {{QStringLiteral("version"), version}, {QStringLiteral("usePlaceholders"), true}});
        auto stored = settings();
        // save() has written the current key for the mode, and the legacy key usePlaceholders is
        // to be the only one that asks for virtual files. The key is removed after store(), which
        // would write it again.
        stored.remove(QStringLiteral("Accounts/%1/Folders/legacy/virtualFilesMode").arg(accountId()));
        stored.sync();

        QCOMPARE(_folderMan->setupFolders(), 1);
        Folder *restored = _folderMan->folder(QStringLiteral("legacy"));
        QVERIFY(restored);
        QVERIFY(restored->virtualFilesEnabled());
        const auto pin = restored->vfs().pinState(QString());
        QVERIFY(pin);
        // The version 2 row only demands that the state is something other than OnlineOnly; it
        // does not fix which one it is.
        QCOMPARE(*pin == PinState::OnlineOnly, onlineOnly);
    }

    void aFolderWhosePluginIsMissingIsSkipped()
    {
        // A plug-in that is already loaded is available whatever the plug-in folder holds, so the
        // missing one could not be imitated.
        if (isVfsPluginAvailable(Vfs::WindowsCfApi)) {
            QSKIP("the on-demand plug-in is loaded already");
        }
        store(QStringLiteral("FoldersWithPlaceholders"), definition(QStringLiteral("cloudfiles"), Vfs::WindowsCfApi));
        // Shows that the set-up goes on with the other folders after one of them could not be
        // given its plug-in.
        store(QStringLiteral("Folders"), definition(QStringLiteral("plain")));

        Fixtures::LogCapture log;
        QCOMPARE(_folderMan->setupFolders(), 1);
        QCOMPARE(aliases(), QStringList{QStringLiteral("plain")});
        QVERIFY(!log.matching(QStringLiteral("Could not load plugin for mode")).isEmpty());
    }

    void legacyConfigurationFilesAreImported()
    {
        // No account groups in the settings file: the legacy files are read.
        clearSettings();
        // Clearing removed the account from the settings file only. It is still in the manager, so
        // accountId() and the journal name can still be asked for.
        const FolderDefinition folder = definition(QStringLiteral("imported"));
        const QString cfgPath = QDir(ConfigFile().configPath()).filePath(QStringLiteral("imported.cfg"));
        {
            // The block ends the life of this object, whose destructor writes the file, before
            // setupFolders() reads it.
            QSettings cfg(cfgPath, QSettings::IniFormat);
            cfg.beginGroup(QStringLiteral("Accounts/%1/Folders/imported").arg(accountId()));
            cfg.setValue(QStringLiteral("localPath"), folder.localPath);
            cfg.setValue(QStringLiteral("targetPath"), folder.targetPath);
            cfg.setValue(QStringLiteral("journalPath"), folder.journalPath);
            // An unknown mode must not cost the folder: it is imported with virtual files off, and
            // a warning is logged.
            cfg.setValue(QStringLiteral("virtualFilesMode"), QStringLiteral("bogus"));
            cfg.setValue(QStringLiteral("blackList"), QStringList{QStringLiteral("/Photos/"), QStringLiteral("/Music/")});
            cfg.endGroup();
            // Has a local path but neither a target nor a journal. It is left out, so the set-up
            // counts one folder and not two.
            cfg.beginGroup(QStringLiteral("Accounts/%1/Folders/incomplete").arg(accountId()));
            cfg.setValue(QStringLiteral("localPath"), folder.localPath);
        }

        Fixtures::LogCapture log;
        QCOMPARE(_folderMan->setupFolders(), 1);
        Folder *imported = _folderMan->folder(QStringLiteral("imported"));
        QVERIFY(imported);
        QCOMPARE(imported->definition().virtualFilesMode, Vfs::Off);
        QVERIFY(!log.matching(QStringLiteral("Unknown virtualFilesMode:")).isEmpty());

        bool ok = false;
        QStringList blackList = imported->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        QVERIFY(ok);
        // The order in which the journal returns the list is not part of the test. The paths have
        // lost their leading slash on the way: "/Photos/" became "Photos/".
        blackList.sort();
        QCOMPARE(blackList, (QStringList{QStringLiteral("Music/"), QStringLiteral("Photos/")}));
        // The list has moved into the journal, so its key must be gone from the legacy file.
        QVERIFY(!QSettings(cfgPath, QSettings::IniFormat).contains(
            QStringLiteral("Accounts/%1/Folders/imported/blackList").arg(accountId())));
        // The imported folder and the account are in the settings file now.
        QVERIFY(settings().contains(QStringLiteral("Accounts/%1/Folders/imported/localPath").arg(accountId())));
    }
};

QTEST_MAIN(TestFolderManSetup)
#include "tst_foldermansetup.moc"
