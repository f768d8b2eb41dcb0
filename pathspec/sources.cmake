# pathspec/: PathSpec expansion; the syntax and the variable table (scan.cpp), which the packer
# shares, the random name's encoding, the time texts and the rule for a run-time {CACHE_DIR}
# need no Win32.
set(PYXARO_PATHSPEC_PORTABLE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/scan.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/cache_override.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/random_name.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/time_text.cpp)
set(PYXARO_PATHSPEC_WINDOWS_SOURCES ${CMAKE_CURRENT_LIST_DIR}/pathspec.cpp)
