import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import com.stratovel.desktopclient 1.0

// One suggestion of the sharee search.
ItemDelegate {
    id: root

    required property var model

    objectName: "shareeDelegate_" + model.display
    text: model.display
    // 1000: the row that sums up a global search, not a party to pick.
    enabled: model.type !== 1000
    width: ListView.view ? ListView.view.width : implicitWidth
}
