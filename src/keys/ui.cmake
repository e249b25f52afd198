# The keys screen and the key editor.
set(UI_SOURCES)
set(UI_QML)
