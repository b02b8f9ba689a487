// The end-to-end encryption area of the account page against the emulator's
// encryption endpoints and the real keyring: setting encryption up, the
// mnemonic, forgetting it, encrypting an empty sub-folder, and an account
// that connects only after the page was built.

#include "accountsettings.h"

#include "folderstatusview.h"

#include "accountpagefixture.h"
#include "windowanswerer.h"
#include "encryptionhandler.h"

#include "account/capabilities.h"
#include "e2ee/clientsideencryption.h"
#include "common/syncjournaldb.h"

#include <QtGui/QAction>
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

using namespace FHX;

namespace {

// Gathers the texts from isHidden() rather than isVisible(): the page is never shown in these
// tests, and a child of an unshown window is never visible, while isHidden() is true only for a
// button that was explicitly hidden. The texts come in the order of findChildren(), which the list
// comparisons rely on.
QStringList buttonTexts(const AccountSettings &page)
{
    QStringList texts;
    const auto buttons = page.form().encryptionMessage->findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        if (!button->isHidden() && !button->text().isEmpty()) {
            texts << button->text();
        }
    }
    return texts;
}

// Matches the exact text, whether or not the button is hidden or enabled, and returns null when
// none matches. Callers either wait for the text to be listed first or test for null inside their
// wait.
QPushButton *button(const AccountSettings &page, const QString &text)
{
    const auto buttons = page.form().encryptionMessage->findChildren<QPushButton *>();
    for (QPushButton *candidate : buttons) {
        if (candidate->text() == text) {
            return candidate;
        }
    }
    return nullptr;
}

// Answers a message box with its accepting button, leaves other windows.
Fixtures::WindowAnswerer::Answer accept()
{
    return [](QDialog *window) {
        auto *box = qobject_cast<QMessageBox *>(window);
        // A dialog that is not a message box has no button roles to search, so it is accepted
        // directly.
        if (!box) {
            window->accept();
            return true;
        }
        // Clicking the button, rather than calling accept(), makes the box record it as the
        // clicked button, so code that asks the box which button was chosen gets the accepting
        // one.
        for (QAbstractButton *candidate : box->buttons()) {
            const auto role = box->buttonRole(candidate);
            if (role == QMessageBox::AcceptRole || role == QMessageBox::YesRole) {
                candidate->click();
                return true;
            }
        }
        // Reached when no button has an accepting role, so that the box still closes.
        box->accept();
        return true;
    };
}

} // namespace

// The fixture is prepared once, then set up and torn down around each test. Every test therefore
// starts with encryption enabled on the server, no keys there and a folder name of its own.
class TestAccountSettingsEncryption : public QObject
{
    Q_OBJECT

    AccountPageFixture _f;
    // Remote folder name of the running test. _round is raised before it is used, so the first
    // test gets "Docs1" and the second "Docs2", and no test meets the folders of an earlier one.
    QString _docs;
    int _round = 0;

private Q_SLOTS:
    void initTestCase() { QVERIFY(_f.setUpOnce(this)); }

    void init()
    {
        _docs = QStringLiteral("Docs%1").arg(++_round);
        // No keys on the server: each set-up makes new ones rather than
        // restoring the last test's.
        auto *keys = _f.server->dispatcher().handler<Emulator::EncryptionHandler>();
        QVERIFY(keys);
        keys->setPublicKey(QStringLiteral("alice"), {});
        keys->setPrivateKey(QStringLiteral("alice"), {});
        // The capabilities are set before the account is set up, so that the account reads them
        // when it connects; the last check of this method makes sure that it did.
        _f.server->state().setCapability(QStringLiteral("end-to-end-encryption/enabled"), true);
        _f.server->state().setCapability(QStringLiteral("end-to-end-encryption/api-version"), QStringLiteral("2.0"));
        QVERIFY(_f.setUp());
        QVERIFY(_f.alice->account()->capabilities().clientSideEncryptionAvailable());
    }

    void cleanup()
    {
        // This also runs after a failed test, so neither the account nor its encryption object is
        // taken for granted.
        if (_f.alice && _f.alice->account()->e2e()) {
            // The spy exists before the call, so a signal sent from within forgetSensitiveData()
            // is counted too. Waiting for it keeps the tear-down from starting while the keys are
            // still being removed.
            QSignalSpy forgotten(_f.alice->account()->e2e(), &ClientSideEncryption::sensitiveDataForgotten);
            _f.alice->account()->e2e()->forgetSensitiveData();
            QTRY_VERIFY_WITH_TIMEOUT(!forgotten.isEmpty(), 10000);
        }
        _f.tearDown();
    }

