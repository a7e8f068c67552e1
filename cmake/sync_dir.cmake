# cmake -DSRC=<dir> -DDST=<dir> -P sync_dir.cmake
# Copies SRC's contents into DST; unchanged files (same time stamp) are skipped.
file(MAKE_DIRECTORY "${DST}")
file(GLOB _entries "${SRC}/*")
foreach(_e IN LISTS _entries)
  get_filename_component(_name "${_e}" NAME)
  if(NOT _name STREQUAL "CMakeLists.txt" AND NOT _name MATCHES "\\.cmake$")
    file(COPY "${_e}" DESTINATION "${DST}")
  endif()
endforeach()
