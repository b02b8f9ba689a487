import QtQuick
import QtQuick.Controls

// A multi-line text area with a confirm button; the button finishes the edit.
TextArea {
    id: root

    rightPadding: confirmButton.width + 6
    wrapMode: TextEdit.Wrap
    selectByMouse: true

    Button {
        id: confirmButton
        objectName: root.objectName + "ConfirmButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        width: 28
        height: 28
        text: "\u2713"
        flat: true
        enabled: root.text !== ""
        onClicked: root.editingFinished()
    }
}
