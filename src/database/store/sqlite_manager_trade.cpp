// What the bill, purchase, expense and statistics stores share: document numbers, the parts of
// their queries, and the indexes of the trade pages.
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/errors.h"
#include "database/store/sqlite_manager.h"
#include "database/store/sqlite_manager_p.h"
#include "records/record_util.h"
#include "text/text_util.h"

namespace {

struct NumberShape {
    QString prefix;   // "KD" / "CG"
    QString table;    // a fixed table name, never caller text
};

NumberShape shape_of(DocumentKind kind)
{
    if (kind == DocumentKind::Bill)
        return {QString::fromLatin1(SQLiteManager::BILL_NUMBER_PREFIX), QStringLiteral("bills")};
    return {Purchase::NUMBER_PREFIX, QStringLiteral("purchases")};
}

// The kind as document_numbers records it.
QString kind_name(DocumentKind kind)
{
    switch (kind) {
    case DocumentKind::Bill: return QStringLiteral("bill");
    case DocumentKind::Purchase: return QStringLiteral("purchase");
    case DocumentKind::Contract: break;
    }
    return QStringLiteral("contract");
}

// The spellings of `prefix` that differ only in the case of its ASCII letters; empty when there
// are too many to list (an odd date text), and the caller then compares without case instead.
QStringList case_variants(const QString& prefix)
{
    QList<qsizetype> letters;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        const QChar c = prefix.at(i);
        if (c.unicode() < 128 && c.isLetter())
            letters << i;
    }
    if (letters.size() > 4)
        return {};
    QStringList out;
    for (int mask = 0; mask < (1 << letters.size()); ++mask) {
        QString v = prefix;
        for (int b = 0; b < letters.size(); ++b) {
            const QChar c = v.at(letters[b]);
            v[letters[b]] = (mask & (1 << b)) ? c.toLower() : c.toUpper();
        }
        out << v;
    }
    return out;
}

// Every text that starts with `prefix` lies in [prefix, the prefix with its last unit raised).
// None for an empty prefix or one ending in the highest unit.
std::optional<QString> range_end(const QString& prefix)
{
    if (prefix.isEmpty() || prefix.back().unicode() == 0xFFFF)
        return std::nullopt;
    QString end = prefix;
    end.back() = QChar(char16_t(end.back().unicode() + 1));
    return end;
}

