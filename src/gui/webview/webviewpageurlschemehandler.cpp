#include "webview/webviewpageurlschemehandler.h"

#include "account/redirectrule.h"

#include <QtCore/QLoggingCategory>
#include <QtWebEngineCore/QWebEngineUrlRequestJob>
#include <QtWebEngineCore/QWebEngineUrlScheme>

namespace FHX {

Q_LOGGING_CATEGORY(lcWizardWebViewPage, "stratovel.gui.wizard.webviewpage", QtInfoMsg)

namespace {

    // A user name or app password as a form would send it: "+" is a blank,
    // then percent escapes are resolved, once.
    QString decodeFormValue(const QString &value)
    {
        QString text = value;
        text.replace(QLatin1Char('+'), QLatin1Char(' '));
        return QUrl::fromPercentEncoding(text.toUtf8());
    }

} // namespace

WebViewPageUrlSchemeHandler::WebViewPageUrlSchemeHandler(QObject *parent)
    : QWebEngineUrlSchemeHandler(parent)
{
}

QByteArray WebViewPageUrlSchemeHandler::schemeName()
{
    return QByteArrayLiteral("sv");
}

void WebViewPageUrlSchemeHandler::registerUrlScheme()
{
    if (!QWebEngineUrlScheme::schemeByName(schemeName()).name().isEmpty()) {
        return;
    }
    QWebEngineUrlScheme::registerScheme(QWebEngineUrlScheme(schemeName()));
}

WebViewPageUrlSchemeHandler::Callback WebViewPageUrlSchemeHandler::parseCallback(const QUrl &url)
{
    // The parts are split while the path is still encoded, and each value is
    // decoded on its own: an "&" or "+" that the server escaped inside a user
    // name or password belongs to the value.
    QString path = url.path(QUrl::FullyEncoded);
    if (path.startsWith(QLatin1Char('/'))) {
        path.remove(0, 1);
    }

    QString server;
    QString user;
    QString password;
    const QStringList parts = path.split(QLatin1Char('&'));
    for (const QString &part : parts) {
        if (part.startsWith(QLatin1String("server:"))) {
            server = part.mid(7);
        } else if (part.startsWith(QLatin1String("user:"))) {
            user = part.mid(5);
        } else if (part.startsWith(QLatin1String("password:"))) {
            password = part.mid(9);
        }
    }

    qCDebug(lcWizardWebViewPage()) << "Got raw user from request path: " << user;

    Callback callback;
    callback.user = decodeFormValue(user);
    callback.password = decodeFormValue(password);
    callback.server = QUrl::fromPercentEncoding(server.toUtf8());
    if (!callback.server.startsWith(QLatin1String("http://")) && !callback.server.startsWith(QLatin1String("https://"))) {
        callback.server = QStringLiteral("https://") + callback.server;
    }
    return callback;
}

void WebViewPageUrlSchemeHandler::setLoginUrl(const QUrl &url)
{
    _loginUrl = url;
}

bool WebViewPageUrlSchemeHandler::isLoginServer(const QUrl &url) const
{
    return !_loginUrl.host().isEmpty() && RedirectRule::isServerOrigin(_loginUrl, url);
}

void WebViewPageUrlSchemeHandler::requestStarted(QWebEngineUrlRequestJob *request)
{
    const Callback callback = parseCallback(request->requestUrl());

    // A redirect by the server has no initiator; a link, form or script has
    // the page it came from.
    const QUrl initiator = request->initiator();
    if (!isLoginServer(QUrl(callback.server)) || (!initiator.isEmpty() && !isLoginServer(initiator))) {
        qCWarning(lcWizardWebViewPage()) << "Ignoring a login callback for server" << callback.server << "from"
                                         << initiator.toString() << "while the login page is at"
                                         << _loginUrl.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveUserInfo).toString();
        return;
    }

    qCInfo(lcWizardWebViewPage()) << "Got user: " << callback.user << ", server: " << callback.server;
    Q_EMIT urlCatched(callback.user, callback.password, callback.server);
}

} // namespace FHX
