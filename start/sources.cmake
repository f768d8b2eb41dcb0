# start/: the driver on top of every part; the entry point, main.cpp, goes into each launcher
# executable (cmake/PyxaroOnefile.cmake), with the BuildConfig that the build generates.
# unpack_pace.cpp stays alone in its object file: a test launcher links its own definition in
# its place (start/unpack_pace.h).
set(PYXARO_DRIVER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver.cpp
                          ${CMAKE_CURRENT_LIST_DIR}/unpack_progress.cpp
                          ${CMAKE_CURRENT_LIST_DIR}/unpack_pace.cpp)
