# cmake -DASM=<assembler> -DOBJCOPY=<objcopy> -DSOURCE_BLOCK=<valid block>
#       -DOUTPUT_BLOCK=<file> -DWORK=<dir> (-DHEAD=<bytes, e.g. 0x51,0x4A> | -DCUT=ON | -DSPOIL=ON)
#       -P make_block.cmake
#
# Derives a broken Payload block from a valid one, byte for byte, with the cross toolchain's
# assembler (.incbin can skip and count bytes) and objcopy (which dumps a section as raw bytes):
#  HEAD: the given header bytes, then the valid block from offset 3 on;
#  CUT:  the first half of the valid block, which ends inside its frame;
#  SPOIL: the valid block with 16 bytes in the middle of its frame overwritten (0xA5), of the
#         same length and with the same first bytes (a frame with a content checksum then
#         fails to decode for certain).
# The section is 4-byte aligned, so objcopy may append up to three zero bytes; nothing reads
# that far in a block with a wrong header, and a cut length is a multiple of 4.
include(${CMAKE_CURRENT_LIST_DIR}/../support/script_helpers.cmake)
pyxaro_require_variables(ASM OBJCOPY SOURCE_BLOCK OUTPUT_BLOCK WORK)

if(DEFINED HEAD)
  set(_body "    .byte ${HEAD}\n    .incbin \"${SOURCE_BLOCK}\", 3\n")
elseif(CUT)
  file(SIZE ${SOURCE_BLOCK} _size)
  math(EXPR _count "${_size} / 8 * 4")
  set(_body "    .incbin \"${SOURCE_BLOCK}\", 0, ${_count}\n")
elseif(SPOIL)
  file(SIZE ${SOURCE_BLOCK} _size)
  math(EXPR _half "${_size} / 16 * 8")
  math(EXPR _rest "${_half} + 16")
  set(_body "    .incbin \"${SOURCE_BLOCK}\", 0, ${_half}\n    .fill 16, 1, 0xA5\n"
            "    .incbin \"${SOURCE_BLOCK}\", ${_rest}\n")
else()
  message(FATAL_ERROR "give HEAD, CUT or SPOIL")
endif()

get_filename_component(_name ${OUTPUT_BLOCK} NAME_WE)
set(_source ${WORK}/${_name}.S)
set(_object ${WORK}/${_name}.o)
file(WRITE ${_source} "    .section .pyxblock,\"dr\"\n    .p2align 0\n${_body}")
execute_process(COMMAND ${ASM} -c ${_source} -o ${_object} RESULT_VARIABLE _rc ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "assembling ${_source} failed: ${_err}")
endif()
execute_process(COMMAND ${OBJCOPY} -O binary -j .pyxblock ${_object} ${OUTPUT_BLOCK}
                RESULT_VARIABLE _rc ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "objcopy of ${_object} failed: ${_err}")
endif()
