// The dialogs that rename a file the sync could not place: the case-clash
// dialog and the invalid-file-name dialog, over a real sync folder and its
// journal, against the server emulator over loopback HTTPS.

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "dialogs/caseclashfilenamedialog.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "dialogs/invalidfilenamedialog.h"

#include "common/conflictrecord.h"
#include "common/filesystembase.h"
#include "common/syncjournaldb.h"
#include "config/configfile.h"

#include "accountfixture.h"
#include "connectionfixture.h"
#include "keychainfixture.h"
#include "screenshot.h"
#include "tempfiles.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

using namespace FHX;

namespace {

// Names the local file that holds the server's version in a case clash. It has no directory part,
// so openCaseClash puts the directory in front, and the file on disk, the journal record and the
// dialog's argument all use the same name.
const QString taggedName = QStringLiteral("File (case clash from server).txt");

// A file that cannot be opened yields "<missing>" instead of an empty array, so a comparison fails
// with a readable value and a missing file is not mistaken for an empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The label is found by its object name and used at once, so the dialog has to keep a label called
// "errorLabel".
QString errorText(QDialog &dialog)
{
    return dialog.findChild<QLabel *>(QStringLiteral("errorLabel"))->text();
}

// Returns null when the box has no such standard button. caseClashAsksForPermission relies on this
// to tell whether the No button is there at all.
QPushButton *button(QDialog &dialog, QDialogButtonBox::StandardButton which)
{
    return dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(which);
}

// The tests take the moment this field becomes enabled as the sign that the dialog has finished
// its permission check and accepts a new name.
QLineEdit *nameEdit(QDialog &dialog)
{
    return dialog.findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"));
}

} // namespace

// One server, one account and one folder manager serve the whole run, while init() gives each test
// a folder of its own. The tests write files straight into the emulator's tree and the local
// directory, open a dialog on them, drive its widgets, and then compare both trees, the journal
// and the server's request log.
class TestRenameDialogs : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _confDir;
    QTemporaryDir _localRoot;
    // The folder manager's sockets live here, apart from tests running beside.
    QTemporaryDir _runtimeDir;
    // Started in initTestCase; the tests also use it to inject faults and to read back the
    // requests it received.
    Emulator::ServerEmulator *_server = nullptr;
    QUrl _url;
    std::unique_ptr<FolderMan> _folderMan;
    AccountState *_alice = nullptr;
    // Becomes null by itself when the folder object is destroyed, which
    // removingTheFolderClosesTheDialogs waits for. The local() and remoteName() helpers
    // dereference it, so they may not be called after that.
    QPointer<Folder> _folder;
    // Makes names unique within the run. init() raises it for each folder, and
    // theNewNameIsTypedRightAway raises it once more for a file name, so folder numbers can have
    // gaps.
    int _serial = 0;

    // Gives direct access to alice's files in the emulator, so a test can lay out or inspect the
    // server side without sending a request.
    Emulator::FileTree &remote() { return _server->user(QStringLiteral("alice"))->files(); }
    // The emulator's tree takes paths without a leading slash, while the folder's remote path
    // starts with one, hence mid(1). In folder r3, "sub/a.txt" becomes "r3/sub/a.txt".
    QString remoteName(const QString &relative) const { return _folder->remotePath().mid(1) + QLatin1Char('/') + relative; }
    // Builds an absolute path in the current folder without checking that anything exists there.
    QString local(const QString &relative) const { return QDir(_folder->path()).filePath(relative); }

    // Counts over everything the server has logged, including requests of earlier tests. Callers
    // therefore take a count first and compare with it later, rather than expecting a fixed
    // number.
    int requestCount(const QByteArray &method)
    {
        int count = 0;
        for (const auto &request : _server->state().requests()) {
            count += request.method == method ? 1 : 0;
        }
        return count;
    }

    // Tells whether the server has finished answering the delayed checks for both new names used
    // in removingTheFolderClosesTheDialogs.
    bool lateAnswerSent()
    {
        for (const QString &name : {QStringLiteral("/late.txt"), QStringLiteral("/late-local.txt")}) {
            const auto requests = AccountFixture::requestsTo(*_server, name);
            // An empty list means that the request has not reached the server yet, and a negative
            // end time that its answer is still held back. Either way the caller has to go on
            // waiting.
            if (requests.isEmpty() || requests.last().endedMs < 0) {
                return false;
            }
        }
        return true;
    }

    // A case clash as the sync leaves it: "File.txt" on the server beside a
    // local "file.txt", the server's content kept under a tagged name and
    // recorded in the journal.
    std::unique_ptr<CaseClashFilenameDialog> openCaseClash(const QString &directory = {})
    {
        // The contents tell the versions apart: "server" for the server's file and its tagged
        // copy, "local" for the user's own file. A test can then see which of them was moved,
        // removed or left alone.
        remote().writeFile(remoteName(directory + QStringLiteral("File.txt")), "server");
        Fixtures::writeFile(local(directory + QStringLiteral("file.txt")), "local");
        Fixtures::writeFile(local(directory + taggedName), "server");
        ConflictRecord record;
        // The record holds paths relative to the folder, in UTF-8, whereas the dialog below
        // receives absolute ones. With the directory "sub/" the base path is "sub/File.txt".
        record.path = (directory + taggedName).toUtf8();
        record.basePath = (directory + QStringLiteral("File.txt")).toUtf8();
        record.baseFileId = "1";
        _folder->journalDb().setCaseConflictRecord(record);
        // The first path is the name the server's file would have here. No local file is written
        // under it; the content lies under the tagged name, which is passed second.
        return std::make_unique<CaseClashFilenameDialog>(_alice->account(), _folder, local(directory + QStringLiteral("File.txt")),
            local(directory + taggedName));
    }

