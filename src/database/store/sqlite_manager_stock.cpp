// The stock move ledger: the one writer of stock changes and its readers.
#include <cmath>

#include "database/store/sqlite_manager.h"
#include "database/store/sqlite_manager_p.h"
#include "text/text_util.h"

namespace {

// Gives the move's value for key, or the fallback when the key is absent or its value counts as
// empty. The ledger INSERT names these columns, so the table's own DEFAULTs never apply there and
// the fallback has to stand in for them.
QVariant text_or(const QVariantMap& m, const char* key, const QString& fallback)
{
    const QVariant v = m.value(QString::fromLatin1(key));
    return sql_is_empty(v) ? QVariant(fallback) : v;
}

}  // namespace

// Can run again on a database that already has the table: IF NOT EXISTS then leaves it as it is,
// so a column added to this text would not reach existing databases. quantity is signed (minus
// takes stock out), and created_at is filled by SQLite in UTC, while move_date is written by the
// code.
void SQLiteManager::_ensure_stock_moves_table(Connection& conn)
{
    conn.exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS stock_moves ("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " product_id INTEGER,"
        " product_name TEXT DEFAULT '',"
        " move_date TEXT DEFAULT '',"
        " kind TEXT DEFAULT 'adjust',"
        " quantity REAL DEFAULT 0,"
        " balance_after REAL DEFAULT 0,"
        " ref_type TEXT DEFAULT 'manual',"
        " ref_id INTEGER,"
        " ref_number TEXT DEFAULT '',"
        " remark TEXT DEFAULT '',"
        " created_at TEXT DEFAULT CURRENT_TIMESTAMP)"));
    // Serves list_stock_moves: the rows of one product lie together and already in id order.
    conn.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_stock_moves_product ON stock_moves(product_id, id)"));
}

// Carries out moves that other methods have only put together: each one changes products.stock and
// adds its ledger row with the new balance. It neither begins nor commits, so the caller's
// transaction must hold both writes together. The result counts the rows written, which can be
// fewer than the moves handed in.
int SQLiteManager::_apply_stock_moves(Connection& conn, const QList<QVariantMap>& moves)
{
    if (moves.isEmpty())
        return 0;
    Statement read = conn.prepare(QStringLiteral("SELECT stock, name FROM products WHERE id = ?"));
    Statement set_stock = conn.prepare(QStringLiteral("UPDATE products SET stock = ? WHERE id = ?"));
    Statement insert = conn.prepare(QStringLiteral(
        "INSERT INTO stock_moves (product_id, product_name, move_date, kind, quantity, balance_after, ref_type, "
        "ref_id, ref_number, remark) VALUES (?,?,?,?,?,?,?,?,?,?)"));
    int written = 0;
    for (const QVariantMap& move : moves) {
        const QVariant pid = move.value(QStringLiteral("product_id"));
        // The ledger keeps three decimals: the move, the balance and the stock alike.
        const double quantity = round_qty(store_number(move.value(QStringLiteral("quantity"))));
        // Tested after rounding, so a quantity of 0.0004 becomes 0 and leaves no row.
        if (!store_is_set(pid) || quantity == 0.0)
            continue;
        const qint64 id = store_integer(pid);
        // The stock is read anew for each move, because an earlier move in the list may concern
        // the same product: from 10, the moves -3 and -2 record the balances 7 and 5.
        read.reset();
        read.bind_int(1, id);
        if (!read.step())
            continue;   // the product was deleted: there is no stock left to change
        const double before = round_qty(store_number(read.value(0)));
        const QString stored_name = read.text(1);
        // The stock and name are taken out first; the reset then ends the read before the same row
        // is updated.
        read.reset();
        // Rounded again because adding doubles leaves binary residue: 0.1 + 0.2 gives
        // 0.30000000000000004, which is stored as 0.3.
        const double balance = round_qty(before + quantity);

        set_stock.reset();
        set_stock.bind_real(1, balance).bind_int(2, id).run();

        insert.reset();
        // A name given with the move wins over the product's present one, so the ledger keeps the
        // wording of the document behind the move.
        insert.bind_int(1, id)
            .bind(2, text_or(move, "product_name", stored_name))
            .bind(3, text_or(move, "move_date", QString()))
            .bind(4, text_or(move, "kind", QStringLiteral("adjust")))
            .bind_real(5, quantity)
            .bind_real(6, balance)
            .bind(7, text_or(move, "ref_type", QStringLiteral("manual")));
        const QVariant ref_id = move.value(QStringLiteral("ref_id"));
        // An empty reference is stored as NULL, which the ref_id = ? in _reversal_moves cannot
        // match.
        insert.bind(8, sql_is_empty(ref_id) ? QVariant() : ref_id)
            .bind(9, text_or(move, "ref_number", QString()))
            .bind(10, text_or(move, "remark", QString()))
            .run();
        ++written;
    }
    return written;
}

