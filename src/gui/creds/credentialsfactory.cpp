/*
 * Maps a stored type name to a newly allocated credentials object by comparing it with fixed names
 * in turn.
 */
#include "creds/credentialsfactory.h"

#include "creds/dummycredentials.h"
#include "creds/httpcredentialsgui.h"
#include "creds/webflowcredentials.h"

#include <QtCore/QLoggingCategory>

namespace FHX {

Q_LOGGING_CATEGORY(lcGuiCredentials, "stratovel.gui.credentials", QtInfoMsg)

AbstractCredentials *CredentialsFactory::create(const QString &type)
{
    // Names are compared exactly: a stored "WebFlow" is no known type.
    if (type == QLatin1String("http") || type.isEmpty()) {
        return new HttpCredentialsGui;
    }
    if (type == QLatin1String("dummy")) {
        return new DummyCredentials;
    }
    if (type == QLatin1String("webflow")) {
        return new WebFlowCredentials;
    }
    qCWarning(lcGuiCredentials, "Unknown credentials type: %s", qPrintable(type));
    // An unknown name still yields an object, so the caller has no null result to handle.
    return new DummyCredentials;
}

} // namespace FHX
