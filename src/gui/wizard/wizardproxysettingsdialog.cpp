/*
 * Lets the user edit the proxy settings during account set-up. Nearly all the work meets in
 * validateProxySettings(): the form's change signals and applySettings() lead there, and it marks
 * empty fields, rebuilds _proxySettings from the widgets and decides whether Ok is enabled. The
 * form is therefore the source of the result, and _proxySettings follows it. On Ok, settingsDone()
 * emits that copy and closes the dialog; Cancel closes it without the signal.
 */
#include "wizard/wizardproxysettingsdialog.h"

#include "widgets/guiutility.h"
#include "widgets/proxychecks.h"
#include "widgets/proxysettingsform.h"

#include <QtCore/QLoggingCategory>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSpinBox>

namespace FHX {

Q_LOGGING_CATEGORY(lcWizardProxySettings, "stratovel.gui.wizard.proxysettings", QtInfoMsg)

WizardProxySettingsDialog::WizardProxySettingsDialog(const QUrl &serverUrl, const WizardProxySettings &settings, QWidget *parent)
    : QDialog(parent)
{
    // Registered so that proxySettingsAccepted() can carry the type through a queued connection.
    qRegisterMetaType<WizardProxySettings>();
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("ProxySettings"));
    }
    resize(481, 296);

    auto *layout = new QGridLayout(this);
    layout->setObjectName(QStringLiteral("gridLayout_3"));
    _proxyForm = new ProxySettingsForm(this);
    layout->addWidget(_proxyForm, 0, 0);

    _buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(_buttonBox, 1, 0);

    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Proxy Settings", "Dialog window title for proxy settings"));

    // Connected before the first values are filled in below, so the form's changes are followed
    // from the start. Buttons, type, login box, texts and port all lead to the same slot because
    // each can change the result.
    for (QRadioButton *button : {_proxyForm->noProxyRadioButton, _proxyForm->systemProxyRadioButton, _proxyForm->manualProxyRadioButton}) {
        connect(button, &QAbstractButton::toggled, this, &WizardProxySettingsDialog::validateProxySettings);
    }
    connect(_proxyForm->typeComboBox, &QComboBox::currentIndexChanged, this, &WizardProxySettingsDialog::validateProxySettings);
    connect(_proxyForm->authRequiredcheckBox, &QAbstractButton::toggled, this, &WizardProxySettingsDialog::validateProxySettings);
    for (QLineEdit *field : {_proxyForm->hostLineEdit, _proxyForm->userLineEdit, _proxyForm->passwordLineEdit}) {
        connect(field, &QLineEdit::textChanged, this, &WizardProxySettingsDialog::validateProxySettings);
    }
    connect(_proxyForm->portSpinBox, &QSpinBox::valueChanged, this, &WizardProxySettingsDialog::validateProxySettings);
    connect(_buttonBox, &QDialogButtonBox::accepted, this, &WizardProxySettingsDialog::settingsDone);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // An address equal to the initial _serverUrl returns early here, but applySettings() ends in a
    // validation that checks for localhost anyway.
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
    // _proxySettings follows the user's edits, so this compares with the latest state and not with
    // what was last passed in. Equal settings leave the texts and the focus alone.
    if (settings == _proxySettings) {
        return;
    }
    applySettings(settings);
}

