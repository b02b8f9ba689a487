#pragma once

#include "wizard/abstractcredswizardpage.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;

namespace FHX {

class FernholdWizard;
class QProgressIndicator;

// The login page for servers that take a user name and a password. Next asks
// the controller to try them; the page lets the wizard pass once the
// controller reported success.
class FernholdHttpCredsPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT

public:
    explicit FernholdHttpCredsPage(QWidget *parent = nullptr);
    ~FernholdHttpCredsPage() override;

    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;
    AbstractCredentials *credentials() const override;

    void setConnected();
    void setErrorString(const QString &err);

Q_SIGNALS:
    void connectToFHUrl(const QString &url);

public Q_SLOTS:
    void slotStyleChanged();

private:
    void buildForm();
    void startSpinner();
    void stopSpinner();
    void setupCustomization();

    QProgressIndicator *_progressIndicator;
    bool _connected = false;
    FernholdWizard *_fhWizard;

    QLabel *_topLabel = nullptr;
    QLabel *_tokenLabel = nullptr;
    QLabel *_usernameLabel = nullptr;
    QLineEdit *_leUsername = nullptr;
    QLineEdit *_lePassword = nullptr;
    QLabel *_errorLabel = nullptr;
    QHBoxLayout *_resultLayout = nullptr;
    QLabel *_bottomLabel = nullptr;
};

} // namespace FHX
