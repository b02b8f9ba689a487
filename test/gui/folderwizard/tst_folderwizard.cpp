// The folder wizard, opened from the account page, over the real folder
// manager, real journals, the virtual-files plug-ins and the server emulator
// on loopback HTTPS: the local folder checks, the remote tree (listing,
// typed paths, encrypted folders, overlaps, creating folders), the last
// page's choice, and the folder the account page makes of the result.
//
// With TESSARINE_TEST_SCREENSHOTS naming a folder and a real display (for
// example under xvfb-run with QT_QPA_PLATFORM=xcb), each page is saved there
// as a picture.

#include "settings/accountsettings.h"
#include "folderwizard/folderwizard.h"
#include "folderwizard/folderwizardlocalpath.h"
#include "folderwizard/formatwarningswizardpage.h"

#include "folders/folder.h"

#include "../settings/accountpagefixture.h"
#include "screenshot.h"
#include "selectivesyncfixture.h"
#include "windowanswerer.h"

#include "common/syncjournaldb.h"
#include "common/utility.h"
#include "common/vfspluginloader.h"
#include "config/theme.h"

#include <QtCore/QFile>
#include <QtCore/QScopeGuard>
#include <QtTest/QtTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include <memory>

using namespace FHX;

namespace {

// Lets the test read the warning list the pages build.
class WarningsPage : public FormatWarningsWizardPage
{
public:
    using FormatWarningsWizardPage::formatWarnings;
};

// Accepts a null parent and then returns null, so calls can be nested, as in
// childNamed(childNamed(root, _top), "Empty"), with one check at the end. Looks at direct children
// only, and the first match wins.
QTreeWidgetItem *childNamed(QTreeWidgetItem *parent, const QString &name)
{
    for (int i = 0; parent && i < parent->childCount(); ++i) {
        if (parent->child(i)->text(0) == name) {
            return parent->child(i);
        }
    }
    return nullptr;
}

// Keeps the order of the tree; callers that don't care about the order sort the result. A null
// parent gives an empty list.
QStringList childTexts(QTreeWidgetItem *parent)
{
    QStringList texts;
    for (int i = 0; parent && i < parent->childCount(); ++i) {
        texts << parent->child(i)->text(0);
    }
    return texts;
}

} // namespace

// Each test runs on a server folder and a local folder numbered by _round, so leftovers and logged
// requests of earlier rounds do not match. init() prepares both, openFromAccountPage() brings up
// the wizard with _chosen already filled in, and remotePage() goes one page further, to a listed
// tree. Tests that change the plug-in folder or the experimental setting rely on cleanup() to put
// them back, which also runs after a failed check.
class TestFolderWizard : public QObject
{
    Q_OBJECT

    AccountPageFixture _f;
    // Top-level server folder of this round, without slashes, "W1" in the first one. Tests add "/"
    // in front where the wizard shows or returns a path.
    QString _top;
    // What the replaced directory chooser returns. It is read when the chooser runs, so a test has
    // to change it before opening the wizard.
    QString _chosen;
    // Goes up in init(), which runs for each data row as well, so the rows of one test get
    // different folders too.
    int _round = 0;
    // Set by openFromAccountPage() right after the wizard opens; a later look at the folder
    // manager could already find syncing on again.
    bool _syncOffWhileOpen = false;
    // Owns the account page, under which the wizard is found as a child. Resetting it takes down a
    // wizard that is still open.
    std::unique_ptr<AccountSettings> _page;

    // Searches all descendants by object name and type, and returns null when nothing fits.
    // withoutAnyPluginThereIsNoChoice() uses that null as its result.
    template <typename T>
    T *find(QWidget *wizard, const char *name)
    {
        return wizard->findChild<T *>(QLatin1String(name));
    }

    QTreeWidget *remoteTree(QWizard *wizard) { return find<QTreeWidget>(wizard, "folderTreeWidget"); }
    // Null as long as the tree is empty, so it can serve as the condition of a wait.
    QTreeWidgetItem *remoteRoot(QWizard *wizard) { return remoteTree(wizard)->topLevelItem(0); }

    // The account page's add-folder command, as its add row runs it.
    QWizard *openFromAccountPage()
    {
        // Assigning here also deletes the page of an earlier call, together with its wizard.
        _page = std::make_unique<AccountSettings>(_f.alice);
        _page->show();
        // A direct call in this thread: the wizard must exist when it returns, since it is looked
        // up just below.
        QMetaObject::invokeMethod(_page.get(), "slotAddFolder");
        // Read at once: a folder's next root ETag turns syncing on again.
        _syncOffWhileOpen = !_f.folderMan->isSyncEnabled();
        auto *wizard = _page->findChild<FolderWizard *>();
        // The chooser opens by itself and answers with _chosen.
        if (!wizard
            || !QTest::qWaitFor([&] { return !find<QLineEdit>(wizard, "localFolderLineEdit")->text().isEmpty(); }, 30000)) {
            // Reached without a wizard and also after 30 seconds with an empty path field. Callers
            // have to check for null.
            return nullptr;
        }
        return wizard;
    }

