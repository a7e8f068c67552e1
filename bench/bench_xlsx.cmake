# The workbook bench compares the engine with libxlsxwriter, linked here only.
pkg_check_modules(XLSXWRITER IMPORTED_TARGET xlsxwriter)
if(XLSXWRITER_FOUND)
  target_link_libraries(bench_xlsx PRIVATE PkgConfig::XLSXWRITER)
  target_compile_definitions(bench_xlsx PRIVATE VNK_HAVE_XLSXWRITER=1)
endif()
