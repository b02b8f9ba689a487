import QtQuick
import Qt5Compat.GraphicalEffects

import Style

// Clips a layered item to the tray window's rounded frame. A file of its own,
// made only where shader effects draw: the effects' module brings a shader
// compiler that would otherwise stay loaded for nothing.
OpacityMask {
    id: mask

    maskSource: Rectangle {
        width: mask.width
        height: mask.height
        radius: Style.trayWindowRadius
    }
}
