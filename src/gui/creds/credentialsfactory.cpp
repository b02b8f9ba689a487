#include "creds/credentialsfactory.h"

#include "creds/dummycredentials.h"

#include <QtCore/QLoggingCategory>

namespace FHX {

Q_LOGGING_CATEGORY(lcGuiCredentials, "stratovel.gui.credentials", QtInfoMsg)

AbstractCredentials *CredentialsFactory::create(const QString &type)
{
    // The password-prompt and web-flow credentials are not part of this build
    // yet; an account of those types keeps its stored settings and gets
    // placeholder credentials.
    if (type == QLatin1String("dummy")) {
        return new DummyCredentials;
    }
    qCWarning(lcGuiCredentials, "Unknown credentials type: %s", qPrintable(type));
    return new DummyCredentials;
}

} // namespace FHX
