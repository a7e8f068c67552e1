// Purchase orders: numbering, storing with their lines (a new order posts its goods into stock),
// reading back, deletion with the stock taken out again, the settlement amount and payments,
// and the purchase figures of a period.
#include <algorithm>
#include <cmath>
#include <sqlite3.h>

#include "base/errors.h"
#include "base/money.h"
#include "database/store/sqlite_manager.h"
#include "database/store/sqlite_manager_p.h"
#include "records/record_util.h"

namespace {

const QString LINE_COLUMNS = QStringLiteral("product_id, product_name, model, unit, price, quantity, amount");

QVariant id_or_null(const std::optional<qint64>& id) { return id && *id != 0 ? QVariant(*id) : QVariant(); }

// A figure that is not a number would be clamped to 0 (every payment wiped) or to the whole
// amount (marked paid in full): it is refused before anything is read or written.
void require_number(double value, const QString& what)
{
    if (!std::isfinite(value))
        throw UserError(QStringLiteral("%1必须是数字").arg(what));
}

}  // namespace

QString SQLiteManager::next_purchase_number(const QString& purchase_date, const NumberTakenElsewhere& elsewhere) const
{
    return with_conn(
        [&](Connection& c) { return next_document_number(c, DocumentKind::Purchase, purchase_date, elsewhere); });
}

qint64 SQLiteManager::create_purchase(Purchase& purchase, const NumberTakenElsewhere& elsewhere,
                                      std::optional<int> busy_ms)
{
    clean_texts(purchase);
    purchase.recalc();
    const bool is_new = !purchase.id || *purchase.id == 0;
    // Whatever road the order came by, its number and texts (its lines' names, keys and the
    // remark) are stored without hidden characters or end blanks, and a number too long is
    // refused before anything is written.
    QString number = document_number(purchase.number);
    const qint64 id = with_conn([&](Connection& c) {
        if (busy_ms)
            sqlite3_busy_timeout(c.handle(), std::max(*busy_ms, 0));
        c.begin_write();
        if (is_new && number.isEmpty()) {
            number = next_document_number(c, DocumentKind::Purchase, purchase.purchase_date, elsewhere);
        } else {
            // An order saved again keeps its own number; any other one must be free.
            const QVariant own = is_new ? QVariant()
                                        : c.scalar(QStringLiteral("SELECT number FROM purchases WHERE id = ?"),
                                                   {*purchase.id});
            const bool kept = own.isValid() && document_number_key(sql_text(own)) == document_number_key(number);
            if (!kept && (::document_number_used(c, DocumentKind::Purchase, number) || (elsewhere && elsewhere(number))))
                throw NumberTaken(QStringLiteral("purchases"));
        }
        // A new order posts each linked line into its product's stock: a line whose product is no
        // longer the one it was made for would post into nothing, or into another product.
        if (is_new) {
            QStringList gone;
            for (int i = 0; i < purchase.items.size(); ++i) {
                const PurchaseItem& item = purchase.items.at(i);
                if (!item.is_temporary() && !_line_product_stands(c, *item.product_id, item.name, item.model))
                    gone << QStringLiteral("第 %1 行「%2」").arg(i + 1).arg(item.name);
            }
            if (!gone.isEmpty())
                throw UserError(QStringLiteral("%1的商品已不在商品档案里（在别处删除了，或恢复了较早的备份），"
                                               "采购单没有保存，数量也没有记入库存。请删除这一行，再用“添加明细”"
                                               "重新添加（档案里没有的按临时商品记），然后保存")
                                    .arg(gone.join(QStringLiteral("、"))));
        }
        QString supplier_name = purchase.supplier_name;
        if (purchase.supplier_id && *purchase.supplier_id != 0) {
            const QList<QVariantMap> rows =
                c.rows(QStringLiteral("SELECT name FROM suppliers WHERE id = ?"), {*purchase.supplier_id});
            if (!rows.isEmpty())
                supplier_name = sql_text(rows.first().value(QStringLiteral("name")));
        }
        supplier_name = clean_record_text(supplier_name);
        const QVariantList header{number,
                                  id_or_null(purchase.supplier_id),
                                  supplier_name,
                                  purchase.purchase_date,
                                  purchase.total_amount ? QVariant(*purchase.total_amount) : QVariant(),
                                  purchase.paid.value_or(0.0),
                                  purchase.unpaid,
                                  purchase.remark,
                                  purchase.status};
        qint64 order_id = 0;
        if (is_new) {
            c.execute(QStringLiteral("INSERT INTO purchases (number, supplier_id, supplier_name, purchase_date, "
                                     "total_amount, paid, unpaid, remark, status) VALUES (?,?,?,?,?,?,?,?,?)"),
                      header);
            order_id = c.last_insert_id();
        } else {
            order_id = *purchase.id;
            QVariantList params = header;
            params << order_id;
            const int changed = c.execute(QStringLiteral("UPDATE purchases SET number = ?, supplier_id = ?, "
                                                         "supplier_name = ?, purchase_date = ?, total_amount = ?, "
                                                         "paid = ?, unpaid = ?, remark = ?, status = ? WHERE id = ?"),
                                          params);
            // Lines written under an id without an order would belong to nothing.
            if (changed == 0)
                throw UserError(QStringLiteral("这张采购单已不存在（可能已被删除），没有保存"));
            c.execute(QStringLiteral("DELETE FROM purchase_items WHERE purchase_id = ?"), {order_id});
        }
        Statement insert = c.prepare(QStringLiteral(
            "INSERT INTO purchase_items (purchase_id, product_id, product_name, product_key, model, unit, price, "
            "quantity, amount, line_no) VALUES (?,?,?,?,?,?,?,?,?,?)"));
        QList<QVariantMap> moves;
        int line_no = 0;
        for (const PurchaseItem& item : purchase.items) {
            insert.reset();
            insert.bind_all({order_id, id_or_null(item.product_id), item.name, item.product_key(), item.model,
                             item.unit, item.price, item.quantity, item.amount, ++line_no})
                .run();
            // Only a new order moves stock: saving it again leaves what its first save posted.
            if (is_new && !item.is_temporary())
                moves.append({{QStringLiteral("product_id"), *item.product_id},
                              {QStringLiteral("product_name"), item.name},
                              {QStringLiteral("move_date"), purchase.purchase_date},
                              {QStringLiteral("kind"), QStringLiteral("in")},
                              {QStringLiteral("quantity"), item.quantity},
                              {QStringLiteral("ref_type"), QStringLiteral("purchase")},
                              {QStringLiteral("ref_id"), order_id},
                              {QStringLiteral("ref_number"), number},
                              {QStringLiteral("remark"), QStringLiteral("采购入库")}});
        }
        _apply_stock_moves(c, moves);
        record_document_number(c, DocumentKind::Purchase, number);
        return order_id;
    });
    purchase.number = number;
    purchase.id = id;
    return id;
}

