/*
 * Asks for the server address, cleans it up and finds out how that server wants users to log in.
 * validatePage() returns false at first and emits determineAuthType; the answer comes through
 * setAuthType(), and the next validatePage() lets the wizard pass to the page nextId() picks. In
 * tenant mode a TenantAuthorizationCheck has to approve the address before that request.
 * _authTypeKnown, _checking and _lastAuthorizedUrl carry this state between calls, and a changed
 * address text resets the first. Failures go through setErrorString(), which can offer plain HTTP
 * or a client certificate for another try.
 */
#include "wizard/fernholdsetuppage.h"

#include "dialogs/addcertificatedialog.h"
#include "widgets/qprogressindicator.h"
#include "wizard/brandbannerwidget.h"
#include "wizard/fernholdconnectionmethoddialog.h"
#include "wizard/fernholdwizard.h"
#include "wizard/wizardpagestyle.h"

#include "account/account.h"
#include "account/networktenantresolver.h"
#include "account/tenantauthorizationcheck.h"
#include "account/wizardurlutils.h"
#include "config/theme.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>
#include <QtNetwork/QNetworkAccessManager>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpacerItem>

namespace FHX {

// The category logs from info level upward by default, so debug messages need to be switched on.
Q_LOGGING_CATEGORY(lcSetupPage, "stratovel.gui.wizard.setuppage", QtInfoMsg)

FernholdSetupPage::FernholdSetupPage(QObject *wizard)
    : QWizardPage()
    , _wizard(qobject_cast<FernholdWizard *>(wizard))
    , _progressIndicator(new QProgressIndicator(this))
{
    // Everything below works on widgets and layouts this call creates.
    buildForm();

    auto *banner = new BrandBannerWidget(this);
    // A banner replaces the logo label and goes above everything else. _brandBanner is set just in
    // this case, and customizeStyle() relies on that to choose which of the two gets the logo.
    if (banner->hasBanner()) {
        _brandBanner = banner;
        _logoLabel->hide();
        _verticalLayout2->insertWidget(0, _brandBanner);
    } else {
        delete banner;
    }

    Theme *theme = Theme::instance();
    if (theme->wizardUsesTenantSlug() && !theme->wizardServerAddressQuestion().isEmpty()) {
        _serverAddressDescriptionLabel->setText(theme->wizardServerAddressQuestion());
    } else {
        _serverAddressDescriptionLabel->setText(
            tr("The link to your %1 web interface when you open it in the browser.", "%1 will be replaced with the application name")
                .arg(theme->appNameGUI()));
    }

    // The theme decides between four forms: free input (with or without a tenant suffix), a fixed
    // list of servers, one fixed address, or a suggested address that can be edited.
    if (theme->overrideServerUrl().isEmpty()) {
        if (theme->wizardUsesTenantSlug()) {
            setupTenantField();
        } else {
            _comboBox->hide();
            _leUrl->setPlaceholderText(theme->wizardUrlHint());
        }
    } else if (theme->forceOverrideServerUrl() && theme->multipleOverrideServers()) {
        _leUrl->hide();
        // Expects a JSON array of objects with a name and a url. Text that does not parse gives an
        // empty array and so an empty list.
        const QJsonArray servers = QJsonDocument::fromJson(theme->overrideServerUrl().toUtf8()).array();
        for (const QJsonValue &server : servers) {
            const QJsonObject object = server.toObject();
            // The name is what the user sees; the address travels as item data, where
            // currentServerUrl() and isComplete() read it.
            _comboBox->addItem(QIcon(), object.value(QLatin1String("name")).toString(), object.value(QLatin1String("url")).toString());
        }
    } else if (theme->forceOverrideServerUrl()) {
        _comboBox->hide();
        _leUrl->setEnabled(false);
    } else {
        _comboBox->hide();
    }

    // Other pages read the address under this name. isComplete() is overridden below, so that
    // method decides about Next rather than the mandatory star.
    registerField(QStringLiteral("FHUrl*"), _leUrl);

    QSizePolicy spinnerPolicy = _progressIndicator->sizePolicy();
    // The hidden spinner keeps its space, so the form does not jump when a check starts or ends.
    spinnerPolicy.setRetainSizeWhenHidden(true);
    _progressIndicator->setSizePolicy(spinnerPolicy);
    _progressLayout->addWidget(_progressIndicator);
    stopSpinner();

    setupCustomization();
    // Called by hand to set up the dependent state, since the signal is connected just below and
    // has reported nothing yet.
    slotUrlChanged(QString());

    connect(_leUrl, &QLineEdit::textChanged, this, &FernholdSetupPage::slotUrlChanged);
    connect(_leUrl, &QLineEdit::editingFinished, this, &FernholdSetupPage::slotUrlEditFinished);

    // One dialog serves the whole life of the page. Accepting it leads to
    // slotCertificateAccepted(), which retries with the certificate.
    _certificateDialog = new AddCertificateDialog(this);
    connect(_certificateDialog, &QDialog::accepted, this, &FernholdSetupPage::slotCertificateAccepted);
}

FernholdSetupPage::~FernholdSetupPage() = default;

bool FernholdSetupPage::eventFilter(QObject *watched, QEvent *event)
{
    // The wizard sizes the page before the hint knows its width; in the
    // narrow column it gets, the hint wraps into more lines than that size
    // has room for. Its height follows the width it is given.
    if (watched == _serverAddressDescriptionLabel && event->type() == QEvent::Resize) {
        const int needed = _serverAddressDescriptionLabel->heightForWidth(_serverAddressDescriptionLabel->width());
        // Raising the minimum height can cause another resize event. If the width is unchanged,
        // the second pass finds the height already equal and stops there. heightForWidth() gives
        // -1 when the height does not depend on the width, which the first test filters out.
        if (needed > 0 && needed != _serverAddressDescriptionLabel->minimumHeight()) {
            _serverAddressDescriptionLabel->setMinimumHeight(needed);
        }
    }
    return QWizardPage::eventFilter(watched, event);
}

void FernholdSetupPage::buildForm()
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("FernholdSetupPage"));
    }
    // The context is spelled out without the FHX namespace, so these strings are looked up in a
    // different place from those that use tr().
    setWindowTitle(QCoreApplication::translate("FernholdSetupPage", "Form"));
    resize(556, 489);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setAutoFillBackground(false);

    const auto named = [](QLayout *layout, const char *name) {
        layout->setObjectName(QString::fromLatin1(name));
        return layout;
    };
    // A pair of these, one on each side, keeps a widget centered as the page grows.
    const auto expandingH = [](int width = 40) { return new QSpacerItem(width, 0, QSizePolicy::Expanding, QSizePolicy::Minimum); };

    _verticalLayout2 = new QVBoxLayout(this);
    named(_verticalLayout2, "verticalLayout_2");

    _topLabel = new QLabel(QStringLiteral("TextLabel"), this);
    _topLabel->setObjectName(QStringLiteral("topLabel"));

    _logoLabel = new QLabel(QCoreApplication::translate("FernholdSetupPage", "Logo"), this);
    _logoLabel->setObjectName(QStringLiteral("logoLabel"));
    auto *horizontalLayout4 = new QHBoxLayout;
    named(horizontalLayout4, "horizontalLayout_4");
    // A margin of -1 counts as unset, so that side falls back on the layout's default.
    horizontalLayout4->setContentsMargins(-1, 0, -1, -1);
    horizontalLayout4->addItem(expandingH());
    horizontalLayout4->addWidget(_logoLabel);
    horizontalLayout4->addItem(expandingH());

    auto *login = new QWidget(this);
    login->setObjectName(QStringLiteral("login"));
    login->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    login->setMinimumSize(0, 80);

    auto *horizontalLayout2 = new QHBoxLayout(login);
    named(horizontalLayout2, "horizontalLayout_2");
    auto *serverBox = new QHBoxLayout;
    named(serverBox, "serverBox");
    serverBox->setSpacing(0);
    horizontalLayout2->addLayout(serverBox);
    auto *verticalLayout = new QVBoxLayout;
    named(verticalLayout, "verticalLayout");
    verticalLayout->setSpacing(6);
    serverBox->addLayout(verticalLayout);

    _serverAddressLabel = new QLabel(QCoreApplication::translate("FernholdSetupPage", "Server address"), login);
    _serverAddressLabel->setObjectName(QStringLiteral("serverAddressLabel"));
    QFont labelFont = _serverAddressLabel->font();
    labelFont.setPointSize(12);
    labelFont.setWeight(QFont::Bold);
    _serverAddressLabel->setFont(labelFont);
    auto *horizontalLayout = new QHBoxLayout;
    named(horizontalLayout, "horizontalLayout");
    horizontalLayout->setContentsMargins(-1, 0, -1, -1);
    horizontalLayout->addItem(expandingH());
    horizontalLayout->addWidget(_serverAddressLabel);
    horizontalLayout->addItem(expandingH());

    _comboBox = new QComboBox(login);
    _comboBox->setObjectName(QStringLiteral("comboBox"));

    _leUrl = new QLineEdit(login);
    _leUrl->setObjectName(QStringLiteral("leUrl"));
    _leUrl->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    _leUrl->setMinimumWidth(200);
    _leUrl->setPlaceholderText(QCoreApplication::translate("FernholdSetupPage", "https://example.tessarine.com"));

    _serverAddressDescriptionLabel = new QLabel(login);
    _serverAddressDescriptionLabel->setObjectName(QStringLiteral("serverAddressDescriptionLabel"));
    _serverAddressDescriptionLabel->setAlignment(Qt::AlignCenter);
    _serverAddressDescriptionLabel->setWordWrap(true);
    // eventFilter() needs this to see the label's resize events and adjust its height.
    _serverAddressDescriptionLabel->installEventFilter(this);

    // Kept as a member because setupTenantField() later swaps the line edit in it for a row.
    _verticalLayout5 = new QVBoxLayout;
    named(_verticalLayout5, "verticalLayout_5");
    _verticalLayout5->setContentsMargins(-1, 8, 0, -1);
    _verticalLayout5->addWidget(_leUrl);
    _verticalLayout5->addWidget(_serverAddressDescriptionLabel);

    auto *horizontalLayout5 = new QHBoxLayout;
    named(horizontalLayout5, "horizontalLayout_5");
    horizontalLayout5->setContentsMargins(-1, 0, -1, -1);
    horizontalLayout5->addItem(expandingH(80));
    horizontalLayout5->addLayout(_verticalLayout5);
    horizontalLayout5->addItem(expandingH(80));

    _errorLabel = new QLabel(QStringLiteral("Error Label"), login);
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    _errorLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    _errorLabel->setTextFormat(Qt::RichText);
    _errorLabel->setOpenExternalLinks(true);

    // Stays empty here; the constructor adds the spinner.
    _progressLayout = new QHBoxLayout;
    named(_progressLayout, "progressLayout");

    verticalLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));
    verticalLayout->addLayout(horizontalLayout);
    verticalLayout->addWidget(_comboBox);
    verticalLayout->addLayout(horizontalLayout5);
    verticalLayout->addWidget(_errorLabel);
    verticalLayout->addLayout(_progressLayout);
    verticalLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));

    _bottomLabel = new QLabel(QStringLiteral("TextLabel"), this);
    _bottomLabel->setObjectName(QStringLiteral("bottomLabel"));
    auto *horizontalLayout3 = new QHBoxLayout;
    named(horizontalLayout3, "horizontalLayout_3");
    horizontalLayout3->setContentsMargins(-1, -1, -1, 0);

    _verticalLayout2->addWidget(_topLabel);
    _verticalLayout2->addItem(new QSpacerItem(20, 80, QSizePolicy::Minimum, QSizePolicy::Expanding));
    _verticalLayout2->addLayout(horizontalLayout4);
    _verticalLayout2->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));
    _verticalLayout2->addWidget(login);
    _verticalLayout2->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));
    _verticalLayout2->addWidget(_bottomLabel);
    _verticalLayout2->addLayout(horizontalLayout3);
}

