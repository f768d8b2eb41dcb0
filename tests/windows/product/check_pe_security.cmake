# cmake -DOBJDUMP=<objdump> -DEXECUTABLES=<exe>[;<exe>...] -P check_pe_security.cmake
#
# Every launcher must load at a random, high-entropy address, keep data non-executable, and
# have no section that is both writable and executable. Read from the PE headers the way
# objdump shows them: the DllCharacteristics flags (objdump -p) and the section flags
# (objdump -h), where a section without READONLY is writable.
include(${CMAKE_CURRENT_LIST_DIR}/../support/script_helpers.cmake)
pyxaro_require_variables(OBJDUMP EXECUTABLES)
foreach(_exe IN LISTS EXECUTABLES)
  pyxaro_objdump(_headers -p ${_exe})
  string(REGEX MATCH "DllCharacteristics[ \t]+([0-9a-fA-F]+)" _ "${_headers}")
  set(_flags "${CMAKE_MATCH_1}")
  math(EXPR _value "0x${_flags}")
  # HIGH_ENTROPY_VA 0x20, DYNAMIC_BASE 0x40, NX_COMPAT 0x100.
  foreach(_pair "HIGH_ENTROPY_VA=32" "DYNAMIC_BASE=64" "NX_COMPAT=256")
    string(REPLACE "=" ";" _pair "${_pair}")
    list(GET _pair 0 _name)
    list(GET _pair 1 _bit)
    math(EXPR _set "${_value} & ${_bit}")
    if(_set EQUAL 0 OR NOT _headers MATCHES "\n[ \t]+${_name}\n")
      message(FATAL_ERROR "${_exe}: ${_name} is not set (DllCharacteristics ${_flags})")
    endif()
  endforeach()
  # Relocations must be present for the random base to be usable.
  if(_headers MATCHES "RELOCS_STRIPPED")
    message(FATAL_ERROR "${_exe}: relocations are stripped, so the image cannot move")
  endif()

  pyxaro_objdump(_sections -h ${_exe})
  # Each section is a line with its index and name, then a line of flags.
  string(REGEX MATCHALL "\n +[0-9]+ [^ \n]+[^\n]*\n[ \t]+[A-Z_, ]+" _entries "${_sections}")
  list(LENGTH _entries _count)
  if(_count EQUAL 0)
    message(FATAL_ERROR "${_exe}: no sections found in:\n${_sections}")
  endif()
  set(_summary "")
  foreach(_entry IN LISTS _entries)
    string(REGEX MATCH "\n +[0-9]+ ([^ \n]+)" _ "${_entry}")
    set(_section "${CMAKE_MATCH_1}")
    if(_entry MATCHES "CODE" AND NOT _entry MATCHES "READONLY")
      message(FATAL_ERROR "${_exe}: section ${_section} is both writable and executable")
    endif()
    string(APPEND _summary " ${_section}")
  endforeach()
  get_filename_component(_name ${_exe} NAME)
  message(STATUS "${_name}: DllCharacteristics ${_flags} (HIGH_ENTROPY_VA DYNAMIC_BASE "
                 "NX_COMPAT); ${_count} sections, none writable and executable:${_summary}")
endforeach()
