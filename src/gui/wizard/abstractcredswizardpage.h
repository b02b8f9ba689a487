#pragma once

#include <QtWidgets/QWizardPage>

namespace FHX {

class AbstractCredentials;

// What the three login pages of the set-up wizard share: going back leaves the
// new account without real credentials, and the terms page or the folder page
// follows them.
class AbstractCredentialsWizardPage : public QWizardPage
{
public:
    using QWizardPage::QWizardPage;
    ~AbstractCredentialsWizardPage() override;

    void cleanupPage() override;
    int nextId() const override;
    // New credentials from what the page collected; the caller owns them.
    virtual AbstractCredentials *credentials() const = 0;
};

} // namespace FHX
