#include "settings/networksettings.h"

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "folders/folderman.h"
#include "widgets/guiutility.h"
#include "widgets/proxychecks.h"

#include "config/theme.h"

#include <QtGui/QShowEvent>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QVBoxLayout>

namespace FHX {

namespace {

    template<typename W>
    W *named(W *widget, const char *name)
    {
        widget->setObjectName(QLatin1String(name));
        return widget;
    }

    QSpacerItem *horizontalSpacer()
    {
        return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    }

} // namespace

NetworkSettings::NetworkSettings(const AccountPtr &account, QWidget *parent)
    : QWidget(parent)
    , _account(account)
{
    setupForm();
    setAutoFillBackground(false);

    _manualSettings->setVisible(_manualProxyRadioButton->isChecked());
    _proxyGroupBox->setVisible(true);

    _hostLineEdit->setPlaceholderText(tr("Hostname of proxy server"));
    _userLineEdit->setPlaceholderText(tr("Username for proxy server"));
    _passwordLineEdit->setPlaceholderText(tr("Password for proxy server"));
    for (QLineEdit *edit : {_hostLineEdit, _userLineEdit, _passwordLineEdit}) {
        Utility::fitPlaceholderText(edit);
    }

    _typeComboBox->addItem(tr("HTTP(S) proxy"), QNetworkProxy::HttpProxy);
    _typeComboBox->addItem(tr("SOCKS5 proxy"), QNetworkProxy::Socks5Proxy);

    _authRequiredcheckBox->setEnabled(true);
    _userLineEdit->setEnabled(true);
    _passwordLineEdit->setEnabled(true);
    _authWidgets->setEnabled(_authRequiredcheckBox->isChecked());
    connect(_authRequiredcheckBox, &QAbstractButton::toggled, _authWidgets, &QWidget::setEnabled);

    connect(_manualProxyRadioButton, &QAbstractButton::toggled, _manualSettings, &QWidget::setVisible);
    connect(_manualProxyRadioButton, &QAbstractButton::toggled, this, &NetworkSettings::checkAccountLocalhost);

    loadProxySettings();

    connect(_typeComboBox, &QComboBox::currentIndexChanged, this, &NetworkSettings::saveProxySettings);
    connect(_proxyButtonGroup, &QButtonGroup::buttonClicked, this, &NetworkSettings::saveProxySettings);
    connect(_hostLineEdit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(_userLineEdit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(_passwordLineEdit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(_portSpinBox, &QAbstractSpinBox::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(_authRequiredcheckBox, &QAbstractButton::toggled, this, &NetworkSettings::saveProxySettings);
    connect(_hostLineEdit, &QLineEdit::textChanged, this, &NetworkSettings::checkEmptyProxyHost);

    checkEmptyProxyHost();
    checkAccountLocalhost();

    loadBWLimitSettings();
    _downloadSpinBox->setVisible(_downloadLimitRadioButton->isChecked());
    _downloadSpinBoxLabel->setVisible(_downloadLimitRadioButton->isChecked());
    _uploadSpinBox->setVisible(_uploadLimitRadioButton->isChecked());
    _uploadSpinBoxLabel->setVisible(_uploadLimitRadioButton->isChecked());

    for (QRadioButton *button : {_uploadLimitRadioButton, _noUploadLimitRadioButton, _downloadLimitRadioButton, _noDownloadLimitRadioButton}) {
        connect(button, &QAbstractButton::clicked, this, &NetworkSettings::saveBWLimitSettings);
    }
    connect(_downloadSpinBox, &QSpinBox::valueChanged, this, &NetworkSettings::saveBWLimitSettings);
    connect(_uploadSpinBox, &QSpinBox::valueChanged, this, &NetworkSettings::saveBWLimitSettings);
}

NetworkSettings::~NetworkSettings() = default;

void NetworkSettings::setupForm()
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("FHX__NetworkSettings"));
    }
    resize(524, 527);
    setWindowTitle(QStringLiteral("Form"));
    setAutoFillBackground(true);

    auto *top = named(new QGridLayout(this), "gridLayout_3");

    _proxyGroupBox = named(new QGroupBox(tr("Proxy Settings"), this), "proxyGroupBox");
    auto *proxy = named(new QGridLayout(_proxyGroupBox), "gridLayout");
    _noProxyRadioButton = named(new QRadioButton(tr("No proxy"), _proxyGroupBox), "noProxyRadioButton");
    _noProxyRadioButton->setChecked(true);
    proxy->addWidget(_noProxyRadioButton, 0, 0);
    _systemProxyRadioButton = named(new QRadioButton(tr("Use system proxy"), _proxyGroupBox), "systemProxyRadioButton");
    proxy->addWidget(_systemProxyRadioButton, 1, 0);
    _manualProxyRadioButton = named(new QRadioButton(tr("Manually specify proxy"), _proxyGroupBox), "manualProxyRadioButton");
    proxy->addWidget(_manualProxyRadioButton, 2, 0);
    _proxyButtonGroup = new QButtonGroup(this);
    _proxyButtonGroup->setObjectName(QStringLiteral("proxyButtonGroup"));
    for (QRadioButton *button : {_noProxyRadioButton, _systemProxyRadioButton, _manualProxyRadioButton}) {
        _proxyButtonGroup->addButton(button);
    }

    auto *manualRow = named(new QHBoxLayout, "horizontalLayout_7");
    _manualSettings = named(new QWidget(_proxyGroupBox), "manualSettings");
    manualRow->addWidget(_manualSettings);
    manualRow->addItem(horizontalSpacer());
    proxy->addLayout(manualRow, 3, 0);

    auto *manual = named(new QVBoxLayout(_manualSettings), "verticalLayout");
    auto *typeRow = named(new QHBoxLayout, "horizontalLayout_8");
    _typeComboBox = named(new QComboBox(_manualSettings), "typeComboBox");
    typeRow->addWidget(_typeComboBox);
    typeRow->addItem(horizontalSpacer());
    manual->addLayout(typeRow);

    auto *hostRow = named(new QHBoxLayout, "horizontalLayout");
    hostRow->addWidget(named(new QLabel(tr("Host"), _manualSettings), "hostLabel"));
    _hostLineEdit = named(new QLineEdit(_manualSettings), "hostLineEdit");
    hostRow->addWidget(_hostLineEdit, 1);
    hostRow->addWidget(named(new QLabel(QStringLiteral(":"), _manualSettings), "label"));
    _portSpinBox = named(new QSpinBox(_manualSettings), "portSpinBox");
    _portSpinBox->setRange(1, 65535);
    _portSpinBox->setValue(8080);
    hostRow->addWidget(_portSpinBox);
    manual->addLayout(hostRow);

    _authRequiredcheckBox = named(new QCheckBox(tr("Proxy server requires authentication"), _manualSettings), "authRequiredcheckBox");
    _authRequiredcheckBox->setEnabled(false);
    manual->addWidget(_authRequiredcheckBox);

    _authWidgets = named(new QWidget(_manualSettings), "authWidgets");
    auto *auth = named(new QHBoxLayout(_authWidgets), "horizontalLayout_2");
    auth->setContentsMargins(0, 0, 0, 0);
    _userLineEdit = named(new QLineEdit(_authWidgets), "userLineEdit");
    _userLineEdit->setEnabled(false);
    auth->addWidget(_userLineEdit);
    _passwordLineEdit = named(new QLineEdit(_authWidgets), "passwordLineEdit");
    _passwordLineEdit->setEchoMode(QLineEdit::Password);
    _passwordLineEdit->setEnabled(false);
    auth->addWidget(_passwordLineEdit);
    manual->addWidget(_authWidgets);

    _labelLocalhost = named(new QLabel(tr("Note: proxy settings have no effects for accounts on localhost"), _manualSettings), "labelLocalhost");
    manual->addWidget(_labelLocalhost);
    top->addWidget(_proxyGroupBox, 0, 0);

    auto *bandwidth = named(new QHBoxLayout, "horizontalLayout_5");
    const auto limitBox = [this, bandwidth](const QString &title, const char *boxName, const char *gridName, const char *rowName,
                              QRadioButton *&none, const char *noneName, QRadioButton *&limited, const char *limitedName,
                              QSpinBox *&spin, const char *spinName, QLabel *&unit, const char *unitName) {
        auto *box = named(new QGroupBox(title, this), boxName);
        box->setAlignment(Qt::AlignLeft);
        auto *grid = named(new QGridLayout(box), gridName);
        none = named(new QRadioButton(tr("No limit"), box), noneName);
        none->setChecked(true);
        grid->addWidget(none, 0, 0);
        limited = named(new QRadioButton(tr("Limit to"), box), limitedName);
        grid->addWidget(limited, 1, 0);
        auto *row = named(new QHBoxLayout, rowName);
        spin = named(new QSpinBox(box), spinName);
        spin->setMaximum(999999);
        row->addWidget(spin);
        unit = named(new QLabel(tr("KBytes/s"), box), unitName);
        row->addWidget(unit);
        row->addItem(horizontalSpacer());
        grid->addLayout(row, 2, 0);
        bandwidth->addWidget(box);
        // The form's own link: the amount shows only while a limit is chosen.
        QSpinBox *spinBox = spin;
        QLabel *unitLabel = unit;
        connect(limited, &QAbstractButton::toggled, spinBox, &QWidget::setVisible);
        connect(limited, &QAbstractButton::toggled, unitLabel, &QWidget::setVisible);
        return box;
    };
    limitBox(tr("Download Bandwidth"), "downloadBox", "gridLayout_2", "horizontalLayout_3", _noDownloadLimitRadioButton,
        "noDownloadLimitRadioButton", _downloadLimitRadioButton, "downloadLimitRadioButton", _downloadSpinBox, "downloadSpinBox",
        _downloadSpinBoxLabel, "downloadSpinBoxLabel");
    auto *uploadBox = limitBox(tr("Upload Bandwidth"), "uploadBox", "gridLayout_4", "horizontalLayout_4", _noUploadLimitRadioButton,
        "noUploadLimitRadioButton", _uploadLimitRadioButton, "uploadLimitRadioButton", _uploadSpinBox, "uploadSpinBox",
        _uploadSpinBoxLabel, "uploadSpinBoxLabel");
    uploadBox->setFlat(false);
    _downloadSpinBox->setMinimum(0);
    _downloadSpinBox->setValue(80);
    _uploadSpinBox->setMinimum(1);
    _uploadSpinBox->setValue(10);
    top->addLayout(bandwidth, 1, 0);
}

QSize NetworkSettings::sizeHint() const
{
    return {720, QWidget::sizeHint().height()};
}

void NetworkSettings::loadProxySettings()
{
    if (Theme::instance()->forceSystemNetworkProxy()) {
        _systemProxyRadioButton->setChecked(true);
        _proxyGroupBox->setEnabled(false);
        return;
    }

    const QNetworkProxy::ProxyType type = _account->proxyType();
    const int port = _account->proxyPort();
    const QString host = _account->proxyHostName();
    const bool needsAuth = _account->proxyNeedsAuth();
    const QString user = _account->proxyUser();
    const QString password = _account->proxyPassword();

    switch (type) {
    case QNetworkProxy::DefaultProxy:
        _systemProxyRadioButton->setChecked(true);
        break;
    case QNetworkProxy::Socks5Proxy:
    case QNetworkProxy::HttpProxy:
        _typeComboBox->setCurrentIndex(_typeComboBox->findData(type));
        _manualProxyRadioButton->setChecked(true);
        break;
    case QNetworkProxy::NoProxy:
        _noProxyRadioButton->setChecked(true);
        break;
    default:
        break;
    }

    _hostLineEdit->setText(host);
    _portSpinBox->setValue(port == 0 ? 8080 : port);
    _authRequiredcheckBox->setChecked(needsAuth);
    _userLineEdit->setText(user);
    _passwordLineEdit->setText(password);
}

void NetworkSettings::loadBWLimitSettings()
{
    _downloadLimitRadioButton->setChecked(_account->downloadLimitSetting() >= Account::ManualLimit);
    _noDownloadLimitRadioButton->setChecked(_account->downloadLimitSetting() < Account::ManualLimit);
    _uploadLimitRadioButton->setChecked(_account->uploadLimitSetting() >= Account::ManualLimit);
    _noUploadLimitRadioButton->setChecked(_account->uploadLimitSetting() < Account::ManualLimit);
    _downloadSpinBox->setValue(static_cast<int>(_account->downloadLimit()));
    _uploadSpinBox->setValue(static_cast<int>(_account->uploadLimit()));
}

void NetworkSettings::saveProxySettings()
{
    checkEmptyProxyHost();

    const QString user = _userLineEdit->text();
    const QString password = _passwordLineEdit->text();
    const QString host = _hostLineEdit->text();
    const int port = _portSpinBox->value();
    const bool needsAuth = _authRequiredcheckBox->isChecked();

    QNetworkProxy::ProxyType type = QNetworkProxy::NoProxy;
    if (_noProxyRadioButton->isChecked()) {
        type = QNetworkProxy::NoProxy;
    } else if (_systemProxyRadioButton->isChecked()) {
        type = QNetworkProxy::DefaultProxy;
    } else if (_manualProxyRadioButton->isChecked()) {
        // A manual proxy without a host is no proxy.
        type = host.isEmpty() ? QNetworkProxy::NoProxy : static_cast<QNetworkProxy::ProxyType>(_typeComboBox->currentData().toInt());
    }

    if (!_account) {
        return;
    }
    _account->setProxySettings(type, host, port, needsAuth, user, password);
    AccountManager *manager = AccountManager::instance();
    if (const AccountStatePtr accountState = manager->accountFromUserId(_account->userIdAtHostWithPort())) {
        // Connected or not, the account checks its connection again through the new proxy.
        accountState->freshConnectionAttempt();
    }
    manager->saveAccount(_account);
}

void NetworkSettings::saveBWLimitSettings()
{
    const int downloadLimit = _downloadSpinBox->value();
    const int uploadLimit = _uploadSpinBox->value();
    const auto downloadSetting = _downloadLimitRadioButton->isChecked() ? Account::ManualLimit : Account::NoLimit;
    const auto uploadSetting = _uploadLimitRadioButton->isChecked() ? Account::ManualLimit : Account::NoLimit;

    if (_account) {
        _account->setDownloadLimitSetting(downloadSetting);
        _account->setDownloadLimit(static_cast<unsigned int>(downloadLimit));
        _account->setUploadLimitSetting(uploadSetting);
        _account->setUploadLimit(static_cast<unsigned int>(uploadLimit));
        AccountManager::instance()->saveAccount(_account);
    }
    if (FolderMan *folderMan = FolderMan::instance()) {
        folderMan->reapplyNetworkLimits(_account);
    }
}

void NetworkSettings::checkEmptyProxyHost()
{
    ProxyChecks::markIfEmpty(_hostLineEdit, _hostLineEdit->isEnabled());
}

void NetworkSettings::checkAccountLocalhost()
{
    bool visible = false;
    if (_manualProxyRadioButton->isChecked()) {
        // The manager's list may hold empty entries.
        for (const AccountStatePtr &accountState : AccountManager::instance()->accounts()) {
            if (accountState && accountState->account() && ProxyChecks::isLocalhost(accountState->account()->url())) {
                visible = true;
                break;
            }
        }
    }
    _labelLocalhost->setVisible(visible);
}

void NetworkSettings::showEvent(QShowEvent *event)
{
    if (!event->spontaneous() && _manualProxyRadioButton->isChecked() && _hostLineEdit->text().isEmpty()) {
        _noProxyRadioButton->setChecked(true);
        checkEmptyProxyHost();
        saveProxySettings();
    }
    checkAccountLocalhost();
    QWidget::showEvent(event);
}

} // namespace FHX
