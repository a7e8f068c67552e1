// Read-only figures over the sales bills: one customer's sales history and the profit ranking
// of customers or products. These are reference figures: their sums are rounded plainly (to
// the nearest, binary ties to even); only a profit derived from rounded figures uses round2.
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/sqlite_manager.h"
#include "database/sqlite_manager_p.h"
#include "utils/errors.h"
#include "utils/money.h"
#include "utils/text/text_util.h"

// ---- customer sales statistics ---------------------------------------------------------------

std::pair<QString, QVariantList> SQLiteManager::_customer_filter(std::optional<qint64> customer_id,
                                                                 const QString& customer_name)
{
    const QString columns = QStringLiteral("SELECT bill_date, total_amount, received, unpaid FROM bills");
    if (customer_id && !customer_name.isEmpty())
        // Bills stored before bills carried the customer id count by name; a bill of another
        // customer of the same name never does. Two disjoint parts, each read from its own
        // covering index ("+" keeps the second on the name index, which holds the id).
        return {columns + QStringLiteral(" WHERE customer_id = ? UNION ALL ") + columns +
                    QStringLiteral(" WHERE customer_name = ? AND +customer_id IS NULL"),
                {*customer_id, customer_name}};
    if (customer_id)
        return {columns + QStringLiteral(" WHERE customer_id = ?"), {*customer_id}};
    if (!customer_name.isEmpty())
        return {columns + QStringLiteral(" WHERE customer_name = ?"), {customer_name}};
    return {columns, {}};
}

QVariantMap SQLiteManager::customer_sales_stats(std::optional<qint64> customer_id,
                                                const QString& customer_name) const
{
    const auto [source, params] = _customer_filter(customer_id, customer_name);
    return with_conn([&](Connection& c) {
        QVariantMap out;
        {
            Statement st = c.prepare(QStringLiteral("SELECT COUNT(*), SUM(total_amount), SUM(received), "
                                                    "SUM(unpaid), MIN(bill_date), MAX(bill_date) FROM (%1)")
                                         .arg(source));
            st.bind_all(params);
            st.step();
            out.insert(QStringLiteral("count"), st.int64(0));
            out.insert(QStringLiteral("total"), plain_round(st.value(1), 2));
            out.insert(QStringLiteral("received"), plain_round(st.value(2), 2));
            out.insert(QStringLiteral("unpaid"), plain_round(st.value(3), 2));
            out.insert(QStringLiteral("first_date"), st.text(4));
            out.insert(QStringLiteral("last_date"), st.text(5));
        }
        // Months and years group on the date's leading characters; bills without a date count
        // in the totals above but in no period.
        const auto periods = [&](int width, bool with_unpaid) {
            QVariantList list;
            Statement st = c.prepare(
                QStringLiteral("SELECT substr(bill_date, 1, %1) AS period, COUNT(*), SUM(total_amount), "
                               "SUM(received), SUM(unpaid) FROM (%2) WHERE bill_date IS NOT NULL "
                               "AND bill_date <> '' GROUP BY period ORDER BY period")
                    .arg(width)
                    .arg(source));
            st.bind_all(params);
            while (st.step()) {
                QVariantMap row{{QStringLiteral("period"), st.text(0)},
                                {QStringLiteral("count"), st.int64(1)},
                                {QStringLiteral("total"), plain_round(st.value(2), 2)},
                                {QStringLiteral("received"), plain_round(st.value(3), 2)}};
                if (with_unpaid)
                    row.insert(QStringLiteral("unpaid"), plain_round(st.value(4), 2));
                list << row;
            }
            return list;
        };
        out.insert(QStringLiteral("monthly"), periods(7, false));
        out.insert(QStringLiteral("yearly"), periods(4, true));
        return out;
    });
}

