#include "wizard/flow2authwidget.h"

#include "account/account.h"
#include "config/theme.h"
#include "widgets/qprogressindicator.h"
#include "wizard/wizardpagestyle.h"

#include <QtCore/QLoggingCategory>
#include <QtGui/QPixmap>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpacerItem>

namespace FHX {

Q_LOGGING_CATEGORY(lcFlow2AuthWidget, "stratovel.gui.wizard.flow2authwidget", QtInfoMsg)

Flow2AuthWidget::Flow2AuthWidget(QWidget *parent)
    : QWidget(parent)
    , _progressIndicator(new QProgressIndicator(this))
{
    _statusUpdateSkipCount = 0;
    buildForm();

    WizardPageStyle::styleErrorLabel(_errorLabel);
    _errorLabel->setTextFormat(Qt::RichText);

    connect(_openLinkButton, &QPushButton::clicked, this, &Flow2AuthWidget::slotOpenBrowser);
    connect(_copyLinkButton, &QPushButton::clicked, this, &Flow2AuthWidget::slotCopyLinkToClipboard);

    QSizePolicy policy = _progressIndicator->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    _progressIndicator->setSizePolicy(policy);
    _progressLayout->addWidget(_progressIndicator);

    stopSpinner(false);
    customizeStyle();
}

Flow2AuthWidget::~Flow2AuthWidget() = default;

void Flow2AuthWidget::buildForm()
{
    setObjectName(QStringLiteral("Flow2AuthWidget"));
    resize(597, 387);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::MinimumExpanding);
    setMinimumSize(500, 280);
    setWindowTitle(tr("Browser Authentication"));

    const auto vSpacer = [](int height) {
        return new QSpacerItem(20, height, QSizePolicy::Minimum, QSizePolicy::Expanding);
    };

    auto *verticalLayout2 = new QVBoxLayout(this);
    verticalLayout2->setObjectName(QStringLiteral("verticalLayout_2"));
    auto *verticalLayout = new QVBoxLayout;
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    _logoLabel = new QLabel(tr("Logo"), this);
    _logoLabel->setObjectName(QStringLiteral("logoLabel"));
    _logoLabel->setAlignment(Qt::AlignCenter);

    _label = new QLabel(tr("Switch to your browser to connect your account"), this);
    _label->setObjectName(QStringLiteral("label"));
    QFont labelFont = _label->font();
    labelFont.setPointSize(12);
    labelFont.setWeight(QFont::Bold);
    _label->setFont(labelFont);
    _label->setAlignment(Qt::AlignCenter);
    _label->setWordWrap(true);

    _statusLabel = new QLabel(tr("Status"), this);
    _statusLabel->setObjectName(QStringLiteral("statusLabel"));
    _statusLabel->setAlignment(Qt::AlignCenter);
    _statusLabel->setMargin(0);

    _progressLayout = new QHBoxLayout;
    _progressLayout->setObjectName(QStringLiteral("progressLayout"));

    const auto makeButton = [this](const char *name) {
        auto *button = new QPushButton(this);
        button->setObjectName(QString::fromLatin1(name));
        button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        QFont font = button->font();
        font.setPointSize(9);
        button->setFont(font);
        button->setAutoDefault(true);
        button->setDefault(false);
        return button;
    };
    _copyLinkButton = makeButton("copyLinkButton");
    _openLinkButton = makeButton("openLinkButton");

    auto *horizontalLayout = new QHBoxLayout;
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->addWidget(_copyLinkButton);
    horizontalLayout->addWidget(_openLinkButton);

    auto *horizontalLayout2 = new QHBoxLayout;
    horizontalLayout2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    horizontalLayout2->addLayout(horizontalLayout);
    horizontalLayout2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    _errorLabel = new QLabel(tr("An error occurred while connecting. Please try again."), this);
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    _errorLabel->setAlignment(Qt::AlignCenter);

    verticalLayout->addWidget(_logoLabel);
    verticalLayout->addItem(vSpacer(32));
    verticalLayout->addWidget(_label);
    verticalLayout->addItem(vSpacer(8));
    verticalLayout->addWidget(_statusLabel);
    verticalLayout->addItem(vSpacer(32));
    verticalLayout->addLayout(_progressLayout);
    verticalLayout->addItem(vSpacer(64));
    verticalLayout->addLayout(horizontalLayout2);
    verticalLayout->addWidget(_errorLabel);

    verticalLayout2->addItem(vSpacer(40));
    verticalLayout2->addLayout(verticalLayout);
    verticalLayout2->addItem(vSpacer(60));
}

