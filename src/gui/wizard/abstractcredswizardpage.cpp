#include "wizard/abstractcredswizardpage.h"

#include "creds/credentialsfactory.h"
#include "wizard/fernholdwizard.h"

#include "account/account.h"
#include "creds/dummycredentials.h"

namespace FHX {

AbstractCredentialsWizardPage::~AbstractCredentialsWizardPage() = default;

void AbstractCredentialsWizardPage::cleanupPage()
{
    // Leaving a login page must not leave the account with what was typed
    // there; the fields registered on the page stay, for another try.
    auto *fhWizard = qobject_cast<FernholdWizard *>(wizard());
    if (!fhWizard) {
        return;
    }
    const AccountPtr account = fhWizard->account();
    if (account && account->credentials() && !dynamic_cast<DummyCredentials *>(account->credentials())) {
        account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));
    }
}

int AbstractCredentialsWizardPage::nextId() const
{
    const auto *fhWizard = qobject_cast<const FernholdWizard *>(wizard());
    if (fhWizard && fhWizard->termsOfServicePending) {
        return FernholdWizard::PageTermsOfService;
    }
    return FernholdWizard::PageAdvancedSetup;
}

} // namespace FHX
