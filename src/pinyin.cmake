# The pinyin reading tables are generated at build time from packaged dictionaries
# (rime-data-pinyin-simp and unicode-data, installed by scripts/setup.sh) and compiled into
# vnk_core. Their licences are recorded in resources/licenses.
find_package(BZip2 REQUIRED)
set(VNK_PINYIN_DICT "/usr/share/rime-data/pinyin_simp.dict.yaml" CACHE FILEPATH
    "Phrase dictionary with pinyin and weights (rime-data-pinyin-simp)")
set(VNK_UNIHAN_READINGS "/usr/share/unicode/Unihan_Readings.txt.bz2" CACHE FILEPATH
    "Unihan readings (unicode-data)")
foreach(_f IN ITEMS "${VNK_PINYIN_DICT}" "${VNK_UNIHAN_READINGS}")
  if(NOT EXISTS "${_f}")
    message(FATAL_ERROR "Missing ${_f}: run scripts/setup.sh (packages rime-data-pinyin-simp, unicode-data)")
  endif()
endforeach()

add_executable(gen_pinyin_table ${CMAKE_SOURCE_DIR}/tools/gen_pinyin_table.cpp)
target_include_directories(gen_pinyin_table PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(gen_pinyin_table PRIVATE BZip2::BZip2)
set_target_properties(gen_pinyin_table PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools
  AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)

set(_vnk_pinyin_out ${CMAKE_CURRENT_BINARY_DIR}/generated/pinyin_table_data.cpp)
# The program's own readings (place names, trade words, surnames) kept with the resources.
set(_vnk_pinyin_overrides ${CMAKE_SOURCE_DIR}/resources/pinyin_overrides.txt)
add_custom_command(
  OUTPUT ${_vnk_pinyin_out}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND gen_pinyin_table "${VNK_PINYIN_DICT}" "${VNK_UNIHAN_READINGS}" ${_vnk_pinyin_overrides}
          ${_vnk_pinyin_out}
  DEPENDS gen_pinyin_table "${VNK_PINYIN_DICT}" "${VNK_UNIHAN_READINGS}" ${_vnk_pinyin_overrides}
          ${CMAKE_CURRENT_SOURCE_DIR}/text/pinyin_table.h
  COMMENT "Generating the pinyin reading tables"
  VERBATIM)
# The tables are plain data: one object library, compiled once, linked into vnk_core and into the
# programs that build the search code on their own (the AddressSanitizer test).
add_library(vnk_pinyin_table OBJECT ${_vnk_pinyin_out})
target_include_directories(vnk_pinyin_table PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
set_target_properties(vnk_pinyin_table PROPERTIES POSITION_INDEPENDENT_CODE ON
  AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
set_source_files_properties(${_vnk_pinyin_out} PROPERTIES GENERATED ON SKIP_AUTOGEN ON)
target_sources(vnk_core PRIVATE $<TARGET_OBJECTS:vnk_pinyin_table>)
