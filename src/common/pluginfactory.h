#pragma once

#include "common/rezirlib.h"

#include <QtCore/QObject>
#include <QtCore/QtPlugin>

namespace FHX {

// What a plug-in's root object offers: a factory of backend objects. The
// virtual-files plug-ins are bound to the client by this interface alone.
class REZIR_EXPORT PluginFactory
{
public:
    PluginFactory() = default;
    PluginFactory(const PluginFactory &) = default;
    PluginFactory &operator=(const PluginFactory &) = default;
    virtual ~PluginFactory();

    // A new backend object with the given QObject parent (null from the
    // loader); the caller takes ownership.
    virtual QObject *create(QObject *parent) = 0;
};

// The factory a plug-in declares for its backend class.
template <class PluginClass>
class DefaultPluginFactory : public PluginFactory
{
public:
    QObject *create(QObject *parent) override
    {
        return new PluginClass(parent);
    }
};

} // namespace FHX

Q_DECLARE_INTERFACE(FHX::PluginFactory, "org.fernhold.PluginFactory")
