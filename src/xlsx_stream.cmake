# The streaming workbook writer compresses sheet parts itself.
find_package(ZLIB REQUIRED)
target_link_libraries(vnk_core PUBLIC ZLIB::ZLIB)
