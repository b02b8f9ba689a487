import QtQuick
import QtQuick.Layouts
import QtQuick.Controls

Item {
    id: root

    property alias itemSelected: selectItem.checked
    property alias itemPreviewUrl: itemPreview.source
    property alias itemVersionLabel: versionLabel.text
    property alias itemDateLabel: dateLabel.text
    property alias itemFileSizeLabel: fileSizeLabel.text
    property int fontPixelSize: 15

    signal selectedChanged(bool selected)

    implicitWidth: versionRow.implicitWidth
    implicitHeight: versionRow.implicitHeight

    RowLayout {
        id: versionRow
        anchors.fill: parent

        CheckBox {
            id: selectItem
            objectName: "selectVersion"
            Layout.alignment: Qt.AlignVCenter
            padding: 0
            onToggled: root.selectedChanged(checked)
        }

        Image {
            id: itemPreview
            Layout.alignment: Qt.AlignVCenter
            Layout.preferredWidth: 48
            Layout.preferredHeight: 48
            sourceSize.width: 48
            sourceSize.height: 48
        }

        ColumnLayout {
            Layout.leftMargin: 10
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 0

            Label {
                id: versionLabel
                objectName: "versionLabel"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                font.pixelSize: root.fontPixelSize
            }
            Label {
                id: dateLabel
                objectName: "dateLabel"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                font.pixelSize: root.fontPixelSize
            }
            Label {
                id: fileSizeLabel
                objectName: "fileSizeLabel"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                font.pixelSize: root.fontPixelSize
            }
        }
    }
}
