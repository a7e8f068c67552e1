/*
 * Holds the colours of three themes and turns them into a Qt palette and style sheets. The colour
 * table is built once; the theme in force is read from the settings on each request. Section
 * functions write one theme's rules through Sheet, and get_global_qss() joins them in an order
 * that matters, since a later rule beats an equally specific earlier one. get_app_qss() does this
 * for each theme and lets scope_to_theme() mark the selectors, so a widget follows the theme named
 * in its own property.
 */
#include "ui/theme/styles.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStyle>
#include <QThread>
#include <QWidget>

#include <initializer_list>
#include <optional>
#include <utility>

#include "platform/runtime_paths.h"

namespace {

// One colour token with its value in each theme. The strings go into the sheets unchanged, so
// "transparent" and rgba(...) are allowed; a token that is also turned into a QColor has to be
// written in a form QColor can parse, such as #RRGGBB. A new theme needs a field here, a column in
// TOKENS, and a name and an insert in Tables.
struct TokenRow {
    const char* key;
    const char* light;
    const char* dark;
    const char* indigo;
};

// The three themes side by side, in token order.
constexpr TokenRow TOKENS[] = {
    {"primary", "#4D73CC", "#7B95DC", "#5B5BD6"},
    {"primary_light", "#6181D6", "#8CA6E6", "#7474E0"},
    {"primary_dark", "#3D5FB3", "#6883CE", "#4848BE"},
    {"primary_solid", "#4D73CC", "#3D63C8", "#5B5BD6"},
    {"primary_solid_hover", "#4468BE", "#4A70D2", "#4E4EC8"},
    {"primary_solid_pressed", "#3A58A6", "#33549F", "#4141B0"},
    {"primary_container", "#EEF1F9", "#242E47", "#F0F0FE"},
    {"secondary", "#5C6675", "#9AA4B2", "#6B7280"},
    {"accent", "#4D73CC", "#7B95DC", "#5B5BD6"},
    {"accent_dark", "#3D5FB3", "#8CA6E6", "#4848BE"},
    {"success", "#3F9169", "#6FBF97", "#12A150"},
    {"success_dark", "#357956", "#5CA983", "#0E8642"},
    {"success_container", "#EBF4EF", "#123526", "#EAF7EF"},
    {"success_solid", "#357956", "#2C7A55", "#0E8642"},
    {"success_solid_hover", "#2C6647", "#2F8259", "#0C7539"},
    {"warning", "#C08A3F", "#D3AC6B", "#D97706"},
    {"warning_container", "#F8F1E7", "#3B2A10", "#FDF4E7"},
    {"danger", "#C05B5B", "#D98484", "#E5484D"},
    {"danger_dark", "#A34949", "#C96E6E", "#C93A3F"},
    {"danger_container", "#F8ECEC", "#3D1717", "#FDECEC"},
    {"danger_solid", "#A34949", "#A84747", "#C93A3F"},
    {"danger_solid_hover", "#8E3F3F", "#B04F4F", "#B33338"},
    {"info", "#4D73CC", "#8CA6E6", "#5B5BD6"},
    {"info_dark", "#3D5FB3", "#9BB4EC", "#4848BE"},
    {"info_container", "#EEF1F9", "#1E2942", "#F0F0FE"},
    {"background", "#F6F7F9", "#0F1216", "#F4F5FA"},
    {"surface", "#FFFFFF", "#171B21", "#FFFFFF"},
    {"surface_alt", "#F9FAFB", "#202730", "#FBFBFD"},
    {"on_surface", "#303A48", "#E8EAEE", "#1F2229"},
    {"on_surface_secondary", "#5C6675", "#9AA4B2", "#6B7280"},
    {"on_surface_tertiary", "#697383", "#85909F", "#858B94"},
    {"border", "#E4E8EE", "#333C49", "#ECEEF3"},
    {"border_strong", "#D5DBE5", "#404959", "#DFE3EB"},
    {"border_focus", "#4D73CC", "#7B95DC", "#5B5BD6"},
    {"shadow", "rgba(16, 24, 40, 0.06)", "rgba(0, 0, 0, 0.45)", "rgba(16, 24, 40, 0.05)"},
    {"menubar_bg", "#FFFFFF", "#171B21", "#FFFFFF"},
    {"menubar_text", "#5C6675", "#9AA4B2", "#6B7280"},
    {"menubar_hover", "#F2F4F7", "#222933", "#F3F4F8"},
    {"tab_inactive", "transparent", "transparent", "transparent"},
    {"tab_active", "transparent", "transparent", "transparent"},
    // Selected table rows must stand clear of the alternate rows (surface_alt) and of hover.
    {"selection", "#D6E0F5", "#34426B", "#DEDEFC"},
    {"selection_text", "#3D5FB3", "#C3CFEA", "#4848BE"},
    {"hover", "#F2F4F7", "#222933", "#F3F4F8"},
    {"disabled", "#EDF0F3", "#252B34", "#F1F2F6"},
    {"disabled_text", "#7A8494", "#7C8797", "#9AA0AA"},
    {"input_bg", "#FFFFFF", "#171B21", "#FFFFFF"},
    {"overlay", "rgba(246, 247, 249, 0.85)", "rgba(15, 18, 22, 0.9)", "rgba(248, 249, 252, 0.85)"},
    {"btn_primary_text", "#FFFFFF", "#FFFFFF", "#FFFFFF"},
    {"metric_blue", "#4D73CC", "#8CA6E6", "#5B5BD6"},
    {"metric_green", "#3F9169", "#7CC7A0", "#12A150"},
    {"metric_orange", "#C08A3F", "#DDB878", "#D97706"},
    {"metric_violet", "#8B79C9", "#A99BDD", "#8B5CF6"},
};

// The table turned round for lookup: one key-to-colour map per theme instead of one row per token.
// The index of a name in `names` is the index of its map in `colors`, so the order of the names
// has to match the inserts below: 0 light, 1 dark, 2 indigo.
struct Tables {
    QStringList names{QStringLiteral("light"), QStringLiteral("dark"), QStringLiteral("indigo")};
    QStringList keys;
    QList<ThemeColors> colors;  // parallel to names

    Tables()
    {
        // The maps must exist before the loop writes to them by index. `names` is already filled
        // at this point, as member initialisers run before the constructor body.
        colors.resize(names.size());
        for (const TokenRow& row : TOKENS) {
            // Each key goes into all three maps, so the themes have the same set of tokens. A key
            // listed twice would appear twice in `keys`, while the maps would keep the later row.
            const QString key = QString::fromLatin1(row.key);
            keys.append(key);
            colors[0].insert(key, QString::fromLatin1(row.light));
            colors[1].insert(key, QString::fromLatin1(row.dark));
            colors[2].insert(key, QString::fromLatin1(row.indigo));
        }
    }
};

const Tables& tables()
{
    // Built at the first call, and only once even if several threads arrive together, as C++
    // guarantees for a local static. Nothing changes it afterwards, which lets the functions below
    // hand out references into it.
    static const Tables t;
    return t;
}

// The style sheet's font family; written by the font manager, read when a sheet is built.
QString g_font_family;

// Organisation and application name for QSettings. Both ways of opening the store in
// current_theme_name() use this pair, so they read the same location whichever thread asks.
QString settings_org() { return QString::fromLatin1(APP_ORG); }
QString settings_app() { return QString::fromLatin1(APP_ID); }

// Builds one section of the sheet: rules of a selector (or several) and declarations.
class Sheet {
public:
    // Keeps a reference to the colours, so they must outlive the Sheet; the maps from
    // get_theme_colors() do. A key absent from them raises no error: t() returns an empty string
    // and the declaration is written without a value.
    explicit Sheet(const ThemeColors& c) : c_(c) {}

    // A token's value, written unchanged.
    QString t(const char* key) const { return c_.value(QLatin1String(key)); }
    // A border shorthand such as "1px solid #E4E8EE".
    QString line(int px, const char* style, const char* token) const
    {
        // The number is filled in first, which leaves %2 and %3 for the other two. line(2,
        // "dashed", "info") gives "2px dashed #4D73CC" in the light theme.
        return QStringLiteral("%1px %2 %3").arg(px).arg(QLatin1String(style), t(token));
    }

