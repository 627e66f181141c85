# What `cmake --install` puts where: the programs (see src/), the desktop entry, the icon,
# the polkit policy and the demo package as the default resources folder.
include(GNUInstallDirs)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/korvun.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/korvun.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
file(GLOB KORVUN_POLICIES ${CMAKE_SOURCE_DIR}/packaging/*.policy)
if(KORVUN_POLICIES)
  install(FILES ${KORVUN_POLICIES} DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
endif()
if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/examples/demo/Resources)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/demo/Resources/ DESTINATION ${CMAKE_INSTALL_DATADIR}/korvun/Resources
          USE_SOURCE_PERMISSIONS)
endif()