QList<QVariantMap> SQLiteManager::load_purchases(const QString& start_date, const QString& end_date,
                                                 const QString& keyword, std::optional<int> limit) const
{
    QString sql = QStringLiteral("SELECT * FROM purchases WHERE 1=1");
    QVariantList params;
    add_date_bounds(sql, params, QStringLiteral("purchase_date"), start_date, end_date);
    if (!keyword.isEmpty()) {
        sql += QStringLiteral(" AND (number LIKE ? OR supplier_name LIKE ? OR remark LIKE ?)");
        const QString pattern = like_pattern(keyword);
        params << pattern << pattern << pattern;
    }
    sql += QStringLiteral(" ORDER BY purchase_date DESC, id DESC");
    add_limit(sql, params, limit);
    return with_conn([&](Connection& c) { return c.rows(sql, params); });
}

QList<PurchaseRow> SQLiteManager::list_purchase_rows() const
{
    return with_conn([&](Connection& c) {
        QList<PurchaseRow> out;
        Statement st = c.prepare(QStringLiteral(
            "SELECT id, number, supplier_id, supplier_name, purchase_date, total_amount, paid, unpaid, remark, status, "
            "created_at FROM purchases ORDER BY purchase_date DESC, id DESC"));
        while (st.step()) {
            PurchaseRow r;
            r.id = st.int64(0);
            r.number = st.text(1);
            if (!st.is_null(2))
                r.supplier_id = st.int64(2);
            r.supplier_name = st.text(3);
            r.purchase_date = st.text(4);
            if (!st.is_null(5))
                r.total_amount = st.real(5);
            r.paid = st.real(6);
            r.unpaid = st.real(7);
            r.remark = st.text(8);
            r.status = st.text(9);
            r.created_at = st.text(10);
            out.append(std::move(r));
        }
        return out;
    });
}

