# What `cmake --install` puts where: the programs (see src/), the desktop entry, the icon,
# the polkit policy and the demo package as the default resources folder.
include(GNUInstallDirs)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/korvun.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/korvun.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# polkit names the helper by its installed path, and the prefix is known only when installing
# (`cmake --install --prefix /usr`, or a packager's staging through DESTDIR), so the policy is
# written then. The helper's folder is the one src/ installs it to.
set(KORVUN_HELPER_INSTALL_DIR libexec/korvun)
install(CODE "
  set(KORVUN_POLICY_TEMPLATE \"${CMAKE_SOURCE_DIR}/packaging/org.korvun.helper.policy.in\")
  set(KORVUN_POLICY_STAGING \"${CMAKE_BINARY_DIR}/packaging\")
  set(KORVUN_POLICY_INSTALL_DIR \"${CMAKE_INSTALL_DATADIR}/polkit-1/actions\")
  set(KORVUN_HELPER_INSTALL_DIR \"${KORVUN_HELPER_INSTALL_DIR}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/InstallPolicy.cmake\")
")

if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/examples/demo/Resources)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/demo/Resources/ DESTINATION ${CMAKE_INSTALL_DATADIR}/korvun/Resources
          USE_SOURCE_PERMISSIONS)
endif()
