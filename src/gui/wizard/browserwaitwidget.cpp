/*
 * Shows a waiting page for a step done in the browser: logo, heading, status line, spinner and two
 * buttons for opening or copying a link. It switches between a busy state, with the spinner on and
 * the buttons off, and a countdown state, with the spinner hidden. A skip counter shared by the
 * status methods holds the "link copied" message for a few countdown updates, and also decides
 * whether the buttons can be used.
 */
#include "wizard/browserwaitwidget.h"

#include "config/theme.h"
#include "widgets/qprogressindicator.h"
#include "wizard/wizardpagestyle.h"

#include <QtGui/QPixmap>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpacerItem>

namespace FHX {

BrowserWaitWidget::BrowserWaitWidget(const QString &objectName, const QString &title, const QString &heading, QWidget *parent)
    : QWidget(parent)
    , _progressIndicator(new QProgressIndicator(this))
{
    setObjectName(objectName);
    setWindowTitle(title);
    // Has to come first: the connections, the spinner's layout and the styling below all use
    // members that it creates.
    buildForm(heading);

    connect(_openLinkButton, &QPushButton::clicked, this, [this] { openBrowser(); });
    connect(_copyLinkButton, &QPushButton::clicked, this, [this] { copyLinkToClipboard(); });

    QSizePolicy policy = _progressIndicator->sizePolicy();
    // A hidden widget normally gives up its space; keeping it stops the page from jumping whenever
    // the spinner comes or goes.
    policy.setRetainSizeWhenHidden(true);
    _progressIndicator->setSizePolicy(policy);
    _progressLayout->addWidget(_progressIndicator);

    // Starts idle, with the status label and its placeholder text hidden until there is something
    // to report.
    stopSpinner(false);
    customizeStyle();
}

BrowserWaitWidget::~BrowserWaitWidget() = default;

void BrowserWaitWidget::buildForm(const QString &heading)
{
    resize(597, 387);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::MinimumExpanding);
    setMinimumSize(500, 280);

    // The height is the spacer's preferred size; the expanding policy lets it take a share of any
    // extra room.
    const auto vSpacer = [](int height) { return new QSpacerItem(20, height, QSizePolicy::Minimum, QSizePolicy::Expanding); };

    auto *verticalLayout2 = new QVBoxLayout(this);
    verticalLayout2->setObjectName(QStringLiteral("verticalLayout_2"));
    _contentLayout = new QVBoxLayout;
    _contentLayout->setObjectName(QStringLiteral("verticalLayout"));

    // The text is a placeholder that the pixmap replaces when the style is applied.
    _logoLabel = new QLabel(tr("Logo"), this);
    _logoLabel->setObjectName(QStringLiteral("logoLabel"));
    _logoLabel->setAlignment(Qt::AlignCenter);

    auto *label = new QLabel(heading, this);
    label->setObjectName(QStringLiteral("label"));
    QFont labelFont = label->font();
    labelFont.setPointSize(12);
    labelFont.setWeight(QFont::Bold);
    label->setFont(labelFont);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);

    _statusLabel = new QLabel(tr("Status"), this);
    _statusLabel->setObjectName(QStringLiteral("statusLabel"));
    _statusLabel->setAlignment(Qt::AlignCenter);
    _statusLabel->setMargin(0);

    _progressLayout = new QHBoxLayout;
    _progressLayout->setObjectName(QStringLiteral("progressLayout"));

    // The buttons are made without text, which the styling step sets. Auto-default lets Enter
    // press the one that has the focus, while neither starts as the default.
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
    // Equal expanding spacers on both sides keep the pair of buttons centred.
    horizontalLayout2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    horizontalLayout2->addLayout(horizontalLayout);
    horizontalLayout2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    _contentLayout->addWidget(_logoLabel);
    _contentLayout->addItem(vSpacer(32));
    _contentLayout->addWidget(label);
    _contentLayout->addItem(vSpacer(8));
    _contentLayout->addWidget(_statusLabel);
    _contentLayout->addItem(vSpacer(32));
    _contentLayout->addLayout(_progressLayout);
    _contentLayout->addItem(vSpacer(64));
    _contentLayout->addLayout(horizontalLayout2);

    verticalLayout2->addItem(vSpacer(40));
    verticalLayout2->addLayout(_contentLayout);
    verticalLayout2->addItem(vSpacer(60));
}

void BrowserWaitWidget::showCountdown(const QString &text)
{
    // While the counter runs, the update is dropped whole, so neither the copied message nor the
    // disabled buttons change.
    if (_statusUpdateSkipCount > 0) {
        --_statusUpdateSkipCount;
        return;
    }
    _statusLabel->setText(text);
    stopSpinner(true);
}

void BrowserWaitWidget::showBusy(const QString &text)
{
    // Busy text is not held back: clearing the counter ends a running "link copied" message at
    // once.
    _statusUpdateSkipCount = 0;
    _statusLabel->setText(text);
    startSpinner();
}

void BrowserWaitWidget::showLinkCopied()
{
    _statusLabel->setText(tr("Link copied to clipboard."));
    // Must be set before the spinner is stopped, which reads it to disable the buttons. The next
    // three countdown calls take it from 3 to 0 without showing anything; the fourth shows its
    // text and enables the buttons again.
    _statusUpdateSkipCount = 3;
    stopSpinner(true);
}

void BrowserWaitWidget::resetStatus()
{
    // Only the counter is cleared; the label and buttons keep their state until the next status
    // call.
    _statusUpdateSkipCount = 0;
}

void BrowserWaitWidget::slotStyleChanged()
{
    // Logo, spinner colour and hint colour are derived from the palette or theme, so all are
    // worked out afresh.
    customizeStyle();
}

void BrowserWaitWidget::startSpinner()
{
    _progressLayout->setEnabled(true);
    _statusLabel->setVisible(true);
    _progressIndicator->setVisible(true);
    _progressIndicator->startAnimation();

    // No link can be opened or copied while busy; stopping the spinner is what enables the buttons
    // again.
    _openLinkButton->setEnabled(false);
    _copyLinkButton->setEnabled(false);
}

void BrowserWaitWidget::stopSpinner(bool showStatusMessage)
{
    _progressLayout->setEnabled(false);
    _statusLabel->setVisible(showStatusMessage);
    // Hiding alone would leave the animation timer running, so the animation is stopped as well.
    _progressIndicator->setVisible(false);
    _progressIndicator->stopAnimation();

    _openLinkButton->setEnabled(_statusUpdateSkipCount == 0);
    _copyLinkButton->setEnabled(_statusUpdateSkipCount == 0);
}

void BrowserWaitWidget::customizeStyle()
{
    setLogo();

    // The spinner is painted in one plain colour, so it needs the one that contrasts with the
    // window behind it.
    const bool darkWindow = Theme::isDarkColor(palette().color(QPalette::Window));
    _progressIndicator->setColor(darkWindow ? Qt::white : Qt::black);

    _openLinkButton->setText(tr("Open Browser"));
    _copyLinkButton->setText(tr("Copy Link"));

    WizardPageStyle::dimHintLabel(_statusLabel);
}

void BrowserWaitWidget::setLogo()
{
    QString logoFile;
    // A branded theme picks its logo by the window colour; otherwise one fixed coloured image
    // serves every background.
    if (Theme::instance()->isBranded()) {
        logoFile = Theme::hidpiFileName(QStringLiteral("external.png"), palette().color(QPalette::Window));
    } else {
        logoFile = Theme::hidpiFileName(QStringLiteral(":/client/theme/colored/external.png"));
    }
    _logoLabel->setPixmap(QPixmap(logoFile));
}

} // namespace FHX
