import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import com.stratovel.desktopclient 1.0

// The actions that the server's apps offer for one file; a click runs one
// and the answer is shown at the bottom, its link a click away.
ApplicationWindow {
    id: root

    property var accountState: null
    property string localPath: ""
    property string shortLocalPath: ""
    property string fileId: ""
    property string remoteItemPath: ""
    readonly property int iconSize: 32
    readonly property int standardSpacing: 8

    objectName: "fileActionsWindow"
    width: 400
    height: 360
    minimumWidth: 300
    minimumHeight: 240
    flags: Systray.useNormalWindow ? Qt.Window : Qt.Dialog | Qt.FramelessWindowHint
    color: Systray.useNormalWindow ? palette.window : "transparent"
    title: qsTr("File actions for %1").arg(root.shortLocalPath)

    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    FileActionsModel {
        id: fileActionsModel
        objectName: "fileActionsModel"
        accountState: root.accountState
        localPath: root.localPath
        fileId: root.fileId
        remoteItemPath: root.remoteItemPath
    }

    background: Rectangle {
        color: palette.window
        radius: Systray.useNormalWindow ? 0 : 10
        border.width: Systray.useNormalWindow ? 0 : 1
        border.color: palette.dark
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: root.standardSpacing
        spacing: root.standardSpacing

        RowLayout {
            Layout.fillWidth: true
            spacing: root.standardSpacing

            Image {
                objectName: "fileActionsFileIcon"
                Layout.preferredWidth: root.iconSize
                Layout.preferredHeight: root.iconSize
                source: fileActionsModel.fileIcon !== "" ? fileActionsModel.fileIcon + "/" + palette.windowText : ""
                sourceSize.width: root.iconSize
                sourceSize.height: root.iconSize
                fillMode: Image.PreserveAspectFit
            }

            Label {
                objectName: "fileActionsFileName"
                Layout.fillWidth: true
                text: root.shortLocalPath
                textFormat: Text.PlainText
                font.bold: true
                elide: Text.ElideMiddle
            }

            ToolButton {
                objectName: "fileActionsCloseButton"
                text: "×"
                Accessible.name: qsTr("Close")
                onClicked: root.close()
            }
        }

        ListView {
            id: actionsList
            objectName: "fileActionsList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 2
            model: fileActionsModel
            ScrollBar.vertical: ScrollBar {}

            delegate: ItemDelegate {
                objectName: "fileAction"
                width: ListView.view.width
                // Names come from server apps: shown as they are, never as markup.
                contentItem: RowLayout {
                    spacing: root.standardSpacing
                    Image {
                        Layout.preferredWidth: root.iconSize / 2
                        Layout.preferredHeight: root.iconSize / 2
                        source: model.actionIcon
                        sourceSize.width: root.iconSize / 2
                        sourceSize.height: root.iconSize / 2
                    }
                    Label {
                        Layout.fillWidth: true
                        text: model.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                    }
                }
                onClicked: fileActionsModel.createRequest(index)
            }
        }

        Button {
            id: responseButton
            objectName: "fileActionsResponse"
            Layout.fillWidth: true
            visible: fileActionsModel.responseLabel !== ""
            // The text comes from the server: plain text, so that it cannot
            // load images or dress up links.
            contentItem: Label {
                objectName: "fileActionsResponseText"
                text: fileActionsModel.responseLabel
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            onClicked: {
                Systray.openUrlInBrowser(fileActionsModel.responseUrl);
                root.close();
            }
        }
    }
}
