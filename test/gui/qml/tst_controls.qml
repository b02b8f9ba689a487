import QtQuick
import QtQuick.Controls
import QtTest

import Style
import "qrc:/qml/tray"

TestCase {
    id: testCase
    name: "Controls"
    width: 400
    height: 400
    visible: true
    when: windowShown

    Component {
        id: labelComponent
        EnforcedPlainTextLabel {
            text: "<b>bold</b> &amp; more"
        }
    }

    Component {
        id: errorBoxComponent
        ErrorBox {
            width: 300
            text: "The server is gone"
        }
    }

    Component {
        id: lineComponent
        ListItemLineAndSubline {
            width: 300
            lineText: "Projects"
        }
    }

    Component {
        id: iconComponent
        SVIconWithBackgroundImage {
            width: 32
            height: 32
        }
    }

    Component {
        id: menuComponent
        AutoSizingMenu {
            MenuItem { text: "Short" }
            MenuItem { text: "A much, much longer entry of the menu" }
        }
    }

    function findChild(item, name) {
        if (item.objectName === name) {
            return item;
        }
        for (let i = 0; i < item.children.length; ++i) {
            const found = findChild(item.children[i], name);
            if (found) {
                return found;
            }
        }
        return null;
    }

    function test_aLabelShowsMarkupLiterally() {
        const label = createTemporaryObject(labelComponent, testCase);
        verify(label);
        compare(label.textFormat, Text.PlainText);
        ignoreWarning("WARNING: this label was set to a non-plain text format. Resetting to plain text.");
        label.textFormat = Text.RichText;
        compare(label.textFormat, Text.PlainText);
        // The characters are all shown, markup included.
        verify(label.implicitWidth > 0);
        compare(label.text, "<b>bold</b> &amp; more");
    }

    function test_anErrorBoxShowsItsHeadingOnlyWithTheCloseButton_data() {
        return [
            { tag: "without close button", showCloseButton: false },
            { tag: "with close button", showCloseButton: true },
        ];
    }

    function test_anErrorBoxShowsItsHeadingOnlyWithTheCloseButton(data) {
        const box = createTemporaryObject(errorBoxComponent, testCase, { showCloseButton: data.showCloseButton });
        verify(box);
        waitForRendering(box);
        compare(findChild(box, "errorText").text, "The server is gone");
        compare(findChild(box, "errorHeading").visible, data.showCloseButton);
        compare(findChild(box, "errorCloseButton").visible, data.showCloseButton);
        verify(box.implicitHeight >= findChild(box, "errorText").implicitHeight + 2 * Style.standardSpacing);
        if (data.showCloseButton) {
            let closed = 0;
            box.closeButtonClicked.connect(() => ++closed);
            mouseClick(findChild(box, "errorCloseButton"));
            compare(closed, 1);
        }
    }

    function test_aSublineShowsOnlyWhenSet() {
        const line = createTemporaryObject(lineComponent, testCase);
        verify(line);
        compare(findChild(line, "lineText").text, "Projects");
        compare(findChild(line, "sublineText").visible, false);
        line.sublineText = "Work";
        compare(findChild(line, "sublineText").visible, true);
        compare(findChild(line, "lineText").font.pixelSize, Style.unifiedSearchResultTitleFontSize);
    }

    function test_theInnerIconHidesWithoutSource() {
        const icon = createTemporaryObject(iconComponent, testCase);
        verify(icon);
        compare(icon.icon.visible, false);
        icon.icon.source = "qrc:/client/theme/colored/ok.svg";
        compare(icon.icon.visible, true);
    }

    function test_aMenuIsAsWideAsItsWidestEntry() {
        const menu = createTemporaryObject(menuComponent, testCase);
        verify(menu);
        menu.open();
        tryCompare(menu, "opened", true);
        const widest = Math.max(menu.itemAt(0).implicitWidth, menu.itemAt(1).implicitWidth);
        verify(widest === menu.itemAt(1).implicitWidth);
        compare(menu.width, widest + 2 * Math.max(menu.itemAt(1).leftPadding, menu.itemAt(1).rightPadding));
        menu.close();
    }
}
