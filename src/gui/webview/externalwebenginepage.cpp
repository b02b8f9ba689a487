#include "webview/externalwebenginepage.h"

#include "widgets/guiutility.h"

namespace FHX {

ExternalWebEnginePage::ExternalWebEnginePage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
}

bool ExternalWebEnginePage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    Q_UNUSED(type)
    Q_UNUSED(isMainFrame)
    // A new window may first show its empty document; the link comes next.
    if (url.isEmpty() || url == QUrl(QStringLiteral("about:blank"))) {
        return false;
    }
    Utility::openBrowser(url);
    // The window only ever carried this one link: once the browser has it,
    // nobody holds the page any more.
    deleteLater();
    return false;
}

} // namespace FHX
