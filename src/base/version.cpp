/*
 * Keeps the process's current version behind a mutex, so any thread may read or replace it, and
 * converts versions between text and three integers.
 */
#include "base/version.h"

#include <QMutex>
#include <QStringList>
#include <stdexcept>

namespace {
QMutex g_mutex;
// Setting an empty text brings VERSION back.
QString g_current;   // empty: VERSION

int read_part(const QString& part)
{
    bool ok = false;
    const QString t = part.trimmed();
    const int value = t.toInt(&ok, 10);
    if (!ok)
        throw std::invalid_argument("invalid literal for int() with base 10: '" + part.toStdString() + "'");
    return value;
}
}  // namespace

QString get_version()
{
    QMutexLocker lock(&g_mutex);
    return g_current.isEmpty() ? QString::fromUtf8(VERSION) : g_current;
}

void set_current_version(const QString& version)
{
    QMutexLocker lock(&g_mutex);
    g_current = version;
}

std::array<int, 3> parse_version(const QString& version)
{
    const QStringList parts = version.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 3)
        throw std::invalid_argument((QStringLiteral("版本号格式错误: ") + version).toStdString());
    // Parts are read left to right, so the first bad one is reported: "1.x.y" names 'x', and
    // "1..3" fails on its empty middle part.
    return {read_part(parts[0]), read_part(parts[1]), read_part(parts[2])};
}

QString format_version(int major, int minor, int patch)
{
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
}
