# The peer script (reportlab) lies beside the benchmark's source; the font it draws with, in the
# built program's resources.
target_compile_definitions(bench_bill_pdf PRIVATE VNK_BENCH_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
                                                  VNK_BENCH_RUNTIME_DIR="${VNK_RUNTIME_DIR}")
