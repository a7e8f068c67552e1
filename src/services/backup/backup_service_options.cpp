// Backup options, the backup folder, sizes, the records of the backup service and its folders.
#include <QDir>
#include <QSet>
#include <algorithm>

#include "base/clock.h"
#include "database/store/sqlite_manager.h"
#include "platform/runtime_paths.h"
#include "products/image_utils.h"
#include "services/backup/backup_service.h"
#include "services/backup/backup_service_p.h"
#include "settings/settings_ini.h"
#include "text/text_util.h"

using namespace backup_detail;

namespace backup_detail {

// Digits are folded in from the left until the value passes 10^15; later digits are still checked
// but no longer added, so the multiplication cannot overflow. "12345678901234567890" gives
// 1234567890123456, and "12x" gives nullopt however long the text is.
std::optional<qint64> parse_int_text(const QString& text)
{
    const std::u32string s = to_u32(strip_ws(text));
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == U'+' || s[i] == U'-'))
        negative = s[i++] == U'-';
    // Blank text and a lone sign end here, since neither holds a digit.
    if (i >= s.size())
        return std::nullopt;
    qint64 v = 0;
    for (; i < s.size(); ++i) {
        const int d = digit_value(s[i]);
        if (d < 0)
            return std::nullopt;
        v = v > 1000000000000000LL ? v : v * 10 + d;
    }
    return negative ? -v : v;
}

}  // namespace backup_detail

// ---- names, options and sizes -----------------------------------------------------------------

namespace {

// A `count` of 0 passes, so callers that need at least one digit must check the length themselves.
bool all_digits(const std::u32string& s, size_t from, size_t count)
{
    // Must precede the loop, which indexes without a bounds check.
    if (s.size() < from + count)
        return false;
    for (size_t i = from; i < from + count; ++i)
        if (!is_decimal_digit(s[i]))
            return false;
    return true;
}

// "yyyyMMdd_HHmmss" at the start of the name.
bool has_stamp_prefix(const std::u32string& s) { return all_digits(s, 0, 8) && s.size() > 8 && s[8] == U'_' && all_digits(s, 9, 6); }

// Only the four words below switch an option off, whatever their case or the blanks around them.
// Other text, such as "maybe", counts as on.
bool flag_of(const QVariant& stored)
{
    const QString v = strip_ws(value_text(stored)).toLower();
    return !(v == QLatin1String("0") || v == QLatin1String("false") || v == QLatin1String("no") || v == QLatin1String("off"));
}

}  // namespace

// Accepts a bare stamp or a stamp with a numeric suffix: "20240131_093000" and
// "20240131_093000_2". Only the shape is tested, not the calendar, so "99999999_999999" passes
// too.
bool is_snapshot_dir_name(const QString& name)
{
    const std::u32string s = to_u32(name);
    if (!has_stamp_prefix(s))
        return false;
    if (s.size() == 15)
        return true;
    // The length must exceed 16 because all_digits() accepts zero digits: without that test
    // "20240131_093000_" would pass.
    return s.size() > 16 && s[15] == U'_' && all_digits(s, 16, s.size() - 16);
}

QVariantMap BackupOptions::to_dict() const
{
    return {{QStringLiteral("dir"), dir},
            {QStringLiteral("enabled"), enabled},
            {QStringLiteral("keep"), keep},
            {QStringLiteral("include_output"), include_output},
            {QStringLiteral("include_images"), include_images}};
}

// Reads the settings file anew at each call, so a change on disk is seen by the next one. A value
// that is found comes back as text, whereas the fallback keeps its own type; callers must cope
// with both.
QVariant _read_setting(const QString& section, const QString& key, const QVariant& fallback)
{
    try {
        const QString file = settings_file_of(ensure_writable_layout());
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return fallback;
        const QByteArray bytes = f.readAll();
        // readAll() returns whatever it got before a failure, so this test keeps a half-read file
        // from being parsed as a complete one.
        if (f.error() != QFileDevice::NoError)
            return fallback;
        const std::optional<QString> value = SettingsIni::parse_utf8(bytes).get(section, key);
        return value ? QVariant(*value) : fallback;
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "读取设置 [%s] %s 失败：%s", qUtf8Printable(section), qUtf8Printable(key), e.what());
        return fallback;
    }
}

