import QtQuick
import QtQuick.Layouts

import Style

// A title line and, when there is one, a second line under it.
ColumnLayout {
    id: lineAndSubline

    property string lineText: ""
    property string sublineText: ""
    property int titleFontSize: Style.unifiedSearchResultTitleFontSize
    property int sublineFontSize: Style.unifiedSearchResultSublineFontSize

    spacing: Style.standardSpacing

    EnforcedPlainTextLabel {
        objectName: "lineText"
        Layout.fillWidth: true
        text: lineAndSubline.lineText
        elide: Text.ElideRight
        font.pixelSize: lineAndSubline.titleFontSize
    }

    EnforcedPlainTextLabel {
        objectName: "sublineText"
        Layout.fillWidth: true
        text: lineAndSubline.sublineText
        elide: Text.ElideRight
        font.pixelSize: lineAndSubline.sublineFontSize
        visible: text !== ""
    }
}
