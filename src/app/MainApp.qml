import QtQuick
import QtQuick.Controls
import Orvelle

// The app's one window: the StackView that mirrors the navigator, with the notice bars, dialogs and
// sheets over it. MainAppController wraps the window in the inactivity lock and shows the first screen.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    width: 1000
    height: 700
    minimumWidth: 320
    minimumHeight: 320
    visible: true
    title: "Orvelle"
    color: Theme.background
    font.family: Theme.fontFamily

    palette.window: Theme.background
    palette.windowText: Theme.foreground
    palette.base: Theme.background
    palette.text: Theme.foreground
    palette.button: Theme.foreground
    palette.buttonText: Theme.background
    palette.highlight: Theme.selection
    palette.highlightedText: Theme.foreground
    palette.placeholderText: Theme.hint
    palette.toolTipBase: Theme.surface
    palette.toolTipText: Theme.foreground
    // The shades the built-in controls draw with: a file chooser's header and footer (light), a menu's
    // highlighted and pressed item (light, midlight, over the surface menus sit on), frames and shade.
    palette.light: Qt.lighter(Theme.surface, 1.3)
    palette.midlight: Qt.lighter(Theme.surface, 1.5)
    palette.mid: Theme.secondary
    palette.dark: Theme.secondary
    palette.shadow: "black"

    readonly property alias stack: stack

    MainAppController {
        id: app
        // The inactivity lock hides the screen at once; the unlock screen then slides in over the background.
        onLocking: if (stack.currentItem) stack.currentItem.visible = false
    }

    // Locking by hand and quitting, from every screen (the terminal view lets these keys through).
    Shortcut {
        sequence: "Ctrl+Shift+L"
        context: Qt.ApplicationShortcut
        onActivated: app.lockByHand()
    }
    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.ApplicationShortcut
        onActivated: app.quit()
    }

    // Ease-in-out as a cubic curve; the new page slides in from the right edge, the page underneath stays.
    readonly property var easeInOut: [0.42, 0.0, 0.58, 1.0, 1.0, 1.0]

    StackView {
        id: stack
        objectName: "navigatorStack"
        anchors.fill: parent
        focus: true

        pushEnter: Transition {
            NumberAnimation { property: "x"; from: stack.width; to: 0; duration: Theme.pageTransitionMs
                              easing.type: Easing.Bezier; easing.bezierCurve: window.easeInOut }
        }
        pushExit: Transition { PauseAnimation { duration: Theme.pageTransitionMs } }
        replaceEnter: Transition {
            NumberAnimation { property: "x"; from: stack.width; to: 0; duration: Theme.pageTransitionMs
                              easing.type: Easing.Bezier; easing.bezierCurve: window.easeInOut }
        }
        replaceExit: Transition { PauseAnimation { duration: Theme.pageTransitionMs } }
        popEnter: Transition { PauseAnimation { duration: Theme.pageTransitionMs } }
        popExit: Transition {
            NumberAnimation { property: "x"; from: 0; to: stack.width; duration: Theme.pageTransitionMs
                              easing.type: Easing.Bezier; easing.bezierCurve: window.easeInOut }
        }
    }

    // Mirrors the navigator's moves. A page may move the navigator while it is being built (a gate that
    // decides at once); such moves wait until the current one is done.
    QtObject {
        id: mirror
        property var queue: []
        property bool applying: false

        function apply(kind, entry) {
            queue.push({ kind: kind, entry: entry });
            if (applying)
                return;
            applying = true;
            while (queue.length > 0) {
                const move = queue.shift();
                run(move.kind, move.entry);
            }
            applying = false;
        }
        function run(kind, entry) {
            if (kind === "pop") {
                stack.pop();
                return;
            }
            Navigator.setBuildingEntry(entry.id);
            if (kind === "push" || stack.depth === 0)
                stack.push(entry.page, { });
            else if (kind === "replace")
                stack.replace(entry.page, { });
            else
                stack.replace(null, entry.page, { });
            Navigator.setBuildingEntry(0);
        }
    }
    Connections {
        target: Navigator
        function onPushed(entry) { mirror.apply("push", entry) }
        function onReplaced(entry) { mirror.apply("replace", entry) }
        function onClearedAndShown(entry) { mirror.apply("clear", entry) }
        function onPopped() { mirror.apply("pop", null) }
    }

    // Notice bars: newest at the bottom. They live in the overlay layer above open sheets and dialogs,
    // so a message raised from a sheet (a refused save) is seen while the sheet stays open.
    Column {
        objectName: "notices"
        parent: Overlay.overlay
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        z: 1000
        Repeater {
            model: Notices.visible
            NoticeBar {
                text: modelData.text
                color: modelData.color
            }
        }
    }

    ConfirmDialog { id: confirmDialog }
    ProgressDialog { id: progressDialog }
    Connections {
        target: Dialogs
        function onConfirmChanged() {
            if (Dialogs.confirmOpen) confirmDialog.open(); else confirmDialog.close();
        }
        function onProgressChanged() {
            if (Dialogs.progressOpen) progressDialog.open(); else progressDialog.close();
        }
    }

    Component { id: sheetComponent; ModalSheet {} }
    QtObject {
        id: sheets
        property var open: ({})
    }
    Connections {
        target: Sheets
        function onSheetOpened(sheet) {
            const popup = sheetComponent.createObject(window.contentItem,
                { sheetId: sheet.id, page: sheet.page, args: sheet.args });
            sheets.open[sheet.id] = popup;
            popup.open();
        }
        function onSheetClosed(id) {
            const popup = sheets.open[id];
            delete sheets.open[id];
            if (popup) {
                popup.close();
                // At once: nothing typed into a closed sheet stays in the window.
                popup.destroy();
            }
        }
    }

    Component.onCompleted: app.start(window)
}