void Flow2AuthWidget::startAuth(Account *account)
{
    // The old attempt goes through the event loop: it may be the sender of
    // the signal that brought us here.
    if (Flow2Auth *oldAuth = _asyncAuth.release()) {
        oldAuth->deleteLater();
    }

    _statusUpdateSkipCount = 0;
    setError(QString());
    _errorLabel->clear();

    if (!account) {
        return;
    }

    _account = account;
    _asyncAuth = std::make_unique<Flow2Auth>(_account, this);
    connect(_asyncAuth.get(), &Flow2Auth::result, this, &Flow2AuthWidget::slotAuthResult, Qt::QueuedConnection);
    connect(_asyncAuth.get(), &Flow2Auth::statusChanged, this, &Flow2AuthWidget::slotStatusChanged);
    connect(this, &Flow2AuthWidget::pollNow, _asyncAuth.get(), &Flow2Auth::slotPollNow);
    _asyncAuth->start();
}

void Flow2AuthWidget::setError(const QString &error)
{
    if (error.isEmpty()) {
        _errorLabel->hide();
    } else {
        _errorLabel->setText(error);
        _errorLabel->show();
    }
}

void Flow2AuthWidget::slotAuthResult(Flow2Auth::Result result, const QString &errorString, const QString &user,
    const QString &appPassword)
{
    stopSpinner(false);

    switch (result) {
    case Flow2Auth::NotSupported:
        _errorLabel->setText(tr("Unable to open the Browser, please copy the link to your Browser."));
        _errorLabel->show();
        break;
    case Flow2Auth::Error:
        _errorLabel->setText(errorString);
        _errorLabel->show();
        break;
    case Flow2Auth::LoggedIn:
        _errorLabel->hide();
        break;
    }

    Q_EMIT authResult(result, errorString, user, appPassword);
}

void Flow2AuthWidget::slotPollNow()
{
    Q_EMIT pollNow();
}

void Flow2AuthWidget::slotStatusChanged(Flow2Auth::PollStatus status, int secondsLeft)
{
    switch (status) {
    case Flow2Auth::Countdown:
        if (_statusUpdateSkipCount > 0) {
            --_statusUpdateSkipCount;
            break;
        }
        _statusLabel->setText(tr("Waiting for authorization") + QStringLiteral("… (%1)").arg(secondsLeft));
        stopSpinner(true);
        break;
    case Flow2Auth::Polling:
        _statusUpdateSkipCount = 0;
        _statusLabel->setText(tr("Polling for authorization") + QStringLiteral("…"));
        startSpinner();
        break;
    case Flow2Auth::FetchingToken:
        _statusUpdateSkipCount = 0;
        _statusLabel->setText(tr("Starting authorization") + QStringLiteral("…"));
        startSpinner();
        break;
    case Flow2Auth::LinkCopied:
        _statusLabel->setText(tr("Link copied to clipboard."));
        // The message stays, and the buttons stay off, for three ticks.
        _statusUpdateSkipCount = 3;
        stopSpinner(true);
        break;
    }
}

void Flow2AuthWidget::slotStyleChanged()
{
    customizeStyle();
}

void Flow2AuthWidget::slotOpenBrowser()
{
    _errorLabel->hide();
    if (_asyncAuth) {
        _asyncAuth->openBrowser();
    }
}

void Flow2AuthWidget::slotCopyLinkToClipboard()
{
    _errorLabel->hide();
    if (_asyncAuth) {
        _asyncAuth->copyLinkToClipboard();
    }
}

void Flow2AuthWidget::startSpinner()
{
    _progressLayout->setEnabled(true);
    _statusLabel->setVisible(true);
    _progressIndicator->setVisible(true);
    _progressIndicator->startAnimation();

    _openLinkButton->setEnabled(false);
    _copyLinkButton->setEnabled(false);
}

void Flow2AuthWidget::stopSpinner(bool showStatusMessage)
{
    _progressLayout->setEnabled(false);
    _statusLabel->setVisible(showStatusMessage);
    _progressIndicator->setVisible(false);
    _progressIndicator->stopAnimation();

    _openLinkButton->setEnabled(_statusUpdateSkipCount == 0);
    _copyLinkButton->setEnabled(_statusUpdateSkipCount == 0);
}

void Flow2AuthWidget::customizeStyle()
{
    setLogo();

    const bool darkWindow = Theme::isDarkColor(palette().color(QPalette::Window));
    _progressIndicator->setColor(darkWindow ? Qt::white : Qt::black);

    _openLinkButton->setText(tr("Open Browser"));
    _copyLinkButton->setText(tr("Copy Link"));

    WizardPageStyle::dimHintLabel(_statusLabel);
}

void Flow2AuthWidget::setLogo()
{
    QString logoFile;
    if (Theme::instance()->isBranded()) {
        logoFile = Theme::hidpiFileName(QStringLiteral("external.png"), palette().color(QPalette::Window));
    } else {
        logoFile = Theme::hidpiFileName(QStringLiteral(":/client/theme/colored/external.png"));
    }
    _logoLabel->setPixmap(QPixmap(logoFile));
}

} // namespace FHX
