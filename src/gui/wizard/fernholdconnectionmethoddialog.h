#pragma once

#include <QtCore/QUrl>
#include <QtWidgets/QDialog>

class QLabel;
class QPushButton;

namespace FHX {

// Asked after the secure connection to a server failed: pick another
// address, retry over plain http, or add a client certificate.
class FernholdConnectionMethodDialog : public QDialog
{
    Q_OBJECT

public:
    enum Method {
        Closed = 0,
        NoTls = 1,
        ClientSideTlsCertificate = 2,
        Back = 3,
    };

    explicit FernholdConnectionMethodDialog(QWidget *parent = nullptr);
    ~FernholdConnectionMethodDialog() override;

    void setUrl(const QUrl &url);
    void setHttpRetryEnabled(bool enabled);

public Q_SLOTS:
    void returnNoTLS();
    void returnClientSideTLS();
    void returnBack();

private:
    QLabel *_label;
    QPushButton *_btnBack;
    QPushButton *_btnNoTLS;
    QPushButton *_btnClientSideTLS;
};

} // namespace FHX
