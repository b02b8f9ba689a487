import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQml.Models

import Style
import com.stratovel.desktopclient 1.0

// The header's current account: avatar, name, server and status; a click
// opens the account menu (accounts, add account, pause, settings, exit).
Button {
    id: root

    property color parentBackgroundColor: "transparent"
    property alias userLineInstantiator: userLineInstantiator
    // Set when the account lines are to be built anew at the menu's next
    // opening.
    property bool userLinesStale: false
    property alias accountMenu: accountMenu

    objectName: "currentAccountButton"
    flat: true
    display: AbstractButton.IconOnly
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: qsTr("Current account")
    Accessible.onPressAction: root.clicked()

    onClicked: {
        syncPauseButton.text = Systray.syncIsPaused ? qsTr("Resume sync for all") : qsTr("Pause sync for all");
        if (accountMenu.visible) {
            accountMenu.close();
        } else {
            accountMenu.open();
        }
    }

    // The colour rule of the menu's own entries.
    component AccountMenuItem: MenuItem {
        id: entry
        contentItem: EnforcedPlainTextLabel {
            leftPadding: Style.userLineSpacing
            text: entry.text
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignLeft
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: Style.topLinePixelSize
            // On the style's light tint of a hovered entry, as on the menu.
            color: !entry.enabled ? palette.mid : palette.text
        }
    }

    Menu {
        id: accountMenu
        objectName: "accountMenu"

        property real widestMenuItemWidth: 0
        readonly property real maximumWidth: root.parent ? root.parent.width - (root.x + 4) : 0

        x: root.x + 2
        y: root.y + Style.trayWindowHeaderHeight + 2
        width: Math.min(widestMenuItemWidth + leftPadding + rightPadding + Style.userLineSpacing, maximumWidth)
        height: Math.min(implicitHeight, maxMenuHeight)
        // A click outside closes the menu and does nothing else: the row
        // or button under the pointer is not clicked with it.
        modal: true
        dim: false
        closePolicy: Menu.CloseOnPressOutside | Menu.CloseOnEscape

        // The account lines are built anew before the menu shows them again:
        // building them is the costly part of the menu, so it is not done
        // each time the window opens or closes.
        onAboutToShow: {
            if (root.userLinesStale) {
                root.userLinesStale = false;
                userLineInstantiator.active = false;
                userLineInstantiator.active = true;
            }
        }
        onClosed: root.userLinesStale = true

        Instantiator {
            id: userLineInstantiator
            model: UserModel
            delegate: UserLine {
                id: line
                width: Math.min(accountMenu.widestMenuItemWidth, accountMenu.maximumWidth)
                parentBackgroundColor: root.parentBackgroundColor

                onShowUserStatusSelector: id => {
                    userStatusDrawer.openUserStatusDrawer(id, "setStatus");
                    accountMenu.close();
                }
                onShowUserStatusMessageSelector: id => {
                    userStatusDrawer.openUserStatusMessageDrawer(id);
                    accountMenu.close();
                }
                onAccountActionChosen: accountMenu.close()
                onClicked: UserModel.currentUserId = index

                function widen() {
                    accountMenu.widestMenuItemWidth = Math.max(accountMenu.widestMenuItemWidth, implicitWidth);
                }
                Component.onCompleted: widen()
                onImplicitWidthChanged: widen()
                onNameChanged: widen()
                onStatusChanged: widen()
            }
            onObjectAdded: (index, object) => accountMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => accountMenu.removeItem(object)
        }

        MenuItem {
            id: addAccountButton
            objectName: "addAccountEntry"
            height: Systray.enableAddAccount ? Style.trayWindowHeaderHeight : 0
            visible: Systray.enableAddAccount
            text: qsTr("Add account")
            icon.source: "image://svgimage-custom-color/add.svg/" + palette.windowText
            icon.width: Style.accountAvatarSize * Style.smallIconScaleFactor
            icon.height: Style.accountAvatarSize * Style.smallIconScaleFactor
            leftPadding: Style.accountIconsMenuMargin + (Style.accountAvatarSize - icon.width) / 2
            Accessible.name: qsTr("Add new account")
            onClicked: UserModel.addAccount()
        }

        MenuSeparator {}

        AccountMenuItem {
            id: syncPauseButton
            objectName: "pauseSyncEntry"
            visible: Systray.anySyncFolders
            enabled: visible
            height: visible ? implicitHeight : 0
            Accessible.name: text
            onClicked: Systray.syncIsPaused = !Systray.syncIsPaused
        }

        AccountMenuItem {
            objectName: "settingsEntry"
            text: qsTr("Settings")
            Accessible.name: text
            onClicked: Systray.openSettings()
        }

        AccountMenuItem {
            objectName: "exitEntry"
            text: qsTr("Exit")
            Accessible.name: text
            onClicked: Systray.shutdown()
        }
    }

    contentItem: RowLayout {
        id: accountControlRowLayout
        height: Style.trayWindowHeaderHeight
        width: Style.currentAccountButtonWidth
        spacing: 0

        Image {
            id: currentAccountAvatar
            objectName: "currentAccountAvatar"
            Layout.leftMargin: Style.trayHorizontalMargin
            Layout.preferredWidth: Style.accountAvatarSize
            Layout.preferredHeight: Style.accountAvatarSize
            Layout.alignment: Qt.AlignLeft | Qt.AlignVCenter
            cache: false
            source: UserModel.currentUser && UserModel.currentUser.avatar !== "" ? UserModel.currentUser.avatar
                                                                                  : "image://avatars/fallbackWhite"
            sourceSize.width: Style.accountAvatarSize
            sourceSize.height: Style.accountAvatarSize
            Accessible.role: Accessible.Graphic
            Accessible.name: qsTr("Current account avatar")

            Rectangle {
                id: currentAccountStatusIndicatorBackground
                readonly property int size: Style.accountAvatarStateIndicatorSize + Style.trayFolderStatusIndicatorSizeOffset
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                width: size
                height: size
                radius: width * Style.trayFolderStatusIndicatorRadiusFactor
                color: "white"
                visible: UserModel.currentUser !== null && UserModel.currentUser.isConnected
                         && UserModel.currentUser.serverHasUserStatus
                         && UserModel.currentUser.status !== UserStatus.Invisible
                         && UserModel.currentUser.status !== UserStatus.Offline

                Image {
                    anchors.centerIn: parent
                    width: Style.accountAvatarStateIndicatorSize
                    height: Style.accountAvatarStateIndicatorSize
                    source: UserModel.currentUser ? UserModel.currentUser.statusIcon : ""
                    sourceSize.width: Style.accountAvatarStateIndicatorSize
                    sourceSize.height: Style.accountAvatarStateIndicatorSize
                    Accessible.role: Accessible.Indicator
                    Accessible.name: UserModel.currentUser && UserModel.currentUser.desktopNotificationsAllowed
                                     ? qsTr("Current account status is online")
                                     : qsTr("Current account status is do not disturb")
                }
            }
        }

        ColumnLayout {
            id: accountLabels
            Layout.leftMargin: Style.userStatusSpacing
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignLeft | Qt.AlignVCenter
            spacing: Style.extraExtraSmallSpacing

            EnforcedPlainTextLabel {
                id: currentAccountUser
                objectName: "currentAccountName"
                Layout.preferredWidth: Style.currentAccountLabelWidth
                text: UserModel.currentUser ? UserModel.currentUser.name : ""
                elide: Text.ElideRight
                color: Style.currentUserHeaderTextColor
                font.pixelSize: Style.topLinePixelSize
                font.bold: true
            }

            EnforcedPlainTextLabel {
                objectName: "currentAccountServer"
                Layout.preferredWidth: Style.currentAccountLabelWidth
                text: UserModel.currentUser ? UserModel.currentUser.server : ""
                elide: Text.ElideRight
                color: Style.currentUserHeaderTextColor
                font.pixelSize: Style.subLinePixelSize
                visible: UserModel.numUsers() > 1
            }

            RowLayout {
                id: currentUserStatus
                visible: UserModel.currentUser !== null && UserModel.currentUser.isConnected
                         && UserModel.currentUser.serverHasUserStatus
                spacing: Style.accountLabelsSpacing
                Layout.preferredWidth: Style.currentAccountLabelWidth

                EnforcedPlainTextLabel {
                    text: UserModel.currentUser ? UserModel.currentUser.statusEmoji : ""
                    visible: text !== ""
                    font.pixelSize: Style.subLinePixelSize
                }
                EnforcedPlainTextLabel {
                    Layout.fillWidth: true
                    text: UserModel.currentUser ? (UserModel.currentUser.statusMessage !== "" ? UserModel.currentUser.statusMessage
                                                                                           : UserModel.currentUser.server)
                                                : ""
                    elide: Text.ElideRight
                    color: Style.currentUserHeaderTextColor
                    font.pixelSize: Style.subLinePixelSize
                }
            }
        }

        Image {
            Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
            Layout.leftMargin: Style.accountDropDownCaretMargin
            Layout.preferredWidth: Style.accountDropDownCaretSize
            Layout.preferredHeight: Style.accountDropDownCaretSize
            source: "image://svgimage-custom-color/caret-down.svg/" + Style.currentUserHeaderTextColor
            sourceSize.width: Style.accountDropDownCaretSize
            sourceSize.height: Style.accountDropDownCaretSize
            visible: !root.indicator
            Accessible.role: Accessible.PopupMenu
            Accessible.name: qsTr("Account switcher and settings menu")
        }
    }
}
