# The snips screen and the snip editor.
set(UI_SOURCES)
set(UI_QML)
