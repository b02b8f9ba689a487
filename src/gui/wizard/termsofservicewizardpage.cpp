/*
 * Holds the set-up at the terms of service until a check shows that nothing is left to sign. The
 * embedded widget does the waiting and asks for checks, the checker made for the wizard's account
 * carries them out, and termsOfServiceChecked() either restarts the countdown or moves the wizard
 * on. Checker and activation hook exist from initializePage() to cleanupPage().
 */
#include "wizard/termsofservicewizardpage.h"

#include "accounts/termsofservicechecker.h"
#include "wizard/fernholdwizard.h"
#include "wizard/termsofservicecheckwidget.h"

#include "account/account.h"

#include <QtWidgets/QBoxLayout>

namespace FHX {

TermsOfServiceWizardPage::TermsOfServiceWizardPage()
    : QWizardPage()
{
    _layout = new QVBoxLayout(this);
    // Made without a parent; adding it to the page's layout makes the page its owner.
    _termsOfServiceCheckWidget = new TermsOfServiceCheckWidget;
    _layout->addWidget(_termsOfServiceCheckWidget);

    connect(this, &TermsOfServiceWizardPage::styleChanged, _termsOfServiceCheckWidget, &TermsOfServiceCheckWidget::slotStyleChanged);
    connect(_termsOfServiceCheckWidget, &TermsOfServiceCheckWidget::pollNow, this, &TermsOfServiceWizardPage::slotPollNow);
}

TermsOfServiceWizardPage::~TermsOfServiceWizardPage() = default;

void TermsOfServiceWizardPage::initializePage()
{
    _fhWizard = qobject_cast<FernholdWizard *>(wizard());
    if (!_fhWizard) {
        return;
    }
    _termsOfServiceChecker = new TermsOfServiceChecker(_fhWizard->account(), this);
    connect(_termsOfServiceChecker.data(), &TermsOfServiceChecker::done, this, &TermsOfServiceWizardPage::termsOfServiceChecked);

    _termsOfServiceCheckWidget->setUrl(_fhWizard->account()->url());
    _termsOfServiceCheckWidget->slotStyleChanged();
    _termsOfServiceCheckWidget->start();

    // Lets the wizard's onActivate signal trigger a check without waiting for the countdown.
    connect(_fhWizard.data(), &FernholdWizard::onActivate, this, &TermsOfServiceWizardPage::slotPollNow);
}

void TermsOfServiceWizardPage::cleanupPage()
{
    if (_fhWizard) {
        // Without this, coming back to the page would connect a second time and each activation
        // would ask for two checks.
        disconnect(_fhWizard.data(), &FernholdWizard::onActivate, this, &TermsOfServiceWizardPage::slotPollNow);
    }
    if (_termsOfServiceChecker) {
        _termsOfServiceChecker->deleteLater();
        // Cleared at once, as the object lives until the event loop deletes it and slotPollNow()
        // must not start it again.
        _termsOfServiceChecker = nullptr;
    }
}

bool TermsOfServiceWizardPage::isComplete() const
{
    // Next stays disabled; only a passed check leads on.
    return false;
}

int TermsOfServiceWizardPage::nextId() const
{
    return FernholdWizard::PageAdvancedSetup;
}

void TermsOfServiceWizardPage::slotPollNow()
{
    if (_termsOfServiceChecker) {
        _termsOfServiceChecker->start();
    }
}

void TermsOfServiceWizardPage::termsOfServiceChecked()
{
    // An answer can arrive after the user has left the page and must not move the wizard on from
    // another one.
    if (!_fhWizard || _fhWizard->currentPage() != this) {
        return;
    }
    // A check that got no answer tells nothing: the terms count as unsigned
    // and the countdown goes on, so a lost reply neither lets the user pass
    // nor stops the checks.
    if (!_termsOfServiceChecker || !_termsOfServiceChecker->lastCheckAnswered() || _termsOfServiceChecker->needToSign()) {
        _termsOfServiceCheckWidget->termsNotAcceptedYet();
        return;
    }
    // Reached only when the last check was answered and found nothing to sign.
    _fhWizard->successfulStep();
}

} // namespace FHX
