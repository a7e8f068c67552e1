# The window bench drives the real widgets with Qt Test's events and times them by the wall
# clock of the window's thread (bench/common/window_clock.h).
target_sources(bench_window PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/sql_trace.cpp)
target_include_directories(bench_window PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_window PRIVATE Qt6::Test)
# The program's fonts, manual and licences come from the build's runtime folder.
target_compile_definitions(bench_window PRIVATE VNK_BENCH_RUNTIME_DIR="${VNK_RUNTIME_DIR}")
