#include "database/store/ranking_lines.h"

#include <QHash>
#include <QLoggingCategory>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "base/money.h"
#include "database/store/commit_watch.h"
#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "platform/file_stat.h"
#include "text/text_util.h"

Q_LOGGING_CATEGORY(lcRankingLines, "ranking_lines")

namespace ranking_lines {

// ---- change log ----------------------------------------------------------------------------------

namespace {

constexpr const char COUNTER_TABLE[] = "sales_changes";
constexpr const char LOG_TABLE[] = "sales_log";
// The log of earlier builds (bills only), which they make again when they open the file: its
// triggers carry the names of this build's, so that either build, opening the file, has all of
// them write to its own log, and none of this build's others writes where an earlier build reads.
constexpr const char FORMER_LOG_TABLE[] = "sales_change_log";
// Each entry names a bill whose lines may have changed (bill_id), or a product whose identity or
// cost changed as it was (product_id, name, model) before or after. Its random tag tells an entry
// of this file's history from one of another file's that got the same number (a restore, a copy
// put in place).
const QString LOG_SQL = QStringLiteral(
    "CREATE TABLE sales_log (seq INTEGER PRIMARY KEY AUTOINCREMENT, bill_id INTEGER, product_id INTEGER, "
    "name TEXT, model TEXT, tag INTEGER NOT NULL)");

// The statements of a trigger body: the bills of `what` logged, or a product as it was or is.
#define VNK_LOG(what) "INSERT INTO sales_log (bill_id, tag) " what "; "
#define VNK_PRODUCT(what) "INSERT INTO sales_log (product_id, name, model, tag) " what "; "
// The log keeps its newest 8192 entries, dropping the older ones every 2048 (a copy further behind
// reads every line again), so that it stays small however long the program runs.
#define VNK_TRIM_AT "2048"
#define VNK_FLOOR_OF "NEW.seq - 8192"

// What a ranking depends on: every column of a line it reads and the line's place in storage
// order, which bills exist, and a product's identity and cost. A payment on a bill or a stock
// count changes none of it. The BEFORE triggers log the rows a REPLACE is about to remove on a
// conflict: that removal fires no delete trigger unless recursive triggers are on, and a second
// program on the folder decides that for itself.
struct Watched {
    const char* name;
    const char* event;
    const char* body;
};
constexpr Watched WATCHED[] = {
    {"items_insert", "AFTER INSERT ON bill_items", VNK_LOG("VALUES (NEW.bill_id, random())")},
    {"items_delete", "AFTER DELETE ON bill_items", VNK_LOG("VALUES (OLD.bill_id, random())")},
    {"items_update",
     "AFTER UPDATE ON bill_items WHEN OLD.id IS NOT NEW.id OR OLD.bill_id IS NOT NEW.bill_id OR OLD.product_id IS "
     "NOT NEW.product_id OR OLD.name IS NOT NEW.name OR OLD.model IS NOT NEW.model OR OLD.quantity IS NOT "
     "NEW.quantity OR OLD.amount IS NOT NEW.amount OR OLD.bill_date IS NOT NEW.bill_date OR OLD.customer_id IS "
     "NOT NEW.customer_id OR OLD.customer_name IS NOT NEW.customer_name",
     VNK_LOG("VALUES (OLD.bill_id, random())") VNK_LOG("SELECT NEW.bill_id, random() WHERE NEW.bill_id IS NOT OLD.bill_id")},
    {"items_conflict_insert", "BEFORE INSERT ON bill_items",
     VNK_LOG("SELECT bill_id, random() FROM bill_items WHERE id = NEW.id")},
    {"items_conflict_update", "BEFORE UPDATE ON bill_items WHEN NEW.id IS NOT OLD.id",
     VNK_LOG("SELECT bill_id, random() FROM bill_items WHERE id = NEW.id")},
    {"bills_insert", "AFTER INSERT ON bills", VNK_LOG("VALUES (NEW.id, random())")},
    {"bills_delete", "AFTER DELETE ON bills", VNK_LOG("VALUES (OLD.id, random())")},
    {"bills_update", "AFTER UPDATE ON bills WHEN NEW.id IS NOT OLD.id",
     VNK_LOG("VALUES (OLD.id, random())") VNK_LOG("VALUES (NEW.id, random())")},
    {"bills_conflict_insert", "BEFORE INSERT ON bills",
     VNK_LOG("SELECT id, random() FROM bills WHERE id = NEW.id OR number = NEW.number")},
    {"bills_conflict_update", "BEFORE UPDATE ON bills WHEN NEW.id IS NOT OLD.id OR NEW.number IS NOT OLD.number",
     VNK_LOG("SELECT id, random() FROM bills WHERE (id = NEW.id OR number = NEW.number) AND id IS NOT OLD.id")},
    {"products_insert", "AFTER INSERT ON products", VNK_PRODUCT("VALUES (NEW.id, NEW.name, NEW.model, random())")},
    {"products_delete", "AFTER DELETE ON products", VNK_PRODUCT("VALUES (OLD.id, OLD.name, OLD.model, random())")},
    {"products_update",
     "AFTER UPDATE ON products WHEN OLD.id IS NOT NEW.id OR OLD.name IS NOT NEW.name OR OLD.model IS NOT "
     "NEW.model OR OLD.cost_price IS NOT NEW.cost_price",
     VNK_PRODUCT("VALUES (OLD.id, OLD.name, OLD.model, random())")
         VNK_PRODUCT("SELECT NEW.id, NEW.name, NEW.model, random() WHERE NEW.id IS NOT OLD.id OR NEW.name IS NOT "
                     "OLD.name OR NEW.model IS NOT OLD.model")},
    // A REPLACE on a product conflicts on its id or, where the store's index stands, its merchant
    // code: two look-ups, each by its index (a row of a catalogue import costs no scan).
    {"products_conflict_insert", "BEFORE INSERT ON products",
     VNK_PRODUCT("SELECT id, name, model, random() FROM products WHERE id = NEW.id UNION ALL "
                 "SELECT id, name, model, random() FROM products WHERE model = NEW.model AND model <> ''")},
    {"products_conflict_update", "BEFORE UPDATE ON products WHEN NEW.id IS NOT OLD.id OR NEW.model IS NOT OLD.model",
     VNK_PRODUCT("SELECT id, name, model, random() FROM products WHERE id = NEW.id AND id IS NOT OLD.id UNION ALL "
                 "SELECT id, name, model, random() FROM products WHERE model = NEW.model AND model <> '' AND "
                 "id IS NOT OLD.id")},
    // The log is kept short while the program runs: the entry at the new floor keeps its tag there.
    {"log_trim", "AFTER INSERT ON sales_log WHEN NEW.seq % " VNK_TRIM_AT " = 0",
     "UPDATE sales_changes SET log_floor = " VNK_FLOOR_OF ", floor_tag = IFNULL((SELECT tag FROM sales_log "
     "WHERE seq = " VNK_FLOOR_OF "), random()) WHERE id = 1 AND log_floor < " VNK_FLOOR_OF "; "
     "DELETE FROM sales_log WHERE seq <= " VNK_FLOOR_OF "; "},
};
#undef VNK_LOG
#undef VNK_PRODUCT
#undef VNK_TRIM_AT
#undef VNK_FLOOR_OF

// The triggers of earlier builds, which counted changes without saying which bills they touched.
constexpr const char* const FORMER_TRIGGERS[] = {
    "bill_items_insert", "bill_items_delete", "bill_items_update", "bills_insert",   "bills_delete",
    "bills_update",      "products_insert",   "products_delete",   "products_update",
};

QString trigger_name(const Watched& w) { return QStringLiteral("trg_sales_log_%1").arg(QString::fromLatin1(w.name)); }

QString trigger_sql(const Watched& w)
{
    return QStringLiteral("CREATE TRIGGER %1 %2 BEGIN %3END")
        .arg(trigger_name(w), QString::fromLatin1(w.event), QString::fromLatin1(w.body));
}

QSet<QString> columns_of(Connection& conn, const QString& table)
{
    QSet<QString> out;
    for (const QVariantMap& row : conn.rows(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table}))
        out << row.value(QStringLiteral("name")).toString();
    return out;
}

}  // namespace

