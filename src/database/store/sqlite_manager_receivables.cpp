// The receivables list: bills with money still owed, oldest first, with the current company,
// region and customer name of each.
#include <QHash>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <utility>
#include <vector>
#include <sqlite3.h>
#include <cstring>
#include <optional>

#include "base/clock.h"
#include "database/reads/customer_bills.h"
#include "database/reads/receivable_query.h"
#include "database/store/sqlite_manager.h"
#include "database/store/sqlite_manager_p.h"
#include "records/bill_age.h"
#include "text/regions.h"

namespace {

// A region condition on the customer the bill belongs to (customer_bills): UNCLASSIFIED asks
// for an empty or unknown value (a bill of no customer included), anything else for exactly that
// value. `column` is a fixed column name.
void add_region(QString& sql, QVariantList& params, const QString& column, const QString& value)
{
    if (value.isEmpty())
        return;
    const QString current =
        QStringLiteral("(SELECT c.%1 FROM customers c WHERE c.id = %2)").arg(column, customer_bills::owner_sql(QStringLiteral("b")));
    if (value == UNCLASSIFIED) {
        sql += QStringLiteral(" AND COALESCE(%1, '') = ''").arg(current);
    } else {
        sql += QStringLiteral(" AND %1 = ?").arg(current);
        params << value;
    }
}

// The id in a column when it holds a whole number: only such a value is the id of a row.
std::optional<qint64> stored_id(const Statement& st, int col)
{
    const QVariant v = st.value(col);
    if (v.typeId() != QMetaType::LongLong)
        return std::nullopt;
    return v.toLongLong();
}

// The calendar date a bill's date text starts with: "2026-09-05", "2026/9/5" or "2026.09.05",
// with or without a time after it. Null when it starts otherwise.
QDate leading_date(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^\\s*(\\d{4})([-/.])(\\d{1,2})\\2(\\d{1,2})(?!\\d)"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return {};
    return QDate(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
}

// Whether a bill is at least `min_days` old on `today`. `days` is its age by the page's rule,
// which also reads the compact and week forms of a date.
bool old_enough(const QString& date, int days, const QDate& today, int min_days)
{
    const QDate d = leading_date(date);
    if (d.isValid())
        return d.daysTo(today) >= min_days;
    return days >= min_days;
}

}  // namespace

QVariantMap ReceivableRecord::to_map() const
{
    QVariantMap out;
    receivable_query::each_field([&](const char* key, const QVariant& value) { out.insert(QString::fromLatin1(key), value); },
                                 *this);
    return out;
}

QString receivable_query::ColumnTexts::get(const Statement& st, int col)
{
    const std::string_view bytes = st.text_bytes(col);
    if (bytes.data() == nullptr)
        return QString();
    if (bytes.empty())
        return QString::fromUtf8(bytes.data(), 0);   // an empty text, not a null one
    const auto size = static_cast<qsizetype>(bytes.size());
    Last& last = last_.at(static_cast<size_t>(col));
    if (last.set && last.bytes.size() == size && std::memcmp(last.bytes.constData(), bytes.data(), bytes.size()) == 0)
        return last.text;
    last = Last{true, QByteArray(bytes.data(), size), texts_.take(bytes)};
    return last.text;
}

QList<QVariantMap> SQLiteManager::list_receivables(const ReceivableFilter& filter) const
{
    QList<QVariantMap> out;
    visit_receivables(filter, [&](const ReceivableRecord& record) { out.append(record.to_map()); });
    return out;
}

void SQLiteManager::visit_receivables(const ReceivableFilter& filter,
                                      const std::function<void(const ReceivableRecord&)>& visit) const
{
    using namespace receivable_query;
    ReceivableRecord record;
    receivable_query::visit(*this, filter, [&](const Statement& st, int days, const Current& current) {
        read_record(record, st, days, current);
        visit(record);
    });
}

void receivable_query::read_record(ReceivableRecord& record, const Statement& st, int days, const Current& current)
{
    record.id = st.value(ID);
    record.number = st.value(NUMBER);
    record.bill_date = st.value(BILL_DATE);
    record.customer_phone = st.value(CUSTOMER_PHONE);
    record.total_amount = st.value(TOTAL_AMOUNT);
    record.received = st.value(RECEIVED);
    record.unpaid = st.value(UNPAID);
    record.pay_method = st.value(PAY_METHOD);
    record.status = st.value(STATUS);
    record.remark = st.value(REMARK);
    record.company_id = st.value(COMPANY_ID);
    record.bill_customer_name = st.text(BILL_CUSTOMER_NAME);
    show_current(record, current, st.value(BILL_CUSTOMER_NAME));
    record.days = days;
}

namespace {

using receivable_query::Current;
using receivable_query::Customer;
using Visit = std::function<void(const Statement&, int, const Current&)>;

// A run of the bills in their order, from `from` (bill date, id) up to but not including `to`;
// an open end when absent.
struct Run {
    std::optional<std::pair<QString, qint64>> from;
    std::optional<std::pair<QString, qint64>> to;
};

// The bills' query for the filter and run, its values in `params`. The current company and
// customer come in by id (see Lookups), so the bills alone are read from the receivables index.
// The columns are those of receivable_query::Column, in its order.
QString bills_sql(const ReceivableFilter& filter, const Run& run, QVariantList& params)
{
    QString sql = QStringLiteral(
        "SELECT b.id, b.number, b.bill_date, b.customer_name, b.customer_phone, b.total_amount, b.received, "
        "b.unpaid, b.pay_method, b.status, b.remark, b.company_id, b.customer_id FROM bills b WHERE b.unpaid > 0");
    if (filter.company_id) {
        // A shop has a handful of companies: the company's whole history is far more than the
        // unpaid bills, so the filter is applied inside the receivables index ("+": not by the
        // company index).
        sql += QStringLiteral(" AND +b.company_id = ?");
        params << *filter.company_id;
    }
    if (filter.customer_id) {
        const auto [owned, values] = customer_bills::owned_by_sql(QStringLiteral("b"), {*filter.customer_id});
        sql += QStringLiteral(" AND ") + owned;
        params << values;
    }
    add_region(sql, params, QStringLiteral("province"), filter.province);
    add_region(sql, params, QStringLiteral("city"), filter.city);
    if (!filter.keyword.isEmpty()) {
        sql += QStringLiteral(" AND (b.customer_name LIKE ? OR b.number LIKE ? OR b.remark LIKE ? OR "
                              "b.customer_id IN (SELECT id FROM customers WHERE name LIKE ?))");
        const QString pattern = like_pattern(filter.keyword);
        params << pattern << pattern << pattern << pattern;
    }
    if (run.from) {
        sql += QStringLiteral(" AND (b.bill_date, b.id) >= (?, ?)");
        params << run.from->first << run.from->second;
    }
    if (run.to) {
        sql += QStringLiteral(" AND (b.bill_date, b.id) < (?, ?)");
        params << run.to->first << run.to->second;
    }
    sql += QStringLiteral(" ORDER BY b.bill_date, b.id");
    // The age filter compares dates read from the text, after the query: a bill typed as
    // "2026/9/5" or stored with its time would sort wrongly against a cut-off text. The limit
    // then applies to what passes it.
    if (filter.min_days <= 0)
        add_limit(sql, params, filter.limit);
    return sql;
}

// The current companies and customers, read once each and looked up in memory: a join would
// search the customers for every one of a hundred thousand bills. A renamed customer or a
// changed region shows at once; a bill goes to the customer it belongs to by the rule of
// customer_bills, and one of no customer keeps the name printed on it.
struct Lookups {
    QHash<qint64, QString> companies;
    QHash<qint64, Customer> customers;
    customer_bills::Owners owners;

