/*
 * Collects a user name and password and has them tried before the wizard may go on. validatePage()
 * works in two passes: the first emits connectToFHUrl and returns false, and a later one returns
 * true after setConnected() has set _connected. A failure comes back through setErrorString(),
 * which leaves the user on the page. If the server address itself carries a user name,
 * initializePage() fills the form and starts the attempt without a click. The address is read from
 * the wizard field FHUrl, which the set-up page registers.
 */
#include "wizard/fernholdhttpcredspage.h"

#include "creds/httpcredentialsgui.h"
#include "widgets/qprogressindicator.h"
#include "wizard/fernholdwizard.h"
#include "wizard/wizardpagestyle.h"

#include "account/account.h"
#include "config/theme.h"
#include "creds/httpcredentials.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSpacerItem>

namespace FHX {

// The parent is cast to the wizard and not passed to the base class. If it is of another type,
// _fhWizard is null, which is why the methods below test it.
FernholdHttpCredsPage::FernholdHttpCredsPage(QWidget *parent)
    : AbstractCredentialsWizardPage()
    , _progressIndicator(new QProgressIndicator(this))
    , _fhWizard(qobject_cast<FernholdWizard *>(parent))
{
    // The form comes first, because the fields, labels and result layout used below are null until
    // it has run.
    buildForm();
    // The star makes a field mandatory: QWizardPage counts the page as complete once the value
    // differs from its initial one, here the empty text.
    registerField(QStringLiteral("FHUser*"), _leUsername);
    registerField(QStringLiteral("FHPasswd*"), _lePassword);

    Theme *theme = Theme::instance();
    switch (theme->userIDType()) {
    case Theme::UserIDEmail:
        _usernameLabel->setText(tr("&Email"));
        break;
    case Theme::UserIDCustom:
        _usernameLabel->setText(theme->customUserID());
        break;
    // Other ID types keep the "&Username" text set in buildForm().
    default:
        break;
    }
    _leUsername->setPlaceholderText(theme->userIDHint());

    setTitle(WizardPageStyle::headerTitleFormat().arg(tr("Connect to %1").arg(theme->appNameGUI())));
    setSubTitle(WizardPageStyle::headerSubtitleFormat().arg(tr("Enter user credentials")));

    _resultLayout->addWidget(_progressIndicator);
    stopSpinner();
    setupCustomization();
}

FernholdHttpCredsPage::~FernholdHttpCredsPage() = default;

void FernholdHttpCredsPage::buildForm()
{
    // This local tr hides the member function, so the strings in this method are looked up under
    // the context without the FHX namespace. Strings elsewhere in the class use the namespaced
    // context.
    const auto tr = [](const char *text) { return QCoreApplication::translate("FernholdHttpCredsPage", text); };
    setWindowTitle(tr("Form"));
    resize(350, 248);
    auto *gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));

    const auto richLabel = [this](const char *name) {
        auto *label = new QLabel(QStringLiteral("TextLabel"), this);
        label->setObjectName(QString::fromLatin1(name));
        label->setTextFormat(Qt::RichText);
        return label;
    };
    _topLabel = richLabel("topLabel");
    _topLabel->setAlignment(Qt::AlignCenter);
    _topLabel->setWordWrap(true);
    _tokenLabel = richLabel("tokenLabel");
    _tokenLabel->setWordWrap(true);
    _tokenLabel->setOpenExternalLinks(true);

    auto *formLayout = new QFormLayout;
    formLayout->setObjectName(QStringLiteral("formLayout"));
    _usernameLabel = new QLabel(tr("&Username"), this);
    _usernameLabel->setObjectName(QStringLiteral("usernameLabel"));
    _leUsername = new QLineEdit(this);
    _leUsername->setObjectName(QStringLiteral("leUsername"));
    // The buddy makes the label's mnemonic move the focus to the input field.
    _usernameLabel->setBuddy(_leUsername);
    auto *passwordLabel = new QLabel(tr("&Password"), this);
    passwordLabel->setObjectName(QStringLiteral("passwordLabel"));
    _lePassword = new QLineEdit(this);
    _lePassword->setObjectName(QStringLiteral("lePassword"));
    _lePassword->setEchoMode(QLineEdit::Password);
    passwordLabel->setBuddy(_lePassword);
    _errorLabel = new QLabel(QStringLiteral("Error Label"), this);
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    // Messages are rendered as HTML, so links in them can be clicked and markup characters in
    // plain text need escaping.
    _errorLabel->setTextFormat(Qt::RichText);
    _errorLabel->setOpenExternalLinks(true);
    formLayout->addRow(_usernameLabel, _leUsername);
    formLayout->addRow(passwordLabel, _lePassword);
    formLayout->addRow(_errorLabel);

    _resultLayout = new QHBoxLayout;
    _resultLayout->setObjectName(QStringLiteral("resultLayout"));
    _bottomLabel = richLabel("bottomLabel");

    // The top and bottom labels span all three columns. The form sits in the middle one between
    // two fixed 48 pixel spacers, and the expanding item in row 4 takes up the spare height.
    gridLayout->addWidget(_topLabel, 0, 0, 1, 3);
    gridLayout->addWidget(_tokenLabel, 1, 1, 1, 1);
    gridLayout->addItem(new QSpacerItem(48, 20, QSizePolicy::Fixed, QSizePolicy::Minimum), 3, 0, 1, 1);
    gridLayout->addLayout(formLayout, 3, 1, 1, 1);
    gridLayout->addItem(new QSpacerItem(48, 20, QSizePolicy::Fixed, QSizePolicy::Minimum), 3, 2, 1, 1);
    gridLayout->addItem(new QSpacerItem(20, 68, QSizePolicy::Minimum, QSizePolicy::Expanding), 4, 1, 1, 1);
    gridLayout->addLayout(_resultLayout, 5, 1, 1, 1);
    gridLayout->addWidget(_bottomLabel, 6, 0, 1, 3);
}

