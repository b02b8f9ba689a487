#pragma once

#include "wizard/browserwaitwidget.h"

#include <QtCore/QTimer>
#include <QtCore/QUrl>

namespace FHX {

// Sends the user to the server's web page to accept its terms of service and
// counts down to the next check of whether that happened.
class TermsOfServiceCheckWidget : public BrowserWaitWidget
{
    Q_OBJECT

public:
    enum Status {
        StatusCountdown = 1,
        StatusPolling = 2,
        StatusLinkCopied = 3,
    };

    explicit TermsOfServiceCheckWidget(QWidget *parent = nullptr);
    ~TermsOfServiceCheckWidget() override;

    void setUrl(const QUrl &url);
    void start();
    // A check found the terms still unsigned, or could not tell.
    void termsNotAcceptedYet();

Q_SIGNALS:
    void pollNow();

protected:
    void openBrowser() override;
    void copyLinkToClipboard() override;

private Q_SLOTS:
    void slotPollTimerTimeout();

private:
    void showStatus(int status);

    QTimer _pollTimer;
    qint64 _secondsLeft = 0;
    qint64 _secondsInterval = 0;
    bool _isBusy = false;
    QUrl _url;
};

} // namespace FHX