void ensure_change_log(Connection& conn)
{
    const QString counter = QString::fromLatin1(COUNTER_TABLE);
    const QString log = QString::fromLatin1(LOG_TABLE);
    // A table or trigger of another shape (left by another build) could fail every save: it is
    // made anew. A counter of an earlier build keeps its columns and gains the log's floor.
    const QSet<QString> have = columns_of(conn, counter);
    if (!have.isEmpty() && !(have.contains(QStringLiteral("id")) && have.contains(QStringLiteral("lines")) &&
                             have.contains(QStringLiteral("products"))))
        conn.exec(QStringLiteral("DROP TABLE %1").arg(counter));
    conn.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (id INTEGER PRIMARY KEY CHECK (id = 1), "
                             "lines INTEGER NOT NULL DEFAULT 0, products INTEGER NOT NULL DEFAULT 0, "
                             "log_floor INTEGER NOT NULL DEFAULT 0, floor_tag INTEGER NOT NULL DEFAULT 0)")
                  .arg(counter));
    for (const char* column : {"log_floor", "floor_tag"})
        if (!columns_of(conn, counter).contains(QLatin1String(column)))
            conn.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 INTEGER NOT NULL DEFAULT 0").arg(counter, QLatin1String(column)));
    conn.exec(QStringLiteral("INSERT OR IGNORE INTO %1 (id) VALUES (1)").arg(counter));
    const QVariant log_sql = stored_sql(conn, "table", log);
    if (log_sql.isValid() && log_sql.toString() != LOG_SQL)
        conn.exec(QStringLiteral("DROP TABLE %1").arg(log));
    if (!log_sql.isValid() || log_sql.toString() != LOG_SQL)
        conn.exec(LOG_SQL);

    conn.exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(QString::fromLatin1(FORMER_LOG_TABLE)));
    for (const char* former : FORMER_TRIGGERS)
        conn.exec(QStringLiteral("DROP TRIGGER IF EXISTS trg_sales_changes_%1").arg(QString::fromLatin1(former)));
    for (const Watched& w : WATCHED) {
        const QString sql = trigger_sql(w);
        if (stored_sql(conn, "trigger", trigger_name(w)).toString() == sql)
            continue;
        conn.exec(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(trigger_name(w)));
        conn.exec(sql);
    }

    // What earlier runs logged is of no use to a copy made from now on: the log starts over above
    // the highest number it ever gave (which AUTOINCREMENT never gives again), and that number
    // becomes the floor that tells an older copy it must read everything.
    conn.exec(QStringLiteral(
        "UPDATE sales_changes SET log_floor = MAX(log_floor, IFNULL((SELECT MAX(seq) FROM sqlite_sequence "
        "WHERE name = 'sales_log'), 0), IFNULL((SELECT MAX(seq) FROM sales_log), 0)) WHERE id = 1"));
    conn.exec(QStringLiteral("DELETE FROM sales_log"));
    // The floor of this history: a copy made from another file (one put in place later with the
    // same numbers) cannot pass for it.
    conn.exec(QStringLiteral("UPDATE sales_changes SET floor_tag = random() WHERE id = 1"));
    // A log made anew numbers from 1 again: its sequence starts at the floor instead.
    const qint64 floor = conn.scalar(QStringLiteral("SELECT log_floor FROM sales_changes WHERE id = 1")).toLongLong();
    if (conn.execute(QStringLiteral("UPDATE sqlite_sequence SET seq = ? WHERE name = 'sales_log' AND seq < ?"),
                     {floor, floor}) == 0 &&
        !conn.scalar(QStringLiteral("SELECT 1 FROM sqlite_sequence WHERE name = 'sales_log'")).isValid())
        conn.execute(QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES ('sales_log', ?)"), {floor});
}