// Stored values of `column` in `table` that start with the prefix, its ASCII letters matched
// without regard to case, under the extra condition `where` ("" or " AND ..."). Each spelling is
// a range on the column's index, so a day's numbers are found without reading the other days'.
QStringList values_with_prefix(Connection& conn, const QString& table, const QString& column, const QString& prefix,
                               const QString& where = {})
{
    const QStringList variants = case_variants(prefix);
    QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE (").arg(column, table);
    QVariantList params;
    if (variants.isEmpty() || !range_end(prefix)) {
        sql += QStringLiteral("substr(%1, 1, ?) = ? COLLATE NOCASE").arg(column);
        params << prefix.size() << prefix;
    } else {
        QStringList ranges;
        for (const QString& v : variants) {
            ranges << QStringLiteral("(%1 >= ? AND %1 < ?)").arg(column);
            params << v << *range_end(v);
        }
        sql += ranges.join(QStringLiteral(" OR "));
    }
    sql += QLatin1Char(')') + where;
    QStringList values;
    Statement st = conn.prepare(sql);
    st.bind_all(params);
    while (st.step())
        values << st.text(0);
    return values;
}

// The part of a number before the run of digits that ends it.
QString stem_of(const QString& number)
{
    const std::u32string u = to_u32(number);
    size_t end = u.size();
    while (end > 0 && digit_value(u[end - 1]) >= 0)
        --end;
    return from_u32(u.substr(0, end));
}

// The stored numbers of the documents of `kind` that may share a key with `number`: those that
// start with its stem, letters in any case (a number of digits alone: those that start with
// an ASCII digit). Numbers that differ in the case of other letters are found in
// document_numbers.
QStringList stored_near(Connection& conn, DocumentKind kind, const QString& number)
{
    const QString stem = stem_of(clean_record_text(number));
    const bool contract = kind == DocumentKind::Contract;
    const QString table = contract ? QStringLiteral("documents") : shape_of(kind).table;
    const QString where = contract ? QStringLiteral(" AND kind IN ('contract', 'quote')") : QString();
    if (!stem.isEmpty())
        return values_with_prefix(conn, table, QStringLiteral("number"), stem, where);
    QStringList values;
    Statement st = conn.prepare(QStringLiteral("SELECT number FROM %1 WHERE number >= '0' AND number < ':'%2").arg(table, where));
    while (st.step())
        values << st.text(0);
    return values;
}

// The largest sequence a number can carry: one more must still fit a qint64.
constexpr qint64 MAX_SEQUENCE = std::numeric_limits<qint64>::max();

// The sequence of a stored number's tail, nullopt when the tail does not count. Bills count a
// tail of ASCII digits (an empty tail as 0); purchases a non-empty tail of any decimal digits.
// A sequence too large to be followed by another (typed by hand) does not count either.
std::optional<qint64> tail_value(DocumentKind kind, const QString& tail)
{
    if (kind == DocumentKind::Bill && tail.isEmpty())
        return 0;
    if (tail.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (char32_t c : to_u32(tail)) {
        const int d = kind == DocumentKind::Bill ? ((c >= U'0' && c <= U'9') ? int(c - U'0') : -1) : digit_value(c);
        if (d < 0)
            return std::nullopt;
        if (value > (MAX_SEQUENCE - d) / 10)
            return std::nullopt;   // beyond any sequence a day can reach
        value = value * 10 + d;
    }
    if (value == MAX_SEQUENCE)
        return std::nullopt;
    return value;
}

// A restored file that waits to be settled is read without being set up: it may not have the
// record of numbers yet.
bool has_number_record(Connection& conn)
{
    return conn.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'document_numbers'"))
        .isValid();
}

}  // namespace

bool document_number_used(Connection& conn, DocumentKind kind, const QString& number)
{
    const QString key = document_number_key(number);
    if (key.isEmpty())
        return false;
    if (has_number_record(conn)
        && conn.scalar(QStringLiteral("SELECT 1 FROM document_numbers WHERE kind = ? AND key = ?"), {kind_name(kind), key})
               .isValid())
        return true;
    // Rows written before numbers were recorded, or by another program.
    const QStringList near = stored_near(conn, kind, number);
    return std::any_of(near.cbegin(), near.cend(), [&](const QString& n) { return document_number_key(n) == key; });
}

void record_document_number(Connection& conn, DocumentKind kind, const QString& number)
{
    const QString key = document_number_key(number);
    if (key.isEmpty())
        return;
    conn.execute(QStringLiteral("INSERT OR IGNORE INTO document_numbers (kind, key, number) VALUES (?, ?, ?)"),
                 {kind_name(kind), key, clean_record_text(number)});
}

bool forget_document_number(Connection& conn, DocumentKind kind, const QString& number)
{
    const QString key = document_number_key(number);
    if (key.isEmpty() || !has_number_record(conn))
        return false;
    const QStringList near = stored_near(conn, kind, number);
    if (std::any_of(near.cbegin(), near.cend(), [&](const QString& n) { return document_number_key(n) == key; }))
        return false;
    return conn.execute(QStringLiteral("DELETE FROM document_numbers WHERE kind = ? AND key = ?"), {kind_name(kind), key}) > 0;
}

QString next_document_number(Connection& conn, DocumentKind kind, const QString& date,
                             const NumberTakenElsewhere& elsewhere)
{
    const NumberShape shape = shape_of(kind);
    const QString prefix = shape.prefix + QString(date).remove(QLatin1Char('-')) + QLatin1Char('-');
    const QStringList numbers = values_with_prefix(conn, shape.table, QStringLiteral("number"), prefix);
    const qsizetype prefix_len = cp_length(prefix);
    // Every number of the day ever given, in the form numbers are compared in: a deleted
    // document's number is never given to another one.
    const QString prefix_key = document_number_key(prefix);
    QSet<QString> used;
    qint64 highest = 0;
    for (const QString& n : numbers) {
        used.insert(document_number_key(n));
        if (const auto v = tail_value(kind, cp_mid(n, prefix_len)))
            highest = std::max(highest, *v);
    }
    const QStringList recorded =
        has_number_record(conn) ? values_with_prefix(conn, QStringLiteral("document_numbers"), QStringLiteral("key"),
                                                     prefix_key, QStringLiteral(" AND kind = '%1'").arg(kind_name(kind)))
                                : QStringList();
    for (const QString& key : recorded) {
        used.insert(key);
        if (key.startsWith(prefix_key))
            if (const auto v = tail_value(DocumentKind::Purchase, key.mid(prefix_key.size())))
                highest = std::max(highest, *v);
    }
    // Purchase numbers typed by hand without a sequence still count, so the next is not 001 again.
    const qint64 start = (kind == DocumentKind::Purchase && highest == 0) ? numbers.size() + 1 : highest + 1;
    const auto free_number = [&](qint64 seq) -> std::optional<QString> {
        const QString candidate = prefix + QStringLiteral("%1").arg(seq, 3, 10, QLatin1Char('0'));
        if (used.contains(document_number_key(candidate)) || (elsewhere && elsewhere(candidate)))
            return std::nullopt;
        return candidate;
    };
    // The stored numbers may hold duplicates or hand-made gaps: the first free one is taken.
    for (qint64 seq = start;; ++seq) {
        if (const auto number = free_number(seq))
            return *number;
        if (seq == MAX_SEQUENCE)
            break;
    }
    // Every sequence up to the largest is taken (typed by hand): the lowest free one, which lies
    // within the day's count plus one, so a number is never negative nor issued twice.
    for (qint64 seq = 1;; ++seq) {
        if (const auto number = free_number(seq))
            return *number;
    }
}

bool SQLiteManager::document_number_used(DocumentKind kind, const QString& number) const
{
    return with_conn([&](Connection& c) { return ::document_number_used(c, kind, number); });
}

// Numbers are remembered from their first use on; a file of an older release learns the numbers
// its documents carry.
void SQLiteManager::_ensure_document_numbers(Connection& conn)
{
    conn.exec(QString::fromLatin1(DOCUMENT_NUMBERS_TABLE_SQL));
    conn.commit();
    const QString key = QStringLiteral("document_numbers");
    if (_migration_applied(key, &conn))
        return;
    const std::pair<DocumentKind, const char*> sources[] = {
        {DocumentKind::Bill, "SELECT number FROM bills"},
        {DocumentKind::Purchase, "SELECT number FROM purchases"},
        {DocumentKind::Contract, "SELECT number FROM documents WHERE kind IN ('contract', 'quote') AND number <> ''"},
    };
    // One prepared insert for every number: a large shop's file has hundreds of thousands.
    Statement insert = conn.prepare(
        QStringLiteral("INSERT OR IGNORE INTO document_numbers (kind, key, number) VALUES (?, ?, ?)"));
    for (const auto& [kind, sql] : sources) {
        QStringList numbers;
        Statement st = conn.prepare(QString::fromLatin1(sql));
        while (st.step())
            numbers << st.text(0);
        for (const QString& n : std::as_const(numbers)) {
            const QString key = document_number_key(n);
            if (key.isEmpty())
                continue;
            insert.reset();
            insert.bind_all({kind_name(kind), key, clean_record_text(n)}).run();
        }
    }
    conn.commit();
    _mark_migration(key, &conn);
}

// Numbers recorded before their keys folded width and Unicode form are keyed again, so that a
// number typed full-width since finds the one recorded earlier.
void SQLiteManager::_refold_document_number_keys(Connection& conn)
{
    const QString key = QStringLiteral("document_number_keys_folded");
    if (_migration_applied(key, &conn))
        return;
    struct Row {
        QString kind, key, number;
    };
    std::vector<Row> stale;
    {
        Statement st = conn.prepare(QStringLiteral("SELECT kind, key, number FROM document_numbers"));
        while (st.step()) {
            Row row{st.text(0), st.text(1), st.text(2)};
            if (document_number_key(row.number) != row.key)
                stale.push_back(std::move(row));
        }
    }
    Statement drop = conn.prepare(QStringLiteral("DELETE FROM document_numbers WHERE kind = ? AND key = ?"));
    Statement insert = conn.prepare(
        QStringLiteral("INSERT OR IGNORE INTO document_numbers (kind, key, number) VALUES (?, ?, ?)"));
    for (const Row& row : stale) {
        drop.reset();
        drop.bind_all({row.kind, row.key}).run();
        const QString folded = document_number_key(row.number);
        if (folded.isEmpty())
            continue;
        insert.reset();
        insert.bind_all({row.kind, folded, row.number}).run();
    }
    conn.commit();
    _mark_migration(key, &conn);
}

QString like_pattern(const QString& keyword) { return QLatin1Char('%') + keyword + QLatin1Char('%'); }

void add_date_bounds(QString& sql, QVariantList& params, const QString& column, const QString& start_date,
                     const QString& end_date)
{
    if (!start_date.isEmpty()) {
        sql += QStringLiteral(" AND %1 >= ?").arg(column);
        params << start_date;
    }
    if (!end_date.isEmpty()) {
        sql += QStringLiteral(" AND %1 <= ?").arg(column);
        params << end_date;
    }
}

void add_limit(QString& sql, QVariantList& params, std::optional<int> limit)
{
    if (limit && *limit != 0) {
        sql += QStringLiteral(" LIMIT ?");
        params << *limit;
    }
}

std::optional<QVariantMap> locked_row(Connection& conn, const QString& table, const QString& columns, qint64 id)
{
    conn.begin_write();
    const QList<QVariantMap> rows = conn.rows(QStringLiteral("SELECT %1 FROM %2 WHERE id = ?").arg(columns, table), {id});
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

void check_rows_as_seen(Connection& conn, const QString& table, const QString& columns, const QList<qint64>& ids,
                        const std::function<bool(const QVariantMap&)>& as_seen, const QString& title,
                        const QString& message)
{
    if (!as_seen || ids.isEmpty())
        return;
    conn.begin_write();
    for_id_slices(ids, [&](const QString& marks, const QVariantList& params) {
        for (const QVariantMap& row :
             conn.rows(QStringLiteral("SELECT id, %1 FROM %2 WHERE id IN ").arg(columns, table) + marks, params))
            if (!as_seen(row))
                throw Refusal(title, message);
    });
}

void require_payment(double amount, const QString& what)
{
    if (!std::isfinite(amount) || amount < 0)
        throw UserError(QStringLiteral("%1必须是不小于 0 的数字").arg(what));
}

double plain_round(const QVariant& sum, int places)
{
    return round_places(sql_is_empty(sum) ? 0.0 : sum.toDouble(), places);
}

// Indexes of the trade pages on a large file. Each store operation opens a new connection and so
// starts with an empty page cache: what a query costs is mostly the pages it has to read. Hence
// covering indexes where a page reads many rows, widened under their old names (same leading
// columns, so every query that used them still can).
void SQLiteManager::_ensure_trade_indexes(Connection& conn)
{
    const QString key = QStringLiteral("trade_store_indexes");
    if (_migration_applied(key, &conn))
        return;
    const char* const statements[] = {
        // A line typed without choosing a product is matched by its trimmed name at the sale.
        "CREATE INDEX IF NOT EXISTS idx_products_trim_name ON products(TRIM(name))",
        // Every product's cost price in a few pages, and the cost of a line matched by name and
        // model from the index alone: the profit ranking.
        "CREATE INDEX IF NOT EXISTS idx_products_cost ON products(id, cost_price)",
        "DROP INDEX IF EXISTS idx_products_name_model",
        "CREATE INDEX idx_products_name_model ON products(name, model, cost_price)",
        // Deleting a document reverses the moves recorded for it.
        "CREATE INDEX IF NOT EXISTS idx_stock_moves_ref ON stock_moves(ref_id, ref_type)",
        // The last price of a product for a customer in one step down the index, and a keyword
        // search over the lines' names and models without reading the lines themselves.
        "DROP INDEX IF EXISTS idx_bill_items_name",
        "CREATE INDEX idx_bill_items_name ON bill_items(name, model, customer_name, bill_date, bill_id, price)",
        // The receivables list from the index alone.
        "DROP INDEX IF EXISTS idx_bills_receivable",
        "CREATE INDEX idx_bills_receivable ON bills(bill_date, id, number, customer_name, customer_phone, "
        "total_amount, received, unpaid, pay_method, status, remark, company_id, customer_id) WHERE unpaid > 0",
        // A customer's figures from the index alone, by id and by name.
        "DROP INDEX IF EXISTS idx_bills_customer",
        "CREATE INDEX idx_bills_customer ON bills(customer_id, bill_date, total_amount, received, unpaid)",
        "DROP INDEX IF EXISTS idx_bills_customer_name",
        "CREATE INDEX idx_bills_customer_name ON bills(customer_name, bill_date, customer_id, total_amount, "
        "received, unpaid)",
    };
    for (const char* sql : statements)
        conn.exec(QString::fromLatin1(sql));
    _mark_migration(key, &conn);
}
