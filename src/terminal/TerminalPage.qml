import QtQuick
import QtQuick.Controls
import Orvelle

// The terminal screen: header (snippets, hosts, status, new session, close), the tab strip once more than one
// session is open, the current session's terminal, and the key row while something takes space at the
// bottom of the window. It draws TerminalPageController's state and forwards input.
Rectangle {
    id: root
    readonly property alias controller: controller
    readonly property alias terminalView: terminalView

    // The window's bottom inset: what the on-screen keyboard takes.
    property real bottomInset: Qt.inputMethod.visible ? Qt.inputMethod.keyboardRectangle.height : 0

    objectName: "terminalPage"
    color: Theme.background

    StackView.onActivated: terminalView.forceActiveFocus()
    Component.onCompleted: terminalView.forceActiveFocus()

    TerminalPageController { id: controller }

    Connections {
        target: controller
        function onFocusTerminal() { terminalView.forceActiveFocus() }
    }

    // A round icon button of the header.
    component HeaderButton: ToolButton {
        id: button
        property string label
        anchors.verticalCenter: parent.verticalCenter
        focusPolicy: Qt.NoFocus
        Accessible.name: label
        Accessible.onPressAction: clicked()
        ToolTip.visible: hovered && label !== ""
        ToolTip.text: label
        ToolTip.delay: 600
        background: Rectangle {
            implicitWidth: 40
            implicitHeight: 40
            radius: 20
            color: button.down || button.hovered ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
        }
    }

    // The status dot of a connection: amber while connecting, green while connected, red otherwise.
    function statusColor(connecting, connected) {
        return connected ? Theme.green : (connecting ? Theme.amber : Theme.red);
    }

    Rectangle {
        id: header
        objectName: "terminalHeader"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 52
        color: Theme.surface

        Row {
            anchors.left: parent.left
            anchors.leftMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            HeaderButton {
                objectName: "snipsButton"
                label: "Snips"
                onClicked: snipsDrawer.open()
                contentItem: TerminalIcon { name: "code"; color: Theme.foreground; size: 22 }
            }
            HeaderButton {
                objectName: "hostsButton"
                label: "Hosts"
                onClicked: controller.showHosts()
                contentItem: Icon { name: "dns"; color: Theme.foreground; size: 22 }
            }
        }

        Row {
            anchors.centerIn: parent
            spacing: 8
            TerminalIcon {
                objectName: "statusIcon"
                anchors.verticalCenter: parent.verticalCenter
                size: 18
                name: controller.connected ? "check_circle" : (controller.connecting ? "sync" : "error")
                color: root.statusColor(controller.connecting, controller.connected)
            }
            Text {
                objectName: "statusText"
                anchors.verticalCenter: parent.verticalCenter
                text: controller.status
                color: Theme.foreground
                font.pixelSize: 15
            }
            // "N forwards": the port forwarding rules of the current session, with their states.
            Button {
                id: forwardsButton
                objectName: "forwardsButton"
                readonly property var tab: controller.tabs[controller.currentIndex] ?? null
                anchors.verticalCenter: parent.verticalCenter
                visible: tab !== null && tab.forwards.length > 0
                focusPolicy: Qt.NoFocus
                text: tab ? tab.forwardsSummary : ""
                onClicked: forwardsPopup.open()
                contentItem: Text {
                    text: forwardsButton.text
                    color: forwardsButton.tab && forwardsButton.tab.forwards.some(f => f.state === "failed")
                           ? Theme.red : Theme.foreground
                    font.pixelSize: 13
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitHeight: 30
                    implicitWidth: 100
                    radius: 15
                    color: forwardsButton.down || forwardsButton.hovered ? Qt.rgba(1, 1, 1, 0.14) : Qt.rgba(1, 1, 1, 0.07)
                }
            }
            Button {
                id: reconnectButton
                objectName: "reconnectButton"
                anchors.verticalCenter: parent.verticalCenter
                visible: controller.canReconnect
                focusPolicy: Qt.NoFocus
                text: "Reconnect"
                onClicked: controller.reconnect()
                contentItem: Text {
                    text: reconnectButton.text
                    color: Theme.background
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitHeight: 30
                    radius: 15
                    color: reconnectButton.down || reconnectButton.hovered ? Qt.lighter(Theme.green, 1.15) : Theme.green
                }
            }
        }

        Row {
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            HeaderButton {
                objectName: "filesButton"
                label: "Files"
                enabled: controller.connected
                onClicked: filesPanel.visible = !filesPanel.visible
                contentItem: Text {
                    text: "Files"
                    color: filesPanel.visible ? Theme.green : Theme.foreground
                    font.pixelSize: 13
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
            HeaderButton {
                objectName: "newTabButton"
                label: "New Session"
                onClicked: hostPicker.open()
                contentItem: TerminalIcon { name: "add"; color: Theme.foreground; size: 22 }
            }
            HeaderButton {
                objectName: "closeButton"
                label: "Close"
                onClicked: controller.close()
                contentItem: TerminalIcon { name: "close"; color: Theme.foreground; size: 22 }
            }
        }
    }

    // The list behind "N forwards": each rule, its state, its live connections and bytes.
    Popup {
        id: forwardsPopup
        x: (root.width - width) / 2
        y: header.height + 4
        width: Math.min(root.width - 32, 520)
        padding: 12
        modal: false
        focus: false
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        background: Rectangle {
            radius: 10
            color: Theme.surface
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.12)
        }
        contentItem: Column {
            objectName: "forwardsList"
            spacing: 10
            Repeater {
                model: forwardsButton.tab ? forwardsButton.tab.forwards : []
                delegate: Column {
                    objectName: "forwardEntry_" + index
                    width: forwardsPopup.availableWidth
                    spacing: 2
                    Text {
                        objectName: "forwardTitle"
                        width: parent.width
                        text: modelData.title
                        elide: Text.ElideRight
                        color: Theme.foreground
                        font.pixelSize: 14
                    }
                    Text {
                        objectName: "forwardState"
                        width: parent.width
                        text: modelData.detail
                        wrapMode: Text.Wrap
                        color: modelData.state === "failed" ? Theme.red
                               : (modelData.state === "listening" ? Theme.green : Theme.amber)
                        font.pixelSize: 13
                    }
                    Text {
                        objectName: "forwardTraffic"
                        visible: modelData.state === "listening"
                        text: modelData.traffic
                        color: Theme.secondary
                        font.pixelSize: 12
                    }
                }
            }
        }
    }

    // The sessions, one tab each, once there is more than one.
    Rectangle {
        id: tabStrip
        objectName: "tabStrip"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
        height: visible ? 36 : 0
        visible: controller.tabs.length > 1
        color: Theme.background

        ListView {
            id: tabList
            anchors.fill: parent
            orientation: ListView.Horizontal
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            model: controller.tabs
            currentIndex: controller.currentIndex
            delegate: Rectangle {
                id: tab
                required property var modelData
                required property int index
                readonly property bool current: index === controller.currentIndex
                objectName: "sessionTab" + index
                width: Math.min(220, Math.max(120, tabLabel.implicitWidth + 64))
                height: tabStrip.height
                color: current ? Theme.surface : (tabArea.containsMouse ? Qt.rgba(1, 1, 1, 0.04) : "transparent")
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.name
                Accessible.checkable: true
                Accessible.checked: current
                Accessible.onPressAction: controller.selectTab(index)

                MouseArea {
                    id: tabArea
                    anchors.fill: parent
                    hoverEnabled: true
                    acceptedButtons: Qt.LeftButton | Qt.MiddleButton
                    onClicked: (mouse) => {
                        if (mouse.button === Qt.MiddleButton)
                            controller.closeTab(tab.index);
                        else
                            controller.selectTab(tab.index);
                    }
                }
                Rectangle {
                    objectName: "tabStatusDot"
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    width: 8
                    height: 8
                    radius: 4
                    color: root.statusColor(tab.modelData.connecting, tab.modelData.connected)
                }
                Text {
                    id: tabLabel
                    objectName: "tabLabel"
                    x: 28
                    width: parent.width - x - 36
                    anchors.verticalCenter: parent.verticalCenter
                    text: tab.modelData.name
                    elide: Text.ElideRight
                    color: tab.current ? Theme.foreground : Theme.hint
                    font.pixelSize: 13
                    font.weight: tab.current ? Font.DemiBold : Font.Normal
                }
                // Rang or finished while in the background.
                Rectangle {
                    objectName: "tabMark"
                    visible: tab.modelData.marked
                    anchors.right: tabClose.left
                    anchors.rightMargin: 2
                    anchors.verticalCenter: parent.verticalCenter
                    width: 6
                    height: 6
                    radius: 3
                    color: Theme.amber
                }
                ToolButton {
                    id: tabClose
                    objectName: "tabCloseButton"
                    anchors.right: parent.right
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    focusPolicy: Qt.NoFocus
                    Accessible.name: "Close " + tab.modelData.name
                    onClicked: controller.closeTab(tab.index)
                    contentItem: TerminalIcon { name: "close"; color: tab.current ? Theme.foreground : Theme.hint; size: 14 }
                    background: Rectangle {
                        implicitWidth: 24
                        implicitHeight: 24
                        radius: 12
                        color: tabClose.hovered ? Qt.rgba(1, 1, 1, 0.1) : "transparent"
                    }
                }
                // The current tab's underline.
                Rectangle {
                    visible: tab.current
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 2
                    color: Theme.green
                }
            }
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Qt.rgba(Theme.foreground.r, Theme.foreground.g, Theme.foreground.b, 0.1)
        }
    }

    TerminalView {
        id: terminalView
        objectName: "terminalView"
        anchors.left: parent.left
        anchors.right: filesPanel.visible ? filesPanel.left : parent.right
        anchors.top: tabStrip.bottom
        anchors.bottom: keyRow.visible ? keyRow.top : parent.bottom
        anchors.bottomMargin: keyRow.visible ? 0 : root.bottomInset
        terminal: controller.terminal
        // The size is the device's own: the view's zoom keys change it, the controller remembers it.
        fontSize: controller.fontSize
        onFontSizeChanged: controller.fontSize = fontSize
        focus: true
        Accessible.role: Accessible.Terminal
        Accessible.name: "Terminal"
        onContextMenuRequested: (position) => contextMenu.popup(terminalView, position)
        onFindRequested: findBar.open()
    }

    // The current session's files, beside its terminal.
    FilesPanel {
        id: filesPanel
        anchors.right: parent.right
        anchors.top: tabStrip.bottom
        anchors.bottom: terminalView.bottom
        width: Math.min(560, root.width * 0.45)
        visible: false
        controller: (root.controller.tabs[root.controller.currentIndex] ?? null)?.files ?? null
        onCloseRequested: {
            visible = false;
            terminalView.forceActiveFocus();
        }
    }

    TerminalFindBar {
        id: findBar
        anchors.top: terminalView.top
        anchors.right: terminalView.right
        anchors.margins: 8
        z: 2
        visible: false
        view: terminalView
        onCloseRequested: {
            visible = false;
            terminalView.forceActiveFocus();
        }
    }

    PopupMenu {
        id: contextMenu
        objectName: "terminalContextMenu"
        // The find bar, when Find… opened it, keeps the focus the menu hands back on closing.
        onClosed: {
            if (findBar.visible && findBar.focusPending)
                findBar.open();
            else
                terminalView.forceActiveFocus();
            findBar.focusPending = false;
        }
        MenuItem {
            objectName: "menuCopy"
            text: "Copy"
            enabled: terminalView.hasSelection
            onTriggered: terminalView.copySelection()
        }
        MenuItem {
            objectName: "menuPaste"
            text: "Paste"
            onTriggered: terminalView.pasteClipboard()
        }
        MenuItem {
            objectName: "menuSelectAll"
            text: "Select All"
            onTriggered: terminalView.selectAll()
        }
        MenuSeparator {}
        MenuItem {
            objectName: "menuFind"
            text: "Find…"
            onTriggered: terminalView.requestFind()
        }
        MenuItem {
            objectName: "menuClearScrollback"
            text: "Clear Scrollback"
            onTriggered: terminalView.clearScrollback()
        }
        MenuSeparator {}
        MenuItem {
            objectName: "menuInstallKey"
            text: "Install Public Key on This Host…"
            enabled: controller.connected
            onTriggered: installKeyPicker.open()
        }
    }

    InstallKeyPicker {
        id: installKeyPicker
        page: controller
        onClosed: terminalView.forceActiveFocus()
    }

    VirtualKeyboard {
        id: keyRow
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: root.bottomInset
        visible: root.bottomInset > 0
        keys: controller.virtualKeys
        ctrlActive: controller.ctrlActive
        altActive: controller.altActive
        onKeyPressed: (sequence) => controller._handleVirtualKey(sequence)
        onCtrlToggled: (on) => controller.ctrlActive = on
        onAltToggled: (on) => controller.altActive = on
        onHideRequested: {
            root.forceActiveFocus();
            Qt.inputMethod.hide();
        }
    }

    HostPicker {
        id: hostPicker
        controller: controller
        onClosed: terminalView.forceActiveFocus()
    }

    // The tabs' keys. The terminal view lets these through (TerminalKeys::isAppShortcut).
    Shortcut {
        sequence: "Ctrl+Shift+T"
        onActivated: hostPicker.open()
    }
    Shortcut {
        sequences: ["Ctrl+Tab", "Ctrl+PgDown"]
        onActivated: controller.nextTab()
    }
    Shortcut {
        sequences: ["Ctrl+Shift+Tab", "Ctrl+Shift+Backtab", "Ctrl+PgUp"]
        onActivated: controller.previousTab()
    }
    Shortcut {
        sequence: "Ctrl+Shift+W"
        onActivated: controller.closeCurrentTab()
    }

    SnipsDrawer {
        id: snipsDrawer
        // Dragged open from the edge only on touch platforms: with a mouse, a selection that starts in
        // the first column must not pull the drawer out.
        dragMargin: Qt.platform.os === "android" || Qt.platform.os === "ios" ? Qt.styleHints.startDragDistance : 0
        onInsertRequested: (command) => controller._handleSnipInsert(command)
    }
}