    // Chosen when the selectors are a braced list of literals; a ready QStringList, such as each()
    // returns, goes straight to the overload below. Both end there, so the text format is set in
    // one place.
    void rule(std::initializer_list<const char*> selectors,
              std::initializer_list<std::pair<const char*, QString>> decls)
    {
        QStringList sel;
        for (const char* s : selectors)
            sel.append(QString::fromUtf8(s));
        rule(sel, decls);
    }
    // Appends one block to the text. Blocks come out in call order, and between equally specific
    // selectors the later one wins, so moving a call can change the look.
    void rule(const QStringList& selectors,
              std::initializer_list<std::pair<const char*, QString>> decls)
    {
        out_ += selectors.join(QStringLiteral(",\n"));
        out_ += QStringLiteral(" {\n");
        // Property and value are put in by a single arg() call, so a "%1" that happens to be part
        // of a value, for example in the path of an icon, is left as it is.
        for (const auto& [prop, value] : decls)
            out_ += QStringLiteral("    %1: %2;\n").arg(QLatin1String(prop), value);
        out_ += QStringLiteral("}\n");
    }
    // A reference into this object. The section functions return a QString by value, so their
    // result outlives the local Sheet.
    const QString& text() const { return out_; }

private:
    const ThemeColors& c_;
    QString out_;
};

// Writes a point size for a declaration: pt(11) gives "11pt".
QString pt(int size) { return QStringLiteral("%1pt").arg(size); }
// Wraps a fixed value, one that does not come from the theme's colours.
QString lit(const char* s) { return QString::fromLatin1(s); }

// Every selector of `classes` followed by `suffix`.
QStringList each(std::initializer_list<const char*> classes, const char* suffix = "")
{
    QStringList out;
    // The suffix is joined on without a blank, so it has to bring its own colon:
    // each(INPUT_CLASSES, ":disabled") gives "QLineEdit:disabled", "QTextEdit:disabled" and so on,
    // one selector per class.
    for (const char* c : classes)
        out.append(QString::fromLatin1(c) + QString::fromLatin1(suffix));
    return out;
}

// The fields that share one look. qss_inputs() and qss_shape_skin() both go through this list, so
// a class added here gets its base and disabled look from the first and its rounded and focused
// look from the second.
const std::initializer_list<const char*> INPUT_CLASSES = {"QLineEdit", "QTextEdit", "QComboBox",
                                                           "QSpinBox", "QDoubleSpinBox", "QDateEdit"};

// Picks the arrow picture that suits the background. Only "dark" has its own; for other names the
// light one is used, so arrow_url("down", "indigo") names arrow_down_onlight.png.
QString arrow_url(const char* direction, const QString& theme)
{
    const QString variant = theme == QLatin1String("dark") ? QStringLiteral("dark") : QStringLiteral("light");
    return icon_url(QStringLiteral("arrow_%1_on%2.png").arg(QLatin1String(direction), variant));
}

}  // namespace

// Light, dark, indigo: this order is also the order of the themes' parts in get_app_qss().
const QStringList& theme_names() { return tables().names; }

// The match is exact and case-sensitive: "Dark" is not a theme.
bool is_theme(const QString& name) { return tables().names.contains(name); }

// The keys in the order of the rows in TOKENS, as a reference into the shared table.
const QStringList& theme_token_keys() { return tables().keys; }

// An unknown name gets the light colours, because indexOf() returns -1 and that becomes index 0.
// The reference points into the static table, so a caller may keep it instead of asking again for
// each token.
const ThemeColors& get_theme_colors(const QString& theme)
{
    const Tables& t = tables();
    const qsizetype i = t.names.indexOf(theme);
    return t.colors[i < 0 ? 0 : i];
}

// Gives a name that is_theme() accepts, or else DEFAULT_THEME. The setting is read at each call
// rather than remembered, so a change shows at the next one. Code that needs many colours saves
// these reads by taking get_theme_colors() once instead of calling theme_color() for each token.
QString current_theme_name()
{
    // Every painted check box and themed cell asks: opening the store each time looks for four
    // files on disk. On the GUI thread one store is kept open; it sees every change made in this
    // process through any other store object of the same location at once.
    static QSettings* gui_store = nullptr;
    // Without an application object there is no GUI thread to compare with, and the call opens a
    // store of its own like any other thread.
    const bool gui = QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    // Other threads use their own store, because gui_store is a plain pointer with no lock around
    // it. The variable is declared at function level so that the store lives until the return; the
    // reference taken below would otherwise be left dangling.
    std::optional<QSettings> own;
    if (gui && !gui_store)
        gui_store = new QSettings(settings_org(), settings_app());   // lives as long as the process
    // Both branches name an existing object, since emplace() returns a reference to the store it
    // has just made. The reference therefore binds without a copy, which QSettings would not
    // allow.
    const QSettings& settings = gui ? *gui_store : own.emplace(settings_org(), settings_app());
    // An access or format error leads to the default theme instead of reaching the caller.
    if (settings.status() != QSettings::NoError)
        return DEFAULT_THEME;
    // A key that was never written gives DEFAULT_THEME through the second argument. The checks
    // after it handle a stored value that has no text form and a text that names no theme, such as
    // "blue".
    const QVariant value = settings.value(QStringLiteral("theme"), DEFAULT_THEME);
    if (!value.canConvert<QString>())
        return DEFAULT_THEME;
    const QString name = value.toString();
    return is_theme(name) ? name : DEFAULT_THEME;
}

// Looks a token up in the theme in force. Tables puts each key into all themes, so a key not found
// here is not in the default theme either and comes back as a null string; make_icon() takes an
// empty colour to mean its own default.
QString theme_color(const QString& key)
{
    const ThemeColors& current = get_theme_colors(current_theme_name());
    const auto it = current.constFind(key);
    if (it != current.constEnd())
        return it.value();
    return get_theme_colors(DEFAULT_THEME).value(key);
}

// Colours for what the style paints from palette roles instead of from sheet rules. An unknown
// theme name gives the light palette, by way of get_theme_colors().
QPalette get_theme_palette(const QString& theme)
{
    const ThemeColors& c = get_theme_colors(theme);
    // QColor reads #RRGGBB and colour names but not the sheet's rgba(...) form, which would give
    // an invalid colour. The tokens asked for below are hex values in all three themes; keep to
    // such tokens when adding a role.
    const auto col = [&c](const char* key) { return QColor(c.value(QLatin1String(key))); };
    QPalette p;
    p.setColor(QPalette::Window, col("background"));
    p.setColor(QPalette::WindowText, col("on_surface"));
    p.setColor(QPalette::Base, col("surface"));
    p.setColor(QPalette::AlternateBase, col("surface_alt"));
    p.setColor(QPalette::Text, col("on_surface"));
    p.setColor(QPalette::Button, col("surface"));
    p.setColor(QPalette::ButtonText, col("on_surface"));
    // Views painted from the palette mark a selection with the primary colour and surface-coloured
    // text; the sheet gives QTableView the selection token instead.
    p.setColor(QPalette::Highlight, col("primary"));
    p.setColor(QPalette::HighlightedText, col("surface"));
    // These three have to follow the plain calls for the same roles: setColor() without a group
    // sets the active, inactive and disabled groups at once and would write over the disabled text
    // colour.
    p.setColor(QPalette::Disabled, QPalette::Text, col("disabled_text"));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, col("disabled_text"));
    p.setColor(QPalette::Disabled, QPalette::WindowText, col("disabled_text"));
    p.setColor(QPalette::ToolTipBase, col("surface"));
    p.setColor(QPalette::ToolTipText, col("on_surface"));
    p.setColor(QPalette::Link, col("primary"));
    p.setColor(QPalette::LinkVisited, col("primary_dark"));
    // The style draws its bevel lines (the base line along a tab bar among them) in these roles:
    // left out, they keep the platform's white and greys in every theme.
    p.setColor(QPalette::Light, col("surface"));
    p.setColor(QPalette::Midlight, col("surface_alt"));
    p.setColor(QPalette::Mid, col("border"));
    p.setColor(QPalette::Dark, col("border_strong"));
    // The token named shadow is an rgba(...) string, which QColor does not read, so this role
    // takes border_strong, a hex value in each theme.
    p.setColor(QPalette::Shadow, col("border_strong"));
    return p;
}

void set_font_family(const QString& css_family)
{
    // An empty name goes back to FONT_FAMILY. The family is read while a sheet is being built, so
    // a sheet built earlier keeps the old font until it is built and applied again.
    g_font_family = css_family.isEmpty() ? QString() : css_family;
}

// The result goes into the font-family declaration as it stands, so a family name that needs
// quotes has to carry them.
QString current_font_family() { return g_font_family.isEmpty() ? FONT_FAMILY : g_font_family; }

// Gives the url(...) value for a picture under resources/icons. With /opt/my app as the base
// folder, check_on.png becomes url("/opt/my app/resources/icons/check_on.png").
QString icon_url(const QString& filename)
{
    const QString root = get_resource_base_dir();
    // An empty base folder leaves the path relative.
    QString path = root.isEmpty()
                       ? QStringLiteral("resources/icons/") + filename
                       : QDir(root).filePath(QStringLiteral("resources/icons/") + filename);
    // This has to run before the quotes are escaped: the escape itself is a backslash, and turning
    // backslashes into slashes afterwards would destroy it.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A quoted string keeps spaces and parentheses of the install folder inside the url.
    path.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QStringLiteral("url(\"%1\")").arg(path);
}

