import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import com.stratovel.desktopclient 1.0

// Everything that can be changed of one share.
Page {
    id: root

    property var shareModel: null
    property var fileDetails: null
    property var rootStackView: null
    property bool canCreateLinkShares: true
    property bool serverAllowsResharing: true

    // The row's data (the delegate's model object), followed live.
    property var shareData: null
    readonly property var share: shareData ? shareData.share : null
    readonly property int shareType: shareData ? shareData.shareType : 0
    readonly property string shareId: shareData ? shareData.shareId : ""
    readonly property string linkShareLabel: shareData && shareData.linkShareLabel !== undefined ? shareData.linkShareLabel : ""
    readonly property var link: shareData ? shareData.link : ""
    readonly property bool editingAllowed: shareData ? shareData.editingAllowed : false
    readonly property int currentPermissionMode: shareData ? shareData.currentPermissionMode : ShareModel.ModeViewOnly
    readonly property bool resharingAllowed: shareData ? shareData.resharingAllowed : false
    readonly property bool hideDownload: shareData ? shareData.hideDownload : false
    readonly property bool passwordProtectEnabled: shareData ? shareData.passwordProtectEnabled : false
    readonly property string password: shareData && shareData.password !== undefined ? shareData.password : ""
    readonly property bool passwordEnforced: shareData ? shareData.passwordEnforced : false
    readonly property bool expireDateEnabled: shareData ? shareData.expireDateEnabled : false
    readonly property bool expireDateEnforced: shareData ? shareData.expireDateEnforced : false
    readonly property var expireDate: shareData && shareData.expireDate !== undefined ? shareData.expireDate : 0
    readonly property var enforcedMaximumExpireDate: shareData ? shareData.enforcedMaximumExpireDate : 0
    readonly property bool noteEnabled: shareData ? shareData.noteEnabled : false
    readonly property string note: shareData && shareData.note !== undefined ? shareData.note : ""
    readonly property bool isSharePermissionChangeInProgress: shareData ? shareData.isSharePermissionChangeInProgress : false
    readonly property bool isHideDownloadInProgress: shareData ? shareData.isHideDownloadInProgress : false
    readonly property int sharedItemType: shareData ? shareData.sharedItemType : ShareModel.SharedItemTypeFile

    readonly property bool isLinkShare: shareType === ShareModel.ShareTypeLink
    readonly property bool isEmailShare: shareType === ShareModel.ShareTypeEmail
    readonly property bool isFolder: sharedItemType === ShareModel.SharedItemTypeFolder
        || sharedItemType === ShareModel.SharedItemTypeEncryptedFolder
        || sharedItemType === ShareModel.SharedItemTypeEncryptedTopLevelFolder
    readonly property bool isEncrypted: sharedItemType === ShareModel.SharedItemTypeEncryptedFile
        || sharedItemType === ShareModel.SharedItemTypeEncryptedFolder
        || sharedItemType === ShareModel.SharedItemTypeEncryptedTopLevelFolder
    readonly property string passwordPlaceholder: "\u25cf\u25cf\u25cf\u25cf\u25cf\u25cf\u25cf\u25cf\u25cf\u25cf"

    signal closeShareDetails()

    objectName: "shareDetailsPage"
    // The margins of the file's page, so that the fields stand where its
    // own did; the header takes them too.
    padding: 12

    function showPasswordSetError(message) {
        passwordErrorBox.text = message !== "" ? message : qsTr("An error occurred setting the share password.");
        passwordErrorBox.visible = true;
        passwordField.text = root.password !== "" ? root.password : root.passwordPlaceholder;
        passwordField.enabled = true;
    }

    onPasswordChanged: {
        passwordField.text = root.password !== "" ? root.password : root.passwordPlaceholder;
        passwordField.enabled = true;
    }
    onLinkShareLabelChanged: {
        labelField.text = root.linkShareLabel;
        labelField.enabled = true;
    }
    onExpireDateChanged: expireDateField.enabled = true
    onNoteChanged: {
        noteArea.text = root.note;
        noteArea.enabled = true;
    }

    header: ColumnLayout {
        RowLayout {
            Layout.leftMargin: root.leftPadding
            Layout.rightMargin: root.rightPadding
            Layout.topMargin: root.topPadding
            Image {
                source: root.fileDetails ? root.fileDetails.iconUrl : ""
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
            }
            Label {
                text: qsTr("Edit share")
                font.bold: true
                Layout.fillWidth: true
            }
            Button {
                objectName: "closeShareDetailsButton"
                text: "\u2715"
                flat: true
                onClicked: root.closeShareDetails()
            }
        }
        Label {
            objectName: "shareDetailsFileName"
            Layout.leftMargin: root.leftPadding
            Layout.rightMargin: root.rightPadding
            text: root.fileDetails && root.fileDetails.name !== undefined ? root.fileDetails.name : ""
        }
    }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: parent.width
            spacing: 6

            SVInputTextField {
                id: labelField
                objectName: "labelField"
                Layout.fillWidth: true
                visible: root.isLinkShare
                placeholderText: qsTr("Share label")
                text: root.linkShareLabel
                onAccepted: if (text !== root.linkShareLabel) {
                    enabled = false;
                    root.shareModel.setLinkShareLabelFromQml(root.share, text);
                }
            }

            CheckBox {
                objectName: "allowEditingCheckBox"
                text: qsTr("Allow upload and editing")
                visible: !root.isFolder && !root.isEncrypted
                checked: root.editingAllowed
                enabled: !root.isSharePermissionChangeInProgress
                onClicked: root.shareModel.toggleShareAllowEditingFromQml(root.share, checked)
            }

            ColumnLayout {
                visible: root.isFolder && !root.isEncrypted
                RadioButton {
                    objectName: "viewOnlyRadio"
                    text: qsTr("View only")
                    checked: root.currentPermissionMode === ShareModel.ModeViewOnly
                    enabled: !root.isSharePermissionChangeInProgress
                    onClicked: root.shareModel.changePermissionModeFromQml(root.share, ShareModel.ModeViewOnly)
                }
                RadioButton {
                    objectName: "uploadAndEditingRadio"
                    text: qsTr("Allow upload and editing")
                    checked: root.currentPermissionMode === ShareModel.ModeUploadAndEditing
                    enabled: !root.isSharePermissionChangeInProgress
                    onClicked: root.shareModel.changePermissionModeFromQml(root.share, ShareModel.ModeUploadAndEditing)
                }
                RadioButton {
                    objectName: "fileDropRadio"
                    text: qsTr("File drop (upload only)")
                    checked: root.currentPermissionMode === ShareModel.ModeFileDropOnly
                    enabled: !root.isSharePermissionChangeInProgress
                    onClicked: root.shareModel.changePermissionModeFromQml(root.share, ShareModel.ModeFileDropOnly)
                }
                CheckBox {
                    objectName: "allowResharingCheckBox"
                    text: qsTr("Allow resharing")
                    visible: root.serverAllowsResharing
                    checked: root.resharingAllowed
                    enabled: root.serverAllowsResharing && !root.isSharePermissionChangeInProgress
                    onClicked: root.shareModel.toggleShareAllowResharingFromQml(root.share, checked)
                }
            }

            CheckBox {
                objectName: "hideDownloadCheckBox"
                text: qsTr("Hide download")
                visible: root.isLinkShare
                checked: root.hideDownload
                enabled: !root.isHideDownloadInProgress
                onClicked: root.shareModel.toggleHideDownloadFromQml(root.share, checked)
            }

            CheckBox {
                id: passwordCheckBox
                objectName: "passwordProtectionCheckBox"
                text: qsTr("Password protection")
                visible: root.isLinkShare || root.isEmailShare
                checked: root.passwordProtectEnabled
                enabled: !root.passwordEnforced
                onClicked: root.shareModel.toggleSharePasswordProtectFromQml(root.share, checked)
            }

            SVInputTextField {
                id: passwordField
                objectName: "passwordField"
                Layout.fillWidth: true
                visible: (root.isLinkShare || root.isEmailShare) && root.passwordProtectEnabled
                text: root.password !== "" ? root.password : root.passwordPlaceholder
                onAccepted: {
                    if (text === root.password || text === root.passwordPlaceholder) {
                        return;
                    }
                    passwordErrorBox.visible = false;
                    enabled = false;
                    root.shareModel.setSharePasswordFromQml(root.share, text);
                }
            }

            Label {
                id: passwordErrorBox
                objectName: "passwordErrorBox"
                Layout.fillWidth: true
                visible: false
                color: "red"
                wrapMode: Text.Wrap
            }

            CheckBox {
                objectName: "expireDateCheckBox"
                text: qsTr("Set expiration date")
                checked: root.expireDateEnabled
                enabled: !root.expireDateEnforced
                onClicked: root.shareModel.toggleShareExpirationDateFromQml(root.share, checked)
            }

            SVInputDateField {
                id: expireDateField
                objectName: "expireDateField"
                Layout.fillWidth: true
                visible: root.expireDateEnabled
                dateInMs: root.expireDate
                maximumDateMs: root.enforcedMaximumExpireDate
                // Tomorrow, as midnight UTC of the next local calendar day.
                minimumDateMs: {
                    const now = new Date();
                    return Date.UTC(now.getFullYear(), now.getMonth(), now.getDate() + 1);
                }
                onUserAcceptedDate: {
                    enabled = false;
                    root.shareModel.setShareExpireDateFromQml(root.share, dateInMs);
                }
            }

            CheckBox {
                id: noteCheckBox
                objectName: "noteCheckBox"
                text: qsTr("Note to recipient")
                checked: root.noteEnabled
                onClicked: if (!checked && root.note !== "") root.shareModel.setShareNoteFromQml(root.share, "")
            }

            SVInputTextArea {
                id: noteArea
                objectName: "noteArea"
                Layout.fillWidth: true
                visible: noteCheckBox.checked
                placeholderText: qsTr("Enter a note for the recipient")
                text: root.note
                onEditingFinished: if (text !== "" && text !== root.note) {
                    enabled = false;
                    root.shareModel.setShareNoteFromQml(root.share, text);
                }
            }

            Button {
                objectName: "unshareButton"
                text: qsTr("Unshare")
                onClicked: {
                    root.shareModel.deleteShareFromQml(root.share);
                    root.closeShareDetails();
                }
            }

            Button {
                objectName: "addAnotherLinkButton"
                text: qsTr("Add another link")
                visible: root.isLinkShare && root.canCreateLinkShares
                onClicked: {
                    root.shareModel.createNewLinkShare();
                    root.closeShareDetails();
                }
            }
        }
    }

    footer: Button {
        id: copyShareLinkButton
        objectName: "copyShareLinkButton"
        property bool copied: false
        visible: root.isLinkShare
        text: copied ? qsTr("Share link copied!") : qsTr("Copy share link")
        onClicked: {
            clipboardHelper.text = root.link;
            clipboardHelper.selectAll();
            clipboardHelper.copy();
            copied = true;
            copiedTimer.restart();
        }
        Timer {
            id: copiedTimer
            interval: 3000
            onTriggered: copyShareLinkButton.copied = false
        }
        TextEdit {
            id: clipboardHelper
            visible: false
        }
    }
}
