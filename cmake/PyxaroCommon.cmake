# Settings shared by every target of the project.

# Warnings stay at zero with -Wall -Wextra on the project's own code.
function(pyxaro_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# Each folder of the launcher lists its own sources: the portable ones (no Win32), which the
# launcher, the host tools, the native tests and the fuzzers share, and the Windows ones.
set(PYXARO_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/.. CACHE INTERNAL "")
foreach(_folder base payload pathspec cache unpack child progress start)
  include(${PYXARO_SOURCE_DIR}/${_folder}/sources.cmake)
endforeach()
set(PYXARO_PORTABLE_SOURCES
    ${PYXARO_BASE_PORTABLE_SOURCES} ${PYXARO_PAYLOAD_PORTABLE_SOURCES}
    ${PYXARO_PATHSPEC_PORTABLE_SOURCES} ${PYXARO_CACHE_PORTABLE_SOURCES}
    ${PYXARO_UNPACK_PORTABLE_SOURCES}
    ${PYXARO_CHILD_PORTABLE_SOURCES}
    CACHE INTERNAL "")

# Adds every subfolder of the calling folder that has a CMakeLists.txt, in name order, apart
# from the ones named: each area of the tests keeps its tests in a folder of its own.
function(pyxaro_add_subfolders)
  file(GLOB _entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_entry IN LISTS _entries)
    get_filename_component(_name ${_entry} NAME)
    if(IS_DIRECTORY ${_entry} AND EXISTS ${_entry}/CMakeLists.txt AND NOT _name IN_LIST ARGN)
      add_subdirectory(${_name})
    endif()
  endforeach()
endfunction()

# A source tree that scripts/setup.sh fetched from a Debian source package into the deps folder
# ($PYXARO_DEPS_DIR, else /var/cache/pyxaro-onefile) as <prefix>-<version>, or the tree that the
# cache variable <variable> names; it counts when it holds <marker>. Empty when there is none.
function(_pyxaro_find_source out prefix marker variable)
  set(_found "")
  if(${variable} AND EXISTS "${${variable}}/${marker}")
    set(_found "${${variable}}")
  else()
    file(GLOB _dirs LIST_DIRECTORIES true
         "$ENV{PYXARO_DEPS_DIR}/${prefix}-*" "/var/cache/pyxaro-onefile/${prefix}-*")
    foreach(_dir IN LISTS _dirs)
      if(EXISTS "${_dir}/${marker}")
        set(_found "${_dir}")
        break()
      endif()
    endforeach()
  endif()
  set(${out} "${_found}" PARENT_SCOPE)
endfunction()

# zstd's source (Debian's libzstd source package), or PYXARO_ZSTD_SOURCE_DIR when it is set.
function(pyxaro_find_zstd_source out)
  _pyxaro_find_source(_found zstd lib/zstd.h PYXARO_ZSTD_SOURCE_DIR)
  set(${out} "${_found}" PARENT_SCOPE)
endfunction()

# libdeflate's source (Debian's libdeflate source package), or PYXARO_LIBDEFLATE_SOURCE_DIR when
# it is set.
function(pyxaro_find_libdeflate_source out)
  _pyxaro_find_source(_found libdeflate lib/crc32.c PYXARO_LIBDEFLATE_SOURCE_DIR)
  set(${out} "${_found}" PARENT_SCOPE)
endfunction()
