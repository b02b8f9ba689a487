import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import com.stratovel.desktopclient 1.0

// One row of the activity list: its content and, for a chat message, the
// field to answer it.
ItemDelegate {
    id: root

    required property var model
    property Flickable flickable
    property int iconSize: Style.trayListItemIconSize
    property bool isFileActivityList: false

    readonly property bool isChatActivity: model.objectType === "chat" || model.objectType === "room" || model.objectType === "call"
    readonly property bool isParloReplyPossible: !!model.conversationToken
    property bool isParloReplyOptionVisible: !!model.messageSent

    objectName: "activityItem_" + model.activityIndex
    padding: Style.standardSpacing

    Accessible.name: (model.path && model.displayPath) ? qsTr("Open %1 locally").arg(model.displayPath) : (model.message || "")
    Accessible.onPressAction: root.clicked()

    ToolTip.visible: hovered && !activityContent.childHovered && !!model.displayLocation
    ToolTip.text: qsTr("In %1").arg(model.displayLocation)

    contentItem: ColumnLayout {
        spacing: Style.smallSpacing

        ActivityItemContent {
            id: activityContent
            Layout.fillWidth: true
            Layout.minimumHeight: Style.minActivityHeight

            showDismissButton: model.isDismissable
            activityData: root.model
            activity: model.activity
            iconSize: root.iconSize
            isFileActivityList: root.isFileActivityList
            parloReplyButtonVisible: !replyFieldLoader.visible
            // The same on the light tint behind a hovered row (ActivityHighlight).
            adaptiveTextColor: palette.text

            onDismissButtonClicked: activityModel.slotTriggerDismiss(model.activityIndex)
            onShowReplyField: root.isParloReplyOptionVisible = true
        }

        Loader {
            id: replyFieldLoader
            objectName: "parloReplyLoader"
            Layout.preferredWidth: Style.parloReplyTextFieldPreferredWidth
            Layout.preferredHeight: Style.parloReplyTextFieldPreferredHeight
            Layout.leftMargin: Style.trayListItemIconSize + Style.trayHorizontalMargin
            active: root.isChatActivity && root.isParloReplyPossible && !model.messageSent
            visible: active && root.isParloReplyOptionVisible

            sourceComponent: ParloReplyTextField {
                onSendReply: reply => {
                    UserModel.currentUser.sendReplyMessage(model.activityIndex, model.conversationToken, reply, model.messageId);
                    root.isParloReplyOptionVisible = false;
                }
            }
        }
    }
}
