# What the Windows tests' cmake -P scripts share; each include()s this file.

# Stops unless each of the named variables was given with -D.
function(pyxaro_require_variables)
  foreach(_var IN LISTS ARGN)
    if(NOT DEFINED ${_var})
      message(FATAL_ERROR "${_var} is not set")
    endif()
  endforeach()
endfunction()

# pyxaro_objdump(<variable> <objdump options>... <image>): what objdump (the OBJDUMP variable)
# prints for the image with those options; a failed run stops the script.
function(pyxaro_objdump out)
  execute_process(COMMAND ${OBJDUMP} ${ARGN} OUTPUT_VARIABLE _text RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} ${ARGN} failed:\n${_text}")
  endif()
  set(${out} "${_text}" PARENT_SCOPE)
endfunction()
