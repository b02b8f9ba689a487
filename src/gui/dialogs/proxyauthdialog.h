#pragma once

#include <QtWidgets/QDialog>

class QLabel;
class QLineEdit;

namespace FHX {

// Asks for the user name and password a network proxy demands. One instance
// is shown again for every prompt; the entries are cleared before each.
class ProxyAuthDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ProxyAuthDialog(QWidget *parent = nullptr);
    ~ProxyAuthDialog() override;

    void setProxyAddressText(const QString &address);
    // Puts the focus into the user-name field and empties both fields.
    void clearEntries();
    QString enteredUserName() const;
    QString enteredPassword() const;

private:
    QLabel *_proxyAddress;
    QLineEdit *_usernameEdit;
    QLineEdit *_passwordEdit;
};

} // namespace FHX
