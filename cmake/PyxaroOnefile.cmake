# pyxaro_add_launcher(<target>
#     APP_DIR <folder> PROGRAM <relative name> | PAYLOAD <block file>
#     [COMPANY <text> | NO_COMPANY] [PRODUCT <text>] [VERSION <a.b.c.d>] [FILE_VERSION <a.b.c.d>]
#     [PRODUCT_VERSION <a.b.c.d>] [COPYRIGHT <text>] [DESCRIPTION <text>]
#     [TARGET_SPEC <PathSpec>] [ICON <file.ico>] [LEVEL <n>] [WINDOW_LOG <n>]
#     [CHECKSUM ON|OFF] [LONG ON|OFF] [THREADS <n>] [OUTPUT_NAME <name>]
#     [END_CHILD_WITH_LAUNCHER] [REMOVE_OLD_VERSIONS] [DEPENDS <targets or files>...] [CONSOLE]
#     [SIGN_PKCS12 <file.p12> [SIGN_PASSWORD_FILE <file>] [TIMESTAMP_URL <url>]]
#     [INDEX ON|OFF] [ALLOW_UNSAFE_BLOCK] [INDEX_FROM <block file>]
#     [ARGUMENTS <text>...] [PROGRESS ON|OFF] [TARGET_OVERRIDE_VARIABLE <NAME>]
#     [EXCLUDE <pattern>...])
#
# Builds a launcher executable that carries the application folder (packed during the build)
# or a ready Payload block. Beside the block it carries the block's entry index (names, sizes
# and checksums, made by `pyxaro-pack index` during the build), with which a start whose cache
# is intact checks the files without decoding the block; INDEX OFF leaves it out. A block that
# `pyxaro-pack verify` finds wanting (a name that leaves the cache directory, names a device or
# that Windows would take for another, a wrong checksum, no entries, a frame the launcher would
# not read to its end) is refused; ALLOW_UNSAFE_BLOCK embeds it all the same with a warning (and
# without an index where the launcher would report it) and exists for fault tests only, as
# INDEX_FROM does, which makes the index from another block of the same length and first bytes
# (a launcher whose block was damaged after its index was made). The settings' rules are the packer's: the
# function asks `pyxaro-pack settings` for the settings in force, every default filled in, as
# the build command does, and keeps no copy of them. So:
#  - VERSION also fills FILE_VERSION and PRODUCT_VERSION when they are not given, and a version
#    of fewer than four parts is padded with .0;
#  - when any of COMPANY, PRODUCT and the versions is given but TARGET_SPEC is not, the files
#    go to "{CACHE_DIR}\<company>\<product>\{VERSION}" (names made safe for a path), so two
#    products or two versions never share a cache directory; without PRODUCT the product is
#    the OUTPUT_NAME (or the target's name);
#  - NO_COMPANY leaves the company out: no CompanyName, {COMPANY} empty, and no company folder
#    in the default cache directory;
#  - a text or a version the build command refuses is refused here too, and so is
#    REMOVE_OLD_VERSIONS with a target spec that has no folder of the application's own; a
#    TARGET_SPEC with an unknown {NAME} gets a warning (the launcher reports it at every start).
# CONSOLE makes a console-subsystem launcher (the same code; it shares its starter's console, so
# shells wait for it); the default is the windowed (GUI-subsystem) launcher. SIGN_PKCS12 signs
# the finished executable with Authenticode through `pyxaro-pack sign`, after every link.

# Runs `pyxaro-pack settings --from-cmake` with the encoded arguments in _pyxaro_ask and sets
# PYXARO_SETTING_<KEY> in the caller's scope from its answer. The packer's notes and warnings
# are shown; its refusal ends the configuration.
macro(_pyxaro_ask_packer context)
  execute_process(COMMAND "${PYXARO_PACKER}" settings --from-cmake ${_pyxaro_ask}
                  OUTPUT_VARIABLE _pyxaro_answer ERROR_VARIABLE _pyxaro_said
                  RESULT_VARIABLE _pyxaro_status)
  string(STRIP "${_pyxaro_said}" _pyxaro_said)
  if(NOT _pyxaro_status EQUAL 0)
    message(FATAL_ERROR "${context}: ${_pyxaro_said}")
  elseif(_pyxaro_said MATCHES ": warning: ")
    message(WARNING "${context}: ${_pyxaro_said}")
  elseif(NOT _pyxaro_said STREQUAL "")
    message(STATUS "${context}: ${_pyxaro_said}")
  endif()
  cmake_language(EVAL CODE "${_pyxaro_answer}")
