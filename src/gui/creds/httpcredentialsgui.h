#pragma once

#include "creds/httpcredentials.h"
#include "jobs/determineauthtypejob.h"

namespace FHX {

class Account;

// Basic-authentication credentials of the program: when the stored password
// is missing or was refused, they make sure the server still wants a password
// and ask the user for it in a dialog.
class HttpCredentialsGui : public HttpCredentials
{
    Q_OBJECT

public:
    HttpCredentialsGui();
    HttpCredentialsGui(const QString &user, const QString &password, const QByteArray &clientCertBundle,
        const QByteArray &clientCertPassword);

    // Returns at once; asked() follows once, after the dialog closed or when
    // the server turned out to want another kind of login.
    void askFromUser() override;

    // Rich text with a link to the server's page where the user can make an
    // app password; empty for servers that have none (or have not told their
    // version).
    static QString appPasswordLinkText(const Account *account);

private Q_SLOTS:
    void showDialog();
    void askFromUserAsync();

private:
    void authTypeDetermined(DetermineAuthTypeJob::AuthType type);
};

} // namespace FHX
