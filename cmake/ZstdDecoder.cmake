# The Windows side decodes with zstd built from Debian's libzstd source package, which the
# set-up script fetches into a cache outside the repository. Only the decoder is compiled.
if(NOT PYXARO_ZSTD_SOURCE_DIR)
  pyxaro_find_zstd_source(_pyxaro_zstd_dir)
  if(_pyxaro_zstd_dir)
    set(PYXARO_ZSTD_SOURCE_DIR "${_pyxaro_zstd_dir}" CACHE PATH "zstd source tree (from scripts/setup.sh)")
  endif()
endif()
if(NOT EXISTS "${PYXARO_ZSTD_SOURCE_DIR}/lib/zstd.h")
  message(FATAL_ERROR "zstd source not found; run scripts/setup.sh or set PYXARO_ZSTD_SOURCE_DIR")
endif()

file(GLOB _pyxaro_zstd_sources
     "${PYXARO_ZSTD_SOURCE_DIR}/lib/common/*.c"
     "${PYXARO_ZSTD_SOURCE_DIR}/lib/decompress/*.c")
add_library(zstd_decoder STATIC ${_pyxaro_zstd_sources})
target_include_directories(zstd_decoder SYSTEM PUBLIC "${PYXARO_ZSTD_SOURCE_DIR}/lib")
# No legacy formats, no dictionary builder, no assembly (the .S needs a different ABI setup).
target_compile_definitions(zstd_decoder PRIVATE ZSTD_DISABLE_ASM ZSTD_LEGACY_SUPPORT=0
                                                ZSTD_MULTITHREAD=0 XXH_NAMESPACE=ZSTD_)
target_compile_options(zstd_decoder PRIVATE -O2 -w)