endmacro()

# Adds an argument for the packer to the list _pyxaro_ask: 'x' and the hexadecimal digits of
# its bytes, which no character of a setting can break apart on the way through CMake's lists.
function(_pyxaro_encode text)
  string(HEX "${text}" _hex)
  list(APPEND _pyxaro_ask "x${_hex}")
  set(_pyxaro_ask "${_pyxaro_ask}" PARENT_SCOPE)
endfunction()

# The standard settings, from the packer, as the project-wide defaults: a cache variable that
# is changed counts as given to every launcher that gives no value of its own.
set(_pyxaro_ask "")
_pyxaro_ask_packer("pyxaro-onefile")
set(_pyxaro_project_wide COMPANY PRODUCT VERSION FILE_VERSION PRODUCT_VERSION TARGET_SPEC LEVEL
    WINDOW_LOG CHECKSUM LONG THREADS)
foreach(_key IN LISTS _pyxaro_project_wide)
  set(PYXARO_STANDARD_${_key} "${PYXARO_SETTING_${_key}}" CACHE INTERNAL "")
endforeach()
set(PYXARO_COMPANY "${PYXARO_STANDARD_COMPANY}" CACHE STRING
    "Company name in the version resource and {COMPANY}")
set(PYXARO_PRODUCT "${PYXARO_STANDARD_PRODUCT}" CACHE STRING
    "Product name in the version resource and {PRODUCT}")
set(PYXARO_VERSION "${PYXARO_STANDARD_VERSION}" CACHE STRING
    "Four-part version, the value of {VERSION}")
set(PYXARO_FILE_VERSION "${PYXARO_STANDARD_FILE_VERSION}" CACHE STRING
    "Four-part file version, {FILE_VERSION}")
set(PYXARO_PRODUCT_VERSION "${PYXARO_STANDARD_PRODUCT_VERSION}" CACHE STRING
    "Four-part product version, {PRODUCT_VERSION}")
set(PYXARO_DEFAULT_TARGET_SPEC "${PYXARO_STANDARD_TARGET_SPEC}" CACHE STRING
    "PathSpec of the directory that receives the unpacked files")
set(PYXARO_LEVEL "${PYXARO_STANDARD_LEVEL}" CACHE STRING "zstd compression level of packed folders")
set(PYXARO_WINDOW_LOG "${PYXARO_STANDARD_WINDOW_LOG}" CACHE STRING
    "zstd window log of packed folders (empty: the level's own)")
set(PYXARO_CHECKSUM "${PYXARO_STANDARD_CHECKSUM}" CACHE BOOL
    "zstd content checksum in packed folders' frames: a damaged launcher then refuses to run")
set(PYXARO_LONG "${PYXARO_STANDARD_LONG}" CACHE BOOL
    "zstd long-distance matching for packed folders")
set(PYXARO_THREADS "${PYXARO_STANDARD_THREADS}" CACHE STRING
    "zstd compression workers for packed folders (0: one per processor; the same block for any number)")

# Escapes text for a C++ wide string literal.
function(_pyxaro_cxx_literal out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "L\"${text}\"" PARENT_SCOPE)
endfunction()