QMap<qint64, QList<QVariantMap>> SQLiteManager::purchase_items_map() const
{
    return with_conn([&](Connection& c) {
        QMap<qint64, QList<QVariantMap>> out;
        Statement st = c.prepare(QStringLiteral("SELECT purchase_id, %1 FROM purchase_items "
                                                "ORDER BY purchase_id, line_no, id")
                                     .arg(LINE_COLUMNS));
        while (st.step())
            out[st.int64(0)].append(st.row_map());
        return out;
    });
}

std::optional<QVariantMap> SQLiteManager::get_purchase(qint64 purchase_id) const
{
    return with_conn([&](Connection& c) -> std::optional<QVariantMap> {
        const QList<QVariantMap> rows = c.rows(QStringLiteral("SELECT * FROM purchases WHERE id = ?"), {purchase_id});
        if (rows.isEmpty())
            return std::nullopt;
        QVariantMap order = rows.first();
        QVariantList items;
        for (const QVariantMap& line :
             c.rows(QStringLiteral("SELECT id, %1 FROM purchase_items WHERE purchase_id = ? ORDER BY line_no, id")
                        .arg(LINE_COLUMNS),
                    {purchase_id}))
            items << line;
        order.insert(QStringLiteral("items"), items);
        return order;
    });
}

bool SQLiteManager::delete_purchase(qint64 purchase_id)
{
    return with_conn([&](Connection& c) {
        const QVariantMap head =
            locked_row(c, QStringLiteral("purchases"), QStringLiteral("number, purchase_date"), purchase_id)
                .value_or(QVariantMap());
        const QString number = sql_text(head.value(QStringLiteral("number")));
        const QString date = sql_text(head.value(QStringLiteral("purchase_date")));
        // What the order's moves put in comes out again, per product, in this transaction; a
        // line linked to a product only later, or changed by a second save, moves nothing.
        _apply_stock_moves(c, _reversal_moves(c, QStringLiteral("purchase"), purchase_id, QStringLiteral("out"),
                                              QStringLiteral("删除采购单冲回"), number, date));
        c.execute(QStringLiteral("DELETE FROM purchase_items WHERE purchase_id = ?"), {purchase_id});
        return c.execute(QStringLiteral("DELETE FROM purchases WHERE id = ?"), {purchase_id}) > 0;
    });
}

// ---- settlement ----------------------------------------------------------------------------------

namespace {

// The columns an order is recognised by in a write checked against the order as listed.
const QString LISTED_COLUMNS = QStringLiteral("number, supplier_name, purchase_date, total_amount, paid");

}  // namespace

bool SQLiteManager::set_purchase_amount(qint64 purchase_id, double amount, std::optional<double> paid,
                                        const std::function<bool(const QVariantMap&)>& as_seen)
{
    require_number(amount, QStringLiteral("结算金额"));
    if (paid)
        require_payment(*paid, QStringLiteral("已付金额"));
    const double total = round2(amount);
    if (!(total > 0))
        return false;
    return with_conn([&](Connection& c) {
        // The read and the update share one write transaction.
        const auto row = locked_row(c, QStringLiteral("purchases"), LISTED_COLUMNS, purchase_id);
        if (!row)
            return false;
        // The amount was typed for the order as the page listed it: another amount or payment
        // entered meanwhile, or another order a restore put under this id, is not written over.
        if (as_seen && !as_seen(*row))
            throw Refusal(QStringLiteral("录入失败"),
                          QStringLiteral("这张单在录入窗口打开后已有变动（别处改了金额或登记了付款，或刚恢复过备份），"
                                         "结算金额没有记下。列表已重新读取，请核对后再录入。"));
        const QVariant stored = row->value(QStringLiteral("paid"));
        const Purchase::Settlement m = Purchase::settlement(total, paid.value_or(sql_is_empty(stored) ? 0.0 : stored.toDouble()));
        return c.execute(QStringLiteral("UPDATE purchases SET total_amount = ?, paid = ?, unpaid = ?, status = ? "
                                        "WHERE id = ?"),
                         {total, m.paid, m.unpaid, m.status, purchase_id}) > 0;
    });
}