// Turns the address field into a row with the line edit on the left and the fixed domain suffix on
// the right, so that a tenant name is enough.
void FernholdSetupPage::setupTenantField()
{
    Theme *theme = Theme::instance();
    _comboBox->hide();
    _leUrl->setPlaceholderText(theme->wizardUrlHint());
    _serverAddressLabel->setText(tr("Conectar ao %1", "titulo da pagina de conexao; %1 = nome do app").arg(theme->appNameGUI()));

    _tenantSuffixLabel = new QLabel(QStringLiteral(".%1").arg(theme->wizardTenantDomainSuffix()), this);
    _tenantSuffixLabel->setObjectName(QStringLiteral("tenantDomainSuffixLabel"));
    WizardPageStyle::dimHintLabel(_tenantSuffixLabel);

    // The position is taken before the line edit is removed, so the row lands in the same place.
    // buildForm() puts the edit at 0 and the description at 1, so the row goes in at 0 and stays
    // above the description.
    int index = _verticalLayout5->indexOf(_leUrl);
    if (index < 0) {
        index = 0;
    }
    // This takes the edit out of the layout without deleting it, so its text and its registration
    // as a field are unaffected.
    _verticalLayout5->removeWidget(_leUrl);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // With stretch 1 against 0, the line edit gets all the spare width.
    row->addWidget(_leUrl, 1);
    row->addWidget(_tenantSuffixLabel, 0, Qt::AlignVCenter);
    QSizePolicy suffixPolicy = _tenantSuffixLabel->sizePolicy();
    // Typing can hide and show the suffix, and without reserved space the line edit would change
    // width while the user types.
    suffixPolicy.setRetainSizeWhenHidden(true);
    _tenantSuffixLabel->setSizePolicy(suffixPolicy);
    _verticalLayout5->setSpacing(8);
    _verticalLayout5->insertLayout(index, row);

    updateTenantSuffixVisibility(_leUrl->text());
}

