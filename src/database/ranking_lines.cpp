#include "database/ranking_lines.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "database/sqlite_db.h"
#include "database/sqlite_manager.h"
#include "services/backup_service_p.h"
#include "utils/money.h"
#include "utils/text/text_util.h"

namespace ranking_lines {

// ---- change counter ------------------------------------------------------------------------------

namespace {

constexpr const char COUNTER_TABLE[] = "sales_changes";

// What a ranking depends on: every column of a line it reads, whether a bill exists, and a
// product's identity and cost. A payment on a bill or a stock count changes none of it.
constexpr const char* const WATCHED[][3] = {
    {"bill_items_insert", "AFTER INSERT ON bill_items", "lines"},
    {"bill_items_delete", "AFTER DELETE ON bill_items", "lines"},
    {"bill_items_update",
     "AFTER UPDATE OF bill_id, product_id, name, model, quantity, amount, bill_date, customer_id, customer_name "
     "ON bill_items",
     "lines"},
    {"bills_insert", "AFTER INSERT ON bills", "lines"},
    {"bills_delete", "AFTER DELETE ON bills", "lines"},
    {"bills_update", "AFTER UPDATE OF id ON bills", "lines"},
    {"products_insert", "AFTER INSERT ON products", "products"},
    {"products_delete", "AFTER DELETE ON products", "products"},
    {"products_update", "AFTER UPDATE OF id, name, model, cost_price ON products", "products"},
};

}  // namespace

void ensure_change_counter(Connection& conn)
{
    const QString table = QString::fromLatin1(COUNTER_TABLE);
    // A table or trigger of another shape (left by another build) would fail every save: it is
    // made anew.
    const bool exists =
        conn.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), {table}).isValid();
    if (exists && conn.scalar(QStringLiteral("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name IN ('id', 'lines', "
                                             "'products')"),
                              {table})
                          .toLongLong() != 3)
        conn.exec(QStringLiteral("DROP TABLE %1").arg(table));
    conn.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (id INTEGER PRIMARY KEY CHECK (id = 1), "
                             "lines INTEGER NOT NULL DEFAULT 0, products INTEGER NOT NULL DEFAULT 0)")
                  .arg(table));
    conn.exec(QStringLiteral("INSERT OR IGNORE INTO %1 (id) VALUES (1)").arg(table));
    for (const auto& w : WATCHED) {
        const QString name = QStringLiteral("trg_%1_%2").arg(table, QString::fromLatin1(w[0]));
        const QString sql = QStringLiteral("CREATE TRIGGER %1 %2 BEGIN UPDATE %3 SET %4 = %4 + 1 WHERE id = 1; END")
                                .arg(name, QString::fromLatin1(w[1]), table, QString::fromLatin1(w[2]));
        const QVariant stored =
            conn.scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?"), {name});
        if (stored.toString() == sql)
            continue;
        conn.exec(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(name));
        conn.exec(sql);
    }
}

std::optional<ChangeCount> read_change_counter(Connection& conn)
{
    const QString table = QString::fromLatin1(COUNTER_TABLE);
    if (!conn.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), {table}).isValid())
        return std::nullopt;
    const QList<QVariantMap> rows = conn.rows(QStringLiteral("SELECT lines, products FROM %1 WHERE id = 1").arg(table));
    if (rows.isEmpty())
        return std::nullopt;
    return ChangeCount{rows.first().value(QStringLiteral("lines")).toLongLong(),
                       rows.first().value(QStringLiteral("products")).toLongLong()};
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

// Finds the index of a line's key: by id through a plain array (ids are dense), then by texts
// among the few keys of that id; lines without id by their texts alone.
template <typename K>
class KeyTable {
public:
    std::vector<K> keys;

