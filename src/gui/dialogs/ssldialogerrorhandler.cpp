/*
 * Works through the refusals first and turns to the user last, ending as soon as the answer is
 * known. The list behind the pointer is written only when the answer is true; it then holds the
 * newly accepted certificates, which are none if all were approved before.
 */
#include "dialogs/ssldialogerrorhandler.h"

#include "dialogs/sslerrordialog.h"

#include "account/account.h"

#include <QtCore/QLoggingCategory>
#include <QtNetwork/QHstsPolicy>
#include <QtNetwork/QNetworkAccessManager>

namespace FHX {

Q_DECLARE_LOGGING_CATEGORY(lcSslErrorDialog)

SslDialogErrorHandler::~SslDialogErrorHandler() = default;

bool SslDialogErrorHandler::handleErrors(QList<QSslError> errors, const QSslConfiguration &configuration,
    QList<QSslCertificate> *certificates, AccountPtr account)
{
    Q_UNUSED(configuration)
    if (!certificates) {
        qCCritical(lcSslErrorDialog) << "Certs parameter required but is NULL!";
        return false;
    }
    if (!account) {
        return false;
    }

    // A host that promised strict transport security must never be reached
    // over a certificate the user waved through.
    const QNetworkAccessManager *manager = account->networkAccessManager();
    // Checked before the dialog exists, so that not even an earlier approval gets past the policy.
    if (manager && manager->isStrictTransportSecurityEnabled()) {
        const QString host = account->url().host(QUrl::FullyDecoded);
        const auto policies = manager->strictTransportSecurityHosts();
        for (const QHstsPolicy &policy : policies) {
            if (policy.host(QUrl::FullyDecoded) == host && !policy.isExpired()) {
                qCInfo(lcSslErrorDialog) << "SSL certificate error, but HSTS is active. Rejecting connection.";
                return false;
            }
        }
    }

    SslErrorDialog dialog(account);
    // This call also fills the dialog's page, so it must come before exec.
    if (dialog.errorsAlreadyApproved(errors)) {
        *certificates = dialog.pendingCertificates();
        return true;
    }
    // Cancelling ends the test at once; the check box counts only after OK.
    if (dialog.exec() == QDialog::Accepted && dialog.trustConnection()) {
        *certificates = dialog.pendingCertificates();
        return true;
    }
    return false;
}

} // namespace FHX