BackupOptions _backup_settings()
{
    const QString section = QString::fromLatin1(BACKUP_SECTION);
    BackupOptions o;
    const QVariant keep = _read_setting(section, QStringLiteral("keep"), BACKUP_KEEP_DEFAULT);
    // The default arrives as an int, a stored value as text; only the text needs parsing.
    const std::optional<qint64> n = keep.typeId() == QMetaType::Int ? std::optional<qint64>(keep.toInt())
                                                                     : parse_int_text(keep.toString());
    // Clamped while still 64 bits wide, because a parsed value may exceed an int. A stored "0" or
    // "-5" becomes 1, and text that is no number gives the default.
    o.keep = static_cast<int>(std::clamp<qint64>(n.value_or(BACKUP_KEEP_DEFAULT), 1, BACKUP_KEEP_MAX));
    o.dir = strip_ws(value_text(_read_setting(section, QStringLiteral("dir"), QString())));
    const QString one = QStringLiteral("1");
    o.enabled = flag_of(_read_setting(section, QStringLiteral("enabled"), one));
    o.include_output = flag_of(_read_setting(section, QStringLiteral("include_output"), one));
    o.include_images = flag_of(_read_setting(section, QStringLiteral("include_images"), one));
    return o;
}

// An explicit folder wins over the configured one, which wins over the default; an empty argument
// counts as not given.
QString resolve_backup_dir(const std::optional<QString>& backup_dir)
{
    QString dir = backup_dir.value_or(QString());
    if (dir.isEmpty())
        dir = _backup_settings().dir;
    if (dir.isEmpty())
        return default_backup_dir();
    // Must come before the check below: leaves_data_folder() is also true for absolute paths,
    // which are allowed here.
    if (QDir::isAbsolutePath(dir))
        return dir;
    // A relative folder belongs to the data folder, never to whatever the working folder is, and
    // never climbs out of it.
    if (leaves_data_folder(dir)) {
        qCWarning(lc_backup, "备份目录 %s 不在数据目录内，改用默认备份目录", qUtf8Printable(dir));
        return default_backup_dir();
    }
    return QDir::cleanPath(join(ensure_writable_layout(), dir));
}

// Adds up file sizes, counting files that share one inode once: a 10 MB image hard-linked into
// five snapshots adds 10 MB, not 50. A path that is no folder gives 0, and after an exception the
// sum reached so far is returned.
qint64 disk_usage(const QString& path)
{
    qint64 total = 0;
    try {
        QSet<QPair<quint64, quint64>> seen;
        if (lstat_of(path).is_dir || stat_of(path).is_dir)
            walk_tree(path, [](const QString&) { return true; },
                      [&](const QString&, const DirEntry& e, const FileStat& l) {
                          // A link counts with the size of its target; broken links and links to
                          // folders are dropped by the next test.
                          const FileStat s = l.is_link ? stat_of(e.path) : l;
                          if (!s.exists || s.is_dir || seen.contains({s.device, s.inode}))
                              return;
                          seen.insert({s.device, s.inode});
                          total += s.size;
                      });
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "统计备份占用失败：%s", e.what());
    }
    return total;
}

// Divides by 1024 until the number fits its unit, stopping at GB: 1536 gives "1.5 KB", and 5 TB
// stays "5120.0 GB". Plain bytes get no decimals.
QString human_size(double num)
{
    static const char* const units[] = {"B", "KB", "MB", "GB"};
    double n = num;
    for (int i = 0;; ++i) {
        if (n < 1024 || i == 3) {
            return fixed_text(n, i == 0 ? 0 : 1) + u' ' + QLatin1String(units[i]);
        }
        n /= 1024;
    }
}

// "20240131_093000" becomes "2024-01-31 09:30:00". A suffix such as "_2" is dropped, so two such
// folders can show the same text; a name without a stamp is returned unchanged.
QString _dir_stamp_to_text(const QString& name)
{
    const std::u32string s = to_u32(name);
    if (!has_stamp_prefix(s))
        return name;
    auto part = [&](size_t from, size_t n) { return from_u32(s.substr(from, n)); };
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(part(0, 4), part(4, 2), part(6, 2), part(9, 2), part(11, 2), part(13, 2));
}

// The fixed-width form makes text order equal time order and satisfies is_snapshot_dir_name(). Two
// calls within one second give the same stamp.
QString _stamp_now() { return clock_now().toString(QStringLiteral("yyyyMMdd_HHmmss")); }

