// Bill lines as rows of bill_items, and the start-up steps that brought older files (lines kept
// as JSON text in bills.items_json) to that form.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

#include "base/money.h"
#include "database/store/sqlite_manager.h"
#include "database/store/sqlite_manager_p.h"

// Turns the lines of a bill into rows of bill_items and moves older files to that form in steps
// that each run once, guarded by a migration key. _item_rows builds the rows, and
// _migrate_bill_items feeds it with lines parsed from bills.items_json. The insert names
// bill_date, customer_id and customer_name, so those columns must exist before _migrate_bill_items
// has rows to write. _drop_bill_items_json belongs after that move, and checks for itself that no
// bill still depends on the old text.
const QString SQLiteManager::BILL_ITEM_INSERT = QStringLiteral(
    "INSERT INTO bill_items (bill_id, line_no, product_id, name, model, unit, price, quantity, amount, weight, "
    "bill_date, customer_id, customer_name) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)");

namespace {

// Null and other empty values become an empty string, so the name, model and unit columns do not
// receive NULL.
QVariant text_or_empty(const QVariant& v) { return value_truthy(v) ? v : QVariant(QString()); }

}  // namespace

QList<QVariantList> SQLiteManager::_item_rows(const QVariant& bill_id, const QList<QVariantMap>& items,
                                              const QString& bill_date, const QVariant& customer_id,
                                              const QString& customer_name)
{
    // Every row carries the id in this integer form, which _migrate_bill_items later compares with
    // the ids already stored.
    const qint64 bid = store_integer(bill_id);
    QList<QVariantList> rows;
    rows.reserve(items.size());
    int line_no = 0;
    for (const QVariantMap& line : items) {
        const QVariant q = line.value(QStringLiteral("quantity"));
        const QVariant p = line.value(QStringLiteral("price"));
        // A missing or unreadable quantity or price counts as 0 and the line is still kept.
        const double quantity = value_truthy(q) ? number_of(q).value_or(0.0) : 0.0;
        const double price = value_truthy(p) ? number_of(p).value_or(0.0) : 0.0;
        const QVariant a = line.value(QStringLiteral("amount"));
        double amount = 0.0;
        const auto stored_amount = number_of(a);
        // A stored amount wins over the product, even when it is 0, so an agreed total survives.
        // Only a missing or non-numeric one is computed: price 2.5 and quantity 4 give 10.
        if (a.isValid() && !a.isNull() && stored_amount)
            amount = *stored_amount;
        else
            amount = round2(price * quantity);
        const QVariant w = line.value(QStringLiteral("weight"));
        double weight = 0.0;
        if (value_truthy(w)) {
            const auto parsed = number_of(w);
            if (parsed) {
                weight = *parsed;
            } else {
                // A damaged weight must not stop the bill (or the whole start-up): the line
                // keeps everything else and the weight reads 0 until someone corrects it.
                qCWarning(lcSqliteManager).noquote()
                    << QStringLiteral("单据 %1 第 %2 行的重量不是数字（%3），按 0 保存")
                           .arg(bid)
                           .arg(line_no + 1)
                           .arg(sql_text(w));
            }
        }
        // The order must match the thirteen columns of BILL_ITEM_INSERT, since values are bound by
        // position. The bill id must stay first because _migrate_bill_items reads it back with
        // row.at(0).
        rows.append(QVariantList{bid, line_no, line.value(QStringLiteral("product_id")),
                                 text_or_empty(line.value(QStringLiteral("name"))),
                                 text_or_empty(line.value(QStringLiteral("model"))),
                                 text_or_empty(line.value(QStringLiteral("unit"))), price, quantity, amount, weight,
                                 bill_date, customer_id, customer_name});
        // Numbering starts at 0 and follows the list order; the warning above adds 1 for the
        // reader.
        ++line_no;
    }
    return rows;
}

