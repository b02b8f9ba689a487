#pragma once

#include <QtCore/QString>

namespace FHX {

class AbstractCredentials;

// Makes the credentials object for a stored authentication type.
class CredentialsFactory
{
public:
    // A new credentials object that the caller owns: placeholder credentials
    // for "dummy" and, with a warning, for every type this build does not
    // know.
    static AbstractCredentials *create(const QString &type);
};

} // namespace FHX
