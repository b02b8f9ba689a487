import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A text field with a confirm button at its right end; the button and the
// Enter key accept the field while its input is valid.
TextField {
    id: root

    property bool validInput: true
    readonly property bool canAccept: text !== "" && validInput

    rightPadding: confirmButton.width + 6
    selectByMouse: true

    Button {
        id: confirmButton
        objectName: root.objectName + "ConfirmButton"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        height: parent.height - 4
        width: height
        text: "\u2713"
        flat: true
        enabled: root.canAccept
        onClicked: root.accepted()
    }
}
