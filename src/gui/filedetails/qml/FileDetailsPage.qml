import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import com.stratovel.desktopclient 1.0

// One file's page: a header with name, size, age, lock and tags, and the
// file's activity and sharing pages under their tabs.
Page {
    id: root

    property var accountState: null
    property string localPath: ""
    property int iconSize: 32
    property bool showCloseButton: false
    property bool backgroundsVisible: true
    property color accentColor: palette.highlight
    property StackView rootStackView: null
    readonly property string fileName: details.name

    signal closeButtonClicked

    objectName: "fileDetailsPage"
    // The control's own horizontalPadding follows it; the header and the
    // sharing page use that one (a property of the same name declared here
    // would override a final one and the page would not load).
    padding: 12
    background: Rectangle {
        color: palette.window
        visible: root.backgroundsVisible
    }

    FileDetails {
        id: details
        objectName: "fileDetails"
        localPath: root.localPath
    }

    // Pages are chosen from outside by the tray, for this file only; the
    // sharing page only while the file can be shared.
    Connections {
        target: Systray
        function onShowFileDetailsPage(fileLocalPath, page) {
            if (fileLocalPath !== root.localPath) {
                return;
            }
            if (page == Systray.Activity) {
                tabBar.setCurrentIndex(activityTab.TabBar.index);
            } else if (page == Systray.Sharing && details.sharingAvailable) {
                tabBar.setCurrentIndex(sharingTab.TabBar.index);
            }
        }
    }

    // The server can switch sharing off while the page shows it: back to the
    // activity then.
    Connections {
        target: details
        function onFileChanged() {
            if (!details.sharingAvailable && tabBar.currentIndex === sharingTab.TabBar.index) {
                tabBar.setCurrentIndex(activityTab.TabBar.index);
            }
        }
    }

    header: ColumnLayout {
        spacing: 0

        GridLayout {
            id: headerGrid
            objectName: "fileDetailsHeader"
            Layout.fillWidth: true
            Layout.margins: root.horizontalPadding
            columns: root.showCloseButton ? 3 : 2
            columnSpacing: 8
            rowSpacing: 4

            Image {
                objectName: "fileIcon"
                Layout.rowSpan: 4
                Layout.preferredWidth: root.iconSize
                Layout.preferredHeight: root.iconSize
                Layout.alignment: Qt.AlignTop
                source: details.iconUrl
                sourceSize.width: root.iconSize
                sourceSize.height: root.iconSize
                fillMode: Image.PreserveAspectFit
            }

            Label {
                objectName: "fileName"
                Layout.fillWidth: true
                text: details.name
                textFormat: Text.PlainText
                font.bold: true
                elide: Text.ElideRight
            }

            ToolButton {
                id: closeButton
                objectName: "closeButton"
                visible: root.showCloseButton
                Layout.rowSpan: 4
                Layout.alignment: Qt.AlignTop
                icon.source: "image://svgimage-custom-color/clear.svg/" + palette.buttonText
                // The button's icon tells nothing of its loading: the same
                // picture, loaded beside it, does. The "×" stands in only for
                // an icon that did not load.
                text: "×"
                display: closeIconCheck.status === Image.Error ? AbstractButton.TextOnly : AbstractButton.IconOnly
                onClicked: root.closeButtonClicked()

                Image {
                    id: closeIconCheck
                    visible: false
                    source: closeButton.icon.source
                    sourceSize.width: closeButton.icon.width
                    sourceSize.height: closeButton.icon.height
                }
            }

            Label {
                objectName: "sizeAndAge"
                Layout.fillWidth: true
                text: details.sizeString + " · " + details.lastChangedString
                textFormat: Text.PlainText
                elide: Text.ElideRight
            }

            Label {
                objectName: "lockText"
                Layout.fillWidth: true
                visible: details.lockExpireString !== ""
                text: details.lockExpireString
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }

            Flow {
                id: tagRow
                objectName: "tagRow"
                readonly property var tagModel: details.fileTagModel
                Layout.fillWidth: true
                visible: tagModel !== null && tagModel.totalTags > 0
                spacing: 4

                // Three chips at most; the rest is counted on the last one.
                Component.onCompleted: {
                    if (tagModel) {
                        tagModel.maxTags = 3;
                    }
                }
                onTagModelChanged: {
                    if (tagModel) {
                        tagModel.maxTags = 3;
                    }
                }

                Repeater {
                    model: tagRow.tagModel
                    delegate: FileTag {
                        text: model.display
                        width: implicitWidth > tagRow.width / 3 ? tagRow.width / 3 : implicitWidth
                    }
                }

                FileTag {
                    id: overflowTag
                    objectName: "tagOverflow"
                    visible: tagRow.tagModel !== null && tagRow.tagModel.totalTags > tagRow.tagModel.maxTags
                    text: tagRow.tagModel !== null ? "+" + (tagRow.tagModel.totalTags - tagRow.tagModel.maxTags) : ""

                    HoverHandler {
                        id: overflowHover
                    }
                    ToolTip.visible: overflowHover.hovered
                    ToolTip.text: tagRow.tagModel !== null ? tagRow.tagModel.overflowTagsString : ""
                }
            }
        }

        TabBar {
            id: tabBar
            objectName: "fileDetailsTabBar"
            Layout.fillWidth: true
            currentIndex: swipeView.currentIndex

            SVTabButton {
                id: activityTab
                objectName: "activityTab"
                text: qsTr("Activity")
                svgCustomColorSource: "activity.svg"
                // The shown tabs share the page's width equally (the bar's
                // own width follows its tabs').
                width: sharingTab.visible ? root.width / 2 : root.width
            }

            SVTabButton {
                id: sharingTab
                objectName: "sharingTab"
                text: qsTr("Sharing")
                svgCustomColorSource: "share.svg"
                // A hidden tab must not keep its place in the bar.
                width: visible ? root.width / 2 : 0
                visible: details.sharingAvailable
            }
        }
    }

    SwipeView {
        id: swipeView
        objectName: "fileDetailsSwipeView"
        anchors.fill: parent
        clip: true
        currentIndex: tabBar.currentIndex
        interactive: details.sharingAvailable

        FileActivityView {
            id: activityView
            accountState: root.accountState
            localPath: root.localPath
            iconSize: root.iconSize
        }

        Loader {
            id: sharingPageLoader
            objectName: "sharingPageLoader"
            active: details.sharingAvailable
            sourceComponent: ShareView {
                accountState: root.accountState
                localPath: root.localPath
                // The page's own object, by an id that no property of the view shadows.
                fileDetails: details
                horizontalPadding: root.horizontalPadding
                iconSize: root.iconSize
                rootStackView: root.rootStackView
                backgroundsVisible: root.backgroundsVisible
                accentColor: root.accentColor
            }
        }
    }
}