void FernholdHttpCredsPage::setupCustomization()
{
    // Both labels hold placeholder text from buildForm(), so they start hidden and custom media
    // brings them up.
    _topLabel->hide();
    _bottomLabel->hide();
    Theme *theme = Theme::instance();
    const QVariant topMedia = theme->customMedia(Theme::fHSetupTop);
    if (!topMedia.isNull()) {
        WizardPageStyle::showCustomMedia(topMedia, _topLabel);
    }
    WizardPageStyle::showCustomMedia(theme->customMedia(Theme::fHSetupBottom), _bottomLabel);
}

void FernholdHttpCredsPage::initializePage()
{
    WizardPageStyle::styleErrorLabel(_errorLabel);

    const AccountPtr account = _fhWizard ? _fhWizard->account() : AccountPtr();
    // dynamic_cast gives null for another kind of credentials as well as for none, and both cases
    // go on to the address branch below.
    auto *httpCreds = account ? dynamic_cast<HttpCredentials *>(account->credentials()) : nullptr;
    if (httpCreds) {
        const QString user = httpCreds->fetchUser();
        if (!user.isEmpty()) {
            _leUsername->setText(user);
        }
    } else if (account) {
        QUrl url = account->url();
        if (url.userName().isEmpty()) {
            // The account's address may lack a user name that the wizard's own text still has.
            // _fhWizard cannot be null here, since the account came from it.
            url = QUrl(_fhWizard->fhUrl());
        }
        // Decoding matters because the form holds plain text: a password written as p%40ss in the
        // address must be tried as p@ss.
        const QString user = url.userName(QUrl::FullyDecoded);
        const QString password = url.password(QUrl::FullyDecoded);
        if (!user.isEmpty()) {
            _leUsername->setText(user);
            _lePassword->setText(password);
            // The password now lives in its field only: the address that is
            // logged, shown and stored keeps no user information.
            QUrl typed(field(QStringLiteral("FHUrl")).toString().simplified(), QUrl::TolerantMode);
            if (!typed.userInfo().isEmpty()) {
                typed.setUserInfo(QString());
                // FHUrl is the line edit of the set-up page, so this change also runs
                // slotUrlChanged() there, which marks the login type as unknown again.
                setField(QStringLiteral("FHUrl"), typed.toString());
            }
            _errorLabel->setVisible(false);
            startSpinner();
            Q_EMIT completeChanged();
            // Same request as the first pass of validatePage(), after the address has lost its
            // user information. The answer arrives through setConnected() or setErrorString().
            Q_EMIT connectToFHUrl(field(QStringLiteral("FHUrl")).toString().simplified());
        }
    }

    const QString tokenText = account ? HttpCredentialsGui::appPasswordLinkText(account.data()) : QString();
    _tokenLabel->setText(tokenText);
    _tokenLabel->setVisible(!tokenText.isEmpty());
    _leUsername->setFocus();
}

