#pragma once
// The receivables read at the level of its result rows: each unpaid bill is handed over as the
// statement positioned on it, with its age and its current company and customer, so a reader
// that keeps only typed fields never builds a variant for every column. SQLiteManager::
// visit_receivables is this read with every field copied into a ReceivableRecord.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <array>
#include <functional>

#include "database/shared_texts.h"

class SQLiteManager;
class Statement;
struct ReceivableFilter;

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

// What a bill's ids lead to now: null when the bill has none or it is gone. Shared by every
// bill of the same company or customer.
struct Current {
    const QString* company_name = nullptr;
    const Customer* customer = nullptr;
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
