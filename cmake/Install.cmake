# Where `cmake --install` puts the program, its pictures and what the desktop needs to
# offer it: the desktop entry, the icons, the manual page, the metainfo and the copyright.
include(GNUInstallDirs)

# The name the desktop entry, the metainfo and the icons go by.
set(KELMO_APP_ID io.github.kelmo.kelmo)

# Debian puts games in /usr/games (scripts/package asks for that); elsewhere bin/ is the rule.
set(KELMO_INSTALL_GAMESDIR "${CMAKE_INSTALL_BINDIR}" CACHE STRING
  "Where the program is installed, relative to the prefix (Debian: games)")

# The program looks for the pictures it ships where they are installed.
target_compile_definitions(kelmo_host PRIVATE
  KELMO_DATA_DIR="${CMAKE_INSTALL_FULL_DATADIR}/kelmo"
  KELMO_VERSION="${PROJECT_VERSION}")

# The window's icon is drawn before the host layer is compiled.
add_dependencies(kelmo_host icons)
target_include_directories(kelmo_host PRIVATE ${KELMO_ICON_DIR})

# The manual page and the changelog go compressed, as Debian wants them: without a time
# stamp or a name inside, so the same sources give the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(KELMO_DOC_BUILD_DIR ${CMAKE_BINARY_DIR}/doc)
add_custom_command(
  OUTPUT ${KELMO_DOC_BUILD_DIR}/kelmo.6.gz ${KELMO_DOC_BUILD_DIR}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KELMO_DOC_BUILD_DIR}
  COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_SOURCE_DIR}/data/kelmo.6 > ${KELMO_DOC_BUILD_DIR}/kelmo.6.gz
  COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_SOURCE_DIR}/data/changelog > ${KELMO_DOC_BUILD_DIR}/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/data/kelmo.6 ${CMAKE_SOURCE_DIR}/data/changelog
  COMMENT "Compressing the manual page and the changelog")
add_custom_target(docs ALL DEPENDS ${KELMO_DOC_BUILD_DIR}/kelmo.6.gz ${KELMO_DOC_BUILD_DIR}/changelog.gz)

install(TARGETS kelmo RUNTIME DESTINATION ${KELMO_INSTALL_GAMESDIR})
# A stripped install (cpack, `cmake --install --strip`) also drops what dh_strip drops.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KELMO_INSTALL_GAMESDIR}/kelmo\" COMMAND_ERROR_IS_FATAL ANY)
  endif()")
install(FILES ${KELMO_ASSETS} ${KELMO_RUN_DIR}/kelmo.ini DESTINATION ${CMAKE_INSTALL_DATADIR}/kelmo)
install(FILES data/${KELMO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/${KELMO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size ${KELMO_ICON_SIZES})
  install(FILES ${KELMO_ICON_DIR}/${size}x${size}/kelmo.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME ${KELMO_APP_ID}.png)
endforeach()
install(FILES ${KELMO_DOC_BUILD_DIR}/kelmo.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES data/copyright ${KELMO_DOC_BUILD_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
