# cmake -DTREE=<source tree> -DHOST_TOOLS=<host build> -DWORK=<folder> -P check_consumers.cmake
#
# The two ways a CMake project takes the launcher in: find_package() (here through
# CMAKE_PREFIX_PATH) and add_subdirectory(). Each consumer project is configured and generated
# with the cross toolchain; pyxaro_add_launcher() must be usable and apply its settings, which
# it takes from the packer: the cache directory of a launcher of its own, a padded version, the
# product named after the output, a project-wide version; and what it refuses ends the
# configuration with the packer's message: here old versions removed from a folder that is
# not the application's own. (A full build of this kind is what `pyxaro-pack build` does in
# the user-path test.)
set(_consumers ${CMAKE_CURRENT_LIST_DIR}/consumers)
# The application folder: these tests only configure, so any file serves as its program.
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/app/app.exe "not a real program; these tests only configure\n")
set(_expected_find_package
    "consumer: {CACHE_DIR}\\Consumer [Co;op]_\\Finder\\{VERSION} 4.0.2.0"
    "consumer: {CACHE_DIR}\\Consumer Co\\Named Tool\\{VERSION} 1.6.0.0")
set(_expected_add_subdirectory
    "consumer: {CACHE_DIR}\\Consumer Co\\Subdir\\{VERSION} 4.0.2.0"
    "consumer: {CACHE_DIR}\\Morvane, LLC\\Wide\\{VERSION} 5.1.0.0")
foreach(_kind find_package add_subdirectory)
  set(_build ${WORK}/${_kind})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${_consumers}/${_kind} -B ${_build}
            -DCMAKE_TOOLCHAIN_FILE=${TREE}/cmake/mingw-w64-x86_64.cmake
            -DCMAKE_PREFIX_PATH=${TREE} -DPYXARO_TREE=${TREE} -DPYXARO_HOST_TOOLS_DIR=${HOST_TOOLS}
            -DPYXARO_TEST_APP=${WORK}/app
    OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${_kind}: configuring failed:\n${_out}\n${_err}")
  endif()
  string(REGEX MATCHALL "consumer: [^\n]*" _lines "${_out}")
  message(STATUS "${_kind}: ${_lines}")
  if(NOT _lines STREQUAL _expected_${_kind})
    message(FATAL_ERROR "${_kind}: unexpected settings: '${_lines}', expected "
                        "'${_expected_${_kind}}'")
  endif()
endforeach()

# REMOVE_OLD_VERSIONS with a spec whose versions would lie directly in %LOCALAPPDATA%.
set(_refused ${WORK}/refused)
file(WRITE ${_refused}/CMakeLists.txt [=[
cmake_minimum_required(VERSION 3.25)
project(consumer_refused LANGUAGES C CXX)
find_package(PyxaroOnefile CONFIG REQUIRED NO_CMAKE_FIND_ROOT_PATH)
pyxaro_add_launcher(refused APP_DIR ${PYXARO_TEST_APP} PROGRAM app.exe PRODUCT Kit
                    TARGET_SPEC "{CACHE_DIR}\\{VERSION}" REMOVE_OLD_VERSIONS)
]=])
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${_refused} -B ${_refused}/build
          -DCMAKE_TOOLCHAIN_FILE=${TREE}/cmake/mingw-w64-x86_64.cmake
          -DCMAKE_PREFIX_PATH=${TREE} -DPYXARO_TREE=${TREE} -DPYXARO_HOST_TOOLS_DIR=${HOST_TOOLS}
          -DPYXARO_TEST_APP=${WORK}/app
  OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
string(REGEX REPLACE "[ \t\r\n]+" " " _said "${_err}")
if(_rc EQUAL 0 OR NOT _said MATCHES "pyxaro_add_launcher\\(refused\\): pyxaro-pack settings: error: --remove-old-versions removes the aged version folders .* must be this application's own")
  message(FATAL_ERROR "REMOVE_OLD_VERSIONS with {CACHE_DIR}\\{VERSION} was not refused at "
                      "configuration (exit ${_rc}):\n${_out}\n${_err}")
endif()
message(STATUS "refused: ${_said}")
