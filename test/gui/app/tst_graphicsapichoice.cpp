// How the program's Qt Quick windows draw: with the software renderer where
// OpenGL would only rasterise on the CPU, judged from the devices, the
// environment and the X server, without loading an OpenGL driver.

#include "app/graphicsapichoice.h"

#include "virtualdisplay.h"

#include <QtTest/QtTest>

#include <xcb/xcb.h>

using namespace FHX;

class TestGraphicsApiChoice : public QObject
{
    Q_OBJECT

    // A device folder with `devices` (paths below it) in it.
    static QString deviceFolder(const QTemporaryDir &dir, const QStringList &devices)
    {
        for (const QString &device : devices) {
            const QString path = dir.filePath(device);
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly)) {
                return {};
            }
        }
        return dir.path();
    }

private Q_SLOTS:
    void cleanup() { qunsetenv("LIBGL_ALWAYS_SOFTWARE"); }

    void onCpuFromDevicesAndEnvironment_data()
    {
        QTest::addColumn<QStringList>("devices");
        QTest::addColumn<QByteArray>("softwareGl");
        QTest::addColumn<bool>("onCpu");

        const QStringList renderNode{QStringLiteral("dri/renderD128")};
        QTest::newRow("no graphics device draws on the CPU") << QStringList{QStringLiteral("null")} << QByteArray() << true;
        QTest::newRow("an empty rendering manager folder draws on the CPU") << QStringList{QStringLiteral("dri/by-path/x")} << QByteArray() << true;
        QTest::newRow("a render node draws on the graphics processor") << renderNode << QByteArray() << false;
        QTest::newRow("a display card alone draws on the graphics processor") << QStringList{QStringLiteral("dri/card0")} << QByteArray() << false;
        QTest::newRow("the proprietary driver's device draws on the graphics processor") << QStringList{QStringLiteral("nvidiactl")} << QByteArray()
                                                                                        << false;
        QTest::newRow("software OpenGL asked for draws on the CPU despite a render node") << renderNode << QByteArray("1") << true;
        QTest::newRow("software OpenGL turned off keeps the graphics processor") << renderNode << QByteArray("0") << false;
    }

    void onCpuFromDevicesAndEnvironment()
    {
        QFETCH(QStringList, devices);
        QFETCH(QByteArray, softwareGl);
        QFETCH(bool, onCpu);

        QTemporaryDir dir;
        const QString folder = deviceFolder(dir, devices);
        QVERIFY(!folder.isEmpty());
        if (!softwareGl.isEmpty()) {
            qputenv("LIBGL_ALWAYS_SOFTWARE", softwareGl);
        }
        QCOMPARE(GraphicsApiChoice::openGlDrawsOnCpu(folder, nullptr), onCpu);
    }

    void deviceThisUserMayNotOpenIsNone()
    {
        if (::geteuid() == 0) {
            QSKIP("the superuser may open every device");
        }
        QTemporaryDir dir;
        const QString folder = deviceFolder(dir, {QStringLiteral("dri/renderD128")});
        QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("dri/renderD128")), QFileDevice::ReadOwner));
        QVERIFY(!GraphicsApiChoice::hasGraphicsDevice(folder));
    }

    void virtualXServerDrawsOnCpuDespiteRenderNode()
    {
        // Xvfb lets no client render directly: its OpenGL is always software.
        Fixtures::VirtualDisplay display;
        if (!display.start()) {
            QSKIP(qPrintable(display.reason()));
        }
        xcb_connection_t *xServer = xcb_connect(display.display().constData(), nullptr);
        const auto disconnect = qScopeGuard([xServer] { xcb_disconnect(xServer); });
        QVERIFY(!xcb_connection_has_error(xServer));
        QVERIFY(!GraphicsApiChoice::xServerRendersDirectly(xServer));

        QTemporaryDir dir;
        const QString folder = deviceFolder(dir, {QStringLiteral("dri/renderD128")});
        QVERIFY(GraphicsApiChoice::openGlDrawsOnCpu(folder, xServer));
        QVERIFY(!GraphicsApiChoice::openGlDrawsOnCpu(folder, nullptr));
    }

    void choiceInTheEnvironmentIsKept_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");

        QTest::newRow("a scene graph back end named stays") << QByteArray("QT_QUICK_BACKEND") << QByteArray("software");
        QTest::newRow("a graphics API named stays") << QByteArray("QSG_RHI_BACKEND") << QByteArray("opengl");
    }

    void choiceInTheEnvironmentIsKept()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);

        // Whatever this machine has, a renderer the user named stays.
        qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
        qputenv(variable.constData(), value);
        const bool chosen = GraphicsApiChoice::apply();
        qunsetenv(variable.constData());
        QVERIFY(!chosen);
    }
};

QTEST_MAIN(TestGraphicsApiChoice)
#include "tst_graphicsapichoice.moc"
