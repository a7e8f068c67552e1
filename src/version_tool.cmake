# The developers' version tool: `build/tools/bump_version` raises the version in app_version.txt
# (`--auto`: only when a source file changed since the last automatic bump). The build never
# runs it.
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/update/version_tool.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS VNK_VERSION_SOURCE_FILE="${CMAKE_CURRENT_SOURCE_DIR}/app_version.txt")
add_executable(bump_version ${CMAKE_SOURCE_DIR}/tools/bump_version.cpp)
target_link_libraries(bump_version PRIVATE vnk_core)
set_target_properties(bump_version PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