    // On to the remote page, its first level listed.
    QWizard *remotePage()
    {
        QWizard *wizard = openFromAccountPage();
        // A disabled Next button means the local page refused _chosen, so there is no remote page
        // to go to.
        if (!wizard || !wizard->button(QWizard::NextButton)->isEnabled()) {
            return nullptr;
        }
        wizard->next();
        // Waiting for the root item alone is not enough, because callers look up items below _top
        // straight away.
        if (!QTest::qWaitFor([&] { return remoteRoot(wizard) && childNamed(remoteRoot(wizard), _top); }, 30000)) {
            return nullptr;
        }
        return wizard;
    }

    // Expands a remote folder item and waits for a child.
    bool expandRemote(QTreeWidgetItem *item, const QString &child)
    {
        item->setExpanded(true);
        // The listing comes from the server, so the child appears some time after the expansion.
        // False means it did not come within 30 seconds.
        return QTest::qWaitFor([&] { return childNamed(item, child) != nullptr; }, 30000);
    }

    // Walks down from the root and expands a level only if the wanted child is not there yet.
    // "W1/Docs" goes from the root to W1 and then to Docs. An empty path gives the root, and empty
    // parts are skipped, so a leading slash does no harm. Null means that a level did not show the
    // name in time.
    QTreeWidgetItem *remoteItem(QWizard *wizard, const QString &path)
    {
        QTreeWidgetItem *item = remoteRoot(wizard);
        for (const QString &name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            if (item && !childNamed(item, name) && !expandRemote(item, name)) {
                return nullptr;
            }
            item = childNamed(item, name);
        }
        return item;
    }

    // The remote page's notice, empty while none is shown.
    QString notice(QWizard *wizard)
    {
        // The search starts at the current page, because the local page has a "warnLabel" of its
        // own and a search from the wizard could find that one.
        QWidget *page = wizard->currentPage();
        if (find<QFrame>(page, "warnFrame")->isHidden()) {
            return QString();
        }
        auto *warn = find<QLabel>(page, "warnLabel");
        // The frame holds two labels: the warning text is taken if that label is shown, otherwise
        // the information text.
        return warn->isHidden() ? find<QLabel>(page, "infoLabel")->text() : warn->text();
    }

    // After the scripted answers the wizard itself is left alone.
    static Fixtures::WindowAnswerer::Answer leaveAlone()
    {
        return [](QDialog *) { return false; };
    }

    // Counts over the server's whole request log, set-up included, so a caller has to compare the
    // number before and after its action.
    qsizetype mkcols()
    {
        const auto requests = _f.server->state().requests();
        return std::count_if(requests.cbegin(), requests.cend(), [](const auto &request) { return request.method == "MKCOL"; });
    }

    // True once a matching request has an end time, which means the server is done with it. The
    // client may not have handled the answer yet. The log is not limited to this test; the round
    // number in the path keeps other rounds apart.
    bool wasRequested(const QByteArray &method, const QString &pathEnd)
    {
        const auto requests = _f.server->state().requests();
        return std::any_of(requests.cbegin(), requests.cend(), [&](const auto &request) {
            return request.method == method && request.url.path().endsWith(pathEnd) && request.endedMs >= 0;
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_f.setUpOnce(this));
        // Replaces the native directory chooser for the whole run. A caption other than the
        // expected one gets an empty path, the same answer as a cancelled chooser, so a changed
        // caption makes the tests fail.
        FolderWizardLocalPath::setDirectoryChooser([this](QWidget *, const QString &caption, const QString &) {
            return caption == QLatin1String("Select the source folder") ? _chosen : QString();
        });
    }

    // The installed function captures this object, so it is taken out before the object goes away.
    void cleanupTestCase() { FolderWizardLocalPath::setDirectoryChooser({}); }

    void init()
    {
        // The number is raised before its first use: round one has "W1" on the server and "new1"
        // on disk.
        _top = QStringLiteral("W%1").arg(++_round);
        _chosen = _f.localRoot.filePath(QStringLiteral("new%1").arg(_round));
        QVERIFY(QDir().mkpath(_chosen));
        _f.remote().writeFile(_top + QStringLiteral("/Docs/Sub1/one.txt"), "one");
        _f.remote().writeFile(_top + QStringLiteral("/Docs/Sub2/two.txt"), "two");
        // "Sub10" starts with "Sub1", which would expose a lookup that compares only the beginning
        // of a name. It is also empty, so a sync has to create it without any file to prompt it.
        _f.remote().mkdir(_top + QStringLiteral("/Docs/Sub10"));
        _f.remote().mkdir(_top + QStringLiteral("/Empty"));
        QVERIFY(_f.setUp());
    }

    void cleanup()
    {
        // The page goes first, with any wizard still open on it, while the account and the folders
        // in _f still exist.
        _page.reset();
        // Undone here and not in the tests, since a failed check leaves a test function at once.
        setVfsPluginFolder(QString());
        {
            // The block ends the life of the settings object, which writes the removal to the file
            // before the fixture is taken down.
            QSettings stored(ConfigFile().configFile(), QSettings::IniFormat);
            stored.remove(QStringLiteral("showExperimentalOptions"));
        }
        _f.tearDown();
    }

    void formatsWarnings_data()
    {
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QString>("html");

        QTest::newRow("none") << QStringList() << QString();
        // One warning gets no list around it, but its markup characters are escaped all the same.
        QTest::newRow("one is shown as it is, escaped") << QStringList{QStringLiteral("a <b> & c")}
                                                         << QStringLiteral("a &lt;b&gt; &amp; c");
        // The list tags come from the formatter and stay as they are; only the texts inside are
        // escaped.
        QTest::newRow("several make a list") << QStringList{QStringLiteral("one"), QStringLiteral("<two>")}
                                             << QStringLiteral("<ul><li>one</li><li>&lt;two&gt;</li></ul>");
    }

    void formatsWarnings()
    {
        QFETCH(QStringList, warnings);
        QFETCH(QString, html);
        // Without warnings the result must be empty, with no bare list tags left over.
        QCOMPARE(WarningsPage::formatWarnings(warnings), html);
    }

    // "kind" selects the path that the test body builds, and %1 in "message" is filled with that
    // path. An empty message means the folder is accepted: no warning, and Next enabled.
    void theLocalPageChecksTheFolder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");

        QTest::newRow("a sync folder")
            << "sync folder" << QStringLiteral("Please choose a different location. %1 is already being used as a sync folder.");
        QTest::newRow("inside a sync folder")
            << "inside" << QStringLiteral("Please choose a different location. %1 is already contained in a folder used as a sync folder.");
        // The text for a folder around a sync folder is the same as for the sync folder itself;
        // only "inside" has wording of its own.
        QTest::newRow("around a sync folder")
            << "around" << QStringLiteral("Please choose a different location. %1 is already being used as a sync folder.");
        QTest::newRow("an old journal is there")
            << "journal" << QStringLiteral("Please choose a different location. %1 is already being used as a sync folder.");
        QTest::newRow("a file") << "file" << QStringLiteral("Please choose a different location. The path %1 isn't a folder.");
        QTest::newRow("a folder whose parent is missing is made on Finish") << "missing parent" << QString();
        QTest::newRow("a <strange> & folder") << "strange" << QString();
    }

