# Fonts of Debian's font packages, laid into the program's fonts folder at build time (they are
# far too large for the repository): Noto Sans CJK (SIL Open Font License 1.1) for the interface,
# WenQuanYi Micro Hei (Apache-2.0 or GPL-3+ with font exception) for text that must copy out of
# generated PDFs exactly. Licences: resources/licenses/.
set(_vnk_font_files
  /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc   # fonts-noto-cjk
  /usr/share/fonts/truetype/wqy/wqy-microhei.ttc)          # fonts-wqy-microhei
set(_vnk_font_outputs)
foreach(_font IN LISTS _vnk_font_files)
  if(NOT EXISTS "${_font}")
    message(FATAL_ERROR "${_font} is missing: run scripts/setup.sh (packages fonts-noto-cjk fonts-wqy-microhei)")
  endif()
  get_filename_component(_name "${_font}" NAME)
  set(_out "${VNK_RESOURCES_OUT}/fonts/${_name}")
  add_custom_command(OUTPUT "${_out}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${VNK_RESOURCES_OUT}/fonts"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${_font}" "${_out}"
    DEPENDS "${_font}"
    COMMENT "Laying out font ${_name}" VERBATIM)
  list(APPEND _vnk_font_outputs "${_out}")
endforeach()
add_custom_target(vnk_fonts ALL DEPENDS ${_vnk_font_outputs})
add_dependencies(vnk_resources vnk_fonts)
