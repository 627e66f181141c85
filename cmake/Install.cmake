# What `cmake --install` puts where: the programs (see src/), the desktop entry, the icon,
# the polkit policy and the demo package as the default resources folder.
include(GNUInstallDirs)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/korvun.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/korvun.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# polkit names the helper by its installed path, so the policy is made for this prefix.
set(KORVUN_HELPER_INSTALL_PATH ${CMAKE_INSTALL_FULL_LIBEXECDIR}/korvun/korvun-helper)
configure_file(${CMAKE_SOURCE_DIR}/packaging/org.korvun.helper.policy.in
               ${CMAKE_BINARY_DIR}/packaging/org.korvun.helper.policy @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/org.korvun.helper.policy
        DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/examples/demo/Resources)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/demo/Resources/ DESTINATION ${CMAKE_INSTALL_DATADIR}/korvun/Resources
          USE_SOURCE_PERMISSIONS)
endif()
