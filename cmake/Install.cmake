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

# Manual pages, and what Debian asks of every package in its documentation folder; compressed
# the way dpkg expects them (gzip -9n: no name, no time, so that builds are reproducible).
set(KORVUN_COMPRESSED_DOCS)
foreach(source man/korvun.1 man/korvun-cli.1 debian/changelog)
  get_filename_component(name ${source} NAME)
  set(compressed ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
                     COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${CMAKE_SOURCE_DIR}/packaging/${source} ${compressed}
                     DEPENDS ${CMAKE_SOURCE_DIR}/packaging/${source} VERBATIM)
  list(APPEND KORVUN_COMPRESSED_DOCS ${compressed})
endforeach()
add_custom_target(korvun_docs ALL DEPENDS ${KORVUN_COMPRESSED_DOCS})
install(FILES ${CMAKE_BINARY_DIR}/packaging/korvun.1.gz ${CMAKE_BINARY_DIR}/packaging/korvun-cli.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz ${CMAKE_SOURCE_DIR}/packaging/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/korvun)

# The demo package is the default resources folder. Its prebinding tool is a program, kept
# with the helper (src/ installs it there) since /usr/share holds no machine code; the package
# reaches it through a relative link at the place the package format gives it.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
file(CREATE_LINK ../../../../../${KORVUN_HELPER_INSTALL_DIR}/redo_prebinding
     ${CMAKE_BINARY_DIR}/packaging/redo_prebinding SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/packaging/redo_prebinding
        DESTINATION ${CMAKE_INSTALL_DATADIR}/korvun/Resources/tools/redo_prebinding)
if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/examples/demo/Resources)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/demo/Resources/ DESTINATION ${CMAKE_INSTALL_DATADIR}/korvun/Resources
          USE_SOURCE_PERMISSIONS)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/Packaging.cmake)
