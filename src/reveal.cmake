# Showing a file in the file manager: the freedesktop file-manager interface over D-Bus on Linux,
# the shell's own call on Windows.
if(WIN32)
  target_link_libraries(vnk_core PUBLIC shell32 ole32)
else()
  find_package(Qt6 REQUIRED COMPONENTS DBus)
  target_link_libraries(vnk_core PUBLIC Qt6::DBus)
endif()
