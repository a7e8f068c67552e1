#pragma once
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class QApplication;

// The interface font: the user's choice between following the system fonts and Source Han
// Sans / Noto Sans (an installed copy, else the program's own font file, registered where it
// lies), plus an optional size step. apply() is the one place that sets the style sheet's
// font family, the style sheet and the application font together.
namespace font_manager {

inline const QString FONT_SYSTEM = QStringLiteral("system");
inline const QString FONT_SIYUAN = QStringLiteral("siyuan");
inline const QString DEFAULT_FONT = FONT_SYSTEM;
inline const QString SIZE_SMALL = QStringLiteral("small");
inline const QString SIZE_NORMAL = QStringLiteral("normal");
inline const QString SIZE_LARGE = QStringLiteral("large");
inline const QString DEFAULT_SIZE = SIZE_NORMAL;
inline constexpr int MIN_POINT_SIZE = 8;
inline const QString SYSTEM_FAMILY_CSS = QStringLiteral(
    "PingFang SC, Hiragino Sans GB, Noto Sans CJK SC, Microsoft YaHei, Segoe UI, Arial, sans-serif");
// The program's own font file: Debian ships Noto Sans CJK as one collection of all its faces.
inline const QString BUNDLED_FILE = QStringLiteral("NotoSansCJK-Regular.ttc");
// Installed family names that realise the "siyuan" choice, in order of preference.
inline const QStringList SIYUAN_PROBE{QStringLiteral("Noto Sans SC"), QStringLiteral("Source Han Sans SC"),
                                      QStringLiteral("Source Han Sans CN"), QStringLiteral("思源黑体"),
                                      QStringLiteral("Noto Sans CJK SC")};
inline const QString KEY_FONT = QStringLiteral("ui_font");
inline const QString KEY_SIZE = QStringLiteral("ui_font_size");

struct FontOption {
    QString key;
    QString label;
    QString hint;
    bool available = false;

    QVariantMap to_dict() const;
};

// First call: looks for an installed family, registers the program's font file when none is
// installed, stores the first-run default choice. Returns choice key -> family name.
QHash<QString, QString> init_fonts();
// Sets the sheet's family, the application's style sheet (every theme's rules, theme_marks.h),
// `theme` as the theme in force and the application font from the stored choice; returns the
// point size in effect. When only the theme changes, the sheet stays and the widgets restyle one
// by one.
int apply(QApplication* app, const QString& theme, int base_pt);

QList<FontOption> font_options();
bool is_available(const QString& key);
// "bundled", "system" or "".
QString origin(const QString& key);
// "随软件提供", "系统已安装" or "".
QString origin_label(const QString& key);
QString load_choice();
void save_choice(const QString& key);
QString load_size();
// The base size (fraction cut off) plus the stored size step, never below 8.
int font_pt(double base_pt);
// One family name for the application font; never empty. An empty key reads the stored choice.
QString family_name(const QString& key = QString());
// The style-sheet font-family value: the chosen family quoted, then the system chain.
QString css_family(const QString& key = QString());
QString bundled_font_path();

// The installed name among `installed` that a probe names: exact names first, then a probe
// followed by a blank ("Noto Sans SC Bold" counts for "Noto Sans SC"). Returns the probe.
QString match_family(const QStringList& installed, const QStringList& probes);
// Registers a font file with the application; the family it provides (preferring a probe
// family, so a collection yields its Simplified Chinese face), or "".
QString register_font_file(const QString& path);

namespace detail {
// Forget what init_fonts() found, and optionally pretend these families are installed.
void reset_for_tests(std::optional<QStringList> installed_families = std::nullopt);
}  // namespace detail

}  // namespace font_manager
