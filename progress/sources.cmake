# progress/: the progress window and the console line of a long unpack.
set(PYXARO_PROGRESS_PORTABLE_SOURCES)
set(PYXARO_PROGRESS_WINDOWS_SOURCES ${CMAKE_CURRENT_LIST_DIR}/progress.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/window.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/console_line.cpp)
