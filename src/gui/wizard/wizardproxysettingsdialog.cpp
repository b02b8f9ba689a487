#include "wizard/wizardproxysettingsdialog.h"

#include "widgets/guiutility.h"
#include "widgets/proxychecks.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLoggingCategory>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QVBoxLayout>

namespace FHX {

Q_LOGGING_CATEGORY(lcWizardProxySettings, "stratovel.gui.wizard.proxysettings", QtInfoMsg)

namespace {

    QString formText(const char *text)
    {
        return QCoreApplication::translate("ProxySettings", text);
    }

    QSpacerItem *horizontalSpacer()
    {
        return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    }

} // namespace

WizardProxySettingsDialog::WizardProxySettingsDialog(const QUrl &serverUrl, const WizardProxySettings &settings, QWidget *parent)
    : QDialog(parent)
{
    qRegisterMetaType<WizardProxySettings>();
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("ProxySettings"));
    }
    resize(481, 296);

    auto *layout = new QGridLayout(this);
    layout->setObjectName(QStringLiteral("gridLayout_3"));
    auto *proxyGroupBox = new QGroupBox(formText("Proxy Settings"), this);
    proxyGroupBox->setObjectName(QStringLiteral("proxyGroupBox"));
    layout->addWidget(proxyGroupBox, 0, 0);

    auto *groupLayout = new QGridLayout(proxyGroupBox);
    groupLayout->setObjectName(QStringLiteral("gridLayout_2"));
    _noProxyRadioButton = new QRadioButton(formText("No proxy"), proxyGroupBox);
    _noProxyRadioButton->setObjectName(QStringLiteral("noProxyRadioButton"));
    _noProxyRadioButton->setChecked(true);
    groupLayout->addWidget(_noProxyRadioButton, 0, 0);
    _systemProxyRadioButton = new QRadioButton(formText("Use system proxy"), proxyGroupBox);
    _systemProxyRadioButton->setObjectName(QStringLiteral("systemProxyRadioButton"));
    groupLayout->addWidget(_systemProxyRadioButton, 1, 0);
    _manualProxyRadioButton = new QRadioButton(formText("Manually specify proxy"), proxyGroupBox);
    _manualProxyRadioButton->setObjectName(QStringLiteral("manualProxyRadioButton"));
    groupLayout->addWidget(_manualProxyRadioButton, 2, 0);
    groupLayout->addItem(horizontalSpacer(), 2, 2);

    auto *manualRow = new QHBoxLayout;
    manualRow->setObjectName(QStringLiteral("horizontalLayout_9"));
    _manualSettings = new QWidget(proxyGroupBox);
    _manualSettings->setObjectName(QStringLiteral("manualSettings"));
    _manualSettings->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    manualRow->addWidget(_manualSettings);
    manualRow->addItem(horizontalSpacer());
    groupLayout->addLayout(manualRow, 3, 0, 1, 3);

    auto *manualLayout = new QVBoxLayout(_manualSettings);
    manualLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    manualLayout->setContentsMargins(manualLayout->contentsMargins().left(), manualLayout->contentsMargins().top(), 0,
        manualLayout->contentsMargins().bottom());
    auto *typeRow = new QHBoxLayout;
    typeRow->setObjectName(QStringLiteral("horizontalLayout_10"));
    _typeComboBox = new QComboBox(_manualSettings);
    _typeComboBox->setObjectName(QStringLiteral("typeComboBox"));
    _typeComboBox->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    typeRow->addWidget(_typeComboBox);
    typeRow->addItem(horizontalSpacer());
    manualLayout->addLayout(typeRow);

    auto *hostRow = new QHBoxLayout;
    hostRow->setObjectName(QStringLiteral("horizontalLayout_3"));
    auto *hostLabel = new QLabel(formText("Host"), _manualSettings);
    hostLabel->setObjectName(QStringLiteral("hostLabel"));
    hostRow->addWidget(hostLabel);
    _hostLineEdit = new QLineEdit(_manualSettings);
    _hostLineEdit->setObjectName(QStringLiteral("hostLineEdit"));
    hostRow->addWidget(_hostLineEdit, 1);
    auto *colon = new QLabel(QStringLiteral(":"), _manualSettings);
    colon->setObjectName(QStringLiteral("label"));
    hostRow->addWidget(colon);
    _portSpinBox = new QSpinBox(_manualSettings);
    _portSpinBox->setObjectName(QStringLiteral("portSpinBox"));
    _portSpinBox->setRange(1, 65535);
    _portSpinBox->setValue(8080);
    hostRow->addWidget(_portSpinBox);
    manualLayout->addLayout(hostRow);

    _authRequiredcheckBox = new QCheckBox(formText("Proxy server requires authentication"), _manualSettings);
    _authRequiredcheckBox->setObjectName(QStringLiteral("authRequiredcheckBox"));
    _authRequiredcheckBox->setEnabled(false);
    manualLayout->addWidget(_authRequiredcheckBox);

    _authWidgets = new QWidget(_manualSettings);
    _authWidgets->setObjectName(QStringLiteral("authWidgets"));
    auto *authLayout = new QHBoxLayout(_authWidgets);
    authLayout->setObjectName(QStringLiteral("horizontalLayout_4"));
    authLayout->setContentsMargins(0, 0, 0, 0);
    _userLineEdit = new QLineEdit(_authWidgets);
    _userLineEdit->setObjectName(QStringLiteral("userLineEdit"));
    _userLineEdit->setEnabled(false);
    _userLineEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    authLayout->addWidget(_userLineEdit, 1);
    _passwordLineEdit = new QLineEdit(_authWidgets);
    _passwordLineEdit->setObjectName(QStringLiteral("passwordLineEdit"));
    _passwordLineEdit->setEnabled(false);
    _passwordLineEdit->setEchoMode(QLineEdit::Password);
    authLayout->addWidget(_passwordLineEdit);
    manualLayout->addWidget(_authWidgets);

    _labelLocalhost = new QLabel(formText("Note: proxy settings have no effects for accounts on localhost"), _manualSettings);
    _labelLocalhost->setObjectName(QStringLiteral("labelLocalhost"));
    manualLayout->addWidget(_labelLocalhost);
    groupLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 4, 0);

    _buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(_buttonBox, 1, 0);

    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Proxy Settings", "Dialog window title for proxy settings"));

    _hostLineEdit->setPlaceholderText(tr("Hostname of proxy server"));
    _userLineEdit->setPlaceholderText(tr("Username for proxy server"));
    _passwordLineEdit->setPlaceholderText(tr("Password for proxy server"));
    for (QLineEdit *edit : {_hostLineEdit, _userLineEdit, _passwordLineEdit}) {
        Utility::fitPlaceholderText(edit);
    }

    _typeComboBox->addItem(formText("HTTP(S) proxy"), 3);
    _typeComboBox->addItem(formText("SOCKS5 proxy"), 1);

    _authRequiredcheckBox->setEnabled(true);
    _userLineEdit->setEnabled(true);
    _passwordLineEdit->setEnabled(true);
    _authWidgets->setEnabled(_authRequiredcheckBox->isChecked());
    _manualSettings->setVisible(_manualProxyRadioButton->isChecked());

    connect(_authRequiredcheckBox, &QAbstractButton::toggled, _authWidgets, &QWidget::setEnabled);
    connect(_manualProxyRadioButton, &QAbstractButton::toggled, _manualSettings, &QWidget::setVisible);
    for (QRadioButton *button : {_noProxyRadioButton, _systemProxyRadioButton, _manualProxyRadioButton}) {
        connect(button, &QAbstractButton::toggled, this, &WizardProxySettingsDialog::validateProxySettings);
    }
    connect(_typeComboBox, &QComboBox::currentIndexChanged, this, &WizardProxySettingsDialog::validateProxySettings);
    connect(_authRequiredcheckBox, &QAbstractButton::toggled, this, &WizardProxySettingsDialog::validateProxySettings);
    for (QLineEdit *field : {_hostLineEdit, _userLineEdit, _passwordLineEdit}) {
        connect(field, &QLineEdit::textChanged, this, &WizardProxySettingsDialog::validateProxySettings);
    }
    connect(_portSpinBox, &QSpinBox::valueChanged, this, &WizardProxySettingsDialog::validateProxySettings);
    connect(_buttonBox, &QDialogButtonBox::accepted, this, &WizardProxySettingsDialog::settingsDone);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    setServerUrl(serverUrl);
    applySettings(settings);
}