// Writes the window background, the tab bars and the settings page. The sections called with a
// font size share one signature, so a parameter stays unnamed where the section has no use for it;
// here that is the theme name.
QString qss_base(const ThemeColors& c, const QString&, int base_font_pt)
{
    Sheet s(c);
    // A type selector matches subclasses too, so this sets font and text colour for all widgets.
    // It has to come first: a plain QPushButton rule is no more specific than this one and wins
    // only by standing later.
    s.rule({"QWidget"}, {{"font-family", current_font_family()},
                         {"font-size", pt(base_font_pt)},
                         {"color", s.t("on_surface")}});
    s.rule({"QMainWindow"}, {{"background-color", s.t("background")}});
    s.rule({"QTabWidget::pane"}, {{"border", lit("none")}, {"background-color", s.t("background")}});
    s.rule({"QTabBar"}, {{"background-color", s.t("surface")}, {"border-bottom", s.line(1, "solid", "border")}});
    // Outer tabs are two points larger than the base size and inner ones one point: a base of 10
    // gives 12pt and 11pt. The > restricts the rule to a tab bar directly under the named tab
    // widget, so tab widgets nested inside its pages are not caught.
    s.rule({"QTabWidget#NavRoot > QTabBar"}, {{"font-size", pt(base_font_pt + 2)}});
    s.rule({"QTabWidget#NavInner > QTabBar"}, {{"font-size", pt(base_font_pt + 1)}});
    // `border` stands before `border-bottom` because the shorthand would otherwise clear the line.
    // The transparent 2px line takes the same room as the accent line of the selected tab, so the
    // text would not move on selection. qss_shape_skin() later replaces the underline with a
    // filled, rounded tab.
    s.rule({"QTabBar::tab"}, {{"background-color", s.t("tab_inactive")},
                              {"border", lit("none")},
                              {"border-bottom", lit("2px solid transparent")},
                              {"padding", lit("12px 16px")},
                              {"margin-right", lit("2px")},
                              {"color", s.t("on_surface_secondary")}});
    s.rule({"QTabBar::tab:selected"}, {{"background-color", s.t("tab_active")},
                                       {"border-bottom", s.line(2, "solid", "accent")},
                                       {"color", s.t("on_surface")},
                                       {"font-weight", lit("600")}});
    s.rule({"QTabBar::tab:hover:!selected"}, {{"color", s.t("on_surface")}});
    // Adds to the earlier rule with this same selector; the font size set there stays, as this
    // block does not name it.
    s.rule({"QTabWidget#NavInner > QTabBar"}, {{"background-color", lit("transparent")},
                                               {"border-bottom", s.line(1, "solid", "border")}});
    // The id makes these selectors more specific than the plain QTabBar::tab ones. Inner tabs
    // therefore state their whole look, both here and in qss_shape_skin(); a change to the plain
    // tab rules alone does not reach them.
    s.rule({"QTabWidget#NavInner > QTabBar::tab"}, {{"background-color", lit("transparent")},
                                                    {"border", lit("none")},
                                                    {"border-bottom", lit("2px solid transparent")},
                                                    {"padding", lit("8px 14px")},
                                                    {"margin-right", lit("2px")},
                                                    {"color", s.t("on_surface_secondary")}});
    s.rule({"QTabWidget#NavInner > QTabBar::tab:selected"}, {{"background-color", lit("transparent")},
                                                             {"border-bottom", s.line(2, "solid", "accent")},
                                                             {"color", s.t("on_surface")},
                                                             {"font-weight", lit("600")}});
    s.rule({"QTabWidget#NavInner > QTabBar::tab:hover:!selected"}, {{"color", s.t("on_surface")}});
    // The part after # is the widget's objectName, compared exactly. Renaming the widget in its
    // page drops this look without any message.
    s.rule({"QListWidget#SettingsNav"}, {{"background-color", s.t("surface")},
                                         {"border", lit("none")},
                                         {"border-right", s.line(1, "solid", "border")},
                                         {"padding", lit("12px 10px")},
                                         {"color", s.t("on_surface_secondary")},
                                         {"outline", lit("none")}});
    s.rule({"QListWidget#SettingsNav::item"}, {{"border", lit("none")},
                                               {"outline", lit("none")},
                                               {"border-radius", lit("6px")},
                                               {"padding-left", lit("10px")},
                                               {"color", s.t("on_surface_secondary")}});
    s.rule({"QListWidget#SettingsNav::item:hover"}, {{"background-color", s.t("surface_alt")},
                                                     {"color", s.t("on_surface")}});
    // Hover and selected are equally specific. The selected rule stands second, so the chosen
    // entry keeps its colours while the pointer is over it.
    s.rule({"QListWidget#SettingsNav::item:selected"}, {{"background-color", s.t("selection")},
                                                        {"border", lit("none")},
                                                        {"outline", lit("none")},
                                                        {"color", s.t("selection_text")},
                                                        {"font-weight", lit("600")}});
    s.rule({"QFrame#SettingsPanel"}, {{"background-color", s.t("surface")},
                                      {"border", s.line(1, "solid", "border")},
                                      {"border-radius", lit("8px")}});
    s.rule({"QLabel#SettingsPageHint"}, {{"color", s.t("on_surface_secondary")},
                                         {"background-color", lit("transparent")},
                                         {"border", lit("none")}});
    // Pairs with the :checked rule below: a 1px border with 6px and 14px of padding here, 2px with
    // 5px and 13px there. Both add up to 7px vertically and 15px horizontally, so the text stays
    // in place when an entry is checked. Change the two together.
    s.rule({"QPushButton#SettingsEntry"}, {{"background-color", s.t("surface_alt")},
                                           {"border", s.line(1, "solid", "border")},
                                           {"border-radius", lit("6px")},
                                           {"padding", lit("6px 14px")},
                                           {"text-align", lit("left")},
                                           {"color", s.t("on_surface")}});
    s.rule({"QPushButton#SettingsEntry:hover"}, {{"border-color", s.t("accent")}, {"color", s.t("accent")}});
    // Stands after the hover rule and is as specific, so a checked entry under the pointer keeps
    // its selection colours.
    s.rule({"QPushButton#SettingsEntry:checked"}, {{"border", s.line(2, "solid", "accent")},
                                                   {"padding", lit("5px 13px")},
                                                   {"background-color", s.t("selection")},
                                                   {"color", s.t("selection_text")},
                                                   {"font-weight", lit("600")}});
    s.rule({"QPushButton#SettingsPageLink"}, {{"background-color", s.t("surface_alt")},
                                              {"border", s.line(1, "solid", "border")},
                                              {"border-radius", lit("6px")},
                                              {"padding", lit("4px 8px")},
                                              {"color", s.t("on_surface_secondary")}});
    s.rule({"QPushButton#SettingsPageLink:hover"}, {{"border-color", s.t("accent")}, {"color", s.t("accent")}});
    return s.text();
}

