/*
 * Creates a new login view on each call, parented to the widget given.
 */
#include "webview/webviewpluginfactory.h"

#include "webview/webengineloginview.h"

namespace FHX {

QObject *WebViewPluginFactory::create(QObject *parent)
{
    return new WebEngineLoginView(qobject_cast<QWidget *>(parent));
}

} // namespace FHX
