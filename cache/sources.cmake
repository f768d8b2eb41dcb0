# cache/: the policy of the cache folder: the lock that launchers of one folder take turns at,
# who may write to it, which folders beside it are versions, and the removal of old versions.
# The rules for version folders need no Win32.
set(PYXARO_CACHE_PORTABLE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/version_folders.cpp)
set(PYXARO_CACHE_WINDOWS_SOURCES ${CMAKE_CURRENT_LIST_DIR}/cache_lock.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/by_handle.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/old_versions.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/target_security.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/test_hooks.cpp)
