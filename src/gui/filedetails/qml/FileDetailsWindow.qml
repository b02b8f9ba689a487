import QtQuick
import QtQuick.Controls
import com.stratovel.desktopclient 1.0

// The tray's window of one local file or folder.
ApplicationWindow {
    id: root

    property var accountState: null
    property string localPath: ""

    objectName: "fileDetailsWindow"
    width: 400
    height: 500
    minimumWidth: 300
    minimumHeight: 300
    title: qsTr("File details of %1 · %2").arg(fileDetailsView.fileName).arg(Systray.windowTitle)

    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    // Closing only hides the window: the tray finds it again for the same
    // file and destroys it once it is hidden.
    onClosing: (close) => {
        close.accepted = false;
        root.hide();
    }

    FileDetailsView {
        id: fileDetailsView
        anchors.fill: parent
        accountState: root.accountState
        localPath: root.localPath
    }
}
