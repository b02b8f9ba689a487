import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import QtQuick.Controls
import QtQml.Models
import com.stratovel.desktopclient 1.0

Window {
    id: conflictsDialog

    required property var allConflicts

    // Sizes of the tray's style for this window.
    readonly property int minimumWidthResolveConflictsDialog: 600
    readonly property int minimumHeightResolveConflictsDialog: 300
    readonly property int bigFontPixelSizeResolveConflictsDialog: 20
    readonly property int fontPixelSizeResolveConflictsDialog: 15

    objectName: "resolveConflictsDialog"
    flags: Qt.Window | Qt.Dialog
    visible: true
    title: qsTr("Resolve conflicts")
    // As large as the rows need, up to most of the screen's height: beyond
    // that the list scrolls.
    readonly property int wantedHeight: Math.ceil(dialogLayout.implicitHeight) + dialogLayout.anchors.topMargin
                                        + dialogLayout.anchors.bottomMargin
    readonly property int maximumDialogHeight: Math.round(Screen.desktopAvailableHeight * 0.8)
    // The window has taken the height it asked for. While it grows to hold
    // new rows (the window system answers later) its list is briefly
    // shorter than the rows are.
    property bool heightSettled: false
    width: Math.max(minimumWidthResolveConflictsDialog, Math.ceil(dialogLayout.implicitWidth) + dialogLayout.anchors.leftMargin
                    + dialogLayout.anchors.rightMargin)
    height: Math.min(wantedHeight, maximumDialogHeight)
    minimumWidth: minimumWidthResolveConflictsDialog
    minimumHeight: minimumHeightResolveConflictsDialog
    color: palette.base

    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    // Asks whoever opened the window to end it.
    signal finished()

    onWantedHeightChanged: {
        heightSettled = false;
        heightSettleTimer.restart();
    }

    Timer {
        id: heightSettleTimer
        interval: 500
        running: true
        onTriggered: conflictsDialog.heightSettled = true
    }

    // The tray ends its dialogs itself where there is a tray.
    function finish() {
        if (typeof Systray !== "undefined" && Systray.destroyDialog) {
            Systray.destroyDialog(conflictsDialog)
        } else {
            conflictsDialog.finished()
        }
    }

    onClosing: function(close) {
        finish()
        close.accepted = true
    }

    SyncConflictsModel {
        id: realModel
        objectName: "syncConflictsModel"
        conflictActivities: conflictsDialog.allConflicts
    }

    ColumnLayout {
        id: dialogLayout
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 10
        anchors.bottomMargin: 5
        spacing: 15

        Label {
            objectName: "conflictsHeader"
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: qsTr("%1 files in conflict", "indicate the number of conflicts to resolve", delegateModel.count).arg(delegateModel.count)
            font.bold: true
            font.pixelSize: conflictsDialog.bigFontPixelSizeResolveConflictsDialog
        }

        Label {
            Layout.fillWidth: true
            Layout.topMargin: -15
            textFormat: Text.PlainText
            // Wrapped to the width the rows give, not one long line.
            Layout.preferredWidth: 1
            text: qsTr("Choose if you want to keep the local version, server version, or both. If you choose both, the local file will have a number added to its name.")
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font.pixelSize: conflictsDialog.fontPixelSizeResolveConflictsDialog
        }

        RowLayout {
            Layout.fillWidth: true

            CheckBox {
                id: selectAllConflictingCheckBox
                objectName: "allLocalVersions"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: qsTr("All local versions")
                font.pixelSize: conflictsDialog.fontPixelSizeResolveConflictsDialog
                checked: realModel.allConflictingSelected
                onToggled: realModel.selectAllConflicting(checked)
            }

            CheckBox {
                id: selectAllExistingCheckBox
                objectName: "allServerVersions"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: qsTr("All server versions")
                font.pixelSize: conflictsDialog.fontPixelSizeResolveConflictsDialog
                checked: realModel.allExistingsSelected
                onToggled: realModel.selectAllExisting(checked)
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 5
            Layout.rightMargin: 5
            implicitHeight: 1
            color: palette.dark
        }

        ScrollView {
            id: conflictScrollView
            objectName: "conflictScrollView"

            // The scroll bar takes its own room beside the rows.
            readonly property real scrollBarWidth: ScrollBar.vertical.implicitWidth

            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: conflictListView.widestRow + scrollBarWidth
            Layout.preferredHeight: conflictListView.contentHeight
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            ScrollBar.vertical.objectName: "conflictScrollBar"
            // Rows out of sight are announced by a bar that always shows:
            // where the dialog cannot grow to hold them all, or once it has
            // settled smaller than they need. Not while it still grows to
            // them: that bar would flash over the whole list and go.
            ScrollBar.vertical.policy: conflictListView.contentHeight > conflictListView.height
                                       && (conflictsDialog.wantedHeight > conflictsDialog.maximumDialogHeight || conflictsDialog.heightSettled)
                                       ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            clip: true

            ListView {
                id: conflictListView
                objectName: "conflictListView"

                property real widestRow: 0

                model: DelegateModel {
                    id: delegateModel
                    model: realModel
                    delegate: ConflictDelegate {
                        width: conflictListView.width - conflictScrollView.scrollBarWidth
                        height: implicitHeight
                        fontPixelSize: conflictsDialog.fontPixelSizeResolveConflictsDialog
                        onImplicitWidthChanged: conflictListView.widestRow = Math.max(conflictListView.widestRow, implicitWidth)
                        Component.onCompleted: conflictListView.widestRow = Math.max(conflictListView.widestRow, implicitWidth)
                    }
                }
            }
        }

        DialogButtonBox {
            id: buttonBox
            Layout.fillWidth: true

            Button {
                objectName: "resolveConflictsButton"
                text: qsTr("Resolve conflicts")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
            Button {
                objectName: "cancelButton"
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }

            onAccepted: {
                realModel.applySolution()
                conflictsDialog.finish()
            }
            onRejected: conflictsDialog.finish()
        }
    }
}
