# base/: what every part of the launcher stands on: wide strings and the path buffer type,
# assertions, fatal reports, environment access, system DLL loading and handle guards.
set(PYXARO_BASE_PORTABLE_SOURCES)
set(PYXARO_BASE_WINDOWS_SOURCES ${CMAKE_CURRENT_LIST_DIR}/env.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/image_kind.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/report.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/system_dll.cpp)