    void theLocalPageChecksTheFolder()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        // The sync folder gets a parent of its own, so that the "around" row can choose a
        // directory which holds this sync folder and nothing else.
        QTemporaryDir around(_f.localRoot.filePath(QStringLiteral("around-XXXXXX")));
        const QString syncFolderPath = around.filePath(QStringLiteral("synced"));
        // The extra level "deeper" is the path chosen by the "inside" row.
        QVERIFY(QDir().mkpath(syncFolderPath + QStringLiteral("/deeper")));
        FolderDefinition definition;
        definition.alias = QStringLiteral("synced%1").arg(_round);
        definition.localPath = FolderDefinition::prepareLocalPath(syncFolderPath);
        definition.targetPath = QStringLiteral("/") + _top;
        // Registered before the wizard opens, because the local page compares the chosen path with
        // the folders already known.
        Folder *folder = _f.folderMan->addFolder(_f.alice, definition);
        QVERIFY(folder);
        folder->journalDb().open();

        if (kind == QLatin1String("sync folder")) {
            _chosen = syncFolderPath;
        } else if (kind == QLatin1String("inside")) {
            _chosen = syncFolderPath + QStringLiteral("/deeper");
        } else if (kind == QLatin1String("around")) {
            _chosen = around.path();
        } else if (kind == QLatin1String("journal")) {
            QVERIFY(QDir().mkpath(_chosen));
            // The file stays empty and belongs to no registered folder, so its name alone is what
            // gets the directory refused.
            QFile journal(_chosen + QStringLiteral("/.sync_0123456789ab.db"));
            QVERIFY(journal.open(QIODevice::WriteOnly));
        } else if (kind == QLatin1String("file")) {
            // The path now names a file next to the directory that init() made, for instance
            // "new3.txt" beside "new3".
            _chosen += QStringLiteral(".txt");
            QFile file(_chosen);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (kind == QLatin1String("missing parent")) {
            // init() made the first part of the path, but "not" and "yet" are both missing. The
            // page has to accept this without a warning.
            _chosen += QStringLiteral("/not/yet");
        } else if (kind == QLatin1String("strange")) {
            // Not created on disk either, and accepted: the markup characters in the name must
            // cause no complaint.
            _chosen = _f.localRoot.filePath(QStringLiteral("a <strange> & folder %1").arg(_round));
        }

        QWizard *wizard = openFromAccountPage();
        QVERIFY(wizard);
        QCOMPARE(wizard->windowTitle(), QStringLiteral("Add Folder Sync Connection"));
        QVERIFY(_syncOffWhileOpen);
        auto *warning = find<QLabel>(wizard, "warnLabel");
        // The field shows the path with the separators of the platform, so the expected value is
        // converted as well.
        QCOMPARE(find<QLineEdit>(wizard, "localFolderLineEdit")->text(), QDir::toNativeSeparators(_chosen));
        if (message.isEmpty()) {
            QVERIFY(warning->isHidden());
            QVERIFY(wizard->button(QWizard::NextButton)->isEnabled());
        } else {
            QVERIFY(!warning->isHidden());
            // The path is inserted first and the whole text escaped afterwards, in the order the
            // page must follow for a path with markup characters.
            QCOMPARE(warning->text(), Utility::escape(message.arg(QDir::toNativeSeparators(_chosen))));
            QVERIFY(!wizard->button(QWizard::NextButton)->isEnabled());
        }
        if (kind == QLatin1String("inside")) {
            Fixtures::saveScreenshot(wizard, QStringLiteral("folderwizard-local"));
        }

        wizard->reject();
        // Syncing was switched off for the time the wizard is open; closing it by rejection has to
        // switch it on again.
        QTRY_VERIFY_WITH_TIMEOUT(_f.folderMan->isSyncEnabled(), 30000);
    }

