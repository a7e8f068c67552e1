#pragma once
// Shared by the files that implement SQLiteManager; not for other modules.
#include <QLoggingCategory>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

#include "utils/text/text_util.h"

Q_DECLARE_LOGGING_CATEGORY(lcSqliteManager)

// A stored or passed value as a number: numbers and flags as they are, text read as a number
// (surrounding white space allowed); nullopt for anything else.
std::optional<double> number_of(const QVariant& v);
// Number conversions with the store's rules: empty (NULL or "") counts as 0; other text must
// read as a number (surrounding white space allowed) or the call fails with invalid_argument.
double store_number(const QVariant& v);
qint64 store_integer(const QVariant& v);
// A value "is set" when it is neither NULL, 0 nor "" (ids and flags).
bool store_is_set(const QVariant& v);
// Truth of a value of legacy data: what the records count as false, and empty lists and maps.
bool value_truthy(const QVariant& v);
// Today's local date as "yyyy-MM-dd".
QString today_text();

class Connection;

// ---- the unique merchant-code index --------------------------------------------------------------
inline constexpr char MODEL_UNIQUE_INDEX[] = "idx_products_model_unique";
// Makes the index unless two products share a code; true when it exists afterwards. With
// `report_clashes` the shared codes are logged (at start-up).
bool ensure_model_unique_index(Connection& conn, bool report_clashes);
// The record of every document number the index was ever given (the table document_numbers and
// the triggers on documents that fill it): made, or brought back, on every open; the numbers of
// the index's rows are copied in once.
void ensure_document_numbers(const SQLiteManager& store, Connection& conn);
bool model_unique_index_present(Connection& conn);

// The ids of a list that are set (none, 0 and "" dropped), as integers, in list order.
QList<qint64> set_ids(const QVariantList& ids);
// Calls fn with "(?,?,...)" and the bound ids for slices of the ids small enough for SQLite's
// limit on bound values.
void for_id_slices(const QList<qint64>& ids, const std::function<void(const QString& marks, const QVariantList& params)>& fn);
// Runs `head` + "(?,?,...)" + `tail` over all ids, slice by slice, in the caller's transaction;
// returns the rows changed.
int run_for_ids(Connection& conn, const QString& head, const QList<qint64>& ids, const QString& tail = {});

// ---- trade documents ---------------------------------------------------------------------------
// Sales bills and purchase orders share one number shape: prefix + the date's digits + "-" +
// a sequence of at least three digits.
enum class DocumentKind { Bill, Purchase };
// The next free number of that kind for a date, read on the given connection (inside the
// caller's write transaction when the number is taken for a save).
QString next_document_number(Connection& conn, DocumentKind kind, const QString& date);
// The store's search pattern: "%" + keyword + "%", the keyword as given ("%" and "_" in it keep
// their wildcard meaning). Always bound as a value, never spliced into the statement.
QString like_pattern(const QString& keyword);
// Appends " AND column >= ?" / " AND column <= ?" for the bounds that are not empty.
void add_date_bounds(QString& sql, QVariantList& params, const QString& column, const QString& start_date,
                     const QString& end_date);
// Appends " LIMIT ?" when a limit other than 0 is given.
void add_limit(QString& sql, QVariantList& params, std::optional<int> limit);
// Takes the write lock, then reads `columns` of the row of `table` with that id: what is read
// cannot change before this transaction writes. nullopt when there is no such row. `table` and
// `columns` are fixed names of the caller's.
std::optional<QVariantMap> locked_row(Connection& conn, const QString& table, const QString& columns, qint64 id);
// Plain rounding of a figure read from the database (a null sum counts as 0).
double plain_round(const QVariant& sum, int places);
