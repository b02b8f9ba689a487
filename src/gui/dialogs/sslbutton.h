#pragma once

#include "accounts/accountstate.h"

#include <QtCore/QPointer>
#include <QtNetwork/QSslCertificate>
#include <QtWidgets/QToolButton>

class QMenu;

namespace FHX {

// The lock beside an account's status line: its icon and tool tip tell
// whether the server is reached over https; its menu shows the server
// version, the negotiated cipher and the server's certificate chain.
class SslButton : public QToolButton
{
    Q_OBJECT

public:
    explicit SslButton(QWidget *parent = nullptr);

    void setAccountState(AccountState *accountState);

public Q_SLOTS:
    void slotUpdateMenu();

private:
    QMenu *certificateMenu(QMenu *parent, const QSslCertificate &cert, const QList<QSslCertificate> &userApproved,
        int pos, const QList<QSslCertificate> &systemCaCertificates);

    QPointer<AccountState> _accountState;
    QMenu *_menu;
};

} // namespace FHX
