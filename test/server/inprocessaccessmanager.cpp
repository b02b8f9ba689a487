/*
 * Sorts requests by URL: one for the server becomes an InProcessReply, another goes to the base
 * class.
 */
#include "inprocessaccessmanager.h"

#include "inprocessreply.h"

namespace FHX::Emulator {

InProcessAccessManager::InProcessAccessManager(RequestDispatcher *dispatcher, const QUrl &serverUrl, QObject *parent)
    : QNetworkAccessManager(parent)
    , _dispatcher(dispatcher)
    , _serverUrl(serverUrl)
{
}

bool InProcessAccessManager::isServerUrl(const QUrl &url) const
{
    // A missing port counts as the scheme's default, so https without a port equals https with
    // port 443.
    return url.scheme() == _serverUrl.scheme() && url.host().compare(_serverUrl.host(), Qt::CaseInsensitive) == 0
        && url.port(url.scheme() == QLatin1String("https") ? 443 : 80)
        == _serverUrl.port(_serverUrl.scheme() == QLatin1String("https") ? 443 : 80);
}

QNetworkReply *InProcessAccessManager::createServerReply(RequestDispatcher *dispatcher, QNetworkAccessManager *manager,
    Operation operation, const QNetworkRequest &request, QIODevice *outgoingData)
{
    // The manager becomes the reply's parent, which is also how the reply reaches the cookie jar.
    return new InProcessReply(dispatcher, operation, request, outgoingData, manager);
}

QNetworkReply *InProcessAccessManager::createRequest(Operation operation, const QNetworkRequest &request, QIODevice *outgoingData)
{
    if (!isServerUrl(request.url())) {
        return QNetworkAccessManager::createRequest(operation, request, outgoingData);
    }
    return createServerReply(_dispatcher, this, operation, request, outgoingData);
}

} // namespace FHX::Emulator
