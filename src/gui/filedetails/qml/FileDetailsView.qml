import QtQuick
import QtQuick.Controls

// A page stack whose first page shows the file; the sharing page pushes its
// share details onto it.
StackView {
    id: root

    property var accountState: null
    property string localPath: ""
    property bool showCloseButton: false
    property color accentColor: palette.highlight
    property bool backgroundsVisible: true
    readonly property string fileName: fileDetailsPage.fileName

    signal closeButtonClicked

    objectName: "fileDetailsView"
    clip: true

    initialItem: FileDetailsPage {
        id: fileDetailsPage
        width: root.width
        height: root.height
        accountState: root.accountState
        localPath: root.localPath
        showCloseButton: root.showCloseButton
        backgroundsVisible: root.backgroundsVisible
        accentColor: root.accentColor
        rootStackView: root
        onCloseButtonClicked: root.closeButtonClicked()
    }
}