// ---- profit ranking ----------------------------------------------------------------------------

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
    const T* find(qint64 id) const
    {
        if (!dense_) {
            const auto it = sparse_.constFind(id);
            return it == sparse_.constEnd() ? nullptr : &*it;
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
IdTable<T> read_id_table(Connection& c, const QString& sql, const QVariantList& params, Read read)
{
    std::vector<std::pair<qint64, T>> entries;
    Statement st = c.prepare(sql);
    st.bind_all(params);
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

// One group of the ranking while the lines stream past. Names and models are kept as the
// database's UTF-8 bytes and compared as such (as GROUP BY compares text); only the groups
// that are shown become QStrings.
struct RankGroup {
    qint64 key_id = -1;   // customer or product id, -1 when the lines carry none
    std::string label;
    bool label_null = false;
    std::string model;
    bool model_null = true;
    double quantity = 0;
    double amount = 0;
    double cost = 0;
    qint64 bills = 0;
    qint64 last_bill = 0;
    int next_same_id = -1;   // the next group of the same id (another name or model)

    // NULL and the empty text are different groups, as they are for the database.
    bool same_texts(std::string_view name, bool name_is_null, std::string_view m, bool m_is_null) const
    {
        return label_null == name_is_null && model_null == m_is_null && label == name && model == m;
    }
};

// Finds the group of a line: by id through a plain array (ids are dense), then by texts among
// the few groups of that id; lines without id by their texts alone.
class RankGroups {
public:
    std::vector<RankGroup> groups;

    int find(bool has_id, qint64 id, std::string_view name, bool name_null, std::string_view model,
             bool model_null)
    {
        if (!has_id) {
            // Lines typed by hand are few: a composed key is good enough for them.
            std::string key = pair_key(name, model, {name_null ? '0' : '1', model_null ? '0' : '1'});
            const auto it = without_id_.find(key);
            if (it != without_id_.end())
                return it->second;
            const int g = add(-1, name, name_null, model, model_null);
            without_id_.emplace(std::move(key), g);
            return g;
        }
        int* first = first_of(id);
        int last = -1;
        for (int g = *first; g >= 0; g = groups[size_t(g)].next_same_id) {
            if (groups[size_t(g)].same_texts(name, name_null, model, model_null))
                return g;
            last = g;
        }
        const int g = add(id, name, name_null, model, model_null);
        if (last < 0)
            *first_of(id) = g;
        else
            groups[size_t(last)].next_same_id = g;
        return g;
    }

private:
    int add(qint64 id, std::string_view name, bool name_null, std::string_view model, bool model_null)
    {
        RankGroup g;
        g.key_id = id;
        g.label = name;
        g.label_null = name_null;
        g.model = model;
        g.model_null = model_null;
        groups.push_back(std::move(g));
        return int(groups.size()) - 1;
    }

    int* first_of(qint64 id)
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

    std::vector<int> dense_;
    QHash<qint64, int> sparse_;
    std::unordered_map<std::string, int> without_id_;
};

}  // namespace

QVariantMap SQLiteManager::profit_ranking(const QString& start_date, const QString& end_date, const QString& by,
                                          int limit) const
{
    const bool by_customer = by == QStringLiteral("customer");
    if (!by_customer && by != QStringLiteral("product"))
        throw UserError(QStringLiteral("by 只能是 customer 或 product，收到 '%1'").arg(by));
    limit = std::max(1, limit);

    // The lines of the range stream through once and are summed per group in memory, so only the
    // groups are ever sorted. Date filter and customer grouping use the copies on each line;
    // bills is read only to learn which bills still exist.
    return with_conn([&](Connection& c) {
        // One pass reads every page once: a small page cache that is reused, and no memory map,
        // spare this short-lived connection the cost of first touching tens of megabytes of
        // fresh memory (a third of the time of a one-year ranking).
        c.exec(QStringLiteral("PRAGMA cache_size=-2000"));
        c.exec(QStringLiteral("PRAGMA mmap_size=0"));
        const QVariantList range{start_date, end_date};
        // The bills dated in the range come from the figures index alone; a line whose bill is
        // not among them (deleted, or dated otherwise) is looked up by id.
        const IdTable<char> bills_in_range = read_id_table<char>(
            c, QStringLiteral("SELECT id FROM bills WHERE bill_date >= ? AND bill_date <= ?"), range,
            [](const Statement&) { return char(1); });
        Statement bill_exists = c.prepare(QStringLiteral("SELECT 1 FROM bills WHERE id = ?"));
        QHash<qint64, bool> other_bills;
        const auto exists = [&](qint64 bill_id) {
            if (bills_in_range.find(bill_id))
                return true;
            auto it = other_bills.constFind(bill_id);
            if (it == other_bills.constEnd()) {
                bill_exists.reset();
                bill_exists.bind_int(1, bill_id);
                it = other_bills.insert(bill_id, bill_exists.step());
            }
            return *it;
        };

        // Unit cost of a line: its product's cost price when the product exists with one (even
        // 0), else that of a product with exactly the line's name and model, else 0. Cost
        // prices are text, read the way the database casts text to a number.
        const IdTable<double> product_cost = read_id_table<double>(
            c, QStringLiteral("SELECT id, CAST(cost_price AS REAL) FROM products WHERE cost_price IS NOT NULL"), {},
            [](const Statement& st) { return st.real(1); });
        Statement by_name = c.prepare(QStringLiteral(
            "SELECT CAST(cost_price AS REAL) FROM products WHERE name = ? AND model = ? LIMIT 1"));
        std::unordered_map<std::string, double> name_cost;
        const auto cost_by_name = [&](std::string_view name, std::string_view model) {
            std::string key = pair_key(name, model);
            auto it = name_cost.find(key);
            if (it == name_cost.end()) {
                by_name.reset();
                by_name.bind_text(1, QString::fromUtf8(name.data(), qsizetype(name.size())))
                    .bind_text(2, QString::fromUtf8(model.data(), qsizetype(model.size())));
                const double unit = by_name.step() && !by_name.is_null(0) ? by_name.real(0) : 0.0;
                it = name_cost.emplace(std::move(key), unit).first;
            }
            return it->second;
        };

        // Streams the lines of the range into groups. Lines of one bill are stored together, so
        // a group's bills are counted where its bill changes; `exact` counts (group, bill) pairs
        // in a set instead, for a file whose lines of one bill are not stored together.
        struct Totals {
            double amount = 0, cost = 0, missing = 0;
        };
        // Lines are stored as they were written, which is mostly date order. When the lines of the
        // range lie in a compact run of row ids, one walk along that run (passing over the few
        // lines of other dates) costs less than a seek into the table for each line the date
        // index names; a file written in another order keeps the index.
        const QVariantMap span = c.rows(QStringLiteral("SELECT MIN(rowid) AS lo, MAX(rowid) AS hi, COUNT(*) AS n "
                                                       "FROM bill_items WHERE bill_date >= ? AND bill_date <= ?"),
                                        range)
                                     .value(0);
        const qint64 span_lo = span.value(QStringLiteral("lo")).toLongLong();
        const qint64 span_hi = span.value(QStringLiteral("hi")).toLongLong();
        const qint64 span_lines = span.value(QStringLiteral("n")).toLongLong();
        const bool walk_rows = span_lines > 0 && span_hi - span_lo + 1 <= 2 * span_lines;
        const auto aggregate = [&](bool exact, RankGroups& out, Totals& totals) {
            QSet<QPair<int, qint64>> counted;
            QSet<qint64> bills_done;
            qint64 current_bill = 0;
            bool any_line = false;
            const QString columns = QStringLiteral(
                "SELECT bill_id, customer_id, customer_name, product_id, name, model, quantity, amount FROM bill_items ");
            Statement st = c.prepare(columns + (walk_rows ? QStringLiteral("WHERE rowid BETWEEN ? AND ? AND "
                                                                           "+bill_date >= ? AND +bill_date <= ?")
                                                          : QStringLiteral("WHERE bill_date >= ? AND bill_date <= ?")));
            if (walk_rows)
                st.bind_all({span_lo, span_hi, range.value(0), range.value(1)});
            else
                st.bind_all(range);
            while (st.step()) {
                const qint64 bill_id = st.int64(0);
                if (!exact && (!any_line || bill_id != current_bill)) {
                    if (any_line)
                        bills_done.insert(current_bill);
                    if (bills_done.contains(bill_id))
                        return false;   // this bill's lines are not together
                    current_bill = bill_id;
                    any_line = true;
                }
                if (!exists(bill_id))
                    continue;
                const bool has_product = !st.is_null(3);
                const qint64 product_id = st.int64(3);
                const double quantity = st.real(6);
                const double amount = st.real(7);

                double unit_cost = 0;
                if (const double* known = has_product ? product_cost.find(product_id) : nullptr)
                    unit_cost = *known;
                else if (!st.is_null(4) && !st.is_null(5))   // a null name or model never matches
                    unit_cost = cost_by_name(st.text_bytes(4), st.text_bytes(5));
                const double cost = quantity * unit_cost;

                const int slot = by_customer ? out.find(!st.is_null(1), st.int64(1), st.text_bytes(2),
                                                        st.is_null(2), {}, true)
                                             : out.find(has_product, product_id, st.text_bytes(4), st.is_null(4),
                                                        st.text_bytes(5), st.is_null(5));
                RankGroup& g = out.groups[size_t(slot)];
                g.quantity += quantity;
                g.amount += amount;
                g.cost += cost;
                if (exact) {
                    if (!counted.contains({slot, bill_id})) {
                        counted.insert({slot, bill_id});
                        ++g.bills;
                    }
                } else if (g.bills == 0 || g.last_bill != bill_id) {
                    ++g.bills;
                    g.last_bill = bill_id;
                }
                totals.amount += amount;
                totals.cost += cost;
                if (!(unit_cost > 0))
                    totals.missing += amount;
            }
            return true;
        };
        RankGroups result;
        Totals totals;
        if (!aggregate(false, result, totals)) {
            result = RankGroups();
            totals = Totals();
            aggregate(true, result, totals);
        }
        const std::vector<RankGroup>& groups = result.groups;
        const double all_amount = totals.amount, all_cost = totals.cost, all_missing = totals.missing;

        std::vector<const RankGroup*> order;
        order.reserve(groups.size());
        for (const RankGroup& g : groups)
            order.push_back(&g);
        const auto kept = std::min(order.size(), size_t(limit));
        std::partial_sort(order.begin(), order.begin() + qsizetype(kept), order.end(),
                          [](const RankGroup* a, const RankGroup* b) { return a->amount > b->amount; });

        const QString unnamed = by_customer ? QStringLiteral("客户 #") : QStringLiteral("商品 #");
        const QString unknown = by_customer ? QStringLiteral("未记录客户") : QStringLiteral("未记录商品");
        QVariantList rows;
        for (size_t i = 0; i < kept; ++i) {
            const RankGroup& g = *order[i];
            QString label = strip_ws(QString::fromUtf8(g.label.data(), qsizetype(g.label.size())));
            if (label.isEmpty())
                label = g.key_id >= 0 ? unnamed + QString::number(g.key_id) : unknown;
            const double amount = round_places(g.amount, 2);
            const double cost = round_places(g.cost, 2);
            const double profit = round2(amount - cost);
            rows << QVariantMap{{QStringLiteral("label"), label},
                                {QStringLiteral("model"), by_customer ? QString()
                                                                     : QString::fromUtf8(g.model.data(),
                                                                                         qsizetype(g.model.size()))},
                                {QStringLiteral("quantity"), round_places(g.quantity, 3)},
                                {QStringLiteral("amount"), amount},
                                {QStringLiteral("cost"), cost},
                                {QStringLiteral("profit"), profit},
                                {QStringLiteral("bills"), g.bills},
                                {QStringLiteral("rate"), std::fabs(amount) > 1e-9
                                                             ? QVariant(round_places(profit / amount * 100.0, 1))
                                                             : QVariant()}};
        }
        const bool any = !groups.empty();
        const double total_amount = any ? round_places(all_amount, 2) : 0.0;
        const double total_cost = any ? round_places(all_cost, 2) : 0.0;
        return QVariantMap{{QStringLiteral("rows"), rows},
                           {QStringLiteral("count"), qint64(groups.size())},
                           {QStringLiteral("total_amount"), total_amount},
                           {QStringLiteral("total_cost"), total_cost},
                           {QStringLiteral("total_profit"), round2(total_amount - total_cost)},
                           {QStringLiteral("missing_cost"), any ? round_places(all_missing, 2) : 0.0}};
    });
}
