#pragma once

#include <QtWebEngineCore/QWebEnginePage>

class QWebEngineCertificateError;

namespace FHX {

// The login view's page: asks the user about certificate problems, keeps a
// login begun over https on https, and sends new windows to the system
// browser.
class WebEnginePage : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit WebEnginePage(QWebEngineProfile *profile, QObject *parent = nullptr);

    // Loads the URL; from then on only https (and the login callback) may be
    // navigated to when the URL is https.
    void setUrl(const QUrl &url);

protected:
    QWebEnginePage *createWindow(WebWindowType type) override;
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    void handleCertificateError(const QWebEngineCertificateError &certificateError);

    bool _enforceHttps = false;
};

} // namespace FHX
