#pragma once

#include <QtWidgets/QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace FHX {

class QProgressIndicator;

// A page that sends the user to a web page in the browser and waits for the
// server to learn the outcome: a logo, a heading, a status line counting down
// to the next check, a spinner while the server is asked, and buttons to open
// the link again or copy it.
class BrowserWaitWidget : public QWidget
{
    Q_OBJECT

public:
    ~BrowserWaitWidget() override;

public Q_SLOTS:
    void slotStyleChanged();

protected:
    BrowserWaitWidget(const QString &objectName, const QString &title, const QString &heading, QWidget *parent);

    // The countdown to the next check; left out while "Link copied to
    // clipboard." still shows.
    void showCountdown(const QString &text);
    // The server is being asked: spinner on, buttons off.
    void showBusy(const QString &text);
    // The message stays, and the buttons stay off, for three countdown ticks.
    void showLinkCopied();
    // Lets the next countdown show at once.
    void resetStatus();
    void stopSpinner(bool showStatusMessage);
    // Where a page adds what goes below the buttons.
    QVBoxLayout *contentLayout() const { return _contentLayout; }
    QLabel *statusLabel() const { return _statusLabel; }

    virtual void openBrowser() = 0;
    virtual void copyLinkToClipboard() = 0;

private:
    void buildForm(const QString &heading);
    void startSpinner();
    void customizeStyle();
    void setLogo();

    QProgressIndicator *_progressIndicator = nullptr;
    int _statusUpdateSkipCount = 0;

    QVBoxLayout *_contentLayout = nullptr;
    QLabel *_logoLabel = nullptr;
    QLabel *_statusLabel = nullptr;
    QHBoxLayout *_progressLayout = nullptr;
    QPushButton *_copyLinkButton = nullptr;
    QPushButton *_openLinkButton = nullptr;
};

} // namespace FHX
