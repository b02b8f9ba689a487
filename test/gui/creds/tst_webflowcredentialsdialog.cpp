// Signing in again after the server refused the app password: the re-login
// dialog with the browser login inside, against the server emulator over
// loopback HTTPS, with the real credential store. The test plays the browser.

#include "creds/webflowcredentials.h"
#include "creds/webflowcredentialsdialog.h"
#include "app/fernholdgui.h"
#include "wizard/flow2authwidget.h"

#include "account/account.h"
#include "common/utility.h"
#include "config/configfile.h"
#include "account/simplenetworkjob.h"

#include "accountfixture.h"
#include "keychainfixture.h"
#include "playedbrowser.h"

#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;

// The accounts start with a password that the emulator never issued, and each test opens the login
// dialog for them. Dialogs delete themselves through the event loop in some cases, so the tests
// hold them in QPointer and push deferred deletions through where they check for them.
class TestWebFlowCredentialsDialog : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _confDir;
    Emulator::ServerEmulator *_server = nullptr;
    QUrl _url;
    // Starts at 200, away from the ids counted up from 100 in the other credentials test, which
    // writes to the real store as well.
    int _nextId = 200;
    // Store jobs use their account until they are done.
    QList<AccountPtr> _accounts;

    // Alice's account whose app password the server has just revoked.
    AccountPtr makeRejectedAccount()
    {
        auto account = Account::create();
        account->setUrl(_url);
        account->setProperty("id", QString::number(_nextId++));
        account->setServerVersion(_server->state().versionString());
        account->setSslConfiguration(AccountFixture::trusting(_server->certificate()));
        // This password is never added to alice's list on the server, so requests with it get 401.
        // For the client that looks the same as a revoked one.
        account->setCredentials(new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("revoked-app-password")));
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        account->setDavUser(QStringLiteral("alice"));
        _accounts.append(account);
        return account;
    }

    // Finds the dialogs among the top-level windows, since askFromUser() doesn't hand them out.
    // Hidden ones are left out, so a dialog that is closed but not yet deleted doesn't count.
    static QList<WebFlowCredentialsDialog *> openDialogs()
    {
        QList<WebFlowCredentialsDialog *> dialogs;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<WebFlowCredentialsDialog *>(widget);
            if (dialog && dialog->isVisible()) {
                dialogs.append(dialog);
            }
        }
        return dialogs;
    }

    // The user comes back to the dialog from the browser.
    static void activate(WebFlowCredentialsDialog *dialog)
    {
        fernHoldGui::raiseDialog(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->isActiveWindow(), 30000);
        // The event is also sent by hand, so the dialog gets one now even if its window was
        // already active and the window system reports no change.
        QEvent activation(QEvent::ActivationChange);
        QApplication::sendEvent(dialog, &activation);
    }

    // Takes the status from the server's record rather than from the reply. The count from before
    // guards against an old record: with one earlier request to the path, only a second entry is
    // accepted. If none was added, the result is -1.
    int requestStatus(const AccountPtr &account, const QString &path)
    {
        const auto before = AccountFixture::requestsTo(*_server, path).size();
        auto *job = account->sendRequest("GET", Utility::concatUrlPath(account->url(), path));
        QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
        if (!finished.wait(30000)) {
            return -1;
        }
        const auto seen = AccountFixture::requestsTo(*_server, path);
        return seen.size() > before ? seen.last().status : -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        AccountFixture::prepareNetworkTest();
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        _server = AccountFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
    }

    // Runs after failed tests too. Without it, a dialog left open would be counted by
    // openDialogs() in the next test.
    void cleanup()
    {
        for (auto *dialog : openDialogs()) {
            dialog->close();
        }
        // close() may only schedule the deletion, so the pending deletions are carried out here
        // instead of during the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void signingInAgainInTheBrowserConnectsTheAccount()
    {
        // Has to exist before the dialog opens, because the login starts by opening an address in
        // the browser.
        Fixtures::PlayedBrowser browser;
        browser.logInAs(QStringLiteral("alice"), "secret", _server->certificate());
        auto account = makeRejectedAccount();
        auto *credentials = account->credentials();
        // Shows that the old password is really refused, so the 200 at the end can only come from
        // the new one.
        QCOMPARE(requestStatus(account, QStringLiteral("/ocs/v1.php/cloud/user")), 401);
        _server->state().clearRequests();

        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        credentials->askFromUser();
        QTRY_COMPARE_WITH_TIMEOUT(openDialogs().size(), 1, 30000);
        QPointer<WebFlowCredentialsDialog> dialog = openDialogs().first();
        QVERIFY(dialog->findChild<QLabel *>()->text().startsWith(QStringLiteral("You have been logged out of your account alice at ")));

        // The login page has answered before the dialog gets the focus back, in the order a user
        // would go through it.
        QTRY_COMPARE_WITH_TIMEOUT(browser.loadedStatuses(), QList<int>{200}, 30000);
        activate(dialog);

        // Once from the login, once from the close that follows it.
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 2, 30000);
        QVERIFY(credentials->ready());
        QCOMPARE(credentials->user(), QStringLiteral("alice"));
        const QByteArray appPassword = credentials->password().toUtf8();
        // The password must be one the server has issued itself, not the revoked one and not the
        // "secret" typed in the browser.
        QVERIFY(_server->user(QStringLiteral("alice"))->appPasswords.contains(appPassword));
        // The QPointer turns null once the dialog has been deleted, which it has to do by itself
        // after the login.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 30000);

        const QString passwordKey = AbstractCredentials::keychainKey(_url.toString(), QStringLiteral("alice"), account->id());
        QTRY_COMPARE_WITH_TIMEOUT(KeychainFixture::stored(passwordKey), std::optional<QByteArray>(appPassword), 30000);
        QCOMPARE(requestStatus(account, QStringLiteral("/ocs/v1.php/cloud/user")), 200);

        // The old password never went to the poll endpoint.
        const auto polls = AccountFixture::requestsTo(*_server, QStringLiteral("/index.php/login/v2/poll"));
        // Without this check the loop below would also pass if no poll had been made at all.
        QVERIFY(!polls.isEmpty());
        for (const auto &poll : polls) {
            QVERIFY(poll.header("Authorization").isEmpty());
        }
        KeychainFixture::remove(passwordKey);
    }

    // Two dialogs are open for the same credentials. Closing the first must leave the second in
    // working order, including its login in progress.
    void closingAnOlderDialogKeepsTheNewerOne()
    {
        Fixtures::PlayedBrowser browser;
        browser.logInAs(QStringLiteral("alice"), "secret", _server->certificate());
        auto account = makeRejectedAccount();
        auto *credentials = account->credentials();
        QSignalSpy asked(credentials, &AbstractCredentials::asked);

        credentials->askFromUser();
        QTRY_COMPARE_WITH_TIMEOUT(openDialogs().size(), 1, 30000);
        QPointer<WebFlowCredentialsDialog> older = openDialogs().first();
        credentials->askFromUser();
        QTRY_COMPARE_WITH_TIMEOUT(openDialogs().size(), 2, 30000);
        // The order of the top-level windows isn't fixed, so the newer dialog is whichever isn't
        // the older: index 1 if the older is at 0, otherwise index 0.
        QPointer<WebFlowCredentialsDialog> newer = openDialogs().at(openDialogs().indexOf(older) == 0 ? 1 : 0);
        QTRY_COMPARE_WITH_TIMEOUT(browser.loadedStatuses().size(), 2, 30000);

        older->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!older);
        QVERIFY(newer);
        QVERIFY(newer->isVisible());
        // The one signal comes from closing the older dialog. The login in the newer one adds two
        // more, one for the result and one for its close, which makes the 3 expected below.
        QCOMPARE(asked.size(), 1);
        QVERIFY(!credentials->ready() || credentials->password() == QStringLiteral("revoked-app-password"));

        // The user goes on in the newer one.
        activate(newer);
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 3, 30000);
        QVERIFY(credentials->password() != QStringLiteral("revoked-app-password"));
        QTRY_VERIFY_WITH_TIMEOUT(!newer, 30000);
        QCOMPARE(requestStatus(account, QStringLiteral("/ocs/v1.php/cloud/user")), 200);
        KeychainFixture::remove(AbstractCredentials::keychainKey(_url.toString(), QStringLiteral("alice"), account->id()));
    }

    void closingTheDialogStopsTheLogin()
    {
        Fixtures::PlayedBrowser browser;
        // The browser isn't told to log in here, so the login stays pending and closing the dialog
        // interrupts it.
        auto account = makeRejectedAccount();
        auto *dialog = new WebFlowCredentialsDialog(account.data(), true);
        QPointer<Flow2AuthWidget> widget = dialog->findChild<Flow2AuthWidget *>();
        QVERIFY(widget);
        dialog->show();
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened().size(), 1, 30000);

        QSignalSpy closed(dialog, &WebFlowCredentialsDialog::onClose);
        QSignalSpy caught(dialog, &WebFlowCredentialsDialog::urlCatched);
        dialog->close();
        QCOMPARE(closed.size(), 1);
        QVERIFY(!dialog->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The login widget must be gone after closing although the dialog object still exists; the
        // test deletes that one itself at the end.
        QVERIFY(!widget);

        // A login result other than success neither reports nor closes.
        auto *other = new WebFlowCredentialsDialog(account.data(), true);
        other->show();
        QSignalSpy otherCaught(other, &WebFlowCredentialsDialog::urlCatched);
        // The results are fed in directly, without a server. Error and NotSupported must leave the
        // dialog open for another try, and only LoggedIn passes user and password on.
        other->slotFlow2AuthResult(Flow2Auth::Error, QStringLiteral("boom"), QString(), QString());
        other->slotFlow2AuthResult(Flow2Auth::NotSupported, QString(), QString(), QString());
        QVERIFY(otherCaught.isEmpty());
        QVERIFY(other->isVisible());
        other->slotFlow2AuthResult(Flow2Auth::LoggedIn, QString(), QStringLiteral("alice"), QStringLiteral("new"));
        QCOMPARE(otherCaught.size(), 1);
        QCOMPARE(otherCaught.first(), (QVariantList{QStringLiteral("alice"), QStringLiteral("new"), QString()}));
        delete other;
        delete dialog;
    }

    void raisingShowsOnlyTopLevelWindows()
    {
        fernHoldGui::raiseDialog(nullptr);

        QWidget topLevel;
        auto *child = new QWidget(&topLevel);
        child->hide();
        fernHoldGui::raiseDialog(child);
        // Asks for isHidden() because a child of a window that isn't shown is never visible
        // anyway. Only the explicit hidden state tells whether raiseDialog() called show on it.
        QVERIFY(child->isHidden());

        fernHoldGui::raiseDialog(&topLevel);
        QVERIFY(topLevel.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(topLevel.isActiveWindow(), 30000);
    }
};

QTEST_MAIN(TestWebFlowCredentialsDialog)
#include "tst_webflowcredentialsdialog.moc"
