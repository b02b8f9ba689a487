#include "creds/webflowcredentialsdialog.h"

#include "app/application.h"
#include "app/fernholdgui.h"
#include "wizard/flow2authwidget.h"
#include "wizard/webview.h"
#include "wizard/wizardpagestyle.h"

#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace FHX {

WebFlowCredentialsDialog::WebFlowCredentialsDialog(Account *account, bool useLoginFlowWidget, QWidget *parent)
    : QDialog(parent)
    , _useLoginFlowWidget(useLoginFlowWidget)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // The content keeps the platform's usual margins; the frame adds none.
    // The outer layout knows the style's margins once it sits on the dialog.
    _outerLayout = new QVBoxLayout(this);
    _contentLayout = new QVBoxLayout;
    _contentLayout->setSpacing(_outerLayout->spacing());
    _contentLayout->setContentsMargins(_outerLayout->contentsMargins());
    _outerLayout->setSpacing(0);
    _outerLayout->setContentsMargins(0, 0, 0, 0);
    _outerLayout->addLayout(_contentLayout);

    _messageLabel = new QLabel;
    _messageLabel->setTextFormat(Qt::PlainText);
    _messageLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    _contentLayout->addWidget(_messageLabel);

    if (_useLoginFlowWidget) {
        _loginFlowWidget = new Flow2AuthWidget;
        _contentLayout->addWidget(_loginFlowWidget);
        connect(_loginFlowWidget, &Flow2AuthWidget::authResult, this, &WebFlowCredentialsDialog::slotFlow2AuthResult);
        connect(this, &WebFlowCredentialsDialog::styleChanged, _loginFlowWidget, &Flow2AuthWidget::slotStyleChanged);
        // Coming back to the dialog, typically from the browser, asks the
        // server at once instead of waiting for the countdown.
        connect(this, &WebFlowCredentialsDialog::onActivate, _loginFlowWidget, &Flow2AuthWidget::pollNow);
        _loginFlowWidget->startAuth(account);
    } else {
        _webLoginView = new WebView;
        _contentLayout->addWidget(_webLoginView, 1);
        connect(_webLoginView, &WebView::urlCatched, this, &WebFlowCredentialsDialog::urlCatched);
    }

    // The dialog comes back on top when the settings window opens over it.
    if (auto *application = qobject_cast<Application *>(qApp)) {
        connect(application, &Application::isShowingSettingsDialog, this, &WebFlowCredentialsDialog::slotShowSettingsDialog);
    }

    _errorLabel = new QLabel;
    _errorLabel->setTextFormat(Qt::PlainText);
    WizardPageStyle::styleErrorLabel(_errorLabel);
    _contentLayout->addWidget(_errorLabel);
}

void WebFlowCredentialsDialog::setLoginUrl(const QUrl &url)
{
    if (_webLoginView) {
        _webLoginView->setUrl(url);
    }
}

void WebFlowCredentialsDialog::setMessage(const QString &message)
{
    _messageLabel->setText(message);
}

void WebFlowCredentialsDialog::showError(const QString &error)
{
    slotShowSettingsDialog();
    if (_useLoginFlowWidget && _loginFlowWidget) {
        _loginFlowWidget->setError(error);
        return;
    }
    if (error.isEmpty()) {
        _errorLabel->hide();
    } else {
        _errorLabel->setText(error);
        _errorLabel->show();
    }
}

void WebFlowCredentialsDialog::slotFlow2AuthResult(Flow2Auth::Result result, const QString &errorString, const QString &user,
    const QString &appPassword)
{
    Q_UNUSED(errorString)
    if (result == Flow2Auth::LoggedIn) {
        // The login flow has already moved the account to the server it named.
        Q_EMIT urlCatched(user, appPassword, QString());
    } else {
        // The widget shows the error itself; the dialog only comes forward.
        slotShowSettingsDialog();
    }
}

void WebFlowCredentialsDialog::slotShowSettingsDialog()
{
    // Raised a little later, so that it ends up above a window that is
    // being shown right now.
    QTimer::singleShot(100, this, [this] {
        fernHoldGui::raiseDialog(this);
    });
}

void WebFlowCredentialsDialog::closeEvent(QCloseEvent *e)
{
    Q_UNUSED(e)
    if (_webLoginView) {
        _webLoginView->deleteLater();
        _webLoginView = nullptr;
    }
    if (_loginFlowWidget) {
        // Stops the login flow: no more polls once the window is gone.
        _loginFlowWidget->startAuth(nullptr);
        _loginFlowWidget->deleteLater();
        _loginFlowWidget = nullptr;
    }
    // The event stays accepted and the window closes, without a dialog
    // result: the owner learns of the close from this signal alone.
    Q_EMIT onClose();
}

void WebFlowCredentialsDialog::changeEvent(QEvent *e)
{
    switch (e->type()) {
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::ThemeChange:
        Q_EMIT styleChanged();
        break;
    case QEvent::ActivationChange:
        if (isActiveWindow()) {
            Q_EMIT onActivate();
        }
        break;
    default:
        break;
    }
    QDialog::changeEvent(e);
}

} // namespace FHX