// QWizard calls this when the user goes back, so a name and password typed for one server are not
// offered for the next.
void FernholdHttpCredsPage::cleanupPage()
{
    AbstractCredentialsWizardPage::cleanupPage();
    _leUsername->clear();
    _lePassword->clear();
}

bool FernholdHttpCredsPage::validatePage()
{
    if (_leUsername->text().isEmpty()) {
        return false;
    }
    // First pass: ask for the login to be tried and hold the wizard here. Returning false is not
    // an error, it just means there is no answer yet.
    if (!_connected) {
        _errorLabel->setVisible(false);
        startSpinner();
        if (_fhWizard && _fhWizard->account()) {
            // Cookies from an earlier session could otherwise let the server accept the request
            // whatever was typed.
            _fhWizard->account()->clearCookieJar();
        }
        Q_EMIT completeChanged();
        Q_EMIT connectToFHUrl(field(QStringLiteral("FHUrl")).toString().simplified());
        return false;
    }
    // The success counts for one pass. If the user returns to this page, the credentials are tried
    // again.
    _connected = false;
    Q_EMIT completeChanged();
    stopSpinner();
    return true;
}

// Makes a new object on each call from what the fields hold at that moment. The certificate bundle
// and its password are the ones the set-up page stored in the wizard; without a wizard both are
// empty.
AbstractCredentials *FernholdHttpCredsPage::credentials() const
{
    return new HttpCredentialsGui(_leUsername->text(), _lePassword->text(), _fhWizard ? _fhWizard->certificateBundle : QByteArray(),
        _fhWizard ? _fhWizard->certificateBundlePassword : QByteArray());
}

// Just records the success. The page does not advance by itself: the wizard has to run
// validatePage() again, for instance through next().
void FernholdHttpCredsPage::setConnected()
{
    _connected = true;
    stopSpinner();
}

// An empty text hides the label; either way the attempt is over and the spinner stops.
void FernholdHttpCredsPage::setErrorString(const QString &err)
{
    if (err.isEmpty()) {
        _errorLabel->setVisible(false);
    } else {
        _errorLabel->setVisible(true);
        _errorLabel->setText(err);
    }
    Q_EMIT completeChanged();
    stopSpinner();
}

// The spinner's color is set by hand, so it has to be renewed when the palette changes.
void FernholdHttpCredsPage::slotStyleChanged()
{
    _progressIndicator->setColor(QApplication::palette().color(QPalette::Text));
}

void FernholdHttpCredsPage::startSpinner()
{
    _resultLayout->setEnabled(true);
    _progressIndicator->setVisible(true);
    _progressIndicator->startAnimation();
}

void FernholdHttpCredsPage::stopSpinner()
{
    _resultLayout->setEnabled(false);
    _progressIndicator->setVisible(false);
    _progressIndicator->stopAnimation();
}

} // namespace FHX
