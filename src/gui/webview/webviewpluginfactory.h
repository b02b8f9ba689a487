#pragma once

#include "common/pluginfactory.h"

#include <QtCore/QObject>

namespace FHX {

// The web view module's root object: the loader checks its metadata
// (interface, type "webview", the exact client version of this build) and
// asks it for a login page, a WebEngineLoginView, per view.
class WebViewPluginFactory : public QObject, public PluginFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.fernhold.PluginFactory" FILE "webviewpluginmetadata.json")
    Q_INTERFACES(FHX::PluginFactory)

public:
    // `parent` must be a widget or null.
    QObject *create(QObject *parent) override;
};

} // namespace FHX
