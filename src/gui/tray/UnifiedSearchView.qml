import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style
import com.stratovel.desktopclient 1.0

// The unified search of one account: the search field and, below it, the
// results grouped by provider, the view for a search without results or the
// collected errors. Every text from the server is shown as plain text.
ColumnLayout {
    id: searchView

    required property UnifiedSearchResultsListModel searchModel
    // The height of the search field with its margins: all the view needs
    // while no search runs.
    readonly property int fieldHeight: searchField.implicitHeight + 2 * searchField.Layout.margins

    spacing: 0

    TextField {
        id: searchField
        objectName: "unifiedSearchField"
        Layout.fillWidth: true
        Layout.margins: 4
        placeholderText: qsTr("Search files, messages, events…")
        text: searchView.searchModel.searchTerm
        readOnly: searchView.searchModel.currentFetchMoreInProgressProviderId !== ""
        onTextEdited: searchView.searchModel.searchTerm = text

        BusyIndicator {
            objectName: "unifiedSearchBusy"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            height: parent.height * 0.8
            width: height
            running: searchView.searchModel.isSearchInProgress
            visible: running
        }
    }

    Rectangle {
        Layout.fillWidth: true
        height: 1
        color: palette.dark
    }

    Label {
        id: errorBox
        objectName: "unifiedSearchErrorBox"
        Layout.fillWidth: true
        Layout.margins: 8
        text: qsTr("Error: ") + searchView.searchModel.errorString
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: "white"
        padding: 8
        background: Rectangle {
            color: Style.errorBoxBackgroundColor
            radius: 4
        }
        visible: searchView.searchModel.errorString !== "" && !resultsList.visible
                 && !searchView.searchModel.isSearchInProgress
                 && searchView.searchModel.currentFetchMoreInProgressProviderId === ""
    }

    ColumnLayout {
        id: nothingFound
        objectName: "unifiedSearchNothingFound"
        Layout.fillWidth: true
        Layout.margins: 16
        visible: !searchView.searchModel.isSearchInProgress && !searchView.searchModel.waitingForSearchTermEditEnd
                 && searchView.searchModel.searchTerm !== "" && resultsList.count === 0
                 && searchView.searchModel.errorString === ""

        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("No results for")
            textFormat: Text.PlainText
            font.bold: true
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: searchView.searchModel.searchTerm
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 2
            wrapMode: Text.Wrap
        }
    }

    ScrollView {
        Layout.fillWidth: true
        Layout.fillHeight: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        clip: true

        ListView {
            id: resultsList
            objectName: "unifiedSearchResultsList"
            Accessible.name: qsTr("Unified search results list")
            model: searchView.searchModel
            visible: count > 0
            spacing: 4
            reuseItems: true
            keyNavigationEnabled: true

            section.property: "providerName"
            section.criteria: ViewSection.FullString
            section.delegate: Label {
                required property string section
                width: ListView.view.width
                text: section
                textFormat: Text.PlainText
                font.bold: true
                padding: 6
                Accessible.name: qsTr("Search results section %1").arg(section)
            }

            delegate: MouseArea {
                id: row

                required property string providerId
                required property string resultTitle
                required property string subline
                required property string typeAsString
                required property url resourceUrlRole
                required property string darkIcons
                required property string lightIcons
                required property bool darkIconsIsThumbnail
                required property bool lightIconsIsThumbnail
                required property string darkImagePlaceholder
                required property string lightImagePlaceholder

                readonly property bool isTrigger: typeAsString === "FetchMoreTrigger"
                readonly property bool isFetchingMore: searchView.searchModel.currentFetchMoreInProgressProviderId === providerId
                // Line breaks from the server show as one line.
                readonly property string oneLineTitle: resultTitle.replace(/[\r\n]+/g, " ")
                readonly property string oneLineSubline: subline.replace(/[\r\n]+/g, " ")

                objectName: isTrigger ? "fetchMore_" + providerId : "result_" + resultTitle
                width: ListView.view.width
                height: Style.unifiedSearchItemHeight
                enabled: !searchView.searchModel.isSearchInProgress
                hoverEnabled: enabled

                ToolTip.visible: containsMouse
                ToolTip.text: isTrigger ? qsTr("Load more results") : oneLineTitle + "\n\n" + oneLineSubline

                Rectangle {
                    anchors.fill: parent
                    color: palette.highlight
                    visible: row.containsMouse
                }

                RowLayout {
                    anchors.fill: parent
                    anchors.margins: 4
                    visible: !row.isTrigger

                    // The result's image: its candidates for the theme, tried
                    // in turn by the tray's image provider, or the provider's
                    // placeholder when the result names none.
                    Item {
                        Layout.preferredWidth: Style.unifiedSearchResultIconWidth
                        Layout.preferredHeight: Style.unifiedSearchResultIconWidth

                        Image {
                            readonly property string icons: Style.darkMode ? row.darkIcons : row.lightIcons
                            readonly property bool isThumbnail: Style.darkMode ? row.darkIconsIsThumbnail : row.lightIconsIsThumbnail
                            readonly property string placeholder: Style.darkMode ? row.darkImagePlaceholder : row.lightImagePlaceholder
                            readonly property int side: (icons !== "" && isThumbnail ? 0.8 : 0.6) * Style.trayListItemIconSize

                            objectName: "resultImage"
                            anchors.centerIn: parent
                            width: side
                            height: side
                            sourceSize.width: side
                            sourceSize.height: side
                            source: icons !== "" ? "image://tray-image-provider/" + icons
                                    : placeholder !== "" ? "image://tray-image-provider/" + placeholder : ""
                            asynchronous: true
                            cache: true
                            fillMode: Image.PreserveAspectFit
                        }
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        Label {
                            objectName: "resultTitle"
                            Layout.fillWidth: true
                            text: row.oneLineTitle
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            Accessible.name: row.resultTitle
                        }
                        Label {
                            objectName: "resultSubline"
                            Layout.fillWidth: true
                            text: row.oneLineSubline
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            visible: text !== ""
                            color: palette.placeholderText
                        }
                    }
                }

                Label {
                    anchors.centerIn: parent
                    visible: row.isTrigger && !row.isFetchingMore
                    text: qsTr("Load more results")
                    textFormat: Text.PlainText
                }

                BusyIndicator {
                    objectName: "fetchMoreBusy_" + row.providerId
                    anchors.centerIn: parent
                    height: parent.height * 0.7
                    width: height
                    visible: row.isTrigger && row.isFetchingMore
                    running: visible
                }

                onClicked: {
                    if (isTrigger) {
                        searchView.searchModel.fetchMoreTriggerClicked(providerId);
                    } else {
                        searchView.searchModel.resultClicked(providerId, resourceUrlRole);
                    }
                }
            }
        }
    }
}
