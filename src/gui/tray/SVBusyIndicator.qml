import QtQuick
import QtQuick.Controls

// A busy indicator drawn with one of the theme's pictures, tinted, turning
// while it runs.
BusyIndicator {
    id: busyIndicator

    property color color: palette.windowText
    property string imageSource: "image://svgimage-custom-color/change.svg/"
    property int imageSourceSizeWidth: 64
    property int imageSourceSizeHeight: 64

    contentItem: Image {
        id: contentImage
        objectName: "busyIndicatorImage"
        horizontalAlignment: Image.AlignHCenter
        verticalAlignment: Image.AlignVCenter
        source: busyIndicator.imageSource.startsWith("image://svgimage-custom-color/")
                ? busyIndicator.imageSource + busyIndicator.color
                : busyIndicator.imageSource
        sourceSize.width: busyIndicator.imageSourceSizeWidth
        sourceSize.height: busyIndicator.imageSourceSizeHeight
        fillMode: Image.PreserveAspectFit
        mipmap: true

        RotationAnimator {
            target: contentImage
            running: busyIndicator.running
            onRunningChanged: contentImage.rotation = 0
            from: 0
            to: 360
            loops: Animation.Infinite
            duration: 3000
        }
    }
}