std::optional<LogState> read_log_state(Connection& conn)
{
    LogState out;
    try {
        Statement st = conn.prepare(QStringLiteral(
            "SELECT log_floor, floor_tag, (SELECT MAX(seq) FROM sales_log) FROM sales_changes WHERE id = 1"));
        if (!st.step())
            return std::nullopt;
        out.floor = st.int64(0);
        out.floor_tag = st.int64(1);
        out.latest = std::max(out.floor, st.int64(2));
        out.latest_tag = out.floor_tag;
        if (out.latest > out.floor) {
            const std::optional<qint64> tag = tag_at(conn, out, out.latest);
            if (!tag)
                return std::nullopt;
            out.latest_tag = *tag;
        }
    } catch (const SqlError&) {
        return std::nullopt;   // tables of another shape, left by another program: no log to go by
    }
    return out;
}

std::optional<qint64> tag_at(Connection& conn, const LogState& state, qint64 seq)
{
    if (seq == state.floor)
        return state.floor_tag;
    if (seq < state.floor || seq > state.latest)
        return std::nullopt;
    const QVariant tag = conn.scalar(QStringLiteral("SELECT tag FROM sales_log WHERE seq = ?"), {seq});
    return tag.isValid() ? std::optional<qint64>(tag.toLongLong()) : std::nullopt;
}

bool change_log_intact(Connection& conn)
{
    if (stored_sql(conn, "table", QString::fromLatin1(LOG_TABLE)).toString() != LOG_SQL)
        return false;
    for (const Watched& w : WATCHED)
        if (stored_sql(conn, "trigger", trigger_name(w)).toString() != trigger_sql(w))
            return false;
    // A REPLACE removes the rows that conflict on any unique index; the BEFORE triggers look
    // for them by the columns of the store's own indexes only (a product's merchant code).
    const struct {
        const char* table;
        QSet<QString> allowed;
    } tables[] = {{"bills", {QStringLiteral("number")}}, {"bill_items", {}}, {"products", {QStringLiteral("model")}}};
    for (const auto& t : tables) {
        const QList<QVariantMap> indexes = conn.rows(
            QStringLiteral("SELECT name FROM pragma_index_list(?) WHERE \"unique\" = 1"), {QString::fromLatin1(t.table)});
        for (const QVariantMap& index : indexes) {
            QSet<QString> columns;
            for (const QVariantMap& column : conn.rows(QStringLiteral("SELECT cid, name FROM pragma_index_info(?)"),
                                                       {index.value(QStringLiteral("name"))})) {
                if (column.value(QStringLiteral("cid")).toLongLong() == -2)
                    return false;   // an expression: nothing the triggers could look for
                columns << (column.value(QStringLiteral("cid")).toLongLong() == -1
                                ? QStringLiteral("id")
                                : column.value(QStringLiteral("name")).toString());
            }
            if (columns != QSet<QString>{QStringLiteral("id")} && columns != t.allowed)
                return false;
        }
    }
    return true;
}

// ---- reading the lines --------------------------------------------------------------------------

namespace {

// Values keyed by row id: a plain array over the id span when the ids are dense (as AUTOINCREMENT
// ids are), else a hash.
template <typename T>
class IdTable {
public:
    explicit IdTable(std::vector<std::pair<qint64, T>> entries)
    {
        if (entries.empty())
            return;
        qint64 lo = entries.front().first, hi = lo;
        for (const auto& e : entries) {
            lo = std::min(lo, e.first);
            hi = std::max(hi, e.first);
        }
        dense_ = hi - lo < 4 * qint64(entries.size()) + 4096;
        if (dense_) {
            base_ = lo;
            values_.resize(size_t(hi - lo + 1));
            present_.resize(size_t(hi - lo + 1), false);
            for (const auto& [id, v] : entries) {
                values_[size_t(id - lo)] = v;
                present_[size_t(id - lo)] = true;
            }
        } else {
            for (const auto& [id, v] : entries)
                sparse_.insert(id, v);
        }
    }
    T* find(qint64 id)
    {
        if (!dense_) {
            const auto it = sparse_.find(id);
            return it == sparse_.end() ? nullptr : &*it;
        }
        if (id < base_ || id - base_ >= qint64(values_.size()) || !present_[size_t(id - base_)])
            return nullptr;
        return &values_[size_t(id - base_)];
    }

private:
    bool dense_ = true;
    qint64 base_ = 0;
    std::vector<T> values_;
    std::vector<bool> present_;
    QHash<qint64, T> sparse_;
};

template <typename T, typename Read>
IdTable<T> read_id_table(Connection& c, const QString& sql, Read read)
{
    std::vector<std::pair<qint64, T>> entries;
    Statement st = c.prepare(sql);
    while (st.step())
        entries.emplace_back(st.int64(0), read(st));
    return IdTable<T>(std::move(entries));
}

// One key for a (name, model) pair of texts: the name's length keeps the two apart.
std::string pair_key(std::string_view name, std::string_view model, std::string prefix = {})
{
    prefix += std::to_string(name.size());
    prefix += ':';
    prefix.append(name);
    prefix.append(model);
    return prefix;
}

// Finds the index of a line's key in a key list: by id through a plain array (ids are dense),
// then by texts among the few keys of that id; lines without id by their texts alone. The list
// itself is passed in, so that copies of the ranking can share one list until a key is added.
template <typename K>
class KeyTable {
public:
    // The key's index, or -1 when the list has none such.
    std::int32_t lookup(const std::vector<K>& keys, bool has_id, qint64 id, std::string_view name, bool name_null,
                        std::string_view model, bool model_null) const
    {
        if (!has_id) {
            const auto it = without_id_.find(loose_key(name, name_null, model, model_null));
            return it == without_id_.end() ? -1 : it->second;
        }
        for (std::int32_t k = first_of(id); k >= 0; k = next_[size_t(k)]) {
            const K& e = keys[size_t(k)];
            if (e.name_null == name_null && e.model_null == model_null && e.name == name && e.model == model)
                return k;
        }
        return -1;
    }

