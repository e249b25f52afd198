import QtQuick
import QtQuick.Controls
import Orvelle

// The terminal screen: header (snippets, status, close), the terminal, and the key row while something
// takes space at the bottom of the window. It draws TerminalPageController's state and forwards input.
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

    Rectangle {
        id: header
        objectName: "terminalHeader"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 52
        color: Theme.surface

        ToolButton {
            id: snipsButton
            objectName: "snipsButton"
            anchors.left: parent.left
            anchors.leftMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            focusPolicy: Qt.NoFocus
            Accessible.name: "Snips"
            Accessible.onPressAction: clicked()
            onClicked: snipsDrawer.open()
            contentItem: TerminalIcon { name: "code"; color: Theme.foreground; size: 22 }
            background: Rectangle {
                implicitWidth: 40
                implicitHeight: 40
                radius: 20
                color: snipsButton.down || snipsButton.hovered ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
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
                color: controller.connected ? Theme.green : (controller.connecting ? Theme.amber : Theme.red)
            }
            Text {
                objectName: "statusText"
                anchors.verticalCenter: parent.verticalCenter
                text: controller.status
                color: Theme.foreground
                font.pixelSize: 15
            }
        }

        ToolButton {
            id: closeButton
            objectName: "closeButton"
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            focusPolicy: Qt.NoFocus
            Accessible.name: "Close"
            Accessible.onPressAction: clicked()
            onClicked: controller.close()
            contentItem: TerminalIcon { name: "close"; color: Theme.foreground; size: 22 }
            background: Rectangle {
                implicitWidth: 40
                implicitHeight: 40
                radius: 20
                color: closeButton.down || closeButton.hovered ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
            }
        }
    }

    TerminalView {
        id: terminalView
        objectName: "terminalView"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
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

    Menu {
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

    SnipsDrawer {
        id: snipsDrawer
        // Dragged open from the edge only on touch platforms: with a mouse, a selection that starts in
        // the first column must not pull the drawer out.
        dragMargin: Qt.platform.os === "android" || Qt.platform.os === "ios" ? Qt.styleHints.startDragDistance : 0
        onInsertRequested: (command) => controller._handleSnipInsert(command)
    }
}
