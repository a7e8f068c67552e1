// Backup options, sizes, snapshot creation, retention and listing.
#include "services/backup_service.h"
#include "utils/products/image_utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QStringDecoder>
#include <QScopeGuard>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <exception>
#include <functional>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "database/sqlite_db.h"
#include "database/sqlite_manager.h"
#include "services/backup_service_p.h"
#include "utils/clock.h"
#include "utils/settings/config_manager.h"
#include "utils/platform/file_layer.h"
#include "utils/prompt.h"
#include "utils/platform/runtime_paths.h"
#include "utils/settings/settings_ini.h"
#include "utils/text/text_util.h"
#include "utils/version.h"
#include "utils/work_apart.h"

Q_LOGGING_CATEGORY(lc_backup, "src.services.backup_service")

using namespace backup_detail;

namespace backup_detail {

std::mutex& service_mutex()
{
    static std::mutex m;
    return m;
}

QString join(const QString& dir, const QString& name)
{
    if (dir.isEmpty())
        return name;
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

QList<DirEntry> list_dir(const QString& dir)
{
    DIR* d = ::opendir(QFile::encodeName(dir).constData());
    if (!d)
        throw FileError(errno, QStringLiteral("list"), dir);
    QList<DirEntry> out;
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        const QString name = QFile::decodeName(e->d_name);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        out.append({name, join(dir, name)});
    }
    const int err = errno;
    ::closedir(d);
    if (err != 0)
        throw FileError(err, QStringLiteral("list"), dir);
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

void walk_tree(const QString& root, const std::function<bool(const QString& rel)>& enter,
               const std::function<void(const QString& rel, const DirEntry& entry, const FileStat& st)>& visit)
{
    QList<QString> queue{QString()};
    while (!queue.isEmpty()) {
        const QString rel = queue.takeFirst();
        if (!enter(rel))
            continue;
        QList<DirEntry> entries;
        try {
            entries = list_dir(rel.isEmpty() ? root : join(root, rel));
        } catch (const FileError&) {
            continue;
        }
        for (const DirEntry& e : std::as_const(entries)) {
            const FileStat st = lstat_of(e.path);
            if (st.is_dir)
                queue.append(rel.isEmpty() ? e.name : join(rel, e.name));
            else
                visit(rel, e, st);
        }
    }
}

void remove_tree(const QString& path)
{
    const FileStat st = lstat_of(path);
    if (!st.exists)
        return;
    if (!st.is_dir) {
        discard_file(path);
        return;
    }
    try {
        for (const DirEntry& e : list_dir(path))
            remove_tree(e.path);
    } catch (const FileError&) {
        // what cannot be listed stays
    }
    ::rmdir(QFile::encodeName(path).constData());
}

QString settings_file_of(const QString& base) { return join(join(base, QStringLiteral("config")), QStringLiteral("settings.ini")); }

QString output_dir_from(const QString& base, const QString& value)
{
    const QString v = value.isEmpty() ? QStringLiteral("output") : value;
    return QDir::isAbsolutePath(v) ? v : join(base, v);
}

bool leaves_data_folder(const QString& value)
{
    const QString v = strip_ws(value);
    if (v.isEmpty())
        return false;
    if (QDir::isAbsolutePath(v))
        return true;
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(v));
    return clean == QLatin1String("..") || clean.startsWith(QLatin1String("../"));
}

struct WritebackPump::State {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::unique_ptr<QThread> thread;
};

WritebackPump::WritebackPump(const QString& path, Scope scope) : state_(std::make_unique<State>())
{
#ifdef Q_OS_LINUX
    State* st = state_.get();
    st->thread.reset(QThread::create([st, scope, native = QFile::encodeName(path)] {
        int fd = -1;
        std::unique_lock lock(st->mutex);
        while (!st->stop) {
            if (fd < 0)
                fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0 && scope == Scope::File)
                ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            else if (fd >= 0)
                ::syncfs(fd);
            st->wake.wait_for(lock, std::chrono::milliseconds(scope == Scope::File ? 30 : 100));
        }
        if (fd >= 0)
            ::close(fd);
    }));
    st->thread->start();
#else
    Q_UNUSED(path);
    Q_UNUSED(scope);
#endif
}

WritebackPump::~WritebackPump()
{
    if (!state_->thread)
        return;
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->wake.notify_all();
    state_->thread->wait();
}

void use_check_cache(Connection& c)
{
    // A full check of a large shop reads its indexes at random; a cache as large as the
    // program's own connections use roughly halves the time. A quick check walks each page
    // once and is slower with a large cache, so it keeps the default.
    c.exec(QStringLiteral("PRAGMA cache_size=%1").arg(SQLiteManager::_memory_profile().cache_size));
}

QString run_check(Connection& c, bool quick, const QString& table)
{
    QStringList lines;
    try {
        const QString pragma = quick ? QStringLiteral("quick_check") : QStringLiteral("integrity_check");
        Statement st = c.prepare(QStringLiteral("PRAGMA %1(%2)").arg(pragma, table.isEmpty() ? QStringLiteral("5") : table));
        while (lines.size() < 5 && st.step())
            lines << st.text(0);
    } catch (const SqlError& e) {
        // A page too damaged to read ends the check with an error instead of a row.
        if (e.code() != SQLITE_CORRUPT && e.code() != SQLITE_NOTADB)
            throw;
        lines << e.message();
    }
    return lines.join(QStringLiteral("; "));
}

QString integrity_of(const QString& db_path, bool quick, bool read_only)
{
    if (!read_only && !lstat_of(db_path).is_file)
        throw SqlError(SQLITE_CANTOPEN, SQLITE_CANTOPEN, QStringLiteral("数据库文件不存在：%1").arg(db_path));
    Connection c = Connection::open(db_path, read_only ? Connection::Mode::ReadOnly : Connection::Mode::ReadWrite);
    if (!quick)
        use_check_cache(c);
    return run_check(c, quick);
}

}  // namespace backup_detail

// ---- names, options and sizes -----------------------------------------------------------------

namespace {

bool all_digits(const std::u32string& s, size_t from, size_t count)
{
    if (s.size() < from + count)
        return false;
    for (size_t i = from; i < from + count; ++i)
        if (!is_decimal_digit(s[i]))
            return false;
    return true;
}

// "yyyyMMdd_HHmmss" at the start of the name.
bool has_stamp_prefix(const std::u32string& s) { return all_digits(s, 0, 8) && s.size() > 8 && s[8] == U'_' && all_digits(s, 9, 6); }

// A decimal integer as Python's int() reads text: blanks around, an optional sign, digits.
// Saturates far beyond any count this module uses.
std::optional<qint64> parse_int_text(const QString& text)
{
    const std::u32string s = to_u32(strip_ws(text));
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == U'+' || s[i] == U'-'))
        negative = s[i++] == U'-';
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