void WizardProxySettingsDialog::applySettings(const WizardProxySettings &settings)
{
    _proxySettings = settings;
    // Empty values are skipped: a field keeps its present text when the new settings have none for
    // it.
    if (!settings.user.isEmpty()) {
        _proxyForm->userLineEdit->setText(settings.user);
    }
    if (!settings.password.isEmpty()) {
        _proxyForm->passwordLineEdit->setText(settings.password);
    }
    if (!settings.host.isEmpty()) {
        _proxyForm->hostLineEdit->setText(settings.host);
    }
    // Only 1 means that no login is needed; any other number ticks the box. The validation writes
    // back just 0 or 1, so a 2 given here comes out as 0.
    _proxyForm->authRequiredcheckBox->setChecked(settings.authRequirement != 1);

    QRadioButton *chosen = nullptr;
    // 1 and 3 both select the manual button. A number outside 0 to 3 leaves the selection, the
    // focus and the manual section as they were.
    switch (settings.proxyType) {
    case 0:
        chosen = _proxyForm->systemProxyRadioButton;
        break;
    case 2:
        chosen = _proxyForm->noProxyRadioButton;
        break;
    case 1:
    case 3:
        chosen = _proxyForm->manualProxyRadioButton;
        break;
    default:
        break;
    }
    if (chosen) {
        chosen->setChecked(true);
        chosen->setFocus();
        _proxyForm->manualSettings->setVisible(chosen == _proxyForm->manualProxyRadioButton);
    }
    // Called directly as well, because widgets that already had these values emit no change
    // signal.
    validateProxySettings();
}

void WizardProxySettingsDialog::checkEmptyProxyHost()
{
    // A disabled host field is not marked, as nothing is expected in it.
    ProxyChecks::markIfEmpty(_proxyForm->hostLineEdit, _proxyForm->hostLineEdit->isEnabled());
}

void WizardProxySettingsDialog::checkEmptyProxyCredentials()
{
    const bool needed = _proxyForm->authRequiredcheckBox->isChecked();
    ProxyChecks::markIfEmpty(_proxyForm->userLineEdit, needed);
    ProxyChecks::markIfEmpty(_proxyForm->passwordLineEdit, needed);
}

void WizardProxySettingsDialog::checkAccountLocalhost()
{
    // The localhost note depends on both the server address and the manual choice, so
    // setServerUrl() and each validation refresh it.
    _proxyForm->labelLocalhost->setVisible(_proxyForm->manualProxyRadioButton->isChecked() && ProxyChecks::isLocalhost(_serverUrl));
}

void WizardProxySettingsDialog::validateProxySettings()
{
    checkEmptyProxyHost();
    checkEmptyProxyCredentials();
    checkAccountLocalhost();

    _proxySettings.user = _proxyForm->userLineEdit->text();
    _proxySettings.password = _proxyForm->passwordLineEdit->text();
    _proxySettings.host = _proxyForm->hostLineEdit->text();
    _proxySettings.port = _proxyForm->portSpinBox->value();
    _proxySettings.authRequirement = _proxyForm->authRequiredcheckBox->isChecked() ? 0 : 1;

    // Starts from type 2, the value for no proxy, and from incomplete, so having no button checked
    // leaves Ok disabled.
    _proxySettings.proxyType = 2;
    _settingsComplete = false;
    if (_proxyForm->noProxyRadioButton->isChecked()) {
        _settingsComplete = true;
    } else if (_proxyForm->systemProxyRadioButton->isChecked()) {
        _settingsComplete = true;
        _proxySettings.proxyType = 0;
    } else if (_proxyForm->manualProxyRadioButton->isChecked()) {
        _proxySettings.proxyType = _proxyForm->typeComboBox->currentData().toInt();
        _settingsComplete = true;
        const bool missingCredentials = _proxyForm->authRequiredcheckBox->isChecked()
            && (_proxySettings.user.isEmpty() || _proxySettings.password.isEmpty());
        // Incomplete manual settings fall back to type 2. With a host and user entered, the login
        // box ticked and no password, the type from the list is dropped again and Ok is disabled;
        // the typed texts stay in _proxySettings.
        if (_proxySettings.host.isEmpty() || missingCredentials) {
            _settingsComplete = false;
            _proxySettings.proxyType = 2;
        }
    }
    // This is the gate for settingsDone(), which does no check of its own.
    _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(_settingsComplete);
}

void WizardProxySettingsDialog::settingsDone()
{
    // Emitted before accept(), so directly connected receivers have the settings by the time the
    // dialog closes.
    Q_EMIT proxySettingsAccepted(_proxySettings);
    accept();
}

} // namespace FHX