void FernholdSetupPage::updateTenantSuffixVisibility(const QString &text)
{
    // The label exists in tenant mode only. Empty input shows the suffix as a hint; other input
    // shows it as long as the suffix applies to that text.
    if (_tenantSuffixLabel) {
        _tenantSuffixLabel->setVisible(text.isEmpty() || WizardUrlUtils::tenantSuffixApplies(text));
    }
}

void FernholdSetupPage::setupCustomization()
{
    // The placeholder texts from buildForm() must not show when the theme has nothing to put
    // there.
    _topLabel->hide();
    _bottomLabel->hide();
    Theme *theme = Theme::instance();
    const QVariant topMedia = theme->customMedia(Theme::fHSetupTop);
    if (!topMedia.isNull()) {
        WizardPageStyle::showCustomMedia(topMedia, _topLabel);
    }
    WizardPageStyle::showCustomMedia(theme->customMedia(Theme::fHSetupBottom), _bottomLabel);
}

// Runs on entering the page and again on a style change, because the logo and the dimmed colors
// depend on the current palette.
void FernholdSetupPage::customizeStyle()
{
    const QPixmap logo = Theme::instance()->wizardApplicationLogo();
    if (_brandBanner) {
        _brandBanner->setLogo(logo);
    } else {
        _logoLabel->setPixmap(logo);
    }
    // Picked from the window background so that the spinner stands out on dark and light themes
    // alike.
    _progressIndicator->setColor(Theme::isDarkColor(palette().color(QPalette::Window)) ? Qt::white : Qt::black);
    WizardPageStyle::dimHintLabel(_serverAddressDescriptionLabel);
    if (_tenantSuffixLabel) {
        WizardPageStyle::dimHintLabel(_tenantSuffixLabel);
    }
}