    // Appends the key (which the list must not hold yet) and returns its index.
    std::int32_t add(std::vector<K>& keys, bool has_id, qint64 id, std::string_view name, bool name_null,
                     std::string_view model, bool model_null)
    {
        K k;
        k.has_id = has_id;
        k.id = id;
        k.name = name;
        k.name_null = name_null;
        k.model = model;
        k.model_null = model_null;
        keys.push_back(std::move(k));
        next_.push_back(-1);
        const std::int32_t index = std::int32_t(keys.size()) - 1;
        if (!has_id) {
            without_id_.emplace(loose_key(name, name_null, model, model_null), index);
            return index;
        }
        std::int32_t* slot = slot_of(id);
        while (*slot >= 0)
            slot = &next_[size_t(*slot)];
        *slot = index;
        return index;
    }

    std::int32_t find(std::vector<K>& keys, bool has_id, qint64 id, std::string_view name, bool name_null,
                      std::string_view model, bool model_null)
    {
        const std::int32_t k = lookup(keys, has_id, id, name, name_null, model, model_null);
        return k >= 0 ? k : add(keys, has_id, id, name, name_null, model, model_null);
    }

    // Calls f(index) for every key with the id `id`.
    template <typename F>
    void each_with_id(qint64 id, F&& f) const
    {
        for (std::int32_t k = first_of(id); k >= 0; k = next_[size_t(k)])
            f(k);
    }

private:
    static constexpr qint64 DENSE_LIMIT = 1 << 22;

    // Lines typed by hand are few: a composed key is good enough for them.
    static std::string loose_key(std::string_view name, bool name_null, std::string_view model, bool model_null)
    {
        return pair_key(name, model, {name_null ? '0' : '1', model_null ? '0' : '1'});
    }

    std::int32_t first_of(qint64 id) const
    {
        if (id >= 0 && id < DENSE_LIMIT)
            return size_t(id) < dense_.size() ? dense_[size_t(id)] : -1;
        const auto it = sparse_.constFind(id);
        return it == sparse_.constEnd() ? -1 : it.value();
    }

    std::int32_t* slot_of(qint64 id)
    {
        if (id >= 0 && id < DENSE_LIMIT) {
            if (size_t(id) >= dense_.size())
                dense_.resize(std::max(size_t(id) + 1, dense_.size() * 2), -1);
            return &dense_[size_t(id)];
        }
        auto it = sparse_.find(id);
        if (it == sparse_.end())
            it = sparse_.insert(id, -1);
        return &it.value();
    }

    std::vector<std::int32_t> next_;   // the next key of the same id (another name or model)
    std::vector<std::int32_t> dense_;
    QHash<qint64, std::int32_t> sparse_;
    std::unordered_map<std::string, std::int32_t> without_id_;
};

// The unit costs of the product keys `which` (every key when nullopt), into `costs` (one per key):
// its product's cost price when the product exists with one (even 0), else that of the first
// product with exactly the key's name and model, else 0. Cost prices are text, read the way the
// database casts text to a number.
void apply_costs(Connection& c, const std::vector<ProductKey>& products, std::vector<double>& costs,
                 const std::optional<std::vector<std::int32_t>>& which = std::nullopt)
{
    costs.resize(products.size(), 0.0);
    const std::size_t count = which ? which->size() : products.size();
    if (count == 0)
        return;
    // Every product's cost in one pass for a whole copy or many keys; a look-up each for the few
    // keys a change touches.
    constexpr std::size_t FEW = 256;
    std::optional<IdTable<double>> all;
    if (!which || count > FEW)
        all = read_id_table<double>(
            c, QStringLiteral("SELECT id, CAST(cost_price AS REAL) FROM products WHERE cost_price IS NOT NULL"),
            [](const Statement& st) { return st.real(1); });
    Statement by_id = c.prepare(
        QStringLiteral("SELECT CAST(cost_price AS REAL) FROM products WHERE id = ? AND cost_price IS NOT NULL"));
    Statement by_name = c.prepare(
        QStringLiteral("SELECT CAST(cost_price AS REAL) FROM products WHERE name = ? AND model = ? LIMIT 1"));
    std::unordered_map<std::string, double> name_cost;
    for (std::size_t n = 0; n < count; ++n) {
        const std::size_t i = which ? std::size_t((*which)[n]) : n;
        const ProductKey& p = products[i];
        if (p.has_id) {
            if (all) {
                if (const double* known = all->find(p.id)) {
                    costs[i] = *known;
                    continue;
                }
            } else {
                by_id.reset();
                by_id.bind_int(1, p.id);
                if (by_id.step()) {
                    costs[i] = by_id.real(0);
                    continue;
                }
            }
        }
        costs[i] = 0;
        if (p.name_null || p.model_null)   // a null name or model never matches
            continue;
        std::string key = pair_key(p.name, p.model);
        auto it = name_cost.find(key);
        if (it == name_cost.end()) {
            by_name.reset();
            by_name.bind_text(1, QString::fromUtf8(p.name.data(), qsizetype(p.name.size())))
                .bind_text(2, QString::fromUtf8(p.model.data(), qsizetype(p.model.size())));
            const double unit = by_name.step() && !by_name.is_null(0) ? by_name.real(0) : 0.0;
            it = name_cost.emplace(std::move(key), unit).first;
        }
        costs[i] = it->second;
    }
}

// The columns of a line as both reads take them.
constexpr int COL_CUSTOMER_ID = 0, COL_CUSTOMER_NAME = 1, COL_PRODUCT_ID = 2, COL_NAME = 3, COL_MODEL = 4,
              COL_QUANTITY = 5, COL_AMOUNT = 6, COL_DATE = 7;
const QString LINE_COLUMNS =
    QStringLiteral("customer_id, customer_name, product_id, name, model, quantity, amount, bill_date");

}  // namespace

struct KeyIndex {
    KeyTable<Key> customers;
    KeyTable<ProductKey> products;
    // The product keys by name and model (those without a null one), for the keys a change of a
    // product touches; the keys from `named` on are not in it yet.
    std::unordered_map<std::string, std::vector<std::int32_t>> product_names;
    std::size_t named = 0;

    void name_keys(const std::vector<ProductKey>& keys)
    {
        for (; named < keys.size(); ++named) {
            const ProductKey& k = keys[named];
            if (!k.name_null && !k.model_null)
                product_names[pair_key(k.name, k.model)].push_back(std::int32_t(named));
        }
    }

