/*
 * Lets the user edit the proxy and the bandwidth limits of one account. The constructor builds the
 * form, fills it from the account and only then connects the saving slots, so that loading does
 * not write anything back. Proxy edits run through saveProxySettings, which stores real changes
 * and has the connection checked again only if the proxy in use became a different one. Bandwidth
 * edits run through saveBWLimitSettings, which stores both directions and passes them on to the
 * folder manager.
 */
#include "settings/networksettings.h"

#include "account/account.h"
#include "account/clientproxy.h"
#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "folders/folderman.h"
#include "widgets/guiutility.h"
#include "widgets/proxychecks.h"
#include "widgets/proxysettingsform.h"

#include "config/configfile.h"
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

#include <climits>

namespace FHX {

namespace {

    // Names a new widget or layout and hands it back with its own type, so that creating, naming
    // and assigning fit in one expression.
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
    // Creates the widgets that every later step of the constructor uses, so it has to run first.
    setupForm();
    // Takes back the filled background that setupForm switches on.
    setAutoFillBackground(false);

    // Connected before the load, unlike the saving slots, since it only shows or hides a label.
    connect(_proxyForm->manualProxyRadioButton, &QAbstractButton::toggled, this, &NetworkSettings::checkAccountLocalhost);

    loadProxySettings();

