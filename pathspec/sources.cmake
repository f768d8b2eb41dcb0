# pathspec/: PathSpec expansion; the random name's encoding needs no Win32.
set(PYXARO_PATHSPEC_PORTABLE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/random_name.cpp)
set(PYXARO_PATHSPEC_WINDOWS_SOURCES ${CMAKE_CURRENT_LIST_DIR}/pathspec.cpp)
