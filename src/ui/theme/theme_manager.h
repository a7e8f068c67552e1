#pragma once
#include <QSettings>
#include <QString>

#include <optional>

#include "ui/theme/styles.h"

class QApplication;

// Switches the running application between the colour themes: validates the name, saves it
// (before applying, so every later theme_color() follows it), sets the theme's palette and has
// the font manager install the style sheet and the application font. Clearing the icon cache
// and re-icon pages is the caller's work.
class ThemeManager {
public:
    static inline const QString THEME_LIGHT = QStringLiteral("light");
    static inline const QString THEME_DARK = QStringLiteral("dark");
    static inline const QString DEFAULT_THEME = ::DEFAULT_THEME;

    // `app` may be null: then themes are only validated and recorded. A `base_font_pt` of
    // none or 0 is read from the stored "base_font_pt" (default FONT_SIZE_NORMAL).
    explicit ThemeManager(QApplication* app = nullptr, std::optional<int> base_font_pt = std::nullopt);

    static bool _valid(const QString& theme);
    QString _load_theme();
    // Applies `theme` (null: current_theme; invalid: DEFAULT_THEME) and returns the name
    // applied. With `save`, the name is written to the settings first.
    QString apply_theme(const QString& theme = QString(), bool save = true);

    QApplication* app = nullptr;
    QSettings settings;
    int base_font_pt = FONT_SIZE_NORMAL;
    QString current_theme;
};