bool flag_of(const QVariant& stored)
{
    const QString v = strip_ws(value_text(stored)).toLower();
    return !(v == QLatin1String("0") || v == QLatin1String("false") || v == QLatin1String("no") || v == QLatin1String("off"));
}

}  // namespace

bool is_snapshot_dir_name(const QString& name)
{
    const std::u32string s = to_u32(name);
    if (!has_stamp_prefix(s))
        return false;
    if (s.size() == 15)
        return true;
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

QVariant _read_setting(const QString& section, const QString& key, const QVariant& fallback)
{
    try {
        const QString file = settings_file_of(ensure_writable_layout());
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return fallback;
        const QByteArray bytes = f.readAll();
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
    const std::optional<qint64> n = keep.typeId() == QMetaType::Int ? std::optional<qint64>(keep.toInt())
                                                                     : parse_int_text(keep.toString());
    o.keep = static_cast<int>(std::clamp<qint64>(n.value_or(BACKUP_KEEP_DEFAULT), 1, BACKUP_KEEP_MAX));
    o.dir = strip_ws(value_text(_read_setting(section, QStringLiteral("dir"), QString())));
    const QString one = QStringLiteral("1");
    o.enabled = flag_of(_read_setting(section, QStringLiteral("enabled"), one));
    o.include_output = flag_of(_read_setting(section, QStringLiteral("include_output"), one));
    o.include_images = flag_of(_read_setting(section, QStringLiteral("include_images"), one));
    return o;
}

QString resolve_backup_dir(const std::optional<QString>& backup_dir)
{
    QString dir = backup_dir.value_or(QString());
    if (dir.isEmpty())
        dir = _backup_settings().dir;
    if (dir.isEmpty())
        return default_backup_dir();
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

qint64 disk_usage(const QString& path)
{
    qint64 total = 0;
    try {
        QSet<QPair<quint64, quint64>> seen;
        if (lstat_of(path).is_dir || stat_of(path).is_dir)
            walk_tree(path, [](const QString&) { return true; },
                      [&](const QString&, const DirEntry& e, const FileStat& l) {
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

QString _dir_stamp_to_text(const QString& name)
{
    const std::u32string s = to_u32(name);
    if (!has_stamp_prefix(s))
        return name;
    auto part = [&](size_t from, size_t n) { return from_u32(s.substr(from, n)); };
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(part(0, 4), part(4, 2), part(6, 2), part(9, 2), part(11, 2), part(13, 2));
}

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

SnapshotItem SnapshotItem::from_dict(const QVariantMap& d)
{
    SnapshotItem it;
    it.kind = d.value(QStringLiteral("kind"), it.kind).toString();
    it.path = d.value(QStringLiteral("path")).toString();
    it.created_at = d.value(QStringLiteral("created_at")).toString();
    it.sort_key = d.value(QStringLiteral("sort_key")).toString();
    it.has_db = d.value(QStringLiteral("has_db")).toBool();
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

// ---- the service ------------------------------------------------------------------------------

namespace backup_detail {

namespace {

QString json_quote(const QString& s)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : s) {
        switch (c.unicode()) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\b': out += QLatin1String("\\b"); break;
        case '\f': out += QLatin1String("\\f"); break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out + QLatin1Char('"');
}

QString json_list(const QStringList& items, const QString& indent)
{
    if (items.isEmpty())
        return QStringLiteral("[]");
    QStringList lines;
    for (const QString& item : items)
        lines << indent + QStringLiteral("  ") + json_quote(item);
    return QStringLiteral("[\n") + lines.join(QStringLiteral(",\n")) + QLatin1Char('\n') + indent + QLatin1Char(']');
}

QString json_count(const std::optional<qint64>& v) { return v ? QString::number(*v) : QStringLiteral("null"); }

QJsonObject read_json_object(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

}  // namespace

QString Manifest::to_json() const
{
    const QString in = QStringLiteral("  ");
    const QString db = QStringLiteral("{\n    \"present\": %1,\n    \"customers\": %2,\n    \"products\": %3\n  }")
                           .arg(db_present ? QStringLiteral("true") : QStringLiteral("false"), json_count(customers),
                                json_count(products));
    QList<QPair<const char*, QString>> members = {
        {"created_at", json_quote(created_at)},
        {"db", db},
        {"config", json_list(config, in)},
        {"seals", json_list(seals, in)},
        {"logos", json_list(logos, in)},
        {"templates", json_list(templates, in)},
        {"images", QString::number(images)},
        {"outputs", QString::number(outputs)},
        {"link_mode", json_quote(link_mode)},
        {"app_version", json_quote(app_version)},
        {"size", QString::number(size)},
    };
    if (integrity)
        members.append({"integrity", json_quote(*integrity)});
    QStringList lines;
    for (const auto& [key, value] : members)
        lines << in + json_quote(QString::fromLatin1(key)) + QStringLiteral(": ") + value;
    QString text = QStringLiteral("{\n") + lines.join(QStringLiteral(",\n")) + QStringLiteral("\n}");
#ifdef Q_OS_WIN
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
#endif
    return text;
}

QString recorded_integrity(const QString& snap)
{
    return read_json_object(join(snap, QString::fromLatin1(MANIFEST_NAME))).value(QStringLiteral("integrity")).toString();
}

std::optional<Manifest> manifest_to_rewrite(const QString& snap)
{
    QFile f(join(snap, QString::fromLatin1(MANIFEST_NAME)));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonObject db = o.value(QStringLiteral("db")).toObject();
    const auto names = [&](const char* key) {
        QStringList out;
        for (const QJsonValue& v : o.value(QString::fromLatin1(key)).toArray())
            out << v.toString();
        return out;
    };
    const auto count = [&](const QJsonValue& v) { return v.isDouble() ? std::optional<qint64>(v.toInteger()) : std::nullopt; };
    Manifest m;
    m.created_at = o.value(QStringLiteral("created_at")).toString();
    m.db_present = lstat_of(join(snap, QString::fromLatin1(DB_FILE_NAME))).is_file;
    m.customers = count(db.value(QStringLiteral("customers")));
    m.products = count(db.value(QStringLiteral("products")));
    m.config = names("config");
    m.seals = names("seals");
    m.logos = names("logos");
    m.templates = names("templates");
    m.images = o.value(QStringLiteral("images")).toInteger();
    m.outputs = o.value(QStringLiteral("outputs")).toInteger();
    m.link_mode = o.value(QStringLiteral("link_mode")).toString(QStringLiteral("copy"));
    m.app_version = o.value(QStringLiteral("app_version")).toString();
    m.size = o.value(QStringLiteral("size")).toInteger();
    return m;
}

QString identity_of(const FileStat& st)
{
    return QStringLiteral("%1 %2 %3 %4 %5").arg(st.device).arg(st.inode).arg(st.size).arg(st.mtime_ns).arg(st.ctime_ns);
}

MirrorIndex read_mirror_index(const QString& snap)
{
    MirrorIndex index;
    const QJsonObject files = read_json_object(join(snap, QString::fromLatin1(MIRROR_INDEX_NAME))).value(QStringLiteral("files")).toObject();
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        index.insert(it.key(), it.value().toString());
    return index;
}

void write_mirror_index(const QString& snap, const MirrorIndex& index)
{
    if (index.isEmpty())
        return;
    QJsonObject files;
    for (auto it = index.constBegin(); it != index.constEnd(); ++it)
        files.insert(it.key(), it.value());
    write_file_synced(join(snap, QString::fromLatin1(MIRROR_INDEX_NAME)),
                      QJsonDocument(QJsonObject{{QStringLiteral("files"), files}}).toJson(QJsonDocument::Compact));
}

}  // namespace backup_detail

namespace {

QString data_path(const QString& base, std::initializer_list<const char*> parts)
{
    QString p = base;
    for (const char* part : parts)
        p = join(p, QString::fromUtf8(part));
    return p;
}

// Waits this long for a writer to finish before the copy gives up.
constexpr int DB_BUSY_LIMIT_MS = 10000;
// Waits this long for the write lock that lets the check read the state being copied.
constexpr int GATE_WAIT_MS = 500;

// A file changed this recently may change again within the same tick of the file system's
// clock without its times moving, so its identity is not trusted for the next snapshot.
constexpr qint64 SETTLE_NS = 1000000000LL;
// Where tests put the start of that window instead (0: one second before the snapshot began).
std::atomic<qint64> g_settle_window_start{0};

// Starts a read transaction: from here on the connection sees one state of the database.
void begin_read(Connection& c)
{
    c.exec(QStringLiteral("BEGIN"));
    c.scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"));
}

// Whether the file `path` of the connection `c`, whose read transaction is open on `pages` pages,
// holds exactly the state that transaction reads, and keeps holding it while the transaction
// lasts, so that copying the file's bytes copies that state. So it is in rollback-journal mode:
// writers wait for the transaction to end. In write-ahead-log mode only while the log holds no
// frames: the transaction then reads the file alone, and no checkpoint may write into the file
// before it ends; a log emptied after it began was emptied by a checkpoint that found every frame
// already in the file.
bool file_holds_state(Connection& c, const QString& path, qint64 pages)
{
    const qint64 page_size = c.scalar(QStringLiteral("PRAGMA page_size")).toLongLong();
    const FileStat file = lstat_of(path);
    if (!file.is_file || page_size <= 0 || file.size != pages * page_size)
        return false;
    if (c.scalar(QStringLiteral("PRAGMA journal_mode")).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        return true;
    const FileStat log = lstat_of(path + QStringLiteral("-wal"));
    return !log.exists || (log.is_file && log.size == 0);
}

// A consistent copy of the live database through SQLite's online backup, turned into a
// self-contained file (no write-ahead log beside it), with a quick check of the pages it copies.
// The backup copies the pages of one read transaction, so a completed copy of pages that pass
// the quick check is whole. The check runs beside the copy, on connections of its own whose read
// transactions began while no writer could commit, so that they read the same state; when a
// writer keeps the write lock longer than a moment, the copy itself is checked afterwards
// instead. When the live file alone holds that state, the check is split by table over several
// connections and the file's pages are counted from its bytes; otherwise one connection checks
// the whole state. The copy and the check go on while the rest of the snapshot is written;
// copied() and check() wait for them. The full check, which also compares every index with its
// table, runs in the background later.
class DatabaseCopy {
public:
    DatabaseCopy(const QString& src, const QString& dst, Timeline& timeline) : dst_(dst)
    {
        Connection source = Connection::open(src);
        sqlite3_busy_timeout(source.handle(), DB_BUSY_LIMIT_MS);
        {
            Connection gate = Connection::open(src);
            sqlite3_busy_timeout(gate.handle(), GATE_WAIT_MS);
            bool gated = false;
            try {
                gate.exec(QStringLiteral("BEGIN IMMEDIATE"));
                gated = true;
            } catch (const SqlError& e) {
                if (!e.busy())
                    throw;
            }
            begin_read(source);
            if (gated) {
                for (int i = quick_check_connections(); i > 0; --i) {
                    checkers_.push_back(check_connection(src, false));
                    begin_read(checkers_.back());
                }
            }
            gate.rollback();
        }
        const qint64 pages = source.scalar(QStringLiteral("PRAGMA page_count")).toLongLong();
        // Read while the source's transaction is open: the log cannot be emptied under it then.
        const bool whole_file = file_holds_state(source, src, pages);
        // Pages can be counted only from a file that holds the state read: else one connection
        // checks it all.
        if (!whole_file && checkers_.size() > 1) {
            for (size_t i = 1; i < checkers_.size(); ++i)
                checkers_[i].rollback();
            checkers_.resize(1);
        }
        checking_.reset(QThread::create([this, src, &timeline] {
            try {
                if (!checkers_.empty()) {
                    check_ = quick_check_state(src, checkers_);
                    timeline.mark("check end");
                }
                check_ran_ = true;
            } catch (const std::exception& e) {
                check_error_ = QString::fromUtf8(e.what());
            }
        }));
        source_ = std::move(source);
        copying_.reset(QThread::create([this, src, pages, whole_file, &timeline] {
            try {
                copy(src, pages, whole_file);
                timeline.mark("database copied");
                copy_ran_ = true;
            } catch (...) {
                copy_error_ = std::current_exception();
            }
            // A read transaction: nothing to keep.
            source_.close();
        }));
        checking_->start();
        copying_->start();
    }
    ~DatabaseCopy()
    {
        copying_->wait();
        checking_->wait();
    }
    DatabaseCopy(const DatabaseCopy&) = delete;
    DatabaseCopy& operator=(const DatabaseCopy&) = delete;

    // Waits for the copy and raises when it failed; whether the copy exists.
    bool copied()
    {
        copying_->wait();
        if (copy_error_)
            std::rethrow_exception(copy_error_);
        if (!copy_ran_)
            throw SqlError(SQLITE_ERROR, SQLITE_ERROR, QStringLiteral("数据库复制未能进行"));
        return QFileInfo::exists(dst_);
    }

    // The quick check of the pages copied, "ok" when sound; waits for it. Raises when it could
    // not be run.
    QString check()
    {
        copied();
        checking_->wait();
        if (checked_)
            return check_;
        if (!check_error_.isEmpty() || !check_ran_)
            throw SqlError(SQLITE_ERROR, SQLITE_ERROR, QStringLiteral("数据库检查未完成：%1").arg(check_error_));
        if (!checkers_.empty()) {
            for (Connection& c : checkers_)
                c.rollback();
            checkers_.clear();
        } else {
            // Nothing writes to the copy.
            check_ = quick_check_file(dst_, quick_check_connections());
        }
        checked_ = true;
        return check_;
    }

private:
    // Copies the state the source's read transaction reads to the snapshot.
    void copy(const QString& src, qint64 pages, bool whole_file)
    {
        const WritebackPump pump(dst_, WritebackPump::Scope::File);
        // The live file's bytes only through the source's own descriptor (see read_file).
        if (whole_file)
            copy_bytes_with_metadata([this](char* buffer, qint64 offset, qint64 max) { return source_.read_file(offset, buffer, max); },
                                     src, dst_);
        Connection target = Connection::open(dst_);
        if (!whole_file) {
            // The copy is flushed with the rest of the snapshot before it is published and thrown
            // away when anything fails, so it needs no journal or flush of its own.
            target.exec(QStringLiteral("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF"));
            sqlite3_backup* backup = sqlite3_backup_init(target.handle(), "main", source_.handle(), "main");
            if (!backup)
                target.fail(sqlite3_errcode(target.handle()));
            // The source's read transaction is open, so one step copies all of it.
            const int rc = sqlite3_backup_step(backup, -1);
            const int finish = sqlite3_backup_finish(backup);
            if (rc != SQLITE_DONE)
                throw SqlError(rc & 0xff, rc, QStringLiteral("数据库复制未完成：%1").arg(QString::fromUtf8(sqlite3_errstr(rc))));
            if (finish != SQLITE_OK)
                target.fail(finish);
        }
        target.exec(QStringLiteral("PRAGMA journal_mode=DELETE"));
        const qint64 copied = target.scalar(QStringLiteral("PRAGMA page_count")).toLongLong();
        if (copied != pages)
            throw SqlError(SQLITE_CORRUPT, SQLITE_CORRUPT, QStringLiteral("数据库副本不完整：%1 页中只有 %2 页").arg(pages).arg(copied));
        target.close();
    }

    const QString dst_;
    Connection source_;
    std::vector<Connection> checkers_;
    std::unique_ptr<QThread> checking_;
    std::unique_ptr<QThread> copying_;
    std::exception_ptr copy_error_;
    QString check_;
    QString check_error_;
    bool checked_ = false;
    // Set by the threads when they ran to their end: a thread that could not start did nothing.
    bool copy_ran_ = false;
    bool check_ran_ = false;
};

void _db_stats(const QString& db_path, Manifest& m)
{
    try {
        Connection c = Connection::open(db_path, Connection::Mode::ReadOnly);
        for (const char* table : {"customers", "products"}) {
            std::optional<qint64> count;
            try {
                count = c.scalar(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table)).toLongLong();
            } catch (const SqlError&) {
                // a table that cannot be counted stays null
            }
            (qstrcmp(table, "customers") == 0 ? m.customers : m.products) = count;
        }
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "统计快照数据库失败：%s", e.what());
    }
}

// A snapshot never follows a link: one in the data folder may lead anywhere (a file of another
// program, a whole folder elsewhere), and whatever a snapshot holds, a restore puts back as the
// shop's own. Links are left out, each with a log line.
void skip_link(const QString& path)
{
    qCWarning(lc_backup, "备份跳过链接 %s：链接指向的内容不属于数据目录，不备份", qUtf8Printable(path));
}

// Whether `path` inside the data folder `base` is reached through a link: the path itself or a
// folder between `base` and it. A path outside `base` (an output folder set elsewhere) is not
// examined.
bool reached_through_link(const QString& base, const QString& path)
{
    const QString root = QDir::cleanPath(base);
    QString p = QDir::cleanPath(path);
    if (!p.startsWith(root + QLatin1Char('/')))
        return false;
    for (; p.size() > root.size(); p = QFileInfo(p).path()) {
        if (lstat_of(p).is_link)
            return true;
    }
    return false;
}

// Copies the files directly inside `src_dir` of the data folder `base` (subfolders not entered,
// links not followed).
QStringList _copy_named_files(const QString& base, const QString& src_dir, const QString& dst_dir)
{
    QStringList names;
    if (!stat_of(src_dir).is_dir)
        return names;
    if (reached_through_link(base, src_dir)) {
        skip_link(src_dir);
        return names;
    }
    for (const DirEntry& e : list_dir(src_dir)) {
        const FileStat st = lstat_of(e.path);
        if (st.is_link)
            skip_link(e.path);
        if (!st.is_file)
            continue;
        make_dirs(dst_dir);
        const QString dst = join(dst_dir, e.name);
        try {
            copy_file_with_metadata(e.path, dst);
            names << e.name;
        } catch (const std::exception& err) {
            discard_file(dst);
            qCWarning(lc_backup, "复制 %s 失败：%s", qUtf8Printable(e.path), err.what());
        }
    }
    return names;
}

// What the mirrors of one snapshot share: the previous snapshot and the identities of the live
// files its copies were made from, the index being filled for this one, and the folders never
// to enter (the backup folder, the snapshot being written).
struct MirrorRun {
    QString base;   // the data folder: links on the way from it are not followed
    QString previous;
    MirrorIndex previous_index;
    MirrorIndex index;
    QStringList skip;
    qint64 settled_before_ns = 0;   // files changed since are not trusted to stay unchanged
};

// Copies the tree of `src_dir` into `rel_root` of the snapshot `snap`. A file whose identity
// (device, inode, size, modification and change time) is the one recorded when the previous
// snapshot copied it shares that snapshot's copy through a hard link; nothing is ever linked to
// a live file, and no link of the tree is followed. A failure ends the tree (logged); returns the
// count.
qint64 _mirror_tree(const QString& src_dir, const QString& snap, const QString& rel_root, MirrorRun& run)
{
    const QString dst_dir = join(snap, rel_root);
    qint64 count = 0;
    if (reached_through_link(run.base, src_dir)) {
        skip_link(src_dir);
        return count;
    }
    QString made;   // the folder last created: the walk takes a folder's files one after another
    try {
        const auto enter = [&](const QString& rel) {
            const QString dir = rel.isEmpty() ? src_dir : join(src_dir, rel);
            return rel.isEmpty() || std::none_of(run.skip.begin(), run.skip.end(), [&](const QString& s) { return is_inside(dir, s); });
        };
        walk_tree(src_dir, enter, [&](const QString& rel, const DirEntry& e, const FileStat& s) {
            if (s.is_link)
                skip_link(e.path);
            if (!s.is_file)
                return;
            const QString rel_file = rel.isEmpty() ? e.name : join(rel, e.name);
            const QString key = join(rel_root, rel_file);
            const QString dest_dir = rel.isEmpty() ? dst_dir : join(dst_dir, rel);
            if (dest_dir != made) {
                make_dirs(dest_dir);
                made = dest_dir;
            }
            const QString dest = join(dest_dir, e.name);
            const QString identity = identity_of(s);
            bool done = false;
            if (!run.previous.isEmpty() && run.previous_index.value(key) == identity) {
                const QString earlier = join(run.previous, key);
                const FileStat c = lstat_of(earlier);
                if (c.is_file && c.size == s.size && c.mtime_ns == s.mtime_ns) {
                    try {
                        make_hard_link(earlier, dest);
                        done = true;
                    } catch (const FileError&) {
                        // copied below
                    }
                }
            }
            if (!done) {
                try {
                    copy_file_with_metadata(e.path, dest);
                } catch (...) {
                    discard_file(dest);
                    throw;
                }
            }
            // The identity read before the copy: a change during the copy moves the change time,
            // so the next snapshot copies the file again.
            if (s.ctime_ns < run.settled_before_ns)
                run.index.insert(key, identity);
            ++count;
        });
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "镜像目录 %s 失败：%s", qUtf8Printable(src_dir), e.what());
    }
    return count;
}

qint64 realtime_ns()
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

QString partial_suffix() { return QStringLiteral(".partial-%1").arg(::getpid()); }

// Work folders of snapshots being made or deleted whose process is gone (or of an earlier
// failure of this one).
void clear_stale_partials(const QString& root)
{
    for (const DirEntry& e : list_dir(root)) {
        qsizetype dot = -1;
        qsizetype tag = 0;
        for (const QLatin1String t : {QLatin1String(".partial-"), QLatin1String(".deleting-")}) {
            if ((dot = e.name.indexOf(t)) >= 0) {
                tag = t.size();
                break;
            }
        }
        if (dot < 0 || !is_snapshot_dir_name(e.name.left(dot)))
            continue;
        bool ok = false;
        const qint64 pid = e.name.mid(dot + tag).toLongLong(&ok);
        if (!ok || pid <= 0)
            continue;
        const bool alive = pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
        if (!alive)
            remove_tree(e.path);
    }
}

// What tells the state of the live database `db` apart: the identity of the file and that of its
// write-ahead log (a log without frames counts as none). Read before the copy's read transaction
// begins, so that any commit after it moves one of them. Empty when either changed too recently
// (`settled_before_ns`) for an unchanged identity to prove unchanged contents.
QString database_identity(const QString& db, qint64 settled_before_ns)
{
    const FileStat file = lstat_of(db);
    if (!file.is_file || file.ctime_ns >= settled_before_ns)
        return {};
    // Each connection that opens the log may give it its owner again, which moves its change
    // time: the log goes by its modification time, which every frame written moves.
    const FileStat log = lstat_of(db + QStringLiteral("-wal"));
    if (!log.exists || (log.is_file && log.size == 0))
        return identity_of(file) + QStringLiteral(" | -");
    if (!log.is_file || log.mtime_ns >= settled_before_ns)
        return {};
    return identity_of(file) + QStringLiteral(" | %1 %2 %3 %4").arg(log.device).arg(log.inode).arg(log.size).arg(log.mtime_ns);
}

// Gives the snapshot being written at `copy` the database copy of the previous snapshot when the
// live database is certainly the one that copy was taken from (`identity` as recorded then) and
// that copy passed its checks (its full check may still be to come). Snapshots are never written
// after they are published, so the shared file stays what it was. Returns the full check's
// recorded result ("ok" or empty while not yet run), or nothing when the copy has to be made.
std::optional<QString> share_database(const MirrorRun& run, const QString& identity, const QString& copy)
{
    const QString key = QString::fromLatin1(DB_FILE_NAME);
    if (identity.isEmpty() || run.previous.isEmpty() || run.previous_index.value(key) != identity)
        return std::nullopt;
    const QString earlier = join(run.previous, key);
    const QString recorded = recorded_integrity(run.previous);
    if (!lstat_of(earlier).is_file || (!recorded.isEmpty() && recorded != QLatin1String("ok")))
        return std::nullopt;
    try {
        make_hard_link(earlier, copy);
    } catch (const FileError& e) {
        qCInfo(lc_backup, "数据库副本无法共用，改为复制：%s", e.what());
        return std::nullopt;
    }
    return recorded;
}

// The first free snapshot name in `root`: the time text, then "_2", "_3"...
QString free_snapshot_name(const QString& root, const QString& stamp, int* counter)
{
    QString name = stamp;
    while (lstat_of(join(root, name)).exists)
        name = QStringLiteral("%1_%2").arg(stamp).arg((*counter)++);
    return name;
}

// The newest complete snapshot of `root` that recorded the identities of its mirrored files:
// a new snapshot may share its copies.
QString previous_snapshot(const QString& root)
{
    QList<DirEntry> entries = list_dir(root);
    std::reverse(entries.begin(), entries.end());
    for (const DirEntry& e : std::as_const(entries))
        if (is_snapshot_dir_name(e.name) && lstat_of(e.path).is_dir
            && lstat_of(join(e.path, QString::fromLatin1(MANIFEST_NAME))).is_file
            && lstat_of(join(e.path, QString::fromLatin1(MIRROR_INDEX_NAME))).is_file)
            return e.path;
    return {};
}

}  // namespace

void backup_detail::set_settle_window_start(std::optional<qint64> changed_from_ns)
{
    g_settle_window_start = changed_from_ns.value_or(0);
}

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

QString BackupService::output_dir() const
{
    return output_dir_from(base, value_text(_read_setting(QStringLiteral("General"), QStringLiteral("output_dir"),
                                                          QStringLiteral("output"))));
}

bool BackupService::_has_content(const QString& snap)
{
    for (const DirEntry& e : list_dir(snap)) {
        const FileStat st = lstat_of(e.path);
        if (st.is_dir) {
            if (_has_content(e.path))
                return true;
        } else if (e.name != QLatin1String(MANIFEST_NAME)) {
            return true;
        }
    }
    return false;
}

std::optional<QString> BackupService::create_snapshot(const std::optional<QString>& backup_dir,
                                                      std::optional<bool> include_output,
                                                      std::optional<bool> include_images, std::optional<int> keep,
                                                      const QStringList& spare) const noexcept
{
    try {
        std::lock_guard lock(service_mutex());
        // A data folder half restored is no state to keep, nor one retention may keep instead of
        // a whole one.
        if (restore_unsettled(base)) {
            qCWarning(lc_backup, "上次的恢复还没有处理完，暂不备份");
            return std::nullopt;
        }
        return create_snapshot_locked(backup_dir, include_output, include_images, keep, spare, false);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QString> BackupService::create_snapshot_locked(const std::optional<QString>& backup_dir,
                                                             std::optional<bool> include_output,
                                                             std::optional<bool> include_images,
                                                             std::optional<int> keep, const QStringList& spare,
                                                             bool keep_damaged) const noexcept
{
    QString work;
    try {
        Timeline timeline("snapshot");
        const BackupOptions options = _backup_settings();
        const bool with_output = include_output.value_or(options.include_output);
        const bool with_images = include_images.value_or(options.include_images);
        const int keep_count = keep.value_or(options.keep);

        const QString root = resolve_backup_dir(backup_dir);
        make_dirs(root);
        clear_stale_partials(root);
        const qint64 started_ns = realtime_ns();
        const QString stamp = _stamp_now();
        int counter = 2;
        QString name = free_snapshot_name(root, stamp, &counter);
        work = join(root, name + partial_suffix());
        make_dirs(work);

        Manifest m;
        m.created_at = _stamp_now();
        try {
            m.app_version = get_version();
        } catch (...) {
            m.app_version.clear();
        }

        MirrorRun run;
        run.base = base;
        run.previous = previous_snapshot(root);
        if (!run.previous.isEmpty())
            run.previous_index = read_mirror_index(run.previous);
        const qint64 window_start = g_settle_window_start.load();
        run.settled_before_ns = window_start ? window_start : started_ns - SETTLE_NS;

        const QString db_copy = join(work, QString::fromLatin1(DB_FILE_NAME));
        QString db_identity;
        bool db_shared = false;
        std::optional<DatabaseCopy> pending_db;
        if (lstat_of(db_file).exists) {
            db_identity = database_identity(db_file, run.settled_before_ns);
            if (const std::optional<QString> recorded = share_database(run, db_identity, db_copy)) {
                db_shared = true;
                if (!recorded->isEmpty())
                    m.integrity = *recorded;
            } else {
                pending_db.emplace(db_file, db_copy, timeline);
            }
        }

        for (const char* file : {"company.json", "settings.ini"}) {
            const QString src = join(config_dir, QString::fromLatin1(file));
            if (!QFileInfo::exists(src))
                continue;
            if (reached_through_link(base, src)) {
                skip_link(src);
                continue;
            }
            const QString dst_dir = join(work, QStringLiteral("config"));
            make_dirs(dst_dir);
            copy_file_with_metadata(src, join(dst_dir, QString::fromLatin1(file)));
            m.config << QString::fromLatin1(file);
        }

        m.seals = _copy_named_files(base, seals_dir, join(work, QStringLiteral("seals")));
        m.logos = _copy_named_files(base, logos_dir, join(work, QStringLiteral("logos")));
        m.templates = _copy_named_files(base, templates_dir, join(work, QStringLiteral("templates")));
        timeline.mark("files copied");

        // The copies of the pictures and documents go to the disk while the next ones are made.
        std::optional<WritebackPump> pump;
        if ((with_images && stat_of(images_dir).is_dir) || with_output)
            pump.emplace(work, WritebackPump::Scope::Volume);
        // Never walk into the backup folder itself, should it lie inside a mirrored tree.
        run.skip = QStringList{root, work};
        if (with_images && stat_of(images_dir).is_dir)
            m.images = _mirror_tree(images_dir, work, QStringLiteral("images/products"), run);
        const QString out = output_dir();
        if (with_output && stat_of(out).is_dir)
            m.outputs = _mirror_tree(out, work, QStringLiteral("output"), run);
        timeline.mark("pictures and documents copied");
        // Everything but the database copy (and the journal it has while it is made) and the
        // mirror index is in place: its size is taken while the copy, the check and the flushes
        // may still run. Each file of a snapshot is a copy or a link of its own, so the parts add
        // up to the size of the whole.
        const auto database_file = [](const DirEntry& e) { return e.name.startsWith(QLatin1String(DB_FILE_NAME)); };
        qint64 size_before_index = 0;
        for (const DirEntry& e : list_dir(work)) {
            if (database_file(e))
                continue;
            const FileStat st = lstat_of(e.path);
            size_before_index += st.is_dir ? disk_usage(e.path) : st.size;
        }
        timeline.mark("sized");
        pump.reset();
        timeline.mark("their pump stopped");

        const bool db_copied = db_shared || (pending_db && pending_db->copied());
        for (const DirEntry& e : list_dir(work))
            if (database_file(e))
                size_before_index += lstat_of(e.path).size;

        // The quick check of the database copy ran beside the rest.
        if (db_copied) {
            const QString check = db_shared ? QStringLiteral("ok") : pending_db->check();
            pending_db.reset();
            timeline.mark("check joined");
            if (check != QLatin1String("ok")) {
                // The pages copied are the live file's own: the live file is damaged.
                qCWarning(lc_backup, "数据库文件已损坏：%s", qUtf8Printable(check));
                // A snapshot taken before a restore keeps the damaged data to go back to;
                // any other is refused, so that retention keeps the sound ones.
                if (!keep_damaged) {
                    report_damage(Damage::Structure, root);
                    throw SqlError(SQLITE_CORRUPT, SQLITE_CORRUPT, QStringLiteral("数据库文件已损坏：%1").arg(check));
                }
                m.integrity = check;
            } else if (!db_identity.isEmpty()) {
                run.index.insert(QString::fromLatin1(DB_FILE_NAME), db_identity);
            }
            _db_stats(db_copy, m);
            m.db_present = true;
            timeline.mark("counted");
        }
        pending_db.reset();
        write_mirror_index(work, run.index);
        timeline.mark("index written");
        // Mirrors never share storage with live files, so the snapshot is a copy throughout.
        m.link_mode = QStringLiteral("copy");

        const FileStat index = lstat_of(join(work, QString::fromLatin1(MIRROR_INDEX_NAME)));
        m.size = size_before_index + (index.is_file ? index.size : 0);
        write_file_synced(join(work, QString::fromLatin1(MANIFEST_NAME)), m.to_json().toUtf8());
        timeline.mark("manifest written");

        if (!_has_content(work)) {
            remove_tree(work);
            return std::nullopt;
        }

        // Everything reaches the disk before the snapshot gets its listed name.
        sync_volume(work);
        timeline.mark("flushed");
        QString final_path;
        for (;;) {
            final_path = join(root, name);
            try {
                rename_no_replace(work, final_path);
                break;
            } catch (const FileError& e) {
                if (e.error_number() != EEXIST && e.error_number() != ENOTEMPTY)
                    throw;
                name = free_snapshot_name(root, stamp, &counter);
            }
        }
        work.clear();
        sync_dir(root);
        timeline.mark("published");

        prune(root, keep_count, QStringList(spare) << final_path);
        if (m.db_present && !m.integrity)
            schedule_full_check(final_path, root, m);
        return final_path;
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "备份失败（不影响数据保存）：%s", e.what());
    } catch (...) {
        qCWarning(lc_backup, "备份失败（不影响数据保存）：%s", "unknown error");
    }
    if (!work.isEmpty())
        remove_tree(work);
    return std::nullopt;
}

void BackupService::prune(const std::optional<QString>& backup_dir, int keep, const QStringList& spare) const noexcept
{
    try {
        const QString root = resolve_backup_dir(backup_dir);
        QStringList names;
        for (const DirEntry& e : list_dir(root))
            if (is_snapshot_dir_name(e.name) && lstat_of(e.path).is_dir)
                names << e.name;
        std::sort(names.begin(), names.end());
        QSet<QPair<quint64, quint64>> spared;
        for (const QString& s : spare) {
            const FileStat st = stat_of(s);
            if (st.exists)
                spared.insert({st.device, st.inode});
        }
        const qsizetype excess = names.size() - std::max(1, keep);
        for (qsizetype i = 0; i < excess; ++i) {
            const QString path = join(root, names[i]);
            const FileStat st = lstat_of(path);
            if (spared.contains({st.device, st.inode}))
                continue;
            // Renamed out of the listing first, so that a deletion cut short never leaves a
            // snapshot that looks whole but is not.
            const QString doomed = path + QStringLiteral(".deleting-%1").arg(::getpid());
            try {
                rename_no_replace(path, doomed);
            } catch (const FileError&) {
                continue;
            }
            remove_tree(doomed);
        }
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "清理旧备份失败：%s", e.what());
    } catch (...) {
        qCWarning(lc_backup, "清理旧备份失败：%s", "unknown error");
    }
}

// ---- listing ----------------------------------------------------------------------------------

namespace {

[[noreturn]] void bad_manifest(const char* what) { throw std::runtime_error(what); }

// Python's truth of a JSON value.
bool truthy(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Bool: return v.toBool();
    case QJsonValue::Double: return v.toDouble() != 0;
    case QJsonValue::String: return !v.toString().isEmpty();
    case QJsonValue::Array: return !v.toArray().isEmpty();
    case QJsonValue::Object: return !v.toObject().isEmpty();
    default: return false;
    }
}

QString json_text(const QJsonValue& v)
{
    if (v.isString())
        return v.toString();
    return value_text(v.toVariant());
}

// An integer as the manifest may store it: a number (fraction dropped), a truth value or the
// decimal text of an integer; anything else is a damaged manifest.
qint64 json_int(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Bool: return v.toBool() ? 1 : 0;
    case QJsonValue::Double: {
        const QVariant var = v.toVariant();
        if (var.typeId() == QMetaType::LongLong)
            return var.toLongLong();
        const double d = v.toDouble();
        if (!std::isfinite(d) || std::fabs(d) > 9.0e18)
            bad_manifest("number out of range");
        return static_cast<qint64>(std::trunc(d));
    }
    case QJsonValue::String:
        if (const std::optional<qint64> n = parse_int_text(v.toString()))
            return *n;
        bad_manifest("text is not an integer");
    default: bad_manifest("value is not an integer");
    }
}

// The entries of a list member ("or []" in the manifest's own terms).
qint64 json_len(const QJsonValue& v)
{
    if (!truthy(v))
        return 0;
    switch (v.type()) {
    case QJsonValue::Array: return v.toArray().size();
    case QJsonValue::Object: return v.toObject().size();
    case QJsonValue::String: return cp_length(v.toString());
    default: bad_manifest("a list member holds a number");
    }
}

QStringList json_names(const QJsonValue& v)
{
    QStringList out;
    if (!truthy(v))
        return out;
    if (v.isArray()) {
        for (const QJsonValue& e : v.toArray())
            out << json_text(e);
    } else if (v.isObject()) {
        out = v.toObject().keys();
    } else if (v.isString()) {
        for (const char32_t c : to_u32(v.toString()))
            out << from_u32(std::u32string(1, c));
    } else {
        bad_manifest("a list member holds a number");
    }
    return out;
}

QJsonValue read_manifest_json(const QString& snap)
{
    const QString file = join(snap, QString::fromLatin1(MANIFEST_NAME));
    if (!lstat_of(file).exists)
        return QJsonObject();
    try {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error(f.errorString().toStdString());
        const QByteArray bytes = f.readAll();
        if (f.error() != QFileDevice::NoError)
            throw std::runtime_error(f.errorString().toStdString());
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        const QString text = decode(bytes);
        if (decode.hasError())
            throw std::runtime_error("not UTF-8 text");
        // Any JSON value may stand at the top; a one-element array carries it through the parser.
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson((QStringLiteral("[") + text + QStringLiteral("\n]")).toUtf8(), &err);
        if (err.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
            throw std::runtime_error(err.error != QJsonParseError::NoError ? err.errorString().toStdString()
                                                                            : std::string("not one JSON value"));
        return doc.array().at(0);
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "读取 %s 失败：%s", qUtf8Printable(file), e.what());
        return QJsonObject();
    }
}

QString summary_of(const QJsonObject& db, const QJsonObject& manifest)
{
    QStringList parts;
    if (truthy(db.value(QStringLiteral("present")))) {
        for (const auto& [key, label] : {std::pair{"customers", "客户 "}, std::pair{"products", "商品 "}}) {
            const QJsonValue v = db.value(QString::fromLatin1(key));
            parts << QString::fromUtf8(label) + (v.isNull() || v.isUndefined() ? QStringLiteral("?") : json_text(v));
        }
    }
    if (json_names(manifest.value(QStringLiteral("config"))).contains(QStringLiteral("company.json")))
        parts << QStringLiteral("含公司信息");
    const std::pair<const char*, const char*> lists[] = {{"seals", "印章 "}, {"logos", "LOGO "}, {"templates", "模板 "}};
    for (const auto& [key, label] : lists)
        if (const qint64 n = json_len(manifest.value(QString::fromLatin1(key))))
            parts << QString::fromUtf8(label) + QString::number(n);
    const std::pair<const char*, const char*> counts[] = {{"images", "商品图 "}, {"outputs", "合同产物 "}};
    for (const auto& [key, label] : counts) {
        const QJsonValue v = manifest.value(QString::fromLatin1(key));
        if (const qint64 n = truthy(v) ? json_int(v) : 0)
            parts << QString::fromUtf8(label) + QString::number(n);
    }
    return parts.join(QStringLiteral(" · "));
}

QJsonObject db_object(const QJsonObject& manifest)
{
    const QJsonValue db = manifest.value(QStringLiteral("db"));
    if (!truthy(db))
        return {};
    if (!db.isObject())
        bad_manifest("\"db\" is not an object");
    return db.toObject();
}

}  // namespace

QVariant BackupService::_read_manifest(const QString& snap) const { return read_manifest_json(snap).toVariant(); }

QString BackupService::_summary_text(const QVariantMap& db, const QVariantMap& manifest)
{
    return summary_of(QJsonObject::fromVariantMap(db), QJsonObject::fromVariantMap(manifest));
}

SnapshotItem BackupService::_describe_snapshot(const QString& snap) const
{
    const QJsonValue value = read_manifest_json(snap);
    if (!value.isObject())
        bad_manifest("the manifest is not an object");
    const QJsonObject m = value.toObject();
    const QJsonObject db = db_object(m);
    SnapshotItem it;
    it.path = snap;
    it.sort_key = QFileInfo(snap).fileName();
    const QJsonValue created = m.value(QStringLiteral("created_at"));
    it.created_at = truthy(created) ? json_text(created) : _dir_stamp_to_text(it.sort_key);
    it.has_db = truthy(db.value(QStringLiteral("present")));
    for (const auto& [key, field] : {std::pair{"customers", &it.customers}, std::pair{"products", &it.products}}) {
        const QJsonValue v = db.value(QString::fromLatin1(key));
        *field = v.isNull() || v.isUndefined() ? QVariant() : v.toVariant();
    }
    it.config = json_names(m.value(QStringLiteral("config")));
    it.seals = json_len(m.value(QStringLiteral("seals")));
    it.templates = json_len(m.value(QStringLiteral("templates")));
    const QJsonValue images = m.value(QStringLiteral("images"));
    it.images = truthy(images) ? json_int(images) : 0;
    const QJsonValue outputs = m.value(QStringLiteral("outputs"));
    it.outputs = truthy(outputs) ? json_int(outputs) : 0;
    const QJsonValue mode = m.value(QStringLiteral("link_mode"));
    it.link_mode = truthy(mode) ? json_text(mode) : QStringLiteral("copy");
    const QJsonValue size = m.value(QStringLiteral("size"));
    it.size = size.isNull() || size.isUndefined() ? disk_usage(snap) : json_int(size);
    it.summary = summary_of(db, m);
    return it;
}

QList<SnapshotItem> BackupService::list_items(const std::optional<QString>& backup_dir) const
{
    const QString root = resolve_backup_dir(backup_dir);
    if (!stat_of(root).exists)
        return {};
    QList<DirEntry> entries;
    try {
        entries = list_dir(root);
    } catch (const FileError& e) {
        throw UserError(QStringLiteral("无法读取备份目录：%1\n%2").arg(root, QString::fromUtf8(e.what())));
    }
    QList<SnapshotItem> items;
    for (const DirEntry& e : std::as_const(entries)) {
        try {
            if (is_snapshot_dir_name(e.name) && lstat_of(e.path).is_dir)
                items << _describe_snapshot(e.path);
        } catch (const std::exception& err) {
            qCWarning(lc_backup, "读取备份 %s 失败：%s", qUtf8Printable(e.path), err.what());
        }
    }
    std::sort(items.begin(), items.end(), [](const SnapshotItem& a, const SnapshotItem& b) { return a.sort_key > b.sort_key; });
    return items;
}

qint64 BackupService::total_usage(const std::optional<QString>& backup_dir) const
{
    const QString root = resolve_backup_dir(backup_dir);
    const FileStat st = stat_of(root);
    if (st.exists && !st.is_dir)
        throw UserError(QStringLiteral("无法读取备份目录：%1").arg(root));
    return disk_usage(root);
}

QStringList BackupService::_sidecars() const { return {db_file + QStringLiteral("-wal"), db_file + QStringLiteral("-shm")}; }

// ---- start-up ---------------------------------------------------------------------------------

void install_backup_service()
{
    set_recovery_notice(
        [](bool settled, const QString& text) {
            QCoreApplication* app = QCoreApplication::instance();
            if (!app)
                return;
            QMetaObject::invokeMethod(
                app,
                [settled, text] {
                    prompt().message(nullptr, settled ? Prompt::Icon::Information : Prompt::Icon::Warning,
                                     settled ? QStringLiteral("恢复已处理完") : QStringLiteral("恢复没有完成"), text);
                },
                Qt::QueuedConnection);
        },
        true);
    recover_interrupted_restore();
    resume_snapshot_checks();
    set_damage_notice([](const QString& text) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            qCWarning(lc_backup, "%s", qUtf8Printable(text));
            return;
        }
        QMetaObject::invokeMethod(
            app, [text] { prompt().message(nullptr, Prompt::Icon::Warning, QStringLiteral("数据文件需要修复"), text); },
            Qt::QueuedConnection);
    });
    // A snapshot taken before a save holds the data as they were before the change, so the save
    // waits for it; asked on the window's thread, it is taken on a worker meanwhile, behind a
    // progress box, and the window keeps painting (a large shop's copy takes seconds).
    const auto before_the_save = [](const std::function<void()>& take) {
        work_apart::wait(nullptr, QStringLiteral("自动备份"), QStringLiteral("正在备份修改前的数据，请稍候…"), take);
    };
    set_snapshot_hook([before_the_save] { before_the_save([] { BackupService().create_snapshot(); }); });
    set_snapshot_service([before_the_save](const std::optional<QString>& backup_dir, int keep) -> std::optional<QString> {
        std::optional<QString> made;
        before_the_save([&] {
            try {
                made = BackupService().create_snapshot(backup_dir, std::nullopt, std::nullopt, keep);
            } catch (const std::exception& e) {
                qCWarning(lc_backup, "备份失败（不影响数据保存）：%s", e.what());
            }
        });
        return made;
    });
}
