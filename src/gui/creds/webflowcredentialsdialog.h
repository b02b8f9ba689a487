#pragma once

#include "creds/flow2auth.h"

#include <QtWidgets/QDialog>

class QLabel;
class QVBoxLayout;

namespace FHX {

class Account;
class Flow2AuthWidget;
class WebView;

// The window in which a user whose app password was refused signs in again.
// It holds no credentials itself: it hosts the browser-login widget, and
// reports the new user and app password through urlCatched(). Every close,
// by the user or by its owner after a successful login, emits onClose(); the
// owner deletes it then.
class WebFlowCredentialsDialog : public QDialog
{
    Q_OBJECT

public:
    // `useLoginFlowWidget` false hosts the server's login page instead, for
    // servers with the embedded web login; setLoginUrl() then opens it.
    WebFlowCredentialsDialog(Account *account, bool useLoginFlowWidget, QWidget *parent = nullptr);

    void setLoginUrl(const QUrl &url);
    void setMessage(const QString &message);
    void showError(const QString &error);

Q_SIGNALS:
    void urlCatched(const QString user, const QString pass, const QString host);
    void styleChanged();
    void onActivate();
    void onClose();

public Q_SLOTS:
    void slotFlow2AuthResult(FHX::Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword);
    void slotShowSettingsDialog();

protected:
    void closeEvent(QCloseEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    bool _useLoginFlowWidget = false;
    Flow2AuthWidget *_loginFlowWidget = nullptr;
    WebView *_webLoginView = nullptr;
    QLabel *_errorLabel = nullptr;
    QLabel *_messageLabel = nullptr;
    QVBoxLayout *_outerLayout = nullptr;
    QVBoxLayout *_contentLayout = nullptr;
};

} // namespace FHX