    Lookups(Connection& c, const ReceivableFilter& filter)
    {
        Statement co = c.prepare(QStringLiteral("SELECT id, name FROM companies"));
        while (co.step())
            companies.insert(co.int64(0), co.text(1));
        Statement cu = c.prepare(filter.customer_id
                                     ? QStringLiteral("SELECT id, name, province, city FROM customers WHERE id = ?")
                                     : QStringLiteral("SELECT id, name, province, city FROM customers"));
        if (filter.customer_id)
            cu.bind_int(1, *filter.customer_id);
        receivable_query::ColumnTexts regions;
        while (cu.step()) {
            const auto& stored = *customers.insert(cu.int64(0), Customer{cu.text(1), regions.get(cu, 2), regions.get(cu, 3)});
            owners.add(cu.int64(0), stored.name);
        }
    }

    Current of(const Statement& st) const
    {
        const std::optional<qint64> owner = owners.owner_lazy(stored_id(st, receivable_query::CUSTOMER_ID), [&] {
            return st.text(receivable_query::BILL_CUSTOMER_NAME);
        });
        return {find(companies, stored_id(st, receivable_query::COMPANY_ID)), find(customers, owner), owner};
    }

private:
    template <class Table>
    static const typename Table::mapped_type* find(const Table& table, const std::optional<qint64>& id)
    {
        const auto it = id ? table.constFind(*id) : table.constEnd();
        return it == table.constEnd() ? nullptr : &*it;
    }
};

// One run of the bills on `c` (its read transaction already open), stepped bill by bill: each
// next() moves to the following bill that passes the filter, with its age.
class RunReader {
public:
    RunReader(Connection& c, const ReceivableFilter& filter, const Run& run)
        : by_age_(filter.min_days > 0),
          min_days_(filter.min_days),
          limit_(by_age_ && filter.limit ? *filter.limit : 0),
          today_(clock_today())
    {
        QVariantList params;
        st_ = c.prepare(bills_sql(filter, run, params));
        st_.bind_all(params);
    }

