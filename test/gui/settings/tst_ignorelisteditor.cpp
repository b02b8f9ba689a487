// The ignore-pattern table and the editor of the user's exclude list: what a
// file reads as, what OK writes back byte for byte, and that the next sync of
// a real folder on the server emulator honours a newly added pattern.

#include "settings/ignorelisteditor.h"
#include "settings/ignorelisttablewidget.h"

#include "config/configfile.h"

#include "settingsfixture.h"
#include "tempfiles.h"
#include "windowanswerer.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

using namespace FHX;
using Fixtures::WindowAnswerer;

namespace {

using Fixtures::readFile;

// "pattern" or "]pattern" (deletion allowed), "(ro)" after a read-only row.
QStringList rows(QTableWidget *table)
{
    // Turns the table into one list, so that a single comparison covers order, patterns, deletion
    // ticks and read-only state.
    QStringList shown;
    for (int row = 0; row < table->rowCount(); ++row) {
        // Column 0 holds the pattern and column 1 the deletion tick: "mine" with a ticked box
        // becomes "]mine", the same form the file uses.
        const QTableWidgetItem *pattern = table->item(row, 0);
        QString text = (table->item(row, 1)->checkState() == Qt::Checked ? QStringLiteral("]") : QString()) + pattern->text();
        // A read-only row is recognised by its pattern item lacking the enabled flag.
        if (!(pattern->flags() & Qt::ItemIsEnabled)) {
            text += QStringLiteral("(ro)");
        }
        shown.append(text);
    }
    return shown;
}

QTableWidget *tableOf(QWidget *widget)
{
    return widget->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
}

// Returns null if the name does not fit, and the callers click the result directly, so these names
// must follow the forms.
QPushButton *button(QWidget *widget, const char *name)
{
    return widget->findChild<QPushButton *>(QLatin1String(name));
}

// The editor puts these three rows before the user's own, in this order. The tests below therefore
// address the first pattern of the user's list as row 3.
const QStringList journalRows = {QStringLiteral(".rezir_journal.db*(ro)"), QStringLiteral("._sync_*.db*(ro)"),
    QStringLiteral(".sync_*.db*(ro)")};

} // namespace

