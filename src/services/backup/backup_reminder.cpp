#include "services/backup/backup_reminder.h"

#include <QSettings>
#include <limits>

#include "base/clock.h"
#include "settings/app_settings.h"

namespace backup_reminder {
namespace {

QString today_text() { return clock_today().toString(Qt::ISODate); }

// A stored date that is not exactly today (absent, earlier, or later after the clock was set
// back) starts a new day. The caller flushes.
void _reset_if_new_day(QSettings& settings, const QString& today)
{
    if (settings.value(KEY_DATE).toString() == today)
        return;
    settings.setValue(KEY_DATE, today);
    settings.setValue(KEY_COUNT, 0);
    settings.setValue(KEY_PROMPTED, false);
}

// The INI form of the store reads everything back as text ("true", "3").
bool stored_flag(const QVariant& value)
{
    const QString text = value.toString().trimmed().toLower();
    return text == QLatin1String("true") || text == QLatin1String("1");
}

}  // namespace

int record_change()
{
    const auto settings = app_settings();
    _reset_if_new_day(*settings, today_text());
    const QString stored = settings->value(KEY_COUNT).toString().trimmed();
    int count = 1;
    if (!stored.isEmpty()) {
        bool ok = false;
        const int before = stored.toInt(&ok);
        count = ok && before >= 0 && before < std::numeric_limits<int>::max() ? before + 1 : 1;
    }
    settings->setValue(KEY_COUNT, count);
    settings->sync();
    return count;
}

bool should_prompt(int count)
{
    if (count < BACKUP_NUDGE_THRESHOLD)
        return false;
    const auto settings = app_settings();
    _reset_if_new_day(*settings, today_text());
    if (stored_flag(settings->value(KEY_PROMPTED))) {
        settings->sync();
        return false;
    }
    settings->setValue(KEY_PROMPTED, true);
    settings->sync();
    return true;
}

}  // namespace backup_reminder
