/*
 * Prepares one base folder's SQLite store and hands out configured connections to it. Constructing
 * a manager makes the data folder, fixes the paths and initialises the database; seeding follows
 * except in the set-up-only form. One manager per process is shared behind a mutex, and it also
 * backs the loading and saving of companies. Connections come from _connect wrapped in a ConnCtx,
 * whose finish() commits and closes. The helpers at the top turn loosely typed QVariants into
 * numbers and ids and run statements over long id lists. The db_meta writers leave the commit to
 * their caller, while _mark_migration commits a connection passed to it.
 */
#include "database/store/sqlite_manager.h"

#include <sqlite3.h>

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "base/clock.h"
#include "base/version.h"
#include "database/store/db_users.h"
#include "database/store/ranking_lines.h"
#include "database/store/sqlite_manager_p.h"
#include "database/store/store_changes.h"
#include "platform/file_layer.h"
#include "platform/memory_guard.h"
#include "platform/runtime_paths.h"
#include "records/record_util.h"
#include "settings/config_manager.h"
#include "text/text_util.h"

Q_LOGGING_CATEGORY(lcSqliteManager, "sqlite_manager")

const QStringList SQLiteManager::EXPENSE_CATEGORIES = {
    QStringLiteral("房租"), QStringLiteral("工资"), QStringLiteral("水电燃气"),
    QStringLiteral("运费"), QStringLiteral("办公"), QStringLiteral("其他")};
const QStringList SQLiteManager::COUNTABLE_TABLES = {
    QStringLiteral("customers"), QStringLiteral("products"), QStringLiteral("bills")};
const QStringList SQLiteManager::SIBLING_SUFFIXES = {QStringLiteral("_image"), QStringLiteral("_sealed")};
const QString SQLiteManager::PURCHASE_KEY_META = QStringLiteral("purchase_key_version");

namespace {

// Serialises the settings statements of new connections, process-wide.
std::mutex& pragma_lock()
{
    static std::mutex m;
    return m;
}

// The tables of the schema: the only names that may enter statement text as identifiers.
const QStringList& schema_tables()
{
    static const QStringList tables = {
        QStringLiteral("migrations"), QStringLiteral("db_meta"), QStringLiteral("customers"),
        QStringLiteral("suppliers"), QStringLiteral("products"), QStringLiteral("product_units"),
        QStringLiteral("companies"), QStringLiteral("bills"), QStringLiteral("bill_items"),
        QStringLiteral("purchases"), QStringLiteral("purchase_items"), QStringLiteral("stock_moves"),
        QStringLiteral("expenses"), QStringLiteral("documents")};
    return tables;
}

}  // namespace

// ---- shared helpers --------------------------------------------------------------------------

namespace {
// A number of any width, or a truth value, which SQLite stores as 1 or 0.
bool stores_as_number(const QVariant& v) { return holds_number(v) || v.typeId() == QMetaType::Bool; }
}  // namespace

// Gives nullopt, not an exception, for NULL, for text that is no number and for other types such
// as blobs. Text is trimmed first, so " 12.5 " gives 12.5, while "" gives nullopt.
std::optional<double> number_of(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    if (stores_as_number(v))
        return v.toDouble();
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    bool ok = false;
    const double d = v.toString().trimmed().toDouble(&ok);
    return ok ? std::optional<double>(d) : std::nullopt;
}

// Differs from number_of in two ways: an empty value counts as 0, and anything else that is no
// number throws.
double store_number(const QVariant& v)
{
    if (sql_is_empty(v))
        return 0.0;
    const auto d = number_of(v);
    if (!d)
        throw std::invalid_argument(QStringLiteral("不是数字：%1").arg(v.toString()).toStdString());
    return *d;
}

// Numbers with a fraction are cut toward zero (2.7 gives 2, -2.7 gives -2), but text has to be a
// whole number: "12.5" throws. Empty values give 0.
qint64 store_integer(const QVariant& v)
{
    if (sql_is_empty(v))
        return 0;
    if (stores_as_number(v)) {
        const double d = v.toDouble();
        // Integers skip the double on purpose: above 2^53 it loses digits, so 9007199254740993
        // would come back as 9007199254740992.
        if (v.typeId() != QMetaType::Double && v.typeId() != QMetaType::Float)
            return v.toLongLong();
        // Casting NaN or infinity to an integer is undefined behaviour, so they are refused before
        // the cast.
        if (!std::isfinite(d))
            throw std::invalid_argument("not a finite number");
        return static_cast<qint64>(std::trunc(d));
    }
    bool ok = false;
    const qint64 n = v.toString().trimmed().toLongLong(&ok);
    if (!ok)
        throw std::invalid_argument(QStringLiteral("不是整数：%1").arg(v.toString()).toStdString());
    return n;
}

