#pragma once

#include "account/accountfwd.h"

#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslError>
#include <QtWidgets/QDialog>

class QCheckBox;
class QDialogButtonBox;
class QTextBrowser;

namespace FHX {

// Shows the certificates of a failed TLS handshake that the account has not
// approved yet and lets the user trust them with a check box.
class SslErrorDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SslErrorDialog(AccountPtr account, QWidget *parent = nullptr);
    ~SslErrorDialog() override;

    // True when nothing needs the user; otherwise fills the error page.
    bool errorsAlreadyApproved(const QList<QSslError> &errors);
    QList<QSslCertificate> pendingCertificates() const { return _pendingCertificates; }
    bool trustConnection();

    QString certificateDetailsHtml(const QSslCertificate &certificate);
    static QString styleSheet();

private:
    bool _allApproved = false;
    QList<QSslCertificate> _pendingCertificates;
    QTextBrowser *_tbErrors;
    QCheckBox *_cbTrustConnect;
    QDialogButtonBox *_dialogButtonBox;
    AccountPtr _account;
};

} // namespace FHX
