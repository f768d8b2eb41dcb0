# launcher/: the basics every subsystem links (process-wide buffers, fatal reports, environment
# access) and, on top of all subsystems, the driver; the entry point, main.cpp, goes into each
# launcher executable (cmake/PyxaroOnefile.cmake).
set(PYXARO_LAUNCHER_PORTABLE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/buffers.cpp)
set(PYXARO_LAUNCHER_WINDOWS_SOURCES ${CMAKE_CURRENT_LIST_DIR}/env.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/report.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/system_dll.cpp)
set(PYXARO_DRIVER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver.cpp)
