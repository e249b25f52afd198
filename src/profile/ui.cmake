# The profile screen and the device sessions sheet.
set(UI_SOURCES)
set(UI_QML)
