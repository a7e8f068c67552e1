/*
 * Searches bills by keyword in memory instead of in the database. read_all builds the entries from
 * SQLite, reset installs them, and put and remove then follow single changes. entries_ must stay
 * sorted newest first: put relies on it for its binary search, and find returns ids in that order.
 * load_by_ids then turns ids into bills, keeping their order.
 */
#include "services/bill_search.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

#include "database/sqlite_db.h"
#include "database/sqlite_manager.h"
#include "utils/search.h"

namespace {

// Newest first: later date, then higher id.
bool newer(const BillSearchIndex::Entry& a, const BillSearchIndex::Entry& b)
{
    return a.date != b.date ? a.date > b.date : a.id > b.id;
}

// Ids per query when bills are read by id.
constexpr int IDS_PER_QUERY = 500;

}  // namespace

// Entry text and keyword must be folded alike, so find uses the same search_fold. The line breaks
// keep fields apart: number "A1" followed by customer "2B" is not meant to match "12".
QByteArray BillSearchIndex::text_of(const QString& number, const QString& customer, const QString& remark,
                                    const QString& lines)
{
    return search_fold(number + QLatin1Char('\n') + customer + QLatin1Char('\n') + remark + QLatin1Char('\n') + lines)
        .toUtf8();
}

std::vector<BillSearchIndex::Entry> BillSearchIndex::read_all(const SQLiteManager& db)
{
    return db.with_conn([](Connection& c) {
        std::vector<Entry> out;
        Statement st = c.prepare(QStringLiteral(
            "SELECT b.id, b.bill_date, b.number, b.customer_name, b.remark, "
            "(SELECT group_concat(i.name || ' ' || i.model, '\n') FROM bill_items i WHERE i.bill_id = b.id) "
            "FROM bills b ORDER BY b.bill_date DESC, b.id DESC"));
        while (st.step())
            out.push_back({st.int64(0), st.text(1), text_of(st.text(2), st.text(3), st.text(4), st.text(5))});
        return out;
    });
}

QList<Bill> BillSearchIndex::load_by_ids(const SQLiteManager& db, const QList<qint64>& ids)
{
    QHash<qint64, Bill> found;
    // SQLite limits the parameters of one statement, so 1200 ids are read as 500, 500 and 200.
    for (qsizetype from = 0; from < ids.size(); from += IDS_PER_QUERY) {
        const QList<qint64> chunk = ids.mid(from, IDS_PER_QUERY);
        QStringList marks;
        QVariantList params;
        for (qint64 id : chunk) {
            marks << QStringLiteral("?");
            params << id;
        }
        const QList<QVariantMap> rows = db.with_conn([&](Connection& c) {
            return c.rows(QStringLiteral("SELECT * FROM bills WHERE id IN (%1)").arg(marks.join(QLatin1Char(','))), params);
        });
        for (const QVariantMap& row : rows) {
            Bill b = Bill::from_record(row, false);
            if (b.id)
                found.insert(*b.id, std::move(b));
        }
    }
    QList<Bill> out;
    out.reserve(found.size());
    // IN promises no row order, so the result is rebuilt along ids; an id without a bill is left
    // out.
    for (qint64 id : ids) {
        auto it = found.find(id);
        if (it != found.end())
            out.append(std::move(*it));
    }
    return out;
}

void BillSearchIndex::reset(std::vector<Entry> entries)
{
    // Nothing is sorted here: the entries must arrive newest first, as read_all delivers them.
    entries_ = std::move(entries);
    ready_ = true;
}

void BillSearchIndex::put(const Bill& bill)
{
    if (!bill.id)
        return;
    // An edit may change the date and so the position; without removing the old entry first, the
    // bill would be listed twice.
    remove(*bill.id);
    QStringList lines;
    for (const ContractItem& item : bill.items)
        lines << item.name + QLatin1Char(' ') + item.model;
    Entry e{*bill.id, bill.bill_date, text_of(bill.number, bill.customer_name, bill.remark, lines.join(QLatin1Char('\n')))};
    const auto at = std::lower_bound(entries_.begin(), entries_.end(), e, newer);
    entries_.insert(at, std::move(e));
}

void BillSearchIndex::remove(qint64 id)
{
    const auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
    if (it != entries_.end())
        entries_.erase(it);
}

QList<qint64> BillSearchIndex::find(const QString& start, const QString& end, const QString& keyword) const
{
    const QByteArray whole = search_fold(keyword.trimmed()).toUtf8();
    QList<QByteArray> terms;
    for (const QString& t : split_terms(keyword))
        terms << t.toUtf8();
    QList<qint64> out;
    for (const Entry& e : entries_) {
        // Dates compare as text, which is chronological for yyyy-MM-dd. Both bounds are inclusive,
        // and an empty one is open.
        if ((!end.isEmpty() && e.date > end) || (!start.isEmpty() && e.date < start))
            continue;
        bool hit = whole.isEmpty() || e.text.contains(whole);
        // If split_terms yields "lamp" and "smith", a bill for Smith with a lamp item is found
        // even where "lamp smith" never occurs as a phrase.
        if (!hit && !terms.isEmpty())
            hit = std::all_of(terms.begin(), terms.end(), [&](const QByteArray& t) { return e.text.contains(t); });
        if (hit)
            out.append(e.id);
    }
    return out;
}
