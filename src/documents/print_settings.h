#pragma once
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>
#include <utility>

// The print preferences of this machine: printer, paper, copies, margin and whether printing
// skips the system print dialog. They live in the per-machine store (app_settings: "app.ini" in
// the data folder while VNK_HOME is set) under the group "print". Every call reads or writes the
// store afresh, so a saved change applies to the next print.
//
//   const QVariantMap prefs = print_settings::load();   // all five keys, checked and limited
//   print_settings::save({{"copies", 2}});              // only the keys given
namespace print_settings {

inline const QString SECTION = QStringLiteral("print");

// The keys in the order load() reads and save() writes them, with their defaults; the type of
// a default is the type load() gives that key: printer "" (the system's default printer),
// page_size "a5", copies 1 (1..99), margin_mm 0.0 (0..30; 0 keeps the printer's own margins),
// skip_dialog false.
inline const QList<std::pair<QString, QVariant>> DEFAULTS = {
    {QStringLiteral("printer"), QString()},
    {QStringLiteral("page_size"), QStringLiteral("a5")},
    {QStringLiteral("copies"), 1},
    {QStringLiteral("margin_mm"), 0.0},
    {QStringLiteral("skip_dialog"), false},
};
QVariant default_of(const QString& key);

// The paper choices (key, label) in the order the dialog lists them.
inline const QList<std::pair<QString, QString>> PAGE_SIZES = {
    {QStringLiteral("a5"), QStringLiteral("A5（单据默认）")},
    {QStringLiteral("a4"), QStringLiteral("A4")},
    {QStringLiteral("auto"), QStringLiteral("跟随打印机默认")},
};

// Copies as a whole number the way the preferences read it: an integer as it is, a fractional
// number cut toward zero, a flag as 0 or 1, a text only when it spells a whole number (blanks
// around allowed; a number too large for the machine reads as ±LLONG_MAX); nullopt otherwise.
std::optional<qint64> whole_number(const QVariant& value);

// All five preferences. A key not stored, or a copies or margin value that is no number, takes
// its default; an unknown paper key becomes "a5"; copies are limited to 1..99 and the margin to
// 0..30 (NaN: 0). Raises what app_settings raises (a data folder that cannot be resolved).
QVariantMap load();
// Stores each of the five keys that `values` holds, unchecked, and flushes the store; other keys
// stay as stored.
void save(const QVariantMap& values);
// One line naming printer, paper and copies, and the margin and the skipped dialog where they
// differ from the defaults: "系统默认打印机 · A5 · 1 份". An empty or missing mapping describes
// the stored preferences.
QString describe(const std::optional<QVariantMap>& values = std::nullopt);

}  // namespace print_settings
