# The CRC-32 of files already in the cache comes from libdeflate, built from Debian's libdeflate
# source package, which the set-up script fetches into the same cache as zstd's source. Only
# what libdeflate_crc32 needs is compiled: the CRC code and the x86 processor feature check
# that picks the carry-less multiplication version at the first call (the ARM one compiles to
# nothing elsewhere; it is there for native tests on an ARM host). Both the launcher and the
# native tests build it.
if(NOT PYXARO_LIBDEFLATE_SOURCE_DIR)
  pyxaro_find_libdeflate_source(_pyxaro_libdeflate_dir)
  if(_pyxaro_libdeflate_dir)
    set(PYXARO_LIBDEFLATE_SOURCE_DIR "${_pyxaro_libdeflate_dir}"
        CACHE PATH "libdeflate source tree (from scripts/setup.sh)")
  endif()
endif()
if(NOT EXISTS "${PYXARO_LIBDEFLATE_SOURCE_DIR}/lib/crc32.c")
  message(FATAL_ERROR "libdeflate source not found; run scripts/setup.sh or set "
                      "PYXARO_LIBDEFLATE_SOURCE_DIR")
endif()

add_library(libdeflate_crc32 STATIC "${PYXARO_LIBDEFLATE_SOURCE_DIR}/lib/crc32.c"
                                    "${PYXARO_LIBDEFLATE_SOURCE_DIR}/lib/x86/cpu_features.c"
                                    "${PYXARO_LIBDEFLATE_SOURCE_DIR}/lib/arm/cpu_features.c")
# Only libdeflate.h is public; the library's internal headers stay private to it.
set(_pyxaro_libdeflate_include "${CMAKE_BINARY_DIR}/libdeflate-include")
configure_file("${PYXARO_LIBDEFLATE_SOURCE_DIR}/libdeflate.h"
               "${_pyxaro_libdeflate_include}/libdeflate.h" COPYONLY)
target_include_directories(libdeflate_crc32 SYSTEM PUBLIC "${_pyxaro_libdeflate_include}")
target_include_directories(libdeflate_crc32 PRIVATE "${PYXARO_LIBDEFLATE_SOURCE_DIR}")
target_compile_options(libdeflate_crc32 PRIVATE -O2 -w)
