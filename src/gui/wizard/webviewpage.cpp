/*
 * Runs the server's browser login as a wizard page. On entry the page picks the address, loads it
 * in its one WebView and enlarges the wizard; on the way back it restores the old size. When the
 * login ends, urlCatched() stores the user and password, updates the account's address and emits
 * connectToFHUrl(). Only after that does credentials() return filled-in values.
 */
#include "wizard/webviewpage.h"

#include "creds/webflowcredentials.h"
#include "wizard/fernholdwizard.h"
#include "wizard/webview.h"

#include "account/account.h"
#include "common/utility.h"
#include "config/theme.h"

#include <QtCore/QLoggingCategory>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>

namespace FHX {

Q_LOGGING_CATEGORY(lcWizardWebiewPage, "stratovel.gui.wizard.webviewpage", QtInfoMsg)

WebViewPage::WebViewPage(QWidget *parent)
    : AbstractCredentialsWizardPage()
    , _fhWizard(qobject_cast<FernholdWizard *>(parent))
{
}

WebViewPage::~WebViewPage() = default;

void WebViewPage::initializeWebView()
{
    qCInfo(lcWizardWebiewPage) << "Time for a webview!";
    _webView = new WebView(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_webView, 1);
    connect(_webView, &WebView::urlCatched, this, &WebViewPage::urlCatched);
}

void WebViewPage::initializePage()
{
    // One view serves every visit: a second one would stand outside the
    // page's layout.
    if (!_webView) {
        initializeWebView();
    }

    QString url;
    if (_fhWizard && _fhWizard->isRegistration()) {
        url = Theme::instance()->registerAccountUrl();
    } else {
        url = Utility::trailingSlashPath(_fhWizard ? _fhWizard->fhUrl() : QString()) + QStringLiteral("index.php/login/flow");
    }
    qCInfo(lcWizardWebiewPage) << "Url to auth at: " << url;
    _webView->setUrl(QUrl(url, QUrl::TolerantMode));

    // Must be read before resizeWizard(), which works from this size; cleanupPage() returns to it.
    if (_fhWizard) {
        _originalWizardSize = _fhWizard->size();
    }
    resizeWizard();
}

void WebViewPage::resizeWizard()
{
    if (!_fhWizard) {
        return;
    }
    // Doubling is tried first, then one and a half times. A 600x500 wizard becomes 1200x1000 on a
    // 1920x1080 screen; on 1366x768 that is too high, so it becomes 900x750. If neither fits, the
    // wizard keeps its size and place.
    const int width = _originalWizardSize.width();
    const int height = _originalWizardSize.height();
    if (tryToSetWizardSize(width * 2, height * 2) || tryToSetWizardSize(static_cast<int>(width * 1.5), static_cast<int>(height * 1.5))) {
        FernholdWizard::centerWindow(_fhWizard);
    }
}

bool WebViewPage::tryToSetWizardSize(int width, int height)
{
    QScreen *screen = QGuiApplication::screenAt(_fhWizard->window()->pos());
    if (!screen) {
        return false;
    }
    // This is the full screen, including space that panels take, and a size equal to it counts as
    // too large.
    const QRect geometry = screen->geometry();
    if (width < geometry.width() && height < geometry.height()) {
        _fhWizard->resize(width, height);
        return true;
    }
    return false;
}

void WebViewPage::cleanupPage()
{
    AbstractCredentialsWizardPage::cleanupPage();
    if (_fhWizard) {
        _fhWizard->resize(_originalWizardSize);
        FernholdWizard::centerWindow(_fhWizard);
    }
}

bool WebViewPage::isComplete() const
{
    // Keeps the wizard's Next button disabled: the way on is the connectToFHUrl() signal, not a
    // click.
    return false;
}

AbstractCredentials *WebViewPage::credentials() const
{
    // Each call makes a new object; the certificate and key can only come from the wizard.
    if (!_fhWizard) {
        return new WebFlowCredentials(_user, _pass);
    }
    return new WebFlowCredentials(_user, _pass, _fhWizard->clientCertificate(), _fhWizard->clientKey());
}

void WebViewPage::setConnected()
{
    qCInfo(lcWizardWebiewPage) << "YAY! we are connected!";
}

void WebViewPage::urlCatched(const QString &user, const QString &pass, const QString &host)
{
    qCInfo(lcWizardWebiewPage) << "Got user: " << user << ", server: " << host;
    _user = user;
    _pass = pass;
    // The address the server reports replaces the account's before the signal goes out, so a
    // directly connected slot already finds it there.
    if (_fhWizard && _fhWizard->account()) {
        _fhWizard->account()->setUrl(QUrl(host));
    }
    qCInfo(lcWizardWebiewPage) << "URL: " << field(QStringLiteral("FHUrl")).toString();
    Q_EMIT connectToFHUrl(host);
}

} // namespace FHX
