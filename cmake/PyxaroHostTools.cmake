# The host tools (the packer and the icon drawer) are built natively by a nested build of this
# same source tree, so that one build command gives both the Windows launcher and the tools
# that feed it. PYXARO_HOST_TOOLS_DIR may name an existing host build (the folder that holds
# packer/pyxaro-pack and resources/pyxaro-make-icon) instead.
#
# pyxaro_add_launcher() asks the packer for a launcher's settings while the project is
# configured (the packer holds the build's rules; cmake/PyxaroOnefile.cmake), so the nested
# build is brought up to date now, at configure time, and again at every build for the packing
# and index steps. A packer rebuilt by a build configures the project afresh at the next one,
# so that settings asked of an older packer do not outlive it.
include(ExternalProject)

set(PYXARO_HOST_TOOLS_DIR "" CACHE PATH "An existing host build to take the packer from")
if(PYXARO_HOST_TOOLS_DIR)
  set(PYXARO_PACKER ${PYXARO_HOST_TOOLS_DIR}/packer/pyxaro-pack CACHE INTERNAL "")
  set(PYXARO_MAKE_ICON ${PYXARO_HOST_TOOLS_DIR}/resources/pyxaro-make-icon CACHE INTERNAL "")
  foreach(_tool ${PYXARO_PACKER} ${PYXARO_MAKE_ICON})
    if(NOT EXISTS ${_tool})
      message(FATAL_ERROR "PYXARO_HOST_TOOLS_DIR=${PYXARO_HOST_TOOLS_DIR} holds no ${_tool}: "
                          "build the host tools there first (cmake --preset host && "
                          "cmake --build --preset host) or leave PYXARO_HOST_TOOLS_DIR empty")
    endif()
  endforeach()
  add_custom_target(pyxaro_host_tools)
else()
  set(_host_dir ${CMAKE_BINARY_DIR}/host)
  set(PYXARO_PACKER ${_host_dir}/packer/pyxaro-pack CACHE INTERNAL "")
  set(PYXARO_MAKE_ICON ${_host_dir}/resources/pyxaro-make-icon CACHE INTERNAL "")
  set(_host_args -DCMAKE_BUILD_TYPE=Release -DPYXARO_BUILD_TESTS=OFF)
  message(STATUS "Building the host tools in ${_host_dir}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -G ${CMAKE_GENERATOR} ${_host_args} -S ${PYXARO_SOURCE_DIR}
            -B ${_host_dir}
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${_host_dir}
                  OUTPUT_VARIABLE _host_output ERROR_VARIABLE _host_output
                  RESULT_VARIABLE _host_status)
  if(NOT _host_status EQUAL 0)
    message(FATAL_ERROR "building the host tools in ${_host_dir} failed:\n${_host_output}")
  endif()
  ExternalProject_Add(pyxaro_host_tools
    SOURCE_DIR ${PYXARO_SOURCE_DIR}
    BINARY_DIR ${_host_dir}
    CMAKE_GENERATOR ${CMAKE_GENERATOR}
    CMAKE_ARGS ${_host_args}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${PYXARO_PACKER} ${PYXARO_MAKE_ICON}
    USES_TERMINAL_BUILD ON)
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PYXARO_PACKER})
