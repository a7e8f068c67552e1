# The ERP skeletons come from the build's runtime folder.
target_compile_definitions(bench_product_sheets PRIVATE VNK_BENCH_RUNTIME_DIR="${VNK_RUNTIME_DIR}")
