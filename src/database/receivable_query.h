#pragma once
// The receivables read at the level of its result rows: each unpaid bill is handed over as the
// statement positioned on it, with its age, so a reader that keeps only typed fields never builds
// a variant for every column. SQLiteManager::visit_receivables is this read with every field
// copied into a ReceivableRecord.
#include <functional>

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
    COMPANY_NAME,
    PROVINCE,
    CITY,
    CURRENT_NAME,   // the customer's current name; null when the customer is gone
};

// Hands each bill that passes the filter to `visit`, oldest first (bill date, then id), with its
// age in days by the page's rule. The statement is valid only during the call.
void visit(const SQLiteManager& manager, const ReceivableFilter& filter,
           const std::function<void(const Statement& row, int days)>& visit);

}  // namespace receivable_query