// The tests of the bare table work on files in temporary folders of their own, while those of the
// editor go through the user's exclude list in _confDir, which cleanup() removes after each test
// and row.
class TestIgnoreListEditor : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _confDir;
    QTemporaryDir _localRoot;

    // Asks ConfigFile on every call instead of keeping the path, because the answer is only right
    // once initTestCase() has set the configuration folder.
    QString userList() const { return ConfigFile().excludeFile(ConfigFile::UserListScope); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
    }

    void cleanup()
    {
        // Fails harmlessly for tests that never wrote the list; the result is ignored on purpose.
        QFile::remove(userList());
    }

    // Each row gives the bytes read, the rows shown in the notation of rows(), and the bytes
    // written back. The first and the last column differ where reading drops lines or, as after
    // "plain" in the first row, the final line feed was missing.
    void fileRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QByteArray>("written");

        QTest::newRow("comments, empty lines and the escape line are dropped; ] marks deletion")
            << QByteArray("# comment\n\n\\#*#\n]deletable\nplain") << QStringList{"]deletable", "plain"}
            << QByteArray("]deletable\nplain\n");
        // In the file a leading # would start a comment, hence the backslash. "]#ticked" needs
        // none, as its first character is the bracket.
        QTest::newRow("a pattern beginning with # gets a backslash and keeps it")
            << QByteArray("\\#hash\n]#ticked\n") << QStringList{"\\#hash", "]#ticked"} << QByteArray("\\#hash\n]#ticked\n");
        QTest::newRow("a carriage return before the line feed stays part of the pattern")
            << QByteArray("crlf\r\nnext\n") << QStringList{"crlf\r", "next"} << QByteArray("crlf\r\nnext\n");
        QTest::newRow("a version line stays with the line it guards")
            << QByteArray("#!version < 3.0.0\n*.old\nplain\n") << QStringList{"*.old", "plain"}
            << QByteArray("#!version < 3.0.0\n*.old\nplain\n");
        // The version line belongs to the line right after it. Here that is a comment, which is
        // dropped together with its guard, so "plain" must not end up guarded.
        QTest::newRow("a version line guarding a comment guards nothing that is kept")
            << QByteArray("#!version < 3.0.0\n# comment\nplain\n") << QStringList{"plain"} << QByteArray("plain\n");
        // The default-constructed QByteArray is null and not merely empty, which is how the test
        // knows to pass a path that does not exist.
        QTest::newRow("a missing file gives no rows and OK writes an empty list") << QByteArray() << QStringList() << QByteArray();
    }

    void fileRoundTrip()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, shown);
        QFETCH(QByteArray, written);

        QTemporaryDir dir;
        const QString path = file.isNull() ? dir.filePath(QStringLiteral("missing")) : Fixtures::writeFile(dir, QStringLiteral("list"), file);
        IgnoreListTableWidget table;
        table.readIgnoreFile(path, false);
        QCOMPARE(rows(tableOf(&table)), shown);

        const QString out = dir.filePath(QStringLiteral("out"));
        // Writes to a second path, so the result cannot be the input file left as it was.
        table.slotWriteIgnoreFile(out);
        QCOMPARE(readFile(out), written);
    }

    // If only the pattern went and its version line stayed, that line would then stand before
    // "plain" and guard a pattern it was never meant for.
    void removingAVersionedRowTakesItsVersionLineAlong()
    {
        QTemporaryDir dir;
        IgnoreListTableWidget table;
        table.readIgnoreFile(Fixtures::writeFile(dir, QStringLiteral("list"), "#!version < 3.0.0\n*.old\nplain\n"), false);
        QTableWidget *widget = tableOf(&table);
        // Removing works on the current row. The version line takes no row of its own, so "*.old"
        // is row 0.
        widget->setCurrentCell(0, 0);
        button(&table, "removePushButton")->click();
        table.slotWriteIgnoreFile(dir.filePath(QStringLiteral("out")));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("out"))), QByteArray("plain\n"));
    }

    void addedPatternsComeFromTheInputDialog()
    {
        IgnoreListTableWidget table;
        // The dialog leaves its title whole: wider than the title in a
        // title bar's bold face, with room for the frame's three buttons and
        // the title's margins, a line height each.
        QString cutTitle;
        // Holds one answer per click, used in order: the first types a pattern and accepts, the
        // second cancels, the third accepts with the text untouched. Only the first may add a row.
        WindowAnswerer answerer({
            [&cutTitle](QDialog *window) {
                QFont bold = window->font();
                bold.setBold(true);
                const QFontMetrics metrics(bold);
                // The five line heights are three for the buttons and two for the margins. A title
                // 150 pixels wide at a line height of 18 needs a dialog of at least 240 pixels.
                if (window->width() < metrics.horizontalAdvance(window->windowTitle()) + 5 * metrics.height()) {
                    // The finding is kept in a string and checked after the clicks, since QVERIFY
                    // returns without a value and cannot be used in a function returning bool.
                    cutTitle = QStringLiteral("%1 px wide for \"%2\"").arg(window->width()).arg(window->windowTitle());
                }
                qobject_cast<QInputDialog *>(window)->setTextValue(QStringLiteral("#typed"));
                window->accept();
                return true;
            },
            [](QDialog *window) {
                window->reject();
                return true;
            },
            [](QDialog *window) {
                window->accept();
                return true;
            },
        });
        for (int click = 0; click < 3; ++click) {
            button(&table, "addPushButton")->click();
        }
        // Builds a list of three equal titles, which proves that every click opened a dialog, the
        // cancelled one included.
        QCOMPARE(answerer.titles(), QStringList(3, QStringLiteral("Add Ignore Pattern")));
        QVERIFY2(cutTitle.isEmpty(), qPrintable(cutTitle));
        QCOMPARE(rows(tableOf(&table)), QStringList{"#typed"});

        QTemporaryDir dir;
        table.slotWriteIgnoreFile(dir.filePath(QStringLiteral("out")));
        // The table shows the pattern as typed, and the backslash is added on writing. Without it
        // the next read would take the line for a comment and drop it.
        QCOMPARE(readFile(dir.filePath(QStringLiteral("out"))), QByteArray("\\#typed\n"));
    }

    void editorShowsTheJournalRowsReadOnly()
    {
        QVERIFY(Fixtures::writeFile(userList(), "]mine\n"));
        IgnoreListEditor editor;
        QTableWidget *table = tableOf(&editor);
        QCOMPARE(rows(table), journalRows + QStringList{"]mine"});
        // Only the beginning is compared because a path that depends on the machine follows the
        // quote.
        QVERIFY(table->item(0, 0)->toolTip().startsWith(QStringLiteral("This entry is provided by the system at \"")));

        QPushButton *remove = button(&editor, "removePushButton");
        // Row 0 is a journal row and must not be removable one by one; row 3 is the user's own
        // pattern.
        table->setCurrentCell(0, 0);
        QVERIFY(!remove->isEnabled());
        table->setCurrentCell(3, 0);
        QVERIFY(remove->isEnabled());

        // Remove all takes the read-only rows too; they were never written.
        button(&editor, "removeAllPushButton")->click();
        QCOMPARE(table->rowCount(), 0);
    }

    void okWritesTheUserListAndCancelWritesNothing()
    {
        // The comment line gives away any write, since reading drops it: if Cancel saved even an
        // unchanged table, the line would be gone.
        const QByteArray before("# kept only without OK\n]mine\n");
        QVERIFY(Fixtures::writeFile(userList(), before));
        {
            IgnoreListEditor editor;
            tableOf(&editor)->item(3, 1)->setCheckState(Qt::Unchecked);
            editor.reject();
        }
        QCOMPARE(readFile(userList()), before);

        IgnoreListEditor editor;
        // The second editor has read the file afresh, so its row is ticked again. Unticking it
        // turns "]mine" into "mine", and the expected file also shows that the journal rows are
        // not saved.
        tableOf(&editor)->item(3, 1)->setCheckState(Qt::Unchecked);
        editor.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(readFile(userList()), QByteArray("mine\n"));
    }

    void restoreDefaultsLoadsTheSystemListEditable()
    {
        const QString systemList = ConfigFile::excludeFileFromSystem();
        // An installed system list is used as it is. Only when there is none does the test create
        // one, and then it must also remove it.
        const bool made = !QFile::exists(systemList);
        if (made) {
            QVERIFY(Fixtures::writeFile(systemList, "*~\n]._*\n"));
        }
        // Runs on every later return, including the early ones of a failing QVERIFY, so a list
        // made here does not stay behind.
        const auto removeMade = qScopeGuard([&] {
            if (made) {
                QFile::remove(systemList);
            }
        });
        // Reads the system list with a table of its own to learn the expected rows, so the test
        // does not depend on which patterns that list holds.
        IgnoreListTableWidget probe;
        probe.readIgnoreFile(systemList, false);
        const QStringList systemRows = rows(tableOf(&probe));
        QVERIFY(!systemRows.isEmpty());

        QVERIFY(Fixtures::writeFile(userList(), "mine\n"));
        IgnoreListEditor editor;
        auto *buttons = editor.findChild<QDialogButtonBox *>();
        buttons->button(QDialogButtonBox::RestoreDefaults)->click();
        // No "(ro)" follows the system patterns, so they can be edited, and "mine" has been
        // replaced. The file itself stays as it was, because the editor is then cancelled.
        QCOMPARE(rows(tableOf(&editor)), journalRows + systemRows);
        editor.reject();
        QCOMPARE(readFile(userList()), QByteArray("mine\n"));
    }

    void okAppliesHiddenFilesToEveryFolderAndTheNextSyncHonoursANewPattern()
    {
        QUrl url;
        auto *server = ServerFixture::startAliceServer(this, &url);
        QVERIFY(server);
        ConnectionFixture::trustEverywhere(server->certificate());
        ConfigFile().setConfirmExternalStorage(false);
        FolderMan folderMan;
        folderMan.setTiming(SettingsFixture::quietTiming());
        AccountState *alice = SettingsFixture::addAccount(server, url, QStringLiteral("alice"), &folderMan);
        QVERIFY(SettingsFixture::waitConnected(alice));
        // The program gives every user a list before its first folder; the
        // folders read the list they found then.
        QVERIFY(Fixtures::writeFile(userList(), QByteArray()));
        server->user(QStringLiteral("alice"))->files().writeFile(QStringLiteral("one/a.txt"), "a");
        server->user(QStringLiteral("alice"))->files().writeFile(QStringLiteral("two/b.txt"), "b");
        Folder *one = SettingsFixture::addFolder(folderMan, alice, _localRoot.path(), QStringLiteral("one"));
        Folder *two = SettingsFixture::addFolder(folderMan, alice, _localRoot.path(), QStringLiteral("two"));
        QVERIFY(one && two);
        QVERIFY(SettingsFixture::sync(folderMan, one));
        // Both folders start with the opposite of what OK is to set, so the checks below can only
        // pass if the editor changed each of them.
        one->setIgnoreHiddenFiles(true);
        two->setIgnoreHiddenFiles(true);

        {
            IgnoreListEditor editor;
            auto *syncHidden = editor.findChild<QCheckBox *>(QStringLiteral("syncHiddenFilesCheckBox"));
            // The box says the reverse of the folder setting: folders that ignore hidden files
            // show as an unticked "sync hidden files".
            QVERIFY(!syncHidden->isChecked());
            syncHidden->setChecked(true);
            editor.ignoreTableWidget()->addPattern(QStringLiteral("*.local"), false, false);
            editor.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        }
        // Exactly one line without a bracket: the new pattern does not allow deletion, and the
        // journal rows are left out here too.
        QCOMPARE(readFile(userList()), QByteArray("*.local\n"));
        QVERIFY(!one->definition().ignoreHiddenFiles);
        QVERIFY(!two->definition().ignoreHiddenFiles);

        // One name matches the new pattern and the other does not. The second is the control: only
        // because it arrives does the absence of the first on the server mean that the pattern was
        // applied and not that no sync took place.
        for (const auto &[name, content] : {std::pair{"one/notes.local", "stays here"}, std::pair{"one/shared.txt", "goes up"}}) {
            const QString path = _localRoot.filePath(QLatin1String(name));
            QVERIFY(Fixtures::writeFile(path, content));
            // Settled, as a file the user wrote a while ago.
            QFile file(path);
            // setFileTime() needs an open file, and ReadWrite keeps the content, whereas WriteOnly
            // alone would empty it.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-60), QFileDevice::FileModificationTime));
        }
        QVERIFY(SettingsFixture::sync(folderMan, one));
        QVERIFY(server->user(QStringLiteral("alice"))->files().find(QStringLiteral("one/shared.txt")));
        QVERIFY(!server->user(QStringLiteral("alice"))->files().find(QStringLiteral("one/notes.local")));
        // An ignored file must be left alone locally as well, not deleted because the server has
        // no such file.
        QVERIFY(QFile::exists(_localRoot.filePath(QStringLiteral("one/notes.local"))));

        // cleanup() removes only the exclude list, so the account added here has to be taken down
        // by the test itself, while its FolderMan still exists.
        AccountManager::instance()->shutdown();
    }
};

QTEST_MAIN(TestIgnoreListEditor)
#include "tst_ignorelisteditor.moc"
