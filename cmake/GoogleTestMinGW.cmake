# GoogleTest from Debian's googletest sources, compiled with the cross compiler.
set(PYXARO_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${PYXARO_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
# GoogleTest's own code is not ours to keep warning-free.
foreach(_t gtest gtest_main)
  target_compile_options(${_t} PRIVATE -w)
endforeach()
include(GoogleTest)
