#pragma once

#include "wizard/wizardproxysettingsdialog.h"

#include "jobs/determineauthtypejob.h"

#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtWidgets/QWizardPage>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QVBoxLayout;

namespace FHX {

class AddCertificateDialog;
class BrandBannerWidget;
class FernholdWizard;
class QProgressIndicator;
class TenantAuthorizationCheck;
struct TenantAuthorizationDecision;

// The wizard's server page: the address of the server (typed, completed from
// a company name, or picked from the branding's list), its proxy and client
// certificate. Next turns the input into a URL and asks the controller to
// probe it; the page waits until the controller reports the login method or
// an error.
class FernholdSetupPage : public QWizardPage
{
    Q_OBJECT

public:
    explicit FernholdSetupPage(QObject *wizard);
    ~FernholdSetupPage() override;

    void initializePage() override;
    bool validatePage() override;
    bool isComplete() const override;
    int nextId() const override;

    void setFHUrl(const QString &url);
    void setAuthType(FHX::DetermineAuthTypeJob::AuthType type);
    QString currentServerUrl() const;

Q_SIGNALS:
    void determineAuthType(const QUrl &serverURL, const FHX::WizardProxySettingsDialog::WizardProxySettings &proxySettings);

public Q_SLOTS:
    void setErrorString(const QString &error, bool retryHTTPonly);
    void startSpinner();
    void stopSpinner();
    void slotCertificateAccepted();
    void slotStyleChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

protected Q_SLOTS:
    void slotUrlChanged(const QString &url);
    void slotUrlEditFinished();
    void slotSetProxySettings();
    void setupCustomization();

private:
    void buildForm();
    void setupTenantField();
    void updateTenantSuffixVisibility(const QString &text);
    void customizeStyle();
    void startTenantCheck();
    void tenantDecided(const TenantAuthorizationDecision &decision);
    void connectProxyButton();
    void setProxyButtonEnabled(bool enabled);
    // Shows the message under the address, and the page with it.
    void showError(const QString &error);
    bool serverListMode() const;
    bool usesTenantSlug() const;

    FernholdWizard *_wizard;
    bool _authTypeKnown = false;
    bool _checking = false;
    DetermineAuthTypeJob::AuthType _authType = DetermineAuthTypeJob::Basic;
    QProgressIndicator *_progressIndicator;
    AddCertificateDialog *_certificateDialog = nullptr;
    QPointer<WizardProxySettingsDialog> _proxyDialog;
    WizardProxySettingsDialog::WizardProxySettings _proxySettings;
    QMetaObject::Connection _proxyButtonConnection;
    QLabel *_tenantSuffixLabel = nullptr;
    BrandBannerWidget *_brandBanner = nullptr;
    QString _lastAuthorizedUrl;
    QPointer<TenantAuthorizationCheck> _tenantCheck;
    QNetworkAccessManager *_ownNetworkAccessManager = nullptr;

    QVBoxLayout *_verticalLayout2 = nullptr;
    QVBoxLayout *_verticalLayout5 = nullptr;
    QLabel *_topLabel = nullptr;
    QLabel *_logoLabel = nullptr;
    QLabel *_serverAddressLabel = nullptr;
    QComboBox *_comboBox = nullptr;
    QLineEdit *_leUrl = nullptr;
    QLabel *_serverAddressDescriptionLabel = nullptr;
    QLabel *_errorLabel = nullptr;
    QHBoxLayout *_progressLayout = nullptr;
    QLabel *_bottomLabel = nullptr;
};

} // namespace FHX