// Turns bill lines into moves without writing them; _apply_stock_moves does that. A line of 5
// becomes -5 with kind out, or +5 with kind in when revert is set. The kind follows revert alone,
// not the sign of the quantity. Lines without a product or with quantity zero give no move.
QList<QVariantMap> SQLiteManager::_bill_stock_moves(qint64 bill_id, const QString& number, const QString& bill_date,
                                                    QList<QVariantMap>& items, bool revert, Connection* conn) const
{
    QList<QVariantMap> moves;
    for (QVariantMap& line : items) {
        QVariant pid = line.value(QStringLiteral("product_id"));
        if (!store_is_set(pid)) {
            // A reversal never guesses by name: it would move stock of whatever product
            // carries that name today.
            if (revert)
                continue;
            const auto matched = _match_product_id(sql_text(line.value(QStringLiteral("name"))),
                                                   sql_text(line.value(QStringLiteral("model"))), conn);
            if (!matched)
                continue;   // a missed deduction is better than one from the wrong product
            pid = *matched;
            // items belongs to the caller, which thus gets the matched id back in its line. This
            // happens before the quantity test, so a line of quantity zero keeps the id too.
            line.insert(QStringLiteral("product_id"), pid);
        }
        const double qty = store_number(line.value(QStringLiteral("quantity")));
        if (qty == 0.0)
            continue;
        QVariantMap move;
        move.insert(QStringLiteral("product_id"), pid);
        move.insert(QStringLiteral("product_name"), sql_text(line.value(QStringLiteral("name"))));
        move.insert(QStringLiteral("move_date"), bill_date);
        move.insert(QStringLiteral("ref_type"), QStringLiteral("bill"));
        move.insert(QStringLiteral("ref_id"), bill_id);
        move.insert(QStringLiteral("ref_number"), number);
        move.insert(QStringLiteral("kind"), revert ? QStringLiteral("in") : QStringLiteral("out"));
        move.insert(QStringLiteral("quantity"), revert ? qty : -qty);
        move.insert(QStringLiteral("remark"), revert ? QStringLiteral("删除单据冲回") : QStringLiteral("销售出库"));
        moves.append(move);
    }
    return moves;
}

// Builds the moves that cancel what the ledger holds for one document, going by the recorded rows
// and not by the document's present lines. Rows of -5 and +2 for a product net to -3, so the move
// is +3. The moves carry the same ref_type and ref_id: once applied, the net is zero and another
// call finds nothing to reverse for that product.
QList<QVariantMap> SQLiteManager::_reversal_moves(Connection& conn, const QString& ref_type, qint64 ref_id,
                                                  const QString& kind, const QString& remark,
                                                  const QString& ref_number, const QString& move_date)
{
    QList<QVariantMap> moves;
    // The inner query nets each product and notes its first row; the join then fetches the name
    // recorded in that row. Ordering by it keeps the products in the order they first moved.
    Statement st = conn.prepare(QStringLiteral(
        "SELECT g.product_id, g.net, m.product_name FROM (SELECT product_id, SUM(quantity) AS net, MIN(id) AS first "
        "FROM stock_moves WHERE ref_type = ? AND ref_id = ? AND product_id IS NOT NULL GROUP BY product_id) g "
        "JOIN stock_moves m ON m.id = g.first ORDER BY g.first"));
    st.bind_text(1, ref_type).bind_int(2, ref_id);
    while (st.step()) {
        // A sum such as 0.1 + 0.2 - 0.3 can leave a tiny remainder; rounding removes it, so a
        // document already reversed gives no move.
        const double net = round_qty(st.real(1));
        if (std::fabs(net) <= 1e-9)
            continue;
        QVariantMap move;
        move.insert(QStringLiteral("product_id"), st.int64(0));
        move.insert(QStringLiteral("product_name"), st.text(2));
        move.insert(QStringLiteral("move_date"), move_date);
        move.insert(QStringLiteral("kind"), kind);
        move.insert(QStringLiteral("quantity"), -net);
        move.insert(QStringLiteral("ref_type"), ref_type);
        move.insert(QStringLiteral("ref_id"), ref_id);
        move.insert(QStringLiteral("ref_number"), ref_number);
        move.insert(QStringLiteral("remark"), remark);
        moves.append(move);
    }
    return moves;
}

