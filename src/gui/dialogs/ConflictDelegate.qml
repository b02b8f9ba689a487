import QtQuick
import QtQuick.Layouts
import QtQuick.Controls

Item {
    id: root

    required property string existingFileName
    required property string existingSize
    required property string conflictSize
    required property string existingDate
    required property string conflictDate
    required property bool existingSelected
    required property bool conflictSelected
    required property url existingPreviewUrl
    required property url conflictPreviewUrl
    required property var model
    property int fontPixelSize: 15

    ColumnLayout {
        anchors.fill: parent
        anchors.bottomMargin: 8

        Label {
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: root.existingFileName
            font.bold: true
            font.pixelSize: root.fontPixelSize
            elide: Text.ElideMiddle
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ConflictItemFileInfo {
                objectName: "localVersion"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                fontPixelSize: root.fontPixelSize
                itemSelected: root.conflictSelected
                itemPreviewUrl: root.conflictPreviewUrl
                itemVersionLabel: qsTr("Local version")
                itemDateLabel: root.conflictDate
                itemFileSizeLabel: root.conflictSize
                onSelectedChanged: function(selected) { root.model.conflictSelected = selected }
            }

            ConflictItemFileInfo {
                objectName: "serverVersion"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                fontPixelSize: root.fontPixelSize
                itemSelected: root.existingSelected
                itemPreviewUrl: root.existingPreviewUrl
                itemVersionLabel: qsTr("Server version")
                itemDateLabel: root.existingDate
                itemFileSizeLabel: root.existingSize
                onSelectedChanged: function(selected) { root.model.existingSelected = selected }
            }
        }
    }
}
