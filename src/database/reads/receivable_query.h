#pragma once
// The receivables read at the level of its result rows: each unpaid bill is handed over as the
// statement positioned on it, with its age and its current company and customer, so a reader
// that keeps only typed fields never builds a variant for every column. SQLiteManager::
// visit_receivables is this read with every field copied into a ReceivableRecord.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "database/reads/shared_texts.h"

class Connection;
class SQLiteManager;
class Statement;
struct ReceivableFilter;
struct ReceivableRecord;

namespace receivable_query {

// The columns of each row, in order.
enum Column : int {
    ID,
    NUMBER,
    BILL_DATE,
    BILL_CUSTOMER_NAME,   // the name stored on the bill
    CUSTOMER_PHONE,
    TOTAL_AMOUNT,
    RECEIVED,
    UNPAID,
    PAY_METHOD,
    STATUS,
    REMARK,
    COMPANY_ID,
    CUSTOMER_ID,
};

// Texts many rows share (dates, names, regions, states), read column by column from the
// statement. Rows in order often repeat a column's text of the row before: that is checked
// first, before the shared texts' look-up.
class ColumnTexts {
public:
    // The text of the column of the current row; null for a null value.
    QString get(const Statement& st, int col);

private:
    struct Last {
        bool set = false;
        QByteArray bytes;
        QString text;
    };
    SharedTexts texts_;
    std::array<Last, 16> last_{};
};

// A customer as it stands now.
struct Customer {
    QString name;
    QString province;
    QString city;
};

// What a bill leads to now: its seller company (null when it has none or it is gone), and the
// customer it belongs to by the rule of customer_bills, with that customer's id (null, and no
// id, when it belongs to none). Shared by every bill of the same company or customer.
struct Current {
    const QString* company_name = nullptr;
    const Customer* customer = nullptr;
    std::optional<qint64> customer_id{};
};

inline void put_id(QVariant& field, const std::optional<qint64>& id) { field = id ? QVariant(*id) : QVariant(); }
inline void put_id(std::optional<qint64>& field, const std::optional<qint64>& id) { field = id; }

// What a bill shows now of its seller company and customer, written into `row` (a
// ReceivableRecord, or a receivable_stats::ReceivableRow read straight from the statement): the
// company's current name; the id of the customer the bill belongs to (not the id stored on it:
// a bill of a customer deleted and added again is the new customer's), that customer's current
// province and city (empty when it belongs to none), and its current name, else `printed_name`,
// the name stored on the bill (a renamed customer shows at once; a bill of no customer, or of
// one without a name, keeps the printed one).
template <class Row, class Name>
void show_current(Row& row, const Current& current, const Name& printed_name)
{
    put_id(row.customer_id, current.customer_id);
    row.company_name = current.company_name ? *current.company_name : QString();
    row.province = current.customer ? current.customer->province : QString();
    row.city = current.customer ? current.customer->city : QString();
    if (current.customer && !current.customer->name.isEmpty())
        row.customer_name = current.customer->name;
    else
        row.customer_name = printed_name;
}

// The fields of an unpaid bill, in the order and under the names of the store's receivables
// list: calls f(name, the field of each row ...) field by field, the rows (a ReceivableRecord as
// stored, a receivable_stats::ReceivableRow as read) walked side by side. One list for the
// mapping the store lists, the rows read from it and the mapping a row gives back.
template <class F, class... Rows>
void each_field(F&& f, Rows&... rows)
{
    f("id", rows.id...);
    f("number", rows.number...);
    f("bill_date", rows.bill_date...);
    f("customer_name", rows.customer_name...);
    f("customer_phone", rows.customer_phone...);
    f("total_amount", rows.total_amount...);
    f("received", rows.received...);
    f("unpaid", rows.unpaid...);
    f("pay_method", rows.pay_method...);
    f("status", rows.status...);
    f("remark", rows.remark...);
    f("company_id", rows.company_id...);
    f("customer_id", rows.customer_id...);
    f("company_name", rows.company_name...);
    f("province", rows.province...);
    f("city", rows.city...);
    f("bill_customer_name", rows.bill_customer_name...);
    f("days", rows.days...);
}

// The bill `st` is positioned on, with its age and what its ids lead to now, as the store's
// receivables list gives it (SQLiteManager::visit_receivables).
void read_record(ReceivableRecord& record, const Statement& st, int days, const Current& current);

// The same read stepped by the caller on its own connection `c`, whose read transaction is
// open (so that other reads of that transaction see the same moment): each next() moves to the
// following bill that passes the filter, oldest first; row(), days() and current() describe it
// until the next call. count() is the number of bills next() gives, read on the same connection.
class Cursor {
public:
    Cursor(Connection& c, const ReceivableFilter& filter);
    ~Cursor();
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    bool next();
    const Statement& row() const;
    int days() const;
    Current current() const;

    static qint64 count(Connection& c, const ReceivableFilter& filter);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// Hands each bill that passes the filter to `visit`, oldest first (bill date, then id), with its
// age in days by the page's rule and its current company and customer. The statement and the
// pointers are valid only during the call.
void visit(const SQLiteManager& manager, const ReceivableFilter& filter,
           const std::function<void(const Statement& row, int days, const Current& current)>& visit);

// The same read in up to `parts` runs of consecutive bills (a run for every `min_run` bills
// written, so a small shop reads in one), all as of one moment, read at once
// on threads and connections of their own: `visit` is called from those threads at the same
// time, each call with the number of its run (run 0 holds the oldest bills, and so on). Falls
// back to one run on the calling thread when the moment cannot be fixed for all runs at once
// (another program writing, a read-only file) or the read has a limit. Returns the runs read;
// an error of any run is raised once all have stopped.
int visit_in_parts(const SQLiteManager& manager, const ReceivableFilter& filter, int parts,
                   const std::function<void(int part, const Statement& row, int days, const Current& current)>& visit,
                   int min_run = 4096);

}  // namespace receivable_query
