# payload/: the block's format and the PayloadReader, all without Win32.
set(PYXARO_PAYLOAD_PORTABLE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/format.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/reader.cpp)
set(PYXARO_PAYLOAD_WINDOWS_SOURCES)
