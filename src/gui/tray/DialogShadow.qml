import QtQuick
import Qt5Compat.GraphicalEffects

// The blurred shadow a dialog of the tray window casts (its frame is the
// source). A file of its own, made only where shader effects draw.
DropShadow {
    horizontalOffset: 4
    verticalOffset: 4
    radius: 10
    samples: 16
    color: "#80000000"
}
