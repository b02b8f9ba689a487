/*
 * Builds the proxy form in code: three radio buttons in a grid and, under them, one container with
 * the fields for a manual proxy. The constructor first makes the widgets and nests their layouts,
 * then puts the dependent parts in step with the check boxes' starting state, and last connects
 * signals that keep them so. Nothing here reads or stores a setting; the owner works on the widget
 * pointers that the constructor fills in.
 */
#include "widgets/proxysettingsform.h"

#include "widgets/guiutility.h"

#include <QtNetwork/QNetworkProxy>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QVBoxLayout>

namespace FHX {

namespace {

    // Names the widget and hands it back with its own type, so that a widget can be made, named
    // and stored or laid out in one expression.
    template<typename W>
    W *proxyFormWidget(W *widget, const char *name)
    {
        widget->setObjectName(QLatin1String(name));
        return widget;
    }

    // The horizontal policy takes up spare width, which keeps the widget before it to the left.
    // The layout that receives the item owns it.
    QSpacerItem *proxyFormSpacer()
    {
        return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    }

} // namespace

ProxySettingsForm::ProxySettingsForm(QWidget *parent)
    : QGroupBox(tr("Proxy Settings"), parent)
{
    setObjectName(QStringLiteral("proxyGroupBox"));
    auto *grid = new QGridLayout(this);
    noProxyRadioButton = proxyFormWidget(new QRadioButton(tr("No proxy"), this), "noProxyRadioButton");
    // The three buttons share this group box as parent, so Qt makes them exclusive: checking one
    // clears the other two.
    noProxyRadioButton->setChecked(true);
    grid->addWidget(noProxyRadioButton, 0, 0);
    systemProxyRadioButton = proxyFormWidget(new QRadioButton(tr("Use system proxy"), this), "systemProxyRadioButton");
    grid->addWidget(systemProxyRadioButton, 1, 0);
    manualProxyRadioButton = proxyFormWidget(new QRadioButton(tr("Manually specify proxy"), this), "manualProxyRadioButton");
    grid->addWidget(manualProxyRadioButton, 2, 0);

    auto *manualRow = new QHBoxLayout;
    // One parent for all the manual fields lets a single visibility switch show or hide them
    // together. Hiding keeps what was typed.
    manualSettings = proxyFormWidget(new QWidget(this), "manualSettings");
    manualSettings->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    manualRow->addWidget(manualSettings);
    manualRow->addItem(proxyFormSpacer());
    grid->addLayout(manualRow, 3, 0);

    auto *manual = new QVBoxLayout(manualSettings);
    auto *typeRow = new QHBoxLayout;
    typeComboBox = proxyFormWidget(new QComboBox(manualSettings), "typeComboBox");
    typeComboBox->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    // The proxy type travels as item data, so code that selects by data does not depend on the
    // order or the translated text of the entries.
    typeComboBox->addItem(tr("HTTP(S) proxy"), QNetworkProxy::HttpProxy);
    typeComboBox->addItem(tr("SOCKS5 proxy"), QNetworkProxy::Socks5Proxy);
    typeRow->addWidget(typeComboBox);
    typeRow->addItem(proxyFormSpacer());
    manual->addLayout(typeRow);

    auto *hostRow = new QHBoxLayout;
    hostRow->addWidget(proxyFormWidget(new QLabel(tr("Host"), manualSettings), "hostLabel"));
    hostLineEdit = proxyFormWidget(new QLineEdit(manualSettings), "hostLineEdit");
    hostRow->addWidget(hostLineEdit, 1);
    hostRow->addWidget(proxyFormWidget(new QLabel(QStringLiteral(":"), manualSettings), "label"));
    portSpinBox = proxyFormWidget(new QSpinBox(manualSettings), "portSpinBox");
    // Port 0 cannot be entered: the spin box clamps every value to 1 to 65535.
    portSpinBox->setRange(1, 65535);
    portSpinBox->setValue(8080);
    hostRow->addWidget(portSpinBox);
    manual->addLayout(hostRow);

    authRequiredcheckBox = proxyFormWidget(new QCheckBox(tr("Proxy server requires authentication"), manualSettings), "authRequiredcheckBox");
    manual->addWidget(authRequiredcheckBox);

    // The credentials sit in a container of their own, so they can be disabled as a pair while the
    // rest of the manual fields stays usable.
    authWidgets = proxyFormWidget(new QWidget(manualSettings), "authWidgets");
    auto *auth = new QHBoxLayout(authWidgets);
    // Without its own margins this nested row lines up with the host row above it.
    auth->setContentsMargins(0, 0, 0, 0);
    userLineEdit = proxyFormWidget(new QLineEdit(authWidgets), "userLineEdit");
    auth->addWidget(userLineEdit, 1);
    passwordLineEdit = proxyFormWidget(new QLineEdit(authWidgets), "passwordLineEdit");
    passwordLineEdit->setEchoMode(QLineEdit::Password);
    auth->addWidget(passwordLineEdit);
    manual->addWidget(authWidgets);

    labelLocalhost = proxyFormWidget(new QLabel(tr("Note: proxy settings have no effect for accounts on localhost"), manualSettings), "labelLocalhost");
    manual->addWidget(labelLocalhost);

    hostLineEdit->setPlaceholderText(tr("Hostname of proxy server"));
    userLineEdit->setPlaceholderText(tr("Username for proxy server"));
    passwordLineEdit->setPlaceholderText(tr("Password for proxy server"));
    // The helper is given only the field, so the placeholders have to be set before this loop.
    for (QLineEdit *edit : {hostLineEdit, userLineEdit, passwordLineEdit}) {
        Utility::fitPlaceholderText(edit);
    }

    // The toggled signal reports changes only, so the starting state is applied by hand: with "No
    // proxy" checked and authentication off, the manual fields start hidden and the credentials
    // disabled.
    authWidgets->setEnabled(authRequiredcheckBox->isChecked());
    manualSettings->setVisible(manualProxyRadioButton->isChecked());
    connect(authRequiredcheckBox, &QAbstractButton::toggled, authWidgets, &QWidget::setEnabled);
    connect(manualProxyRadioButton, &QAbstractButton::toggled, manualSettings, &QWidget::setVisible);
}

ProxySettingsForm::~ProxySettingsForm() = default;

} // namespace FHX