// ---- records ----------------------------------------------------------------------------------

QVariantMap SnapshotItem::to_dict() const
{
    return {{QStringLiteral("kind"), kind},
            {QStringLiteral("path"), path},
            {QStringLiteral("created_at"), created_at},
            {QStringLiteral("sort_key"), sort_key},
            {QStringLiteral("has_db"), has_db},
            {QStringLiteral("customers"), customers},
            {QStringLiteral("products"), products},
            {QStringLiteral("config"), config},
            {QStringLiteral("seals"), seals},
            {QStringLiteral("templates"), templates},
            {QStringLiteral("images"), images},
            {QStringLiteral("outputs"), outputs},
            {QStringLiteral("link_mode"), link_mode},
            {QStringLiteral("size"), size},
            {QStringLiteral("summary"), summary}};
}

// The keys must stay those of to_dict(). A missing key gives an empty, zero or false value, except
// for `kind` and `link_mode`.
SnapshotItem SnapshotItem::from_dict(const QVariantMap& d)
{
    SnapshotItem it;
    // Passing the member as the fallback keeps the record's initial value when the key is missing.
    it.kind = d.value(QStringLiteral("kind"), it.kind).toString();
    it.path = d.value(QStringLiteral("path")).toString();
    it.created_at = d.value(QStringLiteral("created_at")).toString();
    it.sort_key = d.value(QStringLiteral("sort_key")).toString();
    it.has_db = d.value(QStringLiteral("has_db")).toBool();
    // The two counts stay variants, so an unset count remains distinct from 0.
    it.customers = d.value(QStringLiteral("customers"));
    it.products = d.value(QStringLiteral("products"));
    it.config = d.value(QStringLiteral("config")).toStringList();
    it.seals = d.value(QStringLiteral("seals")).toLongLong();
    it.templates = d.value(QStringLiteral("templates")).toLongLong();
    it.images = d.value(QStringLiteral("images")).toLongLong();
    it.outputs = d.value(QStringLiteral("outputs")).toLongLong();
    it.link_mode = d.value(QStringLiteral("link_mode"), it.link_mode).toString();
    it.size = d.value(QStringLiteral("size")).toLongLong();
    it.summary = d.value(QStringLiteral("summary")).toString();
    return it;
}

QVariantMap RestoreResult::to_dict() const
{
    return {{QStringLiteral("db"), db},
            {QStringLiteral("config"), config},
            {QStringLiteral("seals_added"), seals_added},
            {QStringLiteral("seals_updated"), seals_updated},
            {QStringLiteral("templates_added"), templates_added},
            {QStringLiteral("templates_updated"), templates_updated},
            {QStringLiteral("logos_added"), logos_added},
            {QStringLiteral("logos_updated"), logos_updated},
            {QStringLiteral("images_added"), images_added},
            {QStringLiteral("outputs_added"), outputs_added}};
}

// ---- the service's folders -----------------------------------------------------------------------

namespace {

QString data_path(const QString& base, std::initializer_list<const char*> parts)
{
    QString p = base;
    for (const char* part : parts)
        p = join(p, QString::fromUtf8(part));
    return p;
}

}  // namespace

// Several paths are built from `base`, so the class must declare it before them: members are
// initialised in declaration order, not in the order listed here.
BackupService::BackupService()
    : base(ensure_writable_layout()),
      db_file(data_path(base, {"data", DB_FILE_NAME})),
      config_dir(data_path(base, {"config"})),
      templates_dir(data_path(base, {"templates"})),
      seals_dir(get_seals_dir()),
      logos_dir(get_logos_dir()),
      images_dir(image_utils::product_image_dir(base))
{
}

// Looked up at each call, unlike the folders set in the constructor, so a changed setting takes
// effect on a living service.
QString BackupService::output_dir() const
{
    return output_dir_from(base, value_text(_read_setting(QStringLiteral("General"), QStringLiteral("output_dir"),
                                                          QStringLiteral("output"))));
}

// SQLite's companions of a database in WAL mode. The "-wal" file can hold committed changes not
// yet in the main file, so it belongs to that one database state. These are names only; either
// file may be absent.
QStringList BackupService::_sidecars() const { return {db_file + QStringLiteral("-wal"), db_file + QStringLiteral("-shm")}; }