    // Takes one page through the whole cycle: set-up offered, set-up run, mnemonic shown, set-up
    // forgotten, set-up offered again. The same page and encryption object serve throughout, so
    // the page has to follow each change by itself.
    void settingUpShowsTheMnemonicOnceAndForgettingUndoesIt()
    {
        AccountSettings page(_f.alice);
        ClientSideEncryption *e2e = _f.alice->account()->e2e();
        // The whole list is compared, so this also proves that neither forgetting nor displaying
        // the mnemonic is offered yet.
        QTRY_COMPARE_WITH_TIMEOUT(buttonTexts(page), QStringList{QStringLiteral("Set up encryption")}, 30000);
        QCOMPARE(page.form().encryptionMessageLabel->text(),
            QStringLiteral("This account supports end-to-end encryption, but it needs to be set up first."));
        QVERIFY(!page.form().encryptionMessage->isHidden());
        QVERIFY(!e2e->isInitialized());
        // Offered once the page's own restore attempt has ended.
        QTRY_VERIFY_WITH_TIMEOUT(button(page, QStringLiteral("Set up encryption"))->isEnabled(), 30000);

        // Set up with keys made on this device: the mnemonic is shown once.
        {
            // The answerer and both spies are in place before the click, so nothing that happens
            // during the click is missed.
            Fixtures::WindowAnswerer answerer({accept()});
            QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
            QSignalSpy wantsSync(_f.alice->account().data(), &Account::wantsFoldersSynced);
            button(page, QStringLiteral("Set up encryption"))->click();
            // While it runs, a second click starts nothing.
            QVERIFY(!button(page, QStringLiteral("Set up encryption"))->isEnabled());
            // The keys being ready and the mnemonic window being answered are waited for
            // separately, as neither is assumed to come first.
            QTRY_VERIFY_WITH_TIMEOUT(e2e->isInitialized(), 60000);
            QTRY_COMPARE_WITH_TIMEOUT(answerer.answered(), 1, 30000);
            QCOMPARE(answerer.titles(), QStringList{QStringLiteral("End-to-end encryption mnemonic")});
            // Exactly one of each: a set-up that ran twice, or asked for the folders to be synced
            // twice, would fail here.
            QCOMPARE(finished.size(), 1);
            QCOMPARE(wantsSync.size(), 1);
            QTRY_COMPARE_WITH_TIMEOUT(buttonTexts(page),
                (QStringList{QStringLiteral("Forget encryption setup"), QStringLiteral("Display mnemonic")}), 30000);
            QCOMPARE(page.form().encryptionMessageLabel->text(),
                QStringLiteral("Encryption is set-up. Remember to <b>Encrypt</b> a folder to end-to-end encrypt any new "
                               "files added to it."));
            // The account is not left waiting for the user to type in a mnemonic, and the new one
            // can still be read from the encryption object.
            QVERIFY(!_f.alice->account()->askUserForMnemonic());
            QVERIFY(!e2e->getMnemonic().isEmpty());
        }

        // Forgetting: back to the set-up state, the keys gone from this
        // device.
        Fixtures::WindowAnswerer forgetAnswerer({accept()});
        // The first answerer went with its block, so the counts start from zero again and the
        // confirmation is the only window expected.
        QSignalSpy forgotten(e2e, &ClientSideEncryption::sensitiveDataForgotten);
        button(page, QStringLiteral("Forget encryption setup"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(forgetAnswerer.answered(), 1, 30000);
        QCOMPARE(forgetAnswerer.titles(), QStringList{QStringLiteral("Forget the end-to-end encryption on this device")});
        // The signal, the buttons and the initialized state are checked one after the other: the
        // page may rebuild its buttons only some time after the keys are gone.
        QTRY_VERIFY_WITH_TIMEOUT(!forgotten.isEmpty(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(buttonTexts(page), QStringList{QStringLiteral("Set up encryption")}, 30000);
        QVERIFY(!e2e->isInitialized());
        QCOMPARE(page.form().encryptionMessageLabel->text(),
            QStringLiteral("This account supports end-to-end encryption, but it needs to be set up first."));
    }

    // Tries "Encrypt" in each situation in turn: before the set-up, on a folder with contents, on
    // an empty folder, and on one that is already encrypted. The order matters, since each stage
    // builds on the state the previous one left.
    void anEmptySubFolderIsEncryptedAndListedAgain()
    {
        // The two sub-folders differ only in that "Full" holds a file. Both exist on the server
        // before the first sync, so both are there to be listed.
        _f.remote().mkdir(_docs + QStringLiteral("/Empty"));
        _f.remote().writeFile(_docs + QStringLiteral("/Full/f.txt"), "full");
        Folder *folder = _f.addFolder(_docs);
        QVERIFY(folder);
        QVERIFY(_f.sync(folder));

        AccountSettings page(_f.alice);
        ClientSideEncryption *e2e = _f.alice->account()->e2e();
        auto *model = page.model();
        const QModelIndex root = model->index(0);
        // Sub-folder rows exist only after the root row has fetched its children; looking a path
        // up earlier would give an invalid index.
        QTRY_VERIFY_WITH_TIMEOUT(model->itemInfo(root) && model->itemInfo(root)->_fetched, 30000);
        const QModelIndex empty = model->indexOfPath(folder, QStringLiteral("Empty"));
        const QModelIndex full = model->indexOfPath(folder, QStringLiteral("Full"));
        QVERIFY(empty.isValid() && full.isValid());

        // Not set up yet: the user is offered the set-up instead.
        {
            // Turning the offer down keeps the set-up from starting here; the next stage starts it
            // from the page's button instead.
            Fixtures::WindowAnswerer answerer({[](QDialog *window) {
                window->reject();
                return true;
            }});
            // The caller owns the menu that the page creates, hence the unique_ptr.
            std::unique_ptr<QMenu> menu(page.createSubfolderMenu(empty));
            QAction *encrypt = nullptr;
            for (QAction *action : menu->actions()) {
                if (action->text() == QStringLiteral("Encrypt")) {
                    encrypt = action;
                }
            }
            QVERIFY(encrypt);
            encrypt->trigger();
            // Compared without a wait: the question has to be opened and answered before trigger()
            // returns.
            QCOMPARE(answerer.texts(),
                QStringList{QStringLiteral("You cannot encrypt this folder because the end-to-end encryption is not "
                                           "set-up yet on this device.\nWould you like to do this now?")});
        }

        // Set up.
        {
            Fixtures::WindowAnswerer answerer({accept()});
            // Tests for null before isEnabled(), because the button may not exist yet when the
            // wait begins.
            QTRY_VERIFY_WITH_TIMEOUT(button(page, QStringLiteral("Set up encryption"))
                    && button(page, QStringLiteral("Set up encryption"))->isEnabled(),
                30000);
            button(page, QStringLiteral("Set up encryption"))->click();
            QTRY_VERIFY_WITH_TIMEOUT(e2e->isInitialized(), 60000);
            // The one window answered here shows the new mnemonic. Waiting for it keeps it from
            // being counted by the next stage's answerer.
            QTRY_COMPARE_WITH_TIMEOUT(answerer.answered(), 1, 30000);
        }

        // Set-up lists every folder again; the rows are back before the menu.
        QTRY_VERIFY_WITH_TIMEOUT(model->indexOfPath(folder, QStringLiteral("Full")).isValid()
                && model->indexOfPath(folder, QStringLiteral("Empty")).isValid(),
            60000);
        // A folder with contents is refused.
        {
            Fixtures::WindowAnswerer answerer({accept()});
            // The index is looked up afresh, because the ones taken before the set-up may no
            // longer be valid after the rows were listed again.
            std::unique_ptr<QMenu> menu(page.createSubfolderMenu(model->indexOfPath(folder, QStringLiteral("Full"))));
            for (QAction *action : menu->actions()) {
                if (action->text() == QStringLiteral("Encrypt")) {
                    action->trigger();
                }
            }
            // This also catches a missing "Encrypt" action: nothing would be triggered then, and
            // the list of texts would be empty.
            QCOMPARE(answerer.texts(),
                QStringList{QStringLiteral("You cannot encrypt a folder with contents, please remove the files.\nWait "
                                           "for the new sync, then encrypt it.")});
        }

        // The empty one is confirmed and encrypted on the server; its row is
        // listed again.
        Fixtures::WindowAnswerer answerer({accept()});
        // The row may be listed anew meanwhile; its menu is taken once the
        // row is there with its file id.
        QTRY_VERIFY_WITH_TIMEOUT(model->indexOfPath(folder, QStringLiteral("Empty")).isValid()
                && !model->itemInfo(model->indexOfPath(folder, QStringLiteral("Empty")))->_fileId.isEmpty(),
            60000);
        std::unique_ptr<QMenu> menu(page.createSubfolderMenu(model->indexOfPath(folder, QStringLiteral("Empty"))));
        // Tells a menu without the action from an encryption that fails later, which would
        // otherwise both show up as a time-out.
        bool offered = false;
        for (QAction *action : menu->actions()) {
            if (action->text() == QStringLiteral("Encrypt")) {
                offered = true;
                action->trigger();
            }
        }
        QVERIFY(offered);
        QTRY_COMPARE_WITH_TIMEOUT(answerer.answered(), 1, 30000);
        QCOMPARE(answerer.texts(), QStringList{QStringLiteral("End-to-end Encryption")});
        // The server's own flag comes first, then the flag in the model. The second wait also
        // allows for the row being absent while it is listed again.
        QTRY_VERIFY_WITH_TIMEOUT(_f.remote().find(_docs + QStringLiteral("/Empty"))->encrypted, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(model->indexOfPath(folder, QStringLiteral("Empty")).isValid()
                && model->itemInfo(model->indexOfPath(folder, QStringLiteral("Empty")))->_isEncrypted,
            60000);
        // An encrypted folder offers no "Encrypt".
        menu.reset(page.createSubfolderMenu(model->indexOfPath(folder, QStringLiteral("Empty"))));
        for (QAction *action : menu->actions()) {
            QVERIFY(action->text() != QStringLiteral("Encrypt"));
        }
    }

    // Each folder starts with "Secret/" and "Skipped/" on its black list and "Secret/" on the list
    // of encrypted folders to take off it. After the set-up only "Skipped/" may remain, so a
    // folder that the user left out stays left out.
    void everyFolderGetsItsEncryptedFoldersBackOnceSetUp()
    {
        Folder *first = _f.addFolder(_docs + QStringLiteral("a"));
        Folder *second = _f.addFolder(_docs + QStringLiteral("b"));
        QVERIFY(first && second);
        // With syncing off, a scheduled folder stays in the queue, where the check below can find
        // it, instead of being taken out by a run.
        _f.folderMan->setSyncEnabled(false);
        for (Folder *folder : {first, second}) {
            folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList,
                {QStringLiteral("Secret/"), QStringLiteral("Skipped/")});
            folder->journalDb().setSelectiveSyncList(
                SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, {QStringLiteral("Secret/")});
        }
        // The page is built after the journals are filled, so the lists are in place whenever the
        // set-up comes to read them.
        AccountSettings page(_f.alice);
        QTRY_VERIFY_WITH_TIMEOUT(button(page, QStringLiteral("Set up encryption"))
                && button(page, QStringLiteral("Set up encryption"))->isEnabled(),
            30000);
        Fixtures::WindowAnswerer answerer({accept()});
        button(page, QStringLiteral("Set up encryption"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(_f.alice->account()->e2e()->isInitialized(), 60000);
        // Both folders, not only the first.
        for (Folder *folder : {first, second}) {
            bool ok = false;
            QTRY_COMPARE_WITH_TIMEOUT(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
                QStringList{QStringLiteral("Skipped/")}, 30000);
            // The list of folders to take off is emptied as well, so the same entries are not
            // applied again later.
            QVERIFY(folder->journalDb()
                        .getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, &ok)
                        .isEmpty());
            // The folder must also be queued, since the changed black list takes effect on the
            // files only with a new run.
            QVERIFY(_f.folderMan->syncQueue().contains(folder));
        }
        _f.folderMan->setSyncEnabled(true);
    }

    // The fixture has already connected the account, so the test moves it back to an earlier state
    // before building the page. setState is invoked by name through the meta-object, which works
    // whatever its C++ access is.
    void anAccountThatConnectsLaterGetsItsEncryptionArea()
    {
        // The page is built while the account is still connecting.
        QMetaObject::invokeMethod(_f.alice, "setState", Q_ARG(FHX::AccountState::State, AccountState::AskingCredentials));
        AccountSettings page(_f.alice);
        QCOMPARE(page.form().encryptionMessageLabel->text(),
            QStringLiteral("End-to-end encryption has not been initialized on this account."));
        // Until the account connects there is only the message, with no button to press.
        QVERIFY(buttonTexts(page).isEmpty());
        QMetaObject::invokeMethod(_f.alice, "setState", Q_ARG(FHX::AccountState::State, AccountState::Connected));
        // No new page is made: the existing one has to notice the change of state and fill in its
        // encryption area.
        QTRY_COMPARE_WITH_TIMEOUT(buttonTexts(page), QStringList{QStringLiteral("Set up encryption")}, 30000);
        QVERIFY(!page.form().encryptionMessage->isHidden());
    }
};

QTEST_MAIN(TestAccountSettingsEncryption)
#include "tst_accountsettingsencryption.moc"
