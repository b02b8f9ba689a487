// A virtual-files plug-in for the loader's tests. The test tree builds it in
// several variants, each with its own metadata file and one way of being
// wrong, chosen by the definitions below.

#include "common/pluginfactory.h"
#include "common/vfsoff.h"

#include <QtCore/QtPlugin>

namespace {

class TestPluginVfs : public FHX::VfsOff
{
    Q_OBJECT

public:
    using FHX::VfsOff::VfsOff;

    Mode mode() const override { return WithSuffix; }
};

#if defined(TEST_PLUGIN_MAKES_NO_VFS)
using Backend = QObject;
#else
using Backend = TestPluginVfs;
#endif

} // namespace

#if defined(TEST_PLUGIN_UNRESOLVED)
// Referenced from data, so the dynamic loader must resolve it when the
// library is loaded, and cannot.
extern "C" int tstvfs_symbol_nobody_defines;
[[gnu::used]] static int *const unresolvedReference = &tstvfs_symbol_nobody_defines;
#endif

#if defined(TEST_PLUGIN_NO_FACTORY)
class TestVfsPlugin : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.fernhold.PluginFactory" FILE "metadata.json")
};
#else
class TestVfsPlugin : public QObject, public FHX::DefaultPluginFactory<Backend>
{
    Q_OBJECT
#if defined(TEST_PLUGIN_WRONG_IID)
    Q_PLUGIN_METADATA(IID "org.fernhold.SomeOtherFactory" FILE "metadata.json")
#else
    Q_PLUGIN_METADATA(IID "org.fernhold.PluginFactory" FILE "metadata.json")
#endif
    Q_INTERFACES(FHX::PluginFactory)
};
#endif

#include "testvfsplugin.moc"