private Q_SLOTS:
    // The order matters: the runtime and configuration directories are set before anything uses
    // them, the server runs before the account needs its address, and the account must be
    // connected before the first dialog asks the server anything.
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        QVERIFY(_localRoot.isValid());
        QVERIFY(_runtimeDir.isValid());
        // A runtime directory has to be accessible to its owner alone, as the XDG rules demand.
        QVERIFY(QFile::setPermissions(_runtimeDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Has to be set before the folder manager is created below, because that is when the
        // location of its sockets matters.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(_runtimeDir.path()));
        AccountFixture::prepareNetworkTest();
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        _server = AccountFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        ConnectionFixture::trustEverywhere(_server->certificate());
        // These two characters are the source of the "not allowed: < >" texts expected further
        // down, and they make names such as "a<b.txt" invalid for the server. The colon stays
        // allowed on the server.
        _server->state().setCapability(QStringLiteral("files/forbidden_filename_characters"), QJsonArray{QStringLiteral("<"), QStringLiteral(">")});
        // The other lists of forbidden names are emptied, so the characters above are the one
        // configured reason to refuse a name and the explanation texts stay predictable.
        for (const char *list : {"forbidden_filename_basenames", "forbidden_filenames", "forbidden_filename_extensions"}) {
            _server->state().setCapability(QStringLiteral("files/") + QLatin1String(list), QJsonArray());
        }

        _folderMan = std::make_unique<FolderMan>();
        AccountPtr account = AccountManager::createAccount();
        AccountFixture::setUpAccount(account, *_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        _alice = AccountManager::instance()->addAccount(account);
        QTRY_VERIFY_WITH_TIMEOUT(_alice->isConnected(), 60000);
    }

    void cleanupTestCase()
    {
        // The folders were created with the account's state, so the manager that holds them goes
        // before the accounts are shut down.
        _folderMan.reset();
        AccountManager::instance()->shutdown();
        KeychainFixture::stored(QStringLiteral("tessarine-test-drain"));
    }

    // A fresh folder for each test, never synced: each test lays out the
    // state a sync would have left.
    void init()
    {
        // Gives r1, r2 and so on. The same name serves as the alias, the local directory and the
        // directory on the server.
        const QString name = QStringLiteral("r%1").arg(++_serial);
        // Both sides exist before the folder is added, so it starts out with a valid local and
        // remote root.
        QVERIFY(remote().mkdir(name));
        QVERIFY(QDir(_localRoot.path()).mkpath(name));
        FolderDefinition definition;
        definition.alias = name;
        definition.localPath = FolderDefinition::prepareLocalPath(_localRoot.filePath(name));
        definition.targetPath = FolderDefinition::prepareTargetPath(name);
        // Keeps a sync run from starting and rearranging the files that the test lays out by hand.
        definition.paused = true;
        _folder = _folderMan->addFolder(_alice, definition);
        QVERIFY(_folder);
    }

    // Faults set without once() stay active, such as the delays in
    // removingTheFolderClosesTheDialogs, and an unused one could be left over after a failure.
    // Neither may reach the next test.
    void cleanup() { _server->state().faults().clear(); }

    void caseClashShowsBothFiles_data()
    {
        QTest::addColumn<QString>("directory");
        // The directory is joined to file names as plain text, so it is either empty or ends with
        // a slash.
        QTest::newRow("a file at the folder's root") << QString();
        QTest::newRow("a file in a sub-folder names its relative path") << QStringLiteral("sub/");
    }

    void caseClashShowsBothFiles()
    {
        QFETCH(QString, directory);
        // A clashing name deeper down is no sibling and never shown.
        QVERIFY(Fixtures::writeFile(local(directory + QStringLiteral("deeper/FILE.txt")), "x"));
        auto dialog = openCaseClash(directory);
        // The description quotes the path relative to the folder, "sub/File.txt" in the second
        // row, while the name field checked next holds the bare file name.
        QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("descriptionLabel"))->text().contains(QStringLiteral("\"%1File.txt\"").arg(directory)));
        QCOMPARE(nameEdit(*dialog)->text(), QStringLiteral("File.txt"));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("localVersionFilename"))->text(), QStringLiteral("file.txt"));
        // The local file contains "local", which is five bytes.
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("localVersionSize"))->text(), QStringLiteral("5 B"));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("remoteVersionFilename"))->text(), QStringLiteral("File.txt"));
        // The server's version is shown as "File.txt", but its link has to open the tagged copy,
        // the local file where that content really lies.
        QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("remoteVersionLink"))->text().contains(QUrl::fromLocalFile(local(directory + taggedName)).toString()));
        // One picture is enough, so the sub-folder row takes it. Waiting for the name field first
        // means that the picture shows the dialog after its permission check.
        if (!directory.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(nameEdit(*dialog)->isEnabled(), 30000);
            dialog->show();
            Fixtures::saveScreenshot(dialog.get(), QStringLiteral("case-clash"));
        }
    }

    // A status of 0 stands for no injected fault; another value is the HTTP status with which the
    // permission check is answered. An empty permissions string leaves the server file as it was
    // created. The text column matters just for the refused rows.
    void caseClashAsksForPermission_data()
    {
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("text");
        const QString noPermission = QStringLiteral("You don't have the permission to rename this file. Please ask the author of the file to rename it.");
        // The two refused rows each lack one letter of this set: V in the row without the move
        // right, N in the row without the rename right. So both letters are needed.
        QTest::newRow("rename and move rights allow") << QStringLiteral("RGDNVW") << 0 << true << QString();
        QTest::newRow("without the move right it is refused") << QStringLiteral("RGDNW") << 0 << false << noPermission;
        QTest::newRow("without the rename right it is refused") << QStringLiteral("RGDVW") << 0 << false << noPermission;
        QTest::newRow("a file the server does not have may be renamed") << QString() << 404 << true << QString();
        QTest::newRow("a failed check says so") << QString() << 500 << false << QStringLiteral("Failed to fetch permissions with error 500");
    }

    void caseClashAsksForPermission()
    {
        QFETCH(QString, permissions);
        QFETCH(int, status);
        QFETCH(bool, allowed);
        QFETCH(QString, text);

        // The fault has to be in place before the dialog is built, because opening the dialog
        // starts the check. It is used up by one request, so later ones are answered normally.
        if (status) {
            _server->addFault(Emulator::Fault::on("PROPFIND", QStringLiteral("*/File.txt")).withStatus(status).once());
        }
        auto dialog = openCaseClash();
        // openCaseClash creates the server file, so its permissions can be changed only
        // afterwards. The event loop has not run in between, so the dialog cannot have dealt with
        // an answer yet.
        if (!permissions.isEmpty()) {
            remote().find(remoteName(QStringLiteral("File.txt")))->permissions = permissions;
        }
        // Until the answer is in, neither a name can be typed nor the rename confirmed.
        QVERIFY(!button(*dialog, QDialogButtonBox::Ok)->isEnabled());
        QVERIFY(!nameEdit(*dialog)->isEnabled());
        if (allowed) {
            QTRY_VERIFY_WITH_TIMEOUT(nameEdit(*dialog)->isEnabled(), 30000);
            QVERIFY(button(*dialog, QDialogButtonBox::Ok)->isEnabled());
            // The No button belongs to the refused state, so its absence shows that the dialog did
            // not pass through a refusal on its way here.
            QVERIFY(!button(*dialog, QDialogButtonBox::No));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(errorText(*dialog), text, 30000);
            QVERIFY(button(*dialog, QDialogButtonBox::No));
            QVERIFY(!button(*dialog, QDialogButtonBox::Ok)->isEnabled());
        }
    }

    // The refusals for a final full stop and for the unchanged name reuse the text about illegal
    // characters with an empty list, which is why the expected text ends in a colon and a space.
    void newNamesAreChecked_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("okEnabled");
        QTest::addColumn<QString>("text");
        // The question mark is typed twice but listed once, and the characters come in the order
        // in which they were typed.
        QTest::newRow("illegal characters are listed once each") << QStringLiteral("a:b?c?") << false << QStringLiteral("Filename contains illegal characters: : ?");
        QTest::newRow("a final full stop is refused") << QStringLiteral("name.") << false << QStringLiteral("Filename contains illegal characters: ");
        QTest::newRow("the unchanged name is refused") << QStringLiteral("File.txt") << false << QStringLiteral("Filename contains illegal characters: ");
        QTest::newRow("a leading space is only a hint") << QStringLiteral(" name") << true << QStringLiteral("Filename contains leading spaces.");
        // The hint replaces the list of illegal characters in the label, but OK stays disabled, so
        // text and button have to be checked separately.
        QTest::newRow("the space hint wins over illegal characters") << QStringLiteral(" a:b") << false << QStringLiteral("Filename contains leading spaces.");
        QTest::newRow("a good name is taken") << QStringLiteral("other.txt") << true << QString();
    }

    void newNamesAreChecked()
    {
        QFETCH(QString, typed);
        QFETCH(bool, okEnabled);
        QFETCH(QString, text);
        auto dialog = openCaseClash();
        QTRY_VERIFY_WITH_TIMEOUT(nameEdit(*dialog)->isEnabled(), 30000);
        // A line edit reports a change only when its text really differs. The field starts as
        // "File.txt", so typing that same name directly would trigger no check; going through "x"
        // makes every row a real change.
        nameEdit(*dialog)->setText(QStringLiteral("x"));
        nameEdit(*dialog)->setText(typed);
        // No wait is needed here: the name is checked while setText runs.
        QCOMPARE(button(*dialog, QDialogButtonBox::Ok)->isEnabled(), okEnabled);
        QCOMPARE(errorText(*dialog), text);
    }

    void caseClashRenamesOnTheServer()
    {
        auto dialog = openCaseClash();
        dialog->show();
        // The spy is connected before OK is clicked, so the signal cannot be missed.
        QSignalSpy renamed(dialog.get(), &CaseClashFilenameDialog::successfulRename);
        QTRY_VERIFY_WITH_TIMEOUT(nameEdit(*dialog)->isEnabled(), 30000);
        // The outer spaces are to be trimmed and the inner one kept, so the file must end up as
        // "File 2.txt".
        nameEdit(*dialog)->setText(QStringLiteral(" File 2.txt "));
        button(*dialog, QDialogButtonBox::Ok)->click();
        QVERIFY(renamed.wait(30000));

        // The signal carries the path with its leading slash, so this is built from the remote
        // path and not with remoteName(), which drops it.
        const QString newRemote = _folder->remotePath() + QStringLiteral("/File 2.txt");
        QCOMPARE(renamed.first().first().toString(), newRemote);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QVERIFY(!remote().find(remoteName(QStringLiteral("File.txt"))));
        QCOMPARE(remote().content(remote().find(remoteName(QStringLiteral("File 2.txt")))), QByteArray("server"));
        // After the rename the tagged copy and its journal record are gone, while the user's own
        // "file.txt" keeps its name and content.
        QVERIFY(!QFile::exists(local(taggedName)));
        QCOMPARE(readFile(local(QStringLiteral("file.txt"))), QByteArray("local"));
        QVERIFY(_folder->journalDb().caseClashConflictRecordPaths().isEmpty());
    }

    // With status 0 the emulator answers truthfully that the name exists. The other rows make that
    // check fail, and a failed check must not be taken as a sign that the name is free.
    void onlyAFreeNameIsMovedTo_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("a name taken on the server is refused")
            << 0 << QStringLiteral("Cannot rename file because a file with the same name already exists on the server. Please pick another name.");
        QTest::newRow("a failed check of the new name moves nothing")
            << 500 << QStringLiteral("Could not rename file. Please make sure you are connected to the server.");
        QTest::newRow("a refused check of the new name moves nothing")
            << 403 << QStringLiteral("Could not rename file. Please make sure you are connected to the server.");
    }

    void onlyAFreeNameIsMovedTo()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        // The file exists in every row, so a move that went ahead despite a failed check could be
        // noticed by its changed content.
        QVERIFY(remote().writeFile(remoteName(QStringLiteral("taken.txt")), "someone else's"));
        auto dialog = openCaseClash();
        QTRY_VERIFY_WITH_TIMEOUT(nameEdit(*dialog)->isEnabled(), 30000);
        // Aimed at the new name only, so it meets the check that follows the click on OK and not
        // the permission check for "File.txt".
        if (status) {
            _server->addFault(Emulator::Fault::on("PROPFIND", QStringLiteral("*/taken.txt")).withStatus(status).once());
        }
        nameEdit(*dialog)->setText(QStringLiteral("taken.txt"));
        const int movesBefore = requestCount("MOVE");
        button(*dialog, QDialogButtonBox::Ok)->click();
        QTRY_COMPARE_WITH_TIMEOUT(errorText(*dialog), text, 30000);
        // The error text alone would not prove that nothing was moved; the unchanged number of
        // MOVE requests does.
        QCOMPARE(requestCount("MOVE"), movesBefore);
        QCOMPARE(remote().content(remote().find(remoteName(QStringLiteral("taken.txt")))), QByteArray("someone else's"));
        QVERIFY(QFile::exists(local(taggedName)));
    }

    void removingTheFolderClosesTheDialogs()
    {
        const int movesBefore = requestCount("MOVE");
        auto caseClash = openCaseClash();
        QVERIFY(Fixtures::writeFile(local(QStringLiteral("x<y.txt")), "mine"));
        // Both paths are worked out now, because local() needs the folder and the folder is gone
        // by the time they are checked.
        const QString localOnly = local(QStringLiteral("x<y.txt"));
        const QString lateLocal = local(QStringLiteral("late-local.txt"));
        InvalidFilenameDialog invalid(_alice->account(), _folder, localOnly, InvalidFilenameDialog::FileLocation::NewLocalFile,
            InvalidFilenameDialog::InvalidMode::ServerInvalid);
        caseClash->show();
        invalid.show();
        // Only the case-clash dialog has to be waited for. The other one is opened for a new local
        // file, which needs no permission from the server.
        QTRY_VERIFY_WITH_TIMEOUT(nameEdit(*caseClash)->isEnabled(), 30000);
        // The renames' first answers arrive after the folder and its journal are gone.
        _server->addFault(Emulator::Fault::on("PROPFIND", QStringLiteral("*/late.txt")).withDelay(500));
        _server->addFault(Emulator::Fault::on("PROPFIND", QStringLiteral("*/late-local.txt")).withDelay(500));
        // Both renames are started before the folder is removed. A click returns without waiting
        // for the server, so at removeFolder both dialogs still have a question open.
        nameEdit(*caseClash)->setText(QStringLiteral("late.txt"));
        button(*caseClash, QDialogButtonBox::Ok)->click();
        nameEdit(invalid)->setText(QStringLiteral("late-local.txt"));
        button(invalid, QDialogButtonBox::Ok)->click();
        _folderMan->removeFolder(_folder);
        // The pointer clears itself when the folder object is destroyed, which need not happen
        // within removeFolder itself, hence the wait.
        QTRY_VERIFY_WITH_TIMEOUT(!_folder, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!caseClash->isVisible(), 30000);
        QVERIFY(!invalid.isVisible());
        // The late answer went out and came back to nobody.
        QTRY_VERIFY_WITH_TIMEOUT(lateAnswerSent(), 30000);
        // Lets the event loop run once more, so that answers which have already arrived are
        // handled before the final checks. The zero timer changes the object name, and the spy
        // waits for that. The signal comes only when the name differs, so this works once per run.
        QSignalSpy settled(this, &QObject::objectNameChanged);
        QTimer::singleShot(0, this, [this] { setObjectName(QStringLiteral("settled")); });
        QVERIFY(settled.wait(30000));
        QCOMPARE(requestCount("MOVE"), movesBefore);
        // Spelled out with the serial number, since remoteName() would dereference the folder that
        // no longer exists.
        QVERIFY(remote().find(QStringLiteral("r%1/File.txt").arg(_serial)));
        // The local-only file kept its name.
        QVERIFY(QFile::exists(localOnly));
        QVERIFY(!QFile::exists(lateLocal));
    }

    // A name refused by the server for a file that exists only here is fixed by a local rename.
    // One dialog goes through both outcomes: a failed attempt leaves it open with an error, and
    // the next name succeeds.
    void invalidNameOfANewLocalFile()
    {
        QVERIFY(Fixtures::writeFile(local(QStringLiteral("a<b.txt")), "mine"));
        QVERIFY(Fixtures::writeFile(local(QStringLiteral("taken.txt")), "other"));
        const int propfindsBefore = requestCount("PROPFIND");
        InvalidFilenameDialog dialog(_alice->account(), _folder, local(QStringLiteral("a<b.txt")),
            InvalidFilenameDialog::FileLocation::NewLocalFile, InvalidFilenameDialog::InvalidMode::ServerInvalid);
        QCOMPARE(requestCount("PROPFIND"), propfindsBefore);
        // Usable at once, in contrast to a server file, where OK has to wait for the rename right.
        QVERIFY(button(dialog, QDialogButtonBox::Ok)->isEnabled());
        QVERIFY(errorText(dialog).isEmpty());
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("explanationLabel"))->text(), QStringLiteral("The following characters are not allowed: < >"));
        dialog.show();

        // A name taken locally is refused, and nothing is replaced.
        nameEdit(dialog)->setText(QStringLiteral("taken.txt"));
        button(dialog, QDialogButtonBox::Ok)->click();
        // Just the start of the message is compared, because what follows it is the reason for the
        // failure.
        QTRY_VERIFY_WITH_TIMEOUT(errorText(dialog).startsWith(QStringLiteral("Could not rename local file. ")), 30000);
        QCOMPARE(readFile(local(QStringLiteral("taken.txt"))), QByteArray("other"));
        QCOMPARE(readFile(local(QStringLiteral("a<b.txt"))), QByteArray("mine"));

        nameEdit(dialog)->setText(QStringLiteral("ab.txt"));
        button(dialog, QDialogButtonBox::Ok)->click();
        QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), 30000);
        QCOMPARE(readFile(local(QStringLiteral("ab.txt"))), QByteArray("mine"));
        QVERIFY(!QFile::exists(local(QStringLiteral("a<b.txt"))));
    }

    // The dialog shows at once; the keys go to the name as soon as it may be
    // changed, and typing replaces the old name.
    void theNewNameIsTypedRightAway_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::newRow("a new local file") << false;
        QTest::newRow("a server file, once its rename right is known") << true;
    }

    // Covers the focus and the selection rather than the rename: the dialog is never confirmed.
    // The file exists on one side only, so the server row really has to ask for its permissions.
    void theNewNameIsTypedRightAway()
    {
        QFETCH(bool, onServer);
        const QString name = QStringLiteral("typed%1:a.txt").arg(++_serial);
        if (onServer) {
            QVERIFY(remote().writeFile(remoteName(name), "theirs"));
        } else {
            QVERIFY(Fixtures::writeFile(local(name), "mine"));
        }
        InvalidFilenameDialog dialog(_alice->account(), _folder, local(name),
            onServer ? InvalidFilenameDialog::FileLocation::Default : InvalidFilenameDialog::FileLocation::NewLocalFile);
        dialog.show();
        // The application has a focus widget only while one of its windows is active, so the focus
        // check below depends on this.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTRY_VERIFY_WITH_TIMEOUT(nameEdit(dialog)->isEnabled(), 30000);
        QTRY_COMPARE(QApplication::focusWidget(), nameEdit(dialog));
        // The keys go to whatever has the focus, not to the field directly. The result equals the
        // typed text only if the old name was selected, and the space would press a button if one
        // had the focus.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("a b.txt"));
        QCOMPARE(nameEdit(dialog)->text(), QStringLiteral("a b.txt"));
        QVERIFY(dialog.isVisible());
    }

    // A local name the server cannot hold, such as one with a control
    // character: the server answers a question about it with "invalid path",
    // which says as much as "not found". Whoever opens the dialog, the user
    // types a new name and the file is renamed here.
    void aLocalNameTheServerCannotHoldIsRenamedByTyping_data()
    {
        QTest::addColumn<bool>("knownAsLocal");
        QTest::newRow("opened for a file on the server") << false;
        QTest::newRow("opened for a new local file") << true;
    }

    void aLocalNameTheServerCannotHoldIsRenamedByTyping()
    {
        QFETCH(bool, knownAsLocal);
        // The escape ends before the "n", which is no hexadecimal digit. A letter from a to f in
        // that place would be read as part of the character code.
        const QString bell = QStringLiteral("sub/bell\x01name.txt");
        QVERIFY(Fixtures::writeFile(local(bell), "ding"));
        const int movesBefore = requestCount("MOVE");
        InvalidFilenameDialog dialog(_alice->account(), _folder, local(bell),
            knownAsLocal ? InvalidFilenameDialog::FileLocation::NewLocalFile : InvalidFilenameDialog::FileLocation::Default);
        // The file is here: it is the server that refuses its name, and the
        // headline blames the server; the control character shows as one
        // that cannot be drawn.
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("descriptionLabel"))->text(),
            QStringLiteral("The file \"sub/bell%1name.txt\" could not be synced because the name contains characters which are not allowed on the server.")
                .arg(QChar(QChar::ReplacementCharacter)));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // Prints the dialog's error text on failure, which tells a refused permission check from
        // one that was never answered.
        QTRY_VERIFY2_WITH_TIMEOUT(nameEdit(dialog)->isEnabled(), qPrintable(errorText(dialog)), 30000);
        QTRY_COMPARE(QApplication::focusWidget(), nameEdit(dialog));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("bell name.txt"));
        // Confirms by keyboard, so the user need not leave the name field to press OK.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), 30000);
        QCOMPARE(readFile(local(QStringLiteral("sub/bell name.txt"))), QByteArray("ding"));
        QVERIFY(!QFile::exists(local(bell)));
        // Both ways of opening the dialog end in a local rename; the server never held the file,
        // so it is not asked to move anything.
        QCOMPARE(requestCount("MOVE"), movesBefore);
    }

    // The file exists only on the server, so the new name has to be applied there with a MOVE and
    // nothing is renamed locally.
    void invalidNameOfAServerFileMovesIt()
    {
        QVERIFY(remote().writeFile(remoteName(QStringLiteral("sub/a:b.txt")), "theirs"));
        InvalidFilenameDialog dialog(_alice->account(), _folder, local(QStringLiteral("sub/a:b.txt")));
        // Shown until the server's answer is in; the event loop has not run since the dialog was
        // built.
        QCOMPARE(errorText(dialog), QStringLiteral("Checking rename permissions…"));
        // Not here: this system could not take the name.
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("descriptionLabel"))->text(),
            QStringLiteral("The file \"sub/a:b.txt\" could not be synced because the name contains characters which are not allowed on this system."));
        // This folder's file system refuses only the slash; the server's
        // rules follow.
        QVERIFY(!FileSystem::namesFollowWindowsRules(_folder->path()));
        // The rule of the local system comes first, then the server's general rule, then the
        // characters set in initTestCase. The colon is in none of them, as the dialog opens for
        // the path it is given.
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("explanationLabel"))->text(),
            QStringLiteral("The following characters are not allowed on the system: /\n"
                           "Control characters and leading/trailing spaces are not allowed on the server.\n"
                           "The following characters are not allowed: < >"));
        QTRY_VERIFY_WITH_TIMEOUT(nameEdit(dialog)->isEnabled(), 30000);
        dialog.show();
        Fixtures::saveScreenshot(&dialog, QStringLiteral("invalid-filename"));
        nameEdit(dialog)->setText(QStringLiteral("a-b.txt"));
        button(dialog, QDialogButtonBox::Ok)->click();
        QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), 30000);
        QVERIFY(!remote().find(remoteName(QStringLiteral("sub/a:b.txt"))));
        QCOMPARE(remote().content(remote().find(remoteName(QStringLiteral("sub/a-b.txt")))), QByteArray("theirs"));
        // Requests to the old path include the permission check, so the test looks for a MOVE
        // among them instead of expecting a single request.
        const auto moves = AccountFixture::requestsTo(*_server, QStringLiteral("sub/a:b.txt"));
        QVERIFY(std::any_of(moves.cbegin(), moves.cend(), [](const auto &request) { return request.method == "MOVE"; }));
    }
};

QTEST_MAIN(TestRenameDialogs)
#include "tst_renamedialogs.moc"
