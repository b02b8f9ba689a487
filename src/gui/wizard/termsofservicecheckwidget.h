#pragma once

#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtWidgets/QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace FHX {

class QProgressIndicator;

// Sends the user to the server's web page to accept its terms of service and
// counts down to the next check of whether that happened.
class TermsOfServiceCheckWidget : public QWidget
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

public Q_SLOTS:
    void slotStyleChanged();

private Q_SLOTS:
    void slotPollTimerTimeout();
    void slotOpenBrowser();
    void slotCopyLinkToClipboard();

private:
    void buildForm();
    void showStatus(int status);
    void customizeStyle();
    void setLogo();
    void startSpinner();
    void stopSpinner(bool showStatusMessage);

    QTimer _pollTimer;
    QProgressIndicator *_progressIndicator;
    int _statusUpdateSkipCount = 0;
    qint64 _secondsLeft = 0;
    qint64 _secondsInterval = 0;
    bool _isBusy = false;
    QUrl _url;

    QLabel *_logoLabel = nullptr;
    QLabel *_label = nullptr;
    QLabel *_statusLabel = nullptr;
    QHBoxLayout *_progressLayout = nullptr;
    QPushButton *_copyLinkButton = nullptr;
    QPushButton *_openLinkButton = nullptr;
};

} // namespace FHX