// The order of the rules carries meaning here. A type attribute and a state such as :hover weigh
// the same, so [type="primary"] written after the plain :hover rule beats it. That is why the
// kinds bring hover rules of their own, and why the shared focus and disabled rules stand at the
// end.
QString qss_buttons(const ThemeColors& c, const QString&, int base_font_pt)
{
    Sheet s(c);
    // min-height counts the content only. With 8px of padding and a 1px border on both sides, a
    // plain button is at least 32 + 16 + 2 = 50px high.
    s.rule({"QPushButton"}, {{"background-color", s.t("surface")},
                             {"color", s.t("on_surface")},
                             {"border", s.line(1, "solid", "border_strong")},
                             {"border-radius", lit("6px")},
                             {"padding", lit("8px 16px")},
                             {"font-size", pt(base_font_pt)},
                             {"font-weight", lit("500")},
                             {"min-height", lit("32px")},
                             {"icon-size", lit("16px")}});
    s.rule({"QPushButton:hover"}, {{"border-color", s.t("on_surface_tertiary")},
                                   {"background-color", s.t("surface")},
                                   {"color", s.t("on_surface")}});
    s.rule({"QPushButton:pressed"}, {{"background-color", s.t("hover")}});
    // Serves buttons without a type; the kinds listed at the end of this function get their
    // disabled look there.
    s.rule({"QPushButton:disabled"}, {{"background-color", s.t("disabled")},
                                      {"color", s.t("disabled_text")},
                                      {"border-color", s.t("border")}});
    // `type` is a dynamic property that is compared when the widget is polished, which is why
    // set_style_type() polishes again. The label is white in all themes, and the fill comes from a
    // _solid token to carry it: in the dark theme primary is the light #7B95DC, primary_solid the
    // deeper #3D63C8.
    s.rule({"QPushButton[type=\"primary\"]"}, {{"background-color", s.t("primary_solid")},
                                               {"color", s.t("btn_primary_text")},
                                               {"border", lit("none")}});
    s.rule({"QPushButton[type=\"primary\"]:hover"}, {{"background-color", s.t("primary_solid_hover")},
                                                     {"color", s.t("btn_primary_text")}});
    // A pressed button is normally also hovered and matches both rules; this one stands later, so
    // its background wins while the text colour still comes from the hover rule.
    s.rule({"QPushButton[type=\"primary\"]:pressed"}, {{"background-color", s.t("primary_solid_pressed")}});
    s.rule({"QPushButton[type=\"primary\"]:disabled"}, {{"background-color", s.t("disabled")},
                                                        {"color", s.t("disabled_text")}});
    s.rule({"QPushButton[type=\"secondary\"]"}, {{"background-color", s.t("surface")},
                                                 {"color", s.t("on_surface")},
                                                 {"border", s.line(1, "solid", "border_strong")}});
    s.rule({"QPushButton[type=\"secondary\"]:hover"}, {{"border-color", s.t("on_surface_tertiary")},
                                                       {"color", s.t("on_surface")},
                                                       {"background-color", s.t("surface")}});
    s.rule({"QPushButton[type=\"secondary\"]:pressed"}, {{"background-color", s.t("hover")}});
    s.rule({"QPushButton[type=\"info\"]"}, {{"background-color", s.t("surface")},
                                            {"color", s.t("on_surface")},
                                            {"border", s.line(1, "solid", "border")}});
    s.rule({"QPushButton[type=\"info\"]:hover"}, {{"background-color", s.t("primary_container")},
                                                  {"color", s.t("primary")},
                                                  {"border-color", s.t("primary")}});
    s.rule({"QPushButton[type=\"info\"]:pressed"}, {{"background-color", s.t("primary_container")}});
    s.rule({"QPushButton[type=\"success\"]"}, {{"background-color", s.t("success_solid")},
                                               {"color", s.t("btn_primary_text")},
                                               {"border", lit("none")}});
    s.rule({"QPushButton[type=\"success\"]:hover"}, {{"background-color", s.t("success_solid_hover")},
                                                     {"color", s.t("btn_primary_text")}});
    // The table has no pressed shade for success, so pressing keeps the hover colour.
    s.rule({"QPushButton[type=\"success\"]:pressed"}, {{"background-color", s.t("success_solid_hover")}});
    // The table has no solid variant for warning either, so the plain token fills the button, and
    // the hover rule repeats the same two colours.
    s.rule({"QPushButton[type=\"warning\"]"}, {{"background-color", s.t("warning")},
                                               {"color", s.t("btn_primary_text")},
                                               {"border", lit("none")}});
    s.rule({"QPushButton[type=\"warning\"]:hover"}, {{"background-color", s.t("warning")},
                                                     {"color", s.t("btn_primary_text")}});
    s.rule({"QPushButton[type=\"danger\"]"}, {{"background-color", s.t("danger_solid")},
                                              {"color", s.t("btn_primary_text")},
                                              {"border", lit("none")}});
    s.rule({"QPushButton[type=\"danger\"]:hover"}, {{"background-color", s.t("danger_solid_hover")},
                                                    {"color", s.t("btn_primary_text")}});
    // Nothing is filled at rest, so whatever lies under the button shows through; hovering and
    // pressing bring in the danger tint.
    s.rule({"QPushButton[type=\"danger-ghost\"]"}, {{"background-color", lit("transparent")},
                                                    {"color", s.t("danger")},
                                                    {"border", s.line(1, "solid", "border_strong")}});
    s.rule({"QPushButton[type=\"danger-ghost\"]:hover"}, {{"background-color", s.t("danger_container")},
                                                          {"border-color", s.t("danger")},
                                                          {"color", s.t("danger_dark")}});
    s.rule({"QPushButton[type=\"danger-ghost\"]:pressed"}, {{"background-color", s.t("danger_container")}});
    // The compact kind: 24px of content, 4px of padding and a 1px border on both sides make 34px,
    // against 50px for a plain button.
    s.rule({"QPushButton[type=\"icon\"]"}, {{"background-color", lit("transparent")},
                                            {"color", s.t("on_surface_secondary")},
                                            {"border", s.line(1, "solid", "border")},
                                            {"border-radius", lit("6px")},
                                            {"padding", lit("4px 8px")},
                                            {"min-height", lit("24px")}});
    s.rule({"QPushButton[type=\"icon\"]:hover"}, {{"background-color", s.t("hover")},
                                                  {"color", s.t("on_surface")},
                                                  {"border-color", s.t("border")}});
    // Matches the `flat` property of QPushButton itself, which setFlat() changes, not the dynamic
    // `type`. It stands after most kinds and weighs the same as they do, so a flat button of one
    // of those kinds takes this look.
    s.rule({"QPushButton[flat=\"true\"]"}, {{"background-color", lit("transparent")},
                                            {"color", s.t("primary")},
                                            {"border", lit("none")}});
    s.rule({"QPushButton[flat=\"true\"]:hover"}, {{"background-color", s.t("primary_container")},
                                                  {"color", s.t("primary")}});
    s.rule({"QPushButton[type=\"ghost\"]"}, {{"background-color", lit("transparent")},
                                             {"color", s.t("on_surface_secondary")},
                                             {"border", lit("none")}});
    s.rule({"QPushButton[type=\"ghost\"]:hover"}, {{"background-color", s.t("hover")},
                                                   {"color", s.t("on_surface")}});
    // Recolours a border that is already drawn. That is enough for plain, secondary, danger-ghost
    // and icon buttons, which have a 1px line of their own.
    s.rule({"QPushButton:focus"}, {{"border-color", s.t("border_focus")}});
    // Apart from info, these kinds have no border at rest, and a border colour alone would show
    // nothing, so the full shorthand is given. A type plus a state weighs more than the type
    // alone, which puts this above the resting rule of each kind.
    s.rule({"QPushButton[type=\"primary\"]:focus", "QPushButton[type=\"info\"]:focus",
            "QPushButton[type=\"success\"]:focus", "QPushButton[type=\"warning\"]:focus",
            "QPushButton[type=\"danger\"]:focus", "QPushButton[type=\"ghost\"]:focus",
            "QPushButton[flat=\"true\"]:focus"},
           {{"border", s.line(1, "solid", "border_focus")}});
    // Comes after every kind's own rules, which would otherwise outrank the plain :disabled.
    s.rule({"QPushButton[type=\"primary\"]:disabled", "QPushButton[type=\"secondary\"]:disabled",
            "QPushButton[type=\"info\"]:disabled", "QPushButton[type=\"ghost\"]:disabled",
            "QPushButton[type=\"success\"]:disabled", "QPushButton[type=\"warning\"]:disabled",
            "QPushButton[type=\"danger\"]:disabled", "QPushButton[type=\"danger-ghost\"]:disabled"},
           {{"background-color", s.t("disabled")},
            {"color", s.t("disabled_text")},
            {"border", s.line(1, "solid", "border")}});
    return s.text();
}

