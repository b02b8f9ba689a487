#pragma once

#include <QtWebEngineCore/QWebEnginePage>

namespace FHX {

// The page a new window of the login view gets: it shows nothing itself and
// hands every navigation to the system browser.
class ExternalWebEnginePage : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit ExternalWebEnginePage(QWebEngineProfile *profile, QObject *parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
};

} // namespace FHX
