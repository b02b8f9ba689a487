import QtQuick
import QtTest

import Style
import com.stratovel.desktopclient 1.0

TestCase {
    name: "Style"

    function test_variableSizesFollowAPinnedTenPixelFont() {
        compare(Style.pixelSize, 10);
        compare(Style.trayWindowWidth, 440);
        compare(Style.trayWindowHeight, 561);
        compare(Style.trayWindowHeaderHeight, 55);
        compare(Style.accountAvatarSize, 39);
        compare(Style.trayListItemIconSize, 39);
        compare(Style.trayDrawerMargin, 55);
        compare(Style.subLinePixelSize, 8);
    }

    function test_withoutAnAccountTheHeaderHasTheThemesColours() {
        compare(UserModel.currentUser, null);
        compare(Style.accentColor, Theme.wizardHeaderBackgroundColor);
        compare(Style.currentUserHeaderColor, Theme.wizardHeaderBackgroundColor);
        compare(Style.currentUserHeaderTextColor, Theme.wizardHeaderTitleColor);
    }

    function test_colourWithoutTransparency() {
        const opaque = Style.colorWithoutTransparency(Qt.rgba(0.2, 0.4, 0.6, 0.1));
        compare(opaque.a, 1);
        fuzzyCompare(opaque.r, 0.2, 0.01);
        fuzzyCompare(opaque.b, 0.6, 0.01);
    }
}
