#pragma once
#include <QHash>
#include <QPalette>
#include <QString>
#include <QStringList>

class QWidget;

// The one source of the interface's colours and type constants: three colour themes of 52
// tokens each, the application palette built from them, and the global style sheet.
// Widgets choose a look through the sheet's selector vocabulary (the dynamic properties
// "type", "card", "state", "emptyHint" and a few object names) instead of inline colours;
// code that must colour something itself asks theme_color() or get_theme_colors().

// One theme's table: token name -> "#RRGGBB", an rgba(...) colour or "transparent".
using ThemeColors = QHash<QString, QString>;

inline const QString DEFAULT_THEME = QStringLiteral("light");

// The theme names (the keys of THEMES) in their fixed order: "light", "dark", "indigo".
const QStringList& theme_names();
// True exactly when `name` is one of theme_names() (case-sensitive).
bool is_theme(const QString& name);
// The 52 token names in table order.
const QStringList& theme_token_keys();

inline const QString FONT_FAMILY = QStringLiteral(
    "PingFang SC, Hiragino Sans GB, Noto Sans CJK SC, Microsoft YaHei, Segoe UI, Arial, sans-serif");
inline const QString FONT_FAMILY_MONO = QStringLiteral("JetBrains Mono, Consolas, monospace");
inline constexpr int FONT_SIZE_SMALL = 9;
inline constexpr int FONT_SIZE_NORMAL = 11;
inline constexpr int FONT_SIZE_LARGE = 12;
inline constexpr int FONT_SIZE_XLARGE = 14;
inline constexpr int FONT_SIZE_XXLARGE = 18;
inline const QString FONT_SIZE_SMALL_PT = QStringLiteral("9pt");
inline const QString FONT_SIZE_NORMAL_PT = QStringLiteral("11pt");
inline const QString FONT_SIZE_LARGE_PT = QStringLiteral("12pt");
inline const QString FONT_SIZE_XLARGE_PT = QStringLiteral("14pt");
inline const QString FONT_SIZE_XXLARGE_PT = QStringLiteral("18pt");

// Gives `w` the sheet's look of `type` (its "type" property), restyled only when the type
// changes: a restyle costs a repaint of what is around it, and a figure given its type at every
// keystroke paid it each time.
void set_style_type(QWidget* w, const QString& type);

// The token table of `theme`; any name that is not a theme gives the "light" table.
const ThemeColors& get_theme_colors(const QString& theme = DEFAULT_THEME);
// The saved theme ("theme" in the per-user settings store), always a theme name; anything
// missing, unknown or unreadable gives DEFAULT_THEME. Read afresh on every call.
QString current_theme_name();
// One token of the current theme; a token the theme lacks gives the "light" value, a token
// unknown to "light" too gives "". Opens the settings store on every call: code that needs
// many tokens takes get_theme_colors(current_theme_name()) once.
QString theme_color(const QString& key);
// A new palette built from the theme's tokens (unknown theme: "light").
QPalette get_theme_palette(const QString& theme = DEFAULT_THEME);

// Sets the font-family chain written into the next generated sheet's QWidget rule; empty
// restores FONT_FAMILY.
void set_font_family(const QString& css_family = QString());
// The chain the next sheet will carry.
QString current_font_family();

// Style-sheet image reference of a file in the program's icon folder: url("<root>/resources/
// icons/<filename>") with forward slashes. Quoted, so folders with spaces or parentheses work.
QString icon_url(const QString& filename);

// The whole application style sheet for a theme and a base point size: base, buttons,
// inputs, table, chrome, dialogs and shape skin, in that (cascade) order. Starts and ends
// with a line break.
QString get_global_qss(const QString& theme = DEFAULT_THEME, int base_font_pt = FONT_SIZE_NORMAL);

// The dynamic property naming the theme a widget is drawn in. The application's sheet holds the
// rules of every theme, each for the widgets that carry its name here: a switch of theme keeps the
// sheet, marks the widgets anew and restyles them one by one (theme_marks.h), where a new sheet
// restyles every widget of the program twice over.
inline constexpr char THEME_MARK[] = "theme";

// `sheet` with every selector narrowed to the widgets marked with `theme`: the mark goes on the
// selector's subject (its last part), after the class name and before anything else, so
// "QFrame[type=\"stats\"] QLabel::item:hover" reads
// "QFrame[type=\"stats\"] QLabel[theme=\"dark\"]::item:hover". Every rule gains the same weight.
QString scope_to_theme(const QString& sheet, const QString& theme);
// The application's sheet: the global sheet of every theme at `base_font_pt`, each scoped to the
// widgets marked with it, one after the other in the order of theme_names(). A widget meets the
// rules of its own theme only, in their own order and weights: it is drawn as under that theme's
// own sheet.
QString get_app_qss(int base_font_pt = FONT_SIZE_NORMAL);

// The sections, in cascade order; exposed so tests can check each on its own.
QString qss_base(const ThemeColors& c, const QString& theme, int base_font_pt);
QString qss_buttons(const ThemeColors& c, const QString& theme, int base_font_pt);
QString qss_inputs(const ThemeColors& c, const QString& theme, int base_font_pt);
QString qss_table(const ThemeColors& c, const QString& theme, int base_font_pt);
QString qss_chrome(const ThemeColors& c, const QString& theme, int base_font_pt);
QString qss_dialogs(const ThemeColors& c, const QString& theme, int base_font_pt);
QString qss_shape_skin(const ThemeColors& c);
