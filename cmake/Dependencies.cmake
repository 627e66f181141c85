# Every external dependency is found here, and only here.
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(Threads REQUIRED)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(LUA REQUIRED IMPORTED_TARGET lua5.4)
# Binary deltas: suffix sorting for the matching, zstd and xz for the streams.
pkg_check_modules(DIVSUFSORT REQUIRED IMPORTED_TARGET libdivsufsort)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)

if(KORVUN_BUILD_GUI)
  find_package(Qt6 6.2 COMPONENTS Widgets)
  if(NOT Qt6_FOUND)
    message(WARNING "Qt 6 Widgets not found: the desktop application is not built")
    set(KORVUN_BUILD_GUI OFF)
  endif()
endif()

if(KORVUN_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
