import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// An icon-only button of the tray window's header.
Button {
    id: root

    display: AbstractButton.IconOnly
    flat: true
    hoverEnabled: Style.hoverEffectsEnabled

    icon.width: Style.headerButtonIconSize
    icon.height: Style.headerButtonIconSize
    icon.color: "transparent"

    palette {
        text: Style.currentUserHeaderTextColor
        windowText: Style.currentUserHeaderTextColor
        buttonText: Style.currentUserHeaderTextColor
        button: Style.adjustedCurrentUserHeaderColor
    }

    Layout.alignment: Qt.AlignRight
    Layout.preferredWidth: Style.trayWindowHeaderHeight
    Layout.preferredHeight: Style.trayWindowHeaderHeight
}