    bool next()
    {
        if (limit_ > 0 && handed_ >= limit_)
            return false;
        while (st_.step()) {
            if (!age().old_enough)
                continue;
            ++handed_;
            return true;
        }
        return false;
    }

    const Statement& row() const { return st_; }
    int days() const { return age_->days; }

private:
    struct Age {
        int days = 0;
        bool old_enough = true;
    };

    // Ages by the stored bytes of the date: a shop's bills share a few thousand dates, and each
    // is read as a date once. The bills come by date, so most have the date of the one before.
    const Age& age()
    {
        const std::string_view bytes = st_.text_bytes(receivable_query::BILL_DATE);
        const QByteArray stored = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
        if (!age_ || stored != last_date_) {
            auto found = ages_.constFind(stored);
            if (found == ages_.constEnd()) {
                const QString date = QString::fromUtf8(stored);
                Age a;
                a.days = age_days(date, today_);
                a.old_enough = !by_age_ || old_enough(date, a.days, today_, min_days_);
                found = ages_.insert(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), a);
            }
            last_date_ = found.key();
            age_ = found.value();
        }
        return *age_;
    }

    const bool by_age_;
    const int min_days_;
    const qint64 limit_;
    const QDate today_;
    Statement st_;
    QHash<QByteArray, Age> ages_;
    QByteArray last_date_;
    std::optional<Age> age_;
    qint64 handed_ = 0;
};

// Reads one run of the bills on `c` (its read transaction already open) and hands each that
// passes the filter to `visit` with its age and current company and customer.
void read_run(Connection& c, const ReceivableFilter& filter, const Run& run, const Lookups& lookups,
              const Visit& visit, const std::atomic<bool>* stop = nullptr)
{
    RunReader reader(c, filter, run);
    while (reader.next()) {
        visit(reader.row(), reader.days(), lookups.of(reader.row()));
        if (stop && stop->load(std::memory_order_relaxed))
            break;
    }
}

// Opens the read transaction of `c` and fixes its moment.
void take_snapshot(Connection& c)
{
    c.exec(QStringLiteral("BEGIN"));
    c.scalar(QStringLiteral("SELECT 1 FROM bills LIMIT 1"));
}

// Runs of the bills for reading in up to `parts` at once, a run for every `min_run` bills
// written. Bounds: the bills at ids spread evenly between the first and the last, each found at
// once by its id (counting, or finding the n-th bill in date order, would walk an index; so
// would MIN and MAX in one query). Bills are mostly written in date order, so the runs come out
// of about equal size; any bounds give the same bills in the same order.
std::vector<Run> bounded_runs(Connection& c, int parts, int min_run)
{
    std::vector<std::pair<QByteArray, qint64>> bounds;
    Statement ends = c.prepare(QStringLiteral("SELECT (SELECT MIN(id) FROM bills), (SELECT MAX(id) FROM bills)"));
    if (ends.step() && !ends.is_null(0)) {
        const qint64 first = ends.int64(0);
        const qint64 last = ends.int64(1);
        parts = static_cast<int>(std::clamp<qint64>((last - first + 1) / std::max(1, min_run), 1, parts));
        Statement at = c.prepare(QStringLiteral("SELECT bill_date, id FROM bills WHERE id >= ? ORDER BY id LIMIT 1"));
        for (int i = 1; i < parts; ++i) {
            at.reset();
            at.bind_int(1, first + (last - first) * i / parts);
            if (at.step()) {
                const std::string_view date = at.text_bytes(0);
                bounds.emplace_back(QByteArray(date.data(), static_cast<qsizetype>(date.size())), at.int64(1));
            }
        }
    }
    // In the index order: dates as stored bytes (the column's binary collation), then ids.
    std::sort(bounds.begin(), bounds.end(), [](const auto& x, const auto& y) {
        const int c = std::memcmp(x.first.constData(), y.first.constData(),
                                  static_cast<size_t>(std::min(x.first.size(), y.first.size())));
        if (c != 0)
            return c < 0;
        if (x.first.size() != y.first.size())
            return x.first.size() < y.first.size();
        return x.second < y.second;
    });
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    std::vector<Run> runs;
    std::optional<std::pair<QString, qint64>> from;
    for (const auto& [date, id] : bounds) {
        std::pair<QString, qint64> bound{QString::fromUtf8(date), id};
        runs.push_back(Run{from, bound});
        from = std::move(bound);
    }
    runs.push_back(Run{from, std::nullopt});
    return runs;
}

}  // namespace

