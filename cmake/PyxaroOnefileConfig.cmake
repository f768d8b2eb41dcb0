# Package configuration of pyxaro-onefile, for projects that build their Windows application
# with CMake themselves and want a launcher around it:
#
#   find_package(PyxaroOnefile CONFIG REQUIRED)
#   pyxaro_add_launcher(my_launcher APP_DIR ${staged_app} PROGRAM app.exe
#                       COMPANY "Example Ltd" PRODUCT "Example" VERSION 2.1.0.0)
#
# The project must be a Windows cross build (this tree's cmake/mingw-w64-x86_64.cmake or an
# equivalent MinGW-w64 toolchain). Point CMake at this folder with -DPyxaroOnefile_DIR=<tree>/cmake
# (or -Dpyxaro-onefile_DIR=<tree>/cmake with find_package(pyxaro-onefile)); CMAKE_PREFIX_PATH=<tree>
# works too, but a cross toolchain re-roots package searches below its sysroot, so add
# NO_CMAKE_FIND_ROOT_PATH to find_package() then. Call find_package() at file scope of the
# directory that builds launchers (or above it): it enables the RC and ASM languages there.
#
# It builds the launcher's code (with zstd's decoder and libdeflate's CRC-32) into
# <build>/pyxaro-onefile, and the host tools (packer, icon drawer) in a nested native build,
# unless PYXARO_HOST_TOOLS_DIR names an existing one.
include_guard(GLOBAL)

if(NOT (CMAKE_CROSSCOMPILING AND WIN32))
  set(${CMAKE_FIND_PACKAGE_NAME}_FOUND FALSE)
  set(${CMAKE_FIND_PACKAGE_NAME}_NOT_FOUND_MESSAGE
      "pyxaro-onefile builds Windows launchers: use it from a MinGW-w64 cross build "
      "(toolchain file ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)")
  return()
endif()

list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
include(PyxaroCommon)
enable_language(C)
enable_language(CXX)
enable_language(RC)
enable_language(ASM)

include(ZstdDecoder)
include(LibdeflateCrc32)
if(NOT TARGET ZLIB::ZLIB)
  # Debian's MinGW zlib, linked statically, for projects that link it beside a launcher (the
  # launcher's own CRC-32 is libdeflate's).
  add_library(ZLIB::ZLIB INTERFACE IMPORTED GLOBAL)
  set_target_properties(ZLIB::ZLIB PROPERTIES INTERFACE_LINK_LIBRARIES "-l:libz.a")
endif()
include(PyxaroHostTools)
add_subdirectory(${PYXARO_SOURCE_DIR}/start ${CMAKE_BINARY_DIR}/pyxaro-onefile/start)
add_subdirectory(${PYXARO_SOURCE_DIR}/resources ${CMAKE_BINARY_DIR}/pyxaro-onefile/resources)
include(PyxaroOnefile)
# The launcher's libraries set their own language standard (launcher/CMakeLists.txt); zstd's
# decoder and libdeflate's CRC-32 keep the compiler's defaults, whatever the project sets: the
# same sources then give the same launcher bytes.
set_property(TARGET zstd_decoder libdeflate_crc32 PROPERTY C_STANDARD)
set_property(TARGET zstd_decoder libdeflate_crc32 PROPERTY C_EXTENSIONS)

