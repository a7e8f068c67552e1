# Builds its hostile files with zlib; timed, so it runs alone.
find_package(ZLIB REQUIRED)
target_link_libraries(tst_xlsx_hostile PRIVATE ZLIB::ZLIB)
set_tests_properties(tst_xlsx_hostile PROPERTIES RUN_SERIAL TRUE LABELS "xlsx")
