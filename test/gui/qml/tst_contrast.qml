import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import QtTest

import Style
import "qrc:/qml/tray"

// The tray's account menu and its activity rows read at the contrast the Web
// Content Accessibility Guidelines ask of body text (AA, 4.5:1): the text of
// each entry or row, and of a row's buttons, against what is drawn behind it,
// plain and hovered, in a light and a dark palette.
TestCase {
    id: testCase
    name: "Contrast"
    width: 400
    height: 400
    visible: true
    when: windowShown

    // The desktop's palettes, as the style takes its light or dark theme
    // from them.
    readonly property var palettes: ({
        light: { isDark: false, window: "#efefef", windowText: "#000000", base: "#ffffff", text: "#000000", button: "#efefef",
                 buttonText: "#000000", highlight: "#308cc6", highlightedText: "#ffffff", light: "#ffffff",
                 midlight: "#cacaca", mid: "#b8b8b8", dark: "#9f9f9f" },
        dark: { isDark: true, window: "#353535", windowText: "#ffffff", base: "#2a2a2a", text: "#ffffff", button: "#353535",
                buttonText: "#ffffff", highlight: "#2a82da", highlightedText: "#ffffff", light: "#505050",
                midlight: "#404040", mid: "#303030", dark: "#232323" }
    })

    Component {
        id: menuComponent
        Menu {
            id: menu
            property var colours
            Universal.theme: colours.isDark ? Universal.Dark : Universal.Light
            palette.window: colours.window
            palette.windowText: colours.windowText
            palette.base: colours.base
            palette.text: colours.text
            palette.button: colours.button
            palette.buttonText: colours.buttonText
            palette.highlight: colours.highlight
            palette.highlightedText: colours.highlightedText
            palette.light: colours.light
            palette.midlight: colours.midlight
            palette.mid: colours.mid
            palette.dark: colours.dark

            UserLine {
                objectName: "accountLine"
                index: 0
                name: "alice"
                server: "https://example.org"
                serverHasUserStatus: false
                status: 0
                statusIcon: ""
                statusEmoji: ""
                statusMessage: ""
                avatar: ""
                isConnected: true
                canLogout: true
                removeAccountText: "Remove account"
                syncStatusIcon: ""
                syncStatusOk: true
            }
            CurrentAccountHeaderButton.AccountMenuItem {
                objectName: "menuEntry"
                text: "Add account"
            }
        }
    }

    // What a row's content reads, as the activity list's model gives it.
    property var activityModel: ({ maxActionButtons: 2 })

    Component {
        id: rowComponent
        Rectangle {
            id: list
            property var colours
            property bool hovered: false
            property alias row: activityRow
            property alias highlight: rowHighlight
            width: 380
            height: 120
            color: colours.window
            Universal.theme: colours.isDark ? Universal.Dark : Universal.Light
            palette.window: colours.window
            palette.windowText: colours.windowText
            palette.base: colours.base
            palette.text: colours.text
            palette.button: colours.button
            palette.buttonText: colours.buttonText
            palette.highlight: colours.highlight
            palette.highlightedText: colours.highlightedText
            palette.light: colours.light
            palette.midlight: colours.midlight
            palette.mid: colours.mid
            palette.dark: colours.dark

            // As the list draws it behind its current row.
            ActivityHighlight {
                id: rowHighlight
                anchors.fill: activityRow
                visible: list.hovered
            }
            ActivityItem {
                id: activityRow
                width: list.width
                background: null
                model: ({ objectType: "", conversationToken: "", messageSent: "", activityIndex: 0, path: "", displayPath: "",
                          message: "report.txt", displayLocation: "", isDismissable: false, activity: ({}), type: "Sync",
                          subject: "File names containing the character \":\" are not supported", dateTime: "1 minute ago",
                          icon: "", showFileDetails: false,
                          linksForActionButtons: [{ label: "Rename file", verb: "FIX_FILENAME", actionIndex: 0, imageSource: "" }] })
            }
        }
    }

    function findChild(item, name) {
        if (item.objectName === name) {
            return item;
        }
        const children = item.children !== undefined ? item.children : [];
        for (let i = 0; i < children.length; ++i) {
            const found = findChild(children[i], name);
            if (found) {
                return found;
            }
        }
        return null;
    }

    // `top` drawn over `bottom` (opaque).
    function over(top, bottom) {
        return Qt.rgba(top.r * top.a + bottom.r * (1 - top.a), top.g * top.a + bottom.g * (1 - top.a),
                       top.b * top.a + bottom.b * (1 - top.a), 1);
    }

    function luminance(colour) {
        const linear = channel => channel <= 0.04045 ? channel / 12.92 : Math.pow((channel + 0.055) / 1.055, 2.4);
        return 0.2126 * linear(colour.r) + 0.7152 * linear(colour.g) + 0.0722 * linear(colour.b);
    }

    function contrast(first, second) {
        const a = luminance(first);
        const b = luminance(second);
        return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    }

    function test_theAccountMenuReadsWell_data() {
        let rows = [];
        for (const paletteName of ["light", "dark"]) {
            for (const hovered of [false, true]) {
                for (const entry of [{ item: "accountLine", text: "userLineName" }, { item: "menuEntry", text: "" }]) {
                    rows.push({ tag: paletteName + (hovered ? ", hovered " : ", ") + entry.item, palette: paletteName,
                                hovered: hovered, item: entry.item, text: entry.text });
                }
            }
        }
        return rows;
    }

    function test_theAccountMenuReadsWell(data) {
        const menu = createTemporaryObject(menuComponent, testCase, { colours: palettes[data.palette] });
        verify(menu);
        menu.open();
        tryCompare(menu, "opened", true);
        const entry = findChild(menu.contentItem, data.item);
        verify(entry);
        entry.highlighted = data.hovered;
        const label = data.text !== "" ? findChild(entry, data.text) : entry.contentItem;
        verify(label);
        let behind = Qt.lighter(palettes[data.palette].window, 1.0);
        if (menu.background && menu.background.color !== undefined) {
            behind = over(menu.background.color, behind);
        }
        if (entry.background && entry.background.visible && entry.background.color !== undefined) {
            behind = over(entry.background.color, behind);
        }
        const ratio = contrast(label.color, behind);
        verify(ratio >= 4.5, label.color + " on " + behind + " reads at " + ratio.toFixed(2) + ":1");
        menu.close();
    }

    function test_aHoveredActivityReadsWell_data() {
        let rows = [];
        for (const paletteName of ["light", "dark"]) {
            for (const hovered of [false, true]) {
                for (const part of ["activityTitle", "activityInfo", "activityActionButton_Rename file"]) {
                    rows.push({ tag: paletteName + (hovered ? ", hovered row, " : ", row, ") + part, palette: paletteName,
                                hovered: hovered, part: part });
                }
            }
        }
        return rows;
    }

    function test_aHoveredActivityReadsWell(data) {
        const list = createTemporaryObject(rowComponent, testCase, { colours: palettes[data.palette], hovered: data.hovered });
        verify(list);
        // The pointer on a row makes it the list's current one and gives it
        // the focus.
        if (data.hovered) {
            list.row.forceActiveFocus();
            tryCompare(list.row, "activeFocus", true);
        }
        const part = findChild(list.row, data.part);
        verify(part);
        let behind = Qt.lighter(list.color, 1.0);
        if (list.highlight.visible) {
            behind = over(list.highlight.color, behind);
        }
        let text = part.color;
        if (part.contentItem !== undefined) {
            // A button: its label on its face, when the style draws one.
            if (part.background && part.background.visible && part.background.color !== undefined) {
                behind = over(part.background.color, behind);
            }
            text = part.contentItem.color;
        }
        const ratio = contrast(text, behind);
        verify(ratio >= 4.5, text + " on " + behind + " reads at " + ratio.toFixed(2) + ":1");
    }
}
