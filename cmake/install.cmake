# What `cmake --install` puts where (GNUInstallDirs), and an `uninstall`
# target that removes what the last install wrote (install_manifest.txt).
install(TARGETS sideways-intro modrender RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(INTRO_HAVE_RECORD)
  install(TARGETS sideways-intro-record LIBRARY DESTINATION ${INTRO_RECORD_MODULE_DIR})
endif()
install(FILES docs/sideways-intro.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES docs/modrender.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES docs/sideways-intro.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The software centres' entry, named by its id.
install(FILES ${CMAKE_BINARY_DIR}/sideways-intro.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        RENAME io.github.sideways_intro.sideways_intro.metainfo.xml)
# The icon at every size of the theme (made by make docs, see docs/README.md).
install(DIRECTORY docs/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

configure_file(${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake.in ${CMAKE_BINARY_DIR}/uninstall.cmake @ONLY)
add_custom_target(uninstall COMMAND ${CMAKE_COMMAND} -P ${CMAKE_BINARY_DIR}/uninstall.cmake
                  COMMENT "Removing what the last install wrote")
