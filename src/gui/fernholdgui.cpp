#include "fernholdgui.h"

#include <QtGui/QWindow>
#include <QtWidgets/QWidget>

namespace FHX {

void fernHoldGui::raiseDialog(QWidget *raiseWidget)
{
    if (!raiseWidget || raiseWidget->parentWidget()) {
        return;
    }
    raiseWidget->showNormal();
    raiseWidget->raise();
    raiseWidget->activateWindow();
    // X11 and Wayland give the focus only to a window that asks for it
    // itself; there is no way to take it from another program.
    if (QWindow *window = raiseWidget->windowHandle()) {
        window->requestActivate();
    }
}

} // namespace FHX