    void cancellingTheFirstChooserCancelsTheWizard()
    {
        // An empty path is how the replaced chooser reports that it was cancelled.
        _chosen.clear();
        // openFromAccountPage() is of no use here: it waits for a path in the field, and none will
        // come.
        _page = std::make_unique<AccountSettings>(_f.alice);
        _page->show();
        QMetaObject::invokeMethod(_page.get(), "slotAddFolder");
        // The guarded pointer turns null when the wizard is deleted, so the wait below can watch
        // for that without touching a dead object.
        QPointer<FolderWizard> wizard = _page->findChild<FolderWizard *>();
        QVERIFY(wizard);
        // Rejected, closed and deleted; syncing is on again.
        QTRY_VERIFY_WITH_TIMEOUT(!wizard, 30000);
        QVERIFY(_f.folderMan->isSyncEnabled());
    }

    void theRemotePageListsTheTreeAsItIsExpanded()
    {
        QWizard *wizard = remotePage();
        QVERIFY(wizard);
        QTreeWidgetItem *root = remoteRoot(wizard);
        QCOMPARE(root->text(0), Theme::instance()->appNameGUI());
        QCOMPARE(root->toolTip(0), QStringLiteral("Choose this to sync the entire account"));
        // The listing alone selects nothing, and without a selection there is no target to go on
        // with.
        QVERIFY(!wizard->button(QWizard::NextButton)->isEnabled());

        QTreeWidgetItem *docs = remoteItem(wizard, _top + QStringLiteral("/Docs"));
        QVERIFY(docs);
        QVERIFY(expandRemote(docs, QStringLiteral("Sub10")));
        QStringList listed = childTexts(docs);
        // Sorted to leave the order of the tree out of the test. Plain string order puts "Sub10"
        // between "Sub1" and "Sub2".
        listed.sort();
        QCOMPARE(listed, QStringList({QStringLiteral("Sub1"), QStringLiteral("Sub10"), QStringLiteral("Sub2")}));
        // The path kept in the item has no leading slash, while the entry field and the targetPath
        // property below have one.
        QCOMPARE(docs->data(0, Qt::UserRole).toString(), _top + QStringLiteral("/Docs"));
        // No sub-folders, and still expandable.
        QTreeWidgetItem *empty = childNamed(childNamed(root, _top), QStringLiteral("Empty"));
        QCOMPARE(empty->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);

        remoteTree(wizard)->setCurrentItem(docs);
        QCOMPARE(find<QLineEdit>(wizard, "folderEntry")->text(), QLatin1Char('/') + _top + QStringLiteral("/Docs"));
        QVERIFY(wizard->button(QWizard::NextButton)->isEnabled());
        QCOMPARE(wizard->property("targetPath").toString(), QLatin1Char('/') + _top + QStringLiteral("/Docs"));
        remoteTree(wizard)->setCurrentItem(root);
        // The root stands for the whole account, and its target is a single slash instead of an
        // empty path.
        QCOMPARE(wizard->property("targetPath").toString(), QStringLiteral("/"));
        Fixtures::saveScreenshot(wizard, QStringLiteral("folderwizard-remote"));

        // Back and on again: listed anew, nothing selected.
        wizard->back();
        wizard->next();
        QVERIFY(QTest::qWaitFor([&] { return remoteRoot(wizard) != nullptr; }, 30000));
        QVERIFY(!remoteTree(wizard)->currentItem());
        QVERIFY(!wizard->button(QWizard::NextButton)->isEnabled());
    }

    void aTypedPathIsLookedUpAfterAPause()
    {
        QWizard *wizard = remotePage();
        QVERIFY(wizard);
        auto *entry = find<QLineEdit>(wizard, "folderEntry");
        // Only the first level is listed so far, so this path cannot be found in the tree and has
        // to be looked up on the server.
        const QString deep = QLatin1Char('/') + _top + QStringLiteral("/Docs/Sub2");
        entry->setFocus();
        QTest::keyClicks(entry, deep);
        // While it was typed the text passed through the path of _top, which is in the tree and is
        // selected at once. With the last key that selection must be gone again, and the lookup
        // must not have finished yet.
        QVERIFY(!remoteTree(wizard)->currentItem());
        QTRY_VERIFY_WITH_TIMEOUT(remoteTree(wizard)->currentItem(), 30000);
        // mid(1) drops the leading slash, as the item keeps its path without one.
        QCOMPARE(remoteTree(wizard)->currentItem()->data(0, Qt::UserRole).toString(), deep.mid(1));
        QCOMPARE(wizard->property("targetPath").toString(), deep);

        // Already in the tree: selected at once.
        entry->clear();
        QTest::keyClicks(entry, QLatin1Char('/') + _top);
        // Checked without a wait: a folder that is already listed needs no request.
        QCOMPARE(remoteTree(wizard)->currentItem()->data(0, Qt::UserRole).toString(), _top);

        // Missing: no notice and nothing selected.
        entry->clear();
        QTest::keyClicks(entry, QLatin1Char('/') + _top + QStringLiteral("/Nowhere"));
        QTRY_VERIFY_WITH_TIMEOUT(wasRequested("PROPFIND", _top + QStringLiteral("/Nowhere")), 30000);
        // The line above shows only that the server has finished. This pause lets the page handle
        // the answer, so that a notice or a selection made by mistake would be seen.
        QTest::qWait(100);
        QVERIFY(!remoteTree(wizard)->currentItem());
        QCOMPARE(notice(wizard), QString());
    }

