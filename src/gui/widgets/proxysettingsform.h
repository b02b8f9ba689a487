#pragma once

#include <QtWidgets/QGroupBox>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace FHX {

// The proxy form that the account's network page and the set-up wizard's
// proxy dialog both show: no proxy, the system's proxy, or a manual HTTP(S)
// or SOCKS5 proxy with an optional user name and password. It wires only its
// own looks (the manual fields show with the manual choice, the credentials
// follow the authentication box); its owner reads and stores the fields.
class ProxySettingsForm : public QGroupBox
{
    Q_OBJECT

public:
    explicit ProxySettingsForm(QWidget *parent = nullptr);
    ~ProxySettingsForm() override;

    QRadioButton *noProxyRadioButton;
    QRadioButton *systemProxyRadioButton;
    QRadioButton *manualProxyRadioButton;
    QWidget *manualSettings;
    // Its items carry the QNetworkProxy::ProxyType as data.
    QComboBox *typeComboBox;
    QLineEdit *hostLineEdit;
    QSpinBox *portSpinBox;
    QCheckBox *authRequiredcheckBox;
    QWidget *authWidgets;
    QLineEdit *userLineEdit;
    QLineEdit *passwordLineEdit;
    // Shown by the owner when the server is on this machine.
    QLabel *labelLocalhost;
};

} // namespace FHX
