import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import com.stratovel.desktopclient 1.0

// The server's activities of the file, without action buttons.
ListView {
    id: root

    property var accountState: null
    property string localPath: ""
    property int iconSize: 32
    readonly property bool isFileActivityList: true

    objectName: "fileActivityView"
    clip: true
    spacing: 4
    ScrollBar.vertical: ScrollBar {}

    model: FileActivityListModel {
        id: activityModel
        objectName: "fileActivityModel"
        accountState: root.accountState
        localPath: root.localPath
    }

    delegate: RowLayout {
        width: ListView.view ? ListView.view.width : 0
        spacing: 8

        Image {
            Layout.preferredWidth: root.iconSize
            Layout.preferredHeight: root.iconSize
            source: model.icon ? model.icon : ""
            sourceSize.width: root.iconSize
            sourceSize.height: root.iconSize
            fillMode: Image.PreserveAspectFit
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Label {
                objectName: "activitySubject"
                Layout.fillWidth: true
                text: model.subject ? model.subject : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
            Label {
                Layout.fillWidth: true
                visible: text !== ""
                text: model.dateTime ? model.dateTime : ""
                textFormat: Text.PlainText
                color: palette.placeholderText
            }
        }
    }
}