void FernholdSetupPage::slotStyleChanged()
{
    customizeStyle();
}

bool FernholdSetupPage::serverListMode() const
{
    const Theme *theme = Theme::instance();
    return theme->multipleOverrideServers() && theme->forceOverrideServerUrl();
}

bool FernholdSetupPage::usesTenantSlug() const
{
    return Theme::instance()->wizardUsesTenantSlug();
}

// The one place that knows where the address comes from: the chosen list entry, the tenant name
// completed with the domain suffix, or the text as typed without surrounding blanks. Checks should
// compare values from here and not the raw field text.
QString FernholdSetupPage::currentServerUrl() const
{
    if (serverListMode()) {
        return _comboBox->currentData(Qt::UserRole).toString();
    }
    const QString text = _leUrl->text().simplified();
    if (usesTenantSlug()) {
        return WizardUrlUtils::normalizeTenantServerUrl(text, Theme::instance()->wizardTenantDomainSuffix());
    }
    return text;
}

void FernholdSetupPage::setFHUrl(const QString &url)
{
    if (_wizard) {
        _wizard->setRegistration(false);
    }
    if (url.isEmpty()) {
        _leUrl->clear();
    } else {
        // A text that differs from the present one runs slotUrlChanged(), so a known login type is
        // forgotten. Setting the same text emits no signal and leaves it in place.
        _leUrl->setText(url);
    }
}

