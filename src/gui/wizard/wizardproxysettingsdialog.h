#pragma once

#include <QtCore/QMetaType>
#include <QtCore/QUrl>
#include <QtWidgets/QDialog>

class QDialogButtonBox;

namespace FHX {

class ProxySettingsForm;

// How a new account reaches its server, chosen on the set-up wizard's server
// page: no proxy, the system's proxy, or a manual HTTP(S) or SOCKS5 proxy,
// optionally with a user name and password. The dialog only produces the
// record; it stores nothing.
class WizardProxySettingsDialog : public QDialog
{
    Q_OBJECT

public:
    // The proxy choice of the wizard; it lives only while the wizard runs.
    struct WizardProxySettings
    {
        QString user;
        QString password;
        QString host;
        // What the dialog's port field shows first.
        int port = 8080;
        // 0: the proxy requires authentication, 1: it does not.
        int authRequirement = 1;
        // A QNetworkProxy::ProxyType value; NoProxy at first.
        int proxyType = 2;

        bool operator==(const WizardProxySettings &other) const = default;
    };

    WizardProxySettingsDialog(const QUrl &serverUrl, const WizardProxySettings &settings, QWidget *parent = nullptr);
    ~WizardProxySettingsDialog() override;

    void setServerUrl(const QUrl &serverUrl);
    void setProxySettings(const WizardProxySettings &settings);

Q_SIGNALS:
    void proxySettingsAccepted(const FHX::WizardProxySettingsDialog::WizardProxySettings &proxySettings);

private Q_SLOTS:
    void checkEmptyProxyHost();
    void checkEmptyProxyCredentials();
    void checkAccountLocalhost();
    void validateProxySettings();
    void settingsDone();

private:
    void applySettings(const WizardProxySettings &settings);

    QUrl _serverUrl;
    bool _settingsComplete = false;
    WizardProxySettings _proxySettings;

    ProxySettingsForm *_proxyForm;
    QDialogButtonBox *_buttonBox;
};

} // namespace FHX

Q_DECLARE_METATYPE(FHX::WizardProxySettingsDialog::WizardProxySettings)
