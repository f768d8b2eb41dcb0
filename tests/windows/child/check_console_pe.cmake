# cmake -DOBJDUMP=<objdump> -DWINDOWED=<exe> -DCONSOLE=<exe> -P check_console_pe.cmake
#
# Two launchers built from the same settings and files, one windowed and one with CONSOLE: the
# windowed one says subsystem 2 (Windows GUI), the console one 3 (Windows CUI), and every other
# line of their PE headers (stack reserve, imports, DllCharacteristics, sections and their
# flags) is the same, apart from the entry point, which the C runtime's console start-up moves.
include(${CMAKE_CURRENT_LIST_DIR}/../support/script_helpers.cmake)
pyxaro_require_variables(OBJDUMP WINDOWED CONSOLE)

function(headers out exe)
  pyxaro_objdump(_text -p -h ${exe})
  # Past the lines that name the file.
  string(FIND "${_text}" "file format" _at)
  string(SUBSTRING "${_text}" ${_at} -1 _text)
  set(${out} "${_text}" PARENT_SCOPE)
endfunction()

headers(_windowed ${WINDOWED})
headers(_console ${CONSOLE})
function(expect_subsystem kind text expected)
  if(NOT text MATCHES "\nSubsystem[ \t]+0*([0-9]+)")
    message(FATAL_ERROR "no Subsystem line for the ${kind} launcher")
  endif()
  if(NOT CMAKE_MATCH_1 EQUAL expected)
    message(FATAL_ERROR "the ${kind} launcher has subsystem ${CMAKE_MATCH_1}, not ${expected}")
  endif()
endfunction()
expect_subsystem(windowed "${_windowed}" 2)
expect_subsystem(console "${_console}" 3)

# The two texts with the lines that may differ blanked out must be the same.
set(_allowed "\n(Subsystem|AddressOfEntryPoint|CheckSum)[ \t][^\n]*")
string(REGEX REPLACE "${_allowed}" "\n\\1" _windowed_rest "${_windowed}")
string(REGEX REPLACE "${_allowed}" "\n\\1" _console_rest "${_console}")
if(NOT _windowed_rest STREQUAL _console_rest)
  get_filename_component(_dir ${CONSOLE} DIRECTORY)
  file(WRITE ${_dir}/windowed-headers.txt "${_windowed_rest}")
  file(WRITE ${_dir}/console-headers.txt "${_console_rest}")
  execute_process(COMMAND diff ${_dir}/windowed-headers.txt ${_dir}/console-headers.txt
                  OUTPUT_VARIABLE _diff)
  message(FATAL_ERROR "the headers differ beyond the subsystem and the entry point:\n${_diff}")
endif()
string(REGEX MATCH "SizeOfStackReserve[ \t]+[0-9a-fA-F]+" _stack "${_console}")
string(REGEX MATCH "DllCharacteristics[ \t]+[0-9a-fA-F]+" _flags "${_console}")
string(REGEX MATCHALL "DLL Name: [^\n]+" _imports "${_console}")
message(STATUS "same headers but the subsystem: ${_stack}, ${_flags}, ${_imports}")