QList<QVariantMap> SQLiteManager::_parse_items_json(const QVariant& raw)
{
    // Null, empty and non-text values give an empty list, the same result as malformed JSON or a
    // top level that is not an array, so callers cannot tell these cases apart.
    if (!value_truthy(raw) || raw.typeId() != QMetaType::QString)
        return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(raw.toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return {};
    QList<QVariantMap> lines;
    // Entries that are not objects are dropped one by one: [{"name":"A"}, 5] yields one line.
    for (const QJsonValue& v : doc.array())
        if (v.isObject())
            lines.append(v.toObject().toVariantMap());
    return lines;
}

void SQLiteManager::_ensure_bill_items_denormalized(Connection& conn)
{
    const QString key = QStringLiteral("bill_items_denormalized");
    if (_migration_applied(key, &conn))
        return;
    // Each column is checked separately, so a table that already has some of them gets only the
    // missing ones; adding an existing column would fail.
    const QSet<QString> have = _table_columns(conn, QStringLiteral("bill_items"));
    if (!have.contains(QStringLiteral("bill_date")))
        conn.exec(QStringLiteral("ALTER TABLE bill_items ADD COLUMN bill_date TEXT DEFAULT ''"));
    if (!have.contains(QStringLiteral("customer_id")))
        conn.exec(QStringLiteral("ALTER TABLE bill_items ADD COLUMN customer_id INTEGER"));
    if (!have.contains(QStringLiteral("customer_name")))
        conn.exec(QStringLiteral("ALTER TABLE bill_items ADD COLUMN customer_name TEXT DEFAULT ''"));
    conn.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_bill_items_date ON bill_items(bill_date)"));
    // Copies date and customer from the owning bill into its lines. Only rows without a date are
    // touched, so lines already filled keep their values. A line whose bill is gone gets empty
    // texts and a NULL customer.
    conn.execute(QStringLiteral(
        "UPDATE bill_items SET "
        "bill_date = COALESCE((SELECT b.bill_date FROM bills b WHERE b.id = bill_items.bill_id), ''), "
        "customer_id = (SELECT b.customer_id FROM bills b WHERE b.id = bill_items.bill_id), "
        "customer_name = COALESCE((SELECT b.customer_name FROM bills b WHERE b.id = bill_items.bill_id), '') "
        "WHERE bill_date IS NULL OR bill_date = ''"));
    _mark_migration(key, &conn);
}

void SQLiteManager::_migrate_bill_items(Connection& conn)
{
    const QString key = QStringLiteral("bill_items_split");
    if (_migration_applied(key, &conn))
        return;
    // Without the old column there is nothing to move, and the SELECT below would fail on the
    // missing name.
    if (!_table_columns(conn, QStringLiteral("bills")).contains(QStringLiteral("items_json"))) {
        _mark_migration(key, &conn);
        return;
    }
    QList<QVariantList> pending;
    {
        // Rows are gathered in memory first, and this statement goes out of scope before the
        // inserts begin.
        Statement st = conn.prepare(QStringLiteral(
            "SELECT id, items_json, bill_date, customer_id, customer_name FROM bills "
            "WHERE items_json IS NOT NULL AND items_json != '' AND items_json != '[]'"));
        while (st.step()) {
            const QList<QVariantMap> lines = _parse_items_json(st.value(1));
            // A bill whose text gives no lines is passed over; _drop_bill_items_json still counts
            // it and keeps the column.
            if (lines.isEmpty())
                continue;
            pending += _item_rows(st.value(0), lines, sql_text(st.value(2)), st.value(3), sql_text(st.value(4)));
        }
    }
    if (!pending.isEmpty()) {
        QSet<qint64> have_rows;
        {
            // Bills that already have rows are left alone, so their lines are not doubled. The set
            // is read once and not extended during the loop; otherwise a bill with three lines
            // would get only its first.
            Statement st = conn.prepare(QStringLiteral("SELECT DISTINCT bill_id FROM bill_items"));
            while (st.step())
                have_rows.insert(st.int64(0));
        }
        Statement insert = conn.prepare(BILL_ITEM_INSERT);
        for (const QVariantList& row : pending) {
            if (have_rows.contains(row.at(0).toLongLong()))
                continue;
            insert.reset();
            insert.bind_all(row).run();
        }
    }
    _mark_migration(key, &conn);
}

void SQLiteManager::_cleanup_orphan_bill_items(Connection& conn)
{
    const QString key = QStringLiteral("bill_items_orphan_cleanup");
    if (_migration_applied(key, &conn))
        return;
    // Counted before the delete, only so that the log can set the removed rows against the former
    // total.
    const qint64 before = conn.scalar(QStringLiteral("SELECT COUNT(*) FROM bill_items")).toLongLong();
    // The clamp turns a negative row count into 0, so it is not reported as a removal.
    const int removed = std::max(0, conn.execute(QStringLiteral(
                                        "DELETE FROM bill_items WHERE bill_id NOT IN (SELECT id FROM bills)")));
    _mark_migration(key, &conn);
    if (removed > 0)
        qCInfo(lcSqliteManager).noquote()
            << QStringLiteral("清理孤儿明细 %1 行（清理前共 %2 行）").arg(removed).arg(before);
}

void SQLiteManager::_drop_bill_items_json(Connection& conn)
{
    const QString key = QStringLiteral("bill_items_drop_json");
    if (_migration_applied(key, &conn))
        return;
    if (!_table_columns(conn, QStringLiteral("bills")).contains(QStringLiteral("items_json"))) {
        _mark_migration(key, &conn);
        return;
    }
    // Counts bills whose text holds something but which have no row in bill_items. If three bills
    // have text and two of them have rows, the result is 1 and the column stays.
    const qint64 unmoved = conn.scalar(QStringLiteral(
                                           "SELECT COUNT(*) FROM bills b WHERE b.items_json IS NOT NULL "
                                           "AND b.items_json NOT IN ('', '[]') "
                                           "AND NOT EXISTS (SELECT 1 FROM bill_items i WHERE i.bill_id = b.id)"))
                               .toLongLong();
    if (unmoved != 0) {
        qCWarning(lcSqliteManager).noquote()
            << QStringLiteral("[迁移] 还有 %1 张单据的明细没进 bill_items，本次不删 items_json").arg(unmoved);
        // The key is left unmarked on purpose, so the check is repeated the next time this step
        // runs.
        return;
    }
    try {
        conn.exec(QStringLiteral("ALTER TABLE bills DROP COLUMN items_json"));
    } catch (const SqlError& e) {
        qCWarning(lcSqliteManager).noquote()
            << QStringLiteral("[迁移] 当前 SQLite 不支持 DROP COLUMN，保留 items_json: %1").arg(e.message());
    }
    // Also reached when the DROP failed: the column then stays and the step is not tried again.
    _mark_migration(key, &conn);
}