// Lists and maps count as true when they hold at least one element, whatever that element is;
// every other type is left to truthy().
bool value_truthy(const QVariant& v)
{
    if (v.typeId() == QMetaType::QVariantList)
        return !v.toList().isEmpty();
    if (v.typeId() == QMetaType::QVariantMap)
        return !v.toMap().isEmpty();
    return truthy(v);
}

bool store_is_set(const QVariant& v)
{
    if (sql_is_empty(v))
        return false;
    bool ok = false;
    const double d = v.toDouble(&ok);
    // Only values that are not text are compared with zero: the number 0 and false count as unset,
    // but the text "0" falls through and counts as set.
    if (ok && v.typeId() != QMetaType::QString)
        return d != 0.0;
    return true;
}

QString today_text() { return clock_today().toString(QStringLiteral("yyyy-MM-dd")); }

// Drops empty and zero ids, keeping the order and any duplicates of the rest. A set value that
// store_integer cannot read makes the whole call throw.
QList<qint64> set_ids(const QVariantList& ids)
{
    QList<qint64> out;
    for (const QVariant& v : ids)
        if (store_is_set(v))
            out.append(store_integer(v));
    return out;
}

// Splits the ids so that no statement binds more than 500 parameters, since SQLite caps their
// number. 1200 ids give three calls with 500, 500 and 200 marks. With no ids `fn` is not called at
// all.
void for_id_slices(const QList<qint64>& ids, const std::function<void(const QString&, const QVariantList&)>& fn)
{
    constexpr qsizetype SLICE = 500;
    for (qsizetype start = 0; start < ids.size(); start += SLICE) {
        QStringList marks;
        QVariantList params;
        for (qint64 id : ids.mid(start, SLICE)) {
            marks << QStringLiteral("?");
            params << id;
        }
        fn(QLatin1Char('(') + marks.join(QLatin1Char(',')) + QLatin1Char(')'), params);
    }
}

// The ids are the only values bound, from parameter 1 on, so `head` and `tail` must hold no
// placeholders of their own. The result is the sum over all slices; an id repeated in two slices
// of an UPDATE is counted twice.
int run_for_ids(Connection& conn, const QString& head, const QList<qint64>& ids, const QString& tail)
{
    int changed = 0;
    for_id_slices(ids, [&](const QString& marks, const QVariantList& params) {
        changed += conn.execute(head + marks + tail, params);
    });
    return changed;
}

// ---- connection scope ------------------------------------------------------------------------

void ConnCtx::finish()
{
    try {
        conn_.commit();
    } catch (...) {
        // Closing at once ends the transaction the failed commit may have left open, so its lock
        // is released before the caller sees the error.
        conn_.close();
        throw;
    }
    conn_.close();
}

// ---- construction ----------------------------------------------------------------------------

namespace {
QString make_data_dir(const QString& base)
{
    const QString dir = base + QStringLiteral("/data");
    std::error_code ec;
    // An existing folder is no error here. Only this last level is created, so `base` itself must
    // already exist.
    std::filesystem::create_directory(std::filesystem::path(dir.toStdU16String()), ec);
    if (ec)
        throw FileError(ec.value(), QStringLiteral("mkdir"), dir);
    return dir;
}
}  // namespace

SQLiteManager::SQLiteManager() : SQLiteManager(ensure_writable_layout()) {}

// The delegated constructor has finished by the time the body runs, so seeding finds the paths set
// and the database initialised.
SQLiteManager::SQLiteManager(const QString& base) : SQLiteManager(base, SetUpOnly{}) { _seed_if_empty(); }

