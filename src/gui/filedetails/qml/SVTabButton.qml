import QtQuick
import QtQuick.Controls

// A tab button with its icon above its text; the icon takes the text colour
// of the button's state.
TabButton {
    id: root

    property string svgCustomColorSource: ""

    padding: 8
    display: AbstractButton.TextUnderIcon
    icon.source: svgCustomColorSource !== ""
        ? "image://svgimage-custom-color/" + svgCustomColorSource + "/" + ((checked || hovered) ? palette.buttonText : palette.windowText)
        : ""
    icon.color: "transparent"
}