    // The product keys whose unit cost a product with this id, name and model bears on: those
    // of the id, and those of exactly that name and model (null texts: none by name).
    void touched(std::vector<ProductKey> const& keys, qint64 id, bool has_name, std::string_view name,
                 std::string_view model, std::vector<std::int32_t>& out)
    {
        name_keys(keys);
        products.each_with_id(id, [&](std::int32_t k) { out.push_back(k); });
        if (!has_name)
            return;
        const auto it = product_names.find(pair_key(name, model));
        if (it != product_names.end())
            out.insert(out.end(), it->second.begin(), it->second.end());
    }
};

namespace {

// A line's figures and keys from the current row of `st` (columns as LINE_COLUMNS), its keys
// added to the lists when new. The cost is left to the caller.
template <typename Customers, typename Products>
Line line_of(const Statement& st, qint64 bill_id, Customers&& customers, Products&& products)
{
    Line line;
    line.bill_id = bill_id;
    line.quantity = st.real(COL_QUANTITY);
    line.amount = st.real(COL_AMOUNT);
    line.customer = customers(!st.is_null(COL_CUSTOMER_ID), st.int64(COL_CUSTOMER_ID), st.text_bytes(COL_CUSTOMER_NAME),
                              st.is_null(COL_CUSTOMER_NAME), std::string_view(), true);
    line.product = products(!st.is_null(COL_PRODUCT_ID), st.int64(COL_PRODUCT_ID), st.text_bytes(COL_NAME),
                            st.is_null(COL_NAME), st.text_bytes(COL_MODEL), st.is_null(COL_MODEL));
    return line;
}

// Every line, read along the table in storage order; the keys go into `index`.
std::shared_ptr<Snapshot> read_lines(Connection& c, KeyIndex& index)
{
    auto snapshot = std::make_shared<Snapshot>();
    auto table = std::make_shared<LineTable>();
    LineTable* out = table.get();
    auto customers = std::make_shared<std::vector<Key>>();
    auto products = std::make_shared<std::vector<ProductKey>>();

    // Which bills exist, and the first date seen on each one's lines: a bill whose lines carry
    // different dates is marked, as its lines then do not lie together.
    constexpr std::int32_t NO_DATE = -1, SPLIT = -2;
    IdTable<std::int32_t> bills = read_id_table<std::int32_t>(c, QStringLiteral("SELECT id FROM bills"),
                                                              [](const Statement&) { return NO_DATE; });

    struct Read {
        Line line;
        std::int32_t date;
    };
    std::vector<Read> lines;
    std::unordered_map<std::string, std::int32_t> date_ids;
    std::vector<std::string> dates;   // in the order first seen
    std::string last_date;
    std::int32_t last_date_id = -1;
    const auto customer_key = [&](auto... a) { return index.customers.find(*customers, a...); };
    const auto product_key = [&](auto... a) { return index.products.find(*products, a...); };

    Statement st = c.prepare(QStringLiteral("SELECT %1, bill_id FROM bill_items").arg(LINE_COLUMNS));
    constexpr int COL_BILL = COL_DATE + 1;
    while (st.step()) {
        // A line without date is in no range; a line whose bill is gone never counts.
        if (st.is_null(COL_BILL) || st.is_null(COL_DATE))
            continue;
        const qint64 bill_id = st.int64(COL_BILL);
        std::int32_t* bill_date = bills.find(bill_id);
        if (!bill_date)
            continue;
        const std::string_view date = st.text_bytes(COL_DATE);
        if (last_date_id < 0 || date != last_date) {
            last_date.assign(date);
            auto it = date_ids.find(last_date);
            if (it == date_ids.end()) {
                it = date_ids.emplace(last_date, std::int32_t(dates.size())).first;
                dates.push_back(last_date);
            }
            last_date_id = it->second;
        }
        if (*bill_date == NO_DATE)
            *bill_date = last_date_id;
        else if (*bill_date != last_date_id)
            *bill_date = SPLIT;
        lines.push_back({line_of(st, bill_id, customer_key, product_key), last_date_id});
    }

    // Dates ascending as the database compares text (bytes, unsigned).
    std::vector<std::int32_t> order(dates.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = std::int32_t(i);
    std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) { return dates[size_t(a)] < dates[size_t(b)]; });
    std::vector<std::int32_t> rank_of(dates.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        rank_of[size_t(order[i])] = std::int32_t(i);
    out->dates.reserve(dates.size());
    for (const std::int32_t d : order)
        out->dates.push_back(std::move(dates[size_t(d)]));

    for (Read& r : lines) {
        r.line.split_bill = *bills.find(r.line.bill_id) == SPLIT;
        r.date = rank_of[size_t(r.date)];
    }
    // Date, then bill; lines of one bill keep their stored order. Placed by date in one pass
    // (the dates are few); the bills of a date are mostly stored in order already.
    out->date_start.assign(out->dates.size() + 1, 0);
    for (const Read& r : lines)
        ++out->date_start[size_t(r.date) + 1];
    for (std::size_t d = 1; d < out->date_start.size(); ++d)
        out->date_start[d] += out->date_start[d - 1];
    std::vector<std::size_t> next(out->date_start.begin(), out->date_start.end() - 1);
    out->lines.resize(lines.size());
    for (const Read& r : lines)
        out->lines[next[size_t(r.date)]++] = r.line;
    const auto by_bill = [](const Line& a, const Line& b) { return a.bill_id < b.bill_id; };
    for (std::size_t d = 0; d + 1 < out->date_start.size(); ++d) {
        const auto first = out->lines.begin() + qsizetype(out->date_start[d]);
        const auto past = out->lines.begin() + qsizetype(out->date_start[d + 1]);
        if (!std::is_sorted(first, past, by_bill))
            std::stable_sort(first, past, by_bill);
    }
    lines = {};

    auto costs = std::make_shared<std::vector<double>>();
    apply_costs(c, *products, *costs);
    snapshot->table = std::move(table);
    snapshot->customers = std::move(customers);
    snapshot->products = std::move(products);
    snapshot->unit_costs = std::move(costs);
    return snapshot;
}

// A key's index in a list the copy before shares; the list is copied the first time a key must
// be added to it.
template <typename K>
struct SharedKeys {
    KeyTable<K>& table;
    const std::vector<K>& shared;
    std::shared_ptr<std::vector<K>> own{};

