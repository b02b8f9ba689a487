/*
 * Drives one Flow2Auth attempt at a time and mirrors its progress on screen. startAuth() replaces
 * the attempt and wires it up: status changes set the status line and the poll button, and the
 * result updates the error label before it is passed on as authResult(). Requests go the other
 * way, from the button or the owning page through pollNow() to the attempt. While there is no
 * attempt, opening or copying the link only hides the error.
 */
#include "wizard/flow2authwidget.h"

#include "wizard/wizardpagestyle.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace FHX {

Flow2AuthWidget::Flow2AuthWidget(QWidget *parent)
    : BrowserWaitWidget(QStringLiteral("Flow2AuthWidget"), tr("Browser Authentication"),
          tr("Switch to your browser to connect your account"), parent)
    , _errorLabel(new QLabel(tr("An error occurred while connecting. Please try again."), this))
{
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    _errorLabel->setAlignment(Qt::AlignCenter);
    contentLayout()->addWidget(_errorLabel);

    _pollNowButton = new QPushButton(tr("Check now"), this);
    _pollNowButton->setObjectName(QStringLiteral("pollNowButton"));
    _pollNowButton->setToolTip(tr("Checks at once whether you have logged in in the browser"));
    // Stays hidden until slotStatusChanged() reports the first countdown.
    _pollNowButton->hide();
    auto *pollNowRow = new QHBoxLayout;
    pollNowRow->addStretch();
    pollNowRow->addWidget(_pollNowButton);
    pollNowRow->addStretch();
    contentLayout()->addLayout(pollNowRow);
    connect(_pollNowButton, &QPushButton::clicked, this, &Flow2AuthWidget::slotPollNow);
    WizardPageStyle::styleErrorLabel(_errorLabel);
    _errorLabel->setTextFormat(Qt::RichText);
}

Flow2AuthWidget::~Flow2AuthWidget() = default;

void Flow2AuthWidget::startAuth(Account *account)
{
    // The old attempt goes through the event loop: it may be the sender of
    // the signal that brought us here.
    if (Flow2Auth *oldAuth = _asyncAuth.release()) {
        oldAuth->deleteLater();
    }

    resetStatus();
    setError(QString());
    // setError() with an empty text only hides the label, so the old text is removed here.
    _errorLabel->clear();

    if (!account) {
        return;
    }

    _account = account;
    _asyncAuth = std::make_unique<Flow2Auth>(_account, this);
    // Queued, so the result is handled from the event loop, after the attempt's emitting code has
    // returned.
    connect(_asyncAuth.get(), &Flow2Auth::result, this, &Flow2AuthWidget::slotAuthResult, Qt::QueuedConnection);
    connect(_asyncAuth.get(), &Flow2Auth::statusChanged, this, &Flow2AuthWidget::slotStatusChanged);
    connect(this, &Flow2AuthWidget::pollNow, _asyncAuth.get(), &Flow2Auth::slotPollNow);
    // Started last, so that no status sent during the start is missed.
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
        // The attempt is not dropped here, so its link can still be copied and the login finished
        // by hand.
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

    // Sent last, because a receiver may call startAuth(), which resets the label; label changes
    // made after that would put the old error on the new attempt.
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
        // Only the literal goes through arg(), so the translated text needs no placeholder; 12
        // seconds left gives an ending of "… (12)".
        showCountdown(tr("Waiting for authorization") + QStringLiteral("… (%1)").arg(secondsLeft));
        // The number counts seconds: the pointer on it says so.
        statusLabel()->setToolTip(tr("Seconds until the next check whether you have logged in"));
        _pollNowButton->show();
        _pollNowButton->setEnabled(true);
        break;
    case Flow2Auth::Polling:
        showBusy(tr("Polling for authorization") + QStringLiteral("…"));
        statusLabel()->setToolTip(QString());
        // A request is already under way; the next countdown enables the button again.
        _pollNowButton->setEnabled(false);
        break;
    case Flow2Auth::FetchingToken:
        showBusy(tr("Starting authorization") + QStringLiteral("…"));
        statusLabel()->setToolTip(QString());
        _pollNowButton->setEnabled(false);
        break;
    case Flow2Auth::LinkCopied:
        // Button and tooltip stay as the previous status set them.
        showLinkCopied();
        break;
    }
}

void Flow2AuthWidget::openBrowser()
{
    _errorLabel->hide();
    if (_asyncAuth) {
        _asyncAuth->openBrowser();
    }
}

void Flow2AuthWidget::copyLinkToClipboard()
{
    _errorLabel->hide();
    if (_asyncAuth) {
        _asyncAuth->copyLinkToClipboard();
    }
}

} // namespace FHX
