import QtQuick
import com.stratovel.desktopclient 1.0 as SV

import "../../tray"

// The server's activities of the file: the tray's own activity list in its
// file mode (rows without action buttons), fed by the model of this file.
Item {
    id: root

    property var accountState: null
    property string localPath: ""
    property int iconSize: 32

    objectName: "fileActivityView"

    ActivityList {
        id: activityList
        objectName: "fileActivityList"
        anchors.fill: parent
        isFileActivityList: true
        iconSize: root.iconSize

        model: SV.FileActivityListModel {
            objectName: "fileActivityModel"
            accountState: root.accountState
            localPath: root.localPath
        }
    }
}
