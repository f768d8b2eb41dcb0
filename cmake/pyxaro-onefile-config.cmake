# The same package under the name find_package(pyxaro-onefile) looks for.
include(${CMAKE_CURRENT_LIST_DIR}/PyxaroOnefileConfig.cmake)
