import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// One entry of the folders menu: the folder's name over its parent path.
MenuItem {
    id: root

    property string subline: ""
    property string iconSource: "image://svgimage-custom-color/account-group.svg/" + palette.windowText
    property string backgroundIconSource: ""
    property string toolTipText: root.text

    ToolTip.visible: hovered && toolTipText !== ""
    ToolTip.text: toolTipText

    contentItem: RowLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: Style.trayWindowMenuEntriesMargin
        anchors.rightMargin: Style.trayWindowMenuEntriesMargin
        spacing: Style.trayHorizontalMargin

        SVIconWithBackgroundImage {
            readonly property int size: root.height * Style.smallIconScaleFactor
            Layout.preferredWidth: size
            Layout.preferredHeight: size
            source: root.backgroundIconSource
            sourceSize.width: size
            sourceSize.height: size
            icon.source: root.iconSource
            icon.width: size * Style.smallIconScaleFactor
            icon.height: size * Style.smallIconScaleFactor
            icon.sourceSize.width: size * Style.smallIconScaleFactor
            icon.sourceSize.height: size * Style.smallIconScaleFactor
        }

        ListItemLineAndSubline {
            Layout.fillWidth: true
            spacing: Style.extraSmallSpacing
            lineText: root.text
            sublineText: root.subline
        }
    }
}
