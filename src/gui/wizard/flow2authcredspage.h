#pragma once

#include "wizard/abstractcredswizardpage.h"

#include "creds/flow2auth.h"

class QVBoxLayout;

namespace FHX {

class Flow2AuthWidget;

// The login page for servers with the browser login: the browser gets the
// login link, the page waits for the app password the server hands out.
class Flow2AuthCredsPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT

public:
    Flow2AuthCredsPage();
    ~Flow2AuthCredsPage() override;

    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override;
    AbstractCredentials *credentials() const override;

    void setConnected();

Q_SIGNALS:
    void connectToFHUrl(const QString &url);
    void pollNow();
    void styleChanged();

public Q_SLOTS:
    void slotFlow2AuthResult(FHX::Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword);
    void slotPollNow();
    void slotStyleChanged();

private:
    QString _user;
    QString _appPassword;
    Flow2AuthWidget *_flow2AuthWidget;
    QVBoxLayout *_layout;
};

} // namespace FHX
