// The account settings page, offscreen, over the real folder manager, real
// journals and the server emulator on loopback HTTPS: the status line, the
// folder menus and commands (the sub-folder menu per kind of row, F6 and
// Ctrl+F6), adding, pausing and removing folders, the virtual-files switch,
// the big-folder notice, server texts and folder names shown as text, clicks
// on the folder cards and the progress texts of real syncs.
//
// With TESSARINE_TEST_SCREENSHOTS naming a folder and a real display, the
// page is saved there as a picture for a person to look at.

#include "settings/accountsettings.h"

#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusview.h"
#include "settings/ignorelisttablewidget.h"

#include "accountpagefixture.h"
#include "windowanswerer.h"

#include "account/account.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalerrorblacklistrecord.h"
#include "common/syncjournalfilerecord.h"
#include "common/utility.h"
#include "accounts/connectionvalidator.h"
#include "common/vfspluginloader.h"
#include "account/capabilities.h"
#include "widgets/guiutility.h"
#include "platform/placeholder.h"
#include "platform/registry.h"
#include "tempfiles.h"

#include <QtCore/QProcess>
#include <cmath>
#include <QtCore/QScopeGuard>
#include <QtGui/QAction>
#include <QtGui/QDesktopServices>
#include <QtGui/QScreen>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtGui/QTextDocumentFragment>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWizard>

using namespace FHX;

namespace {

// The contrast of two colours as the Web Content Accessibility Guidelines
// define it, from 1 (the same) to 21 (black on white).
double contrastRatio(const QColor &first, const QColor &second)
{
    // Relative luminance: a channel from 0 to 1 is first made linear, then the three are added by
    // weight. The weights sum to 1, so black gives 0 and white gives 1.
    const auto luminance = [](const QColor &color) {
        const auto linear = [](double channel) {
            return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
    };
    const double a = luminance(first);
    const double b = luminance(second);
    // The lighter colour is always on top, so the order of the two arguments does not matter. The
    // 0.05 keeps the divisor above zero: black on white gives 1.05 / 0.05 = 21, two equal colours
    // give 1.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The menu's texts in their order, separators left out. A disabled entry gets "(disabled) " in
// front, so comparing one list checks presence, order and the enabled state together.
QStringList entries(QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator()) {
            continue;
        }
        texts << (action->isEnabled() ? QString() : QStringLiteral("(disabled) ")) + action->text();
    }
    return texts;
}

// The open dialog that holds a widget of the given type, if any.
template <typename T>
QDialog *visibleDialogWith()
{
    // Top-level widgets include hidden ones, so a dialog that was closed but not yet deleted is
    // passed over by the visibility check. The child is searched at any depth.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(widget);
        if (dialog && dialog->isVisible() && dialog->findChild<T *>()) {
            return dialog;
        }
    }
    return nullptr;
}

// The first entry whose text is exactly the given one, with its "…" if it has one, or null. The
// tests use the null to check that something is not offered, and the action itself to trigger the
// command.
QAction *entry(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// An entry of a menu's "Availability" sub-menu.
QAction *availabilityEntry(QMenu *menu, const QString &text)
{
    // Null in three cases: the menu has no "Availability" entry, the entry opens no sub-menu, or
    // the sub-menu lacks the text.
    QAction *availability = entry(menu, QStringLiteral("Availability"));
    return availability && availability->menu() ? entry(availability->menu(), text) : nullptr;
}

// The file's state as the client's own placeholder operations read it.
bool isDehydrated(const QString &path)
{
    // A path whose state cannot be read counts as not dehydrated. A negative answer alone
    // therefore does not show that the file is there with its content, which is why the tests also
    // read the file.
    const auto state = Platform::readPlaceholderState(path);
    return state && state->dehydrated;
}

// What another program prints, its event loop kept running meanwhile for the
// folder that answers its requests through the mount; empty when it failed.
QByteArray outputOf(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // The spy's wait runs an event loop, where waitForFinished() would block this thread. A
    // program reading through the mount would then wait for a folder that cannot answer it.
    QSignalSpy finished(&process, &QProcess::finished);
    // A wait that ran out is not yet a failure: the process state is asked as well, since the
    // program may have ended without the wait seeing the signal.
    if (!process.waitForStarted(30000) || (!finished.wait(120000) && process.state() != QProcess::NotRunning)) {
        // The program is ended and waited for here, so that the QProcess is not destroyed while
        // its program still runs.
        process.kill();
        process.waitForFinished(30000);
        return {};
    }
    // A crash or a non-zero exit code discards whatever was printed. A program that succeeds
    // without printing gives an empty result too, so the callers use programs that print
    // something.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 ? process.readAllStandardOutput() : QByteArray();
}

using Fixtures::readFile;

// Puts the account into a state without any network traffic. The slot is called by its name
// through the meta-object, which works whatever its C++ access. Within one thread that is a direct
// call, so the page's texts can be read as soon as this returns. The argument's type is spelled
// with its namespace because it is matched by name.
void setState(AccountState *state, AccountState::State value)
{
    QMetaObject::invokeMethod(state, "setState", Q_ARG(FHX::AccountState::State, value));
}

} // namespace

// The tests share one emulated server for the whole program, while init() and cleanup() give each
// test function and data row a new folder manager and a newly connected account. A typical test
// prepares the server's tree, adds a folder, builds the page, makes a menu from a row and triggers
// its entry. It then looks at the folder, its journal and the local files. Message boxes are
// answered by a WindowAnswerer, which has to exist before the box opens.
class TestAccountSettings : public QObject
{
    Q_OBJECT

    AccountPageFixture _f;
    // Lives as long as the test object, so the store stays in place across all test functions.
    QTemporaryDir _registry;
    // The server folder of the current test. The server's tree outlives a test, so a name of its
    // own keeps what earlier tests left there out of the way.
    QString _docs;
    // Counted up by init(), which also runs before each data row: the first run uses "Docs1", the
    // next "Docs2".
    int _round = 0;

    // The account's settings page, owned by the caller. A test holds it as a local, so it is gone
    // before cleanup() takes away the folder manager and the account it works on.
    std::unique_ptr<AccountSettings> page()
    {
        auto settings = std::make_unique<AccountSettings>(_f.alice);
        // Watches the model for as long as it lives, being its child, and turns a broken model
        // rule, such as a wrong parent or row count, into a failure of the running test.
        new QAbstractItemModelTester(settings->model(), QAbstractItemModelTester::FailureReportingMode::QtTest,
            settings->model());
        settings->resize(800, 700);
        return settings;
    }

