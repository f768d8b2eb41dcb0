# cmake -DOBJDUMP=<objdump> -DIMAGE=<launcher.exe> -DBLOCK=<payload block> -P payload_section.cmake
#
# Finds the block's bytes in the image file and checks, with `objdump -h`, that they lie wholly
# inside one section that is read-only data. The launcher is stripped, so the section is found
# by the file offset of the bytes rather than by the block's symbol.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../support/script_helpers.cmake)
pyxaro_require_variables(OBJDUMP IMAGE BLOCK)

file(SIZE ${BLOCK} _length)
file(READ ${IMAGE} _image HEX)
file(READ ${BLOCK} _block HEX)
# Search for the bytes at an even position of the hexadecimal text, which is a byte boundary.
set(_from 0)
while(TRUE)
  string(SUBSTRING "${_image}" ${_from} -1 _rest)
  string(FIND "${_rest}" "${_block}" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "the ${_length} bytes of ${BLOCK} are not in ${IMAGE}")
  endif()
  math(EXPR _at "${_from} + ${_at}")
  math(EXPR _odd "${_at} % 2")
  if(_odd EQUAL 0)
    break()
  endif()
  math(EXPR _from "${_at} + 1")
endwhile()
math(EXPR _offset "${_at} / 2")
math(EXPR _end "${_offset} + ${_length}")

pyxaro_objdump(_headers -h ${IMAGE})
# Each section takes two lines: index, name, size, VMA, LMA, file offset, alignment; then flags.
string(REPLACE "\n" ";" _lines "${_headers}")
set(_name "")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^ *[0-9]+ +([^ ]+) +([0-9a-f]+) +[0-9a-f]+ +[0-9a-f]+ +([0-9a-f]+) +2\\*\\*")
    set(_name ${CMAKE_MATCH_1})
    math(EXPR _size "0x${CMAKE_MATCH_2}")
    math(EXPR _start "0x${CMAKE_MATCH_3}")
    math(EXPR _stop "${_start} + ${_size}")
  elseif(NOT _name STREQUAL "")
    if(_start LESS_EQUAL _offset AND _end LESS_EQUAL _stop)
      string(STRIP "${_line}" _flags)
      if(NOT _flags MATCHES "READONLY" OR NOT _flags MATCHES "DATA" OR _flags MATCHES "CODE")
        message(FATAL_ERROR "the block lies in ${_name}, which is not read-only data: ${_flags}")
      endif()
      message(STATUS "the block (${_length} bytes at file offset ${_offset}) lies in ${_name}: "
                     "${_flags}")
      return()
    endif()
    set(_name "")
  endif()
endforeach()
message(FATAL_ERROR "no section holds file offsets ${_offset} to ${_end}:\n${_headers}")
