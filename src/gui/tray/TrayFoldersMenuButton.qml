import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import com.stratovel.desktopclient 1.0 as SV

// The header's folder button: opens the local folder, or a menu of the local
// and team folders when the account has team folders.
HeaderButton {
    id: root

    required property var currentUser
    readonly property bool userHasGroupFolders: currentUser !== null && currentUser.groupFolders.length > 0

    signal folderEntryTriggered(string fullFolderPath, bool isGroupFolder)

    function openMenu() {
        if (foldersMenuLoader.item) {
            foldersMenuLoader.item.open();
        }
    }
    function closeMenu() {
        if (foldersMenuLoader.item) {
            foldersMenuLoader.item.close();
        }
    }
    function toggleMenuOpen() {
        if (foldersMenuLoader.item && foldersMenuLoader.item.visible) {
            closeMenu();
        } else {
            openMenu();
        }
    }

    objectName: "trayFoldersMenuButton"
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: qsTr("Open local or team folders")

    ToolTip.visible: hovered && !(foldersMenuLoader.item && foldersMenuLoader.item.visible)
    ToolTip.text: userHasGroupFolders ? qsTr("Open local or team folders") : qsTr("Open local folder")

    contentItem: Item {
        RowLayout {
            anchors.centerIn: parent
            spacing: 0

            Image {
                readonly property int size: root.width * Style.trayFoldersMenuButtonMainIconSizeFraction
                Layout.preferredWidth: size
                Layout.preferredHeight: size
                source: "image://svgimage-custom-color/folder.svg/" + Style.currentUserHeaderTextColor
                sourceSize.width: size
                sourceSize.height: size
                fillMode: Image.PreserveAspectFit
            }

            Image {
                readonly property int size: root.width * Style.trayFoldersMenuButtonDropDownCaretIconSizeFraction
                Layout.preferredWidth: size
                Layout.preferredHeight: size
                visible: root.userHasGroupFolders
                source: "image://svgimage-custom-color/caret-down.svg/" + Style.currentUserHeaderTextColor
                sourceSize.width: size
                sourceSize.height: size
                fillMode: Image.PreserveAspectFit
            }
        }
    }

    Loader {
        id: foldersMenuLoader
        active: root.userHasGroupFolders

        sourceComponent: Popup {
            id: foldersMenu
            objectName: "foldersMenu"
            x: Style.trayWindowMenuOffsetX
            y: root.height + Style.trayWindowMenuOffsetY
            width: Style.trayWindowWidth * Style.trayWindowMenuWidthFactor
            height: Math.min(implicitHeight, root.Window.height - y)
            padding: 0
            // A click outside closes the menu and does nothing else.
            modal: true
            dim: false
            closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape

            contentItem: ScrollView {
                id: folderScroll
                implicitHeight: folderList.contentHeight
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                ListView {
                    id: folderList
                    Accessible.role: Accessible.PopupMenu
                    Accessible.name: qsTr("User group and local folders menu")
                    clip: true
                    model: root.currentUser ? root.currentUser.groupFolders : []

                    delegate: TrayFolderListItem {
                        required property var modelData
                        objectName: "folderEntry_" + modelData.name
                        width: folderList.width
                        height: Style.standardPrimaryButtonHeight
                        text: modelData.name
                        subline: modelData.parentPath
                        backgroundIconSource: "image://svgimage-custom-color/folder.svg/" + palette.windowText
                        iconSource: modelData.isGroupFolder ? "image://svgimage-custom-color/account-group.svg/" + palette.windowText : ""
                        toolTipText: modelData.isGroupFolder ? qsTr("Open team folder \"%1\"").arg(modelData.fullPath)
                                                             : qsTr("Open local folder \"%1\"").arg(modelData.fullPath)
                        Accessible.name: qsTr("Open %1 in file explorer").arg(modelData.name)
                        onTriggered: {
                            foldersMenu.close();
                            root.folderEntryTriggered(modelData.fullPath, modelData.isGroupFolder);
                        }
                    }
                }

                SV.WheelHandler {
                    target: folderScroll.contentItem
                }
            }
        }
    }
}
