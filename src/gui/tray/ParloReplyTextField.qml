import QtQuick
import QtQuick.Controls

import Style
import com.stratovel.desktopclient 1.0

// The field under a chat message in which the user answers it.
TextField {
    id: replyMessageTextField

    signal sendReply(string reply)

    function sendReplyMessage() {
        if (text === "") {
            return;
        }
        replyMessageTextField.sendReply(text);
    }

    height: Style.parloReplyTextFieldPreferredHeight
    objectName: "parloReplyTextField"
    placeholderText: qsTr("Reply to…")

    onAccepted: sendReplyMessage()

    background: Rectangle {
        radius: Style.trayWindowRadius
        color: palette.base
        border.color: palette.dark
        border.width: 1
    }

    Button {
        id: sendReplyMessageButton
        objectName: "parloReplySendButton"
        width: Style.parloReplyTextFieldPreferredWidth * 0.12
        height: parent.height
        anchors.right: parent.right
        anchors.top: parent.top
        flat: true
        opacity: 0.8
        enabled: replyMessageTextField.text !== ""
        icon.source: "image://svgimage-custom-color/send.svg/"
                     + (hovered || !enabled ? palette.dark
                                            : (UserModel.currentUser ? UserModel.currentUser.accentColor : Style.accentColor))
        ToolTip.visible: hovered
        ToolTip.text: qsTr("Send reply to chat message")
        onClicked: replyMessageTextField.sendReplyMessage()
    }
}
