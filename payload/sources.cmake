# payload/: the block's format, the archive's records and the one walk over them, and the
# PayloadReader, and the one rule for entry names, all without Win32.
set(PYXARO_PAYLOAD_PORTABLE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/format.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/archive.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/entry_name.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/reader.cpp)
set(PYXARO_PAYLOAD_WINDOWS_SOURCES)
