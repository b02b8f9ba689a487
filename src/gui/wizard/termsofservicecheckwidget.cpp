/*
 * Opens the terms page in the browser and asks for a check each time a countdown of one-second
 * ticks runs out. After pollNow() the widget stays busy and ignores its ticks until
 * termsNotAcceptedYet() starts the next countdown, so whoever handles the signal has to report
 * back.
 */
#include "wizard/termsofservicecheckwidget.h"

#include "config/configfile.h"

#include <QtCore/QLoggingCategory>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QApplication>

namespace FHX {

Q_LOGGING_CATEGORY(lcTermsOfServiceCheckWidget, "stratovel.gui.wizard.termsofservicecheckwidget", QtInfoMsg)

TermsOfServiceCheckWidget::TermsOfServiceCheckWidget(QWidget *parent)
    : BrowserWaitWidget(QStringLiteral("TermsOfServiceCheckWidget"), tr("Terms of Service"),
          tr("Switch to your browser to accept the terms of service"), parent)
{
    _pollTimer.setInterval(1000);
    connect(&_pollTimer, &QTimer::timeout, this, &TermsOfServiceCheckWidget::slotPollTimerTimeout);
}

TermsOfServiceCheckWidget::~TermsOfServiceCheckWidget() = default;

// Must be called before start(), which opens the URL at once.
void TermsOfServiceCheckWidget::setUrl(const QUrl &url)
{
    _url = url;
}

void TermsOfServiceCheckWidget::start()
{
    const qint64 interval = ConfigFile().remotePollInterval().count();
    qCInfo(lcTermsOfServiceCheckWidget) << "setting remote poll timer interval to" << interval << "msec";
    // Whole seconds, rounded down: 30000 ms gives 30, so the 30th tick polls. Less than a second
    // gives 0, and the first tick polls.
    _secondsInterval = interval / 1000;
    _secondsLeft = _secondsInterval;
    _pollTimer.start();
    openBrowser();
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
    // Set before the signal, because a receiver may answer inside it and clear the flag again.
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
        showCountdown(tr("Waiting for terms to be accepted") + QStringLiteral("… (%1)").arg(_secondsLeft));
        break;
    case StatusPolling:
        showBusy(tr("Polling") + QStringLiteral("…"));
        break;
    case StatusLinkCopied:
        showLinkCopied();
        break;
    default:
        break;
    }
}

void TermsOfServiceCheckWidget::openBrowser()
{
    QDesktopServices::openUrl(_url);
}

void TermsOfServiceCheckWidget::copyLinkToClipboard()
{
    // The notice lasts until the next tick that updates the countdown.
    showStatus(StatusLinkCopied);
    // Percent-encoded, so the pasted link holds no raw spaces or non-ASCII characters.
    QApplication::clipboard()->setText(_url.toString(QUrl::FullyEncoded));
}

} // namespace FHX
