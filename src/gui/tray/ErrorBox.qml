import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// An error message on a tinted background with a stripe along its left edge,
// optionally with a heading and a close button.
Item {
    id: errorBox

    property string text: ""
    property color backgroundColor: Style.errorBoxBackgroundColor
    property bool showCloseButton: false

    signal closeButtonClicked()

    implicitHeight: errorContent.implicitHeight + 2 * Style.standardSpacing

    Rectangle {
        anchors.fill: parent
        color: errorBox.backgroundColor
        opacity: 0.2
    }

    Rectangle {
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        width: Style.errorBoxStripeWidth
        color: errorBox.backgroundColor
    }

    GridLayout {
        id: errorContent
        anchors.fill: parent
        anchors.margins: Style.standardSpacing
        anchors.leftMargin: Style.standardSpacing + Style.errorBoxStripeWidth
        columns: 2

        EnforcedPlainTextLabel {
            objectName: "errorHeading"
            Layout.fillWidth: true
            font.bold: true
            text: qsTr("Error")
            visible: errorBox.showCloseButton
        }

        Button {
            objectName: "errorCloseButton"
            Layout.preferredWidth: Style.iconButtonWidth
            Layout.preferredHeight: Style.iconButtonWidth
            background: null
            icon.source: "image://svgimage-custom-color/close.svg/" + palette.buttonText
            visible: errorBox.showCloseButton
            onClicked: errorBox.closeButtonClicked()
        }

        EnforcedPlainTextLabel {
            objectName: "errorText"
            Layout.fillWidth: true
            Layout.columnSpan: 2
            text: errorBox.text
            wrapMode: Text.WordWrap
        }
    }
}