// Writes the entry fields with their arrows and pop-up lists. The theme name is needed beside the
// colours because the arrows are picture files, chosen for a dark or a light background.
QString qss_inputs(const ThemeColors& c, const QString& theme, int)
{
    Sheet s(c);
    const QString down = arrow_url("down", theme);
    const QString up = arrow_url("up", theme);
    // qss_shape_skin() comes later in the full sheet and restates the border, corner radius,
    // padding and background of these classes, so its values are the ones seen there. The text and
    // selection colours are set here alone.
    s.rule(each(INPUT_CLASSES), {{"border", s.line(1, "solid", "border")},
                                 {"border-radius", lit("6px")},
                                 {"padding", lit("8px 12px")},
                                 {"background-color", s.t("input_bg")},
                                 {"color", s.t("on_surface")},
                                 {"selection-background-color", s.t("primary_container")},
                                 {"selection-color", s.t("selection_text")}});
    // Only the border changes here; the focus rule in qss_shape_skin() adds the padding that makes
    // up for the extra pixel.
    s.rule({"QLineEdit:focus", "QTextEdit:focus", "QComboBox:focus", "QDateEdit:focus"},
           {{"border", s.line(2, "solid", "border_focus")}});
    s.rule({"QSpinBox:focus", "QDoubleSpinBox:focus"}, {{"border", s.line(2, "solid", "border_focus")}});
    // The state makes this more specific than the plain field rule of the skin section, so the
    // disabled background holds although that rule comes later.
    s.rule(each(INPUT_CLASSES, ":disabled"), {{"background-color", s.t("disabled")},
                                              {"color", s.t("disabled_text")}});
    // `readOnly` is a property of QLineEdit itself. Like the other attribute selectors it is
    // compared at polish time, so a field switched while visible needs a new polish to change its
    // look.
    s.rule({"QLineEdit[readOnly=\"true\"]"}, {{"background-color", s.t("surface_alt")},
                                              {"color", s.t("on_surface_secondary")}});
    s.rule({"QComboBox::drop-down"}, {{"border", lit("none")},
                                      {"width", lit("22px")},
                                      {"background-color", lit("transparent")}});
    // With the drop-down area styled by the sheet, the arrow has to be given as well. The box of
    // 10 by 6px sets the size in which the picture is shown.
    s.rule({"QComboBox::down-arrow"}, {{"image", down}, {"width", lit("10px")}, {"height", lit("6px")}});
    // Placing the button against the border instead of the padding lets it sit at the very edge of
    // the field, outside the text's padding.
    s.rule({"QDateEdit::drop-down"}, {{"subcontrol-origin", lit("border")},
                                      {"subcontrol-position", lit("right")},
                                      {"width", lit("22px")},
                                      {"border", lit("none")},
                                      {"background-color", lit("transparent")}});
    s.rule({"QDateEdit::down-arrow"}, {{"image", down}, {"width", lit("10px")}, {"height", lit("6px")}});
    // The blank makes this a descendant rule for the list that belongs to the box. Naming the base
    // class QAbstractItemView covers whichever view class the box uses.
    s.rule({"QComboBox QAbstractItemView"}, {{"background-color", s.t("surface")},
                                             {"color", s.t("on_surface")},
                                             {"border", s.line(1, "solid", "border")},
                                             {"selection-background-color", s.t("primary_container")},
                                             {"selection-color", s.t("selection_text")},
                                             {"outline", lit("none")}});
    s.rule({"QSpinBox", "QDoubleSpinBox"}, {{"padding-right", lit("28px")}});
    // `emptyHint` is a dynamic property that other code sets on the box; while it reads "true",
    // the text takes the paler tertiary colour.
    s.rule({"QDoubleSpinBox[emptyHint=\"true\"]"}, {{"color", s.t("on_surface_tertiary")}});
    // The two buttons share the right edge: this one is anchored at the top and the next at the
    // bottom, both 20px wide, with a left border that separates them from the number.
    s.rule({"QSpinBox::up-button", "QDoubleSpinBox::up-button"},
           {{"subcontrol-origin", lit("border")},
            {"subcontrol-position", lit("top right")},
            {"width", lit("20px")},
            {"border", lit("none")},
            {"border-left", s.line(1, "solid", "border")},
            {"background-color", lit("transparent")}});
    s.rule({"QSpinBox::down-button", "QDoubleSpinBox::down-button"},
           {{"subcontrol-origin", lit("border")},
            {"subcontrol-position", lit("bottom right")},
            {"width", lit("20px")},
            {"border", lit("none")},
            {"border-left", s.line(1, "solid", "border")},
            {"background-color", lit("transparent")}});
    s.rule({"QSpinBox::up-button:hover", "QSpinBox::down-button:hover", "QDoubleSpinBox::up-button:hover",
            "QDoubleSpinBox::down-button:hover"},
           {{"background-color", s.t("hover")}});
    // Stands after the hover rule, which also matches a pressed button, so the pressed tint wins.
    s.rule({"QSpinBox::up-button:pressed", "QSpinBox::down-button:pressed",
            "QDoubleSpinBox::up-button:pressed", "QDoubleSpinBox::down-button:pressed"},
           {{"background-color", s.t("primary_container")}});
    s.rule({"QSpinBox::up-arrow", "QDoubleSpinBox::up-arrow"},
           {{"image", up}, {"width", lit("10px")}, {"height", lit("6px")}});
    // A disabled spin box shows no arrows at all instead of greyed ones.
    s.rule({"QSpinBox::up-arrow:disabled", "QDoubleSpinBox::up-arrow:disabled"}, {{"image", lit("none")}});
    s.rule({"QSpinBox::down-arrow", "QDoubleSpinBox::down-arrow"},
           {{"image", down}, {"width", lit("10px")}, {"height", lit("6px")}});
    s.rule({"QSpinBox::down-arrow:disabled", "QDoubleSpinBox::down-arrow:disabled"}, {{"image", lit("none")}});
    return s.text();
}

