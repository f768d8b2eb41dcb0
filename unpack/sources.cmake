# unpack/: extraction, directory creation, the existing-file checksum, the cache lock, the
# cache directory's permission check and the removal of old versions; its buffers, the record
# reading and name rules, the entry index and the rules for version folders need no Win32.
# The CRC-32 over libdeflate is a library of its own, which needs nothing else: the launcher,
# the packer, the test support and the fuzzers all take it.
set(PYXARO_UNPACK_PORTABLE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/buffers.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/entry_index.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/entry_record.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/version_folders.cpp)
set(PYXARO_UNPACK_WINDOWS_SOURCES ${CMAKE_CURRENT_LIST_DIR}/cache_lock.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/checksum.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/directories.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/extract.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/index_check.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/old_versions.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/target_security.cpp)
set(PYXARO_CRC32_SOURCES ${CMAKE_CURRENT_LIST_DIR}/crc32.cpp)
