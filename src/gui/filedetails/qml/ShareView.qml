import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import com.stratovel.desktopclient 1.0

// The sharing page of one file or folder.
ColumnLayout {
    id: root

    property string localPath: ""
    property var accountState: null
    property var fileDetails: null
    property int horizontalPadding: 0
    property int iconSize: 32
    property bool backgroundsVisible: true
    property color accentColor: palette.highlight
    property StackView rootStackView: null

    readonly property bool sharingPossible: sharesModel.canShare && sharesModel.sharingEnabled
    readonly property bool userGroupSharingPossible: sharingPossible && sharesModel.userGroupSharingEnabled
    readonly property bool linkSharingPossible: sharingPossible && sharesModel.publicLinkSharesEnabled
    property bool waitingForSharesToChange: true
    readonly property bool loading: sharingPossible && (sharesModel.fetchOngoing || !sharesModel.hasInitialShareFetchCompleted || waitingForSharesToChange)
    property var passwordDialogSharee: null
    property bool errorShown: false
    property bool ignoreNextPasswordError: false

    objectName: "shareView"
    spacing: 8

    ShareModel {
        id: sharesModel
        objectName: "shareModel"
        accountState: root.accountState
        localPath: root.localPath

        onSharesChanged: root.waitingForSharesToChange = false
        onServerError: (code, message) => {
            root.waitingForSharesToChange = false;
            errorBox.text = errorBox.text === "" ? message : errorBox.text + "\n\n" + message;
            root.errorShown = true;
        }
        onPasswordSetError: (shareId, code, message) => {
            if (root.ignoreNextPasswordError) {
                root.waitingForSharesToChange = false;
                root.ignoreNextPasswordError = false;
            }
            if (root.rootStackView && root.rootStackView.currentItem && root.rootStackView.currentItem.shareId === shareId) {
                root.rootStackView.currentItem.showPasswordSetError(message);
            }
        }
        onRequestPasswordForLinkShare: passwordDialog.open()
        onRequestPasswordForEmailSharee: (sharee) => {
            root.passwordDialogSharee = sharee;
            passwordDialog.open();
        }
    }

    SortedShareModel {
        id: sortedShareModel
        sourceModel: sharesModel
    }

    Rectangle {
        id: errorBoxFrame
        objectName: "errorBoxFrame"
        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        implicitHeight: errorRow.implicitHeight + 12
        visible: root.errorShown
        color: "#fde8e8"
        border.color: "#d33"
        radius: 4

        RowLayout {
            id: errorRow
            anchors.fill: parent
            anchors.margins: 6
            Label {
                id: errorBox
                objectName: "errorBox"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
            }
            Button {
                objectName: "errorBoxCloseButton"
                text: "\u2715"
                flat: true
                onClicked: {
                    errorBox.text = "";
                    root.errorShown = false;
                }
            }
        }
    }

    RowLayout {
        objectName: "shareOwnerRow"
        Layout.leftMargin: root.horizontalPadding
        visible: sharesModel.displayShareOwner
        Image {
            source: sharesModel.shareOwnerAvatar
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
        }
        ColumnLayout {
            Label {
                text: qsTr("Shared with you by %1").arg(sharesModel.shareOwnerDisplayName)
                font.bold: true
            }
            Label {
                text: qsTr("Expires in %1").arg(sharesModel.sharedWithMeRemainingTimeString)
                visible: sharesModel.sharedWithMeExpires
            }
        }
    }

    ShareeSearchField {
        id: shareeSearchField
        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        visible: root.userGroupSharingPossible
        enabled: visible && !root.loading && !sharesModel.isShareDisabledEncryptedFolder && !isShareeFetchOngoing
        accountState: root.accountState
        shareItemIsFolder: root.fileDetails ? root.fileDetails.isFolder : false
        shareeBlocklist: sharesModel.sharees
        onShareeSelected: (sharee) => {
            root.waitingForSharesToChange = true;
            sharesModel.createNewUserGroupShareFromQml(sharee);
        }
    }

    Item {
        Layout.fillWidth: true
        Layout.fillHeight: true
        visible: root.sharingPossible

        ListView {
            id: shareList
            objectName: "shareList"
            anchors.fill: parent
            clip: true
            enabled: !root.loading
            model: sortedShareModel
            delegate: ShareDelegate {
                id: shareDelegate
                canCreateLinkShares: root.linkSharingPossible
                iconSize: root.iconSize
                accentColor: root.accentColor
                onCreateNewLinkShare: {
                    root.waitingForSharesToChange = true;
                    sharesModel.createNewLinkShare();
                }
                onOpenShareDetails: {
                    if (!root.rootStackView) {
                        return;
                    }
                    root.rootStackView.push(shareDetailsComponent, {shareData: model});
                }
            }
        }

        Rectangle {
            objectName: "loadingCover"
            anchors.fill: parent
            color: "white"
            opacity: 0.6
            visible: root.loading
            BusyIndicator {
                anchors.centerIn: parent
                running: parent.visible
            }
        }
    }

    ColumnLayout {
        objectName: "sharingDisabledTexts"
        Layout.fillWidth: true
        Layout.fillHeight: true
        visible: !root.sharingPossible
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Sharing is disabled")
            font.bold: true
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("This item cannot be shared.")
            visible: !sharesModel.canShare
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Sharing is disabled.")
            visible: !sharesModel.sharingEnabled
        }
    }

    Component {
        id: shareDetailsComponent
        ShareDetailsPage {
            shareModel: sharesModel
            fileDetails: root.fileDetails
            rootStackView: root.rootStackView
            canCreateLinkShares: root.linkSharingPossible
            serverAllowsResharing: sharesModel.serverAllowsResharing
            onCloseShareDetails: root.rootStackView.pop()
        }
    }

    Dialog {
        id: passwordDialog
        objectName: "passwordDialog"
        title: qsTr("Password required for new share")
        width: root.width * 0.8
        anchors.centerIn: Overlay.overlay
        modal: true
        closePolicy: Popup.NoAutoClose
        standardButtons: Dialog.Ok | Dialog.Cancel

        onAboutToShow: dialogPasswordField.text = sharesModel.generatePassword()
        onAccepted: {
            if (root.passwordDialogSharee) {
                sharesModel.createNewUserGroupShareWithPasswordFromQml(root.passwordDialogSharee, dialogPasswordField.text);
                root.passwordDialogSharee = null;
            } else {
                sharesModel.createNewLinkShareWithPassword(dialogPasswordField.text);
            }
            root.ignoreNextPasswordError = true;
            dialogPasswordField.text = "";
        }
        onRejected: {
            root.passwordDialogSharee = null;
            root.waitingForSharesToChange = false;
        }

        TextField {
            id: dialogPasswordField
            objectName: "dialogPasswordField"
            anchors.left: parent.left
            anchors.right: parent.right
            placeholderText: qsTr("Share password")
            onAccepted: passwordDialog.accept()
        }
    }
}
