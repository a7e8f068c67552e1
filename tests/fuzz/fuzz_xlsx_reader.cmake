# 30 seconds of fuzzing the workbook reader in a separate clang build (label "fuzz").
set(_vnk_fuzz_build ${CMAKE_BINARY_DIR}/fuzz-build)
add_test(NAME fuzz_xlsx_reader
  COMMAND ${CMAKE_SOURCE_DIR}/fuzz/run_fuzz.sh ${_vnk_fuzz_build} xlsx_reader 30)
# The clang build is part of the main build (one compile job beside the others), so the test
# only fuzzes; it then runs beside the other tests, started first as the longest of them.
find_program(VNK_CLANGXX clang++)
if(VNK_CLANGXX)
  add_custom_target(fuzz_xlsx_reader_build ALL
    COMMAND ${CMAKE_COMMAND} -E env VNK_FUZZ_JOBS=1
            ${CMAKE_SOURCE_DIR}/fuzz/run_fuzz.sh ${_vnk_fuzz_build} xlsx_reader build
    COMMENT "Building the clang fuzz target fuzz_xlsx_reader"
    VERBATIM)
endif()
set_tests_properties(fuzz_xlsx_reader PROPERTIES TIMEOUT 1500 LABELS "fuzz" SKIP_RETURN_CODE 77 COST 5000)
