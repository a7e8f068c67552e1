# The program's own pictures are drawn by tools/draw_images.cpp and kept in resources/.
# Redraw them after changing the drawing:  cmake --build build --target redraw_images
add_executable(vnk_draw_images EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tools/draw_images.cpp)
target_link_libraries(vnk_draw_images PRIVATE Qt6::Gui Qt6::Svg)
add_custom_target(redraw_images
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
          $<TARGET_FILE:vnk_draw_images> ${CMAKE_SOURCE_DIR}/tools/app_icon.svg ${CMAKE_CURRENT_SOURCE_DIR}
  DEPENDS vnk_draw_images
  COMMENT "Drawing the program's pictures into resources/" VERBATIM)
