import QtQuick
import QtQuick.Controls

// One tag of the file, as a framed label.
Label {
    id: root

    objectName: "fileTag"
    textFormat: Text.PlainText
    elide: Text.ElideRight
    leftPadding: 6
    rightPadding: 6
    topPadding: 2
    bottomPadding: 2

    background: Rectangle {
        color: "transparent"
        border.width: 1
        border.color: root.color
        radius: height / 2
    }
}
