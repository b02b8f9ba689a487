import QtQuick
import QtQuick.Layouts
import QtQuick.Controls

Item {
    id: root

    required property string existingFileName
    required property string existingFolder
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

    objectName: "conflictRow_" + existingFileName

    readonly property int bottomMargin: 8
    // Both versions get the same width, that of the wider one.
    readonly property real versionWidth: Math.max(localVersion.implicitWidth, serverVersion.implicitWidth)

    // As large as the texts need: a long file name is shortened instead.
    implicitWidth: versionsRow.implicitWidth
    implicitHeight: rowColumn.implicitHeight + bottomMargin

    ColumnLayout {
        id: rowColumn
        anchors.fill: parent
        anchors.bottomMargin: root.bottomMargin

        // The name and its folder read whole, on as many lines as they
        // take, as the rest of the dialog's texts do.
        Label {
            objectName: "conflictFileName"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            textFormat: Text.PlainText
            text: root.existingFileName
            font.bold: true
            font.pixelSize: root.fontPixelSize
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        }

        Label {
            objectName: "conflictFolder"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            textFormat: Text.PlainText
            text: qsTr("In %1").arg(root.existingFolder)
            font.pixelSize: root.fontPixelSize
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            visible: root.existingFolder !== ""
        }

        RowLayout {
            id: versionsRow
            Layout.fillWidth: true
            Layout.fillHeight: true

            ConflictItemFileInfo {
                id: localVersion
                objectName: "localVersion"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumWidth: root.versionWidth
                Layout.preferredWidth: root.versionWidth
                fontPixelSize: root.fontPixelSize
                itemSelected: root.conflictSelected
                itemPreviewUrl: root.conflictPreviewUrl
                itemVersionLabel: qsTr("Local version")
                itemDateLabel: root.conflictDate
                itemFileSizeLabel: root.conflictSize
                onSelectedChanged: function(selected) { root.model.conflictSelected = selected }
            }

            ConflictItemFileInfo {
                id: serverVersion
                objectName: "serverVersion"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumWidth: root.versionWidth
                Layout.preferredWidth: root.versionWidth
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
