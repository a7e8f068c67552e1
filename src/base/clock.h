#pragma once
#include <QDate>
#include <QDateTime>

// The one source of "now" and "today" (local time). Tests fix it with set_clock_for_tests.
QDateTime clock_now();
QDate clock_today();
// Fixes the clock at `when` (local); an invalid QDateTime returns to the real clock.
void set_clock_for_tests(const QDateTime& when);