    // Waits until the row's children have been listed; false after 30 seconds. The item is asked
    // for again at each poll and not kept, because the event loop runs in between and the rows may
    // change. A row without an item counts as not listed yet.
    static bool waitListed(FolderStatusModel *model, const QModelIndex &index)
    {
        return QTest::qWaitFor(
            [&] { return model->itemInfo(index) && model->itemInfo(index)->_fetched; }, 30000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Sync roots of on-demand folders are registered in a store of the
        // test's own.
        QVERIFY(_registry.isValid());
        Platform::setRegistryFolder(_registry.path());
        QVERIFY(_f.setUpOnce(this));
        // Has to follow setUpOnce(), which points the configuration at the temporary folder.
        // Before that, the setting would go to another configuration file.
        ConfigFile().setConfirmExternalStorage(false);
    }

    // What the server announces is set before _f.setUp(), because the account learns capabilities
    // and version while it connects. A later change would not be in what the page shows from the
    // start.
    void init()
    {
        _docs = QStringLiteral("Docs%1").arg(++_round);
        // The choice goes by the names of the test function and the data row. Two rows of
        // subfolderMenuEntries open the same folder "Top", and only the tag that starts with
        // "without encryption" keeps the capability away. Renaming that row or these functions
        // changes what is tested.
        if (QTest::currentTestFunction() == QByteArrayLiteral("screenshotOfThePage")
            || (QTest::currentTestFunction() == QByteArrayLiteral("subfolderMenuEntries")
                && !QByteArray(QTest::currentDataTag()).startsWith("without encryption"))) {
            // The server offers end-to-end encryption: the page shows its area.
            _f.server->state().setCapability(QStringLiteral("end-to-end-encryption/enabled"), true);
            _f.server->state().setCapability(QStringLiteral("end-to-end-encryption/api-version"), QStringLiteral("2.0"));
        }
        if (QTest::currentTestFunction() == QByteArrayLiteral("anUnsupportedServerVersionIsShownAsText")) {
            _f.server->state().setVersion(QStringLiteral("19.0.1.2 <b>old</b> & odd"));
        }
        QVERIFY(_f.setUp());
    }

    // Puts back on the shared server what init() changed, and drops the plug-in folder one of the
    // tests sets. It is done here and not at the end of those tests, because a failed check leaves
    // a test function at once while cleanup() still runs.
    void cleanup()
    {
        // Removes the parent entry and with it both values init() may have set below it. Removing
        // it when it was not set is the usual case.
        _f.server->state().removeCapability(QStringLiteral("end-to-end-encryption"));
        _f.server->state().setVersion(QStringLiteral("30.0.5.1"));
        setVfsPluginFolder(QString());
        _f.tearDown();
    }

    void statusLine_data()
    {
        // The state travels as an int and is cast back in the test, so the enum needs no
        // registration as a column type. A message with "%1" is compared whole, with the server's
        // address filled in. One without it is compared by its beginning, as in the last row,
        // where the program's name would follow.
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("errorBox");

        QTest::newRow("connected names the server and the user") << int(AccountState::Connected)
                                                                 << QStringLiteral("Connected to %1 as alice.") << false;
        QTest::newRow("signed out") << int(AccountState::SignedOut) << QStringLiteral("Signed out from %1 as alice.")
                                    << false;
        QTest::newRow("service unavailable") << int(AccountState::ServiceUnavailable)
                                             << QStringLiteral("Server %1 is temporarily unavailable.") << false;
        QTest::newRow("maintenance") << int(AccountState::MaintenanceMode)
                                     << QStringLiteral("Server %1 is currently in maintenance mode.") << false;
        QTest::newRow("asking for credentials")
            << int(AccountState::AskingCredentials) << QStringLiteral("Connecting to %1 as alice…") << false;
        QTest::newRow("a check of the connection under way is connecting, not unconfigured")
            << int(AccountState::Disconnected) << QStringLiteral("Connecting to %1 as alice…") << false;
        QTest::newRow("network error without errors names the program")
            << int(AccountState::NetworkError) << QStringLiteral("Unable to connect to ") << false;
    }

    void statusLine()
    {
        QFETCH(int, state);
        QFETCH(QString, message);
        QFETCH(bool, errorBox);

        // The fixture's account is connected, so the page has to begin with that text. The row's
        // state is set afterwards, which also shows that the label follows a change on an open
        // page.
        auto settings = page();
        const QString label = settings->form().connectLabel->text();
        QVERIFY2(label.startsWith(QStringLiteral("Connected to ")), qPrintable(label));

        // The server link never carries the user's name or password.
        QUrl withUser = _f.alice->account()->url();
        withUser.setUserName(QStringLiteral("alice"));
        withUser.setPassword(QStringLiteral("secret"));
        _f.alice->account()->setUrl(withUser);
        // A failed check returns from the function at once, so a guard and not a last line puts
        // the plain address back.
        const auto restoreUrl = qScopeGuard([&] { _f.alice->account()->setUrl(_f.url); });

        setState(_f.alice, AccountState::State(state));
        const QString text = settings->form().connectLabel->text();
        QVERIFY2(!text.contains(QStringLiteral("secret")), qPrintable(text));
        // The name alone may appear, since several messages end in "as alice". Followed by "@" it
        // could only come from the address.
        QVERIFY2(!text.contains(QStringLiteral("alice@")), qPrintable(text));
        // The label holds HTML. The sentence is compared as the user reads it, and the link's
        // target is looked for in the markup, where it is visible.
        const QString plain = QTextDocumentFragment::fromHtml(text).toPlainText();
        if (message.contains(QStringLiteral("%1"))) {
            QCOMPARE(plain, message.arg(_f.url.toString()));
            QVERIFY2(text.contains(QStringLiteral("href=\"%1\"").arg(_f.url.toString())), qPrintable(text));
        } else {
            QVERIFY2(plain.startsWith(message), qPrintable(plain));
        }
        // A style sheet on the label stands for the coloured box; without one the label is plain
        // text.
        QCOMPARE(!settings->form().connectLabel->styleSheet().isEmpty(), errorBox);
        // The tree is expandable only while connected.
        QCOMPARE(settings->form()._folderList->itemsExpandable(), state == AccountState::Connected);
    }

    void connectionErrorsAndQuotaAreShownAsText()
    {
        auto settings = page();
        // The total comes first, then the used bytes: 2048 and 1024 give "1 KB of 2 KB". With a
        // total of -3 just the used part is shown, and with -1 the quota is left out, so the line
        // ends after the user's name.
        settings->slotUpdateQuota(2048, 1024);
        QVERIFY(settings->form().connectLabel->text().endsWith(QStringLiteral("(1 KB of 2 KB in use).")));
        settings->slotUpdateQuota(-3, 1024);
        QVERIFY(settings->form().connectLabel->text().endsWith(QStringLiteral("(1 KB in use).")));
        settings->slotUpdateQuota(-1, 1024);
        QVERIFY(settings->form().connectLabel->text().endsWith(QStringLiteral("as alice.")));

        // An error text from the network is text, not markup.
        _f.server->addFault(Emulator::Fault::on("GET", QStringLiteral("*status.php")).withStatus(503));
        // The validator's result is handed in directly, with an error text made for the test, so
        // nothing has to time out. Meanwhile the fault answers a real status request with 503, so
        // that it does not report a good connection.
        QMetaObject::invokeMethod(_f.alice, "slotConnectionValidatorResult",
            Q_ARG(FHX::ConnectionValidator::Status, ConnectionValidator::Timeout),
            Q_ARG(QStringList, QStringList{QStringLiteral("<b>bad</b> & worse")}));
        _f.server->state().faults().clear();
        const QString text = settings->form().connectLabel->text();
        // The error text is shown for this state alone, so the label is looked at just when the
        // account has taken it.
        if (_f.alice->state() == AccountState::NetworkError) {
            QVERIFY2(text.contains(QStringLiteral("&lt;b&gt;bad&lt;/b&gt; &amp; worse")), qPrintable(text));
            QVERIFY(!text.contains(QStringLiteral("<b>bad</b>")));
        }
    }

    // An old server whose version text carries markup: named in the red box,
    // as text.
    void anUnsupportedServerVersionIsShownAsText()
    {
        auto settings = page();
        // Rests on the version init() sets for this function by its name. It was set before the
        // account connected, so the account already holds it.
        QVERIFY(_f.alice->account()->serverVersionUnsupported());
        const QString warned = settings->form().connectLabel->text();
        QVERIFY2(warned.contains(QStringLiteral("The server version 19.0.1.2 &lt;b&gt;old&lt;/b&gt; &amp; odd is "
                                                "unsupported! Proceed at your own risk.")),
            qPrintable(warned));
        // Turned back into plain text, the version has to read as the server sent it. Text escaped
        // twice would pass for harmless markup but show "&lt;b&gt;" to the user.
        QVERIFY(QTextDocumentFragment::fromHtml(warned).toPlainText().contains(
            QStringLiteral("The server version 19.0.1.2 <b>old</b> & odd is unsupported!")));
        QVERIFY(!settings->form().connectLabel->styleSheet().isEmpty());
    }

    void messageBoxesReadWell_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("unresolved conflicts") << int(FolderStatusDelegate::MessageKind::Conflict);
        QTest::newRow("errors") << int(FolderStatusDelegate::MessageKind::Error);
        QTest::newRow("notes") << int(FolderStatusDelegate::MessageKind::Info);
    }

    // A folder's message boxes are read at least at the contrast the
    // guidelines ask of body text (AA, 4.5:1).
    void messageBoxesReadWell()
    {
        QFETCH(int, kind);
        // The colours are asked by kind from a static function, so neither a page nor any painting
        // is needed. When the check fails, the message gives both colours and their ratio.
        const auto colors = FolderStatusDelegate::messageBoxColors(FolderStatusDelegate::MessageKind(kind));
        const double ratio = contrastRatio(colors.text, colors.background);
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3:1").arg(colors.text.name(), colors.background.name()).arg(ratio)));
    }

    // Takes one folder through its states and makes the menu again after each change, because the
    // entries are chosen when the menu is created. A menu made earlier still shows the state of
    // its time.
    void rootMenuEntriesFollowTheFolderState()
    {
        Folder *folder = _f.addFolder(_docs);
        QVERIFY(folder);
        auto settings = page();
        auto *model = settings->model();
        const QModelIndex root = model->index(0);
        QVERIFY(waitListed(model, root));
        settings->form()._folderList->setCurrentIndex(root);

        // The caller owns the menu. Each reset() below deletes the one before, so an action taken
        // from an old menu must not be used after it.
        std::unique_ptr<QMenu> menu(settings->createFolderMenu(root));
        QVERIFY(menu);
        QStringList expected{QStringLiteral("Open folder"), QStringLiteral("Edit ignored files"), QStringLiteral("Create new folder"),
            QStringLiteral("Choose what to sync"), QStringLiteral("Force sync now"), QStringLiteral("Pause sync"),
            QStringLiteral("Remove folder sync connection")};
        // On-demand files are offered where their plug-in can serve the folder.
        if (bestAvailableVfsMode() == Vfs::WindowsCfApi && Vfs::checkAvailability(folder->path(), Vfs::WindowsCfApi)) {
            expected << QStringLiteral("Enable virtual file support…");
        }
        QCOMPARE(entries(menu.get()), expected);

        // Expanded: nothing to choose any more.
        settings->form()._folderList->expand(root);
        menu.reset(settings->createFolderMenu(root));
        QVERIFY(!entry(menu.get(), QStringLiteral("Choose what to sync")));

        // Paused: resume, and no forced sync.
        folder->setSyncPaused(true);
        menu.reset(settings->createFolderMenu(root));
        QVERIFY(entry(menu.get(), QStringLiteral("Resume sync")));
        QVERIFY(!entry(menu.get(), QStringLiteral("Force sync now")));
        folder->setSyncPaused(false);

        // The local folder gone: nothing can be created in it.
        QVERIFY(QDir(folder->path()).removeRecursively());
        menu.reset(settings->createFolderMenu(root));
        // The entry stays in the menu and is merely disabled, so it is found first and then asked
        // for its state.
        QVERIFY(!entry(menu.get(), QStringLiteral("Create new folder"))->isEnabled());
        // The ignore list is written into this folder next, so the directory has to exist again.
        QVERIFY(QDir().mkpath(folder->path()));

        // The ignore editor opens on the folder's own list, and OK writes it.
        const QString ignoreFile = folder->path() + QStringLiteral(".sync-exclude.lst");
        QFile list(ignoreFile);
        // A pattern that is already in the file. After OK both it and the new one have to be
        // there, which shows that the editor read the list before it wrote it.
        QVERIFY(list.open(QIODevice::WriteOnly) && list.write("*.bak\n") > 0);
        list.close();
        menu.reset(settings->createFolderMenu(root));
        entry(menu.get(), QStringLiteral("Edit ignored files"))->trigger();
        QDialog *editor = nullptr;
        // The trigger does not have to show the editor before it returns, so the dialog is looked
        // for until it appears.
        QTRY_VERIFY_WITH_TIMEOUT((editor = visibleDialogWith<IgnoreListTableWidget>()), 30000);
        // Titled with the folder whose list it edits, not only the program's name.
        QString shownPath = folder->path();
        // The folder's path ends in a slash and the title does not, so the last character is cut
        // off before comparing.
        shownPath.chop(1);
        QCOMPARE(editor->windowTitle(), QStringLiteral("Ignored files in %1").arg(shownPath));
        auto *table = editor->findChild<IgnoreListTableWidget *>();
        table->addPattern(QStringLiteral("*.tmp"), true, false);
        editor->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!editor->isVisible(), 30000);
        QVERIFY(list.open(QIODevice::ReadOnly));
        const QByteArray written = list.readAll();
        list.close();
        QVERIFY2(written.contains("*.bak") && written.contains("*.tmp"), written.constData());
        // OK has hidden the dialog but not deleted it: its visibility was still asked above. The
        // test found it by search and deletes it itself.
        delete editor;