// Finds a product by exact trimmed name and model. An empty model matches only products without
// one, so a line lacking its model is not given to some variant. Among duplicates the lowest id
// wins. A caller inside a transaction passes its conn, so that the lookup sees its uncommitted
// changes.
std::optional<qint64> SQLiteManager::_match_product_id(const QString& name, const QString& model,
                                                       Connection* conn) const
{
    const QString n = strip_ws(name);
    if (n.isEmpty())
        return std::nullopt;
    const QString m = strip_ws(model);
    const QString sql = QStringLiteral(
        "SELECT MIN(id) FROM products WHERE TRIM(name) = ? AND TRIM(COALESCE(model, '')) = ?");
    auto lookup = [&](Connection& c) -> std::optional<qint64> {
        const QVariant v = c.scalar(sql, {n, m});
        // MIN without GROUP BY returns a row even when nothing matches, holding NULL; the value,
        // not the row, shows whether a product was found.
        if (sql_is_empty(v))
            return std::nullopt;
        return v.toLongLong();
    };
    if (conn)
        return lookup(*conn);
    return with_conn(lookup);
}

// Tells whether the product now under id can still be taken for the one on the line. An equal name
// or an equal model is enough. Failing both, the ledger is asked whether this id once moved under
// the line's name, which recognises a product renamed since.
bool SQLiteManager::_line_product_stands(Connection& conn, qint64 id, const QString& name, const QString& model)
{
    const QList<QVariantMap> rows =
        conn.rows(QStringLiteral("SELECT name, model FROM products WHERE id = ?"), {id});
    // A deleted product fails here, before its old ledger rows could speak for it.
    if (rows.isEmpty())
        return false;
    const QString n = strip_ws(name);
    const QString m = strip_ws(model);
    if (!n.isEmpty() && strip_ws(sql_text(rows.first().value(QStringLiteral("name")))) == n)
        return true;
    if (!m.isEmpty() && strip_ws(sql_text(rows.first().value(QStringLiteral("model")))) == m)
        return true;
    return !n.isEmpty()
           && conn.scalar(QStringLiteral("SELECT 1 FROM stock_moves WHERE product_id = ? AND TRIM(product_name) = ? "
                                         "LIMIT 1"),
                          {id, n})
                  .isValid();
}

// Newest first by id, that is by order of entry, so a backdated move stands where it was entered.
// An absent or zero product_id means all products, and an absent or zero limit means no limit.
QList<QVariantMap> SQLiteManager::list_stock_moves(std::optional<qint64> product_id, std::optional<int> limit) const
{
    QString sql = QStringLiteral("SELECT * FROM stock_moves");
    QVariantList params;
    if (product_id && *product_id != 0) {
        sql += QStringLiteral(" WHERE product_id = ?");
        params << *product_id;
    }
    sql += QStringLiteral(" ORDER BY id DESC");
    if (limit && *limit != 0) {
        sql += QStringLiteral(" LIMIT ?");
        params << *limit;
    }
    return with_conn([&](Connection& c) { return c.rows(sql, params); });
}

namespace {

// The statements of a stock correction, prepared once per transaction.
struct CountWriter {
    // The date is taken once, so a batch running past midnight carries a single date in all its
    // moves.
    explicit CountWriter(Connection& c)
        : read(c.prepare(QStringLiteral("SELECT stock, name, model FROM products WHERE id = ?"))),
          set_stock(c.prepare(QStringLiteral("UPDATE products SET stock = ? WHERE id = ?"))),
          insert(c.prepare(QStringLiteral("INSERT INTO stock_moves (product_id, product_name, move_date, kind, "
                                          "quantity, balance_after, ref_type, remark) VALUES (?,?,?,?,?,?,?,?)"))),
          date(today_text())
    {
    }

    // `as_seen` (may be empty) is handed the stored id, name and model first: a product it says
    // is not the one counted (another under the id since) is counted as missing.
    SQLiteManager::CountOutcome write(qint64 product_id, double after, const QString& remark,
                                      const std::function<bool(const QVariantMap&)>& as_seen)
    {
        // Needed on reuse: the return for a missing product leaves the statement stepped.
        read.reset();
        read.bind_int(1, product_id);
        if (!read.step())
            return SQLiteManager::CountOutcome::Missing;
        const double before = store_number(read.value(0));
        const QString name = read.text(1);
        const QString model = read.text(2);
        read.reset();
        // Asked before the counts are compared, so a product that as_seen rejects is Missing even
        // if its stock equals the count. Both callers have begun the write transaction by then, so
        // the answer still holds when the stock is set.
        if (as_seen && !as_seen({{QStringLiteral("id"), product_id},
                                 {QStringLiteral("name"), name},
                                 {QStringLiteral("model"), model}}))
            return SQLiteManager::CountOutcome::Missing;
        // The count is kept to the ledger's three decimals like every stock figure: a change that
        // rounds away is no change, and the stock, the move and its balance always add up.
        const double counted = round_qty(after);
        // before is the stored figure, not rounded beforehand as in _apply_stock_moves.
        const double diff = qty_change(counted, before);
        if (std::fabs(diff) < 1e-9)
            return SQLiteManager::CountOutcome::Unchanged;
        set_stock.reset();
        set_stock.bind_real(1, counted).bind_int(2, product_id).run();
        insert.reset();
        // ref_id and ref_number are not named in this INSERT, so the table's defaults fill them:
        // NULL and an empty text.
        insert.bind_int(1, product_id)
            .bind_text(2, name)
            .bind_text(3, date)
            .bind_text(4, QStringLiteral("adjust"))
            .bind_real(5, diff)
            .bind_real(6, counted)
            .bind_text(7, QStringLiteral("manual"))
            .bind_text(8, remark)
            .run();
        return SQLiteManager::CountOutcome::Adjusted;
    }

