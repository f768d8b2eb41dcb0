# pyxaro_add_launcher(<target>
#     APP_DIR <folder> PROGRAM <relative name> | PAYLOAD <block file>
#     [COMPANY <text>] [PRODUCT <text>] [VERSION <a.b.c.d>] [FILE_VERSION <a.b.c.d>]
#     [PRODUCT_VERSION <a.b.c.d>] [COPYRIGHT <text>] [DESCRIPTION <text>]
#     [TARGET_SPEC <PathSpec>] [ICON <file.ico>] [LEVEL <n>] [WINDOW_LOG <n>]
#     [CHECKSUM ON|OFF] [LONG ON|OFF] [THREADS <n>] [OUTPUT_NAME <name>]
#     [END_CHILD_WITH_LAUNCHER] [REMOVE_OLD_VERSIONS] [DEPENDS <targets or files>...] [CONSOLE]
#     [SIGN_PKCS12 <file.p12> [SIGN_PASSWORD_FILE <file>] [TIMESTAMP_URL <url>]]
#     [INDEX ON|OFF] [ALLOW_UNSAFE_BLOCK] [INDEX_FROM <block file>])
#
# Builds a launcher executable that carries the application folder (packed during the build)
# or a ready Payload block. Beside the block it carries the block's entry index (names, sizes
# and checksums, made by `pyxaro-pack index` during the build), with which a start whose cache
# is intact checks the files without decoding the block; INDEX OFF leaves it out. A block that
# does not decode cleanly gets no index and one warning line. A block with a file name that
# leaves the cache directory (absolute, a drive or ':', a '.' or '..' component) is refused;
# ALLOW_UNSAFE_BLOCK embeds it all the same and exists for fault tests only, as INDEX_FROM does,
# which makes the index from another block of the same length and first bytes (a launcher whose
# block was damaged after its index was made). Settings left out take the project-wide defaults below, which are
# the launcher's standard configuration, with two rules for a launcher of its own:
#  - VERSION also fills FILE_VERSION and PRODUCT_VERSION when they are not given;
#  - when any of COMPANY, PRODUCT and the versions is given but TARGET_SPEC is not, the files
#    go to "{CACHE_DIR}\<company>\<product>\{VERSION}" (names made safe for a path), so two
#    products or two versions never share a cache directory.
# CONSOLE makes a console-subsystem launcher (the same code; it shares its starter's console, so
# shells wait for it); the default is the windowed (GUI-subsystem) launcher. SIGN_PKCS12 signs
# the finished executable with Authenticode through `pyxaro-pack sign`, after every link.

set(PYXARO_COMPANY "Morvane, LLC" CACHE STRING "Company name in the version resource and {COMPANY}")
set(PYXARO_PRODUCT "Tarnwyn" CACHE STRING "Product name in the version resource and {PRODUCT}")
set(PYXARO_VERSION "1.6.0.0" CACHE STRING "Four-part version, the value of {VERSION}")
set(PYXARO_FILE_VERSION "1.6.0.0" CACHE STRING "Four-part file version, {FILE_VERSION}")
set(PYXARO_PRODUCT_VERSION "1.6.0.0" CACHE STRING "Four-part product version, {PRODUCT_VERSION}")
set(PYXARO_DEFAULT_TARGET_SPEC "{CACHE_DIR}\\Calderix\\Runtime\\Tarnwyn\\1.6.0"
    CACHE STRING "PathSpec of the directory that receives the unpacked files")
set(PYXARO_LEVEL 19 CACHE STRING "zstd compression level of packed folders")
set(PYXARO_WINDOW_LOG "" CACHE STRING "zstd window log of packed folders (empty: the level's own)")
set(PYXARO_CHECKSUM ON CACHE BOOL
    "zstd content checksum in packed folders' frames: a damaged launcher then refuses to run")
set(PYXARO_LONG OFF CACHE BOOL "zstd long-distance matching for packed folders")
set(PYXARO_THREADS 0 CACHE STRING "zstd compression threads for packed folders (0: one)")

# Escapes text for a C++ wide string literal.
function(_pyxaro_cxx_literal out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "L\"${text}\"" PARENT_SCOPE)
endfunction()