    std::int32_t find(bool has_id, qint64 id, std::string_view name, bool name_null, std::string_view model,
                      bool model_null)
    {
        if (!has_id) {
            // Lines typed by hand are few: a composed key is good enough for them.
            std::string key = pair_key(name, model, {name_null ? '0' : '1', model_null ? '0' : '1'});
            const auto it = without_id_.find(key);
            if (it != without_id_.end())
                return it->second;
            const std::int32_t k = add(false, -1, name, name_null, model, model_null);
            without_id_.emplace(std::move(key), k);
            return k;
        }
        std::int32_t* first = first_of(id);
        std::int32_t last = -1;
        for (std::int32_t k = *first; k >= 0; k = next_[size_t(k)]) {
            const K& e = keys[size_t(k)];
            if (e.name_null == name_null && e.model_null == model_null && e.name == name && e.model == model)
                return k;
            last = k;
        }
        const std::int32_t k = add(true, id, name, name_null, model, model_null);
        if (last < 0)
            *first_of(id) = k;
        else
            next_[size_t(last)] = k;
        return k;
    }

private:
    std::int32_t add(bool has_id, qint64 id, std::string_view name, bool name_null, std::string_view model,
                     bool model_null)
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
        return std::int32_t(keys.size()) - 1;
    }

    std::int32_t* first_of(qint64 id)
    {
        static constexpr qint64 DENSE_LIMIT = 1 << 22;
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

// Unit cost of a product key: its product's cost price when the product exists with one (even
// 0), else that of the first product with exactly the key's name and model, else 0. Cost
// prices are text, read the way the database casts text to a number.
void apply_costs(Connection& c, std::vector<ProductKey>& products)
{
    IdTable<double> product_cost = read_id_table<double>(
        c, QStringLiteral("SELECT id, CAST(cost_price AS REAL) FROM products WHERE cost_price IS NOT NULL"),
        [](const Statement& st) { return st.real(1); });
    Statement by_name = c.prepare(
        QStringLiteral("SELECT CAST(cost_price AS REAL) FROM products WHERE name = ? AND model = ? LIMIT 1"));
    std::unordered_map<std::string, double> name_cost;
    for (ProductKey& p : products) {
        if (const double* known = p.has_id ? product_cost.find(p.id) : nullptr) {
            p.unit_cost = *known;
            continue;
        }
        p.unit_cost = 0;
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
        p.unit_cost = it->second;
    }
}

// The cost of each line once, so that a ranking reads the lines alone.
void cost_lines(Connection& c, Snapshot& s)
{
    apply_costs(c, s.products);
    for (Line& line : s.lines) {
        const double unit_cost = s.products[size_t(line.product)].unit_cost;
        line.cost = line.quantity * unit_cost;
        line.costed = unit_cost > 0;
    }
}

}  // namespace

