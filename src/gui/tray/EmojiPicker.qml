import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import com.stratovel.desktopclient 1.0

// Picks one emoji: category tabs over a grid of the chosen category's emoji
// (at first the recently used ones). Reports the choice through `chosen`.
ColumnLayout {
    id: picker

    signal chosen(string emoji)

    readonly property real lineHeight: fontMetrics.height

    spacing: 0

    EmojiModel {
        id: emojiModel
    }

    FontMetrics {
        id: fontMetrics
    }

    ListView {
        id: headerLayout
        objectName: "emojiCategories"
        Layout.fillWidth: true
        Layout.margins: 1
        implicitWidth: contentItem.childrenRect.width
        implicitHeight: picker.lineHeight * 2

        orientation: ListView.Horizontal
        model: emojiModel.emojiCategoriesModel

        delegate: ItemDelegate {
            objectName: "emojiCategory_" + model.label
            width: picker.lineHeight * 2
            height: headerLayout.height

            contentItem: Label {
                text: model.emoji
                textFormat: Text.PlainText
                font.pointSize: Style.defaultFontPtSize + 2
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }

            background: Rectangle {
                color: palette.highlight
                radius: Style.slightlyRoundedButtonRadius
                visible: parent.ListView.isCurrentItem || parent.highlighted || parent.checked || parent.down || parent.hovered
            }

            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: Style.thickBorderWidth
                visible: parent.ListView.isCurrentItem
                color: palette.dark
            }

            onClicked: emojiModel.setCategory(model.label)
        }
    }

    Rectangle {
        Layout.fillWidth: true
        height: Style.normalBorderWidth
        color: palette.dark
    }

    ScrollView {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredHeight: picker.lineHeight * 8
        Layout.margins: Style.normalBorderWidth
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        GridView {
            id: emojiView
            objectName: "emojiGrid"
            model: emojiModel.model
            boundsBehavior: Flickable.DragOverBounds
            cellWidth: picker.lineHeight * 2
            cellHeight: picker.lineHeight * 2

            delegate: ItemDelegate {
                objectName: "emoji_" + (modelData === undefined ? "" : modelData.shortname)
                width: picker.lineHeight * 2
                height: picker.lineHeight * 2

                contentItem: Label {
                    text: modelData === undefined ? "" : modelData.unicode
                    textFormat: Text.PlainText
                    font.pointSize: Style.defaultFontPtSize + 4
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }

                background: Rectangle {
                    color: palette.highlight
                    radius: Style.slightlyRoundedButtonRadius
                    visible: parent.hovered || parent.down || parent.checked || parent.highlighted
                }

                // Drawn inside the window: this Qt has no separate tool tip windows.
                ToolTip.visible: hovered
                ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                ToolTip.text: modelData === undefined ? "" : modelData.shortname

                onClicked: {
                    picker.chosen(modelData.unicode);
                    emojiModel.emojiUsed(modelData);
                }
            }

            Label {
                objectName: "noRecentEmojis"
                anchors.centerIn: parent
                width: parent.width * 0.8
                text: qsTr("No recent emojis")
                textFormat: Text.PlainText
                font.bold: true
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                visible: emojiView.count === 0
            }
        }
    }
}
