# Records reassigned during a threaded search, under AddressSanitizer (asan_search_cache.cpp):
# a search text freed while a search thread reads it stops the program. It compiles the few
# sources the search texts need with the sanitizer instead of linking vnk_core.
set(_vnk_asan_flags -fsanitize=address -fno-omit-frame-pointer)
add_executable(asan_search_cache
  ${CMAKE_CURRENT_LIST_DIR}/asan_search_cache.cpp
  ${CMAKE_SOURCE_DIR}/src/text/search.cpp
  ${CMAKE_SOURCE_DIR}/src/text/pinyin.cpp
  ${CMAKE_SOURCE_DIR}/src/text/text_util.cpp
  ${CMAKE_SOURCE_DIR}/src/base/money.cpp
  ${CMAKE_SOURCE_DIR}/src/text/regions.cpp
  ${CMAKE_SOURCE_DIR}/src/records/record_util.cpp
  ${CMAKE_SOURCE_DIR}/src/records/party.cpp
  ${CMAKE_SOURCE_DIR}/src/records/product.cpp
  $<TARGET_OBJECTS:vnk_pinyin_table>)
target_include_directories(asan_search_cache PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(asan_search_cache PRIVATE ${_vnk_asan_flags})
target_link_options(asan_search_cache PRIVATE ${_vnk_asan_flags})
target_link_libraries(asan_search_cache PRIVATE Qt6::Core Qt6::Test)
vnk_test_moc(asan_search_cache)
set_target_properties(asan_search_cache PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_test(NAME asan_search_cache COMMAND asan_search_cache)
# Qt's own allocations outlive main(): leak reports are not what this test is about.
set_tests_properties(asan_search_cache PROPERTIES TIMEOUT 600 LABELS "text;asan"
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;QT_QPA_PLATFORM=offscreen")
