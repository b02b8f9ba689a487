import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import com.stratovel.desktopclient 1.0

// The field in which the user types a name to share with; its suggestions
// come from the server's sharee search.
TextField {
    id: root

    property var accountState: null
    property bool shareItemIsFolder: false
    property var shareeBlocklist: []
    readonly property bool isShareeFetchOngoing: shareeModel.fetchOngoing

    signal shareeSelected(var sharee)

    objectName: "shareeSearchField"
    placeholderText: enabled ? qsTr("Search for users or groups…") : qsTr("Sharing is not available for this folder")
    selectByMouse: true
    leftPadding: 28
    rightPadding: clearButton.visible ? clearButton.width + 6 : 6

    function pick(row) {
        const index = shareeModel.index(row, 0);
        // 999 starts a global search, 1000 only sums one up.
        const type = shareeModel.data(index, ShareeModel.TypeRole);
        if (type === 999) {
            suggestions.currentIndex = -1;
            shareeModel.searchGlobally();
            return;
        }
        if (type === 1000) {
            return;
        }
        root.shareeSelected(shareeModel.data(index, ShareeModel.ShareeRole));
        popup.close();
        root.clear();
    }

    function updatePopup() {
        if (suggestions.count > 0) {
            popup.open();
        } else {
            popup.close();
        }
    }

    onTextChanged: updatePopup()
    onActiveFocusChanged: updatePopup()

    Keys.onPressed: (event) => {
        if (!popup.opened) {
            if (event.key === Qt.Key_Down) {
                popup.open();
                event.accepted = true;
            }
            return;
        }
        if (event.key === Qt.Key_Escape) {
            suggestions.currentIndex = -1;
            popup.close();
            event.accepted = true;
        } else if (event.key === Qt.Key_Up) {
            suggestions.decrementCurrentIndex();
            event.accepted = true;
        } else if (event.key === Qt.Key_Down) {
            suggestions.incrementCurrentIndex();
            event.accepted = true;
        } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && suggestions.currentIndex >= 0) {
            pick(suggestions.currentIndex);
            event.accepted = true;
        }
    }

    ShareeModel {
        id: shareeModel
        accountState: root.accountState
        shareItemIsFolder: root.shareItemIsFolder
        searchString: root.text
        shareeBlocklist: root.shareeBlocklist
    }

    BusyIndicator {
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: 22
        height: 22
        running: shareeModel.fetchOngoing
        visible: running
    }

    Label {
        anchors.left: parent.left
        anchors.leftMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        text: "\u2315"
        visible: !shareeModel.fetchOngoing
    }

    Button {
        id: clearButton
        objectName: "shareeSearchFieldClearButton"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        height: parent.height - 4
        width: height
        flat: true
        text: "\u2715"
        visible: root.text !== ""
        onClicked: root.clear()
    }

    Popup {
        id: popup
        objectName: "shareeSuggestionsPopup"
        y: root.height
        width: root.width
        height: Math.min(suggestions.contentHeight + 4, 300)
        padding: 2
        closePolicy: Popup.CloseOnPressOutsideParent

        ListView {
            id: suggestions
            objectName: "shareeSuggestions"
            anchors.fill: parent
            clip: true
            model: shareeModel
            currentIndex: -1
            onCountChanged: root.updatePopup()
            delegate: ShareeDelegate {
                highlighted: ListView.isCurrentItem
                onHoveredChanged: if (hovered) suggestions.currentIndex = index
                onClicked: root.pick(index)
                required property int index
            }
        }
    }
}
