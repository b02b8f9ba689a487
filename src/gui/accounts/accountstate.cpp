/*
 * Keeps an account's connection state current by sending its triggers through one check and the
 * answers through one state change. Timers, sign-in and newly read or entered credentials lead to
 * checkConnectivity(), which starts a ConnectionValidator; the answer comes back to
 * slotConnectionValidatorResult(), which picks the state for setState(). setState() can itself
 * start the next check, so the flags that hold checks back have to be right before it is called.
 * Those two flags stand for awaited credentials and a pending remote-wipe check, while a retry
 * count and a steady time stamp space out the timed checks.
 */
#include "accounts/accountstate.h"

#include "account/account.h"
#include "accounts/ocsnavigationappsjob.h"
#include "accounts/remotewipe.h"

#include "common/utility.h"
#include "config/configfile.h"
#include "core/abstractcredentials.h"
#include "account/simplenetworkjob.h"
#include "services/pushnotifications.h"
#include "services/userstatusconnector.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>
#include <QtCore/QRandomGenerator64>
#include <QtCore/QSettings>
#include <QtNetwork/QSslConfiguration>

namespace FHX {

Q_LOGGING_CATEGORY(lcAccountState, "stratovel.gui.account.state", QtInfoMsg)

AccountState::AccountState(const AccountPtr &account)
    : _account(account)
    , _termsOfServiceChecker(account)
    , _reconnectionDelayMsec(int(quint32(QRandomGenerator64::global()->generate()) % 240000) + 60000)
    , _clock(ConnectionClock::system())
{
    qRegisterMetaType<AccountState *>("AccountState*");

    if (_account) {
        _remoteWipe = new RemoteWipe(_account);
    }
    connectAccount();
    // The checker's answer takes the same path as a validator result, so the state, the stored
    // statuses and termsOfServiceChanged stay in step.
    connect(&_termsOfServiceChecker, &TermsOfServiceChecker::done, this, [this] {
        if (_termsOfServiceChecker.needToSign()) {
            slotConnectionValidatorResult(ConnectionValidator::NeedToSignTermsOfService, QStringList());
        }
    });
    // Runs inside setState(), at the emit. The test is needed because isConnectedChanged also
    // reports the way out of Connected.
    connect(this, &AccountState::isConnectedChanged, this, [this] {
        if (isConnected()) {
            fetchNavigationApps();
        }
    }, Qt::DirectConnection);

    connect(&_checkConnectionTimer, &QTimer::timeout, this, &AccountState::slotCheckConnection);
    connect(&_checkServerAvailibilityTimer, &QTimer::timeout, this, &AccountState::slotCheckServerAvailibility);
    _checkConnectionTimer.setInterval(checkIntervalMsec);
    _checkConnectionTimer.start();
    _checkServerAvailibilityTimer.setInterval(checkIntervalMsec);
    _checkServerAvailibilityTimer.start();

    // The first check waits for the event loop, so it runs on a fully built object:
    // checkConnectivity() is virtual, and a call from the constructor would not reach an override.
    QTimer::singleShot(0, this, &AccountState::slotCheckConnection);
}

AccountState::~AccountState()
{
    // Null when there was no account to build it for, or when the object has already been deleted.
    if (_remoteWipe) {
        _remoteWipe->release();
    }
    // The tray's models may still hold the records until the event loop turns.
    for (AccountApp *app : std::as_const(_apps)) {
        app->deleteLater();
    }
}

void AccountState::connectAccount()
{
    if (!_account) {
        return;
    }
    Account *account = _account.data();
    connect(account, &Account::invalidCredentials, this, &AccountState::slotHandleRemoteWipeCheck);
    connect(account, &Account::credentialsFetched, this, &AccountState::slotCredentialsFetched);
    connect(account, &Account::credentialsAsked, this, &AccountState::slotCredentialsAsked);
    connect(account, &Account::pushNotificationsReady, this, &AccountState::slotPushNotificationsReady);
    connect(account, &Account::serverUserStatusChanged, this, &AccountState::slotServerUserStatusChanged);
    connect(account, &Account::termsOfServiceNeedToBeChecked, &_termsOfServiceChecker, &TermsOfServiceChecker::start);
    connect(account, &Account::appPasswordRetrieved, this, &AccountState::slotAppPasswordRetrieved);
}

// --- queries ---

AccountPtr AccountState::account() const
{
    return _account;
}

void AccountState::setAccount(const AccountPtr &account)
{
    if (_account == account) {
        return;
    }
    if (_account) {
        // Without this, a late invalidCredentials from the old account would still sign this state
        // out.
        _account->disconnect(this);
    }
    _account = account;
    connectAccount();
}

AccountState::State AccountState::state() const
{
    return _state;
}

bool AccountState::isSignedOut() const
{
    return _state == SignedOut;
}

bool AccountState::isConnected() const
{
    return _state == Connected;
}

bool AccountState::needsToSignTermsOfService() const
{
    return _state == NeedToSignTermsOfService;
}

ConnectionValidator::Status AccountState::connectionStatus() const
{
    return _connectionStatus;
}

ConnectionValidator::Status AccountState::lastConnectionStatus() const
{
    return _lastConnectionStatus;
}

QStringList AccountState::connectionErrors() const
{
    return _connectionErrors;
}

int AccountState::retryCount() const
{
    return _retryCount;
}

QList<AccountApp *> AccountState::appList() const
{
    return _apps;
}

// The first match wins. An entry the server sent without an id is built with an empty one, so an
// empty appId is turned away instead of matching it.
AccountApp *AccountState::findApp(const QString &appId) const
{
    if (appId.isEmpty()) {
        return nullptr;
    }
    for (AccountApp *app : _apps) {
        if (app->id() == appId) {
            return app;
        }
    }
    return nullptr;
}

QByteArray AccountState::navigationAppsEtagResponseHeader() const
{
    return _navigationAppsEtagResponseHeader;
}

QByteArray AccountState::notificationsEtagResponseHeader() const
{
    return _notificationsEtagResponseHeader;
}

bool AccountState::isDesktopNotificationsAllowed() const
{
    return _isDesktopNotificationsAllowed;
}

// beginGroup() adds the account's id as a further level, so the caller's keys are relative to this
// account. The account must be set, as it is used without a test.
std::unique_ptr<QSettings> AccountState::settings() const
{
    auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    settings->beginGroup(_account->id());
    return settings;
}

// The switch has no default, so a compiler that warns about unhandled enumerators points at a
// newly added state. The last return serves values outside the enum.
QString AccountState::stateString(State state)
{
    switch (state) {
    case SignedOut:
        return tr("Signed out");
    case Disconnected:
        return tr("Disconnected");
    case Connected:
        return tr("Connected");
    case ServiceUnavailable:
        return tr("Service unavailable");
    case RedirectDetected:
        return tr("Redirect detected");
    case MaintenanceMode:
        return tr("Maintenance mode");
    case NetworkError:
        return tr("Network error");
    case ConfigurationError:
        return tr("Configuration error");
    case AskingCredentials:
        return tr("Asking Credentials");
    case NeedToSignTermsOfService:
        return tr("Need the user to accept the terms of service");
    }
    return tr("Unknown account state");
}

bool AccountState::isWaitingForRemoteWipeCheck() const
{
    return _waitingForRemoteWipeCheck;
}

std::shared_ptr<ConnectionClock> AccountState::clock() const
{
    return _clock;
}

// A null clock brings back the machine's own, so _clock can be used without a test. Time stamps
// already taken are not converted: a new clock should be set before the first result or continue
// the old count.
void AccountState::setClock(std::shared_ptr<ConnectionClock> clock)
{
    _clock = clock ? std::move(clock) : ConnectionClock::system();
}

int AccountState::reconnectionDelayMsec() const
{
    return _reconnectionDelayMsec;
}

// The start must be a stamp from the same clock. Both callers rule out -1, which means not
// running, before they ask.
qint64 AccountState::elapsedSince(qint64 start) const
{
    return _clock->steadyMsecs() - start;
}

// --- state changes ---

void AccountState::setState(State state)
{
    // A repeated state is announced and has no other effect. This also ends the chain after an
    // outage: the first ServiceUnavailable starts another check at once, and if that one answers
    // the same, it stops here and the timers take over.
    if (_state == state) {
        Q_EMIT stateChanged(_state);
        return;
    }
    qCInfo(lcAccountState) << "AccountState state change: " << stateString(_state) << "->" << stateString(state);
    const State oldState = _state;
    // Stored before the checks below because checkConnectivity() reads it: with SignedOut still in
    // place it would return at once, and signing in would start nothing.
    _state = state;

    if (_state == SignedOut) {
        // _lastConnectionStatus is kept, so that slotCheckConnection() can still tell a sign-out
        // caused by an SslError.
        _connectionStatus = ConnectionValidator::Undefined;
    } else if (oldState == SignedOut && _state == Disconnected) {
        checkConnectivity();
    } else if (_state == ServiceUnavailable || _state == RedirectDetected) {
        // A fresh check starts at once; the old one may still be finishing.
        _connectionValidator.clear();
        // Gives up while _connectionValidator points to a check, hence the clear before it. That
        // drops the pointer, not the object.
        checkConnectivity();
    }

    if (oldState == Connected || _state == Connected) {
        Q_EMIT isConnectedChanged();
    }
    if (_state == Connected) {
        resetRetryCount();
    }
    Q_EMIT stateChanged(_state);
}

// Passes its gates in order: signed out or waiting for credentials, a check already running,
// credentials not yet read, server seen recently. A validator starts only after the last one. A
// call that is turned away is not queued, so a later trigger has to ask again.
void AccountState::checkConnectivity()
{
    qCInfo(lcAccountState) << "check connectivity";
    if (isSignedOut() || _waitingForNewCredentials) {
        return;
    }
    if (_connectionValidator) {
        qCWarning(lcAccountState) << "ConnectionValidator already running, ignoring" << _account->displayName();
        return;
    }

    AbstractCredentials *credentials = _account->credentials();
    if (credentials && !credentials->wasFetched()) {
        // Set before the fetch, so that a timer firing meanwhile does not ask the keychain again.
        // slotCredentialsFetched() clears it and comes back here.
        _waitingForNewCredentials = true;
        ConfigFile config;
        const bool tryMigration = config.shouldTryUnbrandedToBrandedMigration();
        qCDebug(lcAccountState) << "shouldTryUnbrandedToBrandedMigration?" << tryMigration;
        qCDebug(lcAccountState) << "migrationPhase?" << qint32(config.migrationPhase());
        credentials->fetchFromKeychain(tryMigration ? QString::fromLatin1(ConfigFile::unbrandedAppName) : QString());
        return;
    }

    // A folder of this account listed the server a moment ago: it is there.
    const qint64 pollSeconds = std::chrono::duration_cast<std::chrono::milliseconds>(ConfigFile().remotePollInterval()).count() / 1000;
    // With a poll interval of 30000 ms, pollSeconds is 30: a listing 30 seconds old spares the
    // check, one 31 seconds old does not. Outside Connected the check goes ahead however fresh the
    // stamp is.
    if (isConnected() && _timeOfLastETagCheck.isValid()) {
        const qint64 elapsedSeconds = _timeOfLastETagCheck.secsTo(_clock->currentDateTimeUtc());
        if (elapsedSeconds <= pollSeconds) {
            qCDebug(lcAccountState) << _account->displayName() << "The last ETag check succeeded within the last " << pollSeconds << "s ("
                                    << elapsedSeconds << "s). No connection check needed!";
            return;
        }
    }

    // The pointer made from this uses the count inside the object. The state must therefore
    // already be held by an AccountStatePtr elsewhere, or it would be deleted when the last copy
    // handed out here goes.
    auto *validator = new ConnectionValidator(AccountStatePtr(this), _connectionErrors);
    _connectionValidator = validator;
    _connectionErrors.clear();
    connect(validator, &ConnectionValidator::connectionResult, this, &AccountState::slotConnectionValidatorResult);
    // An account that is connected, or lacks only the signature, is checked over its present
    // network session. From other states the check starts with a reset network access manager and
    // the default TLS configuration, and covers the server as well as the login.
    if (isConnected() || needsToSignTermsOfService()) {
        validator->checkAuthentication();
    } else {
        _account->resetNetworkAccessManager();
        _account->setSslConfiguration(QSslConfiguration::defaultConfiguration());
        validator->checkServerAndAuth();
    }
}

// Works in three steps: it holds back a Connected that follows an outage, records the status and
// errors, then maps the status to a state. Several statuses can share a state: StatusNotFound and
// Timeout both give NetworkError and count as failed attempts.
void AccountState::slotConnectionValidatorResult(ConnectionValidator::Status status, const QStringList &errors)
{
    // A check that was running at sign-out may still answer. Returning before anything is recorded
    // keeps the account signed out and _lastConnectionStatus as it was.
    if (isSignedOut()) {
        qCWarning(lcAccountState) << "Signed out, ignoring" << status << _account->url().toString();
        return;
    }

    const ConnectionValidator::Status previousLastStatus = _lastConnectionStatus;
    _lastConnectionStatus = status;

    // After an outage, a redirect or maintenance, the way back is spread over
    // a delay, so that not every client comes back at the same moment.
    if (status == ConnectionValidator::Connected
        && (_connectionStatus == ConnectionValidator::ServiceUnavailable || _connectionStatus == ConnectionValidator::StatusRedirect
            || _connectionStatus == ConnectionValidator::MaintenanceMode)) {
        // Both returns in this block leave _connectionStatus at the outage, so the next Connected
        // is tested here again. The first one starts the delay.
        if (_reconnectionStart < 0) {
            qCInfo(lcAccountState) << "AccountState reconnection: delaying for" << _reconnectionDelayMsec << "ms";
            _reconnectionStart = _clock->steadyMsecs();
            // The delay is a remainder of 0 to 239999 plus 60000, so 60000 to 299999 ms. The extra
            // 100 ms put the check safely past its end: for a delay of 90000 it starts after
            // 90100.
            QTimer::singleShot(_reconnectionDelayMsec + 100, this, &AccountState::checkConnectivity);
            return;
        }
        // Timed checks go on during the delay. With a delay of 90000 ms, a Connected after 62000
        // is dropped and one after 90200 is accepted.
        const qint64 elapsed = elapsedSince(_reconnectionStart);
        if (elapsed < _reconnectionDelayMsec) {
            qCInfo(lcAccountState) << "AccountState reconnection: only" << elapsed << "ms have passed";
            return;
        }
    }

    // stateChanged goes out for a new status as well, while _state still has its old value.
    // Listeners can therefore see connectionStatus() change before the state follows.
    if (_connectionStatus != status) {
        qCInfo(lcAccountState) << "AccountState connection status change: " << _connectionStatus << "->" << status;
        _connectionStatus = status;
        Q_EMIT stateChanged(_state);
    }
    // Stored before the switch, since setState() may start a check that hands these errors to the
    // new validator and then clears them.
    _connectionErrors = errors;

    switch (status) {
    case ConnectionValidator::Connected:
        // Tied to the change of state, so repeated successes while connected set up nothing again.
        // The stamp makes slotCheckConnection() skip ticks that come within the next 62000 ms.
        if (_state != Connected) {
            setState(Connected);
            qCInfo(lcAccountState) << "reset retry count";
            resetRetryCount();
            _lastCheckConnection = _clock->steadyMsecs();
            fetchNavigationApps();
            _account->trySetupPushNotifications();
        }
        break;
    case ConnectionValidator::ServerVersionMismatch:
        setState(ConfigurationError);
        break;
    case ConnectionValidator::CredentialsNotReady:
    case ConnectionValidator::CredentialsWrong:
        handleInvalidCredentials();
        break;
    case ConnectionValidator::SslError:
        // Ordinary checks stop in SignedOut, but the timer retries this case through trySignIn()
        // while _lastConnectionStatus is still SslError.
        setState(SignedOut);
        break;
    case ConnectionValidator::StatusNotFound:
    case ConnectionValidator::Timeout:
        setState(NetworkError);
        failedAttempt();
        break;
    case ConnectionValidator::StatusRedirect:
        // A new outage cancels a running delay: if it began 40 seconds ago, the next Connected
        // starts a full one again. The same holds for the two cases below.
        _reconnectionStart = -1;
        setState(RedirectDetected);
        break;
    case ConnectionValidator::ServiceUnavailable:
        _reconnectionStart = -1;
        setState(ServiceUnavailable);
        break;
    case ConnectionValidator::MaintenanceMode:
        _reconnectionStart = -1;
        setState(MaintenanceMode);
        break;
    case ConnectionValidator::NeedToSignTermsOfService:
        setState(NeedToSignTermsOfService);
        break;
    case ConnectionValidator::Undefined:
    case ConnectionValidator::NotConfigured:
        setState(Disconnected);
        failedAttempt();
        break;
    }

    // Compares with the status saved on entry, because both members already hold the new one. A
    // second NeedToSignTermsOfService in a row emits nothing.
    if (previousLastStatus == ConnectionValidator::NeedToSignTermsOfService && status == ConnectionValidator::Connected) {
        Q_EMIT termsOfServiceChanged(_account, Connected);
    } else if (status == ConnectionValidator::NeedToSignTermsOfService && previousLastStatus != ConnectionValidator::NeedToSignTermsOfService) {
        Q_EMIT termsOfServiceChanged(_account, NeedToSignTermsOfService);
    }
}

// The count sets the length of the next wait and the stamp its start, so slotCheckConnection()
// needs both.
void AccountState::failedAttempt()
{
    increaseRetryCount();
    qCInfo(lcAccountState) << "connection retry count" << _retryCount;
    _lastCheckConnection = _clock->steadyMsecs();
}

void AccountState::slotCheckConnection()
{
    if (_lastCheckConnection >= 0) {
        // A retry count of 0 or 1 waits 62000 ms, 3 waits 186000, and 8 or more stay at 496000.
        const qint64 interval = qBound(qint64(checkIntervalMsec), qint64(_retryCount) * checkIntervalMsec, qint64(maxRetryIntervalMsec));
        const qint64 elapsed = elapsedSince(_lastCheckConnection);
        if (elapsed < interval) {
            qCInfo(lcAccountState) << "timer has not expired: do not check now" << elapsed << interval;
            return;
        }
    }

    if (_state != SignedOut) {
        const bool pushReady = _account->pushNotifications() && _account->pushNotifications()->isReady();
        // The timer leaves ConfigurationError and AskingCredentials alone; they need another
        // trigger, such as freshConnectionAttempt() or the user's answer. Ready push notifications
        // take the place of the timed check.
        if (_state != ConfigurationError && _state != AskingCredentials && !pushReady) {
            checkConnectivity();
        }
    } else if (_lastConnectionStatus == ConnectionValidator::SslError) {
        qCWarning(lcAccountState) << "Account is signed out due to SSL Handshake error. Going to perform a sign-in attempt...";
        trySignIn();
    }
}

void AccountState::slotCheckServerAvailibility()
{
    if (_state == Connected || _state == SignedOut || _state == MaintenanceMode || _state == AskingCredentials) {
        qCInfo(lcAccountState) << "Skipping server availability check for account" << _account->davUser() << "with state" << stateString(_state);
        return;
    }
    qCInfo(lcAccountState) << "Checking server availability for account" << _account->davUser();
    SimpleNetworkJob *job = _account->sendRequest("GET", Utility::concatUrlPath(_account->url(), QStringLiteral("/index.php/204")));
    if (!job) {
        return;
    }
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this](QNetworkReply *reply) {
        // Only an exact 204 counts, so a page that something on the way answers with 200 does not
        // pass for the server.
        if (reply && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 204) {
            qCInfo(lcAccountState) << "Server is now available for account" << _account->davUser();
            // Lifts the back-off, which could otherwise hold the next check for up to 496000 ms.
            // The queued call runs after this handler has returned.
            _lastCheckConnection = -1;
            resetRetryCount();
            QMetaObject::invokeMethod(this, &AccountState::slotCheckConnection, Qt::QueuedConnection);
        }
    });
}

