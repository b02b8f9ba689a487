import QtQuick
import QtQuick.Controls

// A label that shows its text literally: texts from servers and users may
// hold markup that must not be interpreted.
Label {
    textFormat: Text.PlainText

    function enforcePlainText() {
        if (textFormat !== Text.PlainText) {
            console.warn("WARNING: this label was set to a non-plain text format. Resetting to plain text.");
            textFormat = Text.PlainText;
        }
    }

    onTextFormatChanged: enforcePlainText()
    Component.onCompleted: enforcePlainText()
}