// Receives the answer to determineAuthType. _checking stays true, and with it isComplete() false,
// until validatePage() runs again, so the caller has to move the wizard on.
void FernholdSetupPage::setAuthType(DetermineAuthTypeJob::AuthType type)
{
    _authTypeKnown = true;
    _authType = type;
    stopSpinner();
}

void FernholdSetupPage::slotUrlChanged(const QString &url)
{
    if (_wizard) {
        if (auto *nextButton = qobject_cast<QPushButton *>(_wizard->button(QWizard::NextButton))) {
            nextButton->setDefault(true);
        }
    }
    // The login type belongs to the address it was found for; with another address, validatePage()
    // must ask again.
    _authTypeKnown = false;

    // People paste what the browser shows; the server's address is what is
    // left without the script name or the WebDAV path.
    QString newUrl = url;
    if (url.endsWith(QLatin1String("index.php"))) {
        newUrl.chop(9);
    }
    if (_wizard && _wizard->account()) {
        QString webDavPath = _wizard->account()->davPath();
        if (url.endsWith(webDavPath)) {
            newUrl.chop(webDavPath.length());
        }
        if (webDavPath.endsWith(QLatin1Char('/'))) {
            webDavPath.chop(1);
            if (url.endsWith(webDavPath)) {
                newUrl.chop(webDavPath.length());
            }
        }
    }
    if (newUrl != url) {
        // This emits textChanged and enters the slot again with the shorter text. The nesting ends
        // when nothing is left to cut.
        _leUrl->setText(newUrl);
    }

    // Reads the field and not the argument, which is out of date if the text was cut above.
    updateTenantSuffixVisibility(_leUrl->text());
    setProxyButtonEnabled(!_leUrl->text().isEmpty());
}

void FernholdSetupPage::slotUrlEditFinished()
{
    if (usesTenantSlug()) {
        return;
    }
    const QString url = _leUrl->text().trimmed();
    if (!url.isEmpty() && QUrl(url, QUrl::TolerantMode).isRelative()) {
        _leUrl->setText(QStringLiteral("https://") + url);
    }
}

