# The program's fonts come from the build's runtime folder.
target_compile_definitions(bench_document_service PRIVATE VNK_BENCH_RUNTIME_DIR="${VNK_RUNTIME_DIR}")
