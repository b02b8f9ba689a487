import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style

// The buttons of one activity: one per link, each with the link's label.
RowLayout {
    id: root

    property variant linksForActionButtons: []
    property bool parloReplyButtonVisible: true
    // Set by the item; the buttons do not read them.
    property string objectType: ""
    property variant linksContextMenu: []
    property bool displayActions: false
    property int maxActionButtons: 0
    property Flickable flickable

    signal triggerAction(int actionIndex)
    signal showReplyField()

    spacing: Style.standardSpacing
    layoutDirection: Qt.RightToLeft

    Repeater {
        model: root.linksForActionButtons

        Button {
            required property var modelData
            required property int index
            readonly property bool isReply: modelData.verb === "REPLY"

            objectName: "activityActionButton_" + modelData.label
            Layout.alignment: Qt.AlignTop | Qt.AlignRight
            padding: Style.smallSpacing
            text: modelData.label
            display: AbstractButton.TextOnly
            icon.source: modelData.imageSource ? modelData.imageSource + Style.adjustedCurrentUserHeaderColor : ""
            visible: !isReply || root.parloReplyButtonVisible
            // The entry knows its position among all of the row's links.
            onClicked: isReply ? root.showReplyField() : root.triggerAction(modelData.actionIndex)
        }
    }
}
