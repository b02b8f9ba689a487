/*
 * Builds the first choice of the account wizard: a slide show above a login button, a sign-up
 * button and a help link. The constructor creates the widgets through buildForm() and then
 * connects them, while pictures and icons wait for initializePage(). The two buttons steer the
 * wizard through _nextPage, which nextId() hands to QWizard, so a handler has to store the target
 * before the wizard moves on.
 */
#include "wizard/welcomepage.h"

#include "wizard/fernholdwizard.h"
#include "wizard/linklabel.h"
#include "wizard/slideshow.h"

#include "config/theme.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpacerItem>

namespace FHX {

WelcomePage::WelcomePage(FernholdWizard *fhWizard)
    : QWizardPage()
    , _fhWizard(fhWizard)
{
    // Has to come first: the connections and label calls below use the widgets it creates.
    buildForm();

    // A click on the slide show itself stops it; the arrows step by one slide.
    connect(_slideShow, &SlideShow::clicked, _slideShow, &SlideShow::stopShow);
    connect(_slideShowNextButton, &QPushButton::clicked, _slideShow, &SlideShow::nextSlide);
    connect(_slideShowPreviousButton, &QPushButton::clicked, _slideShow, &SlideShow::prevSlide);

    connect(_loginButton, &QPushButton::clicked, this, [this] {
        // next() asks nextId() for the target, so the page is stored before the call.
        _nextPage = FernholdWizard::PageServerSetup;
        _fhWizard->next();
    });
    connect(_createAccountButton, &QPushButton::clicked, this, [this] {
        // This flag makes WebViewPage open the theme's registration address in place of the login
        // flow on the user's server.
        _fhWizard->setRegistration(true);
        // Stored before setAuthType(), so nextId() already answers with the web page during that
        // call.
        _nextPage = FernholdWizard::PageWebView;
        _fhWizard->setAuthType(DetermineAuthTypeJob::WebViewFlow);
    });

    _hostYourOwnServerLabel->setText(tr("Host your own server"));
    _hostYourOwnServerLabel->setAlignment(Qt::AlignCenter);
    _hostYourOwnServerLabel->setUrl(QUrl(Theme::instance()->helpUrl()));
}

WelcomePage::~WelcomePage() = default;

void WelcomePage::buildForm()
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("FHX__WelcomePage"));
    }
    setWindowTitle(tr("Form"));
    resize(500, 500);

    const auto arrowButton = [this](const char *name) {
        auto *button = new QPushButton(this);
        button->setObjectName(QString::fromLatin1(name));
        button->setMaximumWidth(40);
        // Push buttons in a dialog are auto-default unless told otherwise, and an arrow with the
        // focus would then take the Enter key. Opting out leaves Enter to the dialog's default
        // button.
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setFlat(true);
        return button;
    };
    _slideShowPreviousButton = arrowButton("slideShowPreviousButton");
    _slideShow = new SlideShow(this);
    _slideShow->setObjectName(QStringLiteral("slideShow"));
    // The font is copied, changed and set back, so the family and other traits of the inherited
    // font stay.
    QFont slideFont = _slideShow->font();
    slideFont.setPointSize(12);
    slideFont.setWeight(QFont::Bold);
    _slideShow->setFont(slideFont);
    _slideShowNextButton = arrowButton("slideShowNextButton");

    _loginButton = new QPushButton(tr("Log in"), this);
    _loginButton->setObjectName(QStringLiteral("loginButton"));
    _loginButton->setAutoDefault(true);
    _loginButton->setDefault(true);
    _createAccountButton = new QPushButton(tr("Sign up with provider"), this);
    _createAccountButton->setObjectName(QStringLiteral("createAccountButton"));
    _createAccountButton->setAutoDefault(true);
    _hostYourOwnServerLabel = new LinkLabel(this);
    _hostYourOwnServerLabel->setObjectName(QStringLiteral("hostYourOwnServerLabel"));

    auto *verticalLayout2 = new QVBoxLayout(this);
    verticalLayout2->setObjectName(QStringLiteral("verticalLayout_2"));
    // Made without a parent because addLayout() below gives it to the outer layout. Passing the
    // page here would try to install a second layout on it, which Qt refuses.
    auto *horizontalLayout2 = new QHBoxLayout;
    horizontalLayout2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout2->addWidget(_slideShowPreviousButton);
    horizontalLayout2->addWidget(_slideShow);
    horizontalLayout2->addWidget(_slideShowNextButton);

    auto *verticalLayout = new QVBoxLayout;
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    // Expanding spacers above and below keep the buttons together in the middle of the column
    // instead of spreading them over its height.
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    verticalLayout->addWidget(_loginButton);
    verticalLayout->addWidget(_createAccountButton);
    verticalLayout->addWidget(_hostYourOwnServerLabel);
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto *horizontalLayout = new QHBoxLayout;
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    // The spacers at both sides take the spare width, so the buttons stay narrow and centred when
    // the window grows.
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    horizontalLayout->addLayout(verticalLayout);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    // These outer spacers ask for 80 pixels above the slide show and 40 below the buttons, and
    // both can grow.
    verticalLayout2->addItem(new QSpacerItem(20, 80, QSizePolicy::Minimum, QSizePolicy::Expanding));
    verticalLayout2->addLayout(horizontalLayout2);
    verticalLayout2->addLayout(horizontalLayout);
    verticalLayout2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

void WelcomePage::initializePage()
{
    // Read on entry and not in the constructor, so that pictures and icons match the palette the
    // page has by then.
    const QColor backgroundColor = palette().color(QPalette::Window);
    const auto slideFile = [&backgroundColor](const QString &name) {
        // A branded theme gets the bare name and the background colour to choose by. Otherwise the
        // path is fixed: "wizard-files.png" becomes ":/client/theme/colored/wizard-files.png".
        return Theme::instance()->isBranded() ? Theme::hidpiFileName(name, backgroundColor)
                                              : Theme::hidpiFileName(QStringLiteral(":/client/theme/colored/") + name);
    };
    _slideShow->addSlide(QPixmap(slideFile(QStringLiteral("wizard-stratovel.png"))), tr("Keep your data secure and under your control"));
    _slideShow->addSlide(QPixmap(slideFile(QStringLiteral("wizard-files.png"))), tr("Secure collaboration & file exchange"));
    _slideShow->addSlide(QPixmap(slideFile(QStringLiteral("wizard-groupware.png"))), tr("Easy-to-use web mail, calendaring & contacts"));
    _slideShow->addSlide(QPixmap(slideFile(QStringLiteral("wizard-parlo.png"))), tr("Screensharing, online meetings & web conferences"));

    const bool dark = Theme::isDarkColor(backgroundColor);
    _slideShowNextButton->setIcon(Theme::instance()->uiThemeIcon(QStringLiteral("control-next.svg"), dark));
    _slideShowPreviousButton->setIcon(Theme::instance()->uiThemeIcon(QStringLiteral("control-prev.svg"), dark));
}

int WelcomePage::nextId() const
{
    // Stays at its initial value of 1 until one of the buttons stores another page.
    return _nextPage;
}

void WelcomePage::setLoginButtonDefault()
{
    // QWizard by default makes its own Next or Finish button the default one, so the role has to
    // be claimed for the login button. The focus goes with it, since a focused auto-default button
    // is the one Enter presses.
    _loginButton->setDefault(true);
    _loginButton->setFocus(Qt::OtherFocusReason);
}

} // namespace FHX
