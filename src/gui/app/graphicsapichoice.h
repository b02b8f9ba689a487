#pragma once

#include <QtCore/QString>

struct xcb_connection_t;

namespace FHX {

// How Qt Quick draws the program's windows. Where OpenGL could only
// rasterise on the CPU (no graphics processor this user may use, an X server
// that lets no client render directly, or software rendering asked for), Qt
// Quick's own software renderer draws them: as quick for these small
// windows, without the OpenGL driver and its shader compiler, which would
// otherwise stay loaded for the whole run (some 70 MB resident).
class GraphicsApiChoice
{
public:
    // Call with the application object made and before the first Qt Quick
    // window. A choice made in the environment (QT_QUICK_BACKEND,
    // QSG_RHI_BACKEND) is kept. True when the software renderer was chosen.
    static bool apply();

    // Whether OpenGL would draw on the CPU, from what is known without
    // loading its driver: the devices under `deviceFolder` ("/dev"), the
    // environment and, with an X server (`xServer` not null), its extensions.
    static bool openGlDrawsOnCpu(const QString &deviceFolder, xcb_connection_t *xServer);

    // Whether a graphics processor is there for this user: a device of the
    // kernel's rendering manager, or the proprietary driver's, it may open.
    static bool hasGraphicsDevice(const QString &deviceFolder);

    // Whether the X server lets its clients render on the graphics processor
    // themselves (DRI3, DRI2 or the proprietary driver's GLX). Without that,
    // a virtual or remote display such as Xvfb, the OpenGL library draws in
    // software even on a machine with a graphics processor.
    static bool xServerRendersDirectly(xcb_connection_t *xServer);
};

} // namespace FHX
