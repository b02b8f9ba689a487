import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts

// Shown while a file is brought down, locked and opened for local editing.
Window {
    id: root
    objectName: "editFileLocallyLoadingDialog"

    property string fileName: ""

    readonly property real textSize: (probe.font.pixelSize > 0 ? probe.font.pixelSize : 12) * 1.5

    flags: Qt.Dialog | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    color: systemPalette.base
    width: 320
    height: content.implicitHeight + 2 * content.anchors.margins

    Component.onCompleted: {
        x = Screen.width / 2 - width / 2;
        y = Screen.height / 2 - height / 2;
        show();
        raise();
        requestActivate();
    }

    SystemPalette {
        id: systemPalette
    }

    // The controls' text size, which the dialog's text is scaled from.
    Label {
        id: probe
        visible: false
    }

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: systemPalette.base
        border.color: systemPalette.dark
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 10
        spacing: 10

        BusyIndicator {
            objectName: "busyIndicator"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: root.textSize * 2
            Layout.preferredHeight: root.textSize * 2
            running: true
        }

        Label {
            objectName: "fileNameLabel"
            Layout.fillWidth: true
            visible: root.fileName !== ""
            text: root.fileName
            textFormat: Text.PlainText
            font.bold: true
            font.pixelSize: root.textSize
            elide: Text.ElideMiddle
            horizontalAlignment: Text.AlignHCenter
        }

        Label {
            Layout.fillWidth: true
            text: qsTr("Opening file for local editing")
            font.pixelSize: root.textSize
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
