import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import com.stratovel.desktopclient 1.0

// The sync state of the current account: an icon, the headline, the progress
// of a running sync, a detail line, and the one button that helps now.
RowLayout {
    id: root

    property alias model: syncStatus
    property color accentColor: Style.svBlue

    // The current account has a local folder and is connected.
    readonly property bool canSync: UserModel.currentUser !== null && UserModel.currentUser.hasLocalFolder
                                    && UserModel.currentUser.isConnected

    spacing: Style.trayHorizontalMargin

    SyncStatusSummary {
        id: syncStatus
    }

    SVBusyIndicator {
        id: syncIcon
        objectName: "syncStatusIcon"
        property int size: Style.trayListItemIconSize * 0.6
        property int whiteSpace: Style.trayListItemIconSize - size

        Layout.preferredWidth: size
        Layout.preferredHeight: size
        Layout.alignment: Qt.AlignVCenter
        Layout.topMargin: Style.trayHorizontalMargin
        Layout.bottomMargin: Style.trayHorizontalMargin
        Layout.rightMargin: whiteSpace * (0.5 + Style.thumbnailImageSizeReduction)
        Layout.leftMargin: Style.trayHorizontalMargin + whiteSpace * (0.5 - Style.thumbnailImageSizeReduction)

        padding: 0
        imageSource: syncStatus.syncIcon
        running: false
    }

    ColumnLayout {
        id: syncProgressLayout

        Layout.alignment: Qt.AlignVCenter
        Layout.topMargin: 8
        Layout.rightMargin: Style.trayHorizontalMargin
        Layout.bottomMargin: 8
        Layout.fillWidth: true
        Layout.fillHeight: true

        EnforcedPlainTextLabel {
            id: syncProgressText
            objectName: "syncStatusText"
            Layout.fillWidth: true
            text: syncStatus.syncStatusString
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: Style.topLinePixelSize
            font.bold: true
            wrapMode: Text.Wrap
        }

        Loader {
            Layout.fillWidth: true
            Layout.preferredHeight: Style.progressBarPreferredHeight
            objectName: "syncProgressBarLoader"
            active: syncStatus.syncing && syncStatus.totalFiles > 0
            visible: active

            sourceComponent: SVProgressBar {
                objectName: "syncProgressBar"
                value: syncStatus.syncProgress
                fillColor: root.accentColor
            }
        }

        EnforcedPlainTextLabel {
            objectName: "syncStatusDetailText"
            Layout.fillWidth: true
            text: syncStatus.syncStatusDetailString
            visible: syncStatus.syncStatusDetailString !== ""
            font.pixelSize: Style.subLinePixelSize
            wrapMode: Text.Wrap
        }
    }

    Button {
        objectName: "syncNowButton"
        Layout.rightMargin: Style.trayHorizontalMargin
        padding: Style.smallSpacing
        text: qsTr("Sync now")
        visible: !activityModel.hasSyncConflicts && !syncStatus.syncing && !syncStatus.needsSandboxReapproval && !syncStatus.syncPaused
                 && root.canSync
        enabled: visible
        onClicked: {
            if (!syncStatus.syncing) {
                UserModel.currentUser.forceSyncNow();
            }
        }
    }

    // While paused a run would be refused: what helps is to resume.
    Button {
        objectName: "resumeSyncButton"
        Layout.rightMargin: Style.trayHorizontalMargin
        padding: Style.smallSpacing
        text: qsTr("Resume")
        visible: syncStatus.syncPaused && root.canSync
        enabled: visible
        onClicked: UserModel.currentUser.resumeSync()
    }

    Button {
        objectName: "resolveConflictsButton"
        Layout.rightMargin: Style.trayHorizontalMargin
        padding: Style.smallSpacing
        text: qsTr("Resolve conflicts")
        visible: activityModel.hasSyncConflicts === true && !syncStatus.syncing && root.canSync
        enabled: visible
        onClicked: Systray.createResolveConflictsDialog(activityModel.allConflicts)
    }

    Button {
        objectName: "openBrowserButton"
        Layout.rightMargin: Style.trayHorizontalMargin
        padding: Style.smallSpacing
        text: qsTr("Open browser")
        visible: UserModel.currentUser !== null && UserModel.currentUser.needsToSignTermsOfService
        enabled: visible
        onClicked: UserModel.openCurrentAccountServer()
    }

    Button {
        objectName: "openSettingsButton"
        Layout.rightMargin: Style.trayHorizontalMargin
        padding: Style.smallSpacing
        text: qsTr("Open settings")
        visible: syncStatus.needsSandboxReapproval && !syncStatus.syncing && root.canSync
        enabled: visible
        onClicked: Systray.openSettingsForSandboxReapproval()
    }
}
