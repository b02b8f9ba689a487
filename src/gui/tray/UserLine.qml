import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import com.stratovel.desktopclient 1.0

// One account in the account menu: avatar with status, name, server and
// status message, a sign when its sync needs attention, and its actions.
MenuItem {
    id: userLine

    required property int index
    required property string name
    required property string server
    required property bool serverHasUserStatus
    required property var status
    required property url statusIcon
    required property string statusEmoji
    required property string statusMessage
    required property string avatar
    required property bool isConnected
    required property bool canLogout
    required property string removeAccountText
    required property url syncStatusIcon
    required property bool syncStatusOk

    property color parentBackgroundColor: "transparent"
    // The style draws a hovered or pressed line as a light tint of the menu,
    // not in the highlight colour: the menu's own text colour reads on it.
    readonly property color textColor: !enabled ? palette.mid : palette.text

    signal showUserStatusSelector(int id)
    signal showUserStatusMessageSelector(int id)
    // An entry of the line's own menu was chosen: the account menu closes.
    signal accountActionChosen()

    objectName: "userLine_" + index
    height: Style.trayWindowHeaderHeight
    Accessible.name: qsTr("Switch to account") + " " + name

    contentItem: RowLayout {
        spacing: Style.userLineSpacing

        Image {
            id: accountAvatar
            Layout.leftMargin: Style.accountIconsMenuMargin
            Layout.preferredWidth: Style.accountAvatarSize
            Layout.preferredHeight: Style.accountAvatarSize
            source: userLine.avatar !== "" ? userLine.avatar
                                           : (Style.darkMode ? "image://avatars/fallbackWhite" : "image://avatars/fallbackBlack")
            sourceSize.width: Style.accountAvatarSize
            sourceSize.height: Style.accountAvatarSize
            cache: false

            Rectangle {
                readonly property int size: Style.accountAvatarStateIndicatorSize + Style.trayFolderStatusIndicatorSizeOffset
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                width: size
                height: size
                radius: width * Style.trayFolderStatusIndicatorRadiusFactor
                color: userLine.highlighted || userLine.down ? palette.highlight : palette.base
                visible: userLine.isConnected && userLine.serverHasUserStatus

                Image {
                    anchors.centerIn: parent
                    width: Style.accountAvatarStateIndicatorSize
                    height: Style.accountAvatarStateIndicatorSize
                    source: userLine.statusIcon
                    sourceSize.width: Style.accountAvatarStateIndicatorSize
                    sourceSize.height: Style.accountAvatarStateIndicatorSize
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: Style.extraExtraSmallSpacing

            EnforcedPlainTextLabel {
                objectName: "userLineName"
                Layout.fillWidth: true
                text: userLine.name
                elide: Text.ElideRight
                font.bold: true
                font.pixelSize: Style.topLinePixelSize
                color: userLine.textColor
            }

            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                text: userLine.server
                elide: Text.ElideRight
                font.pixelSize: Style.subLinePixelSize
                color: userLine.textColor
            }

            RowLayout {
                visible: userLine.isConnected && userLine.serverHasUserStatus
                         && (userLine.statusEmoji !== "" || userLine.statusMessage !== "")
                EnforcedPlainTextLabel {
                    text: userLine.statusEmoji
                    visible: text !== ""
                    font.pixelSize: Style.subLinePixelSize
                }
                EnforcedPlainTextLabel {
                    Layout.fillWidth: true
                    text: userLine.statusMessage
                    elide: Text.ElideRight
                    font.pixelSize: Style.subLinePixelSize
                    color: userLine.textColor
                }
            }
        }

        Item {
            Layout.preferredWidth: Style.headerButtonIconSize
            Layout.fillHeight: true

            Image {
                readonly property int size: Style.accountAvatarStateIndicatorSize + Style.trayFolderStatusIndicatorSizeOffset
                objectName: "userLineSyncStatus"
                anchors.centerIn: parent
                width: size
                height: size
                visible: !userLine.syncStatusOk
                source: userLine.syncStatusIcon
                sourceSize.width: size
                sourceSize.height: size
                Accessible.name: qsTr("Account sync status requires attention")
            }
        }

        Button {
            id: userMoreButton
            objectName: "userActionsButton"
            Layout.preferredWidth: Style.headerButtonIconSize
            Layout.fillHeight: true
            flat: true
            display: AbstractButton.IconOnly
            icon.source: "image://svgimage-custom-color/more.svg/" + palette.buttonText
            Accessible.name: qsTr("Account actions")
            onClicked: userMoreButtonMenu.visible ? userMoreButtonMenu.close() : userMoreButtonMenu.popup()

            AutoSizingMenu {
                id: userMoreButtonMenu
                objectName: "userActionsMenu"

                MenuItem {
                    objectName: "setStatusEntry"
                    text: qsTr("Set status")
                    enabled: userLine.isConnected && userLine.serverHasUserStatus
                    onClicked: userLine.showUserStatusSelector(userLine.index)
                }
                MenuItem {
                    text: qsTr("Status message")
                    enabled: userLine.isConnected && userLine.serverHasUserStatus
                    onClicked: userLine.showUserStatusMessageSelector(userLine.index)
                }
                MenuItem {
                    objectName: "logInOutEntry"
                    text: userLine.isConnected ? qsTr("Log out") : qsTr("Log in")
                    enabled: userLine.canLogout
                    onClicked: {
                        const row = userLine.index;
                        const connected = userLine.isConnected;
                        userLine.accountActionChosen();
                        if (connected) {
                            UserModel.logout(row);
                        } else {
                            UserModel.login(row);
                        }
                    }
                }
                MenuItem {
                    objectName: "removeAccountEntry"
                    text: userLine.removeAccountText
                    // The menu closes first: removing the account takes
                    // this line away with it.
                    onClicked: {
                        const row = userLine.index;
                        userLine.accountActionChosen();
                        UserModel.removeAccount(row);
                    }
                }
            }
        }
    }
}
