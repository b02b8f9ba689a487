import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import com.stratovel.desktopclient 1.0

// The bar at the top of the tray window in the current account's colours:
// the account switcher, the folders button, the featured app or assistant
// button and the apps menu.
Rectangle {
    id: root

    readonly property alias currentAccountHeaderButton: currentAccountHeaderButton
    readonly property alias openLocalFolderButton: openLocalFolderButton
    readonly property alias appsMenu: appsMenu

    signal featuredAppButtonClicked()

    color: Style.currentUserHeaderColor

    RowLayout {
        id: trayWindowHeaderLayout
        spacing: 0
        anchors.fill: parent

        CurrentAccountHeaderButton {
            id: currentAccountHeaderButton
            parentBackgroundColor: root.color
            Layout.preferredWidth: Style.currentAccountButtonWidth
            Layout.fillHeight: true
        }

        Item {
            Layout.fillWidth: true
        }

        TrayFoldersMenuButton {
            id: openLocalFolderButton
            visible: currentUser !== null && currentUser.hasLocalFolder
            currentUser: UserModel.currentUser
            Layout.preferredWidth: Style.trayWindowHeaderHeight
            Layout.fillHeight: true

            onClicked: {
                if (userHasGroupFolders) {
                    toggleMenuOpen();
                } else {
                    UserModel.openCurrentAccountLocalFolder();
                }
            }

            onFolderEntryTriggered: (fullFolderPath, isGroupFolder) => isGroupFolder
                                    ? UserModel.openCurrentAccountFolderFromTrayInfo(fullFolderPath)
                                    : UserModel.openCurrentAccountLocalFolder()
        }

        HeaderButton {
            id: trayWindowFeaturedAppButton
            objectName: "featuredAppButton"
            visible: UserModel.currentUser !== null && UserModel.currentUser.isAssistantEnabled
            icon.source: UserModel.currentUser ? UserModel.currentUser.featuredAppIcon + "/" + Style.currentUserHeaderTextColor : ""
            Accessible.role: Accessible.Button
            Accessible.name: UserModel.currentUser ? UserModel.currentUser.featuredAppAccessibleName : ""
            onClicked: root.featuredAppButtonClicked()
        }

        HeaderButton {
            id: trayWindowAppsButton
            objectName: "appsButton"
            icon.source: "image://svgimage-custom-color/more-apps.svg/" + Style.currentUserHeaderTextColor
            Accessible.role: Accessible.ButtonMenu
            Accessible.name: qsTr("More apps")

            onClicked: {
                if (appsMenuListView.count <= 0) {
                    UserModel.openCurrentAccountServer();
                } else if (appsMenu.visible) {
                    appsMenu.close();
                } else {
                    appsMenu.open();
                }
            }

            Menu {
                id: appsMenu
                objectName: "appsMenu"
                // Below the button, right edges in line: the button sits at
                // the window's right edge, and a menu reaching further would
                // be cut there.
                x: trayWindowAppsButton.width - width
                y: trayWindowAppsButton.height + Style.trayWindowMenuOffsetY
                margins: Style.smallSpacing
                width: Style.trayWindowWidth * Style.trayWindowMenuWidthFactor
                height: implicitHeight + y > Style.trayWindowHeight ? Style.trayWindowHeight - y : implicitHeight
                // A click outside closes the menu and does nothing else.
                modal: true
                dim: false
                closePolicy: Menu.CloseOnPressOutside | Menu.CloseOnEscape

                contentItem: ListView {
                    id: appsMenuListView
                    implicitHeight: contentHeight
                    model: UserAppsModel
                    interactive: true
                    clip: true
                    currentIndex: appsMenu.currentIndex

                    delegate: MenuItem {
                        id: appEntry
                        required property string appName
                        required property url appUrl
                        required property url appIconUrl

                        objectName: "appEntry_" + appName
                        width: appsMenuListView.width
                        text: "  " + appName
                        icon.source: "image://tray-image-provider/" + appIconUrl
                        icon.color: palette.windowText
                        Accessible.role: Accessible.MenuItem
                        Accessible.name: qsTr("Open %1 in browser").arg(appName)
                        onTriggered: {
                            UserAppsModel.openAppUrl(appUrl);
                            appsMenu.close();
                        }
                    }
                }
            }
        }
    }
}
