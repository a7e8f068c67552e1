// Sales bills: numbering, storing with lines and stock moves, deletion with the stock put back,
// the bill list and its count, payments and the figures of a date range.
#include <algorithm>
#include <cmath>
#include <sqlite3.h>

#include "base/errors.h"
#include "base/money.h"
#include "database/reads/customer_bills.h"
#include "database/store/sqlite_manager.h"
#include "database/store/sqlite_manager_p.h"
#include "records/record_util.h"
#include "text/text_util.h"

namespace {

const QString ITEM_COLUMNS = QStringLiteral("bill_id, line_no, product_id, name, model, unit, price, quantity, amount, weight");

// A stored line as the bill map carries it.
QVariantMap line_map(const Statement& st)
{
    // Columns of ITEM_COLUMNS from position 3 on.
    return {{QStringLiteral("name"), st.text(3)},
            {QStringLiteral("model"), st.text(4)},
            {QStringLiteral("unit"), st.text(5)},
            {QStringLiteral("price"), st.value(6)},
            {QStringLiteral("quantity"), st.value(7)},
            {QStringLiteral("amount"), st.value(8)},
            {QStringLiteral("weight"), st.value(9)},
            {QStringLiteral("product_id"), st.value(2)}};
}

}  // namespace

// ---- numbering ---------------------------------------------------------------------------------

QString SQLiteManager::next_bill_number(const QString& bill_date, const NumberTakenElsewhere& elsewhere) const
{
    return with_conn([&](Connection& c) { return next_document_number(c, DocumentKind::Bill, bill_date, elsewhere); });
}

bool SQLiteManager::bill_number_exists(const QString& number) const
{
    // Compared in the form a number is stored in: " KD7" is taken when "KD7" is.
    return document_number_used(DocumentKind::Bill, number);
}

// ---- storing and deleting ----------------------------------------------------------------------

qint64 SQLiteManager::create_bill(Bill& bill, std::optional<qint64> company_id, std::optional<qint64> customer_id,
                                  std::optional<int> busy_ms, const NumberTakenElsewhere& elsewhere)
{
    // Whatever road the bill came by, its number and texts (its lines' too) are stored without
    // hidden characters or end blanks, and a number too long is refused before anything is written.
    QString number = document_number(bill.number);
    clean_texts(bill);
    QList<QVariantMap> lines;
    lines.reserve(bill.items.size());
    for (const ContractItem& item : bill.items)
        lines.append(item.to_dict());

    const qint64 id = with_conn([&](Connection& c) {
        // The write lock first: the number, the company and customer lookups, the stock reads
        // and every write below see one state that no other writer changes meanwhile.
        if (busy_ms)
            sqlite3_busy_timeout(c.handle(), std::max(*busy_ms, 0));
        c.begin_write();
        if (number.isEmpty())
            number = next_document_number(c, DocumentKind::Bill, bill.bill_date, elsewhere);
        else if (::document_number_used(c, DocumentKind::Bill, number) || (elsewhere && elsewhere(number)))
            throw NumberTaken(QStringLiteral("bills"));
        const QVariant company = company_id ? QVariant(*company_id)
                                      : c.scalar(QStringLiteral("SELECT id FROM companies "
                                                                "ORDER BY is_default DESC, id LIMIT 1"));
        // The customer its name names now, by the rule that also gives it bills kept by name.
        const QVariant customer = customer_id ? QVariant(*customer_id)
                                        : c.scalar(QStringLiteral("SELECT ") + customer_bills::customer_of_name_sql(),
                                                   {bill.customer_name});
        c.execute(QStringLiteral("INSERT INTO bills (number, bill_date, customer_name, customer_phone, total_amount, "
                                 "received, unpaid, pay_method, remark, status, company_id, customer_id) "
                                 "VALUES (?,?,?,?,?,?,?,?,?,?,?,?)"),
                  {number, bill.bill_date, bill.customer_name, bill.customer_phone, bill.total_amount, bill.received,
                   bill.unpaid, bill.pay_method, bill.remark, bill.status, company, customer});
        const qint64 new_id = c.last_insert_id();
        // Kept after the bill is deleted: the number, and its archive file, stay this sale's.
        record_document_number(c, DocumentKind::Bill, number);
        // A line typed without choosing a product is stored as typed (no product id): the stock
        // may still come out of the product its name matches, and its moves remember that
        // product for the reversal, but the line itself never joins that product's figures.
        // A line's product id that no longer names the product the line was made for (deleted,
        // or its id given to another after a restore) is dropped: the line is then a typed one,
        // linked by its name and code like any other, and never moves another product's stock.
        for (QVariantMap& line : lines) {
            const QVariant pid = line.value(QStringLiteral("product_id"));
            if (store_is_set(pid)
                && !_line_product_stands(c, store_integer(pid), sql_text(line.value(QStringLiteral("name"))),
                                         sql_text(line.value(QStringLiteral("model"))))) {
                qCInfo(lcSqliteManager).noquote() << QStringLiteral("销售单 %1 的「%2」关联的商品 %3 已不是这件商品，按名称和型号重新关联")
                                                         .arg(number, sql_text(line.value(QStringLiteral("name"))))
                                                         .arg(store_integer(pid));
                line.remove(QStringLiteral("product_id"));
            }
        }
        QList<QVariantMap> matched = lines;
        const QList<QVariantMap> moves = _bill_stock_moves(new_id, number, bill.bill_date, matched, false, &c);
        Statement insert = c.prepare(BILL_ITEM_INSERT);
        for (const QVariantList& row : _item_rows(new_id, lines, bill.bill_date, customer, bill.customer_name)) {
            insert.reset();
            insert.bind_all(row).run();
        }
        _apply_stock_moves(c, moves);
        return new_id;
    });
    bill.number = number;
    bill.id = id;
    return id;
}

