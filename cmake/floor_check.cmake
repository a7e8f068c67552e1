# The floor check: every include of a source under src/ that names a header of src/, in quotes or
# in angle brackets, names a header of its own folder, of a folder on a lower floor, or of a room
# written before its own on its floor (the floors and their rooms, in order, are declared in
# src/CMakeLists.txt). An include without a folder names a header the build generates
# (version_config.h) and is not judged; an angle-bracket include that names no file of src/ is an
# outside library's (<qpdf/QPDF.hh>) and is not judged either; main.cpp, at the root of src/,
# stands above every floor.
#
# Included by src/CMakeLists.txt, which runs it at configure time; the test floor_check runs it
# again on the sources as they are now:
#   cmake -DVNK_FLOORS_FILE=<build>/floors.cmake -DVNK_SOURCE_DIR=<src> -P floor_check.cmake

# Reports each include that points up or sideways (file, line, both floors, and both rooms when
# they share a floor) and fails with FATAL_ERROR when there is one. Reads the floor names from
# VNK_FLOORS (ground first) and each floor's rooms, in order, from VNK_FLOOR_<name>.
function(vnk_check_floors src_dir)
  get_filename_component(src_dir "${src_dir}" ABSOLUTE)
  set(_n 1)
  foreach(_floor IN LISTS VNK_FLOORS)
    set(_r 1)
    foreach(_dir IN LISTS VNK_FLOOR_${_floor})
      string(REPLACE "/" "__" _key "${_dir}")
      set(_level_${_key} ${_n})
      set(_room_${_key} ${_r})
      set(_name_${_key} "${_floor}")
      math(EXPR _r "${_r} + 1")
    endforeach()
    math(EXPR _n "${_n} + 1")
  endforeach()

  file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${src_dir}"
       "${src_dir}/*.cpp" "${src_dir}/*.h")
  list(SORT _files)
  set(_problems)
  foreach(_file IN LISTS _files)
    get_filename_component(_own "${_file}" DIRECTORY)
    if(_own STREQUAL "")
      continue()
    endif()
    string(REPLACE "/" "__" _own_key "${_own}")
    if(NOT DEFINED _level_${_own_key})
      list(APPEND _problems "src/${_file}: its folder ${_own} stands on no floor")
      continue()
    endif()
    file(READ "${src_dir}/${_file}" _text)
    set(_text "\n${_text}")
    string(REGEX MATCHALL "\n[ \t]*#[ \t]*include[ \t]*(\"[^\"\n]*\"|<[^>\n]*>)" _includes
           "${_text}")
    foreach(_line IN LISTS _includes)
      if(_line MATCHES "\"([^\"]*)\"$")
        set(_header "${CMAKE_MATCH_1}")
        set(_shown "\"${_header}\"")
      else()
        string(REGEX REPLACE ".*<([^>]*)>$" "\\1" _header "${_line}")
        set(_shown "<${_header}>")
        if(NOT EXISTS "${src_dir}/${_header}")
          continue()
        endif()
      endif()
      get_filename_component(_dir "${_header}" DIRECTORY)
      if(_dir STREQUAL "" OR _dir STREQUAL _own)
        continue()
      endif()
      string(REPLACE "/" "__" _key "${_dir}")
      set(_why "")
      if(NOT DEFINED _level_${_key})
        set(_why "${_dir} stands on no floor")
      elseif(_level_${_key} GREATER _level_${_own_key})
        string(CONCAT _why "floor ${_level_${_own_key}} '${_name_${_own_key}}' (${_own}) may not "
               "include floor ${_level_${_key}} '${_name_${_key}}' (${_dir})")
      elseif(_level_${_key} EQUAL _level_${_own_key} AND NOT _room_${_key} LESS _room_${_own_key})
        string(CONCAT _why "room ${_room_${_own_key}} (${_own}) of floor ${_level_${_own_key}} "
               "'${_name_${_own_key}}' may not include room ${_room_${_key}} (${_dir}), written "
               "after it on its floor")
      endif()
      if(NOT _why STREQUAL "")
        # The line number, counted only for an include that is reported.
        string(FIND "${_text}" "${_line}" _at)
        string(SUBSTRING "${_text}" 0 ${_at} _before)
        string(REGEX MATCHALL "\n" _breaks "${_before}")
        list(LENGTH _breaks _row)
        math(EXPR _row "${_row} + 1")
        list(APPEND _problems "src/${_file}:${_row}: #include ${_shown}: ${_why}")
      endif()
    endforeach()
  endforeach()

  if(_problems)
    list(LENGTH _problems _count)
    list(JOIN _problems "\n  " _report)
    message(FATAL_ERROR "${_count} include(s) point up a floor or at a folder on no floor "
                        "(floors: src/CMakeLists.txt):\n  ${_report}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  include("${VNK_FLOORS_FILE}")
  vnk_check_floors("${VNK_SOURCE_DIR}")
  list(LENGTH VNK_FLOORS _floors)
  message(STATUS "Every include of ${VNK_SOURCE_DIR} points down (${_floors} floors)")
endif()
