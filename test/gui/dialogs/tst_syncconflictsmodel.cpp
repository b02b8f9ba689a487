// Many sync conflicts at once: real conflicts made by syncing a folder whose
// files were edited on both sides (server emulator over loopback HTTPS), the
// model's rows and selections, and the QML window over it, answered as the
// user would.

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "app/fernholdgui.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "dialogs/resolveconflictsdialog.h"
#include "socketapi/socketapi.h"
#include "dialogs/syncconflictsmodel.h"

#include "common/utility.h"
#include "config/configfile.h"

#include "accountfixture.h"
#include "connectionfixture.h"
#include "keychainfixture.h"
#include "logcapture.h"
#include "screenshot.h"
#include "tempfiles.h"
#include "windowanswerer.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtNetwork/QLocalSocket>
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QPushButton>

using namespace FHX;
using Fixtures::WindowAnswerer;
using Roles = SyncConflictsModel::SyncConflictRoles;

namespace {

// Drives the conflicts model, the QML window over it and the file manager's resolve command
// against conflicts that a sync run really produced. init() gives each test run a fresh server
// folder and local folder, syncs once, edits three files on both sides and syncs again, which
// leaves the conflict copies in _conflicts. The tests turn those names into activities, tick
// versions through model roles or mouse clicks, apply the choice, and then look at the files on
// disk and, in one test, on the server. Message boxes are modal, so a WindowAnswerer has to exist
// before the call that opens one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    // The marker text tells a file that cannot be opened from one that is empty, so a single
    // comparison can also assert that a file is absent, as the a_1.txt check does.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The items of that name in the window's scene, delegates included, in
// scene order.
void collectItems(QQuickItem *root, const QString &name, QList<QQuickItem *> *found)
{
    if (root->objectName() == name) {
        found->append(root);
    }
    // Follows the visual children, not the QObject children: an item that a view creates from a
    // delegate need not be a QObject descendant of the window, so findChildren() could miss it.
    for (QQuickItem *child : root->childItems()) {
        collectItems(child, name, found);
    }
}

QList<QQuickItem *> items(QQuickWindow *window, const QString &name)
{
    QList<QQuickItem *> found;
    collectItems(window->contentItem(), name, &found);
    return found;
}

// Gives null when no item has the name. click() reports that as a failure; a caller that reads a
// property from the result has to check it first.
QQuickItem *item(QQuickWindow *window, const QString &name)
{
    const auto found = items(window, name);
    return found.isEmpty() ? nullptr : found.first();
}

void click(QQuickWindow *window, QQuickItem *target)
{
    // A failed QVERIFY returns from this helper only. The test is recorded as failed, but the
    // calling test function runs on with its next line.
    QVERIFY(target);
    // The mouse event wants window coordinates, so the item's own centre is mapped to the scene.
    // An item 40 wide and 20 high is hit at its local point (20, 10), wherever its row is placed.
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
}

} // namespace