// Covers tables and headers, and also group boxes, the label kinds, state frames, metric cards and
// the toast. Font sizes come from constants or fixed values, so this section does not follow
// base_font_pt.
QString qss_table(const ThemeColors& c, const QString&, int)
{
    Sheet s(c);
    // One padding for the stats frame and all the state frames, so that a frame changing its state
    // keeps it.
    const QString frame_padding = lit("12px");
    // The grid is made transparent because the row lines are drawn by the bottom border of the
    // items below; showing both would double them.
    s.rule({"QTableView"}, {{"border", s.line(1, "solid", "border")},
                            {"border-radius", lit("8px")},
                            {"gridline-color", lit("transparent")},
                            {"background-color", s.t("surface")},
                            {"selection-background-color", s.t("selection")},
                            {"selection-color", s.t("on_surface")},
                            {"alternate-background-color", s.t("surface_alt")},
                            {"outline", lit("none")}});
    s.rule({"QTableView:focus"}, {{"border-color", s.t("border_focus")}});
    s.rule({"QTableView::item"}, {{"padding", lit("8px 12px")}, {"border-bottom", s.line(1, "solid", "border")}});
    s.rule({"QTableView::item:selected"}, {{"background-color", s.t("selection")}, {"color", s.t("on_surface")}});
    s.rule({"QTableView::item:hover"}, {{"background-color", s.t("hover")}});
    // Selected and hovered rows match two equally specific rules, of which hover stands later and
    // would win. Naming both states weighs more and keeps the selection colour under the pointer.
    s.rule({"QTableView::item:selected:hover"}, {{"background-color", s.t("selection")}});
    // qss_shape_skin() later restates the background, borders, padding, text colour and weight of
    // header sections; the small font size comes from here alone.
    s.rule({"QHeaderView::section"}, {{"background-color", s.t("surface_alt")},
                                      {"padding", lit("8px 12px")},
                                      {"border", lit("none")},
                                      {"border-bottom", s.line(1, "solid", "border")},
                                      {"border-right", s.line(1, "solid", "border")},
                                      {"font-weight", lit("600")},
                                      {"color", s.t("on_surface_secondary")},
                                      {"font-size", FONT_SIZE_SMALL_PT}});
    s.rule({"QHeaderView::section:last"}, {{"border-right", lit("none")}});
    s.rule({"QHeaderView::section:hover"}, {{"color", s.t("on_surface")}});
    // The top margin makes room for the title, which is positioned in the margin by the ::title
    // rule.
    s.rule({"QGroupBox"}, {{"font-weight", lit("600")},
                           {"border", s.line(1, "solid", "border")},
                           {"border-radius", lit("6px")},
                           {"margin-top", lit("12px")},
                           {"color", s.t("on_surface")},
                           {"background-color", s.t("surface")}});
    s.rule({"QGroupBox::title"}, {{"subcontrol-origin", lit("margin")},
                                  {"left", lit("10px")},
                                  {"padding", lit("0 8px")},
                                  {"color", s.t("on_surface")}});
    // For group boxes whose dynamic property `card` is "true". The skin section later sets a
    // radius of 14px and a padding of 18px for the same selector, while the top margin of 16px
    // stays as given here.
    s.rule({"QGroupBox[card=\"true\"]"}, {{"background-color", s.t("surface")},
                                          {"border", s.line(1, "solid", "border")},
                                          {"border-radius", lit("8px")},
                                          {"margin-top", lit("16px")},
                                          {"padding", lit("16px")},
                                          {"font-weight", lit("600")}});
    s.rule({"QGroupBox[card=\"true\"]::title"}, {{"subcontrol-origin", lit("margin")},
                                                 {"subcontrol-position", lit("top left")},
                                                 {"left", lit("14px")},
                                                 {"padding", lit("0 8px")},
                                                 {"color", s.t("on_surface")},
                                                 {"background-color", s.t("surface")}});
    // Labels take their role from `type`, as buttons do. A type without a rule has no effect and
    // leaves the label with the general text look.
    s.rule({"QLabel[type=\"title\"]"}, {{"font-size", lit("15pt")},
                                        {"font-weight", lit("700")},
                                        {"color", s.t("on_surface")}});
    s.rule({"QLabel[type=\"heading\"]"}, {{"font-size", FONT_SIZE_LARGE_PT},
                                          {"font-weight", lit("600")},
                                          {"color", s.t("on_surface")}});
    s.rule({"QLabel[type=\"subheading\"]"}, {{"font-size", FONT_SIZE_NORMAL_PT},
                                             {"font-weight", lit("600")},
                                             {"color", s.t("on_surface")}});
    s.rule({"QLabel[type=\"muted\"]"}, {{"color", s.t("on_surface_secondary")}, {"font-size", FONT_SIZE_SMALL_PT}});
    // This and the other plain status kinds change the colour only, so such a label keeps the size
    // it would have without a type.
    s.rule({"QLabel[type=\"success\"]"}, {{"color", s.t("success")}});
    s.rule({"QLabel[type=\"warning\"]"}, {{"color", s.t("warning")}});
    s.rule({"QLabel[type=\"danger\"]"}, {{"color", s.t("danger")}});
    // A page's status note telling a failure: in the danger colour, at the note's own size.
    s.rule({"QLabel[type=\"noteDanger\"]"}, {{"color", s.t("danger")}, {"font-size", FONT_SIZE_SMALL_PT}});
    s.rule({"QLabel[type=\"info\"]"}, {{"color", s.t("info")}});
    s.rule({"QLabel[type=\"amountTotal\"]"}, {{"font-size", FONT_SIZE_XLARGE_PT},
                                              {"font-weight", lit("700")},
                                              {"color", s.t("primary")}});
    s.rule({"QLabel[type=\"preview\"]"}, {{"border", s.line(1, "solid", "border")},
                                          {"background-color", s.t("surface_alt")},
                                          {"border-radius", lit("6px")}});
    s.rule({"QLabel[type=\"info-box\"]"}, {{"background-color", s.t("primary_container")},
                                           {"color", s.t("primary_dark")},
                                           {"padding", lit("8px 12px")},
                                           {"border-radius", lit("6px")},
                                           {"font-weight", lit("600")}});
    s.rule({"QLabel[type=\"emptyIcon\"]"}, {{"color", s.t("on_surface_tertiary")}, {"font-size", lit("34px")}});
    s.rule({"QLabel[type=\"emptyText\"]"}, {{"color", s.t("on_surface_tertiary")}, {"font-size", FONT_SIZE_NORMAL_PT}});
    s.rule({"QFrame[type=\"stats\"]"}, {{"background-color", s.t("surface_alt")},
                                        {"border", s.line(1, "solid", "border")},
                                        {"border-radius", lit("8px")},
                                        {"padding", frame_padding}});
    // One attribute and two class names outweigh one attribute and one class name, so inside a
    // stats frame this rule beats the label kinds above. A label of type "success", for example,
    // is shown there in the secondary text colour unless it gets an exception like the two below.
    s.rule({"QFrame[type=\"stats\"] QLabel"}, {{"color", s.t("on_surface_secondary")},
                                               {"font-size", FONT_SIZE_NORMAL_PT}});
    // A figure inside a card keeps its own kind: the card's rule above is the more specific one.
    s.rule({"QFrame[type=\"stats\"] QLabel[type=\"title\"]"}, {{"font-size", lit("15pt")},
                                                                 {"color", s.t("on_surface")}});
    // Restores the colour alone; the size remains the one the stats frame gives its labels.
    s.rule({"QFrame[type=\"stats\"] QLabel[type=\"danger\"]"}, {{"color", s.t("danger")}});
    // Five looks for a frame, told apart by the property `state`: default, success, error, drop
    // and active. QLabel derives from QFrame, so a label that carries the property matches too.
    // The look follows the property only after a new polish.
    s.rule({"QFrame[state=\"default\"]"}, {{"background-color", s.t("surface_alt")},
                                           {"border", s.line(1, "dashed", "on_surface_tertiary")},
                                           {"border-radius", lit("6px")},
                                           {"padding", frame_padding}});
    s.rule({"QFrame[state=\"success\"]"}, {{"background-color", s.t("success_container")},
                                           {"border", s.line(1, "solid", "success")},
                                           {"border-radius", lit("6px")},
                                           {"padding", frame_padding}});
    s.rule({"QFrame[state=\"error\"]"}, {{"background-color", s.t("danger_container")},
                                         {"border", s.line(1, "solid", "danger")},
                                         {"border-radius", lit("6px")},
                                         {"padding", frame_padding}});
    // The drop and active states use a dashed border of 2px, against 1px in the other three.
    s.rule({"QFrame[state=\"drop\"]"}, {{"background-color", s.t("info_container")},
                                        {"border", s.line(2, "dashed", "info")},
                                        {"border-radius", lit("6px")},
                                        {"padding", frame_padding}});
    s.rule({"QFrame[state=\"active\"]"}, {{"background-color", s.t("warning_container")},
                                          {"border", s.line(2, "dashed", "warning")},
                                          {"border-radius", lit("6px")},
                                          {"padding", frame_padding}});
    s.rule({"QWidget#metricCard"}, {{"background-color", s.t("surface")},
                                    {"border", s.line(1, "solid", "border")},
                                    {"border-radius", lit("8px")}});
    // Shape only: no colour is set here, so the bar's colour has to come from the code that
    // creates it. The metricValue labels below are handled in the same way.
    s.rule({"QFrame#metricAccentBar"}, {{"border", lit("none")}, {"border-radius", lit("3px")}});
    s.rule({"QLabel[type=\"metricValue\"]"}, {{"font-size", lit("26px")},
                                              {"font-weight", lit("700")},
                                              {"letter-spacing", lit("0.2px")}});
    s.rule({"QLabel[type=\"metricIcon\"]"}, {{"font-size", lit("15px")}});
    s.rule({"QLabel#metricIconBlock"}, {{"background-color", s.t("surface_alt")},
                                        {"color", s.t("on_surface_secondary")},
                                        {"border", s.line(1, "solid", "border")},
                                        {"border-radius", lit("8px")}});
    s.rule({"QFrame#toast"}, {{"background-color", s.t("surface")},
                              {"border", s.line(1, "solid", "border_strong")},
                              {"border-radius", lit("8px")}});
    // Repeats the text colour for labels inside the toast, as the colour of a parent is not enough
    // where a general rule names the child itself.
    s.rule({"QFrame#toast QLabel"}, {{"color", s.t("on_surface")}});
    return s.text();
}

