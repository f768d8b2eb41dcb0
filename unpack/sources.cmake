# unpack/: extraction and the warm start's index check over the archive walk, the rules for
# entry names and paths, the entry index, the existing-file checksum and the CRC-32 it
# computes, directory creation. The decisions need no Win32; the file layer under them
# (cache_files, directories, checksum) is Win32.
# The CRC-32 over libdeflate is a library of its own, which needs nothing else: the launcher,
# the packer, the test support and the fuzzers all take it.
set(PYXARO_UNPACK_PORTABLE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/entry_index.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/entry_path.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/extraction.cpp)
set(PYXARO_UNPACK_WINDOWS_SOURCES ${CMAKE_CURRENT_LIST_DIR}/cache_files.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/checksum.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/directories.cpp)
set(PYXARO_CRC32_SOURCES ${CMAKE_CURRENT_LIST_DIR}/crc32.cpp)
