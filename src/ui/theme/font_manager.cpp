#include "ui/theme/font_manager.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QSet>
#include <QSettings>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "platform/runtime_paths.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_marks.h"

namespace font_manager {
namespace {

const QString ORIGIN_BUNDLED = QStringLiteral("bundled");
const QString ORIGIN_SYSTEM = QStringLiteral("system");

struct State {
    QHash<QString, QString> available;  // choice key -> Qt family name
    QHash<QString, QString> origin;     // choice key -> "bundled" / "system"
    bool initialized = false;
    std::optional<QStringList> installed_override;
};

State& state()
{
    static State s;
    return s;
}

// A fresh object per use: the font choice belongs to this machine and user, whatever the
// data folder is.
QSettings settings() { return QSettings(QString::fromLatin1(APP_ORG), QString::fromLatin1(APP_ID)); }

int size_delta(const QString& step)
{
    if (step == SIZE_SMALL)
        return -1;
    if (step == SIZE_LARGE)
        return 2;
    return 0;
}

QString first_system_family() { return SYSTEM_FAMILY_CSS.section(QLatin1Char(','), 0, 0).trimmed(); }

void probe_system()
{
    State& s = state();
    const QStringList installed = s.installed_override ? *s.installed_override : QFontDatabase::families();
    const QString found = match_family(installed, SIYUAN_PROBE);
    if (!found.isEmpty()) {
        s.available.insert(FONT_SIYUAN, found);
        s.origin.insert(FONT_SIYUAN, ORIGIN_SYSTEM);
    }
}

void register_bundled()
{
    const QString path = bundled_font_path();
    if (!QFileInfo(path).isFile())
        return;
    const QString family = register_font_file(path);
    if (family.isEmpty())
        return;
    state().available.insert(FONT_SIYUAN, family);
    state().origin.insert(FONT_SIYUAN, ORIGIN_BUNDLED);
}

void apply_first_run_default()
{
    QSettings store = settings();
    if (store.contains(KEY_FONT))
        return;
    store.setValue(KEY_FONT, is_available(FONT_SIYUAN) ? FONT_SIYUAN : FONT_SYSTEM);
}

}  // namespace

QVariantMap FontOption::to_dict() const
{
    return {{QStringLiteral("key"), key},
            {QStringLiteral("label"), label},
            {QStringLiteral("hint"), hint},
            {QStringLiteral("available"), available}};
}

QString match_family(const QStringList& installed, const QStringList& probes)
{
    const QSet<QString> names(installed.begin(), installed.end());
    for (const QString& probe : probes) {
        if (names.contains(probe))
            return probe;
    }
    for (const QString& probe : probes) {
        const QString prefix = probe + QLatin1Char(' ');
        for (const QString& name : installed) {
            if (name.startsWith(prefix))
                return probe;
        }
    }
    return QString();
}

QString register_font_file(const QString& path)
{
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0)
        return QString();
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
        return QString();
    for (const QString& probe : SIYUAN_PROBE) {
        if (families.contains(probe))
            return probe;
    }
    return families.first();
}

QString bundled_font_path()
{
    return QDir(get_resource_base_dir()).filePath(QStringLiteral("resources/fonts/") + BUNDLED_FILE);
}

QHash<QString, QString> init_fonts()
{
    State& s = state();
    if (s.initialized)
        return s.available;
    // Probe first: once the program registered its own file it would look installed.
    probe_system();
    if (!s.available.contains(FONT_SIYUAN))
        register_bundled();
    apply_first_run_default();
    s.initialized = true;
    return s.available;
}

bool is_available(const QString& key)
{
    return key == FONT_SYSTEM || state().available.contains(key);
}

QString origin(const QString& key) { return state().origin.value(key); }

QString origin_label(const QString& key)
{
    const QString o = origin(key);
    if (o == ORIGIN_BUNDLED)
        return QStringLiteral("随软件提供");
    if (o == ORIGIN_SYSTEM)
        return QStringLiteral("系统已安装");
    return QString();
}