void FernholdSetupPage::initializePage()
{
    customizeStyle();
    WizardPageStyle::styleErrorLabel(_errorLabel);

    // Entering the page starts afresh, so a result or a check from an earlier visit does not
    // count.
    _authTypeKnown = false;
    _checking = false;

    if (_wizard) {
        if (auto *nextButton = qobject_cast<QPushButton *>(_wizard->button(QWizard::NextButton))) {
            nextButton->setDefault(true);
        }
    }
    _leUrl->setFocus(Qt::OtherFocusReason);

    const Theme *theme = Theme::instance();
    if (!theme->overrideServerUrl().isEmpty()) {
        if (theme->forceOverrideServerUrl() && !theme->multipleOverrideServers()) {
            // With a single forced server there is nothing to ask. As a commit page it cannot be
            // returned to with Back once the wizard has moved on, and the commit button is
            // labelled like Next so that the user sees no difference.
            setCommitPage(true);
            setButtonText(QWizard::CommitButton, tr("&Next >"));
            // Starts the check without a click. The result can be ignored: the login type was just
            // reset, so this call returns false and the wizard advances later.
            validatePage();
            setVisible(false);
        } else if (!theme->forceOverrideServerUrl() && _wizard) {
            // The suggested address is already usable, so the focus goes to the button that
            // accepts it.
            _wizard->button(QWizard::NextButton)->setFocus();
        }
    }

    setProxyButtonEnabled(false);
    connectProxyButton();
}

bool FernholdSetupPage::isComplete() const
{
    // Keeps Next disabled while a check runs, so a second one cannot be started by clicking.
    if (_checking) {
        return false;
    }
    // In list mode the chosen entry counts. In the other modes the combo box has no entries, its
    // data is empty and the text field decides.
    if (!_comboBox->currentData(Qt::UserRole).toString().isEmpty()) {
        return true;
    }
    if (usesTenantSlug()) {
        return !currentServerUrl().isEmpty();
    }
    return !_leUrl->text().isEmpty();
}

bool FernholdSetupPage::validatePage()
{
    // Second pass: the login type has arrived for the present address, so the wizard may go on.
    if (_authTypeKnown) {
        stopSpinner();
        _checking = false;
        Q_EMIT completeChanged();
        return true;
    }

    // The page can be validated without the field having lost the focus, for example for a forced
    // server, so the missing scheme is added here too.
    slotUrlEditFinished();
    const QString url = currentServerUrl();
    const QUrl parsed = QUrl::fromUserInput(url);

    if (!parsed.isValid() || parsed.host().isEmpty()) {
        setErrorString(tr("Server address does not seem to be valid"), false);
    } else if (!usesTenantSlug() || url == _lastAuthorizedUrl) {
        // Clears the old message. It also resets _checking and stops the spinner, so it has to
        // come before the lines that start them.
        setErrorString(QString(), false);
        _checking = true;
        startSpinner();
        Q_EMIT completeChanged();
        Q_EMIT determineAuthType(parsed, _proxySettings);
    } else {
        startTenantCheck();
    }
    // False in all three cases: the address was refused, or an answer is still to come and will
    // lead to another call.
    return false;
}

void FernholdSetupPage::startTenantCheck()
{
    // One check at a time; tenantDecided() clears the pointer and so allows the next.
    if (_tenantCheck) {
        return;
    }

    // Stays null when the theme names no valid resolver address, and the check is then started
    // without one.
    TenantResolver *resolver = nullptr;
    const QUrl resolverUrl(Theme::instance()->wizardTenantResolverUrl());
    if (!resolverUrl.isEmpty() && resolverUrl.isValid()) {
        QNetworkAccessManager *manager = nullptr;
        if (_wizard && _wizard->account()) {
            manager = _wizard->account()->networkAccessManager();
        } else {
            // The fallback manager is made once and belongs to the page, so repeated checks share
            // it.
            if (!_ownNetworkAccessManager) {
                _ownNetworkAccessManager = new QNetworkAccessManager(this);
            }
            manager = _ownNetworkAccessManager;
        }
        resolver = new NetworkTenantResolver(resolverUrl, manager);
    }

    _tenantCheck = new TenantAuthorizationCheck(Theme::instance()->wizardTenantDomainSuffix(), resolver, this);
    // Connected, and the waiting state set below, before start(), so that a decision given at once
    // would neither be missed nor overwritten.
    connect(_tenantCheck.data(), &TenantAuthorizationCheck::decided, this, &FernholdSetupPage::tenantDecided);

    _errorLabel->hide();
    _checking = true;
    startSpinner();
    Q_EMIT completeChanged();
    // The check gets the typed text and not the completed address; the address to use comes back
    // in the decision.
    _tenantCheck->start(_leUrl->text().simplified());
}

