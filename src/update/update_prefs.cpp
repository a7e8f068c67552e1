/*
 * Keeps the automatic-check preferences and decides when to check and what to show. Each read or
 * write opens its own handle through store(), so no settings object is held between calls or
 * shared by threads. should_auto_check, needs_badge and needs_toast work only on the values passed
 * in; the caller reads the stored ones first.
 */
#include "update/update_prefs.h"

#include <QDateTime>
#include <QSettings>
#include <cmath>
#include <memory>

#include "base/clock.h"
#include "settings/app_settings.h"
#include "text/text_util.h"

namespace update {

namespace {

// A fresh handle on the store, or none when it cannot be had.
std::unique_ptr<QSettings> store()
{
    try {
        return app_settings();
    } catch (...) {
        return nullptr;
    }
}

// The fallback stands in only for a missing key or a failed read; a stored empty text comes back
// empty, which last_check_at therefore tests for itself.
QString read_str(const char* key, const QString& fallback = {})
{
    try {
        const auto s = store();
        if (!s)
            return fallback;
        const QVariant v = s->value(QLatin1String(key));
        if (!v.isValid())
            return fallback;
        return strip_ws(v.toString());
    } catch (...) {
        return fallback;
    }
}

void write(const char* key, const QVariant& value)
{
    try {
        const auto s = store();
        if (!s)
            return;
        s->setValue(QLatin1String(key), value);
        s->sync();
    } catch (...) {
    }
}

// The latest local time the platform converts (end of year 9999); later times count as unreadable.
constexpr double MAX_LOCAL_SECONDS = 253402300799.0;

}  // namespace

bool _as_bool(const QVariant& value, bool fallback)
{
    if (!value.isValid() || value.isNull())
        return fallback;
    // Some settings formats hand a stored bool back as text, which is why "true" is understood
    // below as well.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    const QString text = value.toString();
    // Tested before trimming: "" gives the fallback, but "  " is trimmed to nothing and gives
    // false.
    if (text.isEmpty())
        return fallback;
    const QString word = strip_ws(text).toLower();
    return word == QLatin1String("1") || word == QLatin1String("true") || word == QLatin1String("yes")
           || word == QLatin1String("on");
}

bool auto_check_enabled()
{
    try {
        const auto s = store();
        if (!s)
            return true;
        return _as_bool(s->value(QLatin1String(KEY_AUTO), true), true);
    } catch (...) {
        return true;
    }
}

void set_auto_check_enabled(bool enabled) { write(KEY_AUTO, enabled); }

double last_check_at()
{
    const QString text = read_str(KEY_LAST, QStringLiteral("0"));
    if (text.isEmpty())
        return 0;
    bool ok = false;
    const double value = text.toDouble(&ok);
    // A stored "nan" or "inf" would close the gate for ever.
    return ok && std::isfinite(value) ? value : 0;
}

void set_last_check_at(std::optional<double> timestamp)
{
    const double t = timestamp.value_or(now_seconds());
    // A time that is not finite is dropped and the earlier record stays.
    if (!std::isfinite(t))
        return;
    write(KEY_LAST, QString::number(static_cast<qint64>(round_half_even(t))));
}

QString notified_version() { return read_str(KEY_NOTIFIED); }
void set_notified_version(const QString& version) { write(KEY_NOTIFIED, strip_ws(version)); }
QString skip_version() { return read_str(KEY_SKIP); }
void set_skip_version(const QString& version) { write(KEY_SKIP, strip_ws(version)); }

double now_seconds() { return double(clock_now().toMSecsSinceEpoch()) / 1000.0; }

bool should_auto_check(double last_at, double now, double interval_hours)
{
    if (last_at <= 0)
        return true;
    if (now < last_at)
        return true;   // the clock went back: one check too many beats never checking again
    // With the default 24 hours the gate opens at exactly 86400 seconds.
    return now - last_at >= interval_hours * 3600.0;
}

bool needs_badge(const std::optional<UpdateInfo>& info, const QString& skipped)
{
    // The version comparison comes before the skip test, so an unreadable version throws even when
    // it equals the skipped text.
    return info && info->has_update() && info->latest != strip_ws(skipped);
}

bool needs_toast(const std::optional<UpdateInfo>& info, const QString& notified, const QString& skipped)
{
    return needs_badge(info, skipped) && info->latest != strip_ws(notified);
}

QString format_last_check(double timestamp, std::optional<double> now_opt)
{
    const double now = now_opt.value_or(now_seconds());
    if (timestamp == 0 || !std::isfinite(timestamp) || timestamp < 0 || timestamp > MAX_LOCAL_SECONDS)
        return QStringLiteral("从未检查");
    // Floored to whole milliseconds, so rounding cannot push a time into the next minute or day.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(timestamp * 1000.0)));
    const QDateTime at_now = std::isfinite(now) && std::fabs(now) <= MAX_LOCAL_SECONDS
                                 ? QDateTime::fromMSecsSinceEpoch(qint64(std::floor(now * 1000.0)))
                                 : QDateTime();
    if (!when.isValid())
        return QStringLiteral("从未检查");
    // Compares local calendar days, not elapsed time: 23:40 seen at 00:10 is no longer today.
    if (at_now.isValid() && when.date() == at_now.date())
        return QStringLiteral("今天 ") + when.toString(QStringLiteral("HH:mm"));
    const double days = (now - timestamp) / 86400.0;
    // A time in the future or a week old or more falls through to the full date.
    if (days >= 0 && days < 7) {
        const int whole = int(days);
        if (whole >= 1)
            return QString::number(whole) + QStringLiteral(" 天前");
        // Less than 24 hours ago but on another date: 23:40 seen at 09:12 is about 0.4 days. After
        // 25 hours the wording is already "1 天前".
        return QStringLiteral("昨天 ") + when.toString(QStringLiteral("HH:mm"));
    }
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

}  // namespace update