struct receivable_query::Cursor::Impl {
    Impl(Connection& c, const ReceivableFilter& filter) : lookups(c, filter), reader(c, filter, Run{}) {}
    const Lookups lookups;
    RunReader reader;
};

receivable_query::Cursor::Cursor(Connection& c, const ReceivableFilter& filter)
    : d_(std::make_unique<Impl>(c, filter))
{
}

receivable_query::Cursor::~Cursor() = default;

bool receivable_query::Cursor::next() { return d_->reader.next(); }

const Statement& receivable_query::Cursor::row() const { return d_->reader.row(); }

int receivable_query::Cursor::days() const { return d_->reader.days(); }

Current receivable_query::Cursor::current() const { return d_->lookups.of(d_->reader.row()); }

qint64 receivable_query::Cursor::count(Connection& c, const ReceivableFilter& filter)
{
    if (filter.min_days <= 0) {
        QVariantList params;
        const QString sql = bills_sql(filter, Run{}, params);
        return c.scalar(QStringLiteral("SELECT COUNT(*) FROM (%1)").arg(sql), params).toLongLong();
    }
    // The age is judged on the date as read, after the query: the bills are walked.
    qint64 n = 0;
    RunReader reader(c, filter, Run{});
    while (reader.next())
        ++n;
    return n;
}

void receivable_query::visit(const SQLiteManager& manager, const ReceivableFilter& filter, const Visit& visit)
{
    manager.with_conn([&](Connection& c) {
        // One read transaction: the companies, customers and bills as of one moment.
        take_snapshot(c);
        const Lookups lookups(c, filter);
        read_run(c, filter, Run{}, lookups, visit);
    });
}

