/*
 * Runs the dialog that adds an account: it holds the pages, chooses the one for credentials, and
 * moves on or finishes after a successful step. Requests from the pages leave as signals, and the
 * answers come back through successfulStep and displayError, which act on whichever page is
 * current. The account, client certificate and set-up log are kept here, shared by the steps.
 * setAuthType has to choose the credentials page before getCredentials can return anything. A
 * forced login flow, read once at construction, keeps the web view page out of the wizard.
 */
#include "wizard/fernholdwizard.h"

#include "app/fernholdgui.h"
#include "wizard/abstractcredswizardpage.h"
#include "wizard/fernholdadvancedsetuppage.h"
#include "wizard/fernholdhttpcredspage.h"
#include "wizard/fernholdsetuppage.h"
#include "wizard/flow2authcredspage.h"
#include "wizard/termsofservicewizardpage.h"
#include "wizard/webviewpage.h"
#include "wizard/welcomepage.h"

#include "common/vfs.h"
#include "common/vfspluginloader.h"
#include "config/configfile.h"
#include "config/theme.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QPointer>
#include <QtGui/QCloseEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

namespace FHX {

// Messages below info level are off by default, so the set-up log and the page changes, written
// with qCDebug, appear only when this category is enabled for debugging.
Q_LOGGING_CATEGORY(lcWizard, "stratovel.gui.wizard", QtInfoMsg)

FernholdWizard::FernholdWizard(QWidget *parent)
    : QWizard(parent)
    , _loginFlowV2Forced(ConfigFile().forceLoginV2())
    , _welcomePage(new WelcomePage(this))
    , _setupPage(new FernholdSetupPage(this))
    , _httpCredsPage(new FernholdHttpCredsPage(this))
    , _flow2CredsPage(new Flow2AuthCredsPage)
    , _advancedSetupPage(new FernholdAdvancedSetupPage(this))
    , _termsOfServicePage(new TermsOfServiceWizardPage)
    , _webViewPage(new WebViewPage(this))
{
    setObjectName(QStringLiteral("fernholdWizard"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    setPage(PageWelcome, _welcomePage);
    setPage(PageServerSetup, _setupPage);
    setPage(PageHttpCreds, _httpCredsPage);
    setPage(PageFlow2AuthCreds, _flow2CredsPage);
    setPage(PageTermsOfService, _termsOfServicePage);
    setPage(PageAdvancedSetup, _advancedSetupPage);
    // With the login flow forced, the web view object exists but is not a page of the wizard. Code
    // that would show or use it therefore checks the same flag.
    if (!_loginFlowV2Forced) {
        setPage(PageWebView, _webViewPage);
    }

    // Covers endings that come from the dialog itself, such as closing it. successfulStep removes
    // this connection before it reports the end on its own.
    connect(this, &QDialog::finished, this, &FernholdWizard::basicSetupFinished);
    connect(this, &QWizard::currentIdChanged, this, &FernholdWizard::slotCurrentPageChanged);
    connect(_setupPage, &FernholdSetupPage::determineAuthType, this, &FernholdWizard::determineAuthType);
    connect(_httpCredsPage, &FernholdHttpCredsPage::connectToFHUrl, this, &FernholdWizard::connectToFHUrl);
    connect(_flow2CredsPage, &Flow2AuthCredsPage::connectToFHUrl, this, &FernholdWizard::connectToFHUrl);
    if (!_loginFlowV2Forced) {
        connect(_webViewPage, &WebViewPage::connectToFHUrl, this, &FernholdWizard::connectToFHUrl);
    }
    connect(_advancedSetupPage, &FernholdAdvancedSetupPage::createLocalAndRemoteFolders, this, &FernholdWizard::createLocalAndRemoteFolders);
    connect(this, &QWizard::customButtonClicked, this, &FernholdWizard::slotCustomButtonClicked);

    setWindowTitle(tr("Add %1 account").arg(Theme::instance()->appNameGUI()));
    setWizardStyle(QWizard::ModernStyle);
    setOption(QWizard::NoBackButtonOnStartPage);
    setOption(QWizard::NoCancelButton);
    setButtonText(QWizard::CustomButton1, tr("Skip folders configuration"));
    setButtonText(QWizard::CustomButton2, tr("Cancel"));
    setButtonText(QWizard::CustomButton3, tr("Proxy Settings", "Proxy Settings button text in new account wizard"));
    setButtonText(QWizard::NextButton, tr("Next", "Next button text in new account wizard"));
    setButtonText(QWizard::BackButton, tr("Back", "Next button text in new account wizard"));
    QSizePolicy nextPolicy = button(QWizard::NextButton)->sizePolicy();
    // The Next button is hidden on the welcome page; keeping its space stops the layout from
    // shifting when it disappears.
    nextPolicy.setRetainSizeWhenHidden(true);
    button(QWizard::NextButton)->setSizePolicy(nextPolicy);

    connect(this, &FernholdWizard::styleChanged, _setupPage, &FernholdSetupPage::slotStyleChanged);
    connect(this, &FernholdWizard::styleChanged, _advancedSetupPage, &FernholdAdvancedSetupPage::slotStyleChanged);
    connect(this, &FernholdWizard::styleChanged, _flow2CredsPage, &Flow2AuthCredsPage::styleChanged);
    connect(this, &FernholdWizard::styleChanged, _termsOfServicePage, &TermsOfServiceWizardPage::styleChanged);
    // When the window becomes active again, for instance after the user returns from the browser,
    // the login is polled at once.
    connect(this, &FernholdWizard::onActivate, _flow2CredsPage, &Flow2AuthCredsPage::pollNow);

    // The colours are set before the pages are measured, and the window is centred last because
    // its position depends on the final size.
    customizeStyle();
    adjustWizardSize();
    centerWindow(this);
}

FernholdWizard::~FernholdWizard()
{
    // The wizard's pages go with it; this one only when it was one of them.
    if (_loginFlowV2Forced) {
        delete _webViewPage;
    }
}

// Returns a null key while no client certificate has been set; clientCertificate does the same for
// its value.
QSslKey FernholdWizard::clientKey() const
{
    return _clientKey.value_or(QSslKey());
}

QSslCertificate FernholdWizard::clientCertificate() const
{
    return _clientCertificate.value_or(QSslCertificate());
}

// The three values belong together and are replaced in one call, so a key never stays beside the
// certificate of an earlier choice.
void FernholdWizard::setClientCertificate(const QSslKey &key, const QSslCertificate &certificate, const QList<QSslCertificate> &caCertificates)
{
    _clientKey = key;
    _clientCertificate = certificate;
    _caCertificates = caCertificates;
}

AccountPtr FernholdWizard::account() const
{
    return _account;
}

void FernholdWizard::setAccount(AccountPtr account)
{
    _account = account;
}

void FernholdWizard::setFHUrl(const QString &url)
{
    _setupPage->setFHUrl(url);
}

// simplified() removes outer white space, such as a line break pasted along with the address, and
// folds inner runs to a single space.
QString FernholdWizard::fhUrl() const
{
    return field(QStringLiteral("FHUrl")).toString().simplified();
}

QString FernholdWizard::localFolder() const
{
    return _advancedSetupPage->localFolder();
}

QStringList FernholdWizard::selectiveSyncBlackList() const
{
    return _advancedSetupPage->selectiveSyncBlackList();
}

bool FernholdWizard::virtualFilesEnabled() const
{
    return _advancedSetupPage->virtualFilesEnabled();
}

bool FernholdWizard::confirmBigFolderChecked() const
{
    return _advancedSetupPage->confirmBigFolderChecked();
}

// Returns null until setAuthType has chosen a page, or if the chosen page does not offer
// credentials. slotConnectToFHUrl then leaves the account's credentials as they are.
AbstractCredentials *FernholdWizard::getCredentials() const
{
    if (auto *page = dynamic_cast<AbstractCredentialsWizardPage *>(_credentialsPage)) {
        return page->credentials();
    }
    return nullptr;
}

bool FernholdWizard::isRegistration() const
{
    return _registration;
}

void FernholdWizard::setRegistration(bool registration)
{
    _registration = registration;
}

// Chooses the credentials page from the detected login type and then advances. The choice comes
// before next() so that it is in place when the wizard changes pages. Types other than the two
// flows use the page for user name and password.
void FernholdWizard::setAuthType(DetermineAuthTypeJob::AuthType type)
{
    _setupPage->setAuthType(type);
    if (type == DetermineAuthTypeJob::LoginFlowV2) {
        _credentialsPage = _flow2CredsPage;
    } else if (type == DetermineAuthTypeJob::WebViewFlow) {
        // The cast gives both branches a common type, as the two page classes are unrelated
        // pointers otherwise. A web view login falls back to flow 2 when that is forced.
        _credentialsPage = _loginFlowV2Forced ? static_cast<QWizardPage *>(_flow2CredsPage) : _webViewPage;
    } else {
        _credentialsPage = _httpCredsPage;
    }
    next();
}

// An empty name is ignored, so the folder already set on the page stays.
void FernholdWizard::setRemoteFolder(const QString &remoteFolder)
{
    if (!remoteFolder.isEmpty()) {
        _advancedSetupPage->setRemoteFolder(remoteFolder);
    }
}

void FernholdWizard::appendToConfigurationLog(const QString &msg, LogType type)
{
    Q_UNUSED(type)
    _setupLog.append(msg);
    qCDebug(lcWizard) << "Setup-Log: " << msg;
}

void FernholdWizard::appendToConfigurationLog(const QString &msg)
{
    appendToConfigurationLog(msg, LogParagraph);
}

// Sets the button row for the page just entered. Layouts are replaced as a whole, so a button
// missing from the list is gone on that page.
void FernholdWizard::slotCurrentPageChanged(int id)
{
    qCDebug(lcWizard) << "Current Wizard page changed to " << id;

    const auto nextDefault = [this] {
        if (auto *nextButton = qobject_cast<QPushButton *>(button(QWizard::NextButton))) {
            nextButton->setDefault(true);
        }
    };

    switch (id) {
    case PageWelcome:
        setButtonLayout({QWizard::NextButton});
        // Hidden only after the layout is set, since setting a layout shows the buttons it
        // contains. The welcome page's login button takes over as the default.
        button(QWizard::NextButton)->setVisible(false);
        _welcomePage->setLoginButtonDefault();
        break;
    case PageServerSetup:
        // With a forced server the page is a commit page, whose "Next" is
        // the commit button: without it in the layout a refused address
        // would leave the user no way on.
        setButtonLayout({QWizard::BackButton, QWizard::Stretch, QWizard::CustomButton3, QWizard::NextButton, QWizard::CommitButton});
        nextDefault();
        // Sent on arrival at the server page, also when the user comes back to it, so that
        // requests of an earlier attempt can be dropped before a new one starts.
        Q_EMIT clearPendingRequests();
        break;
    case PageFlow2AuthCreds:
    case PageWebView:
    case PageTermsOfService:
        setButtonLayout({QWizard::BackButton, QWizard::Stretch});
        break;
    case PageAdvancedSetup:
        setButtonLayout({QWizard::CustomButton2, QWizard::Stretch, QWizard::CustomButton1, QWizard::FinishButton});
        nextDefault();
        if (_credentialsPage == _flow2CredsPage) {
            button(QWizard::BackButton)->setEnabled(false);
        }
        break;
    default:
        setButtonLayout({QWizard::BackButton, QWizard::Stretch, QWizard::NextButton});
        nextDefault();
        break;
    }
}

// Called when the work behind the current page has succeeded. It first tells that page, then
// advances, or reports the whole wizard as accepted when nextId() gives -1, which means no page
// follows.
void FernholdWizard::successfulStep()
{
    const int id = currentId();
    switch (id) {
    case PageServerSetup:
        qCWarning(lcWizard) << "Should not happen at this stage.";
        break;
    case PageHttpCreds:
        _httpCredsPage->setConnected();
        break;
    case PageFlow2AuthCreds:
        _flow2CredsPage->setConnected();
        break;
    case PageWebView:
        if (!_loginFlowV2Forced) {
            _webViewPage->setConnected();
        }
        break;
    case PageAdvancedSetup:
        _advancedSetupPage->markFoldersCreated();
        break;
    default:
        break;
    }

    fernHoldGui::raiseDialog(this);
    if (nextId() == -1) {
        // Disconnected before the signal goes out, because slotAssistantFinished closes the dialog
        // in answer to it. The finished signal of that close would otherwise report the end a
        // second time.
        disconnect(this, &QDialog::finished, this, &FernholdWizard::basicSetupFinished);
        Q_EMIT basicSetupFinished(QDialog::Accepted);
    } else {
        next();
    }
}

// Skipping the folders is left to the receiver of the signal. Cancel does not close the dialog: it
// returns to the first page and forgets that terms of service were waiting to be accepted.
void FernholdWizard::slotCustomButtonClicked(int which)
{
    if (which == QWizard::CustomButton1) {
        Q_EMIT skipFolderConfiguration();
    } else if (which == QWizard::CustomButton2) {
        restart();
        termsOfServicePending = false;
    }
}

// Before the wizard is shown there is no current page, and the window gets the largest width and
// the largest height over all pages: hints of 400x300 and 350x500 give 400x500. Later calls would
// fit the current page.
void FernholdWizard::adjustWizardSize()
{
    const QList<int> ids = pageIds();
    QSize largest;
    for (int pageId : ids) {
        QWizardPage *wizardPage = page(pageId);
        wizardPage->adjustSize();
        largest = largest.expandedTo(wizardPage->sizeHint());
    }
    if (currentPage()) {
        resize(currentPage()->sizeHint());
    } else {
        resize(largest);
    }
}

// Shows the message on the current page, if that page has a place for one; elsewhere the call does
// nothing. retryHttpOnly matters to the server page alone.
void FernholdWizard::displayError(const QString &msg, bool retryHttpOnly)
{
    switch (currentId()) {
    case PageServerSetup:
        _setupPage->setErrorString(msg, retryHttpOnly);
        break;
    case PageHttpCreds:
        _httpCredsPage->setErrorString(msg);
        break;
    case PageAdvancedSetup:
        _advancedSetupPage->setErrorString(msg);
        break;
    default:
        break;
    }
}

void FernholdWizard::bringToTop()
{
    fernHoldGui::raiseDialog(this);
}

// Centres the window that contains the widget. If no screen lies under its position the primary
// screen is used, and without any screen it stays put.
void FernholdWizard::centerWindow(QWidget *widget)
{
    QWidget *window = widget->window();
    QScreen *screen = QGuiApplication::screenAt(window->pos());
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        return;
    }
    const QRect geometry = screen->geometry();
    // On a 1920x1080 screen at the origin, center() is (959, 539). A window of 800x600 is moved to
    // (559, 239).
    window->move(geometry.center() - QPoint(window->width() / 2, window->height() / 2));
}

// Gives the Base and Mid roles the window colour, so the areas painted with them blend into the
// dialog. It starts from the current palette and can be repeated after each theme change.
void FernholdWizard::customizeStyle()
{
    QPalette wizardPalette = palette();
    const QColor windowColor = wizardPalette.color(QPalette::Window);
    wizardPalette.setBrush(QPalette::All, QPalette::Base, QBrush(windowColor));
    wizardPalette.setBrush(QPalette::All, QPalette::Mid, QBrush(windowColor));
    setPalette(wizardPalette);
}

void FernholdWizard::closeEvent(QCloseEvent *event)
{
    // Emitted before the base class handles the event, so listeners hear of the close before the
    // dialog is rejected and finished is sent.
    Q_EMIT wizardClosed();
    QWizard::closeEvent(event);
}

void FernholdWizard::hideEvent(QHideEvent *event)
{
    QWizard::hideEvent(event);
}

void FernholdWizard::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        // Setting the palette below raises another palette change; the flag
        // keeps that from looping.
        if (!_restyling) {
            _restyling = true;
            customizeStyle();
            Q_EMIT styleChanged();
            _restyling = false;
        }
        break;
    case QEvent::ActivationChange:
        // The event comes for losing activation as well as for gaining it; only gaining it is
        // passed on.
        if (isActiveWindow()) {
            Q_EMIT onActivate();
        }
        break;
    default:
        break;
    }
    QWizard::changeEvent(event);
}

