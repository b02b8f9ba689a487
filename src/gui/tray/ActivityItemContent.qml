import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import com.stratovel.desktopclient 1.0

// What one activity shows: its picture (a preview with the activity's icon
// as a badge, or the icon alone), its texts, the time, its buttons.
RowLayout {
    id: root

    required property color adaptiveTextColor
    property variant activityData: ({})
    property variant activity: ({})
    property bool showDismissButton: false
    property int iconSize: Style.trayListItemIconSize
    property bool isFileActivityList: false
    property bool parloReplyButtonVisible: true

    readonly property bool childHovered: fileDetailsButton.hovered || dismissActionButton.hovered || activityActions.hovered

    signal dismissButtonClicked()
    signal showReplyField()

    spacing: Style.standardSpacing

    Item {
        id: thumbnailItem

        readonly property bool hasThumbnail: root.activityData.thumbnail !== undefined && root.activityData.thumbnail !== null
                                             && root.activityData.thumbnail.source !== undefined
                                             && root.activityData.thumbnail.source !== ""
        readonly property bool isMimeTypeIcon: hasThumbnail && root.activityData.thumbnail.isMimeTypeIcon === true
        readonly property bool isUserAvatar: hasThumbnail && root.activityData.thumbnail.isUserAvatar === true
        readonly property int imageWidth: width * (1 - Style.thumbnailImageSizeReduction)
        readonly property int imageHeight: height * (1 - Style.thumbnailImageSizeReduction)
        readonly property int thumbnailRadius: isUserAvatar ? width / 2 : 3

        Layout.preferredWidth: root.iconSize
        Layout.preferredHeight: isMimeTypeIcon ? root.iconSize * 0.9 : root.iconSize
        Layout.alignment: Qt.AlignTop | Qt.AlignLeft

        Image {
            id: thumbnail
            objectName: "activityThumbnail"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            width: thumbnailItem.imageWidth
            height: thumbnailItem.imageHeight
            visible: thumbnailItem.hasThumbnail
            // A user's avatar is behind the account's login: the tray's image
            // provider fetches it with the account's credentials.
            source: !thumbnailItem.hasThumbnail ? ""
                    : thumbnailItem.isUserAvatar ? "image://tray-image-provider/" + root.activityData.thumbnail.source
                    : root.activityData.thumbnail.source
            sourceSize.width: 64
            sourceSize.height: 64
            fillMode: Image.PreserveAspectFit
            cache: true
        }

        Image {
            id: activityIcon
            objectName: "activityIcon"
            readonly property int badgeSize: thumbnailItem.width * 0.4
            anchors.left: thumbnailItem.hasThumbnail ? undefined : parent.left
            anchors.verticalCenter: thumbnailItem.hasThumbnail ? undefined : parent.verticalCenter
            anchors.right: thumbnailItem.hasThumbnail ? thumbnail.right : undefined
            anchors.bottom: thumbnailItem.hasThumbnail ? thumbnail.bottom : undefined
            width: thumbnailItem.hasThumbnail ? badgeSize : thumbnailItem.imageWidth
            height: thumbnailItem.hasThumbnail ? badgeSize : thumbnailItem.imageWidth * 0.9
            source: root.activityData.icon ? root.activityData.icon + "/" + root.adaptiveTextColor : ""
            sourceSize.width: 64
            sourceSize.height: 64
            mipmap: true
            fillMode: Image.PreserveAspectFit
        }
    }

    ColumnLayout {
        id: textColumn
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        spacing: Style.smallSpacing

        RowLayout {
            Layout.fillWidth: true
            spacing: Style.extraSmallSpacing

            EnforcedPlainTextLabel {
                id: activityTextTitle
                objectName: "activityTitle"
                Layout.fillWidth: true
                text: ((root.activityData.type === "Activity" || root.activityData.type === "Notification")
                       ? root.activityData.subject : root.activityData.message) || ""
                // A file's name reads whole, extension and all, on as many
                // lines as it takes, as the report under it does: cut
                // short, two conflict copies of one file read the same.
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                font.pixelSize: Style.topLinePixelSize
                color: root.adaptiveTextColor
                visible: text !== ""
            }

            Item {
                Layout.fillWidth: !activityTextTitle.visible
            }

            EnforcedPlainTextLabel {
                objectName: "activityDateTime"
                // Clear of the buttons after it, whose frames show under the
                // pointer.
                Layout.rightMargin: Style.smallSpacing
                text: root.activityData.dateTime !== undefined ? root.activityData.dateTime : ""
                font.pixelSize: Style.subLinePixelSize
                color: root.adaptiveTextColor
                visible: text !== ""
            }

            Button {
                id: fileDetailsButton
                objectName: "fileDetailsButton"
                Layout.preferredWidth: Style.activityListButtonWidth
                Layout.preferredHeight: Style.activityListButtonHeight
                flat: true
                display: AbstractButton.IconOnly
                icon.source: "image://svgimage-custom-color/more.svg/" + palette.buttonText
                icon.width: Style.activityListButtonIconSize
                icon.height: Style.activityListButtonIconSize
                visible: root.activityData.showFileDetails === true
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Open file details")
                // Below the button, its right edge at the button's: a menu
                // opened at the pointer would reach past the window's edge.
                onClicked: {
                    // Made at the first click: most rows never open it, and a
                    // list that takes in many rows at once would build one
                    // for each.
                    fileDetailsMenuLoader.active = true;
                    const menu = fileDetailsMenuLoader.item;
                    if (menu.visible) {
                        menu.close();
                    } else {
                        menu.popup(fileDetailsButton, fileDetailsButton.width - menu.width, fileDetailsButton.height);
                    }
                }

                Loader {
                    id: fileDetailsMenuLoader
                    active: false

                    sourceComponent: AutoSizingMenu {
                        objectName: "fileDetailsMenu"
                        // Inside the tray window's border, should it still not fit.
                        margins: Style.smallSpacing

                        MenuItem {
                            objectName: "fileDetailsEntry"
                            text: qsTr("File details")
                            onTriggered: Systray.presentShareViewInTray(root.activityData.openablePath)
                        }
                        MenuItem {
                            objectName: "fileActionsEntry"
                            text: qsTr("File actions")
                            visible: root.activityData.serverHasIntegration === true
                            height: visible ? implicitHeight : 0
                            onTriggered: Systray.presentFileActionsViewInSystray(root.activityData.openablePath)
                        }
                    }
                }
            }

            Button {
                id: dismissActionButton
                objectName: "dismissButton"
                Layout.preferredWidth: Style.activityListButtonWidth
                Layout.preferredHeight: Style.activityListButtonHeight
                flat: true
                display: AbstractButton.IconOnly
                icon.source: "image://svgimage-custom-color/clear.svg/" + palette.buttonText
                icon.width: Style.activityListButtonIconSize
                icon.height: Style.activityListButtonIconSize
                visible: root.showDismissButton
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Dismiss")
                Accessible.name: qsTr("Dismiss")
                onClicked: root.dismissButtonClicked()
            }
        }

        // What happened is read whole, on as many lines as it takes. Not in
        // a row layout: that one measures a wrapping text at its unwrapped
        // width and keeps it to one line.
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(activityTextInfo.visible ? activityTextInfo.implicitHeight : 0,
                                             talkReplyMessageSent.visible ? talkReplyMessageSent.implicitHeight : 0)
            // By the children's texts: their visibility follows this row's.
            visible: activityTextInfo.text !== "" || talkReplyMessageSent.text !== ""

            EnforcedPlainTextLabel {
                id: activityTextInfo
                objectName: "activityInfo"
                anchors.left: parent.left
                anchors.right: talkReplyMessageSent.visible ? talkReplyMessageSent.left : parent.right
                anchors.rightMargin: talkReplyMessageSent.visible ? Style.smallSpacing : 0
                text: ((root.activityData.type === "Sync" || root.activityData.type === "File") ? root.activityData.subject
                      : root.activityData.type === "Notification" ? root.activityData.message : "") || ""
                wrapMode: Text.Wrap
                font.pixelSize: Style.subLinePixelSize
                color: root.adaptiveTextColor
                visible: text !== ""
            }

            EnforcedPlainTextLabel {
                id: talkReplyMessageSent
                objectName: "parloReplyMessageSent"
                anchors.right: parent.right
                width: Math.min(implicitWidth, root.width / 2)
                text: root.activityData.messageSent !== undefined ? root.activityData.messageSent : ""
                elide: Text.ElideRight
                wrapMode: Text.Wrap
                maximumLineCount: 2
                font.pixelSize: Style.topLinePixelSize
                color: root.adaptiveTextColor
                visible: text !== ""
            }
        }

        ActivityItemActions {
            id: activityActions
            readonly property bool hovered: false
            Layout.fillWidth: true
            Layout.leftMargin: Style.trayListItemIconSize + Style.trayHorizontalMargin
            Layout.preferredHeight: Style.standardPrimaryButtonHeight
            visible: !root.isFileActivityList && root.activityData.linksForActionButtons !== undefined
                     && root.activityData.linksForActionButtons.length > 0

            linksForActionButtons: root.activityData.linksForActionButtons !== undefined ? root.activityData.linksForActionButtons : []
            linksContextMenu: root.activityData.linksContextMenu !== undefined ? root.activityData.linksContextMenu : []
            displayActions: root.activityData.displayActions === true
            objectType: root.activityData.objectType !== undefined ? root.activityData.objectType : ""
            parloReplyButtonVisible: !root.activityData.messageSent && root.parloReplyButtonVisible
            maxActionButtons: activityModel.maxActionButtons || 0

            onTriggerAction: actionIndex => activityModel.slotTriggerAction(root.activityData.activityIndex, actionIndex)
            onShowReplyField: root.showReplyField()
        }
    }
}
