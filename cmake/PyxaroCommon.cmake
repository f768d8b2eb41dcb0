# Settings shared by every target of the project.

# Warnings stay at zero with -Wall -Wextra on the project's own code.
function(pyxaro_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# Each folder of the launcher lists its own sources: the portable ones (no Win32), which the
# launcher, the host tools, the native tests and the fuzzers share, and the Windows ones.
set(PYXARO_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/.. CACHE INTERNAL "")
foreach(_folder launcher payload unpack pathspec child)
  include(${PYXARO_SOURCE_DIR}/${_folder}/sources.cmake)
endforeach()
set(PYXARO_PORTABLE_SOURCES
    ${PYXARO_LAUNCHER_PORTABLE_SOURCES} ${PYXARO_PAYLOAD_PORTABLE_SOURCES}
    ${PYXARO_UNPACK_PORTABLE_SOURCES} ${PYXARO_PATHSPEC_PORTABLE_SOURCES}
    ${PYXARO_CHILD_PORTABLE_SOURCES}
    CACHE INTERNAL "")

# The zstd source tree that scripts/setup.sh fetched (Debian's libzstd source package), or
# PYXARO_ZSTD_SOURCE_DIR when it is set; empty when there is none.
function(pyxaro_find_zstd_source out)
  set(_found "")
  if(PYXARO_ZSTD_SOURCE_DIR AND EXISTS "${PYXARO_ZSTD_SOURCE_DIR}/lib/zstd.h")
    set(_found "${PYXARO_ZSTD_SOURCE_DIR}")
  else()
    file(GLOB _dirs LIST_DIRECTORIES true
         "$ENV{PYXARO_DEPS_DIR}/zstd-*" "/var/cache/pyxaro-onefile/zstd-*")
    foreach(_dir IN LISTS _dirs)
      if(EXISTS "${_dir}/lib/zstd.h")
        set(_found "${_dir}")
        break()
      endif()
    endforeach()
  endif()
  set(${out} "${_found}" PARENT_SCOPE)
endfunction()

# The libdeflate source tree that scripts/setup.sh fetched (Debian's libdeflate source
# package), or PYXARO_LIBDEFLATE_SOURCE_DIR when it is set; empty when there is none.
function(pyxaro_find_libdeflate_source out)
  set(_found "")
  if(PYXARO_LIBDEFLATE_SOURCE_DIR AND EXISTS "${PYXARO_LIBDEFLATE_SOURCE_DIR}/lib/crc32.c")
    set(_found "${PYXARO_LIBDEFLATE_SOURCE_DIR}")
  else()
    file(GLOB _dirs LIST_DIRECTORIES true
         "$ENV{PYXARO_DEPS_DIR}/libdeflate-*" "/var/cache/pyxaro-onefile/libdeflate-*")
    foreach(_dir IN LISTS _dirs)
      if(EXISTS "${_dir}/lib/crc32.c")
        set(_found "${_dir}")
        break()
      endif()
    endforeach()
  endif()
  set(${out} "${_found}" PARENT_SCOPE)
endfunction()
