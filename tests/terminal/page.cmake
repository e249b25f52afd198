# The terminal screen: the latch rules, the page against real SSH peers, and the view in the app window.
if(TARGET orvelle_ui AND TARGET orvelle_ssh_test_support)
  orvelle_add_test(NAME terminal_input SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_terminal_input.cpp
    LIBRARIES orvelle_ui LABELS terminal)
  orvelle_add_test(NAME terminal_keys SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_terminal_keys.cpp
    LIBRARIES orvelle_ui LABELS terminal)
  orvelle_add_test(NAME terminal_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_terminal_text.cpp
    LIBRARIES orvelle_ui LABELS terminal)
  orvelle_add_test(NAME terminal_selection SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_terminal_selection.cpp
    LIBRARIES orvelle_ui LABELS terminal view)
  orvelle_add_test(NAME terminal_page SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_terminal_page.cpp
    LIBRARIES orvelle_ui orvelle_ssh_test_support LABELS terminal)
  orvelle_add_test(NAME install_key_picker SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_install_key_picker.cpp
    LIBRARIES orvelle_ui orvelle_ssh_test_support LABELS terminal keys)
  orvelle_add_test(NAME terminal_view SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_terminal_view.cpp
    ${PROJECT_SOURCE_DIR}/tests/app/AppHarness.h
    LIBRARIES orvelle_ui orvelle_uiplugin orvelle_ssh_test_support LABELS terminal view)
  orvelle_add_test(NAME terminal_forwards SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_terminal_forwards.cpp
    ${PROJECT_SOURCE_DIR}/tests/app/AppHarness.h
    LIBRARIES orvelle_ui orvelle_uiplugin orvelle_ssh_test_support LABELS terminal view)
  orvelle_add_test(NAME terminal_tabs SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_terminal_tabs.cpp
    ${PROJECT_SOURCE_DIR}/tests/app/AppHarness.h
    LIBRARIES orvelle_ui orvelle_uiplugin orvelle_ssh_test_support LABELS terminal view)
endif()