// Each path is built from the one before it, and members are initialised in the order the class
// declares them, so base_dir, data_dir and db_file must stay declared in that order.
SQLiteManager::SQLiteManager(const QString& base, SetUpOnly)
    : base_dir(QDir::cleanPath(QDir(base).absolutePath())), data_dir(make_data_dir(base_dir)),
      db_file(data_dir + QLatin1Char('/') + QString::fromLatin1(DB_FILE_NAME)),
      ranking_cache_(std::make_shared<ranking_lines::Cache>()), changes_(std::make_shared<StoreChanges>(*this))
{
    // canonicalFilePath() resolves symbolic links but returns an empty string for a path that does
    // not exist, hence the fallback. _connect passes the result to store_write_block, so it must
    // be set before a connection is opened.
    const QString canonical = QFileInfo(base_dir).canonicalFilePath();
    canonical_base_ = canonical.isEmpty() ? base_dir : canonical;
    _init_db();
}

// The temporary manager is built only for what its construction does to the folder and database,
// then dropped; nothing is seeded.
void SQLiteManager::set_up(const QString& base_dir) { const SQLiteManager set_up(base_dir, SetUpOnly{}); }

// ---- the shared manager ----------------------------------------------------------------------

namespace {
std::mutex g_shared_mutex;
std::unique_ptr<SQLiteManager> g_shared;
}  // namespace

// The mutex is held during the whole construction and is not recursive, so code run by the
// constructor must not call this function on the same thread. Later calls return the existing
// manager without installing the company store again.
SQLiteManager& get_shared_manager()
{
    {
        std::lock_guard lock(g_shared_mutex);
        if (g_shared)
            return *g_shared;
        // A construction that throws stores nothing: the next call tries again.
        g_shared = std::make_unique<SQLiteManager>();
    }
    // Runs after the lock is released, because the callbacks it installs call get_shared_manager()
    // and would take the same mutex.
    install_company_store();
    return *g_shared;
}

// Returns null until a construction has succeeded and makes nothing itself. It waits if another
// thread is constructing the manager.
SQLiteManager* shared_manager_if_made()
{
    std::lock_guard lock(g_shared_mutex);
    return g_shared.get();
}

void install_company_store()
{
    // The callbacks look the manager up on each use, so installing them does not create one, but
    // the first load or save may.
    set_company_store([] { return get_shared_manager().load_companies(); },
                      [](QList<Company>& companies) { return get_shared_manager().save_companies(companies); });
}

// ---- connections -----------------------------------------------------------------------------

MemoryProfile SQLiteManager::_memory_profile()
{
    // A negative cache_size is in KiB, so the tiers are 64, 16 and 8 MiB of cache; mmap_size is in
    // bytes (256 MiB, 64 MiB, off). With 512 MB available the middle tier applies; below 400
    // temporary tables go to files. An unknown amount of memory gets the largest tier.
    const auto mb = available_mb();
    if (!mb || *mb >= 1024)
        return {-65536, 268435456, QStringLiteral("MEMORY")};
    if (*mb >= 400)
        return {-16384, 67108864, QStringLiteral("MEMORY")};
    return {-8192, 0, QStringLiteral("FILE")};
}

namespace {
std::atomic<int> g_busy_timeout{SQLiteManager::BUSY_TIMEOUT};
}

int SQLiteManager::busy_timeout() { return g_busy_timeout.load(); }

// Affects connections opened afterwards, as _connect reads the value once for each; nullopt
// restores the default.
void SQLiteManager::set_busy_timeout_for_tests(std::optional<int> ms) { g_busy_timeout = ms.value_or(BUSY_TIMEOUT); }

ConnCtx SQLiteManager::_connect(std::optional<int> busy_ms) const
{
    Connection conn = Connection::open(db_file);
    // Registered before the connection is handed out, so no write transaction of its user escapes
    // the tracking.
    conn.tell_commits_to(changes_);
    // A negative wait becomes 0, which makes a locked file fail at once instead of waiting.
    const int busy = std::max(busy_ms.value_or(busy_timeout()), 0);
    // The settings below already read the schema, so the wait for a busy file applies first.
    sqlite3_busy_timeout(conn.handle(), busy);
    const MemoryProfile profile = _memory_profile();
    // The schema is read here, where the wait for a file another program holds keeps no other
    // connection of this process waiting on the lock below (each would wait its busy time after).
    conn.exec(QStringLiteral("PRAGMA busy_timeout=%1").arg(busy));
    conn.exec(QStringLiteral("PRAGMA schema_version"));
    {
        std::lock_guard lock(pragma_lock());
        conn.exec(QStringLiteral("PRAGMA cache_size=%1").arg(profile.cache_size));
        conn.exec(QStringLiteral("PRAGMA mmap_size=%1").arg(profile.mmap_size));
        conn.exec(QStringLiteral("PRAGMA temp_store=%1").arg(profile.temp_store));
        conn.exec(QStringLiteral("PRAGMA journal_size_limit=%1").arg(JOURNAL_LIMIT));
    }
    // Every write of the program goes through here: while a restore waits to be settled, none
    // reaches the file (it would be lost when the restore is settled).
    if (const QString refusal = store_write_block(canonical_base_); !refusal.isEmpty())
        conn.refuse_writes(refusal);
    return ConnCtx(std::move(conn));
}

