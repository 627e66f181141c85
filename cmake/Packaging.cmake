# The Debian package, made by `cpack -G DEB` from what `cmake --install` puts in place (see
# Install.cmake and scripts/package.sh): korvun_VERSION_ARCH.deb, installed under /usr, with the
# dependencies dpkg-shlibdeps finds in the binaries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvun)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Korvun developers <korvun@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "patch applier for applications, files and folders")
set(CPACK_PACKAGE_DESCRIPTION
    "Korvun applies a patch package to an application, file or folder: it\n\
checks that every file the run touches can be written, offers to repair\n\
permissions with administrator rights, identifies the patch that applies,\n\
examines every file, applies text diffs to data and resource forks, and\n\
follows the package's chain of patches.\n\
.\n\
This package holds the desktop application korvun, the command line\n\
korvun-cli, the privileged helper that polkit starts for permission\n\
repairs, and a demonstration package.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Run-time tools found by path rather than linked: GNU patch applies the diffs, pkexec starts
# the helper for a permission repair.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "patch")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
