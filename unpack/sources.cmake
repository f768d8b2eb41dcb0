# unpack/: extraction, directory creation, the existing-file checksum and the entry index; its
# buffers, the record reading and name rules and the entry index need no Win32.
# The CRC-32 over libdeflate is a library of its own, which needs nothing else: the launcher,
# the packer, the test support and the fuzzers all take it.
set(PYXARO_UNPACK_PORTABLE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/buffers.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/entry_index.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/entry_record.cpp)
set(PYXARO_UNPACK_WINDOWS_SOURCES ${CMAKE_CURRENT_LIST_DIR}/checksum.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/directories.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/extract.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/index_check.cpp)
set(PYXARO_CRC32_SOURCES ${CMAKE_CURRENT_LIST_DIR}/crc32.cpp)
