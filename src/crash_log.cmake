# Crash logs name the functions on the call stack: programs export their symbols so that the
# stack walker can read them.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  target_link_options(vnk_core INTERFACE -rdynamic)
endif()