    void anEncryptedFolderIsShownButNotEntered()
    {
        _f.remote().mkdir(_top + QStringLiteral("/Secret/inner"));
        // Marked before the wizard opens, so the first listing already reports the folder as
        // encrypted.
        _f.remote().find(_top + QStringLiteral("/Secret"))->encrypted = true;
        QWizard *wizard = remotePage();
        QVERIFY(wizard);
        QTreeWidgetItem *secret = remoteItem(wizard, _top + QStringLiteral("/Secret"));
        QVERIFY(secret);
        remoteTree(wizard)->setCurrentItem(secret);
        // No folder can be created inside an encrypted one, so the button goes off with the
        // selection and comes back when _top is selected below.
        QVERIFY(!find<QPushButton>(wizard, "addFolderButton")->isEnabled());
        secret->setExpanded(true);
        QTRY_VERIFY_WITH_TIMEOUT(wasRequested("PROPFIND", _top + QStringLiteral("/Secret")), 30000);
        // A listing asked for after that answer arrives after it.
        QVERIFY(expandRemote(remoteItem(wizard, _top + QStringLiteral("/Docs")), QStringLiteral("Sub1")));
        // The server does hold "inner" in there, so an empty list shows that the answer was
        // dropped and not that there was nothing to show.
        QCOMPARE(childTexts(secret), QStringList());
        remoteTree(wizard)->setCurrentItem(remoteItem(wizard, _top));
        QVERIFY(find<QPushButton>(wizard, "addFolderButton")->isEnabled());
    }

    // A server folder that a folder sync connection of the same server tree
    // (this account's, or another connection of the same user) syncs
    // already is told and cannot be chosen: both connections would sync the
    // same files. One that holds or lies inside it is only told.
    void overlapsWithThisAccountsFoldersAreNoticed_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("nextEnabled");

