# The host tools (the packer and the icon drawer) are built natively by a nested build of this
# same source tree, so that one build command gives both the Windows launcher and the tools
# that feed it. PYXARO_HOST_TOOLS_DIR may name an existing host build (the folder that holds
# packer/pyxaro-pack and resources/pyxaro-make-icon) instead.
include(ExternalProject)

set(PYXARO_HOST_TOOLS_DIR "" CACHE PATH "An existing host build to take the packer from")
if(PYXARO_HOST_TOOLS_DIR)
  set(PYXARO_PACKER ${PYXARO_HOST_TOOLS_DIR}/packer/pyxaro-pack CACHE INTERNAL "")
  set(PYXARO_MAKE_ICON ${PYXARO_HOST_TOOLS_DIR}/resources/pyxaro-make-icon CACHE INTERNAL "")
  add_custom_target(pyxaro_host_tools)
else()
  set(_host_dir ${CMAKE_BINARY_DIR}/host)
  set(PYXARO_PACKER ${_host_dir}/packer/pyxaro-pack CACHE INTERNAL "")
  set(PYXARO_MAKE_ICON ${_host_dir}/resources/pyxaro-make-icon CACHE INTERNAL "")
  ExternalProject_Add(pyxaro_host_tools
    SOURCE_DIR ${PYXARO_SOURCE_DIR}
    BINARY_DIR ${_host_dir}
    CMAKE_GENERATOR ${CMAKE_GENERATOR}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DPYXARO_BUILD_TESTS=OFF
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${PYXARO_PACKER} ${PYXARO_MAKE_ICON}
    USES_TERMINAL_BUILD ON)
endif()