// Answers through the callback whether virtual files may be used. With the Windows API, or without
// a suitable mode, the callback runs before this method returns. With the suffix mode it runs only
// after the user has answered, so callers must not rely on a result right after the call.
void FernholdWizard::confirmVirtualFilesMode(QWidget *receiver, std::function<void(bool)> callback)
{
    const auto bestVfsMode = bestAvailableVfsMode();
    switch (bestVfsMode) {
    case Vfs::WindowsCfApi:
        callback(true);
        return;
    case Vfs::WithSuffix: {
        auto *msgBox = new QMessageBox(QMessageBox::Warning, tr("Enable experimental feature?"),
            tr("When the \"virtual files\" mode is enabled no files will be downloaded initially. Instead, a tiny "
               "\"%1\" file will be created for each file that exists on the server. The contents can be downloaded "
               "by running these files or by using their context menu.\n\nThe virtual files mode is mutually "
               "exclusive with selective sync. Currently unselected folders will be translated to online-only "
               "folders and your selective sync settings will be reset.\n\nSwitching to this mode will abort any "
               "currently running synchronization.\n\nThis is a new, experimental mode. If you decide to use it, "
               "please report any issues that come up.")
                .arg(QStringLiteral(".tessarine")),
            QMessageBox::NoButton, receiver);
        auto *enableButton = msgBox->addButton(tr("Enable experimental placeholder mode"), QMessageBox::AcceptRole);
        msgBox->addButton(tr("Stay safe"), QMessageBox::RejectRole);
        QPointer<QAbstractButton> enable(enableButton);
        // "Stay safe" rejects the box: the caller hears a no as well.
        connect(msgBox, &QMessageBox::finished, receiver, [callback, msgBox, enable] {
            callback(msgBox->clickedButton() == enable);
            msgBox->deleteLater();
        });
        // open() does not block, so the box must outlive this method; it deletes itself in the
        // handler above.
        msgBox->open();
        return;
    }
    case Vfs::Off:
    case Vfs::XAttr:
        // Callers offer virtual files only when a plug-in is there.
        callback(false);
        return;
    }
}

} // namespace FHX
