// The connection state of one account against the server emulator over
// loopback HTTPS, with the real credential store and a clock the test moves:
// the first check, the back-off after failures, the delay before
// reconnecting after an outage, rejected credentials, the terms of service
// and the navigation apps.

#include "accounts/accountstate.h"

#include "account/account.h"
#include "config/configfile.h"
#include "core/abstractcredentials.h"

#include "accountfixture.h"
#include "connectionfixture.h"
#include "keychainfixture.h"
#include "logcapture.h"
#include "navigationappshandler.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;
using namespace FHX::Emulator;

namespace {

// HTTP credentials whose prompt counts the times it was shown and stays open.
class PromptedCredentials : public AccountFixture::TestCredentials
{
public:
    using TestCredentials::TestCredentials;
    // Counting without emitting asked() leaves the prompt unanswered, so a state stays in
    // AskingCredentials until the test emits that signal itself.
    void askFromUser() override { ++prompts; }
    int prompts = 0;
};

// Requests of one user only: checks of earlier tests' states may still be on
// their way.
int requestCount(ServerEmulator &server, const QString &user, const QString &pathEnd)
{
    // The count covers the requests recorded since init() last cleared them, so tests note a
    // number first and compare against it plus one.
    int count = 0;
    for (const auto &request : AccountFixture::requestsTo(server, pathEnd)) {
        count += request.user == user ? 1 : 0;
    }
    return count;
}

} // namespace

// One emulator serves the whole run, while init() gives each test and each data row a new user and
// a new clock. A state starts its first check by itself once the event loop runs, which the QTRY
// macros do. Their timeouts are real time; back-off and reconnection delays follow _clock, which
// moves only when a test advances it.
class TestAccountState : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _confDir;
    // Created with this object as its parent, so no test deletes it.
    ServerEmulator *_server = nullptr;
    QUrl _url;
    // Shared with the states that a test creates, so advancing it here moves their time as well.
    std::shared_ptr<ConnectionFixture::SteppedClock> _clock;
    // It is not reset between tests, so account ids, and the credential store keys built from
    // them, do not repeat within a run.
    int _accountCounter = 0;
    // Each test has a user of its own on the server.
    QString _user;
    int _userCounter = 0;

    // An account of the test's user with an id of its own and the given password, and
    // its state on the test's clock.
    AccountStatePtr makeState(PromptedCredentials **credentialsOut = nullptr, const QString &password = QStringLiteral("secret"))
    {
        auto account = AccountFixture::makeAccount(*_server, _url, _user, password);
        // The id is part of the credential store key, so it is set before the state exists and can
        // look anything up.
        account->setProperty("id", QStringLiteral("state%1").arg(++_accountCounter));
        auto *credentials = new PromptedCredentials(_user, password);
        account->setCredentials(credentials);
        if (credentialsOut) {
            *credentialsOut = credentials;
        }
        AccountStatePtr state(new AccountState(account));
        // The clock is set before control returns to the event loop, so the first check already
        // runs on the test's time.
        state->setClock(_clock);
        return state;
    }

    // Runs the posted deletions, so that a finished check is gone and a new
    // one may start.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

