/*
 * Lays out a two-column prompt for a proxy's user name and password, with every widget a child of
 * the dialog and so deleted with it. The caller empties the entries and sets the address before
 * showing the dialog, waits for it to finish, and reads the two entered values if the result is
 * accepted. Closing only hides the window, so the entries can still be read afterwards.
 */
#include "dialogs/proxyauthdialog.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

namespace FHX {

ProxyAuthDialog::ProxyAuthDialog(QWidget *parent)
    : QDialog(parent)
    , _proxyAddress(new QLabel(QStringLiteral("TextLabel"), this))
    , _usernameEdit(new QLineEdit(this))
    , _passwordEdit(new QLineEdit(this))
{
    setWindowTitle(tr("Proxy authentication required"));
    resize(351, 141);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto *layout = new QGridLayout(this);
    layout->setObjectName(QStringLiteral("gridLayout"));

    // A caption takes one grid row and may span columns: the introduction covers both, a field
    // caption only the first.
    const auto addLabel = [this, layout](const char *name, const QString &text, int row, int column, int columnSpan) {
        auto *label = new QLabel(text, this);
        label->setObjectName(QLatin1String(name));
        layout->addWidget(label, row, column, 1, columnSpan);
    };
    addLabel("label", tr("The proxy server needs a username and password."), 0, 0, 2);
    addLabel("label_4", tr("Proxy:"), 2, 0, 1);
    // The address comes from the network settings: shown as it is, never as markup.
    _proxyAddress->setObjectName(QStringLiteral("proxyAddress"));
    _proxyAddress->setTextFormat(Qt::PlainText);
    layout->addWidget(_proxyAddress, 2, 1);
    addLabel("label_2", tr("Username:"), 3, 0, 1);
    _usernameEdit->setObjectName(QStringLiteral("usernameEdit"));
    layout->addWidget(_usernameEdit, 3, 1);
    addLabel("label_3", tr("Password:"), 4, 0, 1);
    _passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    _passwordEdit->setEchoMode(QLineEdit::Password);
    layout->addWidget(_passwordEdit, 4, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    // Ok and Cancel set the dialog's result, which ProxyAuthHandler checks before it takes the
    // entries.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons, 5, 0, 1, 2);
}

ProxyAuthDialog::~ProxyAuthDialog() = default;

void ProxyAuthDialog::setProxyAddressText(const QString &address)
{
    _proxyAddress->setText(address);
}

void ProxyAuthDialog::clearEntries()
{
    // The dialog is reused, so without this the focus could stay where the last prompt left it,
    // such as on a button.
    _usernameEdit->setFocus(Qt::OtherFocusReason);
    _usernameEdit->clear();
    _passwordEdit->clear();
}

QString ProxyAuthDialog::enteredUserName() const
{
    return _usernameEdit->text();
}

QString ProxyAuthDialog::enteredPassword() const
{
    return _passwordEdit->text();
}

} // namespace FHX
