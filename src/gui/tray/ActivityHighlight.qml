import QtQuick

import Style

// Behind the activity under the pointer or the keyboard: a light tint of the
// highlight colour. The row keeps its own text colour and its buttons their
// own look, which read on the tint as they do on the list; white text on the
// full highlight colour read at only 3.7:1.
Rectangle {
    color: Qt.rgba(palette.highlight.r, palette.highlight.g, palette.highlight.b, 0.25)
    radius: Style.mediumRoundedButtonRadius
}