        // %1 takes the remote path and %2 the local one. The inner-folder row needs its own text
        // because it speaks of a subfolder.
        const QString warn = QStringLiteral("Please choose a different location. %1 is already being synced to %2.");
        QTest::newRow("the same folder") << "/Photos" << warn << false;
        QTest::newRow("a folder inside it") << "/Photos/2020" << QStringLiteral("You are already syncing the subfolder %1 at %2.") << true;
        // An empty "chosen" selects _top itself, which holds both Photos and Music. It is warned
        // about but still allowed.
        QTest::newRow("a folder around it") << "" << warn << true;
        // "/Photo" is the beginning of "/Photos" as a string but not as a path, so a comparison
        // that ignores the separator would fail this row.
        QTest::newRow("a folder whose name it starts with") << "/Photo" << QString() << true;
        QTest::newRow("a folder another connection of the same user syncs") << "/Music" << warn << false;
        // The same server but another user: equal paths there are different files, so there is
        // nothing to tell.
        QTest::newRow("a folder of another user's tree") << "/Shared" << QString() << true;
    }

    void overlapsWithThisAccountsFoldersAreNoticed()
    {
        QFETCH(QString, chosen);
        // This local hides the member function of the same name, which is why the calls below are
        // written this->notice().
        QFETCH(QString, notice);
        QFETCH(bool, nextEnabled);
        _f.remote().mkdir(_top + QStringLiteral("/Photos/2020"));
        _f.remote().mkdir(_top + QStringLiteral("/Photo"));
        _f.remote().mkdir(_top + QStringLiteral("/Music"));
        _f.remote().mkdir(_top + QStringLiteral("/Shared"));
        Folder *photos = _f.addFolder(_top + QStringLiteral("/Photos"));
        QVERIFY(photos);
        // A folder of another account object on the same server: alice's
        // second connection, and bob's, each with a folder of its own.
        QList<AccountStatePtr> otherStates;
        // Makes an account for the given user on the same server and a folder synced by it.
        // Returns null if the local directory cannot be made or the folder is not added.
        const auto addOtherFolder = [this, &otherStates](const QString &user, const QString &remote) -> Folder * {
            AccountPtr other = AccountManager::createAccount();
            AccountFixture::setUpAccount(other, {.url = _f.url,
                .credentials = new AccountFixture::TestCredentials(user, QStringLiteral("secret")),
                .davUser = user});
            // The list keeps the account states alive, because addFolder() below is handed a bare
            // pointer.
            otherStates.append(AccountStatePtr(new AccountState(other)));
            FolderDefinition definition;
            // Gives "alice5" or "bob5" in round five, used both as the alias and as the name of
            // the local directory.
            definition.alias = QStringLiteral("%1%2").arg(user).arg(_round);
            if (!QDir().mkpath(_f.localRoot.filePath(definition.alias))) {
                return nullptr;
            }
            definition.localPath = FolderDefinition::prepareLocalPath(_f.localRoot.filePath(definition.alias));
            definition.targetPath = QLatin1Char('/') + _top + remote;
            return _f.folderMan->addFolder(otherStates.constLast().data(), definition);
        };
        Folder *music = addOtherFolder(QStringLiteral("alice"), QStringLiteral("/Music"));
        Folder *shared = addOtherFolder(QStringLiteral("bob"), QStringLiteral("/Shared"));
        QVERIFY(music && shared);
        const QString musicAlias = music->alias();
        const QString sharedAlias = shared->alias();

        QWizard *wizard = remotePage();
        QVERIFY(wizard);
        const QString path = _top + chosen;
        QTreeWidgetItem *item = remoteItem(wizard, path);
        QVERIFY(item);
        remoteTree(wizard)->setCurrentItem(item);
        QCOMPARE(wizard->button(QWizard::NextButton)->isEnabled(), nextEnabled);
        // Builds the expected text for a folder that is already synced: its remote path with a
        // trailing slash, then its local path, both escaped.
        const auto toldOf = [&notice](const Folder *folder) {
            return notice.arg(Utility::escape(folder->remotePathTrailingSlash()), Utility::escape(folder->cleanPath()));
        };
        if (notice.isEmpty()) {
            QCOMPARE(this->notice(wizard), QString());
        } else if (chosen == QLatin1String("/Photos/2020")) {
            // Here the notice names the chosen folder, without a trailing slash, together with the
            // local path that Photos is synced to.
            QCOMPARE(this->notice(wizard), notice.arg(Utility::escape(QLatin1Char('/') + path), Utility::escape(photos->cleanPath())));
        } else if (chosen.isEmpty()) {
            // Around both: the first one found is told.
            QVERIFY2(this->notice(wizard) == toldOf(photos) || this->notice(wizard) == toldOf(music), qPrintable(this->notice(wizard)));
        } else {
            QCOMPARE(this->notice(wizard), toldOf(chosen == QLatin1String("/Music") ? music : photos));
        }
        // Both folders go while otherStates still holds the account states they were added with.
        _f.folderMan->removeFolder(_f.folderMan->folder(musicAlias));
        _f.folderMan->removeFolder(_f.folderMan->folder(sharedAlias));
    }

    void createsARemoteFolderAndSelectsIt_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("created");

        // "TOP" stands for the test's own top-level folder.
        QTest::newRow("below the whole account") << QString() << "TOP-made" << "TOP-made";
        QTest::newRow("below a folder") << "TOP" << "Inner" << "TOP/Inner";
        // An empty "created" marks a refusal: the body then expects the notice and no request to
        // the server.
        QTest::newRow("a name that climbs out is refused") << "TOP" << ".." << QString();
        QTest::newRow("a path is refused") << "TOP" << "a/b" << QString();
    }

    void createsARemoteFolderAndSelectsIt()
    {
        QFETCH(QString, selected);
        QFETCH(QString, name);
        QFETCH(QString, created);
        const QString top = QStringLiteral("TOP");
        // The table cannot know the round, so the placeholder is replaced here: "TOP/Inner"
        // becomes "W7/Inner" in round seven. "TOP-made" becomes "W7-made", which stays unique even
        // at the top of the account.
        selected.replace(top, _top);
        name.replace(top, _top);
        created.replace(top, _top);
        QWizard *wizard = remotePage();
        QVERIFY(wizard);
        QTreeWidgetItem *parent = selected.isEmpty() ? remoteRoot(wizard) : remoteItem(wizard, selected);
        QVERIFY(parent);
        remoteTree(wizard)->setCurrentItem(parent);

        Fixtures::WindowAnswerer answerer({[&](QDialog *window) {
            auto *input = qobject_cast<QInputDialog *>(window);
            if (!input) {
                // Returning false passes over a window that is not the name prompt, such as the
                // wizard itself.
                return false;
            }
            input->setTextValue(name);
            input->accept();
            return true;
        }, leaveAlone()});
        // Taken before the click, so that a refused name can be shown to have sent nothing.
        const qsizetype mkcolsBefore = mkcols();
        find<QPushButton>(wizard, "addFolderButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(answerer.answered(), 1, 30000);
        QCOMPARE(answerer.titles().first(), QStringLiteral("Create Remote Folder"));

        if (created.isEmpty()) {
            QCOMPARE(notice(wizard), QStringLiteral("Invalid folder name"));
            // For "a/b" not even the first part of the path may have been created.
            QVERIFY(!_f.remote().find(_top + QStringLiteral("/a")));
            QCOMPARE(mkcols(), mkcolsBefore);
            return;
        }
        // The server has the folder before its answer reaches the page.
        QTRY_COMPARE_WITH_TIMEOUT(notice(wizard),
            QStringLiteral("Folder was successfully created on %1.").arg(Theme::instance()->appNameGUI()), 30000);
        QVERIFY(_f.remote().find(created));
        // The path must follow the user's part of the address directly, for example
        // "/alice/W7/Inner".
        QVERIFY(wasRequested("MKCOL", QStringLiteral("/alice/") + created));
        // Guards the joining of parent and name: with the root as parent a careless join would ask
        // for "//W7-made".
        QVERIFY(!wasRequested("MKCOL", QStringLiteral("//") + name));
        // The new item is waited for separately, since the success notice does not prove that the
        // tree shows it yet.
        QTRY_VERIFY_WITH_TIMEOUT(remoteTree(wizard)->currentItem()
                && remoteTree(wizard)->currentItem()->data(0, Qt::UserRole).toString() == created,
            30000);
        QVERIFY(wizard->button(QWizard::NextButton)->isEnabled());
    }

    void listingFailuresAreReported()
    {
        QWizard *wizard = remotePage();
        QVERIFY(wizard);
        // Added after the first listing and limited to the path of Docs, so that listing _top
        // still works and Docs can be reached and expanded.
        _f.server->addFault(Emulator::Fault::on("PROPFIND", QStringLiteral("*/") + _top + QStringLiteral("/Docs")).withStatus(500));
        QTreeWidgetItem *top = remoteItem(wizard, _top);
        QVERIFY(expandRemote(top, QStringLiteral("Docs")));
        childNamed(top, QStringLiteral("Docs"))->setExpanded(true);
        // Only the beginning is compared, because the rest is the error text of the failed
        // request.
        QTRY_VERIFY_WITH_TIMEOUT(notice(wizard).startsWith(QStringLiteral("Failed to list a folder. Error: ")), 30000);
    }

    void finishingAddsAFolderThatSyncsAllButTheUntickedFolders()
    {
        QWizard *wizard = remotePage();
        QVERIFY(wizard);
        // Docs becomes the target, so the paths in the selective-sync tree and in the lists below
        // are relative to it.
        remoteTree(wizard)->setCurrentItem(remoteItem(wizard, _top + QStringLiteral("/Docs")));
        wizard->next();
        QCOMPARE(wizard->currentId(), 2);
        QWidget *page = wizard->currentPage();
        // The on-demand plug-in is there: virtual files are offered and chosen.
        auto *box = find<QCheckBox>(wizard, "virtualFilesCheckBox");
        QVERIFY(box);
        QVERIFY(box->isChecked());
        QCOMPARE(box->text(), QStringLiteral("Use virtual files instead of downloading content immediately "));
        auto *selective = page->findChild<SelectiveSyncWidget *>();
        // With virtual files chosen there is nothing to pick, so the tree is off until the box is
        // unticked.
        QVERIFY(!selective->isEnabled());
        box->click();
        QVERIFY(!box->isChecked());
        QVERIFY(selective->isEnabled());

        QVERIFY(SelectiveSyncFixture::waitFilled(selective));
        QCOMPARE(SelectiveSyncFixture::item(selective, QString())->text(0), QStringLiteral("Docs"));
        // "Sub2" and not "Docs/Sub2": the root item of this tree is Docs itself.
        SelectiveSyncFixture::item(selective, QStringLiteral("Sub2"))->setCheckState(0, Qt::Unchecked);
        Fixtures::saveScreenshot(wizard, QStringLiteral("folderwizard-selectivesync"));

        const int before = _f.folderMan->map().size();
        // The spy has to be in place before Finish is clicked, since the signal count is read
        // directly after the click.
        QSignalSpy changed(_page.get(), &AccountSettings::folderChanged);
        wizard->button(QWizard::FinishButton)->click();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(_f.folderMan->map().size(), before + 1);
        Folder *folder = _f.folderMan->folderForPath(_chosen);
        QVERIFY(folder);
        QCOMPARE(folder->remotePath(), QLatin1Char('/') + _top + QStringLiteral("/Docs"));
        QVERIFY(!folder->virtualFilesEnabled());
        bool ok = false;
        // The unticked folder is stored relative to the target and with a trailing slash.
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList(QStringLiteral("Sub2/")));
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok),
            QStringList(QStringLiteral("/")));
        QVERIFY(_f.folderMan->isSyncEnabled());

        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder->path() + QStringLiteral("Sub1/one.txt")), 60000);
        QSignalSpy finished(folder, &Folder::syncFinished);
        // That Sub2 is missing means something only when the sync is over; before that it could
        // simply not have arrived yet.
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy(), 60000);
        QVERIFY(!QFile::exists(folder->path() + QStringLiteral("Sub2")));
        // Sub10 has no files, so its presence shows that empty folders that stayed ticked are
        // created too.
        QVERIFY(QDir(folder->path() + QStringLiteral("Sub10")).exists());
    }

    void onDemandFilesStartTheFolderWithPlaceholders()
    {
        // States what the test depends on: the on-demand plug-in must be the best mode found, or
        // the checks below would be about another one.
        QCOMPARE(bestAvailableVfsMode(), Vfs::WindowsCfApi);
        QWizard *wizard = remotePage();
        QVERIFY(wizard);
        remoteTree(wizard)->setCurrentItem(remoteItem(wizard, _top + QStringLiteral("/Docs")));
        wizard->next();
        auto *box = find<QCheckBox>(wizard, "virtualFilesCheckBox");
        QVERIFY(box && box->isChecked());
        wizard->button(QWizard::FinishButton)->click();
        // The property must not be set at all. An empty list would instead mean that a choice had
        // been made in the tree.
        QVERIFY(!wizard->property("selectiveSyncBlackList").isValid());
        QVERIFY(wizard->property("useVirtualFiles").toBool());

        Folder *folder = _f.folderMan->folderForPath(_chosen);
        QVERIFY(folder);
        QCOMPARE(folder->definition().virtualFilesMode, Vfs::WindowsCfApi);
        // Online only from the root down: what the server has arrives as
        // placeholders.
        const auto pin = folder->vfs().pinState(QString());
        // The pin state may be absent, so this is checked before it is dereferenced.
        QVERIFY(pin);
        QCOMPARE(*pin, PinState::OnlineOnly);
        bool ok = false;
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList());
        _f.folderMan->removeFolder(folder);
    }

    void suffixFilesAreOnlyAnExperimentThatKeepsWholeFiles_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("staysTicked");

        // "answer" is the text of the button to click in the confirmation box.
        QTest::newRow("confirmed") << QStringLiteral("Enable experimental placeholder mode") << true;
        QTest::newRow("declined") << QStringLiteral("Stay safe") << false;
    }

    void suffixFilesAreOnlyAnExperimentThatKeepsWholeFiles()
    {
        QFETCH(QString, answer);
        QFETCH(bool, staysTicked);
        QTemporaryDir onlySuffix;
        // Read before the plug-in folder is switched below, while it still names the directory
        // with the real plug-ins.
        const QDir plugins(vfsPluginFolder());
        for (const QString &name : plugins.entryList({QStringLiteral("*suffix*")}, QDir::Files)) {
            // Linking just the suffix plug-in into an otherwise empty directory makes it the best
            // mode available.
            QVERIFY(QFile::link(plugins.filePath(name), onlySuffix.filePath(name)));
        }
        setVfsPluginFolder(onlySuffix.path());
        QCOMPARE(bestAvailableVfsMode(), Vfs::WithSuffix);
        {
            // The block writes the setting to the file before the wizard opens. cleanup() removes
            // it again, so that other tests run without it.
            QSettings stored(ConfigFile().configFile(), QSettings::IniFormat);
            stored.setValue(QStringLiteral("showExperimentalOptions"), true);
        }

        QWizard *wizard = remotePage();
        QVERIFY(wizard);
        remoteTree(wizard)->setCurrentItem(remoteItem(wizard, _top + QStringLiteral("/Docs")));
        wizard->next();
        auto *box = find<QCheckBox>(wizard, "virtualFilesCheckBox");
        QVERIFY(box);
        QVERIFY(box->text().endsWith(QStringLiteral("(experimental)")));
        // Unlike the on-demand mode, this one starts unticked, so the tree can be used straight
        // away.
        QVERIFY(!box->isChecked());
        auto *selective = wizard->currentPage()->findChild<SelectiveSyncWidget *>();
        QVERIFY(SelectiveSyncFixture::waitFilled(selective));
        // Chosen before the box is touched, to show below that ticking it does not lose the
        // selection.
        SelectiveSyncFixture::item(selective, QStringLiteral("Sub1"))->setCheckState(0, Qt::Unchecked);

        const auto clickInBox = [answer](QDialog *window) {
            // The wizard is a dialog as well, so the type is checked before a button is searched
            // for in the window.
            return qobject_cast<QMessageBox *>(window) && Fixtures::WindowAnswerer::clickButton(answer)(window);
        };
        Fixtures::WindowAnswerer answerer({clickInBox, leaveAlone()});
        box->click();
        QTRY_COMPARE_WITH_TIMEOUT(answerer.answered(), 1, 30000);
        QCOMPARE(answerer.titles().first(), QStringLiteral("Enable experimental feature?"));
        QTRY_COMPARE_WITH_TIMEOUT(box->isChecked(), staysTicked, 30000);
        // A confirmed tick turns the tree off; a declined one leaves it usable.
        QCOMPARE(selective->isEnabled(), !staysTicked);

        wizard->button(QWizard::FinishButton)->click();
        // Holds for both rows: even with the box ticked, this mode does not turn on virtual files
        // for the new folder.
        QCOMPARE(wizard->property("useVirtualFiles").toBool(), false);
        // The selection made earlier takes effect in both rows, also in the one where the tree was
        // disabled at the end.
        QCOMPARE(wizard->property("selectiveSyncBlackList").toStringList(), QStringList(QStringLiteral("Sub1/")));
        Folder *folder = _f.folderMan->folderForPath(_chosen);
        QVERIFY(folder);
        QVERIFY(!folder->virtualFilesEnabled());
    }

    void withoutAnyPluginThereIsNoChoice()
    {
        QTemporaryDir noPlugins;
        // An empty directory offers no plug-in, so no virtual-files mode can be found.
        setVfsPluginFolder(noPlugins.path());
        QWizard *wizard = remotePage();
        QVERIFY(wizard);
        remoteTree(wizard)->setCurrentItem(remoteRoot(wizard));
        wizard->next();
        // The box is not created at all, rather than being hidden or disabled.
        QVERIFY(!find<QCheckBox>(wizard, "virtualFilesCheckBox"));
        auto *selective = wizard->currentPage()->findChild<SelectiveSyncWidget *>();
        QVERIFY(SelectiveSyncFixture::waitFilled(selective));
        // The whole account: named after the application.
        QCOMPARE(SelectiveSyncFixture::item(selective, QString())->text(0), Theme::instance()->appName());
        wizard->reject();
    }
};

QTEST_MAIN(TestFolderWizard)
#include "tst_folderwizard.moc"
