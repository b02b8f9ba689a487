import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import QtQuick.Dialogs

import Style
import com.stratovel.desktopclient 1.0

// The tray window: the header in the current account's colours, a banner
// when other accounts have sync problems, the search field, the sync status
// row and the activity list; drawers for the user status and file details,
// and the assistant panel in place of search and activities.
ApplicationWindow {
    id: trayWindow

    readonly property int maxMenuHeight: Style.trayWindowHeight - Style.trayWindowHeaderHeight - 2 * Style.trayWindowBorderWidth
    // Shader effects draw only with a graphics API, not with the software
    // renderer; they are not even made there.
    readonly property bool effectsDraw: trayWindowMainItem.GraphicsInfo.api !== GraphicsInfo.Software
                                        && trayWindowMainItem.GraphicsInfo.api !== GraphicsInfo.Unknown
    // The content is clipped to the rounded frame by a shader effect: without
    // one the frame stays square, as the content is.
    readonly property bool roundedCorners: !Systray.useNormalWindow && effectsDraw

    objectName: "trayWindow"
    title: Systray.windowTitle
    height: Style.trayWindowHeight
    width: Systray.useNormalWindow ? Style.trayWindowHeight : Style.trayWindowWidth
    flags: Systray.useNormalWindow ? Qt.Window : Qt.Dialog | Qt.FramelessWindowHint
    color: "transparent"

    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    background: Rectangle {
        radius: trayWindow.roundedCorners ? Style.trayWindowRadius : 0.0
        border.width: Style.trayWindowBorderWidth
        border.color: palette.dark
        color: palette.window
    }

    Component.onCompleted: Systray.forceWindowInit(trayWindow)

    // A tray window goes when the user turns to another window.
    onActiveChanged: {
        // Whether there is a tray is asked over the session bus: only when
        // the window goes inactive.
        // A loss of focus reported just after opening belongs to the earlier
        // closing and leaves the window open.
        if (!active && !Systray.useNormalWindow && !Systray.isDeactivationStale()) {
            hide();
            Systray.isOpen = false;
        }
    }

    onClosing: Systray.isOpen = false

    onVisibleChanged: {
        // The account lines are built anew when the account menu opens next.
        currentAccountHeaderButton.userLinesStale = true;
        syncStatus.model.load();
    }

    readonly property alias currentAccountHeaderButton: trayWindowHeader.currentAccountHeaderButton

    Connections {
        target: UserModel
        function onCurrentUserChanged() {
            currentAccountHeaderButton.accountMenu.close();
            syncStatus.model.load();
        }
    }

    Connections {
        target: Systray

        function onIsOpenChanged() {
            userStatusDrawer.close();
            fileDetailsDrawer.close();

            if (Systray.isOpen) {
                currentAccountHeaderButton.accountMenu.close();
                trayWindowHeader.appsMenu.close();
                trayWindowHeader.openLocalFolderButton.closeMenu();
                UserModel.refreshSyncErrorUsers();
            }
        }

        function onShowErrorMessageDialog(error) {
            const dialog = errorMessageDialog.createObject(trayWindow, { text: error });
            dialog.open();
        }

        function onShowFileDetails(accountState, localPath, fileDetailsPage) {
            fileDetailsDrawer.openFileDetails(accountState, localPath, fileDetailsPage);
        }
    }

    Component {
        id: errorMessageDialog

        MessageDialog {
            title: Systray.windowTitle
            onAccepted: destroy()
            onRejected: destroy()
        }
    }

    Drawer {
        id: userStatusDrawer
        objectName: "userStatusDrawer"

        property int userIndex: 0
        property string initialMode: "setStatus"

        function openUserStatusDrawer(index, mode) {
            console.log(`About to show dialog for user with index ${index}`);
            userIndex = index;
            initialMode = mode !== undefined ? mode : "setStatus";
            open();
        }

        function openUserStatusMessageDrawer(index) {
            openUserStatusDrawer(index, "statusMessage");
        }

        width: parent.width
        height: parent.height - Style.trayDrawerMargin
        edge: Qt.BottomEdge
        modal: true
        visible: false

        background: Rectangle {
            radius: trayWindow.roundedCorners ? Style.trayWindowRadius : 0.0
            border.width: Style.trayWindowBorderWidth
            border.color: palette.dark
            color: Style.colorWithoutTransparency(palette.base)
        }

        Loader {
            id: userStatusContents
            objectName: "userStatusLoader"
            anchors.fill: parent
            active: userStatusDrawer.visible
            sourceComponent: UserStatusSelectorPage {
                userIndex: userStatusDrawer.userIndex
                mode: userStatusDrawer.initialMode
                onFinished: userStatusDrawer.close()
            }
        }
    }

    Drawer {
        id: fileDetailsDrawer
        objectName: "fileDetailsDrawer"

        property var folderAccountState: ({})
        property string fileLocalPath: ""
        // The page of the file details shown first: activity (0) or sharing.
        property int pageToShow: 0

        function openFileDetails(accountState, localPath, fileDetailsPage) {
            console.log(`About to show file details view in tray for ${localPath}`);
            folderAccountState = accountState;
            fileLocalPath = localPath;
            pageToShow = fileDetailsPage;
            if (!opened) {
                open();
            }
        }

        // The whole window: a strip of the list beside it would show cut
        // rows that the modal drawer does not let the user reach anyway.
        width: parent.width
        height: parent.height
        edge: Qt.RightEdge
        modal: true
        visible: false
        clip: true

        background: Rectangle {
            radius: trayWindow.roundedCorners ? Style.trayWindowRadius : 0.0
            border.width: Style.trayWindowBorderWidth
            border.color: palette.dark
            color: Style.colorWithoutTransparency(palette.base)
        }

        Loader {
            id: fileDetailsContents
            anchors.fill: parent
            active: fileDetailsDrawer.visible
            onActiveChanged: {
                if (active) {
                    Systray.showFileDetailsPage(fileDetailsDrawer.fileLocalPath, fileDetailsDrawer.pageToShow);
                }
            }
            Component.onCompleted: {
                setSource("qrc:/qml/filedetails/qml/FileDetailsView.qml", {
                    "backgroundsVisible": false,
                    "accentColor": Style.accentColor,
                    "accountState": Qt.binding(() => fileDetailsDrawer.folderAccountState),
                    "localPath": Qt.binding(() => fileDetailsDrawer.fileLocalPath),
                    "showCloseButton": true
                });
            }
            Connections {
                target: fileDetailsContents.item
                ignoreUnknownSignals: true
                function onCloseButtonClicked() {
                    fileDetailsDrawer.close();
                }
            }
        }
    }

    Item {
        id: trayWindowMainItem
        objectName: "trayWindowMainItem"

        property bool showAssistantPanel: false
        readonly property bool isAssistantActive: assistantLoader.active
        readonly property bool isUnifiedSearchActive: unifiedSearchView.searchActive

        anchors.fill: parent
        anchors.margins: Style.trayWindowBorderWidth
        clip: true

        Accessible.role: Accessible.Grouping
        Accessible.name: qsTr("Main content")

        layer.enabled: trayWindow.roundedCorners
        layer.effect: trayWindow.roundedCorners ? Qt.createComponent("RoundedCornersMask.qml") : null

        Rectangle {
            anchors.fill: parent
            color: Style.colorWithoutTransparency(palette.base)
        }

        MouseArea {
            anchors.fill: parent
            onClicked: forceActiveFocus()
        }

        Connections {
            target: UserModel.currentUser
            ignoreUnknownSignals: true
            function onAssistantStateChanged() {
                if (!UserModel.currentUser.isAssistantEnabled) {
                    trayWindowMainItem.showAssistantPanel = false;
                }
            }
        }

        TrayWindowHeader {
            id: trayWindowHeader
            objectName: "trayWindowHeader"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: Style.trayWindowHeaderHeight

            onFeaturedAppButtonClicked: {
                if (UserModel.currentUser && UserModel.currentUser.isAssistantEnabled) {
                    trayWindowMainItem.showAssistantPanel = !trayWindowMainItem.showAssistantPanel;
                    if (trayWindowMainItem.showAssistantPanel) {
                        assistantQuestionInput.forceActiveFocus();
                    }
                } else {
                    UserModel.openCurrentAccountFeaturedApp();
                }
            }
        }

        Rectangle {
            id: syncWarningBanner
            objectName: "syncWarningBanner"

            readonly property bool onlyCurrentUserHasErrors: UserModel.syncErrorUserCount === 1
                                                             && UserModel.firstSyncErrorUserId === UserModel.currentUserId

            anchors.top: trayWindowHeader.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: Style.trayHorizontalMargin
            height: visible ? bannerText.implicitHeight + 8 : 0
            visible: UserModel.hasSyncErrors && !onlyCurrentUserHasErrors && !trayWindowMainItem.isAssistantActive
            radius: Style.slightlyRoundedButtonRadius
            color: Qt.rgba(Style.errorBoxBackgroundColor.r, Style.errorBoxBackgroundColor.g, Style.errorBoxBackgroundColor.b, 0.2)
            border.width: Style.normalBorderWidth
            border.color: Qt.rgba(Style.errorBoxBackgroundColor.r, Style.errorBoxBackgroundColor.g, Style.errorBoxBackgroundColor.b, 0.6)

            EnforcedPlainTextLabel {
                id: bannerText
                objectName: "syncWarningText"
                // Centred in a banner 8 px higher than the text: 4 px above
                // and below. (Filling the banner would make its height depend
                // on itself.)
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: UserModel.syncErrorUserCount <= 1
                      ? qsTr("Issue with account %1").arg(UserModel.firstSyncErrorUser ? UserModel.firstSyncErrorUser.name : "")
                      : qsTr("Issues with several accounts")
                font.bold: true
                font.pixelSize: Style.topLinePixelSize
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.WordWrap
            }

            MouseArea {
                anchors.fill: parent
                onClicked: {
                    if (UserModel.firstSyncErrorUserId >= 0) {
                        UserModel.currentUserId = UserModel.firstSyncErrorUserId;
                    }
                }
            }
        }

        // The search field, and while a search is active its results, over
        // the sync status and the activities.
        Loader {
            id: unifiedSearchView
            objectName: "unifiedSearchLoader"

            readonly property bool searchActive: item !== null && item.searchModel.searchTerm !== ""

            anchors.top: syncWarningBanner.visible ? syncWarningBanner.bottom : trayWindowHeader.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.topMargin: Style.trayHorizontalMargin
            anchors.leftMargin: Style.trayHorizontalMargin
            anchors.rightMargin: Style.trayHorizontalMargin
            height: !item ? 0 : searchActive ? parent.height - y - Style.trayHorizontalMargin : item.fieldHeight
            active: UserModel.currentUser !== null
            visible: active && !trayWindowMainItem.showAssistantPanel

            sourceComponent: UnifiedSearchView {
                objectName: "unifiedSearchView"
                searchModel: UserModel.currentUser.unifiedSearchResultsListModel
                enabled: UserModel.currentUser.isConnected
            }
        }

        Rectangle {
            id: bottomUnifiedSearchInputSeparator
            anchors.top: trayWindowMainItem.showAssistantPanel ? assistantInputRow.top : unifiedSearchView.bottom
            anchors.topMargin: trayWindowMainItem.showAssistantPanel ? -Style.trayHorizontalMargin : 0
            anchors.left: parent.left
            anchors.right: parent.right
            height: 1
            color: palette.dark
            visible: trayWindowMainItem.isUnifiedSearchActive || trayWindowMainItem.showAssistantPanel
        }

        SyncStatus {
            id: syncStatus
            objectName: "syncStatus"
            accentColor: Style.accentColor
            visible: !trayWindowMainItem.isUnifiedSearchActive && !trayWindowMainItem.showAssistantPanel
            anchors.top: unifiedSearchView.visible ? unifiedSearchView.bottom : trayWindowHeader.bottom
            anchors.left: parent.left
            anchors.right: parent.right
        }

        Rectangle {
            anchors.left: syncStatus.left
            anchors.right: syncStatus.right
            anchors.bottom: syncStatus.bottom
            height: 1
            color: palette.dark
            visible: syncStatus.visible
        }

        ActivityList {
            id: activityList
            objectName: "activityList"
            visible: !trayWindowMainItem.isUnifiedSearchActive && !trayWindowMainItem.isAssistantActive
                     && !trayWindowMainItem.showAssistantPanel
            anchors.top: syncStatus.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            model: activityModel

            onOpenFile: filePath => Qt.openUrlExternally(Systray.localFileUrl(filePath))
            onActivityItemClicked: index => activityModel.slotTriggerDefaultAction(index)

            Connections {
                target: activityModel
                ignoreUnknownSignals: true
                function onInteractiveActivityReceived() {
                    if (!activityList.atYBeginning) {
                        newActivitiesButtonLoader.active = true;
                    }
                }
            }
        }

        Loader {
            id: newActivitiesButtonLoader
            objectName: "newActivitiesButtonLoader"

            anchors.top: activityList.top
            anchors.topMargin: 5
            anchors.horizontalCenter: activityList.horizontalCenter
            width: Style.newActivitiesButtonWidth
            height: Style.newActivitiesButtonHeight
            z: 1
            active: false

            sourceComponent: Button {
                id: newActivitiesButton
                objectName: "newActivitiesButton"
                hoverEnabled: true
                padding: Style.smallSpacing
                text: qsTr("New activities")
                icon.source: "image://svgimage-custom-color/expand-less-black.svg/" + Style.currentUserHeaderTextColor
                // Sized from the loader, not from implicitHeight: the icon is part of
                // what implicitHeight measures, so that would be a binding loop.
                icon.width: Style.newActivitiesButtonHeight - topPadding - bottomPadding
                icon.height: Style.newActivitiesButtonHeight - topPadding - bottomPadding

                background: Rectangle {
                    radius: Style.veryRoundedButtonRadius
                    color: Style.currentUserHeaderColor
                    opacity: newActivitiesButton.hovered ? Style.newActivitiesBgHoverOpacity : Style.newActivitiesBgNormalOpacity
                }

                onClicked: {
                    activityList.scrollToTop();
                    newActivitiesButtonLoader.active = false;
                }

                onHoveredChanged: {
                    if (hovered) {
                        disappearTimer.stop();
                    } else {
                        disappearTimer.restart();
                    }
                }

                Timer {
                    id: disappearTimer
                    objectName: "newActivitiesDisappearTimer"
                    interval: Style.newActivityButtonDisappearTimeout
                    running: !newActivitiesButton.hovered
                    repeat: false
                    onTriggered: fadeoutActivitiesButtonDisappear.running = true
                }

                OpacityAnimator {
                    id: fadeoutActivitiesButtonDisappear
                    target: newActivitiesButton
                    from: 1
                    to: 0
                    duration: Style.newActivityButtonDisappearFadeTimeout
                    loops: 1
                    running: false
                    onFinished: newActivitiesButtonLoader.active = false
                }
            }
        }

        // The assistant: the conversation over the question field.
        Loader {
            id: assistantLoader
            objectName: "assistantConversationLoader"
            anchors.top: trayWindowHeader.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: assistantInputRow.top
            anchors.margins: Style.trayHorizontalMargin
            active: trayWindowMainItem.showAssistantPanel && UserModel.currentUser !== null && UserModel.currentUser.isAssistantEnabled

            sourceComponent: ColumnLayout {
                spacing: Style.smallSpacing

                ListView {
                    id: assistantConversation
                    objectName: "assistantConversation"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    spacing: Style.smallSpacing
                    model: UserModel.currentUser ? UserModel.currentUser.assistantMessages : []
                    onCountChanged: positionViewAtEnd()

                    delegate: Item {
                        id: bubbleRow
                        required property var modelData
                        readonly property bool fromAssistant: modelData.role === "assistant"
                        width: assistantConversation.width
                        height: bubble.height

                        Rectangle {
                            id: bubble
                            objectName: bubbleRow.fromAssistant ? "assistantBubble" : "questionBubble"
                            anchors.left: bubbleRow.fromAssistant ? parent.left : undefined
                            anchors.right: bubbleRow.fromAssistant ? undefined : parent.right
                            width: Math.min(bubbleRow.width * 0.8, bubbleText.implicitWidth + 2 * Style.smallSpacing)
                            height: bubbleText.implicitHeight + 2 * Style.smallSpacing
                            radius: Style.smallSpacing
                            color: bubbleRow.fromAssistant ? palette.alternateBase : palette.highlight

                            TextEdit {
                                id: bubbleText
                                objectName: "bubbleText"
                                x: Style.smallSpacing
                                y: Style.smallSpacing
                                width: Math.min(implicitWidth, bubbleRow.width * 0.8 - 2 * Style.smallSpacing)
                                readOnly: true
                                selectByMouse: true
                                wrapMode: TextEdit.Wrap
                                // Markdown turned into rich text without
                                // images: an answer makes no request.
                                textFormat: TextEdit.RichText
                                text: AssistantText.toRichText(bubbleRow.modelData.text)
                                color: bubbleRow.fromAssistant ? palette.text : palette.highlightedText
                            }
                        }
                    }
                }

                EnforcedPlainTextLabel {
                    objectName: "assistantResponse"
                    Layout.fillWidth: true
                    text: UserModel.currentUser ? UserModel.currentUser.assistantResponse : ""
                    visible: text !== ""
                    wrapMode: Text.Wrap
                }

                EnforcedPlainTextLabel {
                    objectName: "assistantError"
                    Layout.fillWidth: true
                    text: UserModel.currentUser ? UserModel.currentUser.assistantError : ""
                    visible: text !== ""
                    color: palette.highlight
                    wrapMode: Text.Wrap
                }
            }
        }

        RowLayout {
            id: assistantInputRow
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: Style.trayHorizontalMargin
            spacing: Style.extraSmallSpacing
            visible: trayWindowMainItem.showAssistantPanel

            function submit() {
                const question = assistantQuestionInput.text.trim();
                if (question === "" || !assistantQuestionInput.enabled) {
                    return;
                }
                UserModel.currentUser.submitAssistantQuestion(question);
                assistantQuestionInput.clear();
            }

            TextField {
                id: assistantQuestionInput
                objectName: "assistantQuestionInput"
                Layout.fillWidth: true
                placeholderText: qsTr("Ask Assistant…")
                leftPadding: 8
                rightPadding: 8
                topPadding: 10
                bottomPadding: 10
                enabled: UserModel.currentUser !== null && UserModel.currentUser.isConnected
                         && !UserModel.currentUser.assistantRequestInProgress
                onAccepted: assistantInputRow.submit()
            }

            Button {
                id: assistantSendButton
                objectName: "assistantSendButton"
                Layout.preferredWidth: assistantQuestionInput.height
                Layout.preferredHeight: assistantQuestionInput.height
                enabled: assistantQuestionInput.enabled && assistantQuestionInput.text.trim() !== ""
                icon.source: "image://svgimage-custom-color/send.svg/" + palette.buttonText
                icon.width: assistantQuestionInput.height / 2
                icon.height: assistantQuestionInput.height / 2
                display: AbstractButton.IconOnly
                Accessible.name: qsTr("Send assistant question")
                onClicked: assistantInputRow.submit()
            }

            Button {
                id: assistantResetButton
                objectName: "assistantResetButton"
                Layout.preferredWidth: assistantQuestionInput.height
                Layout.preferredHeight: assistantQuestionInput.height
                icon.source: "image://svgimage-custom-color/add.svg/" + palette.buttonText
                display: AbstractButton.IconOnly
                Accessible.name: qsTr("Start a new assistant chat")
                onClicked: newConversationDialog.open()
            }
        }

        Dialog {
            id: newConversationDialog
            objectName: "newConversationDialog"
            modal: true
            anchors.centerIn: parent
            width: parent.width - 4 * Style.trayHorizontalMargin
            title: qsTr("Start new conversation?")
            padding: 6

            background: Item {
                // Without shader effects the frame casts a plain shadow of
                // its shape.
                Loader {
                    anchors.fill: dialogFrame
                    source: trayWindow.effectsDraw ? "DialogShadow.qml" : ""
                    onLoaded: item.source = dialogFrame
                }
                Rectangle {
                    visible: !trayWindow.effectsDraw
                    x: dialogFrame.x + 4
                    y: dialogFrame.y + 4
                    width: dialogFrame.width
                    height: dialogFrame.height
                    radius: dialogFrame.radius
                    color: "#40000000"
                }
                Rectangle {
                    id: dialogFrame
                    anchors.fill: parent
                    color: palette.base
                    border.width: 1
                    border.color: "#808080"
                    radius: 10
                }
            }

            contentItem: EnforcedPlainTextLabel {
                text: qsTr("This will clear the existing conversation.")
                wrapMode: Text.Wrap
            }

            footer: DialogButtonBox {
                // The buttons run from right to left.
                LayoutMirroring.enabled: true
                spacing: 6
                Button {
                    objectName: "newConversationAccept"
                    text: qsTr("New conversation")
                    DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                }
                Button {
                    objectName: "newConversationCancel"
                    text: qsTr("Cancel")
                    DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                }
            }

            onAccepted: {
                UserModel.currentUser.clearAssistantResponse();
                assistantQuestionInput.clear();
                assistantQuestionInput.forceActiveFocus();
            }
        }
    }
}