// ---- meta ------------------------------------------------------------------------------------

QString SQLiteManager::_db_meta_value(Connection& conn, const QString& key)
{
    // A missing table, a missing key, a NULL value and an SQL error all read as an empty string,
    // so callers cannot tell them apart. The table is looked up first so that a database without
    // db_meta does not count as an error.
    try {
        if (!conn.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name='db_meta'")).isValid())
            return QString();
        return sql_text(conn.scalar(QStringLiteral("SELECT value FROM db_meta WHERE key=?"), {key}));
    } catch (const SqlError& e) {
        qCDebug(lcSqliteManager) << "db_meta read failed:" << e.what();
        return QString();
    }
}

// The INSERT opens a transaction by itself if none is open; the caller has to commit it.
void SQLiteManager::_set_db_meta(Connection& conn, const QString& key, const QString& value)
{
    conn.execute(QStringLiteral("INSERT OR REPLACE INTO db_meta(key, value) VALUES(?, ?)"), {key, value});
}

void SQLiteManager::_write_db_meta(Connection& conn, int schema_version)
{
    QString version;
    try {
        version = get_version();
    } catch (...) {
        // An unreadable program version must not stop the schema version from being recorded, so
        // it is stored as empty text.
        version.clear();
    }
    Statement st = conn.prepare(QStringLiteral("INSERT OR REPLACE INTO db_meta(key, value) VALUES(?, ?)"));
    st.bind_text(1, QStringLiteral("schema_version")).bind_text(2, QString::number(schema_version)).run();
    // The statement is reused for the second row, so it has to be reset and bound anew before it
    // can run again.
    st.reset();
    st.bind_text(1, QStringLiteral("app_version")).bind_text(2, version).run();
}

QString SQLiteManager::_file_id(Connection& conn) { return _db_meta_value(conn, QStringLiteral("file_id")); }

QString SQLiteManager::_renew_file_id(Connection& conn)
{
    QRandomGenerator* random = QRandomGenerator::system();
    // Two random 64-bit numbers, each padded to 16 hex digits, give an id of exactly 32
    // characters; 0xabc becomes 0000000000000abc.
    const QString id = QStringLiteral("%1%2").arg(random->generate64(), 16, 16, QLatin1Char('0')).arg(random->generate64(), 16, 16, QLatin1Char('0'));
    _set_db_meta(conn, QStringLiteral("file_id"), id);
    return id;
}

QSet<QString> SQLiteManager::_table_columns(Connection& conn, const QString& table)
{
    if (!schema_tables().contains(table))
        throw std::invalid_argument(("unknown table: " + table).toStdString());
    QSet<QString> names;
    Statement st = conn.prepare(QStringLiteral("PRAGMA table_info(%1)").arg(table));
    // Column 1 of table_info is the column's name. A listed table that the database does not have
    // yields no rows and so an empty set.
    while (st.step())
        names.insert(st.text(1));
    return names;
}

// ---- migrations bookkeeping ------------------------------------------------------------------

bool SQLiteManager::_migration_applied(const QString& key, Connection* conn) const
{
    // Pass `conn` while a migration is under way on it: another connection would not see its
    // uncommitted rows.
    const QString sql = QStringLiteral("SELECT 1 FROM migrations WHERE key = ?");
    if (conn)
        return conn->scalar(sql, {key}).isValid();
    return with_conn([&](Connection& c) { return c.scalar(sql, {key}).isValid(); });
}

void SQLiteManager::_mark_migration(const QString& key, Connection* conn)
{
    const QString sql = QStringLiteral("INSERT OR REPLACE INTO migrations (key, applied_at) VALUES (?, datetime('now'))");
    if (conn) {
        conn->execute(sql, {key});
        // Commits everything still open on the caller's connection, not just the mark, so a
        // migration's own changes belong before this call and land together with it.
        conn->commit();
        return;
    }
    with_conn([&](Connection& c) { c.execute(sql, {key}); });
}
