#pragma once

#include "wizard/abstractcredswizardpage.h"

#include <QtCore/QSize>

namespace FHX {

class FernholdWizard;
class WebView;

// The login page that shows the server's own login inside the wizard. The
// server ends its login by handing over the user, an app password and its
// address; the page passes them to the controller.
class WebViewPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT

public:
    explicit WebViewPage(QWidget *parent = nullptr);
    ~WebViewPage() override;

    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override;
    AbstractCredentials *credentials() const override;

    void setConnected();

Q_SIGNALS:
    void connectToFHUrl(const QString &url);

private Q_SLOTS:
    void urlCatched(const QString &user, const QString &pass, const QString &host);

private:
    void initializeWebView();
    void resizeWizard();
    bool tryToSetWizardSize(int width, int height);

    FernholdWizard *_fhWizard;
    WebView *_webView = nullptr;
    QString _user;
    QString _pass;
    QSize _originalWizardSize;
};

} // namespace FHX
