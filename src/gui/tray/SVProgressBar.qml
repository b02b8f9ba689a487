import QtQuick
import QtQuick.Controls.Basic

import Style

// The progress of the running sync.
ProgressBar {
    id: progressBar

    property color fillColor: Style.svBlue

    background: Rectangle {
        implicitWidth: Style.progressBarWidth
        implicitHeight: Style.progressBarBackgroundHeight
        radius: Style.progressBarRadius
        color: palette.base
        border.color: palette.dark
        border.width: Style.progressBarBackgroundBorderWidth
    }

    contentItem: Item {
        implicitWidth: Style.progressBarWidth
        implicitHeight: Style.progressBarContentHeight

        Rectangle {
            width: progressBar.visualPosition * parent.width
            height: parent.height
            radius: Style.progressBarRadius
            color: progressBar.fillColor
            border.color: palette.dark
            border.width: Style.progressBarContentBorderWidth
        }
    }
}