WizardProxySettingsDialog::~WizardProxySettingsDialog() = default;

void WizardProxySettingsDialog::setServerUrl(const QUrl &serverUrl)
{
    if (serverUrl == _serverUrl) {
        return;
    }
    _serverUrl = serverUrl;
    checkAccountLocalhost();
}

void WizardProxySettingsDialog::setProxySettings(const WizardProxySettings &settings)
{
    if (settings == _proxySettings) {
        return;
    }
    applySettings(settings);
}

void WizardProxySettingsDialog::applySettings(const WizardProxySettings &settings)
{
    _proxySettings = settings;
    if (!settings.user.isEmpty()) {
        _userLineEdit->setText(settings.user);
    }
    if (!settings.password.isEmpty()) {
        _passwordLineEdit->setText(settings.password);
    }
    if (!settings.host.isEmpty()) {
        _hostLineEdit->setText(settings.host);
    }
    _authRequiredcheckBox->setChecked(settings.authRequirement != 1);

    QRadioButton *chosen = nullptr;
    switch (settings.proxyType) {
    case 0:
        chosen = _systemProxyRadioButton;
        break;
    case 2:
        chosen = _noProxyRadioButton;
        break;
    case 1:
    case 3:
        chosen = _manualProxyRadioButton;
        break;
    default:
        break;
    }
    if (chosen) {
        chosen->setChecked(true);
        chosen->setFocus();
        _manualSettings->setVisible(chosen == _manualProxyRadioButton);
    }
    validateProxySettings();
}

