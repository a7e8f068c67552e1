#pragma once
// The automatic-check preferences ("update/..." in app_settings) and the decisions taken from
// them: whether a check is due, whether a result earns the status-bar badge or the one-time
// toast, and the wording of the last check time.
//
// Fail-soft throughout: a store that cannot be had or read gives the defaults (switch on, never
// checked, nothing announced or skipped) and a write that fails is dropped. Every writer flushes
// before it returns. Versions are compared here as trimmed texts, never by version order:
// ignoring 2.0.28 hides 2.0.28 alone.

#include <QString>
#include <QVariant>
#include <optional>

#include "update/update_check.h"

namespace update {

inline constexpr const char KEY_AUTO[] = "update/auto_check";
inline constexpr const char KEY_LAST[] = "update/last_check";
inline constexpr const char KEY_NOTIFIED[] = "update/notified_version";
inline constexpr const char KEY_SKIP[] = "update/skip_version";
inline constexpr int AUTO_CHECK_INTERVAL_HOURS = 24;

// Absent, null or exactly "" → `fallback`; a bool itself; any other value true exactly when its
// text, trimmed and in lower case, is "1", "true", "yes" or "on".
bool _as_bool(const QVariant& value, bool fallback = true);

bool auto_check_enabled();
void set_auto_check_enabled(bool enabled);
// Seconds since the epoch; 0 when never recorded or unreadable.
double last_check_at();
// Stores `timestamp` (default: now, from the program clock) rounded half-to-even to whole seconds.
void set_last_check_at(std::optional<double> timestamp = std::nullopt);
QString notified_version();
void set_notified_version(const QString& version);
QString skip_version();
void set_skip_version(const QString& version);

// The current time in seconds since the epoch, from the program clock.
double now_seconds();
// Due when nothing was recorded, when the clock went back before the record, or when at least
// `interval_hours` have passed.
bool should_auto_check(double last_at, double now, double interval_hours = AUTO_CHECK_INTERVAL_HOURS);
// A newer version that is not the skipped one. Raises UpdateError for a version without digits.
bool needs_badge(const std::optional<UpdateInfo>& info, const QString& skipped = {});
// needs_badge, and not yet announced.
bool needs_toast(const std::optional<UpdateInfo>& info, const QString& notified = {}, const QString& skipped = {});
// "从未检查", "今天 09:12", "昨天 23:40", "3 天前" or "2026-11-02 09:12" (local time);
// `now` defaults to the program clock.
QString format_last_check(double timestamp, std::optional<double> now = std::nullopt);

}  // namespace update
