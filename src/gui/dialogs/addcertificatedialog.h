#pragma once

#include <QtWidgets/QDialog>

class QLabel;
class QLineEdit;

namespace FHX {

// Asks for a PKCS#12 bundle (client certificate and key) and its password
// when a server wants a TLS client certificate. It checks neither.
class AddCertificateDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AddCertificateDialog(QWidget *parent = nullptr);
    ~AddCertificateDialog() override;

    QString certificateFilePath() const;
    QString certificatePassword() const;
    void setErrorText(const QString &message);
    void clearInputs();

private Q_SLOTS:
    void on_pushButtonBrowseCertificate_clicked();

private:
    QLineEdit *_lineEditCertificatePath;
    QLineEdit *_lineEditPWDCertificate;
    QLabel *_labelErrorCertif;
};

} // namespace FHX
