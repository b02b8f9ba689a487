// The end-to-end encryption area of the account page against the emulator's
// encryption endpoints and the real keyring: setting encryption up, the
// mnemonic, forgetting it, migrating a token's expired certificate,
// encrypting an empty sub-folder, encrypted folders leaving the black list,
// and an account that connects only after the page was built.

#include "settings/accountsettings.h"

#include "settings/folderstatusview.h"

#include "accountpagefixture.h"
#include "windowanswerer.h"
#include "encryptionhandler.h"
#include "scriptedprompt.h"
#include "softtoken.h"

#include "account/account.h"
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
        if (!box) {
            window->accept();
            return true;
        }
        for (QAbstractButton *candidate : box->buttons()) {
            const auto role = box->buttonRole(candidate);
            if (role == QMessageBox::AcceptRole || role == QMessageBox::YesRole) {
                candidate->click();
                return true;
            }
        }
        box->accept();
        return true;
    };
}

} // namespace

class TestAccountSettingsEncryption : public QObject
{
    Q_OBJECT

    AccountPageFixture _f;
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
        _f.server->state().setCapability(QStringLiteral("end-to-end-encryption/enabled"), true);
        _f.server->state().setCapability(QStringLiteral("end-to-end-encryption/api-version"), QStringLiteral("2.0"));
        QVERIFY(_f.setUp());
        QVERIFY(_f.alice->account()->capabilities().clientSideEncryptionAvailable());
    }

    void cleanup()
    {
        if (_f.alice && _f.alice->account()->e2e()) {
            QSignalSpy forgotten(_f.alice->account()->e2e(), &ClientSideEncryption::sensitiveDataForgotten);
            _f.alice->account()->e2e()->forgetSensitiveData();
            QTRY_VERIFY_WITH_TIMEOUT(!forgotten.isEmpty(), 10000);
        }
        _f.tearDown();
    }

    void settingUpShowsTheMnemonicOnceAndForgettingUndoesIt()
    {
        AccountSettings page(_f.alice);
        ClientSideEncryption *e2e = _f.alice->account()->e2e();
        QTRY_COMPARE_WITH_TIMEOUT(buttonTexts(page), QStringList{QStringLiteral("Set up encryption")}, 30000);
        QCOMPARE(page.form().encryptionMessageLabel->text(),
            QStringLiteral("This account supports end-to-end encryption, but it needs to be set up first."));
        QVERIFY(!page.form().encryptionMessage->isHidden());
        QVERIFY(!e2e->isInitialized());
        // Offered once the page's own restore attempt has ended.
        QTRY_VERIFY_WITH_TIMEOUT(button(page, QStringLiteral("Set up encryption"))->isEnabled(), 30000);

        // Twice in one session: the second round behaves as the first.
        for (int round = 0; round < 2; ++round) {
            // Set up with keys made on this device: the mnemonic is shown once.
            {
                Fixtures::WindowAnswerer answerer({accept()});
                QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
                QSignalSpy wantsSync(_f.alice->account().data(), &Account::wantsFoldersSynced);
                button(page, QStringLiteral("Set up encryption"))->click();
                // While it runs, a second click starts nothing.
                QVERIFY(!button(page, QStringLiteral("Set up encryption"))->isEnabled());
                QTRY_VERIFY_WITH_TIMEOUT(e2e->isInitialized(), 60000);
                QTRY_COMPARE_WITH_TIMEOUT(answerer.answered(), 1, 30000);
                QCOMPARE(answerer.titles(), QStringList{QStringLiteral("End-to-end encryption mnemonic")});
                QCOMPARE(finished.size(), 1);
                QCOMPARE(wantsSync.size(), 1);
                QTRY_COMPARE_WITH_TIMEOUT(buttonTexts(page),
                    (QStringList{QStringLiteral("Forget encryption setup"), QStringLiteral("Display mnemonic")}), 30000);
                QCOMPARE(page.form().encryptionMessageLabel->text(),
                    QStringLiteral("Encryption is set-up. Remember to <b>Encrypt</b> a folder to end-to-end encrypt any new "
                                   "files added to it."));
                QVERIFY(!_f.alice->account()->askUserForMnemonic());
                QVERIFY(!e2e->getMnemonic().isEmpty());
            }

            // Forgetting: back to the set-up state, the keys gone from this
            // device.
            Fixtures::WindowAnswerer forgetAnswerer({accept()});
            QSignalSpy forgotten(e2e, &ClientSideEncryption::sensitiveDataForgotten);
            button(page, QStringLiteral("Forget encryption setup"))->click();
            QTRY_COMPARE_WITH_TIMEOUT(forgetAnswerer.answered(), 1, 30000);
            QCOMPARE(forgetAnswerer.titles(), QStringList{QStringLiteral("Forget the end-to-end encryption on this device")});
            QTRY_VERIFY_WITH_TIMEOUT(!forgotten.isEmpty(), 30000);
            QTRY_COMPARE_WITH_TIMEOUT(buttonTexts(page), QStringList{QStringLiteral("Set up encryption")}, 30000);
            QVERIFY(!e2e->isInitialized());
            QCOMPARE(page.form().encryptionMessageLabel->text(),
                QStringLiteral("This account supports end-to-end encryption, but it needs to be set up first."));
            // The next round makes new keys rather than restoring these.
            auto *keys = _f.server->dispatcher().handler<Emulator::EncryptionHandler>();
            keys->setPublicKey(QStringLiteral("alice"), {});
            keys->setPrivateKey(QStringLiteral("alice"), {});
        }
    }

    void anEmptySubFolderIsEncryptedAndListedAgain()
    {
        _f.remote().mkdir(_docs + QStringLiteral("/Empty"));
        _f.remote().writeFile(_docs + QStringLiteral("/Full/f.txt"), "full");
        Folder *folder = _f.addFolder(_docs);
        QVERIFY(folder);
        QVERIFY(_f.sync(folder));

        AccountSettings page(_f.alice);
        ClientSideEncryption *e2e = _f.alice->account()->e2e();
        auto *model = page.model();
        const QModelIndex root = model->index(0);
        QTRY_VERIFY_WITH_TIMEOUT(model->itemInfo(root) && model->itemInfo(root)->_fetched, 30000);
        const QModelIndex empty = model->indexOfPath(folder, QStringLiteral("Empty"));
        const QModelIndex full = model->indexOfPath(folder, QStringLiteral("Full"));
        QVERIFY(empty.isValid() && full.isValid());

        // Not set up yet: the user is offered the set-up instead.
        {
            Fixtures::WindowAnswerer answerer({[](QDialog *window) {
                window->reject();
                return true;
            }});
            std::unique_ptr<QMenu> menu(page.createSubfolderMenu(empty));
            QAction *encrypt = nullptr;
            for (QAction *action : menu->actions()) {
                if (action->text() == QStringLiteral("Encrypt")) {
                    encrypt = action;
                }
            }
            QVERIFY(encrypt);
            encrypt->trigger();
            QCOMPARE(answerer.texts(),
                QStringList{QStringLiteral("You cannot encrypt this folder because the end-to-end encryption is not "
                                           "set-up yet on this device.\nWould you like to do this now?")});
        }

        // Set up.
        {
            Fixtures::WindowAnswerer answerer({accept()});
            QTRY_VERIFY_WITH_TIMEOUT(button(page, QStringLiteral("Set up encryption"))
                    && button(page, QStringLiteral("Set up encryption"))->isEnabled(),
                30000);
            button(page, QStringLiteral("Set up encryption"))->click();
            QTRY_VERIFY_WITH_TIMEOUT(e2e->isInitialized(), 60000);
            QTRY_COMPARE_WITH_TIMEOUT(answerer.answered(), 1, 30000);
        }

        // Set-up lists every folder again; the rows are back before the menu.
        QTRY_VERIFY_WITH_TIMEOUT(model->indexOfPath(folder, QStringLiteral("Full")).isValid()
                && model->indexOfPath(folder, QStringLiteral("Empty")).isValid(),
            60000);
        // A folder with contents is refused.
        {
            Fixtures::WindowAnswerer answerer({accept()});
            std::unique_ptr<QMenu> menu(page.createSubfolderMenu(model->indexOfPath(folder, QStringLiteral("Full"))));
            for (QAction *action : menu->actions()) {
                if (action->text() == QStringLiteral("Encrypt")) {
                    action->trigger();
                }
            }
            QCOMPARE(answerer.texts(),
                QStringList{QStringLiteral("You cannot encrypt a folder with contents, please remove the files.\nWait "
                                           "for the new sync, then encrypt it.")});
        }

        // The empty one is confirmed and encrypted on the server; its row is
        // listed again.
        Fixtures::WindowAnswerer answerer({accept()});
        const int marking =
            _f.server->addFault(Emulator::Fault::on("PUT", QStringLiteral("*/encrypted/*")).withDelay(2000).once());
        // The row may be listed anew meanwhile; its menu is taken once the
        // row is there with its file id.
        QTRY_VERIFY_WITH_TIMEOUT(model->indexOfPath(folder, QStringLiteral("Empty")).isValid()
                && !model->itemInfo(model->indexOfPath(folder, QStringLiteral("Empty")))->_fileId.isEmpty(),
            60000);
        std::unique_ptr<QMenu> menu(page.createSubfolderMenu(model->indexOfPath(folder, QStringLiteral("Empty"))));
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
        // The list is reset while the server is still marking the folder: the
        // row listed again after the job is the new one.
        QTRY_VERIFY_WITH_TIMEOUT(_f.server->state().faults().hits(marking) > 0, 30000);
        model->resetFolders();
        QTRY_VERIFY_WITH_TIMEOUT(model->itemInfo(model->index(0))->_fetched, 30000);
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

    // The page may go while a question it asked is still open: the settings
    // window closed, the account removed. An answer given afterwards reaches
    // nothing.
    void aPageThatGoesTakesItsOpenQuestionsAlong()
    {
        _f.remote().mkdir(_docs + QStringLiteral("/Empty"));
        Folder *folder = _f.addFolder(_docs);
        QVERIFY(folder);
        QVERIFY(_f.sync(folder));
        ClientSideEncryption *e2e = _f.alice->account()->e2e();

        auto page = std::make_unique<AccountSettings>(_f.alice);
        QTRY_VERIFY_WITH_TIMEOUT(button(*page, QStringLiteral("Set up encryption"))
                && button(*page, QStringLiteral("Set up encryption"))->isEnabled(),
            30000);
        {
            Fixtures::WindowAnswerer answerer({accept()});
            button(*page, QStringLiteral("Set up encryption"))->click();
            QTRY_VERIFY_WITH_TIMEOUT(e2e->isInitialized(), 60000);
            QTRY_COMPARE_WITH_TIMEOUT(answerer.answered(), 1, 30000);
        }
        auto *model = page->model();
        QTRY_VERIFY_WITH_TIMEOUT(model->indexOfPath(folder, QStringLiteral("Empty")).isValid()
                && !model->itemInfo(model->indexOfPath(folder, QStringLiteral("Empty")))->_fileId.isEmpty(),
            60000);

        // The confirmation to encrypt does not block: it is open when the
        // page goes, and goes with it.
        std::unique_ptr<QMenu> menu(page->createSubfolderMenu(model->indexOfPath(folder, QStringLiteral("Empty"))));
        for (QAction *action : menu->actions()) {
            if (action->text() == QStringLiteral("Encrypt")) {
                action->trigger();
            }
        }
        QPointer<QMessageBox> confirmation;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(window);
            if (box && box->isVisible() && box->text() == QStringLiteral("End-to-end Encryption")) {
                confirmation = box;
            }
        }
        QVERIFY(confirmation);
        page.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!confirmation, 10000);
        QVERIFY(!_f.remote().find(_docs + QStringLiteral("/Empty"))->encrypted);

        // Forgetting asks in a box of its own event loop; the page goes
        // before the user says yes: nothing is forgotten.
        page = std::make_unique<AccountSettings>(_f.alice);
        QTRY_VERIFY_WITH_TIMEOUT(button(*page, QStringLiteral("Forget encryption setup")), 30000);
        Fixtures::WindowAnswerer answerer({[&page](QDialog *window) {
            if (page) {
                // Gone from the event loop the box runs; answered after.
                QTimer::singleShot(0, [&page] { page.reset(); });
                return false;
            }
            return accept()(window);
        }});
        button(*page, QStringLiteral("Forget encryption setup"))->click();
        QCOMPARE(answerer.answered(), 1);
        QVERIFY(!page);
        QVERIFY(e2e->isInitialized());
    }

    void everyFolderGetsItsEncryptedFoldersBackOnceSetUp_data()
    {
        QTest::addColumn<bool>("firstBusy");
        QTest::newRow("idle folders at once") << false;
        QTest::newRow("a busy first folder after its run, the next at once") << true;
    }

    void everyFolderGetsItsEncryptedFoldersBackOnceSetUp()
    {
        QFETCH(bool, firstBusy);
        _f.remote().writeFile(_docs + QStringLiteral("a/slow.txt"), "slow");
        Folder *first = _f.addFolder(_docs + QStringLiteral("a"));
        Folder *second = _f.addFolder(_docs + QStringLiteral("b"));
        QVERIFY(first && second);
        _f.folderMan->setSyncEnabled(false);
        for (Folder *folder : {first, second}) {
            folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList,
                {QStringLiteral("Secret/"), QStringLiteral("Skipped/")});
            folder->journalDb().setSelectiveSyncList(
                SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, {QStringLiteral("Secret/")});
        }
        AccountSettings page(_f.alice);
        QTRY_VERIFY_WITH_TIMEOUT(button(page, QStringLiteral("Set up encryption"))
                && button(page, QStringLiteral("Set up encryption"))->isEnabled(),
            30000);

        QSignalSpy firstFinished(first, &Folder::syncFinished);
        QElapsedTimer setUp;
        if (firstBusy) {
            // The first folder's run hangs on a download while encryption
            // gets ready.
            _f.server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/slow.txt")).withDelay(20000).once());
            _f.folderMan->setSyncEnabled(true);
            QSignalSpy started(first, &Folder::syncStarted);
            _f.folderMan->scheduleFolder(first);
            QVERIFY(started.wait(30000));
            QTRY_VERIFY_WITH_TIMEOUT(first->isBusy(), 30000);
        }
        Fixtures::WindowAnswerer answerer({accept()});
        setUp.start();
        button(page, QStringLiteral("Set up encryption"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(_f.alice->account()->e2e()->isInitialized(), 60000);
        // Both folders, not only the first; the busy one once its run was
        // ended, long before its hung download would have ended it.
        for (Folder *folder : {first, second}) {
            bool ok = false;
            QTRY_COMPARE_WITH_TIMEOUT(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
                QStringList{QStringLiteral("Skipped/")}, 15000);
            QVERIFY(folder->journalDb()
                        .getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, &ok)
                        .isEmpty());
            if (!firstBusy) {
                QVERIFY(_f.folderMan->syncQueue().contains(folder));
            }
        }
        if (firstBusy) {
            QVERIFY(!firstFinished.isEmpty());
            QVERIFY(setUp.elapsed() < 15000);
        }
        _f.folderMan->setSyncEnabled(true);
    }

    // Keys on a hardware token whose chosen certificate has expired: the page
    // offers the migration, which drops the old choice and sets encryption up
    // again with the token's current certificate.
    void migratingAnExpiredCertificateSetsUpWithTheCurrentOne()
    {
        QVERIFY2(!SoftToken::modulePath().isEmpty(), "the SoftHSM2 module is missing: run scripts/install-deps.sh");
        SoftToken::TestAuthority authority;
        authority.trustByDefault();
        SoftToken::CertificateOptions lapsed;
        lapsed.notBefore = QDateTime::currentDateTimeUtc().addYears(-2);
        lapsed.notAfter = QDateTime::currentDateTimeUtc().addDays(-1);
        const SoftToken::Identity expired = authority.issue(lapsed);
        const SoftToken::Identity current = authority.issue(SoftToken::CertificateOptions());
        QVERIFY(!expired.certificate.isNull() && !current.certificate.isNull());
        SoftToken::Token token(QStringLiteral("migration"), "so-secret", "4711");
        QVERIFY2(token.error().isEmpty(), qPrintable(token.error()));
        QVERIFY2(token.import(expired, "01", QStringLiteral("old")), qPrintable(token.error()));
        QVERIFY2(token.import(current, "02", QStringLiteral("new")), qPrintable(token.error()));
        const auto fingerprint = [](const QSslCertificate &certificate) {
            return certificate.digest(QCryptographicHash::Sha256).toBase64();
        };

        const AccountPtr account = _f.alice->account();
        ClientSideEncryption *e2e = account->e2e();
        account->setHardwareTokenModuleForTesting(SoftToken::modulePath());
        ScriptedPrompt::Record record;
        e2e->setPrompt(std::make_unique<ScriptedPrompt>(QList<std::optional<QString>>(),
            QList<std::optional<QString>>{QStringLiteral("4711"), QStringLiteral("4711")}, &record));
        // The certificate this device chose while it was still valid.
        account->setEncryptionCertificateFingerprint(fingerprint(expired.certificate));
        {
            QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
            e2e->initialize(nullptr);
            QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 60000);
        }
        QVERIFY(e2e->isInitialized());
        QVERIFY(e2e->userCertificateNeedsMigration());

        AccountSettings page(_f.alice);
        QTRY_COMPARE_WITH_TIMEOUT(buttonTexts(page),
            (QStringList{QStringLiteral("Forget encryption setup"), QStringLiteral("Migrate certificate to a new one")}),
            30000);

        QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
        button(page, QStringLiteral("Migrate certificate to a new one"))->click();
        // Every action goes at once; the set-up brings back what fits.
        QVERIFY(page.form().encryptionMessage->actions().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(buttonTexts(page), QStringList{QStringLiteral("Forget encryption setup")}, 30000);
        QVERIFY(e2e->isInitialized());
        QVERIFY(!e2e->userCertificateNeedsMigration());
        QCOMPARE(e2e->getCertificate(), current.certificate);
        QCOMPARE(account->encryptionCertificateFingerprint(), fingerprint(current.certificate));
        QCOMPARE(page.form().encryptionMessageLabel->text(),
            QStringLiteral("Encryption is set-up. Remember to <b>Encrypt</b> a folder to end-to-end encrypt any new "
                           "files added to it."));
    }

    void anAccountThatConnectsLaterGetsItsEncryptionArea()
    {
        // The page is built while the account is still connecting.
        QMetaObject::invokeMethod(_f.alice, "setState", Q_ARG(FHX::AccountState::State, AccountState::AskingCredentials));
        AccountSettings page(_f.alice);
        QCOMPARE(page.form().encryptionMessageLabel->text(),
            QStringLiteral("End-to-end encryption has not been initialized on this account."));
        QVERIFY(buttonTexts(page).isEmpty());
        QMetaObject::invokeMethod(_f.alice, "setState", Q_ARG(FHX::AccountState::State, AccountState::Connected));
        QTRY_COMPARE_WITH_TIMEOUT(buttonTexts(page), QStringList{QStringLiteral("Set up encryption")}, 30000);
        QVERIFY(!page.form().encryptionMessage->isHidden());
    }
};

QTEST_MAIN(TestAccountSettingsEncryption)
#include "tst_accountsettingsencryption.moc"
