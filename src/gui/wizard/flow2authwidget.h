#pragma once

#include "creds/flow2auth.h"
#include "wizard/browserwaitwidget.h"

#include <memory>

class QLabel;
class QPushButton;

namespace FHX {

class Account;

// Runs one browser login (login flow v2) and shows how it goes: a status line
// with the countdown to the next poll, a spinner while the server is asked,
// buttons to open the login link in the browser again or copy it, and the
// error of the last attempt.
class Flow2AuthWidget : public BrowserWaitWidget
{
    Q_OBJECT

public:
    explicit Flow2AuthWidget(QWidget *parent = nullptr);
    ~Flow2AuthWidget() override;

    // Drops the running attempt and, with an account, starts a new one,
    // which opens the login link in the browser. Null only stops.
    void startAuth(Account *account);
    // An empty text hides the error label.
    void setError(const QString &error);

Q_SIGNALS:
    void authResult(FHX::Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword);
    // Makes the running attempt ask the server at once.
    void pollNow();

public Q_SLOTS:
    void slotAuthResult(FHX::Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword);
    void slotPollNow();
    void slotStatusChanged(FHX::Flow2Auth::PollStatus status, int secondsLeft);

protected:
    void openBrowser() override;
    void copyLinkToClipboard() override;

private:
    Account *_account = nullptr;
    std::unique_ptr<Flow2Auth> _asyncAuth;
    QLabel *_errorLabel = nullptr;
    // Asks the server at once, for a user back from the browser who would
    // otherwise wait for the countdown to end.
    QPushButton *_pollNowButton = nullptr;
};

} // namespace FHX
