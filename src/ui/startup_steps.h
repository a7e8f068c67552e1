#pragma once
// The decisions of the start-up routine (src/main.cpp), kept apart so they can be checked alone.

#include <QString>

inline constexpr double MIN_SPLASH_SECONDS = 4.5;

// The base point size of the interface for the available width of the primary screen (0: no
// screen): 11 from 2800 px, 10 from 2200 px, else 9.
int base_font_pt_for(int available_width);
// The theme of this start: the stored name when it is a theme, else the default (the stored value
// itself is left as it is).
QString theme_for_start(const QString& stored);
// The window icon file: the first of icon_512.png, icon_256.png, icon.png, icon.ico that exists in
// the program's resources; empty when none does.
QString window_icon_file();
// How long the splash must still stay up after `elapsed_seconds` (truncated to whole
// milliseconds; 0 or less: reveal at once).
int splash_remain_ms(double elapsed_seconds);
