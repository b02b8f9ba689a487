#pragma once

#include <QtCore/QString>

namespace FHX {

class AbstractCredentials;

// Turns the stored name of an account's authentication type back into a
// credentials object. The only place that knows which name means which class.
class CredentialsFactory
{
public:
    // A new credentials object without parent and not yet bound to an
    // account; the caller owns it. "http" and "" give the password-prompt
    // credentials, "webflow" the app-password credentials of the browser
    // login, "dummy" placeholder credentials; any other name gives placeholder
    // credentials and a warning.
    static AbstractCredentials *create(const QString &type);
};

} // namespace FHX