// The server and the temporary directories last for the whole run, while the folder manager, the
// account state, the folder and the list of conflicts are set up again by init() ahead of each
// test function and each data row.
class TestSyncConflictsModel : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _confDir;
    QTemporaryDir _localRoot;
    // The file manager's socket of this process alone: tests running beside
    // it open sockets of their own.
    QTemporaryDir _runtimeDir;
    Emulator::ServerEmulator *_server = nullptr;
    QUrl _url;
    std::unique_ptr<FolderMan> _folderMan;
    // This pointer and _folder are set by init() and are not cleared by cleanup(), so nothing may
    // use them between two tests.
    AccountState *_alice = nullptr;
    Folder *_folder = nullptr;
    // Not reset between tests. Server and local root outlive a test, so the names c1, c2 and so on
    // keep one test's files away from the next one's.
    int _serial = 0;
    // Conflict copies, relative to the folder, of a.txt, b.txt and c.txt.
    QStringList _conflicts;

    // A reference into the emulator's own tree: writing through it changes the server directly, as
    // another client's upload would, without the tested account knowing until it syncs.
    Emulator::FileTree &remote() { return _server->user(QStringLiteral("alice"))->files(); }
    QString local(const QString &name) const { return QDir(_folder->path()).filePath(name); }

    // True means only that a run ended within two minutes, not that it succeeded; callers check
    // the files afterwards. The spy is set up before the folder is scheduled, so the end of the
    // run cannot slip past it.
    bool sync()
    {
        QSignalSpy finished(_folder, &Folder::syncFinished);
        _folderMan->scheduleFolder(_folder);
        return finished.wait(120000);
    }

    // Keeps the order of _conflicts, which comes from a listing sorted by name. Row 0 of a model
    // filled from it therefore belongs to a.txt, and the tests rely on that.
    QVariantList activities() const
    {
        QVariantList list;
        for (const QString &conflict : _conflicts) {
            list.append(SyncConflictsModel::conflictActivity(_folder->alias(), conflict));
        }
        return list;
    }

    // Sorted by name, so results compare directly with a fixed list. QDir::Files without
    // QDir::Hidden leaves out subdirectories and dot files, which therefore never upset a
    // comparison.
    QStringList localFiles() const { return QDir(_folder->path()).entryList(QDir::Files, QDir::Name); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        QVERIFY(_localRoot.isValid());
        QVERIFY(_runtimeDir.isValid());
        // The XDG base directory specification wants the runtime directory to be accessible to its
        // owner alone.
        QVERIFY(QFile::setPermissions(_runtimeDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Has to be set before init() creates the first FolderMan, whose socket API listens on a
        // path of its own.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(_runtimeDir.path()));
        AccountFixture::prepareNetworkTest();
        // Points the configuration at a temporary directory, so the test neither reads nor changes
        // the settings of the user who runs it.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        _server = AccountFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        ConnectionFixture::trustEverywhere(_server->certificate());
        fernHoldGui::registerQmlTypes();
    }

    // A folder with three files, each edited on both sides and synced again:
    // three real conflicts.
    void init()
    {
        _folderMan = std::make_unique<FolderMan>();
        FolderMan::Timing timing;
        // With all three intervals at an hour, no timer starts a run in the middle of a test. What
        // remains are the runs a test schedules and those the folder's watcher asks for.
        timing.remotePollInterval = std::chrono::hours(1);
        timing.forceSyncInterval = std::chrono::hours(1);
        timing.timeSchedulerInterval = std::chrono::hours(1);
        _folderMan->setTiming(timing);

        AccountPtr account = AccountManager::createAccount();
        AccountFixture::setUpAccount(account, *_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        _alice = AccountManager::instance()->addAccount(account);
        // Connected before the wait below, so that the folder manager hears of the change to
        // connected and does not miss it.
        connect(_alice, &AccountState::stateChanged, _folderMan.get(), &FolderMan::slotAccountStateChanged);
        QTRY_VERIFY_WITH_TIMEOUT(_alice->isConnected(), 60000);

        const QString name = QStringLiteral("c%1").arg(++_serial);
        const QStringList files{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")};
        for (const QString &file : files) {
            // The files exist on the server before the folder is added, so the first run is a
            // plain download and both sides start from the same content.
            QVERIFY(remote().writeFile(name + QLatin1Char('/') + file, "first"));
        }
        QVERIFY(QDir(_localRoot.path()).mkpath(name));
        FolderDefinition definition;
        definition.alias = name;
        definition.localPath = FolderDefinition::prepareLocalPath(_localRoot.filePath(name));
        definition.targetPath = FolderDefinition::prepareTargetPath(name);
        _folder = _folderMan->addFolder(_alice, definition);
        QVERIFY(_folder);
        QVERIFY(sync());
        QCOMPARE(localFiles(), files);

        // Changing both sides between two runs is what makes a conflict. The next run leaves the
        // server's text under the plain name and moves the local edit to a conflict copy.
        for (const QString &file : files) {
            // The two texts differ in length on purpose of the size checks: "local edit of a.txt"
            // has 19 bytes, "server edit" has 11.
            QVERIFY(Fixtures::writeFile(local(file), "local edit of " + file.toUtf8()));
            QVERIFY(remote().writeFile(name + QLatin1Char('/') + file, "server edit"));
        }
        QVERIFY(sync());
        _conflicts.clear();
        for (const QString &file : localFiles()) {
            // The names of the copies are read from the disk instead of being predicted, and the
            // count below fails the test early if a run made fewer or more than three.
            if (Utility::isConflictFile(file)) {
                _conflicts.append(file);
            }
        }
        QCOMPARE(_conflicts.size(), 3);
    }

    void cleanup()
    {
        // The folder manager goes first, because its folders were added with the account state
        // that the account manager's shutdown takes down.
        _folderMan.reset();
        AccountManager::instance()->shutdown();
        KeychainFixture::stored(QStringLiteral("tessarine-test-drain"));
    }

    void rowsDescribeBothVersions()
    {
        Fixtures::LogCapture log;
        SyncConflictsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Two activities with the same file name: the first with the real folder's alias, the
        // second with an alias that no folder has.
        QVariantList list = activities().mid(0, 1);
        list.append(SyncConflictsModel::conflictActivity(QStringLiteral("gone"), _conflicts.first()));
        model.setConflictActivities(list);

        QCOMPARE(model.rowCount(), 2);
        const QModelIndex row = model.index(0);
        QCOMPARE(model.data(row, int(Roles::ExistingFileName)).toString(), QStringLiteral("a.txt"));
        // The name alone, and the folder it is in, for names that several
        // folders hold.
        QCOMPARE(model.data(row, int(Roles::ExistingFolder)).toString(), QDir::toNativeSeparators(QFileInfo(local(QStringLiteral("a.txt"))).absolutePath()));
        QCOMPARE(model.roleNames().value(int(Roles::ExistingFolder)), QByteArray("existingFolder"));
        // The existing file is the server's version, 11 bytes of "server edit". The conflict copy
        // is the local one, 19 bytes of "local edit of a.txt".
        QCOMPARE(model.data(row, int(Roles::ExistingSize)).toString(), QStringLiteral("11 B"));
        QCOMPARE(model.data(row, int(Roles::ConflictSize)).toString(), QStringLiteral("19 B"));
        // The absolute local path follows the provider's prefix directly, with no separator of its
        // own, because the path already begins with a slash.
        QCOMPARE(model.data(row, int(Roles::ConflictPreviewUrl)).toUrl().toString(),
            QStringLiteral("image://tray-image-provider/:/fileicon") + local(_conflicts.first()));
        // Checked for being present only: the text depends on when the test runs and on how dates
        // are formatted.
        QVERIFY(!model.data(row, int(Roles::ExistingDate)).toString().isEmpty());
        QCOMPARE(model.roleNames().value(int(Roles::ConflictPreviewUrl)), QByteArray("conflictPreviewUrl"));

        // The folder of the second activity is gone: an empty row, and a
        // warning naming its alias.
        QVERIFY(model.data(model.index(1), int(Roles::ExistingFileName)).toString().isEmpty());
        QCOMPARE(log.matching(QStringLiteral("no Folder instance for \"gone\"")).size(), 1);

        // The same list again changes nothing.
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        // The spy was created after the first load, so it counts only this second call. A reset
        // here would throw away the user's ticks and the view's state for nothing.
        model.setConflictActivities(list);
        QCOMPARE(reset.count(), 0);
    }

    void rowsWithoutABaseFileResolveNothing()
    {
        // The name carries no conflict tag, so no base file can be derived from it. Even with both
        // versions ticked, applying must leave the content alone.
        QVERIFY(Fixtures::writeFile(local(QStringLiteral("untagged.txt")), "mine"));
        SyncConflictsModel model;
        model.setConflictActivities({SyncConflictsModel::conflictActivity(_folder->alias(), QStringLiteral("untagged.txt"))});
        model.selectAllConflicting(true);
        model.selectAllExisting(true);
        model.applySolution();
        QCOMPARE(readFile(local(QStringLiteral("untagged.txt"))), QByteArray("mine"));
        // An empty base name joined to the folder's path is the folder itself, so the test also
        // makes sure that the folder is still there.
        QVERIFY(QDir(_folder->path()).exists());
    }

    void selectionFlagsFollowTheRows()
    {
        SyncConflictsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setConflictActivities(activities());
        QSignalSpy conflicting(&model, &SyncConflictsModel::allConflictingSelectedChanged);
        QSignalSpy existing(&model, &SyncConflictsModel::allExistingsSelectedChanged);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        for (int row = 0; row < 3; ++row) {
            QVERIFY(model.setData(model.index(row), true, int(Roles::ConflictSelected)));
            // The flag turns true only with the last of the three rows: false, false, true. That
            // is one change, hence one signal from the whole loop.
            QCOMPARE(model.allConflictingSelected(), row == 2);
        }
        QCOMPARE(conflicting.count(), 1);
        // Unticking a single row is enough to drop the flag, which brings the second signal.
        model.setData(model.index(1), false, int(Roles::ConflictSelected));
        QVERIFY(!model.allConflictingSelected());
        QCOMPARE(conflicting.count(), 2);

        model.selectAllExisting(true);
        changed.clear();
        model.selectAllExisting(true);
        // Selecting all when all are selected still announces one dataChanged for the three rows
        // together, while the flag's signal stays at the one from the first call because its value
        // did not change.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(existing.count(), 1);
        QVERIFY(model.data(model.index(2), int(Roles::ExistingSelected)).toBool());
    }

    void eachChoiceLeavesItsFiles_data()
    {
        QTest::addColumn<bool>("keepLocal");
        QTest::addColumn<bool>("keepServer");
        // What a.txt must hold at the end, locally and on the server. The column after it says
        // whether the local edit must also survive as a_1.txt.
        QTest::addColumn<QByteArray>("baseContent");
        QTest::addColumn<bool>("numberedCopy");
        QTest::newRow("the local version replaces the server's") << true << false << QByteArray("local edit of a.txt") << false;
        QTest::newRow("the server version stays and the local edit goes") << false << true << QByteArray("server edit") << false;
        QTest::newRow("both versions stay, the local one numbered") << true << true << QByteArray("server edit") << true;
    }

    void eachChoiceLeavesItsFiles()
    {
        QFETCH(bool, keepLocal);
        QFETCH(bool, keepServer);
        QFETCH(QByteArray, baseContent);
        QFETCH(bool, numberedCopy);

        SyncConflictsModel model;
        model.setConflictActivities(activities().mid(0, 1));
        // ConflictSelected stands for the local version, which lies in the conflict copy, and
        // ExistingSelected for the server's version under the plain name.
        model.setData(model.index(0), keepLocal, int(Roles::ConflictSelected));
        model.setData(model.index(0), keepServer, int(Roles::ExistingSelected));
        // One row: the deletion question offers Yes and No only.
        WindowAnswerer answerer({WindowAnswerer::clickButton(QStringLiteral("&Yes"))});
        model.applySolution();

        // A question comes only when the local edit would be lost. The condition groups as
        // (keepServer and not keepLocal), so the three data rows expect 0, 1 and 0 questions.
        QCOMPARE(answerer.answered(), keepServer && !keepLocal ? 1 : 0);
        // Whatever was chosen, the copy is gone from its old name: moved over a.txt, deleted, or
        // renamed to a_1.txt.
        QVERIFY(!QFile::exists(local(_conflicts.first())));
        QCOMPARE(readFile(local(QStringLiteral("a.txt"))), baseContent);
        QCOMPARE(readFile(local(QStringLiteral("a_1.txt"))), numberedCopy ? QByteArray("local edit of a.txt") : QByteArray("<missing>"));

        // A following run takes the choice to the server; the folder's watcher
        // may start one by itself.
        _folder->slotNextSyncFullLocalDiscovery();
        _folderMan->scheduleFolder(_folder);
        // The remote path starts with a slash and the emulator's tree is searched by relative
        // path, so "/c5" becomes "c5/a.txt".
        const QString remotePath = _folder->remotePath().mid(1) + QStringLiteral("/a.txt");
        // Polls the content instead of waiting for one particular run. Where the server's version
        // stays, it matches at once; where the local version was chosen, it matches only after the
        // upload.
        QTRY_COMPARE_WITH_TIMEOUT(remote().content(remote().find(remotePath)), baseContent, 120000);
    }

    // "Yes to All" answers for the files still to be deleted: it is offered
    // only when there is more than one, whatever else the window lists.
    void yesToAllIsOfferedForSeveralDeletionsOnly_data()
    {
        QTest::addColumn<int>("deletions");
        QTest::addColumn<bool>("offered");
        QTest::newRow("one file to delete among three conflicts") << 1 << false;
        QTest::newRow("two files to delete") << 2 << true;
    }

    void yesToAllIsOfferedForSeveralDeletionsOnly()
    {
        QFETCH(int, deletions);
        QFETCH(bool, offered);

        SyncConflictsModel model;
        model.setConflictActivities(activities());
        QCOMPARE(model.rowCount(), 3);
        for (int row = 0; row < 3; ++row) {
            // The other rows keep the local version: nothing to ask.
            const bool deleteLocal = row < deletions;
            // With one deletion, row 0 keeps the server's version and rows 1 and 2 the local one;
            // with two, rows 0 and 1 lose their local edit and only row 2 keeps it.
            model.setData(model.index(row), !deleteLocal, int(Roles::ConflictSelected));
            model.setData(model.index(row), deleteLocal, int(Roles::ExistingSelected));
        }
        QList<QStringList> offeredButtons;
        // Notes the button texts of the question before pressing Yes, since the box is gone when
        // applySolution() returns. The list is declared ahead of the answerer, so it outlives the
        // reference held here.
        const WindowAnswerer::Answer yes = [&offeredButtons](QDialog *window) {
            QStringList texts;
            if (auto *box = qobject_cast<QMessageBox *>(window)) {
                for (QAbstractButton *button : box->buttons()) {
                    texts.append(button->text());
                }
            }
            offeredButtons.append(texts);
            return WindowAnswerer::clickButton(QStringLiteral("&Yes"))(window);
        };
        // One answer for each expected question, because a plain Yes covers a single file.
        WindowAnswerer answerer(QList<WindowAnswerer::Answer>(deletions, yes));
        model.applySolution();

        QCOMPARE(answerer.answered(), deletions);
        for (const QStringList &buttons : std::as_const(offeredButtons)) {
            // With two deletions both questions have to offer the button, the second one too,
            // although only one file is then left to delete.
            QCOMPARE(buttons.contains(QStringLiteral("Yes to &All")), offered);
        }
        QCOMPARE(localFiles(), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}));
    }

    void theWindowResolvesEveryRowWithOneQuestion()
    {
        QQmlEngine engine;
        // A single answer is supplied for three deletions, so the window can finish only if "Yes
        // to All" spares the other two questions.
        WindowAnswerer answerer({WindowAnswerer::clickButton(QStringLiteral("Yes to &All"))});
        QPointer<QQuickWindow> window = ResolveConflictsDialog::create(&engine, activities(), nullptr);
        QVERIFY(window);
        // Mouse clicks are sent only once the window is on screen; before that its items may not
        // be laid out yet.
        QTRY_VERIFY_WITH_TIMEOUT(window->isExposed(), 30000);

        QVERIFY(item(window, QStringLiteral("conflictsHeader")));
        QCOMPARE(item(window, QStringLiteral("conflictsHeader"))->property("text").toString(), QStringLiteral("3 files in conflict"));
        auto *model = window->findChild<SyncConflictsModel *>(QStringLiteral("syncConflictsModel"));
        QVERIFY(model);
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);

        QQuickItem *allServer = item(window, QStringLiteral("allServerVersions"));
        click(window, allServer);
        QTRY_VERIFY_WITH_TIMEOUT(model->allExistingsSelected(), 30000);
        for (int row = 0; row < 3; ++row) {
            QVERIFY(model->data(model->index(row), int(Roles::ExistingSelected)).toBool());
        }
        Fixtures::saveScreenshot(window, QStringLiteral("resolve-conflicts"));

        // Unticking one row's server box unticks "All server versions".
        QList<QQuickItem *> serverBoxes;
        for (QQuickItem *version : items(window, QStringLiteral("serverVersion"))) {
            QList<QQuickItem *> boxes;
            // Searches inside the server version alone, so boxes of the same name elsewhere in the
            // row are not picked up.
            collectItems(version, QStringLiteral("selectVersion"), &boxes);
            // value(0) gives null for an empty list where first() would assert, and click() then
            // reports the missing box.
            serverBoxes.append(boxes.value(0));
        }
        QCOMPARE(serverBoxes.size(), 3);
        click(window, serverBoxes.first());
        QTRY_VERIFY_WITH_TIMEOUT(!allServer->property("checked").toBool(), 30000);
        // Ticking the box again restores "all server versions", so that resolving below means
        // three deletions.
        click(window, serverBoxes.first());
        QTRY_VERIFY_WITH_TIMEOUT(allServer->property("checked").toBool(), 30000);

        click(window, item(window, QStringLiteral("resolveConflictsButton")));
        // The window deletes itself after resolving, and the QPointer turning null is how the test
        // sees it.
        QTRY_VERIFY_WITH_TIMEOUT(!window, 30000);
        QCOMPARE(answerer.titles(), QStringList{QStringLiteral("Confirm deletion")});
        QCOMPARE(localFiles(), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}));
    }

    // Speaks to the program as a file manager extension does, over the local socket. The dialog
    // opens in this same process, so the answerer presses its buttons while the test waits in the
    // event loop.
    void theFileManagersResolveCommandRunsTheDialog()
    {
        // The user keeps the local version.
        WindowAnswerer answerer({[](QDialog *window) {
            auto *local = window->findChild<QCheckBox *>(QStringLiteral("localVersionRadio"));
            if (!local) {
                // A window without this box is not the conflict dialog, so it is left alone.
                return false;
            }
            local->setChecked(true);
            Fixtures::saveScreenshot(static_cast<QWidget *>(window), QStringLiteral("conflict-dialog-from-file-manager"));
            window->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
            return true;
        }});
        QLocalSocket socket;
        socket.connectToServer(_folderMan->socketApi()->serverPath());
        QVERIFY(socket.waitForConnected(30000));
        // A request is one line: the command, a colon, the absolute path of the conflict copy, and
        // the newline that ends it.
        socket.write("RESOLVE_CONFLICT:" + local(_conflicts.first()).toUtf8() + "\n");
        socket.flush();
        // No reply is awaited on the socket. The change of a.txt from "server edit" to the local
        // text shows that the command has run through.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(local(QStringLiteral("a.txt"))), QByteArray("local edit of a.txt"), 60000);
        QCOMPARE(answerer.titles(), QStringList{QStringLiteral("Sync Conflict")});
        QVERIFY(!QFile::exists(local(_conflicts.first())));
    }

    void closingOrResolvingNothingTouchesNoFile_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("resolving with nothing ticked") << QStringLiteral("resolve");
        QTest::newRow("cancel") << QStringLiteral("cancel");
        QTest::newRow("the window frame's close") << QStringLiteral("close");
    }

    void closingOrResolvingNothingTouchesNoFile()
    {
        QFETCH(QString, how);
        // Taken with the conflicts in place: three base files and their three copies, all of which
        // have to be there afterwards.
        const QStringList before = localFiles();
        QQmlEngine engine;
        QPointer<QQuickWindow> window = ResolveConflictsDialog::create(&engine, activities(), nullptr);
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(window->isExposed(), 30000);
        if (how == QLatin1String("close")) {
            // Goes through the window's close event and not through one of its buttons, which is
            // the path of the frame's own close button.
            window->close();
        } else {
            click(window, item(window, how == QLatin1String("resolve") ? QStringLiteral("resolveConflictsButton") : QStringLiteral("cancelButton")));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!window, 30000);
        QCOMPARE(localFiles(), before);
    }
};

QTEST_MAIN(TestSyncConflictsModel)
#include "tst_syncconflictsmodel.moc"