bool SQLiteManager::delete_bill(qint64 bill_id, const std::function<bool(const QVariantMap&)>& as_seen)
{
    return with_conn([&](Connection& c) {
        // The stock comes back in the same transaction that removes the bill.
        const auto head = locked_row(
            c, QStringLiteral("bills"), QStringLiteral("number, bill_date, customer_name, total_amount, received"), bill_id);
        if (head && as_seen && !as_seen(*head))
            throw UserError(QStringLiteral("这张单在确认删除后已有变动，没有删除，请核对后再操作"));
        if (head)
            _apply_stock_moves(c, _reversal_moves(c, QStringLiteral("bill"), bill_id, QStringLiteral("in"),
                                                  QStringLiteral("删除单据冲回"),
                                                  sql_text(head->value(QStringLiteral("number"))),
                                                  sql_text(head->value(QStringLiteral("bill_date")))));
        // Lines left behind by a bill that is already gone are removed as well.
        c.execute(QStringLiteral("DELETE FROM bill_items WHERE bill_id = ?"), {bill_id});
        return c.execute(QStringLiteral("DELETE FROM bills WHERE id = ?"), {bill_id}) > 0;
    });
}

// ---- queries -------------------------------------------------------------------------------------

std::pair<QString, QVariantList> SQLiteManager::_bill_filter(const QString& start_date, const QString& end_date,
                                                             const QString& keyword)
{
    QString sql;
    QVariantList params;
    add_date_bounds(sql, params, QStringLiteral("bill_date"), start_date, end_date);
    if (!keyword.isEmpty()) {
        sql += QStringLiteral(
            " AND (customer_name LIKE ? OR number LIKE ? OR id IN (SELECT bill_id FROM bill_items "
            "WHERE name LIKE ? OR model LIKE ?) OR remark LIKE ?)");
        const QString pattern = like_pattern(keyword);
        for (int i = 0; i < 5; ++i)
            params << pattern;
    }
    return {sql, params};
}

qint64 SQLiteManager::count_bills(const QString& start_date, const QString& end_date, const QString& keyword) const
{
    const auto [where, params] = _bill_filter(start_date, end_date, keyword);
    return with_conn([&](Connection& c) {
        return c.scalar(QStringLiteral("SELECT COUNT(*) FROM bills WHERE 1=1") + where, params).toLongLong();
    });
}

QList<QVariantMap> SQLiteManager::load_bills(const QString& start_date, const QString& end_date,
                                             const QString& keyword, std::optional<int> limit, bool with_items) const
{
    auto [where, params] = _bill_filter(start_date, end_date, keyword);
    QString sql = QStringLiteral("SELECT * FROM bills WHERE 1=1") + where +
                  QStringLiteral(" ORDER BY bill_date DESC, id DESC");
    add_limit(sql, params, limit);
    return with_conn([&](Connection& c) {
        QList<QVariantMap> rows = c.rows(sql, params);
        if (with_items)
            _attach_bill_items(c, rows);
        return rows;
    });
}

void SQLiteManager::_attach_bill_items(Connection& conn, QList<QVariantMap>& rows)
{
    if (rows.isEmpty())
        return;
    QList<qint64> ids;
    for (const QVariantMap& row : rows) {
        const QVariant id = row.value(QStringLiteral("id"));
        if (!sql_is_empty(id))
            ids << store_integer(id);
    }
    QHash<qint64, QVariantList> lines;
    // One query per slice of ids, below SQLite's limit on bound values.
    for (qsizetype start = 0; start < ids.size(); start += ITEM_CHUNK) {
        const QList<qint64> slice = ids.mid(start, ITEM_CHUNK);
        QString marks = QStringLiteral("?");
        QVariantList params{slice.first()};
        for (qsizetype i = 1; i < slice.size(); ++i) {
            marks += QStringLiteral(",?");
            params << slice[i];
        }
        Statement st = conn.prepare(QStringLiteral("SELECT %1 FROM bill_items WHERE bill_id IN (%2) "
                                                   "ORDER BY bill_id, line_no")
                                        .arg(ITEM_COLUMNS, marks));
        st.bind_all(params);
        while (st.step())
            lines[st.int64(0)].append(line_map(st));
    }
    for (QVariantMap& row : rows) {
        const QVariant id = row.value(QStringLiteral("id"));
        row.insert(QStringLiteral("items"), sql_is_empty(id) ? QVariantList() : lines.value(store_integer(id)));
    }
}