int receivable_query::visit_in_parts(const SQLiteManager& manager, const ReceivableFilter& filter, int parts,
                                     const std::function<void(int part, const Statement&, int, const Current&)>& visit,
                                     int min_run)
{
    // The runs must all be read as of one moment. Each run's thread opens its connection first;
    // then writers are held off (the write lock, taken without waiting) just while the bounds
    // are read and every run's connection fixes its moment. Run 0 then reads the current
    // companies and customers as of that moment, and the runs are read at once. When the lock
    // is not to be had at once (another connection writing, a read-only file), or the read has
    // a limit, the bills are read in one run.
    const auto in_one = [&] {
        receivable_query::visit(manager, filter, [&](const Statement& st, int days, const Current& current) {
            visit(0, st, days, current);
        });
        return 1;
    };
    if (parts <= 1 || filter.limit.value_or(0) > 0)
        return in_one();

    std::vector<Run> runs;             // written before `go`
    std::optional<Lookups> lookups;    // written by run 0 before `looked_up`
    std::vector<std::exception_ptr> errors(static_cast<size_t>(parts));
    std::atomic<bool> stop{false};
    // Each thread releases `opened` and `fixed` once whatever happens, and run 0 `looked_up`
    // once for each other run, so no wait below can outlast a failure.
    QSemaphore opened, go, fixed, looked_up;
    std::vector<std::thread> threads;
    const auto join = qScopeGuard([&] {
        for (std::thread& t : threads)
            t.join();
    });
    bool went = false;
    const auto let_go = [&](bool read) {
        if (went)
            return;
        if (!read)
            stop = true;
        went = true;
        go.release(parts);
    };
    const auto go_at_last = qScopeGuard([&] { let_go(false); });

    for (int i = 0; i < parts; ++i) {
        threads.emplace_back([&, i] {
            bool told_open = false, told_fixed = false, told_looked_up = false;
            const auto tell_open = [&] {
                if (!std::exchange(told_open, true))
                    opened.release();
            };
            const auto tell_fixed = [&] {
                if (!std::exchange(told_fixed, true))
                    fixed.release();
            };
            const auto tell_looked_up = [&] {
                if (i == 0 && !std::exchange(told_looked_up, true))
                    looked_up.release(parts - 1);
            };
            try {
                manager.with_conn([&](Connection& c) {
                    tell_open();
                    go.acquire();
                    if (stop || static_cast<size_t>(i) >= runs.size())
                        return;
                    take_snapshot(c);
                    tell_fixed();
                    if (i == 0) {
                        lookups.emplace(c, filter);
                        tell_looked_up();
                    } else {
                        looked_up.acquire();
                        if (!lookups)
                            return;
                    }
                    read_run(c, filter, runs[static_cast<size_t>(i)], *lookups,
                             [&](const Statement& st, int days, const Current& current) { visit(i, st, days, current); },
                             &stop);
                });
            } catch (...) {
                errors[static_cast<size_t>(i)] = std::current_exception();
                stop = true;
            }
            tell_open();
            tell_fixed();
            tell_looked_up();
        });
    }
    opened.acquire(parts);

    bool locked = false;
    manager.with_conn([&](Connection& guard) {
        sqlite3_busy_timeout(guard.handle(), 0);
        try {
            guard.hold_writers_off();
        } catch (const SqlError& e) {
            qCDebug(lcSqliteManager) << "receivables read in one run:" << e.what();
            return;
        }
        locked = true;
        runs = bounded_runs(guard, parts, min_run);
        let_go(true);
        fixed.acquire(parts);
        guard.rollback();
    });
    let_go(false);
    for (std::thread& t : threads)
        t.join();
    threads.clear();
    if (!locked)
        return in_one();
    for (const std::exception_ptr& e : errors)
        if (e)
            std::rethrow_exception(e);
    return static_cast<int>(runs.size());
}