function(pyxaro_add_launcher target)
  set(_one APP_DIR PROGRAM PAYLOAD COMPANY PRODUCT VERSION FILE_VERSION PRODUCT_VERSION
      COPYRIGHT DESCRIPTION TARGET_SPEC ICON LEVEL WINDOW_LOG CHECKSUM LONG THREADS OUTPUT_NAME
      SIGN_PKCS12 SIGN_PASSWORD_FILE TIMESTAMP_URL INDEX INDEX_FROM PROGRESS
      TARGET_OVERRIDE_VARIABLE)
  cmake_parse_arguments(PARSE_ARGV 1 ARG
                        "END_CHILD_WITH_LAUNCHER;REMOVE_OLD_VERSIONS;CONSOLE;ALLOW_UNSAFE_BLOCK;NO_COMPANY"
                        "${_one}" "DEPENDS;ARGUMENTS;EXCLUDE")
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
  # The settings in force, from the packer: what is given here, else what the project changed
  # of the standard settings.
  set(_pyxaro_ask "")
  foreach(_pair COMPANY=company PRODUCT=product VERSION=version FILE_VERSION=file-version
                PRODUCT_VERSION=product-version COPYRIGHT=copyright DESCRIPTION=description
                TARGET_SPEC=target-spec LEVEL=level WINDOW_LOG=window-log THREADS=threads)
    string(REPLACE "=" ";" _pair "${_pair}")
    list(GET _pair 0 _key)
    list(GET _pair 1 _option)
    set(_project_key ${_key})
    if(_key STREQUAL "TARGET_SPEC")
      set(_project_key DEFAULT_TARGET_SPEC)
    endif()
    if(DEFINED ARG_${_key})
      _pyxaro_encode("--${_option}")
      _pyxaro_encode("${ARG_${_key}}")
    elseif(DEFINED PYXARO_STANDARD_${_key} AND
           NOT "${PYXARO_${_project_key}}" STREQUAL "${PYXARO_STANDARD_${_key}}" AND
           NOT "${PYXARO_${_project_key}}" STREQUAL "")
      _pyxaro_encode("--${_option}")
      _pyxaro_encode("${PYXARO_${_project_key}}")
    endif()
  endforeach()
  foreach(_key CHECKSUM LONG)
    if(NOT DEFINED ARG_${_key})
      set(ARG_${_key} "${PYXARO_${_key}}")
    endif()
  endforeach()
  if(ARG_CHECKSUM)
    _pyxaro_encode("--checksum")
  else()
    _pyxaro_encode("--no-checksum")
  endif()
  if(ARG_LONG)
    _pyxaro_encode("--long")
  endif()
  if(ARG_REMOVE_OLD_VERSIONS)
    _pyxaro_encode("--remove-old-versions")
  endif()
  # A value in its option, so that one that starts with '-' stays a value; an empty one after
  # it (the option's parser reads "--arg=" as no value at all).
  foreach(_argument IN LISTS ARG_ARGUMENTS)
    if(_argument STREQUAL "")
      _pyxaro_encode("--arg")
      _pyxaro_encode("")
    else()
      _pyxaro_encode("--arg=${_argument}")
    endif()
  endforeach()
  if(DEFINED ARG_PROGRESS AND NOT ARG_PROGRESS)
    _pyxaro_encode("--no-progress")
  endif()
  if(DEFINED ARG_TARGET_OVERRIDE_VARIABLE)
    _pyxaro_encode("--target-override-variable=${ARG_TARGET_OVERRIDE_VARIABLE}")
  endif()
  if(ARG_NO_COMPANY)
    _pyxaro_encode("--no-company")
  endif()
  if(ARG_OUTPUT_NAME)
    _pyxaro_encode("--output=${ARG_OUTPUT_NAME}.exe")
  else()
    _pyxaro_encode("--output=${target}.exe")
  endif()
  _pyxaro_ask_packer("pyxaro_add_launcher(${target})")
  foreach(_key COMPANY PRODUCT VERSION FILE_VERSION PRODUCT_VERSION COPYRIGHT DESCRIPTION
               TARGET_SPEC LEVEL WINDOW_LOG CHECKSUM LONG THREADS PROGRESS
               TARGET_OVERRIDE_VARIABLE)
    set(ARG_${_key} "${PYXARO_SETTING_${_key}}")
  endforeach()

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
    foreach(_pattern IN LISTS ARG_EXCLUDE)
      list(APPEND _pack_args "--exclude=${_pattern}")
    endforeach()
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

  # The entry index, made from the block by the packer, which also refuses a block that verify
  # finds wanting.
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
  if(ARG_PROGRESS)
    set(PYXARO_CFG_PROGRESS true)
  else()
    set(PYXARO_CFG_PROGRESS false)
  endif()
  set(PYXARO_CFG_ARGUMENTS "")
  foreach(_argument IN LISTS ARG_ARGUMENTS)
    _pyxaro_cxx_literal(_literal "${_argument}")
    string(APPEND PYXARO_CFG_ARGUMENTS "${_literal}, ")
  endforeach()
  set(PYXARO_CFG_TARGET_OVERRIDE_VARIABLE "${ARG_TARGET_OVERRIDE_VARIABLE}")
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
