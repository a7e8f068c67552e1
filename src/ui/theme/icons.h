#pragma once
#include <QIcon>
#include <QPixmap>
#include <QString>

class QWidget;

// Line icons of the interface: SVG files of one outline set under resources/icons/tabler,
// drawn in "currentColor" with stroke-width 2. Each is recoloured (to the theme's secondary
// text colour unless a colour is given), thinned to a 1.8 stroke, drawn at twice its logical
// size and cached until clear_cache().

inline constexpr double ICON_STROKE = 1.8;
inline constexpr int ICON_SUPERSAMPLE = 2;

// The icon `name` at `size` logical pixels in `color` ("#RRGGBB"; null or empty: the current
// theme's "on_surface_secondary"). A name without a usable file gives an empty icon.
QIcon make_icon(const QString& name, int size = 18, const QString& color = QString());
// make_icon(name, size, color), drawn in `disabled_color` while its widget is disabled: an icon
// made for a filled button (white on the primary colour) would all but vanish on the pale
// disabled button otherwise.
QIcon make_icon_with_disabled(const QString& name, int size, const QString& color, const QString& disabled_color);
// The pixmap of make_icon(name, size * device_ratio, color) at that many pixels; null when
// the icon is empty.
QPixmap make_pixmap(const QString& name, int size = 18, const QString& color = QString(),
                    double device_ratio = 1.0);
// Empties the icon cache (after a theme change, so theme-coloured icons are drawn anew).
// File texts stay cached.
void clear_cache();
inline void clear_icon_cache() { clear_cache(); }

// After a switch from theme `from` (the cache emptied, the new theme in force): gives every
// button under `root` whose icon make_icon drew in a colour of the old theme the same icon in the
// new theme's colour. That colour is the new theme's secondary text colour for an icon made
// without a colour, else the new value of the old theme's text, danger or primary colour it was
// drawn in; any other colour (white on a filled button) stays. Returns the buttons re-iconed.
int follow_theme_icons(QWidget* root, const QString& from);

// The folder the icon files are read from.
QString icon_dir();
// Icon name rule: trimmed, lower-cased, "_" and " " become "-".
QString normalize_icon_name(const QString& name);
