import QtQuick
import QtQuick.Controls

// A menu as wide as its widest entry. A click outside closes it and does
// nothing else: the row or button under the pointer is not clicked with it.
Menu {
    modal: true
    dim: false
    closePolicy: Menu.CloseOnPressOutside | Menu.CloseOnEscape

    width: {
        let result = 0;
        let padding = 0;
        for (let i = 0; i < count; ++i) {
            const item = itemAt(i);
            if (!item) {
                continue;
            }
            result = Math.max(item.implicitWidth, result);
            padding = Math.max(item.leftPadding, item.rightPadding, padding);
        }
        return result + padding * 2;
    }
}