        // Open folder asks the program to open it.
        QSignalSpy open(settings.get(), &AccountSettings::openFolderAlias);
        entry(menu.get(), QStringLiteral("Open folder"))->trigger();
        QCOMPARE(open.size(), 1);
        // The signal carries the folder's alias, not its path.
        QCOMPARE(open.first().first().toString(), folder->alias());

        // Disconnected: nothing that needs the server.
        settings->form()._folderList->collapse(root);
        setState(_f.alice, AccountState::NetworkError);
        // The row is asked for anew: a plain QModelIndex is not meant to be kept across changes of
        // the model, and the state has just changed.
        menu.reset(settings->createFolderMenu(model->index(0)));
        QVERIFY(!entry(menu.get(), QStringLiteral("Force sync now"))->isEnabled());
    }

    void subfolderMenuEntries_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QStringList>("expected");

        const QString open = QStringLiteral("Open folder");
        const QString encrypt = QStringLiteral("Encrypt");
        const QString ignored = QStringLiteral("Edit ignored files");
        const QString create = QStringLiteral("Create new folder");
        // The prefix entries() puts before a disabled entry, so these lists also say which entries
        // can be chosen.
        const QString disabled = QStringLiteral("(disabled) ");
        QTest::newRow("a first-level folder can be encrypted") << QStringLiteral("Top")
                                                               << QStringList{open, encrypt, ignored, create};
        QTest::newRow("a nested folder cannot") << QStringLiteral("Top/Nested") << QStringList{open, ignored, create};
        QTest::newRow("external storage cannot") << QStringLiteral("Ext") << QStringList{open, ignored, create};
        QTest::newRow("an encrypted folder is not encrypted again")
            << QStringLiteral("Locked") << QStringList{open, ignored, create};
        QTest::newRow("a folder not on this device can be neither opened nor added to")
            << QStringLiteral("Remote") << QStringList{disabled + open, encrypt, ignored, disabled + create};
        // The same row as the first one. The difference comes from init(), which recognises this
        // tag and leaves the server without encryption.
        QTest::newRow("without encryption on the server nothing is encrypted")
            << QStringLiteral("Top") << QStringList{open, ignored, create};
    }

    void subfolderMenuEntries()
    {
        QFETCH(QString, row);
        QFETCH(QStringList, expected);
        for (const QString &path : {QStringLiteral("/Top/Nested"), QStringLiteral("/Ext"), QStringLiteral("/Locked"),
                 QStringLiteral("/Remote")}) {
            _f.remote().mkdir(_docs + path);
        }
        // Marks the folder on the server as external storage. This and the encryption flag are set
        // before the sync folder is added, so that the page's first listing already has them.
        _f.remote().find(_docs + QStringLiteral("/Ext"))->permissions += QLatin1Char('M');
        _f.remote().find(_docs + QStringLiteral("/Locked"))->encrypted = true;
        // No run may bring "Remote" to this device or send the folders made below to the server:
        // the rows depend on exactly this difference between the two sides.
        _f.folderMan->setSyncEnabled(false);
        const auto syncOn = qScopeGuard([&] { _f.folderMan->setSyncEnabled(true); });
        Folder *folder = _f.addFolder(_docs);
        QVERIFY(folder);
        // On this device: all but "Remote".
        for (const QString &path : {QStringLiteral("Top/Nested"), QStringLiteral("Ext"), QStringLiteral("Locked")}) {
            QVERIFY(QDir(folder->path()).mkpath(path));
        }
        auto settings = page();
        auto *model = settings->model();
        QVERIFY(waitListed(model, model->index(0)));
        const QModelIndex top = model->indexOfPath(folder, QStringLiteral("Top"));
        QVERIFY(top.isValid());
        // Listing a folder covers its direct children. "Top/Nested" has no row until "Top" has
        // been listed too, and indexOfPath() would find nothing for it.
        model->fetchMore(top);
        QVERIFY(waitListed(model, top));

        const QModelIndex index = model->indexOfPath(folder, row);
        QVERIFY(index.isValid());
        // Makes sure the path led to a sub-folder's row before its menu is judged.
        QCOMPARE(model->classify(index), FolderStatusModel::SubFolder);
        std::unique_ptr<QMenu> menu(settings->createSubfolderMenu(index));
        QCOMPARE(entries(menu.get()), expected);
        // The add-folder row has no menu.
        QVERIFY(!std::unique_ptr<QMenu>(settings->createFolderMenu(model->index(1))));
    }

    void virtualFilesEntriesAndTheSwitchWithTheSuffixPlugin()
    {
        _f.remote().writeFile(_docs + QStringLiteral("/A/a.txt"), "a");
        _f.remote().writeFile(_docs + QStringLiteral("/B/b.txt"), "b");
        Folder *folder = _f.addFolder(_docs);
        QVERIFY(folder);
        // "A" is left out before the first sync, so the switch to virtual files later has
        // something to bring back. "B" is synced normally.
        folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("A/")});
        QVERIFY(_f.sync(folder));
        QVERIFY(!QFile::exists(folder->path() + QStringLiteral("A")));

        // Only the suffix plug-in, and experimental options shown.
        QTemporaryDir onlySuffix;
        // The plug-in folder is replaced by one with links to the suffix plug-in alone. The best
        // available mode is then the suffix one, whatever else is installed. cleanup() takes the
        // replacement away again.
        const QDir plugins(vfsPluginFolder());
        for (const QString &name : plugins.entryList({QStringLiteral("*suffix*")}, QDir::Files)) {
            QVERIFY(QFile::link(plugins.filePath(name), onlySuffix.filePath(name)));
        }
        setVfsPluginFolder(onlySuffix.path());
        QCOMPARE(bestAvailableVfsMode(), Vfs::WithSuffix);

        auto settings = page();
        const QModelIndex root = settings->model()->index(0);
        settings->form()._folderList->setCurrentIndex(root);
        std::unique_ptr<QMenu> menu(settings->createFolderMenu(root));
        // Experimental options off: no offer.
        QVERIFY(!entry(menu.get(), QStringLiteral("Enable virtual file support (experimental)…")));
        {
            // The block ends the life of the settings object, which writes the value to the file.
            // The menu made after it can then read the option.
            QSettings stored(ConfigFile().configFile(), QSettings::IniFormat);
            stored.setValue(QStringLiteral("showExperimentalOptions"), true);
        }
        menu.reset(settings->createFolderMenu(root));
        QAction *enable = entry(menu.get(), QStringLiteral("Enable virtual file support (experimental)…"));
        QVERIFY(enable);

        // "Stay safe" changes nothing.
        {
            // Made before the trigger, so that it is there when the box opens. The number of
            // answered boxes is waited for, because the answer is given from the event loop.
            Fixtures::WindowAnswerer answerer({Fixtures::WindowAnswerer::clickButton(QStringLiteral("Stay safe"))});
            enable->trigger();
            QTRY_COMPARE_WITH_TIMEOUT(answerer.answered(), 1, 30000);
            QCOMPARE(answerer.titles(), QStringList{QStringLiteral("Enable experimental feature?")});
        }
        QVERIFY(!folder->virtualFilesEnabled());

        // Enabling on an idle folder switches at once: the black list is
        // emptied and the folder synced, with placeholders for what was left
        // out.
        {
            Fixtures::WindowAnswerer answerer(
                {Fixtures::WindowAnswerer::clickButton(QStringLiteral("Enable experimental placeholder mode"))});
            // Set up before the trigger, so that a run that ends early is not missed.
            QSignalSpy finished(folder, &Folder::syncFinished);
            enable->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(folder->virtualFilesEnabled(), 30000);
            bool ok = false;
            QVERIFY(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
            QVERIFY(!folder->isVfsOnOffSwitchPending());
            QVERIFY(finished.wait(60000));
        }
        // The placeholder carries the program's suffix after the whole file name: "a.txt" becomes
        // "a.txt.tessarine". That "A" is there at all shows that the black list no longer holds it
        // back.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder->path() + QStringLiteral("A/a.txt.tessarine")), 30000);

        // The menu of a virtual-files folder.
        menu.reset(settings->createFolderMenu(settings->model()->index(0)));
        QVERIFY(entry(menu.get(), QStringLiteral("Availability")));
        QVERIFY(entry(menu.get(), QStringLiteral("Disable virtual file support…")));
        QVERIFY(!entry(menu.get(), QStringLiteral("Choose what to sync")));
        QVERIFY(!entry(menu.get(), QStringLiteral("Enable virtual file support (experimental)…")));

        // Disabling on a busy folder waits for its run to stop.
        _f.server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/b.txt")).withDelay(3000).once());
        QVERIFY(QFile::remove(folder->path() + QStringLiteral("B/b.txt")));
        folder->journalDb().forceRemoteDiscoveryNextSync();
        settings->form()._folderList->setCurrentIndex(settings->model()->index(0));
        {
            // The menu is used only once the run has begun. On an idle folder the switch would
            // happen at once, and the pending state checked below would never be seen.
            QSignalSpy started(folder, &Folder::syncStarted);
            _f.folderMan->scheduleFolder(folder);
            QVERIFY(started.wait(30000));
        }
        Fixtures::WindowAnswerer answerer({Fixtures::WindowAnswerer::clickButton(QStringLiteral("Disable support"))});
        menu.reset(settings->createFolderMenu(settings->model()->index(0)));
        entry(menu.get(), QStringLiteral("Disable virtual file support…"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(answerer.answered(), 1, 30000);
        // Waiting for the run to stop, the folder offers neither mode.
        QVERIFY(folder->isVfsOnOffSwitchPending());
        QVERIFY(!folder->supportsSelectiveSync());
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isVfsOnOffSwitchPending(), 30000);
        // Once nothing is pending the switch has been made: the mode is off, and choosing folders
        // is possible again.
        QCOMPARE(folder->vfs().mode(), Vfs::Off);
        QVERIFY(folder->supportsSelectiveSync());
    }

    // On-demand files through the layer's mount: offered without the
    // experimental options and switched on without a question; availability
    // of the folder and of a sub-folder; switched off at once while the
    // folder only fetches a file for another program, and after the run on a
    // syncing folder.
    void virtualFilesEntriesAndTheSwitchWithTheCloudFilesPlugin()
    {
        _f.remote().writeFile(_docs + QStringLiteral("/A/a.txt"), "a");
        _f.remote().writeFile(_docs + QStringLiteral("/B/b.txt"), "b");
        Folder *folder = _f.addFolder(_docs);
        QVERIFY(folder);
        // The same start as with the suffix plug-in: "A" stays out of the first sync and "B" is
        // downloaded, so both kinds of content meet the switch.
        folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("A/")});
        QVERIFY(_f.sync(folder));
        QVERIFY(!QFile::exists(folder->path() + QStringLiteral("A")));
        const QString a = folder->path() + QStringLiteral("A/a.txt");
        const QString b = folder->path() + QStringLiteral("B/b.txt");

        QCOMPARE(bestAvailableVfsMode(), Vfs::WindowsCfApi);
        QVERIFY(Vfs::checkAvailability(folder->path(), Vfs::WindowsCfApi));
        auto settings = page();
        auto *model = settings->model();
        QVERIFY(waitListed(model, model->index(0)));
        settings->form()._folderList->setCurrentIndex(model->index(0));
        // Experimental options were not turned on here, and the entry below carries no
        // "(experimental)" either.
        std::unique_ptr<QMenu> menu(settings->createFolderMenu(model->index(0)));
        QVERIFY(!entry(menu.get(), QStringLiteral("Availability")));
        QAction *enable = entry(menu.get(), QStringLiteral("Enable virtual file support…"));
        QVERIFY(enable);

        // Idle: switched at once, no question asked; what was left out comes
        // back as a folder listed on demand, what was synced stays whole.
        // No run in progress: the folder is idle.
        QTRY_VERIFY_WITH_TIMEOUT(!folder->syncEngine().isSyncRunning(), 60000);
        {
            QSignalSpy finished(folder, &Folder::syncFinished);
            // Switched before the trigger returns: no box was waited for.
            enable->trigger();
            // Checked without any waiting. A poll here would run the event loop and hide a switch
            // that is made late.
            QVERIFY(folder->virtualFilesEnabled());
            QCOMPARE(folder->vfs().mode(), Vfs::WindowsCfApi);
            QVERIFY(!folder->isVfsOnOffSwitchPending());
            bool ok = false;
            QVERIFY(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
            QVERIFY(finished.wait(60000));
        }
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(folder->path() + QStringLiteral("A")).isDir(), 30000);
        QVERIFY(!isDehydrated(b));
        // Another program's look into it brings its placeholders.
        QCOMPARE(outputOf(QStringLiteral("ls"), {folder->path() + QStringLiteral("A")}), QByteArray("a.txt\n"));
        QVERIFY(isDehydrated(a));
        QCOMPARE(readFile(b), QByteArray("b"));

        // The folder's availability: all local, then all online only.
        const auto setFolderAvailability = [&](const QString &text) {
            // Choosing an availability starts a run, and the spy has to be there before it. The
            // menu is made anew for each call. A check that fails in here leaves the lambda alone:
            // the test function goes on with its next line, though it counts as failed.
            QSignalSpy finished(folder, &Folder::syncFinished);
            settings->form()._folderList->setCurrentIndex(model->index(0));
            menu.reset(settings->createFolderMenu(model->index(0)));
            QVERIFY(entry(menu.get(), QStringLiteral("Disable virtual file support…")));
            QVERIFY(!entry(menu.get(), QStringLiteral("Choose what to sync")));
            QAction *action = availabilityEntry(menu.get(), text);
            QVERIFY(action);
            action->trigger();
            QVERIFY(finished.wait(60000));
        };
        setFolderAvailability(Utility::vfsPinActionText());
        // The content is waited for even though the run has finished, as the download may end
        // later than the run. The state is asked after it.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(a), QByteArray("a"), 30000);
        QVERIFY(!isDehydrated(a));
        setFolderAvailability(Utility::vfsFreeSpaceActionText());
        QTRY_VERIFY_WITH_TIMEOUT(isDehydrated(a) && isDehydrated(b), 30000);

        // A sub-folder's availability acts on that sub-folder only.
        setFolderAvailability(Utility::vfsPinActionText());
        QTRY_VERIFY_WITH_TIMEOUT(readFile(a) == "a" && readFile(b) == "b", 30000);
        // The rows are built again, so the root's listing has to be waited for before "A" can be
        // found.
        model->resetFolders();
        QVERIFY(waitListed(model, model->index(0)));
        const QModelIndex subA = model->indexOfPath(folder, QStringLiteral("A"));
        QVERIFY(subA.isValid());
        {
            QSignalSpy finished(folder, &Folder::syncFinished);
            menu.reset(settings->createSubfolderMenu(subA));
            QAction *freeUp = availabilityEntry(menu.get(), Utility::vfsFreeSpaceActionText());
            QVERIFY(freeUp);
            freeUp->trigger();
            QVERIFY(finished.wait(60000));
        }
        QTRY_VERIFY_WITH_TIMEOUT(isDehydrated(a), 30000);
        // "b.txt" lies outside "A" and keeps its content.
        QCOMPARE(readFile(b), QByteArray("b"));

        // Busy only fetching a file for another program, no run: switched off
        // at once rather than waiting for a run that never ends.
        QTRY_VERIFY_WITH_TIMEOUT(!folder->syncEngine().isSyncRunning(), 60000);
        // "a.txt" has just been freed, so opening it needs a download. Five seconds of delay leave
        // time to use the menu while the download is under way.
        _f.server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/a.txt")).withDelay(5000).once());
        // Not outputOf(), which returns when the program has ended: here the reader has to be
        // still waiting for its file while the switch is made.
        QProcess reader;
        reader.start(QStringLiteral("cat"), {a});
        QVERIFY(reader.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(folder->vfs().isHydrating(), 30000);
        // The case under test is a fetch without a sync run, so a run must not have started in the
        // meantime.
        QVERIFY(!folder->syncEngine().isSyncRunning());
        {
            QSignalSpy finished(folder, &Folder::syncFinished);
            Fixtures::WindowAnswerer answerer({Fixtures::WindowAnswerer::clickButton(QStringLiteral("Disable support"))});
            settings->form()._folderList->setCurrentIndex(model->index(0));
            menu.reset(settings->createFolderMenu(model->index(0)));
            entry(menu.get(), QStringLiteral("Disable virtual file support…"))->trigger();
            QTRY_COMPARE_WITH_TIMEOUT(answerer.answered(), 1, 30000);
            // Asked right after the answer, without a poll: nothing may be left waiting. The
            // counterpart is the busy folder further down, where the same check expects a pending
            // switch.
            QVERIFY(!folder->isVfsOnOffSwitchPending());
            QCOMPARE(folder->vfs().mode(), Vfs::Off);
            QVERIFY(folder->supportsSelectiveSync());
            // The reader must come to an end and not hang on a mount that is gone. Whether it got
            // the content is not asked.
            QTRY_VERIFY_WITH_TIMEOUT(reader.state() == QProcess::NotRunning, 60000);
            // The next run brings the whole file.
            QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 60000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(readFile(a), QByteArray("a"), 60000);
        QVERIFY(!isDehydrated(a));

        // On again, then off while a run downloads: the switch waits for the
        // run to stop.
        QTRY_VERIFY_WITH_TIMEOUT(!folder->syncEngine().isSyncRunning(), 60000);
        {
            QSignalSpy finished(folder, &Folder::syncFinished);
            menu.reset(settings->createFolderMenu(model->index(0)));
            entry(menu.get(), QStringLiteral("Enable virtual file support…"))->trigger();
            QVERIFY(folder->virtualFilesEnabled());
            QVERIFY(finished.wait(60000));
        }
        // Everything is to be kept local, so the next run downloads the new file and does not stop
        // at a placeholder. That download is what keeps the run busy.
        setFolderAvailability(Utility::vfsPinActionText());
        _f.remote().writeFile(_docs + QStringLiteral("/B/c.txt"), "c");
        _f.server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/c.txt")).withDelay(3000).once());
        // Makes the run list the server again, so that it finds the new file.
        folder->journalDb().forceRemoteDiscoveryNextSync();
        {
            QSignalSpy started(folder, &Folder::syncStarted);
            _f.folderMan->scheduleFolder(folder);
            QVERIFY(started.wait(30000));
        }
        Fixtures::WindowAnswerer answerer({Fixtures::WindowAnswerer::clickButton(QStringLiteral("Disable support"))});
        settings->form()._folderList->setCurrentIndex(model->index(0));
        menu.reset(settings->createFolderMenu(model->index(0)));
        entry(menu.get(), QStringLiteral("Disable virtual file support…"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(answerer.answered(), 1, 30000);
        // While the switch is pending both facts hold: the old mode is still in force, and
        // choosing folders is not offered. The mode changes when the run has stopped.
        QVERIFY(folder->isVfsOnOffSwitchPending());
        QVERIFY(!folder->supportsSelectiveSync());
        QCOMPARE(folder->vfs().mode(), Vfs::WindowsCfApi);
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isVfsOnOffSwitchPending(), 30000);
        QCOMPARE(folder->vfs().mode(), Vfs::Off);
        // The stopped run did not lose the file: a run in the new mode brings it as a whole file.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(folder->path() + QStringLiteral("B/c.txt")), QByteArray("c"), 60000);
    }

    void schedulingKeys_data()
    {
        // The keys are looked up as shortcuts on the page's actions and not typed. The two flags
        // say what is expected of the journal in addition to the queue.
        QTest::addColumn<QKeySequence>("key");
        QTest::addColumn<bool>("wipesErrors");
        QTest::addColumn<bool>("listsTheServerAgain");

        QTest::newRow("F6 only queues the folder") << QKeySequence(Qt::Key_F6) << false << false;
        QTest::newRow("Ctrl+F6 also empties the error list and lists the whole server tree again")
            << QKeySequence(Qt::CTRL | Qt::Key_F6) << true << true;
    }

    void schedulingKeys()
    {
        QFETCH(QKeySequence, key);
        QFETCH(bool, wipesErrors);
        QFETCH(bool, listsTheServerAgain);
        _f.remote().writeFile(_docs + QStringLiteral("/A/a.txt"), "a");
        Folder *folder = _f.addFolder(_docs);
        QVERIFY(folder);
        QVERIFY(_f.sync(folder));
        auto settings = page();
        const QModelIndex root = settings->model()->index(0);
        QVERIFY(waitListed(settings->model(), root));
        // With syncing off a scheduled folder stays in the queue, where it can be looked at, and
        // no run changes the journal between the trigger and the checks.
        _f.folderMan->setSyncEnabled(false);
        const auto syncOn = qScopeGuard([&] { _f.folderMan->setSyncEnabled(true); });

        // A file that failed before and waits out its retry delay.
        SyncJournalErrorBlacklistRecord failed;
        failed._file = QStringLiteral("A/failed.txt");
        failed._errorString = QStringLiteral("Server replied 500");
        failed._lastTryEtag = "etag";
        // Tried just now with an hour to wait, so the entry does not run out while the test looks
        // at it.
        failed._lastTryTime = QDateTime::currentSecsSinceEpoch();
        failed._ignoreDuration = 3600;
        failed._retryCount = 1;
        folder->journalDb().setErrorBlacklistEntry(failed);
        QVERIFY(folder->journalDb().errorBlacklistEntry(failed._file).isValid());
        // The etag the journal holds for "A". After the sync it is a real one; listing the server
        // again is prepared by overwriting it with "_invalid_", which no longer matches, so the
        // folder is read anew.
        const auto etagOfA = [&] {
            SyncJournalFileRecord record;
            folder->journalDb().getFileRecord(QStringLiteral("A"), &record);
            return record._etag;
        };
        QVERIFY(!etagOfA().isEmpty());
        QVERIFY(etagOfA() != "_invalid_");

        QAction *action = nullptr;
        // The action is found by its key sequence among the page's own actions. A key without an
        // action leaves the pointer null and stops the test at the check below.
        for (QAction *candidate : settings->actions()) {
            if (candidate->shortcut() == key) {
                action = candidate;
            }
        }
        QVERIFY(action);

        // A sub-folder row current: nothing.
        settings->form()._folderList->setCurrentIndex(settings->model()->index(0, 0, root));
        // Shows that the keys belong to the folder's own row: neither the queue nor the error list
        // may change, for F6 as for Ctrl+F6.
        action->trigger();
        QVERIFY(_f.folderMan->syncQueue().isEmpty());
        QVERIFY(folder->journalDb().errorBlacklistEntry(failed._file).isValid());

        settings->form()._folderList->setCurrentIndex(root);
        action->trigger();
        QCOMPARE(_f.folderMan->syncQueue(), QList<Folder *>{folder});
        // For F6 the entry is still valid and the etag untouched, so both sides are false. For
        // Ctrl+F6 the entry is gone and the etag reads "_invalid_", so both are true.
        QCOMPARE(!folder->journalDb().errorBlacklistEntry(failed._file).isValid(), wipesErrors);
        QCOMPARE(etagOfA() == "_invalid_", listsTheServerAgain);
    }

    void pausingAskesWhileASyncRunsAndResumingNever()
    {
        _f.remote().writeFile(_docs + QStringLiteral("/slow.txt"), "slow");
        // Every download of the file is slow, so a run stays busy.
        _f.server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/slow.txt")).withDelay(3000));
        Folder *folder = _f.addFolder(_docs);
        QVERIFY(folder);
        auto settings = page();
        const QModelIndex root = settings->model()->index(0);
        settings->form()._folderList->setCurrentIndex(root);

        // A running sync: No leaves it running, Yes stops it and pauses.
        _f.folderMan->scheduleFolder(folder);
        // The question is asked just for a folder at work, so the menu has to wait until the
        // scheduled run has really begun.
        QTRY_VERIFY_WITH_TIMEOUT(folder->isBusy(), 30000);
        {
            // The button is matched by its full text, with the "&" that marks its shortcut key.
            Fixtures::WindowAnswerer answerer({Fixtures::WindowAnswerer::clickButton(QStringLiteral("&No"))});
            std::unique_ptr<QMenu> menu(settings->createFolderMenu(root));
            entry(menu.get(), QStringLiteral("Pause sync"))->trigger();
            QTRY_COMPARE_WITH_TIMEOUT(answerer.answered(), 1, 30000);
            QCOMPARE(answerer.titles(), QStringList{QStringLiteral("Sync Running")});
            QCOMPARE(answerer.texts(),
                QStringList{QStringLiteral("The syncing operation is running.<br/>Do you want to terminate it?")});
            QVERIFY(!folder->syncPaused());
        }
        {
            QSignalSpy finished(folder, &Folder::syncFinished);
            Fixtures::WindowAnswerer answerer({Fixtures::WindowAnswerer::clickButton(QStringLiteral("&Yes"))});
            std::unique_ptr<QMenu> menu(settings->createFolderMenu(root));
            entry(menu.get(), QStringLiteral("Pause sync"))->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(folder->syncPaused(), 30000);
            // The run may already have ended while the paused state was polled. The wait then sees
            // no new signal, and the one caught before it is accepted instead.
            QVERIFY(finished.wait(30000) || !finished.isEmpty());
        }
        // Resuming never asks.
        std::unique_ptr<QMenu> menu(settings->createFolderMenu(settings->model()->index(0)));
        settings->form()._folderList->setCurrentIndex(settings->model()->index(0));
        entry(menu.get(), QStringLiteral("Resume sync"))->trigger();
        QVERIFY(!folder->syncPaused());
    }

    void removalAsksWithTheEscapedPathAndKeepsTheFiles()
    {
        Folder *folder = _f.addFolder(_docs);
        QVERIFY(folder);
        const QString localPath = folder->path();
        // An empty file: the temporary QFile closes it at the end of the statement.
        QVERIFY(QFile(localPath + QStringLiteral("keep.txt")).open(QIODevice::WriteOnly));
        auto settings = page();
        settings->form()._folderList->setCurrentIndex(settings->model()->index(0));
        // Counts removals through the page. Cancelling must leave it at zero, and so must a box
        // whose folder has already gone; the one real removal at the end brings it to one.
        QSignalSpy changed(settings.get(), &AccountSettings::folderChanged);

        {
            Fixtures::WindowAnswerer answerer({Fixtures::WindowAnswerer::clickButton(QStringLiteral("Cancel"))});
            std::unique_ptr<QMenu> menu(settings->createFolderMenu(settings->model()->index(0)));
            entry(menu.get(), QStringLiteral("Remove folder sync connection"))->trigger();
            QTRY_COMPARE_WITH_TIMEOUT(answerer.answered(), 1, 30000);
            QCOMPARE(answerer.titles(), QStringList{QStringLiteral("Confirm Folder Sync Connection Removal")});
            // The box shows rich text, so the path is looked for in its escaped form.
            QVERIFY(answerer.texts().first().contains(Utility::escape(folder->shortGuiLocalPath())));
        }
        QCOMPARE(_f.folderMan->map().size(), 1);
        QVERIFY(changed.isEmpty());

        // A box still open when the folder goes by other means: its answer
        // finds nothing to remove.
        {
            // The answerer calls this again until it returns true. The first call removes the
            // folder behind the open box and leaves the box unanswered; the next one finds no
            // folder and presses the button.
            Fixtures::WindowAnswerer answerer({[&](QDialog *window) {
                if (!_f.folderMan->map().isEmpty()) {
                    _f.folderMan->removeFolder(_f.folderMan->map().first());
                    return false;
                }
                return Fixtures::WindowAnswerer::clickButton(QStringLiteral("Remove Folder Sync Connection"))(window);
            }});
            std::unique_ptr<QMenu> menu(settings->createFolderMenu(settings->model()->index(0)));
            entry(menu.get(), QStringLiteral("Remove folder sync connection"))->trigger();
            QTRY_COMPARE_WITH_TIMEOUT(answerer.answered(), 1, 30000);
            QVERIFY(changed.isEmpty());
        }
        folder = _f.addFolder(_docs);
        QVERIFY(folder);
        // The folder was added through the manager and not through the page, so the rows are built
        // again before the first one is used.
        settings->model()->resetFolders();
        settings->form()._folderList->setCurrentIndex(settings->model()->index(0));

        Fixtures::WindowAnswerer answerer(
            {Fixtures::WindowAnswerer::clickButton(QStringLiteral("Remove Folder Sync Connection"))});
        std::unique_ptr<QMenu> menu(settings->createFolderMenu(settings->model()->index(0)));
        entry(menu.get(), QStringLiteral("Remove folder sync connection"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(answerer.answered(), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(_f.folderMan->map().isEmpty(), 30000);
        QCOMPARE(changed.size(), 1);
        // What remains is the row for adding a folder.
        QCOMPARE(settings->model()->rowCount(), 1);
        QVERIFY(QFile::exists(localPath + QStringLiteral("keep.txt")));
    }

    // Removing a folder of on-demand files from its menu leaves what is on the
    // disk and takes away what only the server holds: a file another program
    // opened stays whole and readable, the placeholders and the folder never
    // listed go.
    void removingAnOnDemandFolderKeepsOnlyTheFetchedFiles()
    {
        for (const QString &name : {QStringLiteral("opened.txt"), QStringLiteral("online.txt"), QStringLiteral("Unlisted/deep.txt")}) {
            _f.remote().writeFile(_docs + QLatin1Char('/') + name, "content of " + name.toUtf8());
        }
        const QString localName = QStringLiteral("local-") + _docs;
        // The definition is filled in by hand because the fixture's addFolder() has no way to set
        // the virtual-files mode, which has to be there before the folder is added.
        QVERIFY(QDir(_f.localRoot.path()).mkpath(localName));
        FolderDefinition definition;
        definition.alias = localName;
        definition.localPath = FolderDefinition::prepareLocalPath(_f.localRoot.filePath(localName));
        definition.targetPath = FolderDefinition::prepareTargetPath(_docs);
        definition.virtualFilesMode = Vfs::WindowsCfApi;
        Folder *folder = _f.folderMan->addFolder(_f.alice, definition);
        QVERIFY(folder);
        QVERIFY(folder->virtualFilesEnabled());
        QVERIFY(_f.sync(folder));
        const QString root = folder->path();
        QVERIFY(isDehydrated(root + QStringLiteral("online.txt")));
        // Another program's read fetches this one file. "online.txt" stays a placeholder, and
        // nobody looks into "Unlisted", so the three names stand for the three cases.
        QCOMPARE(outputOf(QStringLiteral("cat"), {root + QStringLiteral("opened.txt")}), QByteArray("content of opened.txt"));
        // The fetch has to be over before the removal, so that the result does not depend on which
        // of them ends first.
        QTRY_VERIFY_WITH_TIMEOUT(!folder->vfs().isHydrating(), 30000);

        // Becomes null when the folder object is destroyed. Leaving the manager's map and being
        // deleted are two steps, and the disk is looked at after both.
        QPointer<Folder> removed = folder;
        auto settings = page();
        settings->form()._folderList->setCurrentIndex(settings->model()->index(0));
        Fixtures::WindowAnswerer answerer(
            {Fixtures::WindowAnswerer::clickButton(QStringLiteral("Remove Folder Sync Connection"))});
        std::unique_ptr<QMenu> menu(settings->createFolderMenu(settings->model()->index(0)));
        entry(menu.get(), QStringLiteral("Remove folder sync connection"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(answerer.answered(), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(_f.folderMan->map().isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!removed, 30000);

        // Hidden and system entries are listed too, so a leftover cannot escape the comparison.
        QStringList left = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // The folder watcher's own test file, there once the watcher was ready.
        left.removeAll(QStringLiteral(".stratovelsync.log"));
        QCOMPARE(left, QStringList{QStringLiteral("opened.txt")});
        const QFileInfo opened(root + QStringLiteral("opened.txt"));
        // "content of " has 11 characters and "opened.txt" has 10, so the whole file is 21 bytes
        // long.
        QCOMPARE(opened.size(), qint64(21));
        QVERIFY(opened.permissions().testFlags(QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(readFile(opened.filePath()), QByteArray("content of opened.txt"));
    }

    // Two boxes for the same folder, both answered "Remove": the first
    // removes it, the second finds nothing left and leaves the other folder
    // alone. The path in the box is text, whatever its characters.
    void removingAFolderTwiceRemovesItOnce()
    {
        Folder *other = _f.addFolder(_docs + QStringLiteral("-other"));
        QVERIFY(other);
        // The slash in "</b>" splits this into two directories, "R&D <b>x<" and inside it one
        // beginning with "b> ", and mkpath() makes both. Written out, the path still spells the
        // complete markup.
        const QString localName = QStringLiteral("R&D <b>x</b> ") + _docs;
        QVERIFY(QDir(_f.localRoot.path()).mkpath(localName));
        _f.remote().mkdir(_docs);
        FolderDefinition definition;
        definition.alias = _docs;
        definition.localPath = FolderDefinition::prepareLocalPath(_f.localRoot.filePath(localName));
        definition.targetPath = FolderDefinition::prepareTargetPath(_docs);
        Folder *folder = _f.folderMan->addFolder(_f.alice, definition);
        QVERIFY(folder);
        auto settings = page();
        // The empty path stands for the folder's own row. It is searched by folder and not by
        // number, because a second folder is on the page.
        const QModelIndex row = settings->model()->indexOfPath(folder, QString());
        QVERIFY(row.isValid());
        settings->form()._folderList->setCurrentIndex(row);
        QSignalSpy changed(settings.get(), &AccountSettings::folderChanged);

        const QString remove = QStringLiteral("Remove Folder Sync Connection");
        // Two answers, one for each box, used in turn.
        Fixtures::WindowAnswerer answerer(
            {Fixtures::WindowAnswerer::clickButton(remove), Fixtures::WindowAnswerer::clickButton(remove)});
        std::unique_ptr<QMenu> menu(settings->createFolderMenu(row));
        entry(menu.get(), QStringLiteral("Remove folder sync connection"))->trigger();
        // Triggered again before the first box has been answered: showing a box does not block, so
        // both are open for the same folder.
        entry(menu.get(), QStringLiteral("Remove folder sync connection"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(answerer.answered(), 2, 30000);

        // One signal for two answers, and the other folder is the only one left in the manager.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(_f.folderMan->map().values(), QList<Folder *>{other});
        QVERIFY(QDir(_f.localRoot.filePath(localName)).exists());
        for (const QString &text : answerer.texts()) {
            // The raw text has to hold the escaped name, and read as HTML it has to give the name
            // back unchanged. The second check would fail for text that was escaped twice.
            QVERIFY2(text.contains(QStringLiteral("R&amp;D &lt;b&gt;x&lt;/b&gt;")), qPrintable(text));
            QVERIFY2(QTextDocumentFragment::fromHtml(text).toPlainText().contains(localName), qPrintable(text));
        }
    }

    void anAcceptedFolderWizardAddsTheFolderWithItsLists()
    {
        auto settings = page();
        QWizard wizard;
        // The folder wizard's local page registers the source folder field.
        struct SourcePage : QWizardPage
        {
            using QWizardPage::registerField;
        };
        auto *wizardPage = new SourcePage;
        auto *source = new QLineEdit(wizardPage);
        wizardPage->registerField(QStringLiteral("sourceFolder"), source);
        // The wizard takes ownership of the page, and with it of the line edit.
        wizard.addPage(wizardPage);
        const QString localPath = _f.localRoot.filePath(QStringLiteral("new/deeper/") + _docs);
        source->setText(localPath);
        _f.remote().mkdir(_docs + QStringLiteral("/Skip"));
        // The page's slot is handed the wizard's choices as properties of these names. The target
        // is given with a slash at its end; below, the folder's remote path has one at its start
        // and none at its end.
        wizard.setProperty("targetPath", QString(_docs + QLatin1Char('/')));
        wizard.setProperty("selectiveSyncBlackList", QStringList{QStringLiteral("Skip/")});
        // Connected by name at run time, so the slot needs no public access. A misspelt name would
        // show as a warning and not as a compile error.
        connect(&wizard, SIGNAL(accepted()), settings.get(), SLOT(slotFolderWizardAccepted()));
        QSignalSpy changed(settings.get(), &AccountSettings::folderChanged);

        wizard.accept();
        // No waiting is needed: accept() emits the signal, and the slot runs before it returns.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(_f.folderMan->map().size(), 1);
        Folder *folder = _f.folderMan->map().first();
        // The missing local folder was made with its parents.
        QVERIFY(QDir(localPath).exists());
        QCOMPARE(folder->remotePath(), QStringLiteral("/") + _docs);
        QVERIFY(!folder->virtualFilesEnabled());
        bool ok = false;
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList{QStringLiteral("Skip/")});
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok),
            QStringList{QStringLiteral("/")});
        // Syncing must be allowed again once the folder has been added.
        QVERIFY(_f.folderMan->isSyncEnabled());
        // The new folder and the row for adding another.
        QCOMPARE(settings->model()->rowCount(), 2);
    }

    void theBigFolderNoticeLinksToTheFolderRow()
    {
        // No run of the folder touches its lists meanwhile.
        _f.folderMan->setSyncEnabled(false);
        _f.remote().mkdir(_docs + QStringLiteral("/Big/Inner"));
        _f.remote().mkdir(_docs + QStringLiteral("/Grown"));
        Folder *folder = _f.addFolder(_docs);
        QVERIFY(folder);
        // "Big/Inner" is undecided and black-listed, which the notice words as not synchronized
        // for its size. "Grown" is undecided but still synced, so it is named among those that
        // have grown beyond the limit.
        folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList,
            {QStringLiteral("Big/Inner/"), QStringLiteral("Grown/")});
        folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("Big/Inner/")});
        // The limit is in megabytes and appears in the notice as "500MB".
        ConfigFile().setNewBigFolderSizeLimit(true, 500);
        ConfigFile().setConfirmExternalStorage(false);
        auto settings = page();
        settings->show();
        QTRY_VERIFY_WITH_TIMEOUT(settings->model()->indexOfPath(folder, QStringLiteral("Grown")).isValid(), 60000);
        // The notice follows the rows; once they are there it links them.
        QMetaObject::invokeMethod(settings.get(), "refreshSelectiveSyncStatus");
        QVERIFY2(settings->form().selectiveSyncNotification->text().contains(QStringLiteral("Grown?folder=")),
            qPrintable(settings->form().selectiveSyncNotification->text()));
        const QString notice = settings->form().selectiveSyncNotification->text();
        QVERIFY2(notice.startsWith(QStringLiteral("There are folders that were not synchronized because they are too big: ")),
            qPrintable(notice));
        QVERIFY2(notice.contains(QStringLiteral("<br>There are folders that have grown in size beyond 500MB: ")),
            qPrintable(notice));
        // Asked relative to the page, so the answer does not depend on the page's own window being
        // visible.
        QVERIFY(settings->form().bigFolderUi->isVisibleTo(settings.get()));

        // Its link opens the tree down to the folder and selects it.
        QMetaObject::invokeMethod(settings.get(), "slotLinkActivated",
            Q_ARG(QString, QStringLiteral("Grown?folder=") + folder->alias()));
        const QModelIndex current = settings->form()._folderList->currentIndex();
        QVERIFY(current.isValid());
        QCOMPARE(settings->model()->itemInfo(current)->_name, QStringLiteral("Grown"));

        // "Synchronize all" takes them into the sync.
        settings->form().bigFolderSyncAll->click();
        bool ok = false;
        // Both lists end up empty: nothing is left to decide, and nothing is held back.
        QVERIFY(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok).isEmpty());
        QVERIFY(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!settings->form().bigFolderUi->isVisibleTo(settings.get()), 30000);
        ConfigFile().setNewBigFolderSizeLimit(false, 500);
    }

    // Remote folder names come from the server and from whoever shares with
    // the user: the notice and the tool tip show them as text, and the
    // notice's link still leads to the row.
    void folderNamesWithMarkupAreShownAsText()
    {
        _f.folderMan->setSyncEnabled(false);
        const auto syncOn = qScopeGuard([&] { _f.folderMan->setSyncEnabled(true); });
        // A name may not hold "<" or ">" (left out of the tree everywhere),
        // but it may spell an entity.
        const QString listed = QStringLiteral("R&D &lt;b&gt; bold");
        _f.remote().mkdir(_docs + QLatin1Char('/') + listed);
        Folder *folder = _f.addFolder(_docs);
        QVERIFY(folder);
        folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {listed + QLatin1Char('/')});
        auto settings = page();
        auto *model = settings->model();
        QVERIFY(waitListed(model, model->index(0)));
        const QModelIndex row = model->indexOfPath(folder, listed);
        QVERIFY(row.isValid());
        // Each "&" of the name becomes "&amp;", so "&lt;" turns into "&amp;lt;". The folder is
        // empty, hence "0 B".
        QCOMPARE(model->data(row, Qt::ToolTipRole).toString(),
            QStringLiteral("<qt>R&amp;D &amp;lt;b&amp;gt; bold (0 B)</qt>"));

        QMetaObject::invokeMethod(settings.get(), "refreshSelectiveSyncStatus");
        const QString notice = settings->form().selectiveSyncNotification->text();
        QTextDocument document;
        // Reads the notice the way a rich-text label does: the name has to come out in the shown
        // text, and the links in their decoded form.
        document.setHtml(notice);
        const QString shown = document.toPlainText();
        QVERIFY2(shown.contains(listed), qPrintable(notice));
        QStringList links;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QString href = it.fragment().charFormat().anchorHref();
                // One link can be spread over several fragments with the same target, so a target
                // is counted once.
                if (!href.isEmpty() && !links.contains(href)) {
                    links << href;
                }
            }
        }
        QCOMPARE(links.size(), 1);
        // The target goes to the slot as the document decoded it, as it would after a click. It
        // has to lead back to the same row although the name holds "&" and ";".
        QMetaObject::invokeMethod(settings.get(), "slotLinkActivated", Q_ARG(QString, links.first()));
        QCOMPARE(settings->form()._folderList->currentIndex(), row);
    }

    void uncheckingShowsTheConfirmationBar()
    {
        _f.remote().mkdir(_docs + QStringLiteral("/A"));
        QVERIFY(_f.addFolder(_docs));
        auto settings = page();
        // isVisible() is false for the parts of a window that is not shown, so without this the
        // checks for a visible bar could not succeed.
        settings->show();
        const QModelIndex root = settings->model()->index(0);
        QVERIFY(waitListed(settings->model(), root));
        QVERIFY(!settings->form().selectiveSyncStatus->isVisible());
        // Set through the model with the check-state role, as a click on the box would do.
        settings->model()->setData(settings->model()->index(0, 0, root), Qt::Unchecked, Qt::CheckStateRole);
        QVERIFY(settings->form().selectiveSyncStatus->isVisible());
        QVERIFY(settings->form().selectiveSyncLabel->isVisible());
        QVERIFY(settings->form().selectiveSyncApply->isEnabled());
        settings->form().selectiveSyncCancel->click();
        QVERIFY(!settings->form().selectiveSyncStatus->isVisible());
        // Cancelling takes the choice back as well; hiding the bar alone would leave the model
        // with unsaved changes.
        QVERIFY(!settings->model()->isDirty());
    }

    void clicksHitTheCardsParts_data()
    {
        QTest::addColumn<bool>("rightToLeft");
        QTest::newRow("left to right") << false;
        QTest::newRow("right to left") << true;
    }

    void clicksHitTheCardsParts()
    {
        QFETCH(bool, rightToLeft);
        _f.remote().mkdir(_docs + QStringLiteral("/Sub"));
        Folder *folder = _f.addFolder(_docs);
        QVERIFY(folder);
        auto settings = page();
        settings->setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
        settings->show();
        // The click points are computed from the rows' rectangles, which are settled once the
        // window has been laid out and shown.
        QVERIFY(QTest::qWaitForWindowExposed(settings.get()));
        auto *view = settings->form()._folderList;
        const QModelIndex root = settings->model()->index(0);
        const QModelIndex addRow = settings->model()->index(1);
        const auto click = [&](const QPoint &pos) {
            // The slot is given the row alone, so the cursor is moved to the point first: the part
            // of the card that was hit can then be told from its position.
            QCursor::setPos(view->viewport()->mapToGlobal(pos));
            QMetaObject::invokeMethod(settings.get(), "slotFolderListClicked", Q_ARG(QModelIndex, view->indexAt(pos)));
        };

        // The more button opens the folder menu.
        const QRect card = view->visualRect(root);
        const QRect more = FolderStatusDelegate::moreButtonRect(card, view->layoutDirection());
        // The button sits at the end of the card in reading direction: right of the middle, or
        // left of it when mirrored.
        QVERIFY(rightToLeft ? more.center().x() < card.center().x() : more.center().x() > card.center().x());
        click(more.center());
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMenu *>(QApplication::activePopupWidget()), 30000);
        QApplication::activePopupWidget()->close();
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget(), 30000);

        // The message area asks for the issues list.
        QSignalSpy issues(settings.get(), &AccountSettings::showIssuesList);
        const QRect messages = FolderStatusDelegate::messageAreaRect(card);
        // A card without messages has an empty area; there is then nothing to click, and this part
        // is skipped. The point taken is one pixel below the area's top edge.
        if (messages.height() > 0) {
            click(QPoint(card.center().x(), messages.top() + 1));
            QCOMPARE(issues.size(), 1);
        }

        // Elsewhere on the card: collapse and expand. A page with one folder
        // shows it expanded.
        QVERIFY(view->isExpanded(root));
        // 60 pixels in from the side where reading starts and 5 below the top, so on the far side
        // from the more button in both directions.
        const QPoint title(rightToLeft ? card.right() - 60 : card.left() + 60, card.top() + 5);
        click(title);
        QVERIFY(!view->isExpanded(root));
        click(title);
        QVERIFY(view->isExpanded(root));
        // Leaving the connected state folds the cards, and a click does not
        // unfold them.
        setState(_f.alice, AccountState::ServiceUnavailable);
        QVERIFY(!view->isExpanded(root));
        click(title);
        QVERIFY(!view->isExpanded(root));
        setState(_f.alice, AccountState::Connected);

        // The add button opens the folder wizard; beside it nothing is hit.
        int wizards = 0;
        // Replaces the real folder wizard with an empty one that is counted and closes itself as
        // soon as the event loop runs, so the test does not wait for a user.
        AccountSettings::setFolderWizardFactory([&](const AccountPtr &, QWidget *parent) {
            ++wizards;
            auto *wizard = new QWizard(parent);
            QTimer::singleShot(0, wizard, &QWizard::reject);
            return wizard;
        });
        // The factory is static and outlasts this function, while the lambda refers to a local
        // counter. It has to be taken out again however the test ends.
        const auto noWizard = qScopeGuard([] { AccountSettings::setFolderWizardFactory({}); });
        const QRect button = view->visualRect(addRow);
        // Five pixels beyond the button's end no row is found, so the free space beside it does
        // not count as the button.
        QVERIFY(!view->indexAt(rightToLeft ? QPoint(button.left() - 5, button.center().y())
                                            : QPoint(button.right() + 5, button.center().y()))
                     .isValid());
        click(button.center());
        QCOMPARE(wizards, 1);
        // Waited for, because the wizard is rejected from the event loop, after the click has
        // returned. Syncing has to be on again then.
        QTRY_VERIFY_WITH_TIMEOUT(_f.folderMan->isSyncEnabled(), 30000);
    }

    void progressAndQueueTextsOfTwoFoldersSyncing()
    {
        _f.remote().writeFile(_docs + QStringLiteral("/one/a.txt"), QByteArray(200000, 'a'));
        // No slash after the name: this is a sibling such as "Docs7two" and not a folder inside
        // "Docs7". The two sync folders therefore do not overlap on the server.
        _f.remote().writeFile(_docs + QStringLiteral("two/b.txt"), QByteArray(200000, 'b'));
        Folder *first = _f.addFolder(_docs + QStringLiteral("/one"));
        Folder *second = _f.addFolder(_docs + QStringLiteral("two"));
        QVERIFY(first && second);
        auto settings = page();
        settings->show();
        QVERIFY(QTest::qWaitForWindowExposed(settings.get()));
        auto *model = settings->model();
        QStringList overall;
        QStringList items;
        // Collects the texts as the row shows them over time. A text equal to the last one is
        // skipped, so the lists keep the changes and not every refresh.
        connect(model, &QAbstractItemModel::dataChanged, this, [&](const QModelIndex &topLeft) {
            if (model->classify(topLeft) != FolderStatusModel::RootFolder) {
                return;
            }
            const QString text = model->data(topLeft, FolderStatusModel::SyncProgressOverallTextRole).toString();
            if (!text.isEmpty() && (overall.isEmpty() || overall.last() != text)) {
                overall << text;
            }
            const QString item = model->data(topLeft, FolderStatusModel::SyncProgressItemTextRole).toString();
            if (!item.isEmpty() && (items.isEmpty() || items.last() != item)) {
                items << item;
            }
            const int percent = model->data(topLeft, FolderStatusModel::SyncProgressPercentRole).toInt();
            // Checked at each change and not just at the end, so a value out of range in the
            // middle of a run is caught too.
            QVERIFY(percent >= 0 && percent <= 100);
        });
        _f.server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/a.txt")).withDelay(500).once());

        QSignalSpy secondDone(second, &Folder::syncFinished);
        // With syncing off both folders wait in the queue, and the second one's text about the
        // folder ahead of it can be seen for sure. Turning syncing on then lets them run in turn.
        _f.folderMan->setSyncEnabled(false);
        _f.folderMan->scheduleFolder(first);
        _f.folderMan->scheduleFolder(second);
        QTRY_VERIFY_WITH_TIMEOUT(overall.contains(QStringLiteral("Waiting for 1 other folder(s)…")), 30000);
        _f.folderMan->setSyncEnabled(true);
        QVERIFY(secondDone.wait(60000));

        QVERIFY2(overall.contains(QStringLiteral("About to start syncing")), qPrintable(overall.join(QLatin1Char('|'))));
        QVERIFY2(overall.contains(QStringLiteral("Preparing to sync…")), qPrintable(overall.join(QLatin1Char('|'))));
        QVERIFY2(overall.contains(QStringLiteral("Syncing local and remote changes")),
            qPrintable(overall.join(QLatin1Char('|'))));
        // The sizes and the wording before them are left open. Fixed is that each folder has a
        // single file, so the text has to end in "file 1 of 1".
        QVERIFY2(!overall.filter(QRegularExpression(QStringLiteral("^.* of .*, file 1 of 1$"))).isEmpty(),
            qPrintable(overall.join(QLatin1Char('|'))));
        QVERIFY2(!items.filter(QStringLiteral("a.txt")).isEmpty(), qPrintable(items.join(QLatin1Char('|'))));
    }

    void screenshotOfThePage()
    {
        // Both conditions are needed, since the picture is meant for a person: a folder to save it
        // in and a platform that draws on a real display.
        if (!qEnvironmentVariableIsSet("TESSARINE_TEST_SCREENSHOTS") || QGuiApplication::platformName() == QLatin1String("offscreen")) {
            QSKIP("Pictures only on a real display with TESSARINE_TEST_SCREENSHOTS set");
        }
        _f.remote().writeFile(_docs + QStringLiteral("/Photos/Holiday/p.jpg"), QByteArray(300000, 'p'));
        _f.remote().mkdir(_docs + QStringLiteral("/Photos/Work"));
        _f.remote().mkdir(_docs + QStringLiteral("/Music"));
        _f.remote().writeFile(_docs + QStringLiteral("-busy/big.bin"), QByteArray(3000000, 'x'));
        Folder *syncing = _f.addFolder(_docs + QStringLiteral("-busy"));
        Folder *failing = _f.addFolder(_docs);
        QVERIFY(syncing && failing);
        failing->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("Music/")});
        // init() sets this capability for this function by its name; without it the page would
        // lack the encryption area waited for below.
        QVERIFY(_f.alice->account()->capabilities().clientSideEncryptionAvailable());

        // A folder with an error and a conflict.
        QVERIFY(QDir().mkpath(failing->path() + QStringLiteral("Photos")));
        {
            QFile conflict(failing->path() + QStringLiteral("Photos/p (conflicted copy 2026-01-01 101010).jpg"));
            QVERIFY(conflict.open(QIODevice::WriteOnly));
        }
        _f.server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/p.jpg")).withStatus(500));
        // True means that the run came to an end, not that it went well. The failed download is
        // wanted here, as it gives the card its error message.
        QVERIFY(_f.sync(failing));
        _f.server->state().faults().clear();

        auto settings = page();
        settings->resize(900, 800);
        settings->show();
        QVERIFY(QTest::qWaitForWindowExposed(settings.get()));
        const QModelIndex failingRow = settings->model()->indexOfPath(failing, QString());
        // The page's own attempt to restore the keys has ended: the picture
        // shows its outcome.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // The buttons are asked for at each poll and recognised by their text, because the
                // area's content may change while the keys are being looked for.
                const auto buttons = settings->form().encryptionMessage->findChildren<QPushButton *>();
                return std::any_of(buttons.begin(), buttons.end(), [](QPushButton *button) {
                    return button->text() == QStringLiteral("Set up encryption") && button->isEnabled();
                });
            }(),
            30000);
        QVERIFY(waitListed(settings->model(), failingRow));
        settings->form()._folderList->expand(failingRow);
        // Unchecked but not applied, so the page keeps the bar that asks for confirmation.
        settings->model()->setData(settings->model()->indexOfPath(failing, QStringLiteral("Photos")), Qt::Unchecked,
            Qt::CheckStateRole);

        // The file is sent slowly, so that the run is still under way and the progress bar partly
        // filled when the picture is taken.
        _f.server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/big.bin")).trickled(20000, 100));
        QSignalSpy started(syncing, &Folder::syncStarted);
        _f.folderMan->scheduleFolder(syncing);
        QVERIFY(started.wait(30000));
        const QModelIndex syncingRow = settings->model()->indexOfPath(syncing, QString());
        // Waits for visible progress and the name of a file, so that the picture does not show a
        // run that has barely begun.
        QTRY_VERIFY_WITH_TIMEOUT(
            settings->model()->data(syncingRow, FolderStatusModel::SyncProgressPercentRole).toInt() > 5
                && !settings->model()->data(syncingRow, FolderStatusModel::SyncProgressItemTextRole).toString().isEmpty(),
            60000);
        // The picture shows the user's choice and the bar that asks for it.
        QCOMPARE(settings->model()->data(settings->model()->indexOfPath(failing, QStringLiteral("Photos")), Qt::CheckStateRole),
            QVariant(Qt::Unchecked));
        QVERIFY(settings->form().selectiveSyncStatus->isVisible());
        // Painted once more, so that the picture has the latest progress.
        settings->repaint();
        const QString file = qEnvironmentVariable("TESSARINE_TEST_SCREENSHOTS") + QStringLiteral("/accountsettings.png");
        QVERIFY(settings->grab().save(file));
        _f.server->state().faults().clear();
        // The slow run is stopped, so that it is not left for cleanup() to deal with.
        syncing->slotTerminateSync();
    }
};

// Makes the main function with a QApplication, which the widgets need, and runs the slots of the
// class. The moc file follows because a class with Q_OBJECT is defined in this source and not in a
// header.
QTEST_MAIN(TestAccountSettings)
#include "tst_accountsettings.moc"
