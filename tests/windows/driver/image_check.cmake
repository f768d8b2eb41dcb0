# cmake -DOBJDUMP=<objdump> -DIMAGE=<launcher.exe> -P image_check.cmake
#
# The launcher's image as the system loads it: it imports from KERNEL32 and the C runtime msvcrt
# only (everything else is linked in; SHELL32 and ADVAPI32 are loaded at run time), reserves 9863168 bytes for the main
# thread's stack, and is a GUI-subsystem program.
include(${CMAKE_CURRENT_LIST_DIR}/../support/script_helpers.cmake)
pyxaro_require_variables(OBJDUMP IMAGE)
pyxaro_objdump(_headers -p ${IMAGE})

string(REGEX MATCHALL "DLL Name: [^\n]+" _imports "${_headers}")
set(_dlls)
foreach(_line IN LISTS _imports)
  string(REPLACE "DLL Name: " "" _dll "${_line}")
  string(STRIP "${_dll}" _dll)
  string(TOUPPER "${_dll}" _dll)
  list(APPEND _dlls ${_dll})
endforeach()
list(REMOVE_DUPLICATES _dlls)
list(SORT _dlls)
if(NOT _dlls STREQUAL "KERNEL32.DLL;MSVCRT.DLL")
  message(FATAL_ERROR "${IMAGE} imports from: ${_dlls}")
endif()

if(NOT _headers MATCHES "SizeOfStackReserve[ \t]+0000000000968000\n")
  string(REGEX MATCH "SizeOfStackReserve[^\n]*" _found "${_headers}")
  message(FATAL_ERROR "${IMAGE}: ${_found}, not 0000000000968000 (9863168 bytes)")
endif()
if(NOT _headers MATCHES "Subsystem[ \t]+00000002[ \t]+\\(Windows GUI\\)")
  string(REGEX MATCH "Subsystem[^\n]*" _found "${_headers}")
  message(FATAL_ERROR "${IMAGE}: ${_found}, not the Windows GUI subsystem")
endif()
message(STATUS "${IMAGE}: imports ${_dlls}; stack reserve 9863168; Windows GUI")