# A name as one component of a Windows path inside a PathSpec: the characters that Windows
# forbids in file names (< > : " / \ | ? * and the control characters) and the braces, which
# a PathSpec would read as a variable, become '_'; leading and trailing spaces and trailing
# dots go; an empty name becomes '_', and a reserved device name gets a '_' in front (Windows
# takes a device name with any extension and with spaces before it, "NUL .x", as the device, so
# a '_' at its end would not do). A name longer than a file name can be is refused.
function(_pyxaro_path_component out text)
  string(ASCII 1 _first_control)
  string(ASCII 31 _last_control)
  string(REPLACE "\\" "_" text "${text}")
  string(REGEX REPLACE "[<>:\"/|?*{}${_first_control}-${_last_control}]" "_" text "${text}")
  string(REGEX REPLACE "^ +" "" text "${text}")
  string(REGEX REPLACE "[ .]+$" "" text "${text}")
  string(TOUPPER "${text}" _upper)
  string(REGEX REPLACE "\\..*$" "" _upper "${_upper}")
  string(REGEX REPLACE " +$" "" _upper "${_upper}")
  if(text STREQUAL "")
    set(text "_")
  elseif(_upper MATCHES "^(CON|PRN|AUX|NUL|(COM|LPT)([1-9]|¹|²|³))$")
    string(PREPEND text "_")
  endif()
  string(LENGTH "${text}" _length)
  if(_length GREATER 255)
    message(FATAL_ERROR "'${text}' is too long for a folder name of the default cache path "
                        "(${_length} characters, at most 255): give TARGET_SPEC")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(pyxaro_add_launcher target)
  set(_one APP_DIR PROGRAM PAYLOAD COMPANY PRODUCT VERSION FILE_VERSION PRODUCT_VERSION
      COPYRIGHT DESCRIPTION TARGET_SPEC ICON LEVEL WINDOW_LOG CHECKSUM LONG THREADS OUTPUT_NAME
      SIGN_PKCS12 SIGN_PASSWORD_FILE TIMESTAMP_URL INDEX INDEX_FROM)
  cmake_parse_arguments(PARSE_ARGV 1 ARG
                        "END_CHILD_WITH_LAUNCHER;REMOVE_OLD_VERSIONS;CONSOLE;ALLOW_UNSAFE_BLOCK"
                        "${_one}" "DEPENDS")
  if((DEFINED ARG_SIGN_PASSWORD_FILE OR DEFINED ARG_TIMESTAMP_URL) AND NOT ARG_SIGN_PKCS12)
    message(FATAL_ERROR "pyxaro_add_launcher(${target}): SIGN_PASSWORD_FILE and TIMESTAMP_URL "
                        "need SIGN_PKCS12")
  endif()
  # The launcher has an assembler file (the Payload) and a resource script; both languages
  # must be enabled in the directory that builds it, which a function cannot do.
  if(NOT DEFINED CMAKE_ASM_COMPILE_OBJECT OR NOT DEFINED CMAKE_RC_COMPILE_OBJECT)
    message(FATAL_ERROR "pyxaro_add_launcher(${target}): enable the RC and ASM languages in "
                        "this directory first: enable_language(RC) and enable_language(ASM), or "
                        "project(... LANGUAGES C CXX RC ASM); find_package(PyxaroOnefile) does it")
  endif()
  set(_own_identity FALSE)
  foreach(_key COMPANY PRODUCT VERSION FILE_VERSION PRODUCT_VERSION)
    if(DEFINED ARG_${_key})
      set(_own_identity TRUE)
    endif()
  endforeach()
  if(DEFINED ARG_VERSION)
    foreach(_key FILE_VERSION PRODUCT_VERSION)
      if(NOT DEFINED ARG_${_key})
        set(ARG_${_key} "${ARG_VERSION}")
      endif()
    endforeach()
  endif()
  foreach(_key COMPANY PRODUCT VERSION FILE_VERSION PRODUCT_VERSION LEVEL WINDOW_LOG CHECKSUM LONG
               THREADS)
    if(NOT DEFINED ARG_${_key})
      set(ARG_${_key} "${PYXARO_${_key}}")
    endif()
  endforeach()
  if(NOT DEFINED ARG_TARGET_SPEC)
    if(_own_identity)
      _pyxaro_path_component(_company "${ARG_COMPANY}")
      _pyxaro_path_component(_product "${ARG_PRODUCT}")
      set(ARG_TARGET_SPEC "{CACHE_DIR}\\${_company}\\${_product}\\{VERSION}")
    else()
      set(ARG_TARGET_SPEC "${PYXARO_DEFAULT_TARGET_SPEC}")
    endif()
  endif()
  if(ARG_TARGET_SPEC STREQUAL "")
    message(FATAL_ERROR "pyxaro_add_launcher(${target}): TARGET_SPEC is empty")
  endif()
  # Old versions are the folders beside the launcher's own, which only a spec whose last
  # component is the version makes (the same rule as the build command's check).
  string(TOUPPER "${ARG_TARGET_SPEC}" _spec_upper)
  if(ARG_REMOVE_OLD_VERSIONS AND NOT _spec_upper MATCHES "\\\\{VERSION}$")
    message(FATAL_ERROR "pyxaro_add_launcher(${target}): REMOVE_OLD_VERSIONS needs a TARGET_SPEC "
                        "that ends in \\{VERSION}, so that the folders beside it are versions "
                        "of this application; it is \"${ARG_TARGET_SPEC}\"")
  endif()

  set(_gen "${CMAKE_CURRENT_BINARY_DIR}/${target}.pyxaro")
  file(MAKE_DIRECTORY "${_gen}")

  # The Payload block: packed from a folder during the build, or given ready.
  if(ARG_PAYLOAD)
    get_filename_component(_block "${ARG_PAYLOAD}" ABSOLUTE)
    set(_block_deps "${_block}")
  elseif(ARG_APP_DIR AND ARG_PROGRAM)
    get_filename_component(_app "${ARG_APP_DIR}" ABSOLUTE)
    set(_block "${_gen}/payload.bin")
    set(_pack_args pack --quiet --level "${ARG_LEVEL}" --program "${ARG_PROGRAM}"
                   --output "${_block}" --threads "${ARG_THREADS}")
    if(NOT ARG_WINDOW_LOG STREQUAL "")
      list(APPEND _pack_args --window-log "${ARG_WINDOW_LOG}")
    endif()
    if(ARG_CHECKSUM)
      list(APPEND _pack_args --checksum)
    endif()
    if(ARG_LONG)
      list(APPEND _pack_args --long)
    endif()
    # A folder name may hold glob characters ('[', '*'): they are escaped for the glob, and
    # every path is quoted, so that ';' or '$<' in it stay part of the name.
    string(REGEX REPLACE "([][*?])" "[\\1]" _app_glob "${_app}")
    file(GLOB_RECURSE _app_files CONFIGURE_DEPENDS "${_app_glob}/*")
    add_custom_command(OUTPUT "${_block}"
      COMMAND "${PYXARO_PACKER}" ${_pack_args} "${_app}"
      DEPENDS pyxaro_host_tools "${PYXARO_PACKER}" ${_app_files} ${ARG_DEPENDS}
      COMMENT "Packing for ${target}"
      VERBATIM)
    set(_block_deps "${_block}")
  else()
    message(FATAL_ERROR "pyxaro_add_launcher(${target}): give APP_DIR and PROGRAM, or PAYLOAD")
  endif()

  # The entry index, made from the block by the packer, which also refuses unsafe names.
  set(_index ${_gen}/index.bin)
  set(_index_args index --output ${_index})
  set(_index_on ON)
  if(DEFINED ARG_INDEX AND NOT ARG_INDEX)
    set(_index_on OFF)
    list(APPEND _index_args --no-index)
  endif()
  if(ARG_ALLOW_UNSAFE_BLOCK)
    list(APPEND _index_args --allow-unsafe-block)
  endif()
  set(_index_block ${_block})
  if(ARG_INDEX_FROM)
    get_filename_component(_index_block ${ARG_INDEX_FROM} ABSOLUTE)
  endif()
  add_custom_command(OUTPUT ${_index}
    COMMAND ${PYXARO_PACKER} ${_index_args} ${_index_block}
    DEPENDS pyxaro_host_tools ${PYXARO_PACKER} ${_block_deps} ${_index_block}
    COMMENT "Checking the block of ${target} and making its entry index"
    VERBATIM)
  list(APPEND _block_deps ${_index})

  # BuildConfig.
  _pyxaro_cxx_literal(PYXARO_CFG_COMPANY "${ARG_COMPANY}")
  _pyxaro_cxx_literal(PYXARO_CFG_PRODUCT "${ARG_PRODUCT}")
  _pyxaro_cxx_literal(PYXARO_CFG_VERSION "${ARG_VERSION}")
  _pyxaro_cxx_literal(PYXARO_CFG_FILE_VERSION "${ARG_FILE_VERSION}")
  _pyxaro_cxx_literal(PYXARO_CFG_PRODUCT_VERSION "${ARG_PRODUCT_VERSION}")
  _pyxaro_cxx_literal(PYXARO_CFG_TARGET_SPEC "${ARG_TARGET_SPEC}")
  foreach(_flag END_CHILD_WITH_LAUNCHER REMOVE_OLD_VERSIONS)
    if(ARG_${_flag})
      set(PYXARO_CFG_${_flag} true)
    else()
      set(PYXARO_CFG_${_flag} false)
    endif()
  endforeach()
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/build_config.cpp.in"
                 "${_gen}/build_config.cpp" @ONLY)

  # The block goes into read-only data. A section name that the assembler does not know would
  # be writable in COFF, so the flags are spelt out: data, read-only.
  set(PYXARO_PAYLOAD_FILE "${_block}")
  set(PYXARO_INDEX_FILE "${_index}")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/payload.S.in" "${_gen}/payload.S" @ONLY)
  set_source_files_properties("${_gen}/payload.S" PROPERTIES OBJECT_DEPENDS "${_block_deps}")

  set(_sources "${PYXARO_SOURCE_DIR}/start/main.cpp" "${_gen}/build_config.cpp"
               "${_gen}/payload.S")
  if(COMMAND pyxaro_launcher_resources)
    pyxaro_launcher_resources(_rc "${_gen}" "${ARG_COMPANY}" "${ARG_PRODUCT}" "${ARG_VERSION}"
                              "${ARG_FILE_VERSION}" "${ARG_PRODUCT_VERSION}" "${ARG_ICON}"
                              "${ARG_COPYRIGHT}" "${ARG_DESCRIPTION}" "${ARG_TARGET_SPEC}")
    list(APPEND _sources "${_rc}")
  endif()

  if(ARG_CONSOLE)
    add_executable(${target} ${_sources})
  else()
    add_executable(${target} WIN32 ${_sources})
  endif()
  if(TARGET pyxaro_default_icon)
    add_dependencies(${target} pyxaro_default_icon)
  endif()
  # The settings in force, for the project to read back: get_target_property(... PYXARO_...).
  set_target_properties(${target} PROPERTIES
    PYXARO_COMPANY "${ARG_COMPANY}" PYXARO_PRODUCT "${ARG_PRODUCT}"
    PYXARO_VERSION "${ARG_VERSION}" PYXARO_FILE_VERSION "${ARG_FILE_VERSION}"
    PYXARO_PRODUCT_VERSION "${ARG_PRODUCT_VERSION}" PYXARO_TARGET_SPEC "${ARG_TARGET_SPEC}"
    PYXARO_ICON "${ARG_ICON}" PYXARO_COPYRIGHT "${ARG_COPYRIGHT}"
    PYXARO_DESCRIPTION "${ARG_DESCRIPTION}"
    PYXARO_END_CHILD_WITH_LAUNCHER "${PYXARO_CFG_END_CHILD_WITH_LAUNCHER}"
    PYXARO_REMOVE_OLD_VERSIONS "${PYXARO_CFG_REMOVE_OLD_VERSIONS}" PYXARO_CONSOLE "${ARG_CONSOLE}"
    PYXARO_INDEX ${_index_on})
  if(ARG_PAYLOAD OR ARG_APP_DIR)
    add_custom_target(${target}_payload DEPENDS ${_block_deps})
    add_dependencies(${target} ${target}_payload)
  endif()
  target_link_libraries(${target} PRIVATE pyxaro_launcher_core)
  # C++20 without extensions, as the launcher's code, also in projects with settings of their own.
  set_target_properties(${target} PROPERTIES CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON
                                             CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  if(ARG_CONSOLE)
    pyxaro_launcher_link_options(${target} CONSOLE)
  else()
    pyxaro_launcher_link_options(${target})
  endif()
  if(ARG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${ARG_OUTPUT_NAME}")
  endif()
  if(ARG_SIGN_PKCS12)
    get_filename_component(_pkcs12 ${ARG_SIGN_PKCS12} ABSOLUTE)
    set(_sign_args sign $<TARGET_FILE:${target}> --sign-pkcs12 ${_pkcs12})
    if(DEFINED ARG_SIGN_PASSWORD_FILE)
      get_filename_component(_password ${ARG_SIGN_PASSWORD_FILE} ABSOLUTE)
      list(APPEND _sign_args --sign-password-file ${_password})
    endif()
    if(DEFINED ARG_TIMESTAMP_URL)
      list(APPEND _sign_args --timestamp-url ${ARG_TIMESTAMP_URL})
    endif()
    add_dependencies(${target} pyxaro_host_tools)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${PYXARO_PACKER} ${_sign_args}
      COMMENT "Signing ${target}"
      VERBATIM)
  endif()
endfunction()

# Link options of every launcher executable: Unicode GUI entry point (console with CONSOLE: the
# C runtime's console start-up calls the same wWinMain), the main thread's stack
# reserve, a static runtime, no link timestamp (the same inputs give the same bytes), ASLR with
# high-entropy addresses and NX, and the unused sections dropped. Sections lie on page
# boundaries in the file as in memory, so that the loader can map the image page by page: with
# the usual 512-byte file alignment it must read the whole image, Payload included, into fresh
# memory at every start.
function(pyxaro_launcher_link_options target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "CONSOLE" "" "")
  if(ARG_CONSOLE)
    set(_subsystem -mconsole)
  else()
    set(_subsystem -mwindows)
  endif()
  target_link_options(${target} PRIVATE -municode ${_subsystem} -static -s
    -Wl,--stack,9863168 -Wl,--no-insert-timestamp -Wl,--gc-sections
    -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat
    -Wl,--file-alignment,4096 -Wl,--section-alignment,4096)
endfunction()
