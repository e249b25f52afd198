# The hosts screen and the host editor.
set(UI_SOURCES)
set(UI_QML)
