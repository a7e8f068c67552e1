#pragma once
// Shared by the files that implement SQLiteManager; not for other modules.
#include <QLoggingCategory>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

#include "text/text_util.h"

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
struct Bill;
struct Company;
struct ContractItem;
struct Customer;
struct Product;
struct Purchase;
struct PurchaseItem;
struct Supplier;

// ---- the one cleaning rule over what a record carries into the store ------------------------
// Every text a user types or imports is stored in one form, whatever road it came by (a form, an
// import, pasted text, another program's file): clean_record_text for a line, clean_note_text
// for a remark of several lines. File names and links the program made itself stay as they are.
void clean_texts(Customer& record);
void clean_texts(Supplier& record);
void clean_texts(Company& record);
void clean_texts(Product& record);
void clean_texts(ContractItem& record);
void clean_texts(Bill& record);   // its lines too
void clean_texts(PurchaseItem& record);
void clean_texts(Purchase& record);   // its lines too

// The product of that id as load_products reads it, on the caller's connection; none without one.
std::optional<Product> read_product_row(Connection& conn, qint64 id);
// Whether two product records agree in every field a product's form shows (the picture by its
// file, stock to the ledger's thousandths).
bool same_product_fields(const Product& a, const Product& b);

// ---- the unique merchant-code index --------------------------------------------------------------
inline constexpr char MODEL_UNIQUE_INDEX[] = "idx_products_model_unique";
// Makes the index unless two products share a code; true when it exists afterwards. With
// `report_clashes` the shared codes are logged (at start-up).
bool ensure_model_unique_index(Connection& conn, bool report_clashes);
bool model_unique_index_present(Connection& conn);

// The ids of a list that are set (none, 0 and "" dropped), as integers, in list order.
QList<qint64> set_ids(const QVariantList& ids);
// Calls fn with "(?,?,...)" and the bound ids for slices of the ids small enough for SQLite's
// limit on bound values.
void for_id_slices(const QList<qint64>& ids, const std::function<void(const QString& marks, const QVariantList& params)>& fn);
// Runs `head` + "(?,?,...)" + `tail` over all ids, slice by slice, in the caller's transaction;
// returns the rows changed.
int run_for_ids(Connection& conn, const QString& head, const QList<qint64>& ids, const QString& tail = {});

// ---- tables a restore carries rows into ----------------------------------------------------------
// The document index and the record of used numbers as the store makes them ("CREATE TABLE IF NOT
// EXISTS"): the store's set-up, and a restore carrying rows into a file of a release without them.
extern const char* const DOCUMENTS_TABLE_SQL;
extern const char* const DOCUMENT_NUMBERS_TABLE_SQL;

// ---- trade documents ---------------------------------------------------------------------------
// Sales bills and purchase orders share one number shape: prefix + the date's digits + "-" +
// a sequence of at least three digits. The next free number of that kind (Bill or Purchase) for
// a date, read on the given connection (inside the caller's write transaction when the number is
// taken for a save): one whose key no document of the kind ever had, nor `elsewhere` knows.
QString next_document_number(Connection& conn, DocumentKind kind, const QString& date,
                             const NumberTakenElsewhere& elsewhere = {});
// SQLiteManager::document_number_used on the caller's connection.
bool document_number_used(Connection& conn, DocumentKind kind, const QString& number);
// Remembers that a document of the kind was given the number (nothing for an empty number).
void record_document_number(Connection& conn, DocumentKind kind, const QString& number);
// Gives a number back (a document given up before anyone saw it): the record of it goes unless
// a stored document still holds it. True when it went.
bool forget_document_number(Connection& conn, DocumentKind kind, const QString& number);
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
// Takes the write lock, then hands `as_seen` each row of `table` among the ids (its "id" and
// `columns`); rows already gone are not handed. When it says a row is not the one the user saw
// (a restore put another record under the id meanwhile), raises Refusal(title, message) before
// anything is written. No `as_seen`: nothing is read. `table` and `columns` are fixed names of
// the caller's.
void check_rows_as_seen(Connection& conn, const QString& table, const QString& columns, const QList<qint64>& ids,
                        const std::function<bool(const QVariantMap&)>& as_seen, const QString& title,
                        const QString& message);
// The one rule of a payment's running total, for bills and purchase orders alike: a negative or
// non-finite amount would be clamped to 0 and wipe what was already paid, so it raises UserError
// "<what>必须是不小于 0 的数字" before anything is read or written.
void require_payment(double amount, const QString& what);
// Plain rounding of a figure read from the database (a null sum counts as 0): round_places, the
// binary value to the nearest, ties to even. Only the customer's sales history takes it, as the
// trade store defines those read-only statistics; round2 is not their rule because they are
// sums of amounts the store already holds in cents, so plain rounding only clears the sum's
// binary noise and gives the cents round2 would. Every other amount goes through round2.
double plain_round(const QVariant& sum, int places);
