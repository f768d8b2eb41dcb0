# pathspec/: PathSpec expansion; the syntax and the variable table (scan.cpp), which the packer
# shares, and the random name's encoding need no Win32.
set(PYXARO_PATHSPEC_PORTABLE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/scan.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/random_name.cpp)
set(PYXARO_PATHSPEC_WINDOWS_SOURCES ${CMAKE_CURRENT_LIST_DIR}/pathspec.cpp)
