// The plug-in face of the journey probe: Qt creates it while the program's
// application object is built, passing the name of the test's socket.

#include "journeyprobe.h"

#include <QtGui/QGenericPlugin>

class JourneyProbePlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "journeyprobe.json")

public:
    QObject *create(const QString &key, const QString &socketName) override
    {
        if (key.compare(QLatin1String("journeyprobe"), Qt::CaseInsensitive) != 0 || socketName.isEmpty()) {
            return nullptr;
        }
        return new JourneyProbe(socketName);
    }
};

#include "journeyprobeplugin.moc"