std::shared_ptr<const Snapshot> Snapshot::read(Connection& c)
{
    auto out = std::make_shared<Snapshot>();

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
    KeyTable<Key> customers;
    KeyTable<ProductKey> products;
    std::unordered_map<std::string, std::int32_t> date_ids;
    std::vector<std::string> dates;   // in the order first seen
    std::string last_date;
    std::int32_t last_date_id = -1;

    // One pass along the table in storage order.
    Statement st = c.prepare(QStringLiteral("SELECT bill_id, customer_id, customer_name, product_id, name, model, "
                                            "quantity, amount, bill_date FROM bill_items"));
    while (st.step()) {
        // A line without date is in no range; a line whose bill is gone never counts.
        if (st.is_null(0) || st.is_null(8))
            continue;
        const qint64 bill_id = st.int64(0);
        std::int32_t* bill_date = bills.find(bill_id);
        if (!bill_date)
            continue;
        const std::string_view date = st.text_bytes(8);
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

        Read r;
        r.date = last_date_id;
        r.line.bill_id = bill_id;
        r.line.quantity = st.real(6);
        r.line.amount = st.real(7);
        r.line.customer = customers.find(!st.is_null(1), st.int64(1), st.text_bytes(2), st.is_null(2), {}, true);
        r.line.product = products.find(!st.is_null(3), st.int64(3), st.text_bytes(4), st.is_null(4), st.text_bytes(5),
                                       st.is_null(5));
        lines.push_back(r);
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

    out->customers = std::move(customers.keys);
    out->products = std::move(products.keys);
    cost_lines(c, *out);
    return out;
}

std::shared_ptr<const Snapshot> Snapshot::with_current_costs(Connection& c) const
{
    auto out = std::make_shared<Snapshot>(*this);
    cost_lines(c, *out);
    return out;
}

std::pair<std::size_t, std::size_t> Snapshot::span(const QString& start, const QString& end) const
{
    const std::string lo = start.toStdString(), hi = end.toStdString();
    const auto first = std::lower_bound(dates.begin(), dates.end(), lo);
    const auto past = std::upper_bound(dates.begin(), dates.end(), hi);
    if (first >= past)
        return {0, 0};
    return {date_start[size_t(first - dates.begin())], date_start[size_t(past - dates.begin())]};
}

// ---- ranking ------------------------------------------------------------------------------------

QVariantMap rank(const Snapshot& s, const QString& start, const QString& end, bool by_customer, int limit)
{
    struct Group {
        double quantity = 0, amount = 0, cost = 0;
        qint64 bills = 0, last_bill = 0;
        bool seen = false;
    };
    std::vector<Group> groups(by_customer ? s.customers.size() : s.products.size());
    std::vector<std::int32_t> seen;
    QSet<QPair<std::int32_t, qint64>> split_counted;
    double all_amount = 0, all_cost = 0, all_missing = 0;

    const auto [first, past] = s.span(start, end);
    for (std::size_t i = first; i < past; ++i) {
        const Line& line = s.lines[i];
        const double cost = line.cost;
        const std::int32_t key = by_customer ? line.customer : line.product;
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
        if (!line.costed)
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
        const Key& k = by_customer ? s.customers[size_t(seen[i])] : s.products[size_t(seen[i])];
        QString label = strip_ws(QString::fromUtf8(k.name.data(), qsizetype(k.name.size())));
        if (label.isEmpty())
            label = k.has_id ? unnamed + QString::number(k.id) : unknown;
        const double amount = round_places(g.amount, 2);
        const double cost = round_places(g.cost, 2);
        const double profit = round2(amount - cost);
        rows << QVariantMap{
            {QStringLiteral("label"), label},
            {QStringLiteral("model"),
             by_customer ? QString() : QString::fromUtf8(k.model.data(), qsizetype(k.model.size()))},
            {QStringLiteral("quantity"), round_places(g.quantity, 3)},
            {QStringLiteral("amount"), amount},
            {QStringLiteral("cost"), cost},
            {QStringLiteral("profit"), profit},
            {QStringLiteral("bills"), g.bills},
            {QStringLiteral("rate"),
             std::fabs(amount) > 1e-9 ? QVariant(round_places(profit / amount * 100.0, 1)) : QVariant()}};
    }
    const bool any = !seen.empty();
    const double total_amount = any ? round_places(all_amount, 2) : 0.0;
    const double total_cost = any ? round_places(all_cost, 2) : 0.0;
    return QVariantMap{{QStringLiteral("rows"), rows},
                       {QStringLiteral("count"), qint64(seen.size())},
                       {QStringLiteral("total_amount"), total_amount},
                       {QStringLiteral("total_cost"), total_cost},
                       {QStringLiteral("total_profit"), round2(total_amount - total_cost)},
                       {QStringLiteral("missing_cost"), any ? round_places(all_missing, 2) : 0.0}};
}

// ---- the cache ----------------------------------------------------------------------------------

std::shared_ptr<const Snapshot> Cache::current(const SQLiteManager& store)
{
    std::lock_guard lock(mutex_);
    // Read before the lines, in the same read transaction: what they show is what the stamp says.
    const backup_detail::FileStat file = backup_detail::stat_of(store.db_file);
    return store.with_conn([&](Connection& c) {
        // A single pass reads every page once: a small page cache that is reused, and no memory
        // map, spare this short-lived connection the cost of touching fresh memory.
        c.exec(QStringLiteral("PRAGMA cache_size=-2000"));
        c.exec(QStringLiteral("PRAGMA mmap_size=0"));
        c.exec(QStringLiteral("BEGIN"));
        const std::optional<ChangeCount> counter = read_change_counter(c);
        const Stamp stamp{file.device, file.inode,
                          c.scalar(QStringLiteral("SELECT schema_version FROM pragma_schema_version")).toLongLong(),
                          counter ? counter->lines : 0};
        if (snapshot_ && stamp_ && counter && *stamp_ == stamp) {
            if (products_ == counter->products)
                return snapshot_;
            // Only products changed: the same lines, costed again.
            snapshot_ = snapshot_->with_current_costs(c);
            products_ = counter->products;
            return snapshot_;
        }
        // Until the read works (or on a file without the counter) nothing is kept.
        stamp_.reset();
        snapshot_.reset();
        std::shared_ptr<const Snapshot> fresh = Snapshot::read(c);
        ++reads_;
        if (counter && file.exists) {
            stamp_ = stamp;
            products_ = counter->products;
            snapshot_ = fresh;
        }
        return fresh;
    });
}

int Cache::reads() const
{
    std::lock_guard lock(mutex_);
    return reads_;
}

}  // namespace ranking_lines
