import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import Qt5Compat.GraphicalEffects

import Style
import com.stratovel.desktopclient 1.0

// An incoming call: who calls, the buttons that answer it in the browser and
// "Decline". It rings until the call ends, the user joins it elsewhere, a
// minute has passed, or the user answers or declines.
ApplicationWindow {
    id: root

    property var accountState: null
    property var parloNotificationData: ({})
    property string subject: ""
    property var links: []
    property string link: ""
    // Empty when there is no sound output to ring on.
    property string ringtonePath: "qrc:///client/theme/call-notification.wav"

    readonly property bool usingUserAvatar: root.parloNotificationData.userAvatar !== undefined
                                            && root.parloNotificationData.userAvatar !== ""
    // The avatar lies behind the account's login: the tray's image provider
    // fetches it with the account's credentials, and only from its server.
    readonly property string userAvatarSource: usingUserAvatar ? "image://tray-image-provider/" + root.parloNotificationData.userAvatar
                                                               : ""
    readonly property string chatIconName: "wizard-parlo"
    // Shader effects draw only with a graphics API; the software scene graph
    // shows the plain background.
    readonly property bool effectsDraw: content.GraphicsInfo.api !== GraphicsInfo.Software
                                        && content.GraphicsInfo.api !== GraphicsInfo.Unknown

    objectName: "callNotificationDialog"
    color: "transparent"
    flags: Qt.Dialog | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    width: 240
    height: content.implicitHeight + 2 * content.anchors.margins

    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    function closeNotification() {
        callStateChecker.checking = false;
        if (root.ringSound) {
            root.ringSound.stop();
        }
        root.close();
        Systray.destroyDialog(root);
    }

    Component.onCompleted: {
        Systray.forceWindowInit(root);
        Systray.positionNotificationWindow(root);

        root.show();
        root.raise();
        root.requestActivate();

        if (root.ringtonePath !== "") {
            root.ringSound = ringSoundComponent.createObject(root);
            root.ringSound.play();
        }
        callStateChecker.checking = true;
    }

    CallStateChecker {
        id: callStateChecker
        objectName: "callStateChecker"
        token: root.parloNotificationData.conversationToken !== undefined ? root.parloNotificationData.conversationToken : ""
        accountState: root.accountState
        onStopNotifying: root.closeNotification()
    }

    // The ringtone nine times in a row, about 45 seconds. Made only when
    // there is a sound output to play it on.
    property QtObject ringSound: null

    Component {
        id: ringSoundComponent
        SoundEffect {
            source: root.ringtonePath
            loops: 9
        }
    }

    Rectangle {
        id: windowBackground
        anchors.fill: parent
        radius: Systray.useNormalWindow ? 0.0 : Style.trayWindowRadius
        color: Qt.rgba(palette.base.r, palette.base.g, palette.base.b, 1)
        border.width: Style.trayWindowBorderWidth
        border.color: palette.dark
    }

    // The caller's picture, blurred and darkened, behind everything.
    Item {
        id: avatarBackground
        anchors.fill: parent
        visible: root.usingUserAvatar && root.effectsDraw

        Image {
            id: backgroundImage
            anchors.fill: parent
            source: root.userAvatarSource
            fillMode: Image.PreserveAspectCrop
            visible: false
        }

        FastBlur {
            id: blurredImage
            anchors.fill: parent
            source: backgroundImage
            radius: 50
            visible: false
        }

        Rectangle {
            id: roundedShape
            anchors.fill: parent
            radius: windowBackground.radius
            visible: false
        }

        OpacityMask {
            anchors.fill: parent
            source: blurredImage
            maskSource: roundedShape
        }

        Rectangle {
            anchors.fill: parent
            radius: windowBackground.radius
            color: "black"
            opacity: 0.4
        }
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 10
        spacing: 10

        Item {
            objectName: "callerAvatar"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Style.accountAvatarSize
            Layout.preferredHeight: Style.accountAvatarSize

            Accessible.role: Accessible.Graphic
            Accessible.name: qsTr("Parlo notification caller avatar")

            Image {
                id: callerAvatar
                objectName: "callerAvatarImage"
                anchors.fill: parent
                source: root.usingUserAvatar ? root.userAvatarSource
                                             : "image://svgimage-custom-color/" + root.chatIconName + ".svg"
                                               + "/" + (Style.darkMode ? palette.windowText : Style.svBlue)
                sourceSize.width: Style.accountAvatarSize
                sourceSize.height: Style.accountAvatarSize
                fillMode: Image.PreserveAspectFit
                cache: true
                layer.enabled: root.usingUserAvatar && root.effectsDraw
                layer.effect: OpacityMask {
                    maskSource: Rectangle {
                        width: callerAvatar.width
                        height: callerAvatar.height
                        radius: width / 2
                    }
                }
            }
        }

        Label {
            id: subjectLabel
            objectName: "callSubject"
            Layout.fillWidth: true
            text: root.subject
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: Style.topLinePixelSize
            color: root.usingUserAvatar && root.effectsDraw ? "white" : palette.windowText
        }

        RowLayout {
            id: buttons
            Layout.fillWidth: true
            spacing: 5

            Repeater {
                id: answerButtons
                model: root.links

                Button {
                    objectName: "answerCallButton_" + index
                    visible: modelData.verb === "WEB"
                    Layout.fillWidth: true
                    Layout.preferredHeight: Style.callNotificationPrimaryButtonMinHeight
                    text: modelData.label
                    icon.source: "image://svgimage-custom-color/" + root.chatIconName + ".svg/" + palette.brightText

                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Answer Parlo call notification")
                    Accessible.onPressAction: clicked()

                    onClicked: {
                        Systray.openUrlInBrowser(modelData.link);
                        root.closeNotification();
                    }
                }
            }

            Button {
                id: declineButton
                objectName: "declineCallButton"
                Layout.fillWidth: true
                Layout.preferredHeight: Style.callNotificationPrimaryButtonMinHeight
                text: qsTr("Decline")
                icon.source: "image://svgimage-custom-color/delete.svg/white"

                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Decline Parlo call notification")
                Accessible.onPressAction: clicked()

                onClicked: root.closeNotification()
            }
        }
    }
}
