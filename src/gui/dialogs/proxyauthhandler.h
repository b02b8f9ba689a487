#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QEventLoop>

#include <memory>

class QAuthenticator;
class QNetworkAccessManager;
class QNetworkProxy;
class QSettings;

namespace QKeychain {
class ReadPasswordJob;
}

namespace FHX {

class ConfigFile;
class ProxyAuthDialog;

// Answers the credential requests of proxies that the system's or the
// program's default proxy settings name (a proxy configured by hand gets the
// user and password of its own settings instead). Credentials come from the
// credential store or, failing that, from the user; a second request from an
// access manager that already got them means the proxy refused them, and the
// user is asked again. After the user cancels, requests for that proxy get no
// answer until another proxy asks.
//
// Waiting for the store or the user runs nested event loops, during which
// further requests arrive here; they wait for the same store job or the same
// dialog and take the same answer.
class ProxyAuthHandler : public QObject
{
    Q_OBJECT

public:
    static ProxyAuthHandler *instance();
    ~ProxyAuthHandler() override;

public Q_SLOTS:
    void handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);

private Q_SLOTS:
    void slotSenderDestroyed(QObject *object);

private:
    ProxyAuthHandler();

    bool getCredsFromKeychain();
    bool getCredsFromDialog();
    void storeCredsInKeychain();

    template <typename Sender, typename Signal>
    void waitForSignal(Sender *sender, Signal signal, int *counter, QEventLoop::ProcessEventsFlags flags);

    QString _proxy;
    QString _username;
    QString _password;
    bool _blocked = false;
    int _waitingForDialog = 0;
    int _waitingForKeychain = 0;
    QPointer<ProxyAuthDialog> _dialog;
    std::unique_ptr<QSettings> _settings;
    std::unique_ptr<QKeychain::ReadPasswordJob> _readPasswordJob;
    std::unique_ptr<ConfigFile> _configFile;
    QSet<QNetworkAccessManager *> _gaveCredentialsTo;
};

} // namespace FHX
