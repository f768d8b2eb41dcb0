# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 compilers. The -posix variants
# are the ones whose libstdc++ has std::mutex and std::thread (GoogleTest needs them).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PYXARO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PYXARO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PYXARO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${PYXARO_MINGW_PREFIX}-windres)
set(CMAKE_ASM_COMPILER ${PYXARO_MINGW_PREFIX}-gcc-posix)

set(CMAKE_FIND_ROOT_PATH /usr/${PYXARO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything links statically: the launcher and the test programs import system DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine in a prefix of the build tree's own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
