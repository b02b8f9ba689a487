/*
 * Runs the browser login as a wizard page and turns its outcome into account credentials. Entering
 * the page starts an attempt in the embedded widget; a successful result arrives in
 * slotFlow2AuthResult(), which stores user and app password and then emits connectToFHUrl().
 * credentials() builds its object from those two stored values, so it carries a login only between
 * that result and cleanupPage(), which wipes them.
 */
#include "wizard/flow2authcredspage.h"

#include "creds/credentialsfactory.h"
#include "creds/webflowcredentials.h"
#include "wizard/fernholdwizard.h"
#include "wizard/flow2authwidget.h"

#include "account/account.h"

#include <QtWidgets/QBoxLayout>

namespace FHX {

Flow2AuthCredsPage::Flow2AuthCredsPage()
    : AbstractCredentialsWizardPage()
{
    _layout = new QVBoxLayout(this);
    _flow2AuthWidget = new Flow2AuthWidget;
    _layout->addWidget(_flow2AuthWidget);

    // Results come up from the widget, while poll and style requests go down to it through the
    // page's own signals.
    connect(_flow2AuthWidget, &Flow2AuthWidget::authResult, this, &Flow2AuthCredsPage::slotFlow2AuthResult);
    connect(this, &Flow2AuthCredsPage::pollNow, _flow2AuthWidget, &Flow2AuthWidget::slotPollNow);
    connect(this, &Flow2AuthCredsPage::styleChanged, _flow2AuthWidget, &Flow2AuthWidget::slotStyleChanged);
}

Flow2AuthCredsPage::~Flow2AuthCredsPage() = default;

void Flow2AuthCredsPage::initializePage()
{
    auto *fhWizard = qobject_cast<FernholdWizard *>(wizard());
    if (!fhWizard || !fhWizard->account()) {
        return;
    }
    fhWizard->account()->setCredentials(CredentialsFactory::create(QStringLiteral("http")));
    _flow2AuthWidget->startAuth(fhWizard->account().data());
    _flow2AuthWidget->slotStyleChanged();
}

void Flow2AuthCredsPage::cleanupPage()
{
    AbstractCredentialsWizardPage::cleanupPage();
    if (wizard()) {
        wizard()->show();
    }
    _flow2AuthWidget->startAuth(nullptr);
    _appPassword.clear();
    _user.clear();
}

bool Flow2AuthCredsPage::isComplete() const
{
    // Keeps Next disabled: the login result moves the set-up on, not the user.
    return false;
}

AbstractCredentials *Flow2AuthCredsPage::credentials() const
{
    auto *fhWizard = qobject_cast<FernholdWizard *>(wizard());
    if (!fhWizard) {
        // Without the wizard there is no client certificate to pass on, so only the login itself
        // goes in.
        return new WebFlowCredentials(_user, _appPassword);
    }
    return new WebFlowCredentials(_user, _appPassword, fhWizard->clientCertificate(), fhWizard->clientKey(), fhWizard->caCertificates());
}

void Flow2AuthCredsPage::setConnected()
{
    if (auto *fhWizard = qobject_cast<FernholdWizard *>(wizard())) {
        fhWizard->bringToTop();
    }
}

void Flow2AuthCredsPage::slotFlow2AuthResult(Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword)
{
    // The widget has already shown the text in its own error label.
    Q_UNUSED(errorString)
    switch (result) {
    case Flow2Auth::NotSupported:
    case Flow2Auth::Error:
        if (wizard()) {
            wizard()->show();
        }
        break;
    case Flow2Auth::LoggedIn: {
        // Both are stored before the signal below, since a receiver may call credentials() at
        // once.
        _user = user;
        _appPassword = appPassword;
        auto *fhWizard = qobject_cast<FernholdWizard *>(wizard());
        if (!fhWizard || !fhWizard->account()) {
            break;
        }
        Q_EMIT connectToFHUrl(fhWizard->account()->url().toString());
        break;
    }
    }
}

void Flow2AuthCredsPage::slotPollNow()
{
    Q_EMIT pollNow();
}

void Flow2AuthCredsPage::slotStyleChanged()
{
    Q_EMIT styleChanged();
}

} // namespace FHX