void FernholdSetupPage::tenantDecided(const TenantAuthorizationDecision &decision)
{
    if (_tenantCheck) {
        // This slot runs from a signal of that very object, so it must not be deleted until
        // control has returned to the event loop.
        _tenantCheck->deleteLater();
        _tenantCheck = nullptr;
    }

    if (!decision.authorized) {
        showError(decision.message);
        _checking = false;
        stopSpinner();
        Q_EMIT completeChanged();
        return;
    }

    // Writing the address runs slotUrlChanged(), so it is done only where the field does not
    // already lead to the same server.
    if (currentServerUrl() != decision.serverUrl) {
        _leUrl->setText(decision.serverUrl);
    }
    // Taken from currentServerUrl() and not from the decision, because validatePage() compares
    // with that same form. If the two differed in spelling, the validatePage() call below would
    // start the check over again.
    _lastAuthorizedUrl = currentServerUrl();
    _checking = false;
    stopSpinner();
    // The address now equals _lastAuthorizedUrl, so this call goes on to detect the login type.
    validatePage();
}

void FernholdSetupPage::connectProxyButton()
{
    if (!_wizard) {
        return;
    }
    // The button belongs to the wizard and this runs on each visit to the page. Without the
    // disconnect, connections would pile up and one click would call the slot several times.
    disconnect(_proxyButtonConnection);
    _proxyButtonConnection = connect(_wizard->button(QWizard::CustomButton3), &QAbstractButton::clicked, this, &FernholdSetupPage::slotSetProxySettings);
}

void FernholdSetupPage::setProxyButtonEnabled(bool enabled)
{
    if (_wizard) {
        _wizard->button(QWizard::CustomButton3)->setEnabled(enabled);
    }
}

void FernholdSetupPage::slotSetProxySettings()
{
    const QUrl serverUrl = QUrl::fromUserInput(_leUrl->text());
    // An existing dialog is brought up to date first, since the address may have changed and
    // unaccepted edits may remain in it.
    if (_proxyDialog) {
        _proxyDialog->setServerUrl(serverUrl);
        _proxyDialog->setProxySettings(_proxySettings);
    } else {
        _proxyDialog = new WizardProxySettingsDialog(serverUrl, _proxySettings, this);
        // The settings are taken over when the dialog is accepted, and go out with the next
        // determineAuthType.
        connect(_proxyDialog.data(), &WizardProxySettingsDialog::proxySettingsAccepted, this,
            [this](const WizardProxySettingsDialog::WizardProxySettings &settings) { _proxySettings = settings; });
    }
    // Unlike exec(), this returns at once; the result arrives through the connection above.
    _proxyDialog->open();
}

