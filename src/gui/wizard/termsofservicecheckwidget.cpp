#include "wizard/termsofservicecheckwidget.h"

#include "widgets/qprogressindicator.h"
#include "wizard/wizardpagestyle.h"

#include "config/configfile.h"
#include "config/theme.h"

#include <QtCore/QLoggingCategory>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpacerItem>

namespace FHX {

Q_LOGGING_CATEGORY(lcTermsOfServiceCheckWidget, "stratovel.gui.wizard.termsofservicecheckwidget", QtInfoMsg)

TermsOfServiceCheckWidget::TermsOfServiceCheckWidget(QWidget *parent)
    : QWidget(parent)
    , _progressIndicator(new QProgressIndicator(this))
{
    _pollTimer.setInterval(1000);
    connect(&_pollTimer, &QTimer::timeout, this, &TermsOfServiceCheckWidget::slotPollTimerTimeout);

    buildForm();

    connect(_openLinkButton, &QPushButton::clicked, this, &TermsOfServiceCheckWidget::slotOpenBrowser);
    connect(_copyLinkButton, &QPushButton::clicked, this, &TermsOfServiceCheckWidget::slotCopyLinkToClipboard);

    QSizePolicy policy = _progressIndicator->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    _progressIndicator->setSizePolicy(policy);
    _progressLayout->addWidget(_progressIndicator);

    stopSpinner(false);
    customizeStyle();
}

TermsOfServiceCheckWidget::~TermsOfServiceCheckWidget() = default;

void TermsOfServiceCheckWidget::buildForm()
{
    setObjectName(QStringLiteral("TermsOfServiceCheckWidget"));
    resize(597, 387);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::MinimumExpanding);
    setMinimumSize(500, 280);
    setWindowTitle(tr("Terms of Service"));

    const auto vSpacer = [](int height) { return new QSpacerItem(20, height, QSizePolicy::Minimum, QSizePolicy::Expanding); };

    auto *verticalLayout2 = new QVBoxLayout(this);
    verticalLayout2->setObjectName(QStringLiteral("verticalLayout_2"));
    auto *verticalLayout = new QVBoxLayout;
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    _logoLabel = new QLabel(tr("Logo"), this);
    _logoLabel->setObjectName(QStringLiteral("logoLabel"));
    _logoLabel->setAlignment(Qt::AlignCenter);

    _label = new QLabel(tr("Switch to your browser to accept the terms of service"), this);
    _label->setObjectName(QStringLiteral("label"));
    QFont labelFont = _label->font();
    labelFont.setPointSize(12);
    labelFont.setWeight(QFont::Bold);
    _label->setFont(labelFont);
    _label->setAlignment(Qt::AlignCenter);
    _label->setWordWrap(true);

    _statusLabel = new QLabel(QStringLiteral("Status"), this);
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

    verticalLayout->addWidget(_logoLabel);
    verticalLayout->addItem(vSpacer(32));
    verticalLayout->addWidget(_label);
    verticalLayout->addItem(vSpacer(8));
    verticalLayout->addWidget(_statusLabel);
    verticalLayout->addItem(vSpacer(32));
    verticalLayout->addLayout(_progressLayout);
    verticalLayout->addItem(vSpacer(64));
    verticalLayout->addLayout(horizontalLayout2);

    verticalLayout2->addItem(vSpacer(40));
    verticalLayout2->addLayout(verticalLayout);
    verticalLayout2->addItem(vSpacer(60));
}

void TermsOfServiceCheckWidget::setUrl(const QUrl &url)
{
    _url = url;
}

void TermsOfServiceCheckWidget::start()
{
    const qint64 interval = ConfigFile().remotePollInterval().count();
    qCInfo(lcTermsOfServiceCheckWidget) << "setting remote poll timer interval to" << interval << "msec";
    _secondsInterval = interval / 1000;
    _secondsLeft = _secondsInterval;
    _pollTimer.start();
    slotOpenBrowser();
}

void TermsOfServiceCheckWidget::termsNotAcceptedYet()
{
    _secondsLeft = _secondsInterval;
    _isBusy = false;
    showStatus(StatusCountdown);
}

void TermsOfServiceCheckWidget::slotPollTimerTimeout()
{
    if (_isBusy) {
        return;
    }
    --_secondsLeft;
    _isBusy = true;
    if (_secondsLeft <= 0) {
        showStatus(StatusPolling);
        Q_EMIT pollNow();
    } else {
        showStatus(StatusCountdown);
        _isBusy = false;
    }
}

void TermsOfServiceCheckWidget::showStatus(int status)
{
    switch (status) {
    case StatusCountdown:
        if (_statusUpdateSkipCount > 0) {
            --_statusUpdateSkipCount;
            return;
        }
        _statusLabel->setText(tr("Waiting for terms to be accepted") + QStringLiteral("… (%1)").arg(_secondsLeft));
        stopSpinner(true);
        break;
    case StatusPolling:
        _statusUpdateSkipCount = 0;
        _statusLabel->setText(tr("Polling") + QStringLiteral("…"));
        startSpinner();
        break;
    case StatusLinkCopied:
        _statusUpdateSkipCount = 3;
        _statusLabel->setText(tr("Link copied to clipboard."));
        stopSpinner(true);
        break;
    default:
        break;
    }
}

void TermsOfServiceCheckWidget::slotOpenBrowser()
{
    QDesktopServices::openUrl(_url);
}

void TermsOfServiceCheckWidget::slotCopyLinkToClipboard()
{
    showStatus(StatusLinkCopied);
    QApplication::clipboard()->setText(_url.toString(QUrl::FullyEncoded));
}

void TermsOfServiceCheckWidget::slotStyleChanged()
{
    customizeStyle();
}

void TermsOfServiceCheckWidget::customizeStyle()
{
    setLogo();
    _progressIndicator->setColor(Theme::isDarkColor(palette().color(QPalette::Window)) ? Qt::white : Qt::black);
    _openLinkButton->setText(tr("Open Browser"));
    _copyLinkButton->setText(tr("Copy Link"));
    WizardPageStyle::dimHintLabel(_statusLabel);
}

void TermsOfServiceCheckWidget::setLogo()
{
    const QColor backgroundColor = palette().color(QPalette::Window);
    const QString logoIconFileName = Theme::instance()->isBranded() ? Theme::hidpiFileName(QStringLiteral("external.png"), backgroundColor)
                                                                     : Theme::hidpiFileName(QStringLiteral(":/client/theme/colored/external.png"));
    _logoLabel->setPixmap(QPixmap(logoIconFileName));
}

void TermsOfServiceCheckWidget::startSpinner()
{
    _progressLayout->setEnabled(true);
    _statusLabel->setVisible(true);
    _progressIndicator->setVisible(true);
    _progressIndicator->startAnimation();
    _openLinkButton->setEnabled(false);
    _copyLinkButton->setEnabled(false);
}

void TermsOfServiceCheckWidget::stopSpinner(bool showStatusMessage)
{
    _progressLayout->setEnabled(false);
    _statusLabel->setVisible(showStatusMessage);
    _progressIndicator->setVisible(false);
    _progressIndicator->stopAnimation();
    _openLinkButton->setEnabled(_statusUpdateSkipCount == 0);
    _copyLinkButton->setEnabled(_statusUpdateSkipCount == 0);
}

} // namespace FHX