// --- credentials ---

void AccountState::handleInvalidCredentials()
{
    // A rejection waiting for the remote-wipe check is signed out, but its
    // check has decided against a wipe: that is when the user is asked.
    if ((isSignedOut() && !_waitingForRemoteWipeCheck) || _waitingForNewCredentials) {
        // Reached after an ordinary sign-out or while credentials are already awaited, so a second
        // rejection does not ask the user twice.
        return;
    }
    _waitingForRemoteWipeCheck = false;
    qCInfo(lcAccountState) << "Invalid credentials for" << _account->url().toString() << "asking user";
    // Set before setState(), whose listeners could otherwise start a check with the rejected
    // credentials. slotCredentialsAsked() clears it.
    _waitingForNewCredentials = true;
    setState(AskingCredentials);

    AbstractCredentials *credentials = _account->credentials();
    if (!credentials) {
        return;
    }
    if (credentials->ready()) {
        credentials->invalidateToken();
    }
    credentials->askFromUser();
}

void AccountState::slotHandleRemoteWipeCheck()
{
    // The server refused the credentials. Whether the account is to be wiped
    // is asked with its stored app password, so nothing stored is forgotten
    // here: the account only stops talking to the server until the check has
    // decided, and then either goes or asks the user (handleInvalidCredentials).
    qCInfo(lcAccountState) << "Invalid credentials for" << _account->url().toString() << "checking for remote wipe request";
    // The session the server refused goes; the secrets stay in the store.
    _account->clearCookieJar();
    // Left set, this flag would make handleInvalidCredentials() return without asking the user
    // once the check has found no wipe.
    _waitingForNewCredentials = false;
    // Set before setState(), so that listeners of stateChanged can tell this sign-out from the
    // user's own through isWaitingForRemoteWipeCheck().
    _waitingForRemoteWipeCheck = true;
    setState(SignedOut);
}

