# start/: the driver on top of every part; the entry point, main.cpp, goes into each launcher
# executable (cmake/PyxaroOnefile.cmake), with the BuildConfig that the build generates.
set(PYXARO_DRIVER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver.cpp)
