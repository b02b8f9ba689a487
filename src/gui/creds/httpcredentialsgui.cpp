#include "creds/httpcredentialsgui.h"

#include "account/account.h"
#include "common/utility.h"
#include "config/theme.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QMetaEnum>
#include <QtCore/QTimer>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

namespace FHX {

Q_LOGGING_CATEGORY(lcHttpCredentialsGui, "stratovel.sync.credentials.http.gui", QtInfoMsg)

HttpCredentialsGui::HttpCredentialsGui() = default;

HttpCredentialsGui::HttpCredentialsGui(const QString &user, const QString &password, const QByteArray &clientCertBundle,
    const QByteArray &clientCertPassword)
    : HttpCredentials(user, password, clientCertBundle, clientCertPassword)
{
}

void HttpCredentialsGui::askFromUser()
{
    // Every call gets its own probe and dialog: the caller counts on one
    // asked() per call.
    QTimer::singleShot(100, this, &HttpCredentialsGui::askFromUserAsync);
}

void HttpCredentialsGui::askFromUserAsync()
{
    auto *job = new DetermineAuthTypeJob(_account->sharedFromThis(), this);
    connect(job, &DetermineAuthTypeJob::authType, this, &HttpCredentialsGui::authTypeDetermined);
    job->start();
}

void HttpCredentialsGui::authTypeDetermined(DetermineAuthTypeJob::AuthType type)
{
    if (type == DetermineAuthTypeJob::Basic) {
        showDialog();
        return;
    }
    // A server that moved to another login cannot be answered with a
    // password; the account learns from asked() that nothing changed.
    qCWarning(lcHttpCredentialsGui) << "Bad http auth type:" << QMetaEnum::fromType<DetermineAuthTypeJob::AuthType>().valueToKey(type);
    Q_EMIT asked();
}

void HttpCredentialsGui::showDialog()
{
    QString msg = tr("Please enter %1 password:<br>"
                     "<br>"
                     "Username: %2<br>"
                     "Account: %3<br>")
                      .arg(Utility::escape(Theme::instance()->appNameGUI()), Utility::escape(_user), Utility::escape(_account->displayName()));

    const QString reqTxt = appPasswordLinkText(_account);
    if (!reqTxt.isEmpty()) {
        msg += QLatin1String("<br>") + reqTxt + QLatin1String("<br>");
    }
    if (!_fetchErrorString.isEmpty()) {
        msg += QLatin1String("<br>") + tr("Reading from keychain failed with error: \"%1\"").arg(Utility::escape(_fetchErrorString))
            + QLatin1String("<br>");
    }

    auto *dialog = new QInputDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose, true);
    dialog->setWindowTitle(tr("Enter Password"));
    dialog->setLabelText(msg);
    dialog->setTextValue(_previousPassword);
    dialog->setTextEchoMode(QLineEdit::Password);
    if (auto *label = dialog->findChild<QLabel *>()) {
        label->setTextFormat(Qt::RichText);
        label->setOpenExternalLinks(true);
    }
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        if (result == QDialog::Accepted) {
            _password = dialog->textValue();
            _ready = true;
            persist();
        }
        Q_EMIT asked();
    });
    dialog->open();
}

QString HttpCredentialsGui::appPasswordLinkText(const Account *account)
{
    const int version = account->serverVersionInt();
    QString baseUrl = account->url().toString();
    if (baseUrl.endsWith(QLatin1Char('/'))) {
        baseUrl.chop(1);
    }

    QString path;
    if (version >= Account::makeServerVersion(13, 0, 0)) {
        path = QStringLiteral("/index.php/settings/user/security");
    } else if (version >= Account::makeServerVersion(12, 0, 0)) {
        path = QStringLiteral("/index.php/settings/personal#security");
    } else if (version >= Account::makeServerVersion(11, 0, 0)) {
        path = QStringLiteral("/index.php/settings/user/security#security");
    } else {
        return {};
    }

    // The server can change the account URL, and this text is rich text
    // whose links open in the browser: the URL goes in escaped, so it can
    // neither end the attribute nor add markup.
    return tr("<a href=\"%1\">Click here</a> to request an app password from the web interface.").arg(Utility::escape(baseUrl + path));
}

} // namespace FHX
