/*
 * Settles the theme name and base point size at construction, then hands both to the application
 * on request. The constructor reads saved values but applies nothing, so the look changes only
 * once apply_theme is called.
 */
#include "ui/theme/theme_manager.h"

#include <QApplication>

#include "platform/runtime_paths.h"
#include "ui/theme/font_manager.h"

ThemeManager::ThemeManager(QApplication* app_, std::optional<int> base_font_pt_)
    : app(app_), settings(QString::fromLatin1(APP_ORG), QString::fromLatin1(APP_ID))
{
    if (base_font_pt_ && *base_font_pt_ != 0) {
        base_font_pt = *base_font_pt_;
    } else {
        // Nothing in the program writes this key; a value that is not a whole number keeps
        // the normal size.
        bool ok = false;
        const int stored = settings.value(QStringLiteral("base_font_pt"), FONT_SIZE_NORMAL).toInt(&ok);
        base_font_pt = ok ? stored : FONT_SIZE_NORMAL;
    }
    current_theme = _load_theme();
}

bool ThemeManager::_valid(const QString& theme) { return is_theme(theme); }

QString ThemeManager::_load_theme()
{
    const QString stored = settings.value(QStringLiteral("theme"), DEFAULT_THEME).toString();
    return _valid(stored) ? stored : DEFAULT_THEME;
}

QString ThemeManager::apply_theme(const QString& theme, bool save)
{
    // Only a null string stands for the current theme; an empty string that is not null fails
    // _valid and gives DEFAULT_THEME.
    QString name = theme.isNull() ? current_theme : theme;
    if (!_valid(name))
        name = DEFAULT_THEME;
    current_theme = name;
    if (save) {
        settings.setValue(QStringLiteral("theme"), name);
        // Writes the name to storage now, before the palette and sheet change, instead of leaving
        // it to a later pass of the event loop.
        settings.sync();
    }
    if (!app)
        return name;
    QApplication::setPalette(get_theme_palette(name));
    font_manager::apply(app, name, base_font_pt);
    return name;
}