// Covers what surrounds the pages: status bar, tool bar, menus, check marks, progress bars,
// separators and scroll bars.
QString qss_chrome(const ThemeColors& c, const QString&, int)
{
    Sheet s(c);
    s.rule({"QStatusBar"}, {{"background-color", s.t("surface")},
                            {"color", s.t("on_surface_secondary")},
                            {"border-top", s.line(1, "solid", "border")}});
    s.rule({"QToolBar"}, {{"background-color", s.t("surface")},
                          {"border-bottom", s.line(1, "solid", "border")},
                          {"spacing", lit("8px")}});
    s.rule({"QToolButton"}, {{"background-color", lit("transparent")},
                             {"border", lit("none")},
                             {"padding", lit("8px")},
                             {"border-radius", lit("6px")},
                             {"color", s.t("on_surface")}});
    s.rule({"QToolButton:hover"}, {{"background-color", s.t("hover")}});
    s.rule({"QToolButton:pressed"}, {{"background-color", s.t("hover")}});
    s.rule({"QMenuBar"}, {{"background-color", s.t("menubar_bg")},
                          {"color", s.t("menubar_text")},
                          {"border", lit("none")},
                          {"border-bottom", s.line(1, "solid", "border")}});
    s.rule({"QMenuBar::item"}, {{"background-color", lit("transparent")},
                                {"padding", lit("8px 12px")},
                                {"color", s.t("menubar_text")}});
    // In a menu bar and in a menu, :selected means the item currently under the pointer or reached
    // by keyboard, not a lasting choice.
    s.rule({"QMenuBar::item:selected"}, {{"background-color", s.t("menubar_hover")},
                                         {"color", s.t("on_surface")},
                                         {"border-radius", lit("6px")}});
    s.rule({"QMenuBar::item:pressed"}, {{"background-color", s.t("menubar_hover")}, {"color", s.t("on_surface")}});
    s.rule({"QMenu"}, {{"background-color", s.t("surface")},
                       {"border", s.line(1, "solid", "border")},
                       {"border-radius", lit("6px")},
                       {"padding", lit("4px")}});
    s.rule({"QMenu::item"}, {{"padding", lit("8px 24px")},
                             {"color", s.t("on_surface")},
                             {"border-radius", lit("6px")}});
    s.rule({"QMenu::item:selected"}, {{"background-color", s.t("primary_container")},
                                      {"color", s.t("primary_dark")}});
    s.rule({"QMenu::separator"}, {{"height", lit("1px")},
                                  {"background-color", s.t("border")},
                                  {"margin", lit("4px 8px")}});
    // Gives check boxes and radio buttons one size together; the later ::indicator rule for radio
    // buttons changes only the radius.
    s.rule({"QCheckBox::indicator", "QRadioButton::indicator"},
           {{"width", lit("18px")}, {"height", lit("18px")}, {"border-radius", lit("5px")}});
    s.rule({"QCheckBox::indicator:unchecked", "QRadioButton::indicator:unchecked"},
           {{"border", s.line(1, "solid", "on_surface_tertiary")}, {"background-color", s.t("input_bg")}});
    // Without an image a sheet-drawn indicator would be a plain filled square. One picture is used
    // in all themes, on top of the primary colour.
    s.rule({"QCheckBox::indicator:checked"}, {{"border", s.line(1, "solid", "primary")},
                                              {"background-color", s.t("primary")},
                                              {"image", icon_url(QStringLiteral("check_on.png"))}});
    // Half of the 18px width, which turns the square into a circle. It has to stand after the
    // shared indicator rule, whose 5px radius is equally specific.
    s.rule({"QRadioButton::indicator"}, {{"border-radius", lit("9px")}});
    s.rule({"QRadioButton::indicator:checked"}, {{"border", s.line(1, "solid", "primary")},
                                                 {"background-color", s.t("primary")},
                                                 {"image", icon_url(QStringLiteral("radio_on.png"))}});
    s.rule({"QCheckBox:focus", "QRadioButton:focus"}, {{"color", s.t("border_focus")}});
    s.rule({"QProgressBar"}, {{"border", lit("none")},
                              {"border-radius", lit("4px")},
                              {"text-align", lit("center")},
                              {"background-color", s.t("disabled")},
                              {"color", s.t("on_surface")}});
    s.rule({"QProgressBar::chunk"}, {{"background-color", s.t("primary")}, {"border-radius", lit("4px")}});
    // Equal minimum and maximum heights fix the line at 1px whatever the layout offers;
    // separator-v does the same with the width.
    s.rule({"QFrame[type=\"separator\"]"}, {{"background-color", s.t("border")},
                                            {"min-height", lit("1px")},
                                            {"max-height", lit("1px")},
                                            {"border", lit("none")}});
    s.rule({"QFrame[type=\"separator-v\"]"}, {{"background-color", s.t("border")},
                                              {"min-width", lit("1px")},
                                              {"max-width", lit("1px")},
                                              {"border", lit("none")},
                                              {"margin", lit("4px 8px")}});
    // The handle's radius of 5px is half of the 10px width, so its ends are round. Changing one
    // calls for changing the other.
    s.rule({"QScrollBar:vertical"}, {{"border", lit("none")},
                                     {"background-color", lit("transparent")},
                                     {"width", lit("10px")},
                                     {"margin", lit("0px")},
                                     {"border-radius", lit("5px")}});
    // The minimum length keeps the handle large enough to grab when the content is very long.
    s.rule({"QScrollBar::handle:vertical"}, {{"background-color", s.t("on_surface_tertiary")},
                                             {"min-height", lit("24px")},
                                             {"border-radius", lit("5px")}});
    s.rule({"QScrollBar::handle:vertical:hover"}, {{"background-color", s.t("on_surface_secondary")}});
    // Zero height removes the arrow buttons at both ends, leaving the whole length to the handle.
    s.rule({"QScrollBar::add-line:vertical", "QScrollBar::sub-line:vertical"}, {{"height", lit("0px")}});
    s.rule({"QScrollBar:horizontal"}, {{"border", lit("none")},
                                       {"background-color", lit("transparent")},
                                       {"height", lit("10px")},
                                       {"margin", lit("0px")},
                                       {"border-radius", lit("5px")}});
    s.rule({"QScrollBar::handle:horizontal"}, {{"background-color", s.t("on_surface_tertiary")},
                                               {"min-width", lit("24px")},
                                               {"border-radius", lit("5px")}});
    s.rule({"QScrollBar::handle:horizontal:hover"}, {{"background-color", s.t("on_surface_secondary")}});
    s.rule({"QScrollBar::add-line:horizontal", "QScrollBar::sub-line:horizontal"}, {{"width", lit("0px")}});
    // The areas before and after the handle are cleared as well, so only the handle is seen on the
    // page's own background.
    s.rule({"QScrollBar::add-page:vertical", "QScrollBar::sub-page:vertical", "QScrollBar::add-page:horizontal",
            "QScrollBar::sub-page:horizontal"},
           {{"background", lit("transparent")}});
    return s.text();
}

// Covers dialogs, and also splitters, scroll areas and dock widgets.
QString qss_dialogs(const ThemeColors& c, const QString&, int)
{
    Sheet s(c);
    s.rule({"QDialog"}, {{"background-color", s.t("surface")}, {"color", s.t("on_surface")}});
    // Two class names weigh less than a class name with an attribute, so labels with a `type` keep
    // their own colour inside a dialog.
    s.rule({"QDialog QLabel"}, {{"color", s.t("on_surface")}});
    // Like min-height, this counts the content alone: with the 16px of side padding a button is at
    // least 80 + 32 = 112px wide, before any border.
    s.rule({"QDialog QPushButton"}, {{"min-width", lit("80px")}});
    s.rule({"QMessageBox"}, {{"background-color", s.t("surface")}});
    s.rule({"QSplitter::handle"}, {{"background-color", s.t("border")}, {"border-radius", lit("2px")}});
    s.rule({"QSplitter::handle:hover"}, {{"background-color", s.t("on_surface_tertiary")}});
    s.rule({"QScrollArea"}, {{"border", lit("none")}, {"background-color", s.t("background")}});
    s.rule({"QDockWidget"}, {{"titlebar-close-icon", lit("url(none)")}});
    s.rule({"QDockWidget::title"}, {{"background-color", s.t("surface_alt")},
                                    {"padding", lit("4px")},
                                    {"border", s.line(1, "solid", "border")}});
    return s.text();
}

// Reshapes what the sections before it have drawn: filled tabs instead of underlined ones and
// larger corner radii. Most of its selectors repeat earlier ones, so it works only when placed
// after them. A property it does not name keeps its earlier value.
QString qss_shape_skin(const ThemeColors& c)
{
    Sheet s(c);
    s.rule({"QTabBar"}, {{"background-color", lit("transparent")}, {"border-bottom", s.line(1, "solid", "border")}});
    // `border: none` covers all four sides and so also removes the underline from qss_base(). The
    // margin leaves a gap around each rounded tab.
    s.rule({"QTabBar::tab"}, {{"background-color", lit("transparent")},
                              {"border", lit("none")},
                              {"border-radius", lit("10px")},
                              {"padding", lit("8px 14px")},
                              {"margin", lit("6px 3px")},
                              {"color", s.t("on_surface_secondary")}});
    s.rule({"QTabBar::tab:selected"}, {{"background-color", s.t("primary_container")},
                                       {"color", s.t("primary_dark")},
                                       {"border", lit("none")},
                                       {"font-weight", lit("600")}});
    s.rule({"QTabBar::tab:hover:!selected"}, {{"background-color", s.t("hover")}, {"color", s.t("on_surface")}});
    s.rule({"QTabWidget#NavInner > QTabBar"}, {{"background-color", lit("transparent")},
                                               {"border-bottom", s.line(1, "solid", "border")}});
    // The inner tabs have to be restated with their id; the rules for them in qss_base() are more
    // specific than the plain QTabBar::tab rules above and would otherwise keep the underline.
    s.rule({"QTabWidget#NavInner > QTabBar::tab"}, {{"background-color", lit("transparent")},
                                                    {"border", lit("none")},
                                                    {"border-radius", lit("8px")},
                                                    {"padding", lit("6px 12px")},
                                                    {"margin", lit("4px 3px")},
                                                    {"color", s.t("on_surface_secondary")}});
    s.rule({"QTabWidget#NavInner > QTabBar::tab:selected"}, {{"background-color", s.t("primary_container")},
                                                             {"color", s.t("primary_dark")},
                                                             {"border", lit("none")},
                                                             {"font-weight", lit("600")}});
    s.rule({"QTabWidget#NavInner > QTabBar::tab:hover:!selected"}, {{"background-color", s.t("hover")},
                                                                    {"color", s.t("on_surface")}});
    // Overrides four properties of the card look; the title position and the top margin still come
    // from qss_table().
    s.rule({"QGroupBox[card=\"true\"]"}, {{"background-color", s.t("surface")},
                                          {"border", s.line(1, "solid", "border")},
                                          {"border-radius", lit("14px")},
                                          {"padding", lit("18px")}});
    // The state rules of qss_inputs(), such as :disabled and readOnly, are more specific than this
    // and keep their backgrounds.
    s.rule(each(INPUT_CLASSES), {{"background-color", s.t("surface")},
                                 {"border", s.line(1, "solid", "border_strong")},
                                 {"border-radius", lit("10px")},
                                 {"padding", lit("8px 12px")}});
    // 2px border with 7px padding keeps the content where the 1px/8px field had it.
    s.rule(each(INPUT_CLASSES, ":focus"), {{"background-color", s.t("surface")},
                                           {"border", s.line(2, "solid", "border_focus")},
                                           {"padding", lit("7px 11px")}});
    // The shorthand clears the borders first, then the bottom line is put back, so header sections
    // end up without lines between them.
    s.rule({"QHeaderView::section"}, {{"background-color", lit("transparent")},
                                      {"border", lit("none")},
                                      {"border-bottom", s.line(1, "solid", "border")},
                                      {"padding", lit("8px 12px")},
                                      {"color", s.t("on_surface_tertiary")},
                                      {"font-weight", lit("600")}});
    // Reaches the buttons whose own rules name no radius. The icon kind and the named settings
    // buttons have more specific rules with 6px and keep those corners.
    s.rule({"QPushButton"}, {{"border-radius", lit("10px")}});
    s.rule({"QPushButton[type=\"primary\"]", "QPushButton[type=\"success\"]", "QPushButton[type=\"danger\"]",
            "QPushButton[type=\"info\"]"},
           {{"border-radius", lit("10px")}});
    return s.text();
}