    Statement read;
    Statement set_stock;
    Statement insert;
    const QString date;   // local date of the correction
};

}  // namespace

// False only when the product is missing or as_seen rejects it; a count equal to the stock returns
// true although nothing is written.
bool SQLiteManager::adjust_product_stock(qint64 product_id, const QVariant& new_stock, const QString& typed_remark,
                                         const std::function<bool(const QVariantMap&)>& as_seen)
{
    const double after = store_number(new_stock);
    const QString remark = clean_record_text(typed_remark);
    return with_conn([&](Connection& c) {
        // The stock read and the write belong to one write transaction: a sale committed in
        // between cannot be overwritten.
        c.begin_write();
        CountWriter writer(c);
        return writer.write(product_id, after, remark, as_seen) != CountOutcome::Missing;
    });
}

// Outcomes stand in the order of counts, one for each. All counts share one write transaction, and
// a product listed twice is compared the second time with the stock the first count left: from 3,
// counts of 5 and 7 record +2 and +2.
QList<SQLiteManager::CountOutcome> SQLiteManager::adjust_products_stock(
    const QList<StockCount>& counts, const QString& typed_remark, const std::function<bool(const QVariantMap&)>& as_seen)
{
    const QString remark = clean_record_text(typed_remark);
    QList<CountOutcome> outcomes;
    if (counts.isEmpty())
        return outcomes;
    outcomes.reserve(counts.size());
    with_conn([&](Connection& c) {
        c.begin_write();
        CountWriter writer(c);
        for (const StockCount& count : counts)
            outcomes.append(writer.write(count.product_id, count.counted, remark, as_seen));
    });
    return outcomes;
}

// One-time step guarded by its migration key. A stock of 1.23456 becomes 1.235, with an adjust
// move of about +0.00044 to account for the difference.
void SQLiteManager::_round_legacy_stocks(Connection& conn)
{
    const QString key = QStringLiteral("stock_three_decimals");
    if (_migration_applied(key, &conn))
        return;
    struct Legacy {
        qint64 id;
        QString name;
        double stock;
    };
    // Collected first, so that products is not updated while the SELECT over it is still open.
    QList<Legacy> legacy;
    {
        // The database's own round() picks the candidates; the quantity rule decides.
        Statement st = conn.prepare(QStringLiteral(
            "SELECT id, name, stock FROM products WHERE typeof(stock) = 'real' AND stock <> round(stock, 3)"));
        // The typeof test leaves whole numbers, texts and NULL stocks as they are.
        while (st.step()) {
            const double stock = st.value(2).toDouble();
            if (beyond_three_decimals(stock))
                legacy.append({st.value(0).toLongLong(), st.text(1), stock});
        }
    }
    Statement set_stock = conn.prepare(QStringLiteral("UPDATE products SET stock = ? WHERE id = ?"));
    Statement insert = conn.prepare(QStringLiteral(
        "INSERT INTO stock_moves (product_id, product_name, move_date, kind, quantity, balance_after, ref_type, "
        "ref_id, ref_number, remark) VALUES (?,?,?,'adjust',?,?,'manual',NULL,'',?)"));
    for (const Legacy& l : std::as_const(legacy)) {
        const double rounded = round_qty(l.stock);
        set_stock.reset();
        set_stock.bind_real(1, rounded).bind_int(2, l.id).run();
        // The move is the exact difference (below a thousandth), so that opening plus moves is
        // the stock to the last digit; the remark says what happened.
        insert.reset();
        // Only six values are bound: kind, ref_type, ref_id and ref_number are written into the
        // SQL itself.
        insert.bind_int(1, l.id)
            .bind_text(2, l.name)
            .bind_text(3, today_text())
            .bind_real(4, rounded - l.stock)
            .bind_real(5, rounded)
            .bind_text(6, QStringLiteral("库存取到三位小数（原来是 %1）").arg(number_text(l.stock)))
            .run();
    }
    if (!legacy.isEmpty())
        qCInfo(lcSqliteManager).noquote()
            << QStringLiteral("%1 个商品的库存超过三位小数，已取到三位小数并各记一笔调整").arg(legacy.size());
    // Marked last, and also when nothing needed rounding: a failure earlier leaves the key unset,
    // and the step runs again.
    _mark_migration(key, &conn);
}