private Q_SLOTS:
    void initTestCase()
    {
        // The settings live in a folder of the test's own; opening them also
        // names the application, which the store's keys carry.
        QVERIFY(_confDir.isValid());
        // The folder has to be set before the first ConfigFile is opened.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        ConfigFile();
        _server = AccountFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        // This covers the shared server only; the TLS test starts another one whose certificate is
        // not registered here.
        ConnectionFixture::trustEverywhere(_server->certificate());
    }

    void init()
    {
        _clock = std::make_shared<ConnectionFixture::SteppedClock>();
        // Faults added without once() would otherwise keep failing the checks of the tests that
        // follow.
        _server->state().faults().clear();
        _server->state().clearRequests();
        _server->state().options().maintenance = false;
        // QtTest calls init() before each data row too, so rows of one test do not share a user or
        // its request count.
        _user = QStringLiteral("user%1").arg(++_userCounter);
        QVERIFY(_server->addUser(_user, "secret"));
    }

    void aNewStateReadsTheStoreFirstAndThenConnects()
    {
        auto account = Account::create();
        account->setUrl(_url);
        account->setProperty("id", QStringLiteral("stored"));
        // These credentials are created without user or password; the user comes from the setting
        // below, and the password can only come from the store.
        account->setCredentials(new AccountFixture::TestCredentials());
        account->setCredentialSetting(QStringLiteral("user"), _user);
        account->setDavUser(_user);
        // The key joins URL, user and account id, so all three must equal what was set on the
        // account above.
        const QString key = AbstractCredentials::keychainKey(account->url().toString(), _user, QStringLiteral("stored"));
        KeychainFixture::store(key, "secret");

        AccountStatePtr state(new AccountState(account));
        state->setClock(_clock);
        // The constructor only schedules work: no event loop has run yet, so nothing can have been
        // read or connected.
        QCOMPARE(state->state(), AccountState::Disconnected);
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 30000);
        QVERIFY(account->credentials()->wasFetched());
        QCOMPARE(account->credentials()->password(), QStringLiteral("secret"));
        QCOMPARE(state->retryCount(), 0);
        // The store is the real one, so the entry is removed to leave nothing behind after the
        // test.
        KeychainFixture::remove(key);
    }

    void failedChecksBackOff_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<qint64>("waited");
        QTest::addColumn<bool>("checks");

        // One period is 62000 ms, and the rows come in pairs one millisecond apart around each
        // limit. Three failures give 3 * 62000 = 186000. Ten would give 620000, but the factor
        // stops at eight, so the limit is 8 * 62000 = 496000.
        QTest::newRow("one failure waits one period") << 1 << qint64(61999) << false;
        QTest::newRow("one failure checks after one period") << 1 << qint64(62000) << true;
        QTest::newRow("three failures wait three periods") << 3 << qint64(185999) << false;
        QTest::newRow("three failures check after three periods") << 3 << qint64(186000) << true;
        QTest::newRow("ten failures wait eight periods at most") << 10 << qint64(496000) << true;
        QTest::newRow("ten failures still wait within eight periods") << 10 << qint64(495999) << false;
    }

    void failedChecksBackOff()
    {
        QFETCH(int, failures);
        QFETCH(qint64, waited);
        QFETCH(bool, checks);

        // Without once() the fault stays in place, so the check allowed later fails as well and
        // raises the count by one more.
        _server->addFault(Fault::on("GET", QStringLiteral("*status.php")).withStatus(500));
        AccountStatePtr state = makeState();
        QTRY_COMPARE_WITH_TIMEOUT(state->retryCount(), 1, 30000);
        QCOMPARE(state->state(), AccountState::NetworkError);
        settle();
        // The first failure came from a real check, so the loop starts at 1 and adds the rest
        // directly, nine calls for ten failures. The clock stands still meanwhile, so the whole
        // wait counts from one moment.
        for (int i = 1; i < failures; ++i) {
            state->increaseRetryCount();
        }
        const int statusRequests = requestCount(*_server, _user, QStringLiteral("/status.php"));

        _clock->advance(waited);
        Fixtures::LogCapture log;
        // The slot is reached by name and runs synchronously, as the state lives in this thread.
        // The log can therefore be read on the next line.
        QMetaObject::invokeMethod(state.data(), "slotCheckConnection");
        // The message appears exactly when the tick is held back, so an empty match must equal the
        // row's expectation.
        QCOMPARE(log.matching(QStringLiteral("timer has not expired")).isEmpty(), checks);
        if (checks) {
            // The count rises only after the failed answer has arrived; by then exactly one more
            // status request must have been made.
            QTRY_COMPARE_WITH_TIMEOUT(state->retryCount(), failures + 1, 30000);
            QCOMPARE(requestCount(*_server, _user, QStringLiteral("/status.php")), statusRequests + 1);
        } else {
            QCOMPARE(state->retryCount(), failures);
        }
    }

    void anAnsweringServerEndsTheBackOff()
    {
        // Only the first check fails; the server answers normally from then on.
        _server->addFault(Fault::on("GET", QStringLiteral("*status.php")).withStatus(500).once());
        AccountStatePtr state = makeState();
        QTRY_COMPARE_WITH_TIMEOUT(state->retryCount(), 1, 30000);
        settle();
        // Two more failures make three, which would mean a wait of 186000 ms. The clock is never
        // advanced here, so a connection can only come from the probe.
        state->increaseRetryCount();
        state->increaseRetryCount();

        // The probe of the cost-free URL finds the server and checks at once.
        QMetaObject::invokeMethod(state.data(), "slotCheckServerAvailibility");
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 30000);
        QCOMPARE(state->retryCount(), 0);
    }

    void reconnectionWaitsItsDelayAfterAnOutage()
    {
        // The fault hits the listing of this user's root once, so the first check sees an outage
        // and the next one finds a working server.
        _server->addFault(Fault::on("PROPFIND", QStringLiteral("*/remote.php/dav/files/") + _user + QLatin1Char('/')).withStatus(503).once());
        // Capturing starts before the state exists, so that the delay message of its first checks
        // is not missed.
        Fixtures::LogCapture log;
        AccountStatePtr state = makeState();
        // The outage is seen, and the fresh check right after it is held back.
        QTRY_VERIFY_WITH_TIMEOUT(!log.matching(QStringLiteral("AccountState reconnection: delaying for")).isEmpty(), 30000);
        QCOMPARE(state->state(), AccountState::ServiceUnavailable);
        // The last check did succeed; only the state is held back, which is why status and state
        // differ here.
        QCOMPARE(state->lastConnectionStatus(), ConnectionValidator::Connected);
        // The delay may be any value from 60000 up to but not including 300000. The steps below
        // work for all of them: 59999 is too short for the smallest, 300000 is enough for the
        // largest.
        QVERIFY(state->reconnectionDelayMsec() >= 60000 && state->reconnectionDelayMsec() < 300000);
        settle();

        // The shortest delay has not passed yet.
        _clock->advance(59999);
        state->checkConnectivity();
        // Waiting for this message proves that the check ran and was held back, rather than that
        // it had not finished yet.
        QTRY_VERIFY_WITH_TIMEOUT(!log.matching(QStringLiteral("AccountState reconnection: only")).isEmpty(), 30000);
        QCOMPARE(state->state(), AccountState::ServiceUnavailable);
        settle();

        // The longest one has.
        _clock->advance(300000 - 59999);
        // The clock has already moved by 59999, so this step of 240001 brings the total to 300000.
        state->checkConnectivity();
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 30000);
    }

    void aRejectedPasswordAsksTheUserAndKeepsWhatIsStored_data()
    {
        QTest::addColumn<bool>("appPasswordStored");
        QTest::newRow("with a stored app password the wipe check decides first") << true;
        QTest::newRow("without a stored app password the user is asked at once") << false;
    }

    void aRejectedPasswordAsksTheUserAndKeepsWhatIsStored()
    {
        QFETCH(bool, appPasswordStored);

        const QByteArray appPassword = "app-password-for-the-wipe-check";
        PromptedCredentials *credentials = nullptr;
        AccountStatePtr state = makeState(&credentials);
        const AccountPtr account = state->account();
        // The app password has an entry of its own: the user name gets a suffix, while URL and
        // account id are the same as for the login password.
        const QString appPasswordKey =
            AbstractCredentials::keychainKey(_url.toString(), _user + QStringLiteral("_app-password"), account->id());
        if (appPasswordStored) {
            KeychainFixture::store(appPasswordKey, appPassword);
        } else {
            KeychainFixture::remove(appPasswordKey);
        }
        // The account must be connected first, so that the refusal below meets a working session
        // and not the first sign-in.
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 30000);
        settle();

        // The server stops accepting the password; the next ping is refused.
        _server->user(_user)->password = "changed";
        // The spy is set up before the check, so it counts only the retrieval that the refusal
        // sets off.
        QSignalSpy retrieved(account.data(), &Account::appPasswordRetrieved);
        state->checkConnectivity();
        QTRY_COMPARE_WITH_TIMEOUT(retrieved.count(), 1, 30000);
        _server->user(_user)->password = "secret";

        if (appPasswordStored) {
            // With an app password found, the state signs out and waits for the wipe check, and
            // the user must not be prompted before that has answered.
            QCOMPARE(state->state(), AccountState::SignedOut);
            QVERIFY(state->isWaitingForRemoteWipeCheck());
            QCOMPARE(credentials->prompts, 0);
            // The wipe check answers that nothing is to be wiped.
            state->handleInvalidCredentials();
        }
        // Both rows meet here: one through the explicit call above, the other straight from the
        // refused ping.
        QCOMPARE(state->state(), AccountState::AskingCredentials);
        QCOMPARE(credentials->prompts, 1);
        QVERIFY(!state->isWaitingForRemoteWipeCheck());
        if (appPasswordStored) {
            // A refused login password must not remove the stored app password.
            QCOMPARE(KeychainFixture::stored(appPasswordKey), std::optional<QByteArray>(appPassword));
            KeychainFixture::remove(appPasswordKey);
        }

        // A prompt that is cancelled leaves the account signed out.
        Q_EMIT credentials->asked();
        // The signal is handled synchronously, so the new state can be compared without waiting.
        QCOMPARE(state->state(), AccountState::SignedOut);
    }

    void termsOfServiceComeAndGo()
    {
        AccountStatePtr state = makeState();
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 30000);
        settle();
        // Created after the connection is up, so the counts below start at zero.
        QSignalSpy termsChanged(state.data(), &AccountState::termsOfServiceChanged);

        // A listing refused for unsigned terms makes the account ask.
        _server->user(_user)->termsSigned = false;
        // The test emits the signal itself instead of running a folder listing that would be
        // refused.
        Q_EMIT state->account()->termsOfServiceNeedToBeChecked();
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::NeedToSignTermsOfService, 30000);
        QCOMPARE(termsChanged.count(), 1);
        // The second argument of the signal is the new state.
        QCOMPARE(termsChanged.first().at(1).value<AccountState::State>(), AccountState::NeedToSignTermsOfService);

        // Once signed, the next check connects again.
        _server->user(_user)->termsSigned = true;
        state->checkConnectivity();
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 30000);
        QCOMPARE(termsChanged.count(), 2);
        QCOMPARE(termsChanged.last().at(1).value<AccountState::State>(), AccountState::Connected);
    }

    void navigationAppsFollowTheirEtag()
    {
        auto *handler = _server->dispatcher().handler<NavigationAppsHandler>();
        QVERIFY(handler);
        const QString appsPath = QStringLiteral("/ocs/v2.php/core/navigation/apps");
        AccountStatePtr state = makeState();
        QSignalSpy fetched(state.data(), &AccountState::hasFetchedNavigationApps);
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 30000);

        // Becoming Connected asks twice.
        QTRY_COMPARE_WITH_TIMEOUT(requestCount(*_server, _user, appsPath), 2, 30000);
        // Two signals mean that both requests brought the full list, since an answer of 304 brings
        // none.
        QTRY_COMPARE_WITH_TIMEOUT(fetched.count(), 2, 30000);
        QCOMPARE(state->navigationAppsEtagResponseHeader(), handler->etag());
        QCOMPARE(state->appList().size(), 1);
        QVERIFY(state->findApp(QStringLiteral("files")));
        QVERIFY(!state->findApp(QString()));

        // An unchanged list keeps the apps and says nothing.
        state->fetchNavigationApps();
        QTRY_COMPARE_WITH_TIMEOUT(requestCount(*_server, _user, appsPath), 3, 30000);
        auto sent = AccountFixture::requestsTo(*_server, appsPath);
        // last() has to be this user's request, so those of other users' states are dropped first.
        sent.removeIf([this](const RecordedRequest &request) { return request.user != _user; });
        QCOMPARE(sent.last().header("If-None-Match"), handler->etag());
        QCOMPARE(sent.last().status, 304);

        // A changed list replaces them.
        handler->setApps(QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("talk")}, {QStringLiteral("name"), QStringLiteral("Talk")}}});
        state->fetchNavigationApps();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.count(), 3, 30000);
        QCOMPARE(state->appList().size(), 1);
        QCOMPARE(state->appList().first()->name(), QStringLiteral("Talk"));
        QCOMPARE(state->navigationAppsEtagResponseHeader(), handler->etag());
        // Two signals come from connecting and one from the changed list; a signal for the 304
        // would be one too many.
        QCOMPARE(fetched.count(), 3);
    }

    void aRecentFolderListingSparesTheCheck_data()
    {
        QTest::addColumn<int>("secondsAgo");
        QTest::addColumn<bool>("checks");
        // The two rows place the limit between 10 and 31 seconds.
        QTest::newRow("a listing within the poll interval is proof enough") << 10 << false;
        QTest::newRow("an older listing leads to the ping") << 31 << true;
    }

    void aRecentFolderListingSparesTheCheck()
    {
        QFETCH(int, secondsAgo);
        QFETCH(bool, checks);

        AccountStatePtr state = makeState();
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 30000);
        settle();
        const int statusRequests = requestCount(*_server, _user, QStringLiteral("/status.php"));
        const int propfinds = requestCount(*_server, _user, QStringLiteral("/remote.php/dav/files/") + _user + QLatin1Char('/'));

        // The time is taken from the test's clock, since the state compares it with that clock and
        // not with the system time.
        state->tagLastSuccessfulETagRequest(_clock->currentDateTimeUtc().addSecs(-secondsAgo));
        Fixtures::LogCapture log;
        state->checkConnectivity();
        // A second call finds the first one's check still running, if any.
        state->checkConnectivity();
        // The first call starts a check or returns early, and only in the first case does the
        // second call log this. The spared case is thus decided at once, without waiting for
        // requests that never come.
        QCOMPARE(log.matching(QStringLiteral("ConnectionValidator already running")).isEmpty(), !checks);
        if (checks) {
            QTRY_COMPARE_WITH_TIMEOUT(requestCount(*_server, _user, QStringLiteral("/remote.php/dav/files/") + _user + QLatin1Char('/')), propfinds + 1, 30000);
            // An account that is already connected is checked with the listing alone, so the
            // status page is not asked again.
            QCOMPARE(requestCount(*_server, _user, QStringLiteral("/status.php")), statusRequests);
        }
    }

    // A fresh attempt (after new proxy settings, say) does not wait for a
    // check that is still hanging on the old ones.
    void aFreshAttemptDoesNotWaitForAHangingCheck()
    {
        // The delay of 600000 ms is far beyond the 30-second timeouts, so the test can pass only
        // if the hanging check is abandoned. With once(), the fresh attempt gets its answer
        // immediately.
        const int hanging = _server->addFault(Fault::on("GET", QStringLiteral("*status.php")).withDelay(600000).once());
        AccountStatePtr state = makeState();
        // The fault must have been hit before the fresh attempt, otherwise no check would be
        // hanging yet and the delay would fall on the new one.
        QTRY_COMPARE_WITH_TIMEOUT(_server->state().faults().hits(hanging), 1, 30000);
        state->freshConnectionAttempt();
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 30000);
    }

    void aTlsFailureSignsOutAndTheNextTickSignsIn()
    {
        // A server whose certificate nobody trusts.
        auto *untrusted = AccountFixture::otherHostServer(this);
        QVERIFY(untrusted->addUser(QStringLiteral("alice"), "secret"));
        const QUrl url = untrusted->listen();
        QVERIFY(url.isValid());
        auto account = AccountFixture::makeAccount(*untrusted, url, QStringLiteral("alice"), QStringLiteral("secret"), false);
        // The state is built by hand because makeState() uses the shared server.
        AccountStatePtr state(new AccountState(account));
        state->setClock(_clock);
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::SignedOut, 30000);
        QCOMPARE(state->lastConnectionStatus(), ConnectionValidator::SslError);
        settle();

        QSignalSpy changed(state.data(), &AccountState::stateChanged);
        QMetaObject::invokeMethod(state.data(), "slotCheckConnection");
        // The tick first moves the state from SignedOut to Disconnected, synchronously, so the spy
        // already holds that change.
        QVERIFY(!changed.isEmpty());
        QCOMPARE(changed.first().first().value<AccountState::State>(), AccountState::Disconnected);
        // The certificate is still not trusted, so the new check ends in SignedOut again. The
        // state was Disconnected just before, so reaching it takes a second failure.
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::SignedOut, 30000);
        delete untrusted;
    }

    void settingTheSameStateOnlyTellsIt()
    {
        AccountStatePtr state = makeState();
        // The event loop has not run since the state was created, so it is still Disconnected and
        // no check disturbs the counts.
        QSignalSpy changed(state.data(), &AccountState::stateChanged);
        QSignalSpy connectedChanged(state.data(), &AccountState::isConnectedChanged);
        QMetaObject::invokeMethod(state.data(), "setState", Q_ARG(FHX::AccountState::State, AccountState::Disconnected));
        // Setting an equal state still emits stateChanged once, while isConnectedChanged stays
        // silent because the connection did not change.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(connectedChanged.count(), 0);
        QCOMPARE(AccountState::stateString(AccountState::NeedToSignTermsOfService), QStringLiteral("Need the user to accept the terms of service"));
    }
};

// The macro creates the application object before the test object, which timers and network
// replies need. The moc output is included below because the Q_OBJECT class is defined in a source
// file.
QTEST_MAIN(TestAccountState)
#include "tst_accountstate.moc"
