# The export bench writes the same sheets with libxlsxwriter's constant-memory mode.
pkg_check_modules(XLSXWRITER_EXPORT IMPORTED_TARGET xlsxwriter)
if(XLSXWRITER_EXPORT_FOUND)
  target_link_libraries(bench_export PRIVATE PkgConfig::XLSXWRITER_EXPORT)
  target_compile_definitions(bench_export PRIVATE VNK_HAVE_XLSXWRITER=1)
endif()
