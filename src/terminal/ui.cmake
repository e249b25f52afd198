# The terminal screen: the page, the terminal view and the on-screen key row.
set(UI_SOURCES)
set(UI_QML)
# The snippet drawer inside the terminal screen.
include(${CMAKE_CURRENT_LIST_DIR}/drawer-ui.cmake)
