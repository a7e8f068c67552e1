# The sample company's seal picture is drawn by our own small tool and kept in resources/seals.
# Rebuild it with: cmake --build build --target make_sample_seal && build/tools/make_sample_seal
#   resources/seals/seal_20250316044108.png "Noto Sans CJK SC"
add_executable(make_sample_seal EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tools/make_sample_seal.cpp)
target_link_libraries(make_sample_seal PRIVATE Qt6::Gui)
set_target_properties(make_sample_seal PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
