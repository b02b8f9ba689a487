#include "dialogs/proxyauthhandler.h"

#include "dialogs/proxyauthdialog.h"

#include "account/account.h"
#include "config/configfile.h"
#include "config/theme.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QSettings>
#include <QtNetwork/QAuthenticator>
#include <QtWidgets/QApplication>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkProxy>

#include <qt6keychain/keychain.h>

namespace FHX {

Q_LOGGING_CATEGORY(lcProxy, "stratovel.gui.credentials.proxy", QtInfoMsg)

ProxyAuthHandler *ProxyAuthHandler::instance()
{
    static ProxyAuthHandler handler;
    return &handler;
}

ProxyAuthHandler::ProxyAuthHandler()
    : _dialog(new ProxyAuthDialog())
    , _configFile(std::make_unique<ConfigFile>())
{
    _settings = std::make_unique<QSettings>(_configFile->configFile(), QSettings::IniFormat);
    _settings->beginGroup(QStringLiteral("Proxy"));
    _settings->beginGroup(QStringLiteral("Credentials"));
}

ProxyAuthHandler::~ProxyAuthHandler()
{
    // The handler lives until the process ends, after the application object
    // is gone; a window cannot be deleted any more then.
    if (QApplication::instance()) {
        delete _dialog;
    }
}

template <typename Sender, typename Signal>
void ProxyAuthHandler::waitForSignal(Sender *sender, Signal signal, int *counter, QEventLoop::ProcessEventsFlags flags)
{
    if (!sender) {
        return;
    }
    QEventLoop wait;
    connect(sender, signal, &wait, &QEventLoop::quit);
    ++*counter;
    wait.exec(flags);
    --*counter;
}

void ProxyAuthHandler::handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator)
{
    if (!_dialog) {
        return;
    }

    auto *account = qobject_cast<Account *>(sender());
    const QString key = proxy.hostName() + QLatin1Char(':') + QString::number(proxy.port());

    // A new proxy starts afresh. One that the account's own or the program's
    // settings name explicitly takes the credentials of those settings.
    if (key != _proxy) {
        _proxy = key;
        _username.clear();
        _password.clear();
        _blocked = false;
        _gaveCredentialsTo.clear();

        const auto isManual = [](int type) {
            return type == QNetworkProxy::HttpProxy || type == QNetworkProxy::Socks5Proxy;
        };
        if ((account && isManual(account->proxyType())) || isManual(_configFile->proxyType())) {
            _blocked = true;
        }
    }

    if (_blocked) {
        return;
    }

    QPointer<QNetworkAccessManager> sendingManager;
    if (account) {
        sendingManager = account->sharedNetworkAccessManager().data();
    }
    if (!sendingManager) {
        qCWarning(lcProxy) << "Could not get the sending QNAM for" << sender();
    }

    qCInfo(lcProxy) << "Proxy auth required for" << key << proxy.type();

    // A manager that already got the credentials asks again only when the
    // proxy refused them; so does an authenticator that already carries a
    // user. Nested requests (while waiting below) are no such repeat.
    bool invalidated = false;
    if (_waitingForDialog == 0 && _waitingForKeychain == 0
        && (!authenticator->user().isEmpty() || (sendingManager && _gaveCredentialsTo.contains(sendingManager.data())))) {
        qCInfo(lcProxy) << "invalidating old creds" << key;
        _username.clear();
        _password.clear();
        invalidated = true;
        _gaveCredentialsTo.clear();
    }

    if (_username.isEmpty() || _waitingForKeychain) {
        if (invalidated || !getCredsFromKeychain()) {
            if (getCredsFromDialog()) {
                storeCredsInKeychain();
            } else {
                // Cancelled, or the dialog is gone: this proxy gets no more
                // answers until another one asks.
                _blocked = true;
                return;
            }
        }
    }

    qCInfo(lcProxy) << "got creds for" << _proxy;
    authenticator->setUser(_username);
    authenticator->setPassword(_password);
    if (sendingManager) {
        _gaveCredentialsTo.insert(sendingManager.data());
        connect(sendingManager.data(), &QObject::destroyed, this, &ProxyAuthHandler::slotSenderDestroyed, Qt::UniqueConnection);
    }
}

void ProxyAuthHandler::slotSenderDestroyed(QObject *object)
{
    _gaveCredentialsTo.remove(static_cast<QNetworkAccessManager *>(object));
}

bool ProxyAuthHandler::getCredsFromKeychain()
{
    if (_waitingForDialog) {
        return false;
    }

    qCDebug(lcProxy) << "trying to load" << _proxy;

    if (!_waitingForKeychain) {
        _username = _settings->value(QStringLiteral("%1/username").arg(_proxy)).toString();
        if (_username.isEmpty()) {
            return false;
        }

        _readPasswordJob = std::make_unique<QKeychain::ReadPasswordJob>(Theme::instance()->appName());
        _readPasswordJob->setSettings(_settings.get());
        _readPasswordJob->setInsecureFallback(false);
        _readPasswordJob->setKey(QStringLiteral("%1/password").arg(_proxy));
        _readPasswordJob->setAutoDelete(false);
        _readPasswordJob->start();
    }

    // A request that finds a read under way waits for that same job.
    QKeychain::ReadPasswordJob *job = _readPasswordJob.get();
    waitForSignal(job, &QKeychain::Job::finished, &_waitingForKeychain, QEventLoop::AllEvents);

    if (job->error() == QKeychain::NoError) {
        qCInfo(lcProxy) << "got creds for" << _proxy << "from keychain";
        _password = job->textData();
        return true;
    }

    _username.clear();
    if (job->error() != QKeychain::EntryNotFound) {
        qCWarning(lcProxy) << "ReadPasswordJob failed with" << job->errorString();
    }
    return false;
}

bool ProxyAuthHandler::getCredsFromDialog()
{
    // A request that finds the dialog open waits for the same answer instead
    // of opening it again.
    if (!_waitingForDialog && _dialog) {
        _dialog->clearEntries();
        _dialog->setProxyAddressText(_proxy);
        _dialog->open();
    }

    // Socket notifiers stay out, so that no network reply is handled half-way
    // while the user is being asked.
    waitForSignal(_dialog.data(), &QDialog::finished, &_waitingForDialog, QEventLoop::ExcludeSocketNotifiers);

    if (_dialog && _dialog->result() == QDialog::Accepted) {
        qCInfo(lcProxy) << "got creds for" << _proxy << "from dialog";
        _username = _dialog->enteredUserName();
        _password = _dialog->enteredPassword();
        return true;
    }
    return false;
}

void ProxyAuthHandler::storeCredsInKeychain()
{
    if (_waitingForKeychain) {
        return;
    }

    qCInfo(lcProxy) << "storing" << _proxy;

    _settings->setValue(QStringLiteral("%1/username").arg(_proxy), _username);

    auto *job = new QKeychain::WritePasswordJob(Theme::instance()->appName(), this);
    job->setSettings(_settings.get());
    job->setInsecureFallback(false);
    job->setKey(QStringLiteral("%1/password").arg(_proxy));
    job->setTextData(_password);
    job->setAutoDelete(false);
    job->start();

    waitForSignal(job, &QKeychain::Job::finished, &_waitingForKeychain, QEventLoop::AllEvents);

    job->deleteLater();
    if (job->error() != QKeychain::NoError) {
        qCWarning(lcProxy) << "WritePasswordJob failed with" << job->errorString();
    }
}

} // namespace FHX
