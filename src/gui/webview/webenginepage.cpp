/*
 * Controls what the login page may do while it is open. setUrl() fixes whether the visit is bound
 * to https, acceptNavigationRequest() applies that to later navigations, and
 * handleCertificateError(), connected in the constructor, runs when the engine meets a certificate
 * it can not verify.
 */
#include "webview/webenginepage.h"

#include "webview/externalwebenginepage.h"
#include "webview/webviewpageurlschemehandler.h"

#include <QtWebEngineCore/QWebEngineCertificateError>
#include <QtWidgets/QMessageBox>

namespace FHX {

WebEnginePage::WebEnginePage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
    connect(this, &QWebEnginePage::certificateError, this, &WebEnginePage::handleCertificateError);
}

void WebEnginePage::setUrl(const QUrl &url)
{
    QWebEnginePage::setUrl(url);
    _enforceHttps = url.scheme() == QStringLiteral("https");
}

QWebEnginePage *WebEnginePage::createWindow(WebWindowType type)
{
    Q_UNUSED(type)
    return new ExternalWebEnginePage(profile());
}

bool WebEnginePage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    Q_UNUSED(type)
    Q_UNUSED(isMainFrame)
    if (!_enforceHttps) {
        return true;
    }
    // The callback scheme has to pass here, or the login result would not reach its handler. Any
    // other scheme is refused, in frames as well as in the page itself.
    if (url.scheme() == QStringLiteral("https") || url.scheme() == QString::fromLatin1(WebViewPageUrlSchemeHandler::schemeName())) {
        return true;
    }
    QMessageBox::warning(nullptr, QStringLiteral("Security warning"),
        QStringLiteral("Can not follow non https link on a https website. This might be a security issue. Please contact your administrator"));
    return false;
}

void WebEnginePage::handleCertificateError(const QWebEngineCertificateError &certificateError)
{
    // The answer comes from a modal box; the web engine waits for it.
    auto error = certificateError;
    // The argument is const and defer() is not, hence the copy, which still answers for the same
    // error.
    error.defer();

    QMessageBox messageBox;
    messageBox.setText(tr("Invalid certificate detected"));
    messageBox.setInformativeText(tr("The host \"%1\" provided an invalid certificate. Continue?").arg(error.url().host(QUrl::FullyDecoded)));
    messageBox.setIcon(QMessageBox::Warning);
    messageBox.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    messageBox.setDefaultButton(QMessageBox::No);

    // Closing the box counts as No, so the certificate is accepted only on an explicit Yes.
    if (messageBox.exec() == QMessageBox::Yes) {
        error.acceptCertificate();
    } else {
        error.rejectCertificate();
    }
}

} // namespace FHX