void AccountState::slotAppPasswordRetrieved(const QString &appPassword)
{
    // Without a stored app password there is nothing to check a wipe with,
    // and no check will come back: the user is asked straight away.
    if (_waitingForRemoteWipeCheck && appPassword.isEmpty()) {
        handleInvalidCredentials();
    }
}

void AccountState::slotCredentialsFetched(AbstractCredentials *creds)
{
    Q_UNUSED(creds)
    qCInfo(lcAccountState) << "Fetched credentials for" << _account->url().toString() << "attempting to connect";
    // Has to be cleared first, since checkConnectivity() returns at once while it is set.
    _waitingForNewCredentials = false;
    ConfigFile config;
    if (config.isMigrationInProgress()) {
        config.setMigrationPhase(ConfigFile::MigrationPhase(4));
    }
    checkConnectivity();
}

void AccountState::slotCredentialsAsked(AbstractCredentials *creds)
{
    const bool ready = creds && creds->ready();
    qCInfo(lcAccountState) << "Credentials asked for" << _account->url().toString() << "are they ready?" << ready;
    _waitingForNewCredentials = false;
    // A null creds counts as not ready too, and signs the account out instead of starting a check.
    if (!ready) {
        setState(SignedOut);
        return;
    }
    if (_connectionValidator) {
        _connectionValidator->deleteLater();
        // deleteLater() leaves the QPointer set until the event loop deletes the object, so it is
        // cleared by hand. Otherwise checkConnectivity() would take the old check for a running
        // one.
        _connectionValidator.clear();
    }
    checkConnectivity();
}