void WizardProxySettingsDialog::checkEmptyProxyHost()
{
    ProxyChecks::markIfEmpty(_hostLineEdit, _hostLineEdit->isEnabled());
}

void WizardProxySettingsDialog::checkEmptyProxyCredentials()
{
    const bool needed = _authRequiredcheckBox->isChecked();
    ProxyChecks::markIfEmpty(_userLineEdit, needed);
    ProxyChecks::markIfEmpty(_passwordLineEdit, needed);
}

void WizardProxySettingsDialog::checkAccountLocalhost()
{
    _labelLocalhost->setVisible(_manualProxyRadioButton->isChecked() && ProxyChecks::isLocalhost(_serverUrl));
}

void WizardProxySettingsDialog::validateProxySettings()
{
    checkEmptyProxyHost();
    checkEmptyProxyCredentials();
    checkAccountLocalhost();

    _proxySettings.user = _userLineEdit->text();
    _proxySettings.password = _passwordLineEdit->text();
    _proxySettings.host = _hostLineEdit->text();
    _proxySettings.port = _portSpinBox->value();
    _proxySettings.authRequirement = _authRequiredcheckBox->isChecked() ? 0 : 1;

    _proxySettings.proxyType = 2;
    _settingsComplete = false;
    if (_noProxyRadioButton->isChecked()) {
        _settingsComplete = true;
    } else if (_systemProxyRadioButton->isChecked()) {
        _settingsComplete = true;
        _proxySettings.proxyType = 0;
    } else if (_manualProxyRadioButton->isChecked()) {
        _proxySettings.proxyType = _typeComboBox->currentData().toInt();
        _settingsComplete = true;
        const bool missingCredentials = _authRequiredcheckBox->isChecked()
            && (_proxySettings.user.isEmpty() || _proxySettings.password.isEmpty());
        if (_proxySettings.host.isEmpty() || missingCredentials) {
            _settingsComplete = false;
            _proxySettings.proxyType = 2;
        }
    }
    _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(_settingsComplete);
}

void WizardProxySettingsDialog::settingsDone()
{
    Q_EMIT proxySettingsAccepted(_proxySettings);
    accept();
}

} // namespace FHX