namespace {
// The system's own Chinese interface font, as the user's platform names it.
QString system_font_hint()
{
#ifdef Q_OS_WIN
    return QStringLiteral("微软雅黑（Windows 自带），任何机器都能用");
#else
    return QStringLiteral("系统自带的中文字体，任何机器都能用");
#endif
}
}  // namespace

QList<FontOption> font_options()
{
    return {
        {FONT_SYSTEM, QStringLiteral("跟随系统"), system_font_hint(), true},
        {FONT_SIYUAN, QStringLiteral("思源黑体"), QStringLiteral("随软件提供，字形端正，金额数字清晰"),
         is_available(FONT_SIYUAN)},
    };
}

QString load_choice()
{
    const QVariant value = settings().value(KEY_FONT, DEFAULT_FONT);
    QString choice = value.typeId() == QMetaType::QString ? value.toString() : DEFAULT_FONT;
    if (choice != FONT_SYSTEM && choice != FONT_SIYUAN)
        choice = DEFAULT_FONT;
    return is_available(choice) ? choice : FONT_SYSTEM;
}

void save_choice(const QString& key)
{
    if (key == FONT_SYSTEM || key == FONT_SIYUAN)
        settings().setValue(KEY_FONT, key);
}

QString load_size()
{
    const QString value = settings().value(KEY_SIZE, DEFAULT_SIZE).toString();
    if (value == SIZE_SMALL || value == SIZE_NORMAL || value == SIZE_LARGE)
        return value;
    return SIZE_NORMAL;
}

int font_pt(double base_pt)
{
    const int whole = static_cast<int>(std::trunc(base_pt));
    return std::max(MIN_POINT_SIZE, whole + size_delta(load_size()));
}

QString family_name(const QString& key)
{
    const QString k = key.isEmpty() ? load_choice() : key;
    if (k == FONT_SYSTEM)
        return first_system_family();
    return state().available.value(k, first_system_family());
}

QString css_family(const QString& key)
{
    const QString k = key.isEmpty() ? load_choice() : key;
    if (k == FONT_SYSTEM || !is_available(k))
        return SYSTEM_FAMILY_CSS;
    return QStringLiteral("\"%1\", %2").arg(family_name(k), SYSTEM_FAMILY_CSS);
}

int apply(QApplication* app, const QString& theme, int base_pt)
{
    set_font_family(css_family(load_choice()));
    const int pt = font_pt(base_pt);
    const QString sheet = get_app_qss(pt);
    theme_marks::install(app);
    if (app->styleSheet() == sheet) {
        // Only the theme changes: the sheet holds every theme's rules, the widgets change marks.
        theme_marks::set_theme(theme, true);
    } else {
        // The marks first: the new sheet restyles every widget, reading its mark.
        theme_marks::set_theme(theme, false);
        // A sheet changed in place repolishes every widget once for each styled widget above it
        // (seconds for a window of built pages); one set afresh polishes each widget once or twice.
        // A change of theme alone keeps the sheet (above); a new font or size comes here.
        // Qt keeps what it knows of the styled widgets in one table that lives while any style
        // sheet does, and watches each widget's end from it. A widget being built while the
        // sheet is swapped (the main window applies the theme inside its constructor) is flagged
        // as styled under the old table and skipped by the swap; with no sheet at all for a
        // moment the old table goes, the widget lands in the new one unwatched and stays there
        // once closed, to be read at the next sheet (a crash). So the styled flags of the widgets
        // not yet polished are cleared after the swap: their first polish flags and watches them
        // under the table in force.
        if (!app->styleSheet().isEmpty())
            app->setStyleSheet(QString());
        app->setStyleSheet(sheet);
        for (QWidget* w : QApplication::allWidgets())
            if (!w->testAttribute(Qt::WA_WState_Polished) && w->styleSheet().isEmpty())
                w->setAttribute(Qt::WA_StyleSheet, false);
    }
    QFont font(family_name(load_choice()), pt);
    font.setStyleHint(QFont::SansSerif);
    QApplication::setFont(font);
    return pt;
}

namespace detail {
void reset_for_tests(std::optional<QStringList> installed_families)
{
    State& s = state();
    s.available.clear();
    s.origin.clear();
    s.initialized = false;
    s.installed_override = std::move(installed_families);
}
}  // namespace detail

}  // namespace font_manager
