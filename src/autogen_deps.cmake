# CMake 3.25 with Ninja reruns AUTOMOC only when a file it already scanned changes, so a newly
# added header with Q_OBJECT gets no moc and the link fails. Adding a file makes CMake configure
# again (the source globs are re-checked on every build); dropping the moc steps' time stamps
# here makes them scan once more, which costs little when nothing changed.
file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/vnk_core_autogen/timestamp"
            "${CMAKE_CURRENT_BINARY_DIR}/vnk_ui_autogen/timestamp")
