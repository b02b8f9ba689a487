#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWizardPage>

class QVBoxLayout;

namespace FHX {

class FernholdWizard;
class TermsOfServiceChecker;
class TermsOfServiceCheckWidget;

// Shown when the server wants its terms of service accepted before the
// account may sync: the browser opens the server, the page checks until the
// terms are signed and then moves on to the folder page.
class TermsOfServiceWizardPage : public QWizardPage
{
    Q_OBJECT

public:
    TermsOfServiceWizardPage();
    ~TermsOfServiceWizardPage() override;

    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override;
    int nextId() const override;

Q_SIGNALS:
    void pollNow();
    void styleChanged();

public Q_SLOTS:
    void slotPollNow();

private Q_SLOTS:
    void termsOfServiceChecked();

private:
    QVBoxLayout *_layout;
    QPointer<FernholdWizard> _fhWizard;
    QPointer<TermsOfServiceChecker> _termsOfServiceChecker;
    TermsOfServiceCheckWidget *_termsOfServiceCheckWidget;
};

} // namespace FHX