    // From here on edits are saved. Connecting these before loadProxySettings would save a
    // half-filled form while it is still being loaded.
    connect(_proxyForm->typeComboBox, &QComboBox::currentIndexChanged, this, &NetworkSettings::saveProxySettings);
    // buttonClicked comes only from the user's clicks. Code that picks a radio button with
    // setChecked has to call saveProxySettings itself, as showEvent does.
    connect(_proxyButtonGroup, &QButtonGroup::buttonClicked, this, &NetworkSettings::saveProxySettings);
    // The text fields save when editing finishes, on Return or when the focus leaves, so a
    // half-typed host is not stored. The mark for an empty host follows each keystroke instead,
    // through textChanged.
    connect(_proxyForm->hostLineEdit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(_proxyForm->userLineEdit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(_proxyForm->passwordLineEdit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(_proxyForm->portSpinBox, &QAbstractSpinBox::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(_proxyForm->authRequiredcheckBox, &QAbstractButton::toggled, this, &NetworkSettings::saveProxySettings);
    connect(_proxyForm->hostLineEdit, &QLineEdit::textChanged, this, &NetworkSettings::checkEmptyProxyHost);

    // Brings the empty-host mark and the localhost label in line with the loaded values, whichever
    // signals the load did or did not cause.
    checkEmptyProxyHost();
    checkAccountLocalhost();

    loadBWLimitSettings();
    // The toggled links made in setupForm fire only on a change. "Limit to" starts unticked, so
    // loading an account without a limit toggles nothing, and the amount would stay visible
    // without these four calls.
    _downloadSpinBox->setVisible(_downloadLimitRadioButton->isChecked());
    _downloadSpinBoxLabel->setVisible(_downloadLimitRadioButton->isChecked());
    _uploadSpinBox->setVisible(_uploadLimitRadioButton->isChecked());
    _uploadSpinBoxLabel->setVisible(_uploadLimitRadioButton->isChecked());

    // clicked rather than toggled: one choice toggles two buttons of a pair but clicks just one,
    // so it saves once.
    for (QRadioButton *button : {_uploadLimitRadioButton, _noUploadLimitRadioButton, _downloadLimitRadioButton, _noDownloadLimitRadioButton}) {
        connect(button, &QAbstractButton::clicked, this, &NetworkSettings::saveBWLimitSettings);
    }
    // Fires for each new value, so a limit takes effect while the user is still stepping through
    // the amounts.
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

    _proxyForm = new ProxySettingsForm(this);
    _proxyButtonGroup = new QButtonGroup(this);
    _proxyButtonGroup->setObjectName(QStringLiteral("proxyButtonGroup"));
    // The group makes the three choices exclusive and gives one signal for a click on any of them.
    for (QRadioButton *button : {_proxyForm->noProxyRadioButton, _proxyForm->systemProxyRadioButton, _proxyForm->manualProxyRadioButton}) {
        _proxyButtonGroup->addButton(button);
    }
    top->addWidget(_proxyForm, 0, 0);

    auto *bandwidth = named(new QHBoxLayout, "horizontalLayout_5");
    // Builds the box for one direction and fills the caller's member pointers through the
    // reference parameters. Download and upload therefore share one layout and differ only in
    // title, object names and members.
    const auto limitBox = [this, bandwidth](const QString &title, const char *boxName, const char *gridName, const char *rowName,
                              QRadioButton *&none, const char *noneName, QRadioButton *&limited, const char *limitedName,
                              QSpinBox *&spin, const char *spinName, QLabel *&unit, const char *unitName) {
        auto *box = named(new QGroupBox(title, this), boxName);
        box->setAlignment(Qt::AlignLeft);
        auto *grid = named(new QGridLayout(box), gridName);
        none = named(new QRadioButton(tr("No limit"), box), noneName);
        // Both radio buttons have the box as parent, so Qt unticks one when the other is ticked,
        // and each direction keeps its own pair.
        none->setChecked(true);
        grid->addWidget(none, 0, 0);
        limited = named(new QRadioButton(tr("Limit to"), box), limitedName);
        grid->addWidget(limited, 1, 0);
        auto *row = named(new QHBoxLayout, rowName);
        spin = named(new QSpinBox(box), spinName);
        // A stored amount above this is shown as 999999.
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
    // A limit of 0 would limit nothing while "Limit to" is ticked.
    _downloadSpinBox->setMinimum(1);
    // Starting amounts only; loadBWLimitSettings replaces both before the constructor ends.
    _downloadSpinBox->setValue(80);
    _uploadSpinBox->setMinimum(1);
    _uploadSpinBox->setValue(10);
    top->addLayout(bandwidth, 1, 0);
}

QSize NetworkSettings::sizeHint() const
{
    // The width is fixed at 720, while the height still comes from the layout.
    return {720, QWidget::sizeHint().height()};
}

void NetworkSettings::loadProxySettings()
{
    // When the theme forces the system proxy, the form shows that choice, is disabled as a whole,
    // and the account's own proxy values are not loaded into it.
    if (Theme::instance()->forceSystemNetworkProxy()) {
        _proxyForm->systemProxyRadioButton->setChecked(true);
        _proxyForm->setEnabled(false);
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
        _proxyForm->systemProxyRadioButton->setChecked(true);
        break;
    case QNetworkProxy::Socks5Proxy:
    case QNetworkProxy::HttpProxy:
        // The entry is found by the proxy type it carries as data, not by position, and
        // saveProxySettings reads the type back the same way. The order of the entries can change,
        // but their data has to stay the type value.
        _proxyForm->typeComboBox->setCurrentIndex(_proxyForm->typeComboBox->findData(type));
        _proxyForm->manualProxyRadioButton->setChecked(true);
        break;
    case QNetworkProxy::NoProxy:
        _proxyForm->noProxyRadioButton->setChecked(true);
        break;
    // A type the form has no choice for leaves the radio buttons as they are.
    default:
        break;
    }

    _proxyForm->hostLineEdit->setText(host);
    // A port of 0 is shown as 8080, while 3128 stays 3128. Since the form then differs from the
    // account, the next save stores 8080.
    _proxyForm->portSpinBox->setValue(port == 0 ? 8080 : port);
    _proxyForm->authRequiredcheckBox->setChecked(needsAuth);
    _proxyForm->userLineEdit->setText(user);
    _proxyForm->passwordLineEdit->setText(password);
}

void NetworkSettings::loadBWLimitSettings()
{
    // The sync passes an amount of 0 on as "no limit", so a limit of 0 shows
    // as none. An account that holds no amount yet offers the usual one, so
    // that ticking "Limit to" never starts at a rate that stalls transfers.
    const auto load = [](Account::AccountNetworkTransferLimitSetting setting, unsigned int amount, int usualAmount,
                          QRadioButton *limited, QRadioButton *unlimited, QSpinBox *spinBox) {
        // An amount of 0 unticks the limit even if the setting says ManualLimit, and the box then
        // offers the usual amount. ManualLimit with 200 ticks "Limit to" and shows 200.
        const bool limits = setting >= Account::ManualLimit && amount > 0;
        limited->setChecked(limits);
        unlimited->setChecked(!limits);
        // The stored amount is unsigned: 3000000000 would not fit an int, so it is cut to INT_MAX
        // before the cast, and the spin box then cuts it to its own maximum.
        spinBox->setValue(amount > 0 ? static_cast<int>(qMin<unsigned int>(amount, INT_MAX)) : usualAmount);
    };
    // Supplies the usual amounts from the general configuration, used only where the account holds
    // none.
    const ConfigFile config;
    load(_account->downloadLimitSetting(), _account->downloadLimit(), config.downloadLimit(), _downloadLimitRadioButton,
        _noDownloadLimitRadioButton, _downloadSpinBox);
    load(_account->uploadLimitSetting(), _account->uploadLimit(), config.uploadLimit(), _uploadLimitRadioButton,
        _noUploadLimitRadioButton, _uploadSpinBox);
}

void NetworkSettings::saveProxySettings()
{
    checkEmptyProxyHost();

    // All fields are read, whichever proxy choice is ticked, so the host and login typed earlier
    // are kept when the user switches to no proxy or the system proxy.
    const QString user = _proxyForm->userLineEdit->text();
    const QString password = _proxyForm->passwordLineEdit->text();
    const QString host = _proxyForm->hostLineEdit->text();
    const int port = _proxyForm->portSpinBox->value();
    const bool needsAuth = _proxyForm->authRequiredcheckBox->isChecked();

    // The choice is stored as the page shows it, a proxy given by hand
    // without its host too: the connections go direct until it has one.
    QNetworkProxy::ProxyType type = QNetworkProxy::NoProxy;
    if (_proxyForm->noProxyRadioButton->isChecked()) {
        type = QNetworkProxy::NoProxy;
    } else if (_proxyForm->systemProxyRadioButton->isChecked()) {
        type = QNetworkProxy::DefaultProxy;
    } else if (_proxyForm->manualProxyRadioButton->isChecked()) {
        // The data of the chosen entry is the QNetworkProxy type itself, as loadProxySettings
        // relies on.
        type = static_cast<QNetworkProxy::ProxyType>(_proxyForm->typeComboBox->currentData().toInt());
    }

    if (!_account) {
        return;
    }
    // What the account's connections go through: its kind, and for a proxy
    // given by hand where it is and who logs in to it; nothing for a server
    // on this machine.
    const auto proxyInUse = [this] {
        const QNetworkProxy::ProxyType inUse = ClientProxy::typeInUse(_account->proxyType(), _account->proxyHostName());
        if (inUse == QNetworkProxy::NoProxy || inUse == QNetworkProxy::DefaultProxy) {
            return ClientProxy::proxyForServer(QNetworkProxy(inUse), _account->url());
        }
        QNetworkProxy proxy(inUse, _account->proxyHostName(), static_cast<quint16>(_account->proxyPort()));
        // User and password count only if the proxy asks for a login. Editing them while that box
        // is unticked is stored but does not make the proxy in use a different one.
        if (_account->proxyNeedsAuth()) {
            proxy.setUser(_account->proxyUser());
            proxy.setPassword(_account->proxyPassword());
        }
        return ClientProxy::proxyForServer(proxy, _account->url());
    };
    // Fields also report the end of editing when the user merely tabs through them. Comparing all
    // six values keeps that from storing the account again.
    const bool unchanged = type == _account->proxyType() && host == _account->proxyHostName() && port == _account->proxyPort()
        && needsAuth == _account->proxyNeedsAuth() && user == _account->proxyUser() && password == _account->proxyPassword();
    if (unchanged) {
        return;
    }
    // Has to be taken before the next line overwrites the account's values.
    const QNetworkProxy before = proxyInUse();
    _account->setProxySettings(type, host, port, needsAuth, user, password);
    AccountManager *manager = AccountManager::instance();
    // An account without a state in the manager skips the connection check but is still saved
    // below.
    const AccountStatePtr accountState = manager->accountFromUserId(_account->userIdAtHostWithPort());
    // Only a change of what the connections go through checks the connection
    // again: a restart would take the folder list away and back under the
    // user's pointer for nothing.
    if (accountState && proxyInUse() != before) {
        // Connected or not, the account checks its connection again through the new proxy.
        accountState->freshConnectionAttempt();
    }
    manager->saveAccount(_account);
}

void NetworkSettings::saveBWLimitSettings()
{
    // The amounts are stored for both directions even when no limit is chosen, so the number is
    // still there when the user ticks "Limit to" again.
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
    // Runs after the account holds the new values. Without a folder manager the limits are only
    // stored.
    if (FolderMan *folderMan = FolderMan::instance()) {
        folderMan->reapplyNetworkLimits(_account);
    }
}

void NetworkSettings::checkEmptyProxyHost()
{
    // The field's enabled state goes along as the second argument, since a host field the user
    // cannot edit is a different case from one left empty.
    ProxyChecks::markIfEmpty(_proxyForm->hostLineEdit, _proxyForm->hostLineEdit->isEnabled());
}

void NetworkSettings::checkAccountLocalhost()
{
    bool visible = false;
    // The label concerns a proxy given by hand, so with the other choices the accounts are not
    // looked at. Otherwise one account with a server on this machine is enough, and it need not be
    // the account of this page.
    if (_proxyForm->manualProxyRadioButton->isChecked()) {
        // The manager's list may hold empty entries.
        for (const AccountStatePtr &accountState : AccountManager::instance()->accounts()) {
            if (accountState && accountState->account() && ProxyChecks::isLocalhost(accountState->account()->url())) {
                visible = true;
                break;
            }
        }
    }
    _proxyForm->labelLocalhost->setVisible(visible);
}

void NetworkSettings::showEvent(QShowEvent *event)
{
    // A spontaneous show comes from the window system, for example when a minimised window
    // returns, and must not change a choice the user is still working on. On a show by the
    // program, a manual proxy that was left without a host falls back to no proxy.
    if (!event->spontaneous() && _proxyForm->manualProxyRadioButton->isChecked() && _proxyForm->hostLineEdit->text().isEmpty()) {
        _proxyForm->noProxyRadioButton->setChecked(true);
        checkEmptyProxyHost();
        // setChecked does not emit buttonClicked, so the fallback has to be saved by hand.
        saveProxySettings();
    }
    // Accounts may have come or gone while the page was hidden.
    checkAccountLocalhost();
    QWidget::showEvent(event);
}

} // namespace FHX
