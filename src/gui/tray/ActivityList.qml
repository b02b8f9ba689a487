import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import com.stratovel.desktopclient 1.0 as SV

// One account's activities, sorted, with a button back to the top and a
// picture when there are none.
ScrollView {
    id: controlRoot

    property alias model: sortedActivityList.sourceModel
    property alias count: activityList.count
    property alias atYBeginning: activityList.atYBeginning
    property bool isFileActivityList: false
    property int iconSize: Style.trayListItemIconSize
    property bool scrollingToTop: false

    signal openFile(string filePath)
    signal activityItemClicked(int index)

    function scrollToTop() {
        scrollingToTop = true;
    }

    contentWidth: availableWidth
    padding: 0
    rightPadding: ScrollBar.vertical.width
    focus: false

    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
    // A bar only where there is something to scroll.
    ScrollBar.vertical.policy: activityList.contentHeight > activityList.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    ScrollBar.vertical.width: Math.max(ScrollBar.vertical.implicitWidth, Style.minimumScrollBarWidth)
    ScrollBar.vertical.minimumSize: Style.minimumScrollBarThumbSize

    ListView {
        id: activityList
        objectName: "activityListView"

        Accessible.role: Accessible.List
        Accessible.name: qsTr("Activity list")

        keyNavigationEnabled: true
        clip: true
        spacing: Style.smallSpacing
        currentIndex: -1
        interactive: true

        highlight: ActivityHighlight {
            id: activityHover
            // The list moves and sizes it with the current item; anchoring it
            // to that item warned whenever the item was taken out of the list.
            width: activityList.width
            visible: activityList.activeFocus
        }
        highlightFollowsCurrentItem: true
        highlightMoveDuration: 0
        highlightResizeDuration: 0
        highlightRangeMode: ListView.ApplyRange
        preferredHighlightBegin: 0
        preferredHighlightEnd: activityList.height

        model: SV.SortedActivityListModel {
            id: sortedActivityList
        }

        delegate: ActivityItem {
            required property int index
            required property string openablePath
            required property bool isCurrentUserFileActivity
            required property int activityIndex

            background: null
            width: activityList.width

            isFileActivityList: controlRoot.isFileActivityList
            iconSize: controlRoot.iconSize
            flickable: activityList

            onHoveredChanged: {
                if (hovered) {
                    // Highlight the item under the pointer without scrolling.
                    // Moving the highlight may end this delegate (the list
                    // changed under the pointer), and with it the names it
                    // sees: the list is held here, and the focus goes to
                    // whatever item is current then.
                    const list = activityList;
                    const begin = list.preferredHighlightBegin;
                    const end = list.preferredHighlightEnd;
                    list.preferredHighlightBegin = -list.height;
                    list.preferredHighlightEnd = list.height * 2;
                    list.currentIndex = index;
                    list.preferredHighlightBegin = begin;
                    list.preferredHighlightEnd = end;
                    if (list.currentItem) {
                        list.currentItem.forceActiveFocus();
                    }
                }
            }

            onClicked: {
                if (isCurrentUserFileActivity && openablePath !== "") {
                    controlRoot.openFile(openablePath);
                } else {
                    controlRoot.activityItemClicked(activityIndex);
                }
            }
        }

        Button {
            objectName: "scrollToTopButton"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: Style.smallSpacing
            padding: Style.smallSpacing
            visible: !activityList.atYBeginning && activityList.contentHeight > activityList.height
            icon.source: "image://svgimage-custom-color/chevron-double-up.svg/" + palette.buttonText
            icon.width: Style.activityListButtonIconSize
            icon.height: Style.activityListButtonIconSize
            Accessible.name: qsTr("Scroll to top")
            onClicked: controlRoot.scrollToTop()
        }

        Column {
            objectName: "emptyActivityList"
            id: placeholderColumn
            width: parent.width * 0.8
            anchors.centerIn: parent
            visible: activityList.count === 0
            spacing: Style.standardSpacing

            Image {
                width: parent.width
                height: Style.trayListItemIconSize * 2
                fillMode: Image.PreserveAspectFit
                source: "image://svgimage-custom-color/activity.svg/" + palette.windowText
                sourceSize.width: Style.trayListItemIconSize * 2
                sourceSize.height: Style.trayListItemIconSize * 2
            }

            EnforcedPlainTextLabel {
                objectName: "emptyActivityListText"
                width: parent.width
                text: qsTr("No activities yet")
                font.bold: true
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }

    // After the list: the first child of a scroll view that is a list is
    // what it scrolls.
    SV.WheelHandler {
        target: controlRoot.contentItem
        onWheel: controlRoot.scrollingToTop = false
    }

    // The rows tell their age ("now", "14s", "3min"): read again every
    // second while the list is on the screen.
    Timer {
        objectName: "activityTimesTimer"
        interval: 1000
        repeat: true
        running: controlRoot.visible && controlRoot.Window.window !== null && controlRoot.Window.window.visible
        onTriggered: sortedActivityList.refreshTimes()
    }

    Timer {
        objectName: "scrollToTopTimer"
        interval: Style.activityListScrollToTopTimerInterval
        repeat: true
        running: controlRoot.scrollingToTop
        onTriggered: {
            if (activityList.atYBeginning) {
                controlRoot.scrollingToTop = false;
                return;
            }
            activityList.flick(0, Style.activityListScrollToTopVelocity);
        }
    }
}
