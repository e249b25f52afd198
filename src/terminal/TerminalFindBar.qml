import QtQuick
import QtQuick.Controls
import Orvelle

// The find bar over the terminal: what to look for, "3 of 17", the case toggle, previous / next and close.
// TerminalFindController holds the search; this draws it and forwards input. Enter goes to the next
// match, Shift+Enter to the previous one, Escape closes.
Rectangle {
    id: bar
    property alias view: finder.view
    readonly property alias finder: finder
    // Asked to close (Escape or the close button); whoever shows the bar hides it and gives the terminal
    // its focus back.
    signal closeRequested()
    // Set by open() until whatever asked for it (a closing menu) has given the focus back.
    property bool focusPending: false

    objectName: "findBar"
    width: Math.min(parent ? parent.width - 16 : 420, 420)
    height: 44
    radius: 8
    color: Theme.surface
    border.color: field.activeFocus ? Theme.blue : Qt.rgba(1, 1, 1, 0.12)
    border.width: 1

    function open() {
        visible = true;
        focusPending = true;
        field.forceActiveFocus();
        field.selectAll();
    }

    TerminalFindController {
        id: finder
        active: bar.visible
        text: field.text
        caseSensitive: caseButton.checked
    }

    Keys.onEscapePressed: bar.closeRequested()

    Row {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 4
        spacing: 2

        TextField {
            id: field
            objectName: "findField"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - countText.width - caseButton.width - previousButton.width
                   - nextButton.width - closeButton.width - 5 * parent.spacing
            placeholderText: "Find"
            placeholderTextColor: Theme.hint
            color: Theme.foreground
            selectionColor: Theme.selection
            font.pixelSize: 14
            background: null
            Accessible.name: "Find"
            Keys.onReturnPressed: (event) => event.modifiers & Qt.ShiftModifier ? finder.previous() : finder.next()
            Keys.onEnterPressed: (event) => event.modifiers & Qt.ShiftModifier ? finder.previous() : finder.next()
            Keys.onEscapePressed: bar.closeRequested()
        }

        Text {
            id: countText
            objectName: "findCount"
            anchors.verticalCenter: parent.verticalCenter
            text: finder.countText
            color: finder.count === 0 && finder.text.length > 0 ? Theme.red : Theme.secondary
            font.pixelSize: 13
            rightPadding: 6
        }

        component BarButton: ToolButton {
            id: button
            anchors.verticalCenter: parent.verticalCenter
            focusPolicy: Qt.NoFocus
            implicitWidth: 32
            implicitHeight: 32
            Accessible.onPressAction: clicked()
            background: Rectangle {
                radius: 16
                color: button.checked ? Qt.rgba(0.26, 0.65, 0.96, 0.35)
                                      : (button.down || button.hovered ? Qt.rgba(1, 1, 1, 0.08) : "transparent")
            }
        }

        BarButton {
            id: caseButton
            objectName: "findCase"
            checkable: true
            Accessible.name: "Match case"
            ToolTip.visible: hovered
            ToolTip.text: "Match case"
            contentItem: Text {
                text: "Aa"
                color: Theme.foreground
                font.pixelSize: 13
                font.bold: caseButton.checked
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
        BarButton {
            id: previousButton
            objectName: "findPrevious"
            Accessible.name: "Previous match"
            onClicked: finder.previous()
            contentItem: TerminalIcon { name: "keyboard_arrow_up"; color: Theme.foreground; size: 20 }
        }
        BarButton {
            id: nextButton
            objectName: "findNext"
            Accessible.name: "Next match"
            onClicked: finder.next()
            contentItem: TerminalIcon { name: "keyboard_arrow_down"; color: Theme.foreground; size: 20 }
        }
        BarButton {
            id: closeButton
            objectName: "findClose"
            Accessible.name: "Close find"
            onClicked: bar.closeRequested()
            contentItem: TerminalIcon { name: "close"; color: Theme.foreground; size: 18 }
        }
    }
}
