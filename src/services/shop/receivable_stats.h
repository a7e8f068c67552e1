#pragma once
// Figures of the receivables page over the list of unpaid bills: the four age buckets over the
// age of a bill (records/bill_age), the summary behind the cards and the groupings by customer,
// seller company, province and city. Every figure of the page comes from one list read once, so
// no two figures can disagree. Pure functions: they take rows and return new values, never touch
// the database and keep nothing between calls.
//
//   const receivable_stats::Rows rows = receivable_stats::rows_from_dicts(store.list_receivables());
//   const receivable_stats::Summary sum = receivable_stats::summarize(rows);
//   const QList<receivable_stats::GroupRow> groups = receivable_stats::group_rows(rows, "customer");
//
// Sums are rounded once at the end to cents by the money rule round2 (0.125 gives 0.13), as the
// statements and the ledger beside them are. Bucket amounts are not rounded (the page's amount
// text rounds them by the same rule).
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>

class SQLiteManager;
struct ReceivableFilter;
struct ReceivableRecord;

#include "records/bill_age.h"     // age_days and whole_days, the age of a bill the rows carry
#include "text/regions.h"   // UNCLASSIFIED: the group and filter value of an empty province or city

namespace receivable_stats {

struct AgeBucket {
    int max_days;   // inclusive upper bound
    QString label;
};
// The first three buckets; everything older falls into AGE_OVERDUE.
inline const QList<AgeBucket> AGE_BUCKETS = {{30, QStringLiteral("30 天内")},
                                             {60, QStringLiteral("31-60 天")},
                                             {90, QStringLiteral("61-90 天")}};
inline const QString AGE_OVERDUE = QStringLiteral("90 天以上");
// The company group of the bills without a seller company.
inline const QString NO_COMPANY = QStringLiteral("未指定公司");
// The name of a customer group (and statement customer) without a name.
inline const QString WALK_IN = QStringLiteral("散客");

// The four bucket labels in order, AGE_OVERDUE last.
const QStringList& bucket_labels();
// The label of the first bucket whose bound is at least `days`, else AGE_OVERDUE; each bound
// belongs to the lower bucket (30 is "30 天内", 90 is "61-90 天").
QString age_bucket(int days);

// One unpaid bill as the store lists it (fields and meaning of SQLiteManager::list_receivables).
struct ReceivableRow {
    qint64 id = 0;
    QString number{};
    QString bill_date{};
    QString customer_name{};        // the customer's current name, else the name on the bill
    QString customer_phone{};
    double total_amount = 0;
    double received = 0;
    double unpaid = 0;
    QString pay_method{};
    QString status{};
    QString remark{};
    std::optional<qint64> company_id{};
    std::optional<qint64> customer_id{};   // the customer the bill belongs to (customer_bills), not the id stored on it
    QString company_name{};
    QString province{};
    QString city{};
    QString bill_customer_name{};   // the name stored on the bill
    int days = 0;
    // The lower-cased text the receivables page searches in, and the number's document_number_key
    // (a word of the search equal to it by that key finds the bill), both filled by the page when
    // it loads.
    QString search_text{};
    QString number_key{};

    // Reads a row of the store. Amounts: null, "" and 0 give 0, a number itself, a text its
    // decimal value; days: null, "" and 0 give 0, a number cut toward zero, a text must be a
    // whole number. Raises std::invalid_argument for a value that cannot be read so.
    static ReceivableRow from_dict(const QVariantMap& data);
    // The same reading of a bill as the store's receivables read hands it over.
    static ReceivableRow from_record(const ReceivableRecord& record);
    // The store's field names; absent ids are null.
    QVariantMap to_dict() const;
};
using RowPtr = std::shared_ptr<ReceivableRow>;

using Rows = QList<RowPtr>;

Rows rows_from_dicts(const QList<QVariantMap>& dicts);
// The unpaid bills of the store as rows, oldest first (list_receivables read straight into rows;
// a large store is read in runs on up to four cores at once, all as of one moment).
Rows read_rows(const SQLiteManager& manager, const ReceivableFilter& filter);
QList<QVariantMap> dicts_from_rows(const Rows& rows);

struct BucketEntry {
    int count = 0;
    double amount = 0;   // sum of unpaid, not rounded
};

struct Summary {
    int count = 0;
    double total = 0;      // sum of unpaid, to cents
    double received = 0;   // sum of received, to cents
    int customer_count = 0;
    int oldest_days = 0;
    QList<BucketEntry> buckets;   // in the order of bucket_labels(), all four always present

    const BucketEntry& bucket(const QString& label) const;
    // {count, total, received, customer_count, oldest_days, buckets: {label: {count, amount}}}.
    QVariantMap to_dict() const;
};

struct GroupRow {
    QVariant key;        // text; in the company dimension the company id, or null for NO_COMPANY
    QString name{};
    QString province{};
    QString city{};
    int count = 0;
    double total = 0;       // to cents
    double received = 0;    // to cents
    int oldest_days = 0;
    int customer_count = 0;

    QVariantMap to_dict() const;
};

// The summary of the rows (their `days` as the store computed them; the bill date is not read).
Summary summarize(const Rows& rows);
// The groups of the rows by "customer", "company", "province" or "city", the largest amount owed
// first, then the oldest; groups equal in both keep their order of first appearance. Any other
// dimension raises std::invalid_argument "不支持的汇总维度: " + by before any row is read.
QList<GroupRow> group_rows(const Rows& rows, const QString& by);

// The name a customer group (and a statement's customer) is shown under: the row's name without
// white space at its ends, WALK_IN when that leaves nothing. The bills of no stored customer are
// one debtor per shown name: a bill printed "散客" is a walk-in like one printed without a name.
QString shown_customer_name(const QString& customer_name);
// "id:" + the customer id when the row has one (not 0), else "name:" + its shown name.
QString customer_key(const ReceivableRow& row);

struct GroupIdentity {
    QVariant key;
    QString name;
    QString province;
    QString city;
};
// The group a row falls into in one dimension (see group_rows); `by` must be a dimension.
GroupIdentity group_identity(const ReceivableRow& row, const QString& by);

}  // namespace receivable_stats