// --- signing in and out ---

void AccountState::signIn()
{
    if (_state == SignedOut) {
        // Both flags go before setState(), which starts the check itself: the first would block
        // that check, and the second would let a late empty app password bring up the question for
        // credentials.
        _waitingForNewCredentials = false;
        _waitingForRemoteWipeCheck = false;
        setState(Disconnected);
    }
}

void AccountState::signOut()
{
    // With this flag gone, a remote-wipe check that finishes later meets an ordinary sign-out in
    // handleInvalidCredentials(), and the user is not asked.
    _waitingForRemoteWipeCheck = false;
    if (AbstractCredentials *credentials = _account->credentials()) {
        credentials->forgetSensitiveData();
    }
    _account->clearCookieJar();
    setState(SignedOut);
}

void AccountState::trySignIn()
{
    if (isSignedOut() && _account) {
        // Comes first because signIn() starts the check at once.
        _account->resetRejectedCertificates();
        signIn();
    }
}

void AccountState::freshConnectionAttempt()
{
    // Leaving Connected makes the check below a full one; otherwise a recent ETag time stamp could
    // let checkConnectivity() skip it. setState() starts no check of its own on this change.
    if (isConnected()) {
        setState(Disconnected);
    }
    // A check still running was started with the old settings (a proxy that
    // was just replaced, say) and may wait for its time-out: its answer no
    // longer says anything, so the fresh check does not wait for it.
    if (_connectionValidator) {
        disconnect(_connectionValidator, nullptr, this, nullptr);
        _connectionValidator->deleteLater();
        _connectionValidator.clear();
    }
    checkConnectivity();
}