// Builds the whole sheet of one theme, without theme marks. An unknown theme name gives the light
// colours and the arrows for a light background.
QString get_global_qss(const QString& theme, int base_font_pt)
{
    const ThemeColors& c = get_theme_colors(theme);
    // The order is part of the result: qss_base() holds the general QWidget rule that the others
    // refine, and qss_shape_skin() must be last because it overrides earlier rules by position.
    const QStringList sections{
        qss_base(c, theme, base_font_pt),   qss_buttons(c, theme, base_font_pt),
        qss_inputs(c, theme, base_font_pt), qss_table(c, theme, base_font_pt),
        qss_chrome(c, theme, base_font_pt), qss_dialogs(c, theme, base_font_pt),
        qss_shape_skin(c),
    };
    return QStringLiteral("\n") + sections.join(QStringLiteral("\n")) + QStringLiteral("\n");
}

namespace {

// The characters that continue a class name. Anything else, such as ":", "#", "[" or ".", ends it.
bool is_name_char(QChar ch) { return ch.isLetterOrNumber() || ch == QLatin1Char('_') || ch == QLatin1Char('-'); }

// The signs that separate two parts of a selector. A blank counts because it is the descendant
// combinator.
bool is_combinator(QChar ch)
{
    return ch.isSpace() || ch == QLatin1Char('>') || ch == QLatin1Char('+') || ch == QLatin1Char('~');
}

// Reads selector text character by character and tells which characters stand outside brackets,
// parentheses and quoted strings (where a comma ends a selector and a blank is a combinator).
class OutsideReader {
public:
    // True when the character at `i` of `text` stands outside; an escaped character inside a
    // string is stepped over (`i` moves past it).
    bool outside(QStringView text, qsizetype& i)
    {
        // The answer depends on the characters read before, so each text needs a fresh reader and
        // has to be read from its start without gaps.
        const QChar ch = text[i];
        // Inside a string only an escape or the matching quote matters; brackets, commas and
        // blanks are passed over. The closing quote still counts as inside.
        if (!quote_.isNull()) {
            if (ch == QLatin1Char('\\'))
                ++i;
            else if (ch == quote_)
                quote_ = QChar();
            return false;
        }
        if (ch == QLatin1Char('"') || ch == QLatin1Char('\'')) {
            quote_ = ch;
            return false;
        }
        // The brackets themselves are reported as inside. For the attribute in
        // QPushButton[type="info"], everything from "[" to "]" gives false.
        if (ch == QLatin1Char('[') || ch == QLatin1Char('('))
            ++depth_;
        else if (ch == QLatin1Char(']') || ch == QLatin1Char(')'))
            --depth_;
        else
            return depth_ == 0;
        return false;
    }

private:
    // Counts round and square brackets together, so nested ones are followed but their kinds are
    // not compared.
    int depth_ = 0;
    // The quote sign that opened the current string, or null outside of one. Remembering which it
    // was lets the other kind of quote appear inside the string.
    QChar quote_;
};

// One selector (no blanks around it) with the mark put on its subject: after the last
// combinator, past the class name (or "*").
QString scope_selector(QStringView selector, const QString& mark)
{
    // Start of the last part of the selector, the one that names the styled widget. It stays 0
    // when there is no combinator.
    qsizetype subject = 0;
    OutsideReader reader;
    for (qsizetype i = 0; i < selector.size(); ++i) {
        // outside() is asked first and may move `i`, but it returns false when it does, so &&
        // never reads a character at a moved position. For " > " the index is set three times and
        // ends at the first character after the last blank.
        if (reader.outside(selector, i) && is_combinator(selector[i]))
            subject = i + 1;
    }
    // The mark must stand before any sub-control or state. With a mark M, "QTabWidget#NavInner >
    // QTabBar::tab" becomes "QTabWidget#NavInner > QTabBarM::tab". A subject that begins with "#"
    // or "[" has no class name to step over and gets the mark in front.
    qsizetype at = subject;
    if (at < selector.size() && selector[at] == QLatin1Char('*'))
        ++at;
    else
        while (at < selector.size() && is_name_char(selector[at]))
            ++at;
    return selector.left(at).toString() + mark + selector.mid(at).toString();
}

// The selector list before a block, each selector scoped; the blanks and line breaks around
// each are kept.
QString scope_selectors(QStringView selectors, const QString& mark)
{
    QString out;
    qsizetype start = 0;
    OutsideReader reader;
    // Runs one step past the end on purpose: the last selector has no comma after it and is
    // written in that extra step.
    for (qsizetype i = 0; i <= selectors.size(); ++i) {
        // Goes on until a comma outside brackets and strings, or the end, is reached. A comma
        // within a quoted attribute value does not split the selector.
        if (i < selectors.size() && !(reader.outside(selectors, i) && selectors[i] == QLatin1Char(',')))
            continue;
        const QStringView one = selectors.mid(start, i - start);
        // Finds the blanks at both ends, because scope_selector() would take a trailing blank for
        // a combinator and put the mark behind it.
        qsizetype lead = 0;
        qsizetype end = one.size();
        while (lead < end && one[lead].isSpace())
            ++lead;
        while (end > lead && one[end - 1].isSpace())
            --end;
        out += one.left(lead);
        // A piece of nothing but blanks gets no mark; a mark standing alone would be a selector of
        // its own and match any widget of the theme.
        if (lead < end)
            out += scope_selector(one.mid(lead, end - lead), mark);
        out += one.mid(end);
        if (i < selectors.size())
            out += QLatin1Char(',');
        start = i + 1;
    }
    return out;
}

}  // namespace

// Rewrites a sheet so that its rules apply only to widgets whose THEME_MARK property equals
// `theme`. The mark goes on the styled widget itself, so a marked parent is not enough. Each
// selector gains exactly one attribute, which leaves the precedence among the rules as it was.
QString scope_to_theme(const QString& sheet, const QString& theme)
{
    const QString mark = QStringLiteral("[%1=\"%2\"]").arg(QLatin1String(THEME_MARK), theme);
    QString out;
    // A guess at the growth through the marks that saves reallocations; a longer result is still
    // written in full.
    out.reserve(sheet.size() + sheet.size() / 4);
    qsizetype from = 0;
    while (from < sheet.size()) {
        const qsizetype open = sheet.indexOf(QLatin1Char('{'), from);
        // No further block: the rest, such as the line breaks at the end of a sheet, is copied
        // without marks.
        if (open < 0) {
            out += QStringView(sheet).mid(from);
            break;
        }
        // The generated declarations hold no braces: a block ends at the first closing one.
        const qsizetype close = sheet.indexOf(QLatin1Char('}'), open);
        // Without a closing brace the rest of the sheet counts as the block. Either way the
        // position ends up past the opening brace, so the loop moves forward each time.
        const qsizetype block_end = close < 0 ? sheet.size() : close + 1;
        out += scope_selectors(QStringView(sheet).mid(from, open - from), mark);
        // Declarations are copied untouched; only the text before the brace is searched for
        // selectors.
        out += QStringView(sheet).mid(open, block_end - open);
        from = block_end;
    }
    return out;
}

// Puts the complete sheets of all themes into one string, each limited to its own mark. A widget
// matches the part for the theme it is marked with, and one without the mark matches none. The
// font family is fixed at this moment, so a later set_font_family() needs a new call.
QString get_app_qss(int base_font_pt)
{
    QString out;
    for (const QString& theme : theme_names())
        out += scope_to_theme(get_global_qss(theme, base_font_pt), theme);
    return out;
}

// Changes the `type` that the sheet's attribute selectors look at. `w` must not be null. On a
// button of a dialog box it also settles the matter for type_dialog_button(), which leaves a
// button with a type alone.
void set_style_type(QWidget* w, const QString& type)
{
    // Skips the costly polish when nothing changes. An unset property reads as an empty string, so
    // asking for an empty type on a fresh widget does nothing.
    if (w->property("type").toString() == type)
        return;
    w->setProperty("type", type);
    // The sheet's rule for the new type applies only after a new polish.
    w->style()->unpolish(w);
    // Runs the whole style chain for the widget again, including HouseStyle::polish(), which is
    // why the property has to be set before.
    w->style()->polish(w);
}
