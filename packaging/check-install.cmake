# Installs the build into a staging prefix and checks that the desktop files, icons and binaries land where
# desktops and package tools look for them.
file(REMOVE_RECURSE ${STAGE})
set(components app)
if(WITH_SERVER)
  list(APPEND components server)
endif()
foreach(component IN LISTS components)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE} --component ${component}
                  RESULT_VARIABLE result OUTPUT_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install of ${component} failed: ${result}")
  endif()
endforeach()

set(expected
  bin/orvelle
  share/applications/${APP_ID}.desktop
  share/metainfo/${APP_ID}.metainfo.xml
  share/icons/hicolor/scalable/apps/${APP_ID}.svg
  share/icons/hicolor/48x48/apps/${APP_ID}.png
  share/icons/hicolor/128x128/apps/${APP_ID}.png
  share/icons/hicolor/256x256/apps/${APP_ID}.png)
if(WITH_SERVER)
  list(APPEND expected bin/orvelle-server lib/systemd/system/orvelle-server.service)
endif()
foreach(file IN LISTS expected)
  if(NOT EXISTS ${STAGE}/${file})
    message(FATAL_ERROR "missing after install: ${file}")
  endif()
endforeach()

# The PNG icons have the size their folder names.
foreach(size 48 128 256)
  file(READ ${STAGE}/share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png header LIMIT 24 HEX)
  string(SUBSTRING "${header}" 32 8 width)
  string(SUBSTRING "${header}" 40 8 height)
  math(EXPR width "0x${width}")
  math(EXPR height "0x${height}")
  if(NOT width EQUAL size OR NOT height EQUAL size)
    message(FATAL_ERROR "the ${size}px icon is ${width}x${height}")
  endif()
endforeach()
file(REMOVE_RECURSE ${STAGE})