// Ends a check. An empty text clears the message; with an error, retryHTTPonly decides whether the
// dialog offers the plain HTTP button.
void FernholdSetupPage::setErrorString(const QString &error, bool retryHTTPonly)
{
    if (error.isEmpty()) {
        _errorLabel->setVisible(false);
    } else {
        QUrl url = QUrl::fromUserInput(currentServerUrl());
        // The choices in the dialog concern a failed secure connection, so for other schemes the
        // message alone is shown.
        if (url.scheme() == QLatin1String("https")) {
            FernholdConnectionMethodDialog dialog;
            dialog.setUrl(url);
            dialog.setHttpRetryEnabled(retryHTTPonly);
            const int result = dialog.exec();
            switch (result) {
            case FernholdConnectionMethodDialog::NoTls:
                // The changed text makes slotUrlChanged() forget the login type, and next() calls
                // validatePage(), which asks for the type again at the http address.
                url.setScheme(QStringLiteral("http"));
                _leUrl->setText(url.toString());
                if (_wizard) {
                    _wizard->next();
                }
                break;
            case FernholdConnectionMethodDialog::ClientSideTlsCertificate:
                // Shown without waiting; the retry follows from slotCertificateAccepted().
                _certificateDialog->show();
                break;
            // Going back and closing the dialog both leave the address in the field for the user
            // to edit.
            default:
                break;
            }
        }
        showError(error);
    }
    _checking = false;
    Q_EMIT completeChanged();
    stopSpinner();
}

void FernholdSetupPage::showError(const QString &error)
{
    // A forced server's page hides itself while it checks the address; the
    // reason it was refused must be seen.
    setVisible(true);
    _errorLabel->setVisible(true);
    _errorLabel->setText(error);
}

void FernholdSetupPage::startSpinner()
{
    _progressLayout->setEnabled(true);
    _progressIndicator->setVisible(true);
    _progressIndicator->startAnimation();
}

void FernholdSetupPage::stopSpinner()
{
    _progressLayout->setEnabled(false);
    _progressIndicator->setVisible(false);
    _progressIndicator->stopAnimation();
}

void FernholdSetupPage::slotCertificateAccepted()
{
    QFile certFile(_certificateDialog->certificateFilePath());
    if (!certFile.open(QIODevice::ReadOnly)) {
        qCWarning(lcSetupPage) << "Failed to open certificate file:" << _certificateDialog->certificateFilePath();
        return;
    }
    QByteArray certData = certFile.readAll();
    const QByteArray certPassword = _certificateDialog->certificatePassword().toLocal8Bit();

    // importPkcs12() reads from a device, and the buffer provides one over the bytes that are
    // stored in the wizard afterwards.
    QBuffer certDataBuffer(&certData);
    certDataBuffer.open(QIODevice::ReadOnly);
    QSslKey key;
    QSslCertificate certificate;
    QList<QSslCertificate> caCertificates;
    // The wizard is tested first, because there would be nowhere to put the key and certificates
    // without it; that case ends in the error branch too.
    if (_wizard && QSslCertificate::importPkcs12(&certDataBuffer, &key, &certificate, &caCertificates, certPassword)) {
        _wizard->setClientCertificate(key, certificate, caCertificates);
        // The raw bundle and its password are kept besides the parsed parts, because the login
        // page's credentials() passes them on.
        _wizard->certificateBundle = certData;
        _wizard->certificateBundlePassword = certPassword;
        // The dialog is reused, so the path and password are cleared once they have worked.
        _certificateDialog->clearInputs();
        validatePage();
    } else {
        _certificateDialog->setErrorText(tr("Could not load certificate. Maybe wrong password?"));
        // Accepting the dialog has closed it, so it is opened again with the reason, and the user
        // can correct the password.
        _certificateDialog->show();
    }
}

// Picks the login page from the type setAuthType() stored. A server that reports no type gets the
// name and password page, just like Basic, and a value not listed falls to the Flow2 page.
int FernholdSetupPage::nextId() const
{
    switch (_authType) {
    case DetermineAuthTypeJob::NoAuthType:
    case DetermineAuthTypeJob::Basic:
        return FernholdWizard::PageHttpCreds;
    case DetermineAuthTypeJob::WebViewFlow:
        // The wizard can insist on the newer flow even though the server was found to use the web
        // view.
        if (_wizard && _wizard->loginFlowV2Forced()) {
            return FernholdWizard::PageFlow2AuthCreds;
        }
        return FernholdWizard::PageWebView;
    case DetermineAuthTypeJob::LoginFlowV2:
    default:
        return FernholdWizard::PageFlow2AuthCreds;
    }
}

} // namespace FHX