bool SQLiteManager::settle_purchase(qint64 purchase_id, double paid, const std::optional<SettleSeen>& seen,
                                    const std::function<bool(const QVariantMap&)>& as_seen)
{
    require_payment(paid, QStringLiteral("已付金额"));
    return with_conn([&](Connection& c) {
        const auto row = locked_row(c, QStringLiteral("purchases"), LISTED_COLUMNS, purchase_id);
        if (!row)
            return false;
        const QVariant stored = row->value(QStringLiteral("total_amount"));
        // Without the supplier's amount there is nothing to measure a payment against.
        if (stored.isNull() || !stored.isValid())
            return false;
        // The running total was worked out from what the payer saw: another payment or a new
        // amount stored since would be overwritten by it.
        const double stored_paid = round2(sql_is_empty(row->value(QStringLiteral("paid")))
                                              ? 0.0
                                              : row->value(QStringLiteral("paid")).toDouble());
        if (seen && (round2(stored.toDouble()) != round2(seen->total_amount) || stored_paid != round2(seen->received)))
            throw UserError(QStringLiteral("这张单在登记窗口打开后已有变动（现已付 %1 元），本次付款没有登记，请刷新后再登记")
                                .arg(fmt(stored_paid)));
        // Another order a restore put under this id, with the same figures: not paid in its place.
        if (as_seen && !as_seen(*row))
            throw UserError(QStringLiteral("这张单在登记窗口打开后已有变动（别处改了这张单，或刚恢复过备份），"
                                           "本次付款没有登记，请刷新后再登记"));
        const Purchase::Settlement m = Purchase::settlement(round2(stored.toDouble()), paid);
        return c.execute(QStringLiteral("UPDATE purchases SET paid = ?, unpaid = ?, status = ? WHERE id = ?"),
                         {m.paid, m.unpaid, m.status, purchase_id}) > 0;
    });
}

// ---- queries for the purchase page and the summary -----------------------------------------------

QList<QVariantMap> SQLiteManager::purchase_product_names(int limit) const
{
    // With two max() aggregates SQLite takes the other columns from a line holding one of them.
    // A line's product deleted since is no product to link to: the name is offered as a line of
    // no product (a quantity put under a product gone would reach no stock).
    return with_conn([&](Connection& c) {
        return c.rows(QStringLiteral(
                          "SELECT (SELECT pr.id FROM products pr WHERE pr.id = i.product_id) AS product_id, "
                          "i.product_name, i.model, i.unit, MAX(i.price) AS price, "
                          "MAX(p.purchase_date) AS last_date FROM purchase_items i JOIN purchases p "
                          "ON p.id = i.purchase_id WHERE i.product_name IS NOT NULL AND i.product_name <> '' "
                          "GROUP BY i.product_name ORDER BY last_date DESC LIMIT ?"),
                      {limit});
    });
}

QVariantMap SQLiteManager::purchase_summary(const QString& start_date, const QString& end_date) const
{
    return with_conn([&](Connection& c) {
        Statement st = c.prepare(QStringLiteral(
            "SELECT COUNT(*), COALESCE(SUM(total_amount), 0), COALESCE(SUM(paid), 0), COALESCE(SUM(unpaid), 0), "
            "COALESCE(SUM(unpaid > 0), 0), COALESCE(SUM(total_amount IS NULL), 0) FROM purchases "
            "WHERE purchase_date >= ? AND purchase_date <= ?"));
        st.bind_text(1, start_date).bind_text(2, end_date);
        st.step();
        return QVariantMap{{QStringLiteral("count"), st.int64(0)},    {QStringLiteral("total"), st.real(1)},
                           {QStringLiteral("paid"), st.real(2)},      {QStringLiteral("unpaid"), st.real(3)},
                           {QStringLiteral("unsettled"), st.int64(4)}, {QStringLiteral("pending"), st.int64(5)}};
    });
}
