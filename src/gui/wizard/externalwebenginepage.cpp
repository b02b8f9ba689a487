#include "wizard/externalwebenginepage.h"

#include "guiutility.h"

namespace FHX {

ExternalWebEnginePage::ExternalWebEnginePage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
}

bool ExternalWebEnginePage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    Q_UNUSED(type)
    Q_UNUSED(isMainFrame)
    Utility::openBrowser(url);
    // The window only ever carried this one link: once the browser has it,
    // nobody holds the page any more.
    deleteLater();
    return false;
}

} // namespace FHX
