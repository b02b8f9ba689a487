#pragma once

#include <QtWidgets/QWizardPage>

class QPushButton;

namespace FHX {

class FernholdWizard;
class LinkLabel;
class SlideShow;

// The introduction: a slide show and the ways on (log in, sign up with a
// provider, host a server of one's own).
class WelcomePage : public QWizardPage
{
    Q_OBJECT

public:
    explicit WelcomePage(FernholdWizard *fhWizard);
    ~WelcomePage() override;

    void initializePage() override;
    int nextId() const override;
    void setLoginButtonDefault();

private:
    void buildForm();

    FernholdWizard *_fhWizard;
    int _nextPage = 1;

    QPushButton *_slideShowPreviousButton = nullptr;
    SlideShow *_slideShow = nullptr;
    QPushButton *_slideShowNextButton = nullptr;
    QPushButton *_loginButton = nullptr;
    QPushButton *_createAccountButton = nullptr;
    LinkLabel *_hostYourOwnServerLabel = nullptr;
};

} // namespace FHX