    const std::vector<K>& keys() const { return own ? *own : shared; }
    std::int32_t operator()(bool has_id, qint64 id, std::string_view name, bool name_null, std::string_view model,
                            bool model_null)
    {
        const std::int32_t k = table.lookup(keys(), has_id, id, name, name_null, model, model_null);
        if (k >= 0)
            return k;
        if (!own)
            own = std::make_shared<std::vector<K>>(shared);
        return table.add(*own, has_id, id, name, name_null, model, model_null);
    }
};

// The copy with the lines of the `changed` bills (ascending, no repeats) read again: their old
// lines dropped, the current ones of those that exist merged in at their dates, so that the
// result equals a fresh read line for line. Keys come from `index`; the lists are copied only
// when a key is added.
std::shared_ptr<Snapshot> patch(Connection& c, const Snapshot& old, const std::vector<qint64>& changed,
                                KeyIndex& index)
{
    SharedKeys<Key> customer_key{index.customers, *old.customers};
    SharedKeys<ProductKey> product_key{index.products, *old.products};

    // The current lines of the changed bills that still exist, bill by bill in storage order.
    struct Fresh {
        Line line;
        std::string date;
    };
    std::vector<Fresh> fresh;
    Statement exists = c.prepare(QStringLiteral("SELECT 1 FROM bills WHERE id = ?"));
    Statement lines = c.prepare(
        QStringLiteral("SELECT %1 FROM bill_items WHERE bill_id = ? ORDER BY rowid").arg(LINE_COLUMNS));
    for (const qint64 bill : changed) {
        exists.reset();
        exists.bind_int(1, bill);
        if (!exists.step())
            continue;
        lines.reset();
        lines.bind_int(1, bill);
        const std::size_t first = fresh.size();
        while (lines.step()) {
            if (lines.is_null(COL_DATE))
                continue;
            fresh.push_back({line_of(lines, bill, customer_key, product_key),
                             std::string(lines.text_bytes(COL_DATE))});
        }
        for (std::size_t i = first + 1; i < fresh.size(); ++i)
            if (fresh[i].date != fresh[first].date) {
                for (std::size_t j = first; j < fresh.size(); ++j)
                    fresh[j].line.split_bill = true;
                break;
            }
    }
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->customers = customer_key.own ? std::shared_ptr<const std::vector<Key>>(customer_key.own) : old.customers;
    snapshot->products = old.products;
    snapshot->unit_costs = old.unit_costs;
    if (product_key.own) {
        // The new keys' costs; those of the keys before stay.
        auto costs = std::make_shared<std::vector<double>>(*old.unit_costs);
        std::vector<std::int32_t> added;
        for (std::size_t k = old.products->size(); k < product_key.own->size(); ++k)
            added.push_back(std::int32_t(k));
        apply_costs(c, *product_key.own, *costs, added);
        snapshot->products = product_key.own;
        snapshot->unit_costs = std::move(costs);
    }

    // Fresh lines by date; within a date they stay in bill order, as they were read.
    std::stable_sort(fresh.begin(), fresh.end(), [](const Fresh& a, const Fresh& b) { return a.date < b.date; });

    const LineTable& was = *old.table;
    auto table = std::make_shared<LineTable>();
    LineTable* out = table.get();
    snapshot->table = table;
    out->lines.reserve(was.lines.size() + fresh.size());
    out->date_start.push_back(0);
    const auto is_changed = [&](qint64 bill) { return std::binary_search(changed.begin(), changed.end(), bill); };
    std::size_t d = 0, f = 0;
    while (d < was.dates.size() || f < fresh.size()) {
        // The next date of either side; both sides sorted as the database compares text.
        const bool take_old = d < was.dates.size() && (f >= fresh.size() || was.dates[d] <= fresh[f].date);
        const std::string& date = take_old ? was.dates[d] : fresh[f].date;
        std::size_t o = 0, o_end = 0;
        if (take_old) {
            o = was.date_start[d];
            o_end = was.date_start[d + 1];
            ++d;
        }
        std::size_t n = f;
        while (n < fresh.size() && fresh[n].date == date)
            ++n;
        // Merged by bill: no bill is on both sides, as the changed ones are left out of the old.
        for (;;) {
            while (o < o_end && is_changed(was.lines[o].bill_id))
                ++o;
            const bool old_left = o < o_end, fresh_left = f < n;
            if (!old_left && !fresh_left)
                break;
            if (old_left && (!fresh_left || was.lines[o].bill_id < fresh[f].line.bill_id))
                out->lines.push_back(was.lines[o++]);
            else
                out->lines.push_back(fresh[f++].line);
        }
        if (out->lines.size() > out->date_start.back()) {
            out->dates.push_back(date);
            out->date_start.push_back(out->lines.size());
        }
    }
    return snapshot;
}

// The copy with the unit costs of the product keys `touched` read again; lines and keys shared.
std::shared_ptr<Snapshot> reprice(Connection& c, const Snapshot& old, std::vector<std::int32_t> touched)
{
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    auto out = std::make_shared<Snapshot>(old);
    auto costs = std::make_shared<std::vector<double>>(*old.unit_costs);
    apply_costs(c, *old.products, *costs, touched);
    out->unit_costs = std::move(costs);
    return out;
}

}  // namespace

std::shared_ptr<const Snapshot> Snapshot::read(Connection& c)
{
    KeyIndex index;
    return read_lines(c, index);
}

std::pair<std::size_t, std::size_t> Snapshot::span(const QString& start, const QString& end) const
{
    const std::vector<std::string>& dates = table->dates;
    const std::vector<std::size_t>& date_start = table->date_start;
    const std::string lo = start.toStdString(), hi = end.toStdString();
    const auto first = std::lower_bound(dates.begin(), dates.end(), lo);
    const auto past = std::upper_bound(dates.begin(), dates.end(), hi);
    if (first >= past)
        return {0, 0};
    return {date_start[size_t(first - dates.begin())], date_start[size_t(past - dates.begin())]};
}