// --- retry count and time stamps ---

void AccountState::resetRetryCount()
{
    _retryCount = 0;
}

void AccountState::increaseRetryCount()
{
    ++_retryCount;
}

void AccountState::tagLastSuccessfulETagRequest(const QDateTime &tp)
{
    // An invalid value switches off the shortcut in checkConnectivity(), so checks of a connected
    // account go ahead.
    _timeOfLastETagCheck = tp;
}

void AccountState::setNavigationAppsEtagResponseHeader(const QByteArray &value)
{
    _navigationAppsEtagResponseHeader = value;
}

void AccountState::setNotificationsEtagResponseHeader(const QByteArray &value)
{
    _notificationsEtagResponseHeader = value;
}

void AccountState::setDesktopNotificationsAllowed(bool isAllowed)
{
    // Moving between two user statuses that both allow notifications emits nothing.
    if (_isDesktopNotificationsAllowed == isAllowed) {
        return;
    }
    _isDesktopNotificationsAllowed = isAllowed;
    Q_EMIT desktopNotificationsAllowedChanged();
}

// --- push notifications and user status ---

void AccountState::slotPushNotificationsReady()
{
    if (!isConnected()) {
        setState(Connected);
    }
}

void AccountState::slotServerUserStatusChanged()
{
    // Without a connector the last setting stays in force.
    const auto connector = _account->userStatusConnector();
    if (!connector) {
        return;
    }
    setDesktopNotificationsAllowed(connector->userStatus().state() != UserStatus::OnlineStatus::DoNotDisturb);
}

