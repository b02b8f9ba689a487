import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import com.stratovel.desktopclient 1.0

// The page on which the user sets the online status and the status message
// of one account. All logic is the model's; the page only shows it.
Page {
    id: page

    property int userIndex: -1
    property string mode: setStatusMode
    readonly property string setStatusMode: "setStatus"
    readonly property string statusMessageMode: "statusMessage"
    property UserStatusSelectorModel model: UserStatusSelectorModel {
        userIndex: page.userIndex
        onFinished: page.finished()
    }

    signal finished()

    // One online status: its icon, its text and an optional second line.
    component UserStatusSelectorButton: Button {
        id: statusButton
        property string secondaryText: ""
        property bool colored: false
        property bool primary: false
        readonly property bool showBorder: hovered || highlighted || checked
        checkable: true
        Layout.fillWidth: true
        icon.color: "transparent"
        background: Rectangle {
            radius: 4
            color: statusButton.checked ? palette.highlight : "transparent"
            border.color: palette.dark
            border.width: statusButton.showBorder ? 1 : 0
        }
        contentItem: RowLayout {
            Image {
                source: statusButton.icon.source
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                sourceSize.width: 16
                sourceSize.height: 16
            }
            ColumnLayout {
                spacing: 0
                Label {
                    text: statusButton.text
                    textFormat: Text.PlainText
                    font.bold: true
                }
                Label {
                    text: statusButton.secondaryText
                    textFormat: Text.PlainText
                    visible: text !== ""
                }
            }
            Item { Layout.fillWidth: true }
        }
    }

    // One predefined status message.
    component PredefinedStatusButton: AbstractButton {
        id: predefinedButton
        property int emojiWidth: -1
        property int internalSpacing: Style.standardSpacing
        property string emoji: ""
        property string statusText: ""
        property string clearAtText: ""
        hoverEnabled: true
        Layout.fillWidth: true
        background: Rectangle {
            color: palette.highlight
            visible: predefinedButton.hovered
        }
        contentItem: RowLayout {
            spacing: predefinedButton.internalSpacing
            Label {
                Layout.preferredWidth: predefinedButton.emojiWidth > 0 ? predefinedButton.emojiWidth : implicitWidth
                horizontalAlignment: Text.AlignHCenter
                text: predefinedButton.emoji
                textFormat: Text.PlainText
            }
            Label {
                text: predefinedButton.statusText
                textFormat: Text.PlainText
                font.bold: true
            }
            Label {
                text: "-"
                textFormat: Text.PlainText
            }
            Label {
                Layout.fillWidth: true
                text: predefinedButton.clearAtText
                textFormat: Text.PlainText
                elide: Text.ElideRight
            }
        }
    }

    StackLayout {
        anchors.fill: parent
        anchors.margins: Style.standardSpacing
        currentIndex: page.mode === page.statusMessageMode ? 1 : 0

        // The online status.
        ColumnLayout {
            id: setStatusView
            objectName: "userStatusSetStatusView"
            spacing: Style.standardSpacing

            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("Online status")
                textFormat: Text.PlainText
                font.bold: true
            }

            Repeater {
                model: [
                    { name: "Online", secondary: "", status: UserStatus.Online, icon: "onlineIcon" },
                    { name: "Away", secondary: "", status: UserStatus.Away, icon: "awayIcon" },
                    { name: "Busy", secondary: "", status: UserStatus.Busy, icon: "busyIcon" },
                    { name: "Do not disturb", secondary: qsTr("Mute all notifications"), status: UserStatus.DoNotDisturb, icon: "dndIcon" },
                    { name: "Invisible", secondary: qsTr("Appear offline"), status: UserStatus.Invisible, icon: "invisibleIcon" }
                ]
                delegate: UserStatusSelectorButton {
                    required property var modelData
                    objectName: "statusButton_" + modelData.name
                    text: qsTranslate("UserStatusSetStatusView", modelData.name)
                    secondaryText: modelData.secondary
                    icon.source: page.model ? page.model[modelData.icon] : ""
                    visible: modelData.status !== UserStatus.Busy || (page.model !== null && page.model.busyStatusSupported)
                    checked: page.model !== null && (page.model.onlineStatus === modelData.status
                             || (modelData.status === UserStatus.Invisible && page.model.onlineStatus === UserStatus.Offline))
                    onClicked: {
                        if (!page.model) {
                            return;
                        }
                        if (page.model.onlineStatus === modelData.status) {
                            page.finished();
                            return;
                        }
                        page.model.onlineStatus = modelData.status;
                    }
                }
            }

            Item { Layout.fillHeight: true }

            Button {
                objectName: "statusMessageButton"
                Layout.fillWidth: true
                text: qsTr("Status message")
                onClicked: page.mode = page.statusMessageMode
            }
        }

        // The status message.
        ColumnLayout {
            id: messageView
            objectName: "userStatusMessageView"
            spacing: Style.standardSpacing

            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("Status message")
                textFormat: Text.PlainText
                font.bold: true
            }

            RowLayout {
                AbstractButton {
                    id: emojiButton
                    objectName: "emojiButton"
                    Layout.preferredWidth: messageField.height
                    Layout.preferredHeight: messageField.height
                    hoverEnabled: true
                    background: Rectangle {
                        radius: 4
                        color: "transparent"
                        border.color: emojiButton.hovered || emojiPopup.opened ? palette.highlight : palette.dark
                    }
                    contentItem: Label {
                        objectName: "emojiLabel"
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        textFormat: Text.PlainText
                        text: page.model && page.model.userStatusEmoji !== "" ? page.model.userStatusEmoji : "😀"
                        opacity: page.model && page.model.userStatusEmoji !== "" ? 1 : 0.7
                    }
                    onClicked: emojiPopup.open()
                }

                TextField {
                    id: messageField
                    objectName: "statusMessageField"
                    Layout.fillWidth: true
                    placeholderText: qsTr("What is your status?")
                    selectByMouse: true
                    text: page.model ? page.model.userStatusMessage : ""
                    onEditingFinished: if (page.model) page.model.userStatusMessage = text
                }
            }

            Popup {
                id: emojiPopup
                parent: Overlay.overlay
                anchors.centerIn: parent
                width: 360
                height: 300
                padding: 0
                EmojiPicker {
                    anchors.fill: parent
                    onChosen: function(emoji) {
                        if (page.model) {
                            page.model.userStatusEmoji = emoji;
                        }
                        emojiPopup.close();
                    }
                }
            }

            ScrollView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                clip: true
                ListView {
                    objectName: "predefinedStatuses"
                    model: page.model ? page.model.predefinedStatuses : []
                    delegate: PredefinedStatusButton {
                        required property var modelData
                        objectName: "predefined_" + modelData.id
                        width: ListView.view.width
                        emojiWidth: emojiButton.width
                        emoji: modelData.icon
                        statusText: modelData.message
                        clearAtText: page.model ? page.model.clearAtReadable(modelData) : ""
                        onClicked: if (page.model) page.model.setPredefinedStatus(modelData)
                    }
                }
            }

            RowLayout {
                Label {
                    Layout.fillWidth: true
                    text: qsTr("Clear status message after")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                }
                ComboBox {
                    id: clearAfter
                    objectName: "clearAfterBox"
                    model: page.model ? page.model.clearStageTypes : []
                    textRole: "display"
                    valueRole: "clearStageType"
                    displayText: page.model ? page.model.clearAtDisplayString : ""
                    onActivated: function(index) {
                        if (page.model) {
                            page.model.setClearAt(valueAt(index));
                        }
                    }
                }
            }

            ErrorBox {
                objectName: "userStatusErrorBox"
                Layout.fillWidth: true
                visible: page.model !== null && page.model.errorMessage !== ""
                text: "Error: " + (page.model ? page.model.errorMessage : "")
            }

            RowLayout {
                Button {
                    objectName: "cancelButton"
                    text: qsTr("Cancel")
                    onClicked: page.finished()
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "clearButton"
                    text: qsTr("Clear")
                    onClicked: if (page.model) page.model.clearUserStatus()
                }
                Button {
                    objectName: "applyButton"
                    text: qsTr("Apply")
                    focusPolicy: Qt.StrongFocus
                    onPressed: forceActiveFocus()
                    onClicked: if (page.model) page.model.setUserStatus()
                }
            }
        }
    }
}