// ---- ranking ------------------------------------------------------------------------------------

Customers Customers::read(Connection& conn)
{
    Customers out;
    Statement st = conn.prepare(QStringLiteral("SELECT id, name FROM customers"));
    while (st.step()) {
        const QString name = st.is_null(1) ? QString() : st.text(1);
        out.owners.add(st.int64(0), name);
        out.names.insert(st.int64(0), name);
    }
    return out;
}

namespace {

// The groups of a ranking by customer: the group of each customer key, and for each group the
// customer it stands for (none: the lines' own key, the first key of the group, names it).
struct CustomerGroups {
    std::vector<std::int32_t> of_key;
    std::vector<std::optional<qint64>> owner;
    std::vector<std::int32_t> first_key;
};

CustomerGroups customer_groups(const std::vector<Key>& keys, const Customers* customers)
{
    CustomerGroups out;
    out.of_key.reserve(keys.size());
    std::unordered_map<std::string, std::int32_t> index;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const Key& k = keys[i];
        const QString name = k.name_null ? QString() : QString::fromUtf8(k.name.data(), qsizetype(k.name.size()));
        const std::optional<qint64> owner =
            customers ? customers->owners.owner(k.has_id ? std::optional<qint64>(k.id) : std::nullopt, name)
                      : std::nullopt;
        // A customer's lines by its id; those of no customer by the printed name, or, printed
        // without one, by their whole key.
        std::string group;
        if (owner)
            group = "c" + std::to_string(*owner);
        else if (!k.name.empty())
            group = "n" + k.name;
        else
            group = std::string(k.name_null ? "0" : "e") + (k.has_id ? std::to_string(k.id) : std::string("-"));
        const auto [it, added] = index.emplace(std::move(group), std::int32_t(out.owner.size()));
        if (added) {
            out.owner.push_back(owner);
            out.first_key.push_back(std::int32_t(i));
        }
        out.of_key.push_back(it->second);
    }
    return out;
}

}  // namespace

QVariantMap rank(const Snapshot& s, const QString& start, const QString& end, bool by_customer, int limit,
                 const Customers* customers)
{
    struct Group {
        double quantity = 0, amount = 0, cost = 0;
        qint64 bills = 0, last_bill = 0;
        bool seen = false;
    };
    const CustomerGroups grouping = by_customer ? customer_groups(*s.customers, customers) : CustomerGroups{};
    std::vector<Group> groups(by_customer ? grouping.owner.size() : s.products->size());
    std::vector<std::int32_t> seen;
    QSet<QPair<std::int32_t, qint64>> split_counted;
    double all_amount = 0, all_cost = 0, all_missing = 0;

    const auto [first, past] = s.span(start, end);
    const std::vector<double>& unit_costs = *s.unit_costs;
    for (std::size_t i = first; i < past; ++i) {
        const Line& line = s.table->lines[i];
        const double unit_cost = unit_costs[size_t(line.product)];
        const double cost = line.quantity * unit_cost;
        const std::int32_t key = by_customer ? grouping.of_key[size_t(line.customer)] : line.product;
        Group& g = groups[size_t(key)];
        if (!g.seen) {
            g.seen = true;
            seen.push_back(key);
        }
        g.quantity += line.quantity;
        g.amount += line.amount;
        g.cost += cost;
        // Lines of one bill lie together: a group's bills are counted where its bill changes.
        if (line.split_bill) {
            if (!split_counted.contains({key, line.bill_id})) {
                split_counted.insert({key, line.bill_id});
                ++g.bills;
            }
        } else if (g.bills == 0 || g.last_bill != line.bill_id) {
            ++g.bills;
            g.last_bill = line.bill_id;
        }
        all_amount += line.amount;
        all_cost += cost;
        if (!(unit_cost > 0))
            all_missing += line.amount;
    }

    limit = std::max(1, limit);
    const auto kept = std::min(seen.size(), size_t(limit));
    std::partial_sort(seen.begin(), seen.begin() + qsizetype(kept), seen.end(), [&](std::int32_t a, std::int32_t b) {
        return groups[size_t(a)].amount > groups[size_t(b)].amount;
    });

    const QString unnamed = by_customer ? QStringLiteral("客户 #") : QStringLiteral("商品 #");
    const QString unknown = by_customer ? QStringLiteral("未记录客户") : QStringLiteral("未记录商品");
    QVariantList rows;
    for (size_t i = 0; i < kept; ++i) {
        const Group& g = groups[size_t(seen[i])];
        const std::optional<qint64> owner = by_customer ? grouping.owner[size_t(seen[i])] : std::nullopt;
        const Key& k = by_customer ? (*s.customers)[size_t(grouping.first_key[size_t(seen[i])])]
                                   : (*s.products)[size_t(seen[i])];
        QString label = owner ? strip_ws(customers->names.value(*owner))
                              : strip_ws(QString::fromUtf8(k.name.data(), qsizetype(k.name.size())));
        if (label.isEmpty() && owner)
            label = unnamed + QString::number(*owner);
        else if (label.isEmpty())
            label = k.has_id ? unnamed + QString::number(k.id) : unknown;
        // Money by the one money rule (1.125 is 1.13), as every figure beside it.
        const double amount = round2(g.amount);
        const double cost = round2(g.cost);
        const double profit = round2(amount - cost);
        rows << QVariantMap{
            {QStringLiteral("label"), label},
            {QStringLiteral("model"),
             by_customer ? QString() : QString::fromUtf8(k.model.data(), qsizetype(k.model.size()))},
            {QStringLiteral("quantity"), round_qty(g.quantity)},
            {QStringLiteral("amount"), amount},
            {QStringLiteral("cost"), cost},
            {QStringLiteral("profit"), profit},
            {QStringLiteral("bills"), g.bills},
            // A margin in percent is no amount: one decimal, rounded plainly on the binary value.
            {QStringLiteral("rate"),
             std::fabs(amount) > 1e-9 ? QVariant(round_places(profit / amount * 100.0, 1)) : QVariant()}};
    }
    const bool any = !seen.empty();
    const double total_amount = any ? round2(all_amount) : 0.0;
    const double total_cost = any ? round2(all_cost) : 0.0;
    return QVariantMap{{QStringLiteral("rows"), rows},
                       {QStringLiteral("count"), qint64(seen.size())},
                       {QStringLiteral("total_amount"), total_amount},
                       {QStringLiteral("total_cost"), total_cost},
                       {QStringLiteral("total_profit"), round2(total_amount - total_cost)},
                       {QStringLiteral("missing_cost"), any ? round2(all_missing) : 0.0}};
}