// --- navigation apps ---

void AccountState::fetchNavigationApps()
{
    // The stored ETag makes the request conditional: an unchanged list comes back as 304, and
    // slotNavigationAppsFetched() keeps what it has.
    auto *job = new OcsNavigationAppsJob(_account);
    job->addRawHeader("If-None-Match", _navigationAppsEtagResponseHeader);
    connect(job, &OcsNavigationAppsJob::appsJobFinished, this, &AccountState::slotNavigationAppsFetched);
    connect(job, &OcsJob::etagResponseHeaderReceived, this, &AccountState::slotEtagResponseHeaderReceived);
    connect(job, &OcsJob::ocsError, this, &AccountState::slotOcsError);
    job->getNavigationApps();
}

void AccountState::slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode)
{
    // Other codes leave the stored ETag alone, so it stays the one that came with the last 200.
    if (statusCode == 200) {
        qCDebug(lcAccountState) << "New navigation apps ETag Response Header received " << value;
        setNavigationAppsEtagResponseHeader(value);
    }
}

void AccountState::slotNavigationAppsFetched(const QJsonDocument &reply, int statusCode)
{
    if (!_account) {
        return;
    }
    // Has to come before the list is emptied: a 304 brings no list, and going on would leave the
    // tray without apps.
    if (statusCode == 304) {
        qCWarning(lcAccountState) << "Status code " << statusCode << " Not Modified - No new navigation apps.";
        return;
    }
    // The tray's models may still hold the old records until they rebuild on
    // hasFetchedNavigationApps, so they go once the event loop turns.
    for (AccountApp *app : std::as_const(_apps)) {
        app->deleteLater();
    }
    // The old pointers must leave the list before the event loop deletes their objects, or
    // appList() would hand out dangling ones.
    _apps.clear();
    // Missing keys yield empty objects and arrays, not errors, so a reply without ocs or data ends
    // in an empty list, just like an empty reply. Two entries in data give two records in the same
    // order.
    if (!reply.isEmpty()) {
        const QJsonArray navLinks = reply.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
        for (const QJsonValue &value : navLinks) {
            const QJsonObject link = value.toObject();
            _apps.append(new AccountApp(link.value(QLatin1String("name")).toString(), QUrl(link.value(QLatin1String("href")).toString()),
                link.value(QLatin1String("id")).toString(), QUrl(link.value(QLatin1String("icon")).toString())));
        }
    }
    // Sent for an emptied list as well, so that the models let go of records about to be deleted.
    Q_EMIT hasFetchedNavigationApps();
}

void AccountState::slotOcsError(int statusCode, const QString &message)
{
    qCWarning(lcAccountState) << "Error " << statusCode << " while fetching new navigation apps: " << message;
}

} // namespace FHX
