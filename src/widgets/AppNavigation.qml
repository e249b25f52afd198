import QtQuick
import Orvelle

// The home screen: the 80-px navigation rail at the left and the selected tab's screen beside it.
Rectangle {
    id: root
    readonly property alias controller: controller
    readonly property alias content: content

    objectName: "appNavigation"
    color: Theme.background

    AppNavigationController { id: controller }

    component RailItem: Item {
        id: item
        property int index
        property var tab
        // What a tap does instead of selecting the item's tab.
        property var action: null
        readonly property bool selected: controller.selectedIndex === index
        readonly property color tint: selected ? Theme.foreground : Theme.hint

        objectName: "railItem" + tab.name
        width: 80
        height: 12 + 24 + (tab.label ? 4 + labelText.height : 0) + 12

        Icon {
            id: icon
            objectName: "railIcon" + item.tab.name
            x: (parent.width - width) / 2
            y: 12
            name: item.tab.icon
            color: item.tint
            size: 24
        }
        Text {
            id: labelText
            objectName: "railLabel" + item.tab.name
            visible: item.tab.label !== ""
            anchors.horizontalCenter: parent.horizontalCenter
            y: icon.y + icon.height + 4
            text: item.tab.label
            color: item.tint
            font.pixelSize: 12
            font.weight: item.selected ? Font.DemiBold : Font.Normal
        }
        ButtonArea {
            anchors.fill: parent
            text: item.tab.label !== "" ? item.tab.label : item.tab.name
            Accessible.role: item.action ? Accessible.Button : Accessible.PageTab
            Accessible.checkable: !item.action
            Accessible.checked: item.selected
            onActivated: item.action ? item.action() : controller.selectTab(item.index)
        }
    }

    Rectangle {
        id: rail
        objectName: "navigationRail"
        width: 80
        height: parent.height
        color: Theme.background

        Column {
            y: 24
            spacing: 20
            RailItem { index: 0; tab: controller.tabs[0] }
            RailItem { index: 1; tab: controller.tabs[1] }
            RailItem { index: 2; tab: controller.tabs[2] }
        }
        RailItem {
            index: -1
            tab: ({ name: "Lock", icon: "lock", label: "Lock" })
            action: () => controller.lock()
            anchors.bottom: profileItem.top
            anchors.bottomMargin: 20
        }
        RailItem {
            id: profileItem
            index: 3
            tab: controller.tabs[3]
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 24
        }
        // The line between rail and content.
        Rectangle {
            anchors.right: parent.right
            width: 1
            height: parent.height
            color: Qt.rgba(Theme.foreground.r, Theme.foreground.g, Theme.foreground.b, 0.1)
        }
    }

    // Only the selected tab's screen exists: a new selection drops the old screen and builds the new one.
    Loader {
        id: content
        objectName: "tabContent"
        anchors.left: rail.right
        anchors.right: parent.right
        height: parent.height
        function build() {
            source = "";
            setSource(controller.currentPage, controller.currentArgs);
        }
        Component.onCompleted: build()
        Connections {
            target: controller
            function onSelectedIndexChanged() { content.build() }
        }
    }
}
