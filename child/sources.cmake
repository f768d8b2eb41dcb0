# child/: the child's command line (quoting without Win32), its launch and wait, and the
# console control handler.
set(PYXARO_CHILD_PORTABLE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp)
set(PYXARO_CHILD_WINDOWS_SOURCES ${CMAKE_CURRENT_LIST_DIR}/child.cpp)