std::optional<QVariantMap> SQLiteManager::get_bill(qint64 bill_id) const
{
    return with_conn([&](Connection& c) -> std::optional<QVariantMap> {
        QList<QVariantMap> rows = c.rows(QStringLiteral("SELECT * FROM bills WHERE id = ?"), {bill_id});
        if (rows.isEmpty())
            return std::nullopt;
        _attach_bill_items(c, rows);
        return rows.first();
    });
}

std::optional<double> SQLiteManager::last_item_price(const QString& customer_name, const QString& name,
                                                     const QString& model) const
{
    const QString who = strip_ws(customer_name);
    const QString what = strip_ws(name);
    if (who.isEmpty() || what.isEmpty())
        return std::nullopt;
    // The line carries its bill's date and customer name, so the newest sale is the first entry
    // of the name index that still has its bill; the bill's own name decides.
    const QVariant price = with_conn([&](Connection& c) {
        return c.scalar(QStringLiteral("SELECT i.price FROM bill_items i WHERE i.name = ? AND i.model = ? "
                                       "AND i.customer_name = ? AND EXISTS (SELECT 1 FROM bills b "
                                       "WHERE b.id = i.bill_id AND b.customer_name = ?) "
                                       "ORDER BY i.bill_date DESC, i.bill_id DESC LIMIT 1"),
                        {what, strip_ws(model), who, who});
    });
    return number_of(price);
}

// ---- payments and figures ----------------------------------------------------------------------

bool SQLiteManager::settle_bill(qint64 bill_id, double received, const QString& pay_method,
                                const std::optional<SettleSeen>& seen,
                                const std::function<bool(const QVariantMap&)>& as_seen)
{
    require_payment(received, QStringLiteral("收款金额"));
    return with_conn([&](Connection& c) {
        // Read and write under one lock, so the clamp and the check use what is stored.
        const auto row = locked_row(c, QStringLiteral("bills"),
                                    QStringLiteral("number, bill_date, total_amount, received"), bill_id);
        if (!row)
            return false;
        const auto amount = [&](const char* key) {
            const QVariant v = row->value(QString::fromLatin1(key));
            return round2(sql_is_empty(v) ? 0.0 : v.toDouble());
        };
        const double total = amount("total_amount");
        if (seen && (total != round2(seen->total_amount) || amount("received") != round2(seen->received)))
            throw UserError(QStringLiteral("这张单在登记窗口打开后已有变动（现已收 %1 元），本次收款没有登记，请刷新后再登记")
                                .arg(fmt(amount("received"))));
        // Another bill a restore put under this id, with the same figures: not paid in its place.
        if (as_seen && !as_seen(*row))
            throw UserError(QStringLiteral("这张单在登记窗口打开后已有变动（别处改了这张单，或刚恢复过备份），"
                                           "本次收款没有登记，请刷新后再登记"));
        const Bill::Settlement s = Bill::settlement(total, received);
        if (pay_method.isEmpty())
            return c.execute(QStringLiteral("UPDATE bills SET received = ?, unpaid = ?, status = ? WHERE id = ?"),
                             {s.received, s.unpaid, s.status, bill_id}) > 0;
        return c.execute(QStringLiteral("UPDATE bills SET received = ?, unpaid = ?, status = ?, pay_method = ? "
                                        "WHERE id = ?"),
                         {s.received, s.unpaid, s.status, pay_method, bill_id}) > 0;
    });
}

QVariantMap SQLiteManager::bill_summary(const QString& start_date, const QString& end_date) const
{
    return with_conn([&](Connection& c) {
        Statement st = c.prepare(QStringLiteral(
            "SELECT COUNT(*), COALESCE(SUM(total_amount), 0), COALESCE(SUM(received), 0), COALESCE(SUM(unpaid), 0), "
            "COALESCE(SUM(unpaid > 0), 0) FROM bills WHERE bill_date >= ? AND bill_date <= ?"));
        st.bind_text(1, start_date).bind_text(2, end_date);
        st.step();
        return QVariantMap{{QStringLiteral("count"), st.int64(0)},
                           {QStringLiteral("total"), st.real(1)},
                           {QStringLiteral("received"), st.real(2)},
                           {QStringLiteral("unpaid"), st.real(3)},
                           {QStringLiteral("unsettled"), st.int64(4)}};
    });
}
