import QtQuick

// A picture with a second, smaller one centred on it (a folder with the
// team-folder sign, for instance).
Image {
    property alias icon: internalIcon

    cache: true
    mipmap: true
    fillMode: Image.PreserveAspectFit

    Image {
        id: internalIcon
        anchors.centerIn: parent
        cache: true
        mipmap: true
        fillMode: Image.PreserveAspectFit
        visible: source.toString() !== ""
    }
}
