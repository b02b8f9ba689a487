// The plug-in face of the journey probe: Qt creates it while the program's
// application object is built, with the test's socket as its specification.

#include "journeyprobe.h"

#include <QtGui/QGenericPlugin>

class JourneyProbePlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "journeyprobe.json")

public:
    QObject *create(const QString &key, const QString &specification) override
    {
        if (key.compare(QLatin1String("journeyprobe"), Qt::CaseInsensitive) != 0 || specification.isEmpty()) {
            return nullptr;
        }
        return new JourneyProbe(specification);
    }
};

#include "journeyprobeplugin.moc"
