# The window bench drives the real widgets with Qt Test's events and measures stalls with the
# tests' own meter (which leaves out the time the machine held the thread back).
target_sources(bench_window PRIVATE ${CMAKE_SOURCE_DIR}/tests/support_ui/gui_stall_meter.cpp
                                    ${CMAKE_SOURCE_DIR}/tests/support/sql_trace.cpp)
target_include_directories(bench_window PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_window PRIVATE Qt6::Test)
# The program's fonts, manual and licences come from the build's runtime folder.
target_compile_definitions(bench_window PRIVATE VNK_BENCH_RUNTIME_DIR="${VNK_RUNTIME_DIR}")
