import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import com.stratovel.desktopclient 1.0

// One share of the item: its picture, its text and the button that fits it.
ItemDelegate {
    id: root

    required property var model
    readonly property var share: model.share
    readonly property int shareType: model.shareType
    readonly property string shareId: model.shareId
    readonly property string shareText: model.display
    readonly property string iconUrl: model.iconUrl
    readonly property string avatarUrl: model.avatarUrl
    readonly property var link: model.link

    property bool canCreateLinkShares: true
    property color accentColor: palette.highlight
    property int iconSize: 32

    readonly property bool isPlaceholderLinkShare: shareType === ShareModel.ShareTypePlaceholderLink
        || shareType === ShareModel.ShareTypeSecureFileDropPlaceholderLink
    readonly property bool isLinkShare: shareType === ShareModel.ShareTypeLink
    readonly property bool isInternalLinkShare: shareType === ShareModel.ShareTypeInternalLink

    signal createNewLinkShare()
    signal openShareDetails()

    objectName: "shareDelegate_" + shareId
    width: ListView.view ? ListView.view.width : implicitWidth
    hoverEnabled: true

    contentItem: RowLayout {
        spacing: 8

        Rectangle {
            Layout.preferredWidth: root.iconSize
            Layout.preferredHeight: root.iconSize
            radius: width / 2
            color: root.avatarUrl === "" ? root.accentColor : "transparent"
            clip: true

            Image {
                anchors.fill: parent
                anchors.margins: root.avatarUrl === "" ? 6 : 0
                source: root.avatarUrl !== "" ? root.avatarUrl : (root.iconUrl !== "" ? root.iconUrl + "/white" : "")
                sourceSize.width: root.iconSize
                sourceSize.height: root.iconSize
                fillMode: Image.PreserveAspectFit
            }
        }

        Label {
            objectName: "shareDelegateText"
            Layout.fillWidth: true
            text: root.shareText
            elide: Text.ElideRight
        }

        Button {
            id: createLinkButton
            objectName: "createLinkButton"
            text: qsTr("Create")
            visible: root.isPlaceholderLinkShare && root.canCreateLinkShares
            onClicked: root.createNewLinkShare()
        }

        Button {
            id: copyLinkButton
            objectName: "copyLinkButton"
            property bool copied: false
            text: copied ? qsTr("Copied!") : qsTr("Copy")
            visible: root.isLinkShare || root.isInternalLinkShare
            onClicked: {
                clipboardHelper.text = root.link;
                clipboardHelper.selectAll();
                clipboardHelper.copy();
                copied = true;
                copiedTimer.restart();
            }
            Timer {
                id: copiedTimer
                interval: 3000
                onTriggered: copyLinkButton.copied = false
            }
        }

        Button {
            objectName: "moreButton"
            text: "\u22ef"
            visible: !root.isPlaceholderLinkShare && !root.isInternalLinkShare
            onClicked: root.openShareDetails()
        }
    }

    TextEdit {
        id: clipboardHelper
        visible: false
    }
}
