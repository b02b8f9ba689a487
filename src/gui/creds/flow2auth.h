#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <QtCore/QUrl>

class QNetworkReply;

namespace FHX {

class Account;

// The client side of the server's login flow v2: asks the server for a login
// link and a poll token, hands the link to the user's browser (or the
// clipboard), and polls once per configured interval until the server
// answers with the server URL, the login name and an app password. One object
// serves one login attempt of one account.
class Flow2Auth : public QObject
{
    Q_OBJECT

public:
    enum Result {
        // The link did not open in a browser; the user has to open or copy it.
        NotSupported = 0,
        LoggedIn = 1,
        Error = 2,
    };
    Q_ENUM(Result)

    enum PollStatus {
        Countdown = 1,
        Polling = 2,
        FetchingToken = 3,
        LinkCopied = 4,
    };
    Q_ENUM(PollStatus)

    // The account must outlive this object; on success its URL becomes the
    // server URL of the login.
    Flow2Auth(Account *account, QObject *parent = nullptr);
    ~Flow2Auth() override;

    void start();
    void openBrowser();
    void copyLinkToClipboard();
    // Empty before the first start reply and after a successful login.
    QUrl loginLink() const;

Q_SIGNALS:
    void result(FHX::Flow2Auth::Result result, const QString &errorString = QString(), const QString &user = QString(),
        const QString &appPassword = QString());
    void statusChanged(FHX::Flow2Auth::PollStatus status, int secondsLeft);

public Q_SLOTS:
    void slotPollNow();

private Q_SLOTS:
    void slotPollTimerTimeout();

private:
    enum LoginLinkAction {
        OpenInBrowser = 1,
        CopyToClipboard = 2,
    };

    void fetchNewToken(LoginLinkAction action);
    void startReplyReceived(QNetworkReply *reply, LoginLinkAction action);
    void pollReplyReceived(QNetworkReply *reply);
    // The reply's JSON object; empty when it holds nothing usable, in which
    // case an error may have been reported already.
    QJsonObject handleResponse(QNetworkReply *reply);

    Account *_account;
    QUrl _loginUrl;
    QString _pollToken;
    QString _pollEndpoint;
    QTimer _pollTimer;
    qint64 _secondsLeft = 0;
    qint64 _secondsInterval = 0;
    bool _isBusy = false;
    bool _hasToken = false;
    bool _enforceHttps = false;
};

} // namespace FHX