// ---- the cache ----------------------------------------------------------------------------------

Cache::Cache() = default;
Cache::~Cache() = default;

void Cache::drop()
{
    stamp_.reset();
    snapshot_.reset();
}

bool Cache::written_by_others(const SQLiteManager& store)
{
    if (!watch_)
        watch_ = std::make_unique<CommitWatch>(store);
    std::optional<CommitWatch::Seen> seen;
    try {
        seen = watch_->look();
    } catch (const std::exception& e) {
        qCInfo(lcRankingLines, "无法确认数据库是否被其他程序改过：%s", e.what());
    }
    // A watch opened anew knows nothing of the time before. Between two looks that counted the
    // file's commits, another program committed when they outnumber this program's own (one
    // commit of its own never hides one of another's). Otherwise only a data_version that stayed
    // rules anything out; moved, it may be this program's commits or another's, which may have
    // written with its triggers off.
    bool others = !seen || !watched_ || seen->opened != watched_->opened;
    if (!others) {
        if (seen->commits && watched_->commits)
            others = quint32(*seen->commits - *watched_->commits) != quint32(seen->own - watched_->own);
        else
            others = watched_->commits.has_value() || seen->version != watched_->version;
    }
    watched_ = seen;
    return others;
}

std::shared_ptr<const Snapshot> Cache::read_all(Connection& c, const Stamp& stamp, const std::optional<LogState>& log,
                                                bool keep)
{
    // Until the read works, or when the log cannot be trusted, nothing is kept.
    drop();
    index_ = std::make_unique<KeyIndex>();
    if (keep && log && checked_schema_ != stamp.schema) {
        intact_ = change_log_intact(c);
        checked_schema_ = stamp.schema;
        if (!intact_)
            qCWarning(lcRankingLines, "销售明细变更记录的触发器不完整，利润排行每次都重读全部明细");
    }
    std::shared_ptr<const Snapshot> fresh = read_lines(c, *index_);
    ++reads_;
    if (keep && log && intact_) {
        stamp_ = stamp;
        seen_ = log->latest;
        seen_tag_ = log->latest_tag;
        snapshot_ = fresh;
    }
    return fresh;
}

std::shared_ptr<const Snapshot> Cache::current(const SQLiteManager& store)
{
    std::lock_guard lock(mutex_);
    // Read before the lines, in the same read transaction: what they show is what the stamp says.
    const FileStat file = stat_of(store.db_file);
    const bool others = written_by_others(store);
    return store.with_conn([&](Connection& c) -> std::shared_ptr<const Snapshot> {
        // A single pass reads every page once: a small page cache that is reused, and no memory
        // map, spare this short-lived connection the cost of touching fresh memory.
        c.exec(QStringLiteral("PRAGMA cache_size=-2000"));
        c.exec(QStringLiteral("PRAGMA mmap_size=0"));
        c.exec(QStringLiteral("BEGIN"));
        const qint64 schema = c.scalar(QStringLiteral("SELECT schema_version FROM pragma_schema_version")).toLongLong();
        // A file without the log (older, or another program's) reads every line each time.
        const std::optional<LogState> log = read_log_state(c);
        const Stamp stamp{file.device, file.inode, schema};
        // The copy goes on only from the very entry of this file's history it took in last.
        const bool same = !others && snapshot_ && stamp_ && *stamp_ == stamp && log && log->floor <= seen_ &&
                          seen_ <= log->latest && tag_at(c, *log, seen_) == std::optional<qint64>(seen_tag_);
        if (!same)
            return read_all(c, stamp, log, file.exists);
        if (log->latest == seen_)
            return snapshot_;
        try {
            std::vector<qint64> changed;
            std::vector<std::int32_t> touched;
            {
                Statement st = c.prepare(QStringLiteral(
                    "SELECT DISTINCT bill_id FROM sales_log WHERE seq > ? AND bill_id IS NOT NULL ORDER BY bill_id"));
                st.bind_int(1, seen_);
                while (st.step())
                    changed.push_back(st.int64(0));
            }
            // Past a few thousand bills one pass along the table is the quicker read.
            constexpr std::size_t MOST_PATCHED = 20000;
            if (changed.size() > MOST_PATCHED)
                return read_all(c, stamp, log, file.exists);
            std::shared_ptr<const Snapshot> next = snapshot_;
            if (!changed.empty()) {
                next = patch(c, *snapshot_, changed, *index_);
                ++patches_;
            }
            // Products as they were and are: the keys whose cost they bear on are priced again.
            Statement products = c.prepare(QStringLiteral(
                "SELECT DISTINCT product_id, name, model FROM sales_log WHERE seq > ? AND product_id IS NOT NULL"));
            products.bind_int(1, seen_);
            bool any_product = false;
            while (products.step()) {
                any_product = true;
                const bool named = !products.is_null(1) && !products.is_null(2);
                index_->touched(*next->products, products.int64(0), named, products.text_bytes(1), products.text_bytes(2),
                                touched);
            }
            if (any_product)
                next = reprice(c, *next, std::move(touched));
            snapshot_ = next;
            seen_ = log->latest;
            seen_tag_ = log->latest_tag;
            return snapshot_;
        } catch (...) {
            // The key index may hold keys the kept copy lacks: start from a full read next time.
            drop();
            throw;
        }
    });
}

int Cache::reads() const
{
    std::lock_guard lock(mutex_);
    return reads_;
}

int Cache::patches() const
{
    std::lock_guard lock(mutex_);
    return patches_;
}

}  // namespace ranking_lines
