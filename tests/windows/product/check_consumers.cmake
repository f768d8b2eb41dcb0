# cmake -DTREE=<source tree> -DHOST_TOOLS=<host build> -DWORK=<folder> -P check_consumers.cmake
#
# The two ways a CMake project takes the launcher in: find_package() (here through
# CMAKE_PREFIX_PATH) and add_subdirectory(). Each consumer project is configured and generated
# with the cross toolchain; pyxaro_add_launcher() must be usable and apply its settings. (A full
# build of this kind is what `pyxaro-pack build` does in the user-path test.)
set(_consumers ${CMAKE_CURRENT_LIST_DIR}/consumers)
foreach(_kind find_package add_subdirectory)
  set(_build ${WORK}/${_kind})
  file(REMOVE_RECURSE ${_build})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${_consumers}/${_kind} -B ${_build}
            -DCMAKE_TOOLCHAIN_FILE=${TREE}/cmake/mingw-w64-x86_64.cmake
            -DCMAKE_PREFIX_PATH=${TREE} -DPYXARO_TREE=${TREE} -DPYXARO_HOST_TOOLS_DIR=${HOST_TOOLS}
    OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${_kind}: configuring failed:\n${_out}\n${_err}")
  endif()
  string(REGEX MATCH "consumer: [^\n]*" _line "${_out}")
  message(STATUS "${_kind}: ${_line}")
  if(_kind STREQUAL "find_package")
    set(_product Finder)
  else()
    set(_product Subdir)
  endif()
  if(NOT _line STREQUAL "consumer: {CACHE_DIR}\\Consumer Co\\${_product}\\{VERSION} 4.0.2.0")
    message(FATAL_ERROR "${_kind}: unexpected settings: '${_line}'")
  endif()
endforeach()
