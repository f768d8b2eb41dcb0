# Settings shared by every target of the project.

# Warnings stay at zero with -Wall -Wextra on the project's own code.
function(pyxaro_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# The code that needs no Win32, shared by the launcher, the host tools and the native tests.
set(PYXARO_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/.. CACHE INTERNAL "")
set(PYXARO_PORTABLE_SOURCES
    ${PYXARO_SOURCE_DIR}/payload/format.cpp
    ${PYXARO_SOURCE_DIR}/payload/reader.cpp
    ${PYXARO_SOURCE_DIR}/launcher/buffers.cpp
    ${PYXARO_SOURCE_DIR}/unpack/entry_record.cpp
    ${PYXARO_SOURCE_DIR}/unpack/entry_index.cpp
    ${PYXARO_SOURCE_DIR}/pathspec/random_name.cpp
    ${PYXARO_SOURCE_DIR}/child/command_line.cpp
    CACHE INTERNAL "")
