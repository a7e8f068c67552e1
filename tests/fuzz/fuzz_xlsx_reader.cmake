# 30 seconds of fuzzing the workbook reader in a separate clang build (label "fuzz").
add_test(NAME fuzz_xlsx_reader
  COMMAND ${CMAKE_SOURCE_DIR}/fuzz/run_fuzz.sh ${CMAKE_BINARY_DIR}/fuzz-build xlsx_reader 30)
set_tests_properties(fuzz_xlsx_reader PROPERTIES TIMEOUT 1500 LABELS "fuzz" SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
