// A real case clash: with the folder treated as case-preserving (the test
// switch FERNHOLD_TEST_CASE_PRESERVING, set for this test), two server files
// whose names differ only in letter case cannot both be placed; the dialog
// renames one by MOVE on the server and the next sync brings both.

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "dialogs/caseclashfilenamedialog.h"
#include "folders/folder.h"
#include "folders/folderman.h"

#include "common/syncjournaldb.h"
#include "common/utility.h"
#include "config/configfile.h"

#include "accountfixture.h"
#include "connectionfixture.h"
#include "keychainfixture.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

using namespace FHX;

// Plays one name clash from start to finish against a server emulator. The first sync meets two
// remote files that differ only in case, the journal tells which name was set aside, the dialog
// renames a file on the server, and a second sync brings both to disk. initTestCase has to run
// first, since it sets the directories and starts the server that the test then uses through
// shared members. The names are read back from the journal because the test does not settle which
// of the two files gets the plain one.
class TestCaseClashSync : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _confDir;
    QTemporaryDir _localRoot;
    // The folder manager's sockets live here, apart from tests running beside.
    QTemporaryDir _runtimeDir;
    Emulator::ServerEmulator *_server = nullptr;
    QUrl _url;
    // Null until the test makes it, which happens after initTestCase has set the runtime and
    // configuration directories; sync() needs it.
    std::unique_ptr<FolderMan> _folderMan;

    Emulator::FileTree &remote() { return _server->user(QStringLiteral("alice"))->files(); }

    // True means that a sync ended within two minutes, not that it went well, as the signal's
    // argument is not looked at. wait() counts only signals that arrive while it runs.
    bool sync(Folder *folder)
    {
        QSignalSpy finished(folder, &Folder::syncFinished);
        _folderMan->scheduleFolder(folder);
        return finished.wait(120000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(Utility::fsCasePreserving(), "run with FERNHOLD_TEST_CASE_PRESERVING=1");
        QVERIFY(_confDir.isValid());
        QVERIFY(_localRoot.isValid());
        QVERIFY(_runtimeDir.isValid());
        QVERIFY(QFile::setPermissions(_runtimeDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(_runtimeDir.path()));
        AccountFixture::prepareNetworkTest();
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        _server = AccountFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        // The certificate comes from the running server, so this follows startAliceServer.
        ConnectionFixture::trustEverywhere(_server->certificate());
    }

    void cleanupTestCase()
    {
        // The folder was added with the account's state, so the folder manager goes before the
        // account manager shuts down.
        _folderMan.reset();
        AccountManager::instance()->shutdown();
        KeychainFixture::stored(QStringLiteral("tessarine-test-drain"));
    }

    void theRenamedFileArrivesBesideTheOther()
    {
        _folderMan = std::make_unique<FolderMan>();
        AccountPtr account = AccountManager::createAccount();
        AccountFixture::setUpAccount(account, *_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        AccountState *state = AccountManager::instance()->addAccount(account);
        connect(state, &AccountState::stateChanged, _folderMan.get(), &FolderMan::slotAccountStateChanged);
        QTRY_VERIFY_WITH_TIMEOUT(state->isConnected(), 60000);

        QVERIFY(remote().writeFile(QStringLiteral("clash/Readme.txt"), "first"));
        QVERIFY(remote().writeFile(QStringLiteral("clash/README.txt"), "second"));
        QVERIFY(QDir(_localRoot.path()).mkpath(QStringLiteral("clash")));
        FolderDefinition definition;
        definition.alias = QStringLiteral("clash");
        definition.localPath = FolderDefinition::prepareLocalPath(_localRoot.filePath(QStringLiteral("clash")));
        definition.targetPath = FolderDefinition::prepareTargetPath(QStringLiteral("clash"));
        Folder *folder = _folderMan->addFolder(state, definition);
        QVERIFY(folder);
        QVERIFY(sync(folder));

        // One name came down as it is, the other under a tagged name.
        const QList<QByteArray> records = folder->journalDb().caseClashConflictRecordPaths();
        // Exactly one: none would mean that no clash was recorded, two that neither file got its
        // plain name.
        QCOMPARE(records.size(), 1);
        const QString copy = QString::fromUtf8(records.first());
        const QString target = QString::fromUtf8(folder->journalDb().caseConflictRecordByPath(copy).basePath);
        QVERIFY(QFile::exists(folder->path() + copy));
        QVERIFY(!target.isEmpty());

        CaseClashFilenameDialog dialog(account, folder, folder->path() + target, folder->path() + copy);
        QSignalSpy renamed(&dialog, &CaseClashFilenameDialog::successfulRename);
        auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"));
        // The field is enabled only later, from the event loop, so the test waits as a user would
        // have to before typing.
        QTRY_VERIFY_WITH_TIMEOUT(name->isEnabled(), 30000);
        dialog.show();
        name->setText(QStringLiteral("Readme (second).txt"));
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QVERIFY(renamed.wait(30000));
        QCOMPARE(renamed.first().first().toString(), QStringLiteral("/clash/Readme (second).txt"));
        // The old name must be gone, which a copy under the new name would not achieve.
        QVERIFY(!remote().find(QStringLiteral("clash/") + target));
        // The rename itself clears the record; the second sync has not run yet.
        QVERIFY(folder->journalDb().caseClashConflictRecordPaths().isEmpty());

        folder->slotNextSyncFullLocalDiscovery();
        QVERIFY(sync(folder));
        QStringList files = QDir(folder->path()).entryList(QDir::Files, QDir::Name);
        // A tagged copy left behind would make three. Hidden files are not listed without
        // QDir::Hidden.
        QCOMPARE(files.size(), 2);
        QVERIFY(files.contains(QStringLiteral("Readme (second).txt")));
    }
};

QTEST_MAIN(TestCaseClashSync)
#include "tst_caseclashsync.moc"
