// The product catalogue: order, edits with their stock moves, full-list saves, and the state
// of the background picture downloads.
#include <QHash>
#include <QMap>
#include <QSet>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <sqlite3.h>

#include "database/store/sqlite_manager.h"
#include "database/store/sqlite_manager_p.h"
#include "text/text_util.h"

namespace {

// The local picture file name a product write stores (empty when it has none).
QString picture_of(const Product& p) { return p.image; }

constexpr double STOCK_EPSILON = 1e-9;

// The stock change a product write asks for: what the user changed against the stock the record
// was read with, or, for a record that was not read from the database, the difference to the
// stock stored now; both kept to the ledger's three decimals.
double requested_change(const Product& p, double stored_now)
{
    const double base = p.stored_stock.value_or(stored_now);
    return qty_change(p.stock, base);
}

// The position after the last one, over numeric orders only: SQLite's MAX over mixed types
// returns a text, which would restart the count at 1 and put every new product first.
qint64 next_sort_order(Connection& c)
{
    return c.scalar(QStringLiteral("SELECT CAST(COALESCE(MAX(sort_order), 0) AS INTEGER) FROM products "
                                   "WHERE typeof(sort_order) IN ('integer', 'real')"))
               .toLongLong()
           + 1;
}

QVariantMap adjust_move(qint64 id, const QString& name, double change)
{
    return {{QStringLiteral("product_id"), id},
            {QStringLiteral("product_name"), name},
            {QStringLiteral("move_date"), today_text()},
            {QStringLiteral("kind"), QStringLiteral("adjust")},
            {QStringLiteral("quantity"), change},
            {QStringLiteral("ref_type"), QStringLiteral("manual")},
            {QStringLiteral("ref_number"), QString()},
            {QStringLiteral("remark"), QStringLiteral("商品页手工调整")}};
}

// Applies the requested stock change of one stored product as a move; returns the stock stored
// afterwards.
double write_stock_change(Connection& conn, const Product& p, qint64 id, double stored_now)
{
    const double change = requested_change(p, stored_now);
    if (std::fabs(change) <= STOCK_EPSILON)
        return stored_now;
    SQLiteManager::_apply_stock_moves(conn, {adjust_move(id, p.name, change)});
    return conn.scalar(QStringLiteral("SELECT stock FROM products WHERE id = ?"), {id}).toDouble();
}

// While the unique merchant-code index is missing (an older file held one code twice), the
// product writes refuse what the index would refuse: a non-empty code that another product has
// already. A product that keeps the code it has is let through, so the rows that share a code
// can still be edited (and given codes of their own). Raises the index's own error. The index is
// made by the write that removes the last shared code. Without the index codes cannot be looked
// up quickly: a single edit asks the table, a full save reads all codes once and follows its
// writes.
class CodeGuard {
public:
    enum class Scope { One, Whole };

    CodeGuard(Connection& c, Scope scope) : conn_(c), active_(!model_unique_index_present(c)), whole_(scope == Scope::Whole)
    {
        if (!active_ || !whole_)
            return;
        Statement st = c.prepare(QStringLiteral("SELECT id, model FROM products WHERE model IS NOT NULL AND model <> ''"));
        while (st.step())
            note(st.text(1), st.int64(0));
    }

    // Before `id` (none: a new row) is written with `code`.
    void check(const QString& code, std::optional<qint64> id)
    {
        if (id)
            remember_shared(*id);
        if (!active_ || code.isEmpty())
            return;
        bool taken = false;
        if (whole_) {
            taken = !(id && code_of_.value(*id) == code) && !holders_.value(code).isEmpty();
        } else {
            taken = !(id && conn_.scalar(QStringLiteral("SELECT 1 FROM products WHERE id = ? AND model = ?"), {*id, code}).isValid())
                    && conn_.scalar(QStringLiteral("SELECT 1 FROM products WHERE model = ? AND id <> ? LIMIT 1"),
                                    {code, id.value_or(0)})
                           .isValid();
        }
        if (taken)
            throw SqlError(SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_UNIQUE,
                           QStringLiteral("UNIQUE constraint failed: products.model"));
    }

    // After `id` was written with `code` (a full save).
    void note(const QString& code, qint64 id)
    {
        if (!active_ || !whole_)
            return;
        const auto old = code_of_.constFind(id);
        if (old != code_of_.constEnd())
            holders_[old.value()].remove(id);
        if (code.isEmpty()) {
            code_of_.remove(id);
            return;
        }
        code_of_.insert(id, code);
        holders_[code].insert(id);
    }

    // Before the row `id` is changed or deleted: its code, when another row shares it.
    void remember_shared(qint64 id)
    {
        if (!active_ || whole_)
            return;
        const QString code = sql_text(conn_.scalar(QStringLiteral("SELECT model FROM products WHERE id = ?"), {id}));
        if (!code.isEmpty() && holder_count(code) > 1)
            shared_.insert(code);
    }

    // After the writes: when they may have removed the last shared code, the index is made.
    void restore_index() const
    {
        if (!active_)
            return;
        if (!whole_) {
            bool resolved = false;
            for (const QString& code : shared_)
                resolved = resolved || holder_count(code) <= 1;
            if (!resolved)
                return;
        }
        if (ensure_model_unique_index(conn_, false))
            qCInfo(lcSqliteManager).noquote() << QStringLiteral("商家编码已不再重复，唯一索引已补建");
    }

private:
    qint64 holder_count(const QString& code) const
    {
        return conn_.scalar(QStringLiteral("SELECT COUNT(*) FROM products WHERE model = ?"), {code}).toLongLong();
    }

    Connection& conn_;
    const bool active_;
    const bool whole_;
    QHash<QString, QSet<qint64>> holders_;
    QHash<qint64, QString> code_of_;
    QSet<QString> shared_;
};

}  // namespace

// ---- catalogue -------------------------------------------------------------------------------

qint64 SQLiteManager::insert_product(Product& product)
{
    clean_texts(product);
    const auto [id, order] = with_conn([&](Connection& c) {
        c.begin_write();
        CodeGuard(c, CodeGuard::Scope::One).check(product.model, std::nullopt);
        qint64 order = product.sort_order;
        if (order <= 0)
            order = next_sort_order(c);
        // The opening stock writes no move, but it is kept to three decimals like every stock.
        c.execute(QStringLiteral("INSERT INTO products (name, model, unit, price, image, weight, cost_price, stock, "
                                 "sort_order) VALUES (?,?,?,?,?,?,?,?,?)"),
                  {product.name, product.model, product.unit, product.price, picture_of(product), product.weight,
                   product.cost_price, round_qty(product.stock), order});
        const qint64 new_id = c.last_insert_id();
        _remember_units(c, {product.unit});
        return std::pair<qint64, qint64>(new_id, order);
    });
    product.id = id;
    product.sort_order = static_cast<int>(order);
    product.stock = round_qty(product.stock);
    product.stored_stock = product.stock;
    return id;
}

namespace {

// The row of a stored product written from the record (its stock as the user's change of it,
// see requested_change), in the caller's write transaction; false when no row has the id.
// `stock_after`: the stock stored afterwards.
bool write_product_row(Connection& c, const Product& product, qint64 id, std::optional<double>& stock_after)
{
    const QVariant stored = c.scalar(QStringLiteral("SELECT COALESCE(stock, 0) FROM products WHERE id=?"), {id});
    if (!stored.isValid())
        return false;
    CodeGuard codes(c, CodeGuard::Scope::One);
    codes.check(product.model, id);
    stock_after = write_stock_change(c, product, id, store_number(stored));
    const bool touched =
        c.execute(QStringLiteral("UPDATE products SET name=?, model=?, unit=?, price=?, image=?, weight=?, "
                                 "cost_price=?, image_src=?, updated_at=CURRENT_TIMESTAMP WHERE id=?"),
                  {product.name, product.model, product.unit, product.price, picture_of(product), product.weight,
                   product.cost_price, product.image_src, id})
        > 0;
    SQLiteManager::_remember_units(c, {product.unit});
    codes.restore_index();
    return touched;
}

}  // namespace

bool SQLiteManager::update_product(Product& product)
{
    if (!product.id || *product.id == 0)
        return false;
    const qint64 id = *product.id;
    clean_texts(product);
    std::optional<double> stock_after;
    const bool updated = with_conn([&](Connection& c) {
        // Stock read, move and row update in one write transaction: nothing can slip in between.
        c.begin_write();
        return write_product_row(c, product, id, stock_after);
    });
    if (stock_after) {
        product.stock = *stock_after;
        product.stored_stock = *stock_after;
    }
    return updated;
}

SQLiteManager::Edit<Product> SQLiteManager::edit_product(const Product& seen, const Product& edited,
                                                        const QSet<QString>& fields, bool over_newer)
{
    Edit<Product> result;
    if (!seen.id || *seen.id == 0) {
        result.outcome = EditOutcome::Gone;
        return result;
    }
    const qint64 id = *seen.id;
    with_conn([&](Connection& c) {
        c.begin_write();
        std::optional<Product> now = read_product_row(c, id);
        if (!now) {
            result.outcome = EditOutcome::Gone;
            return;
        }
        if (!over_newer && !same_product_fields(*now, seen)) {
            result.outcome = EditOutcome::Changed;
            result.now = std::move(*now);
            return;
        }
        // The row as stored now, with the user's fields over it.
        Product merged = *now;
        const auto take = [&](const char* key, auto member) {
            if (fields.contains(QLatin1String(key)))
                merged.*member = edited.*member;
        };
        take("name", &Product::name);
        take("model", &Product::model);
        take("unit", &Product::unit);
        take("price", &Product::price);
        take("cost_price", &Product::cost_price);
        take("weight", &Product::weight);
        if (fields.contains(QStringLiteral("image"))) {
            merged.image = edited.image;
            merged.image_src = edited.image_src;
        }
        // The stock moves by what the user changed of it, whatever it is now; untouched, by nothing.
        merged.stored_stock = fields.contains(QStringLiteral("stock")) ? seen.stock : now->stock;
        merged.stock = fields.contains(QStringLiteral("stock")) ? edited.stock : now->stock;
        std::optional<double> stock_after;
        if (!fields.isEmpty() && !write_product_row(c, merged, id, stock_after)) {
            result.outcome = EditOutcome::Gone;
            return;
        }
        result.now = read_product_row(c, id).value_or(merged);
    });
    return result;
}

int SQLiteManager::delete_products(const QVariantList& product_ids,
                                   const std::function<bool(const QVariantMap&)>& as_seen)
{
    const QList<qint64> ids = set_ids(product_ids);
    if (ids.isEmpty())
        return 0;
    return with_conn([&](Connection& c) {
        c.begin_write();
        check_rows_as_seen(c, QStringLiteral("products"), QStringLiteral("name, model"), ids, as_seen,
                           QStringLiteral("商品已变化"),
                           QStringLiteral("勾选的商品在确认删除后已有变动，没有删除，请核对后再操作"));
        CodeGuard codes(c, CodeGuard::Scope::One);
        for (qint64 id : ids)
            codes.remember_shared(id);
        const int deleted = run_for_ids(c, QStringLiteral("DELETE FROM products WHERE id IN "), ids);
        codes.restore_index();
        return deleted;
    });
}

int SQLiteManager::reorder_products(const QVariantList& ordered_ids)
{
    QList<qint64> unique;
    QSet<qint64> seen;
    for (qint64 id : set_ids(ordered_ids))
        if (!seen.contains(id)) {
            seen.insert(id);
            unique.append(id);
        }
    if (unique.isEmpty())
        return 0;
    return with_conn([&](Connection& c) {
        c.begin_write();
        QList<qint64> final_order = unique;
        // The position each row holds now, where it is a whole number: a row already in its
        // place is not written again (a re-import in the catalogue's own order moves nothing).
        QHash<qint64, qint64> placed;
        {
            Statement st = c.prepare(QStringLiteral("SELECT id, sort_order FROM products ORDER BY sort_order, id"));
            while (st.step()) {
                const qint64 id = st.int64(0);
                if (st.type(1) == SQLITE_INTEGER)
                    placed.insert(id, st.int64(1));
                if (!seen.contains(id))
                    final_order.append(id);
            }
        }
        Statement update = c.prepare(QStringLiteral("UPDATE products SET sort_order=? WHERE id=?"));
        for (qsizetype i = 0; i < final_order.size(); ++i) {
            const auto at = placed.constFind(final_order.at(i));
            if (at != placed.constEnd() && at.value() == i + 1)
                continue;
            update.reset();
            update.bind_int(1, i + 1).bind_int(2, final_order.at(i)).run();
        }
        return static_cast<int>(final_order.size());
    });
}

namespace {

// The columns a product save writes from the record (besides stock, written through the ledger),
// and the values it binds for them.
const QStringList WRITTEN_COLUMNS = {QStringLiteral("name"),       QStringLiteral("model"),     QStringLiteral("unit"),
                                     QStringLiteral("price"),      QStringLiteral("image"),     QStringLiteral("weight"),
                                     QStringLiteral("cost_price"), QStringLiteral("image_url"), QStringLiteral("image_fail"),
                                     QStringLiteral("image_src")};

QVariantList written_values(const Product& p)
{
    return {p.name, p.model, p.unit, p.price, picture_of(p), p.weight, p.cost_price, p.image_url, p.image_fail, p.image_src};
}

// Whether column `col` of the row already holds what binding `value` stores (a text as that
// text, a number as that number).
bool stored_as(const Statement& row, int col, const QVariant& value)
{
    const int type = row.type(col);
    switch (value.typeId()) {
    case QMetaType::QString:
        return type == SQLITE_TEXT && row.text(col) == value.toString();
    case QMetaType::Double:
        return (type == SQLITE_INTEGER || type == SQLITE_FLOAT) && row.real(col) == value.toDouble();
    default:
        return type == SQLITE_INTEGER && row.int64(col) == value.toLongLong();
    }
}

// A save of changes writes only the columns whose stored values differ from the record's (so a
// new price leaves the name and code indexes, and whoever watches those columns, alone), with
// one statement per set of columns.
class ChangedColumns {
public:
    explicit ChangedColumns(Connection& c) : conn_(c) {}

    // What differs between `p` and its stored row (as StoredProducts read it), to be written.
    struct Plan {
        quint32 mask = 0;
        QVariantList values;
    };
    static Plan plan(const Product& p, const Statement& stored)
    {
        Plan out;
        const QVariantList values = written_values(p);
        for (qsizetype i = 0; i < values.size(); ++i)
            if (!stored_as(stored, int(i) + 1, values.at(i))) {
                out.mask |= 1u << i;
                out.values.append(values.at(i));
            }
        // A record without a failure mark also ends a stored failure's reason and tries.
        const int reason = int(values.size()) + 1;
        if (p.image_fail == 0 && (!stored.text(reason).isEmpty() || stored.int64(reason + 1) != 0))
            out.mask |= 1u << values.size();
        return out;
    }

    // `stock_moved`: the save booked a stock change for the row, which makes it changed even
    // when no written column differs.
    void write(const Plan& plan, qint64 id, bool stock_moved)
    {
        if (plan.mask == 0 && !stock_moved)
            return;
        auto it = statements_.find(plan.mask);
        if (it == statements_.end()) {
            QStringList set;
            for (qsizetype i = 0; i < WRITTEN_COLUMNS.size(); ++i)
                if (plan.mask & (1u << i))
                    set << WRITTEN_COLUMNS.at(i) + QStringLiteral("=?");
            if (plan.mask & (1u << WRITTEN_COLUMNS.size()))
                set << QStringLiteral("image_error=''") << QStringLiteral("image_tries=0");
            set << QStringLiteral("updated_at=CURRENT_TIMESTAMP");
            it = statements_
                     .emplace(plan.mask, conn_.prepare(QStringLiteral("UPDATE products SET %1 WHERE id=?")
                                                           .arg(set.join(QStringLiteral(", ")))))
                     .first;
        }
        Statement& st = it->second;
        st.reset();
        st.bind_all(plan.values + QVariantList{id});
        st.run();
    }

private:
    Connection& conn_;
    std::map<quint32, Statement> statements_;
};

// The stored side of a product save: which ids exist, their stock, and the product a merchant
// code (trimmed) belongs to. A save of the whole catalogue reads it all at once; a save of a few
// changes asks the table per product, and reads the codes only once a new product needs them.
// Both give the same answers within the save's transaction.
class StoredProducts {
public:
    StoredProducts(Connection& c, bool whole) : conn_(c), whole_(whole)
    {
        if (!whole_)
            return;
        Statement st = c.prepare(QStringLiteral("SELECT id, model, COALESCE(stock, 0) FROM products"));
        while (st.step()) {
            const qint64 id = st.int64(0);
            existing_.insert(id);
            note_code(strip_ws(st.text(1)), id);
            stock_.insert(id, store_number(st.value(2)));
        }
        codes_read_ = true;
    }

    // The stored stock of `id`; none when no row has it (any more). A save of changes reads the
    // row's written columns with it (stored_row()).
    std::optional<double> stock_of(qint64 id)
    {
        if (whole_) {
            if (!existing_.contains(id))
                return std::nullopt;
            return stock_.value(id);
        }
        if (!row_)
            row_.emplace(conn_.prepare(QStringLiteral("SELECT COALESCE(stock, 0), %1, COALESCE(image_error, ''), "
                                                      "COALESCE(image_tries, 0) FROM products WHERE id = ?")
                                           .arg(WRITTEN_COLUMNS.join(QStringLiteral(", ")))));
        row_->reset();
        row_->bind_int(1, id);
        if (!row_->step())
            return std::nullopt;
        return store_number(row_->value(0));
    }
    // The row stock_of() read last: stock, then WRITTEN_COLUMNS, the failure's reason and tries;
    // valid until done_with_row().
    const Statement& stored_row() const { return *row_; }
    void done_with_row()
    {
        if (row_)
            row_->reset();
    }
    void stock_written(qint64 id, double stock)
    {
        if (whole_)
            stock_.insert(id, stock);
    }
    // The stored product of a trimmed merchant code (the last row that has it, as a scan in
    // table order finds them), or of a product this save inserted.
    std::optional<qint64> id_of_code(const QString& code)
    {
        if (!codes_read_) {
            Statement st = conn_.prepare(QStringLiteral("SELECT id, model FROM products"));
            while (st.step())
                note_code(strip_ws(st.text(1)), st.int64(0));
            codes_read_ = true;
        }
        const auto found = code_to_id_.constFind(code);
        if (found == code_to_id_.constEnd())
            return std::nullopt;
        return found.value();
    }
    void inserted(const QString& code, qint64 id)
    {
        if (codes_read_)
            note_code(code, id);
    }
    const QSet<qint64>& existing() const { return existing_; }

private:
    void note_code(const QString& code, qint64 id)
    {
        if (!code.isEmpty())
            code_to_id_.insert(code, id);
    }

    Connection& conn_;
    const bool whole_;
    std::optional<Statement> row_;
    bool codes_read_ = false;
    QSet<qint64> existing_;
    QHash<QString, qint64> code_to_id_;
    QHash<qint64, double> stock_;
};

// The units of every stored product, registered in catalogue order, when one of them is not
// registered yet. What a save of the whole catalogue registers, without reading every unit
// when (as nearly always) they are all known.
void remember_catalogue_units(Connection& c)
{
    QSet<QString> known;
    {
        Statement st = c.prepare(QStringLiteral("SELECT name FROM product_units"));
        while (st.step())
            known.insert(st.text(0));
    }
    bool missing = false;
    {
        Statement st = c.prepare(QStringLiteral("SELECT DISTINCT unit FROM products"));
        while (st.step() && !missing) {
            const QString unit = strip_ws(st.text(0));
            missing = !unit.isEmpty() && !known.contains(unit);
        }
    }
    if (!missing)
        return;
    QStringList units;
    Statement st = c.prepare(QStringLiteral("SELECT unit FROM products ORDER BY sort_order, id"));
    while (st.step())
        units.append(st.text(0));
    SQLiteManager::_remember_units(c, units);
}

// Both saves write each record the same way: update by id, or by a stored product's merchant
// code, or insert. The whole-catalogue save then deletes what the list left out; the save of
// changes leaves every other product as stored.
void write_products(Connection& c, QList<Product>& products, bool whole, const std::function<void(int, int)>& progress)
{
    c.begin_write();
    CodeGuard codes(c, CodeGuard::Scope::Whole);
    StoredProducts stored_rows(c, whole);
    // The next free position, read when the first new product needs one (a save of changes
    // to known products never does).
    std::optional<qint64> next_order;
    QSet<qint64> keep;
    // A record without a failure mark also ends the failure's reason and count of tries.
    Statement update = c.prepare(QStringLiteral(
        "UPDATE products SET name=?1, model=?2, unit=?3, price=?4, image=?5, weight=?6, cost_price=?7, image_url=?8, "
        "image_fail=?9, image_src=?10, image_error=CASE WHEN ?9 = 0 THEN '' ELSE image_error END, "
        "image_tries=CASE WHEN ?9 = 0 THEN 0 ELSE image_tries END, updated_at=CURRENT_TIMESTAMP WHERE id=?11"));
    Statement insert = c.prepare(QStringLiteral(
        "INSERT INTO products (name, model, unit, price, image, weight, cost_price, stock, image_url, image_fail, "
        "image_src, sort_order) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)"));
    ChangedColumns changed(c);
    QStringList units;
    units.reserve(products.size());
    const int total = int(products.size());
    int done = 0;
    for (Product& p : products) {
        clean_texts(p);
        const QString code = strip_ws(p.model);
        // A re-imported product with a known merchant code updates its row.
        if ((!p.id || *p.id == 0) && !code.isEmpty())
            if (const std::optional<qint64> found = stored_rows.id_of_code(code))
                p.id = *found;
        const std::optional<double> stock_now = p.id ? stored_rows.stock_of(*p.id) : std::nullopt;
        if (stock_now) {
            const qint64 id = *p.id;
            codes.check(p.model, id);
            const ChangedColumns::Plan plan = whole ? ChangedColumns::Plan() : ChangedColumns::plan(p, stored_rows.stored_row());
            stored_rows.done_with_row();
            const double stored = write_stock_change(c, p, id, *stock_now);
            stored_rows.stock_written(id, stored);
            if (whole) {
                update.reset();
                update.bind_text(1, p.name).bind_text(2, p.model).bind_text(3, p.unit).bind_text(4, p.price)
                    .bind_text(5, picture_of(p)).bind_real(6, p.weight).bind_text(7, p.cost_price)
                    .bind_text(8, p.image_url).bind_int(9, p.image_fail).bind_text(10, p.image_src).bind_int(11, id)
                    .run();
            } else {
                changed.write(plan, id, stored != *stock_now);
            }
            codes.note(p.model, id);
            p.stock = stored;
            p.stored_stock = stored;
            keep.insert(id);
        } else {
            codes.check(p.model, std::nullopt);
            p.stock = round_qty(p.stock);   // an opening stock: no move, three decimals
            qint64 order = p.sort_order;
            if (order <= 0) {
                if (!next_order)
                    next_order = next_sort_order(c);
                order = (*next_order)++;
            }
            insert.reset();
            insert.bind_text(1, p.name).bind_text(2, p.model).bind_text(3, p.unit).bind_text(4, p.price)
                .bind_text(5, picture_of(p)).bind_real(6, p.weight).bind_text(7, p.cost_price)
                .bind_real(8, p.stock).bind_text(9, p.image_url).bind_int(10, p.image_fail)
                .bind_text(11, p.image_src).bind_int(12, order).run();
            const qint64 id = c.last_insert_id();
            codes.note(p.model, id);
            p.id = id;
            p.sort_order = static_cast<int>(order);
            p.stored_stock = p.stock;
            stored_rows.inserted(code, id);
            keep.insert(id);
        }
        units.append(p.unit);
        if (progress && (++done % 500 == 0 || done == total))
            progress(done, total);
    }
    if (whole) {
        SQLiteManager::_remember_units(c, units);
        Statement del = c.prepare(QStringLiteral("DELETE FROM products WHERE id=?"));
        for (qint64 id : stored_rows.existing()) {
            if (keep.contains(id))
                continue;
            del.reset();
            del.bind_int(1, id).run();
        }
    } else {
        remember_catalogue_units(c);
    }
    codes.restore_index();
}

}  // namespace

bool SQLiteManager::save_products(QList<Product>& products)
{
    backup_database();
    with_conn([&](Connection& c) { write_products(c, products, true, {}); });
    return true;
}

bool SQLiteManager::save_product_changes(QList<Product>& products, const std::function<void(int, int)>& progress)
{
    backup_database();
    with_conn([&](Connection& c) { write_products(c, products, false, progress); });
    return true;
}

// ---- picture downloads -----------------------------------------------------------------------

QList<QVariantMap> SQLiteManager::pending_image_targets(const QVariantList& only_ids) const
{
    const QString pending = QStringLiteral(
        "SELECT id, model, image_url FROM products WHERE image_url <> '' "
        "AND ((image = '' OR image IS NULL) OR (COALESCE(image_src, '') <> '' AND image_src <> image_url)) "
        "AND COALESCE(image_fail, 0) = 0");
    const QList<qint64> ids = set_ids(only_ids);
    return with_conn([&](Connection& c) {
        if (ids.isEmpty())
            return c.rows(pending + QStringLiteral(" ORDER BY id"));
        // In slices, then merged back into id order.
        QMap<qint64, QVariantMap> found;
        for_id_slices(ids, [&](const QString& marks, const QVariantList& params) {
            for (const QVariantMap& row : c.rows(pending + QStringLiteral(" AND id IN ") + marks, params))
                found.insert(row.value(QStringLiteral("id")).toLongLong(), row);
        });
        return found.values();
    });
}

QVariantMap SQLiteManager::load_product_image_state(qint64 product_id) const
{
    return with_conn([&](Connection& c) {
        Statement st = c.prepare(QStringLiteral(
            "SELECT image, COALESCE(image_fail, 0), COALESCE(image_src, ''), COALESCE(image_error, '') "
            "FROM products WHERE id=?"));
        st.bind_int(1, product_id);
        if (!st.step())
            return QVariantMap();
        return QVariantMap{{QStringLiteral("image"), st.text(0)},
                           {QStringLiteral("image_fail"), st.int64(1)},
                           {QStringLiteral("image_src"), st.text(2)},
                           {QStringLiteral("image_error"), st.text(3)}};
    });
}

void SQLiteManager::set_product_image(qint64 product_id, const QString& filename)
{
    // Name, cleared failure state and source in one statement: the source is the link stored at
    // that moment, and no reader sees one without the others.
    with_conn([&](Connection& c) {
        c.execute(QStringLiteral("UPDATE products SET image=?, image_fail=0, image_error='', image_tries=0, "
                                 "image_src=image_url, updated_at=CURRENT_TIMESTAMP WHERE id=?"),
                  {filename, product_id});
    });
}

void SQLiteManager::mark_image_failed(const QVariantList& product_ids)
{
    const QList<qint64> ids = set_ids(product_ids);
    if (ids.isEmpty())
        return;
    with_conn([&](Connection& c) { run_for_ids(c, QStringLiteral("UPDATE products SET image_fail=1 WHERE id IN "), ids); });
}

bool SQLiteManager::record_image_failure(qint64 product_id, const QString& reason, bool transient)
{
    return with_conn([&](Connection& c) {
        c.begin_write();
        // A failure no retry can mend uses up the link's tries at once.
        c.execute(QStringLiteral("UPDATE products SET image_fail=1, image_error=?, "
                                 "image_tries=CASE WHEN ? THEN COALESCE(image_tries, 0) + 1 ELSE ? END WHERE id=?"),
                  {reason, transient ? 1 : 0, IMAGE_TRIES, product_id});
        const QVariant tries = c.scalar(QStringLiteral("SELECT COALESCE(image_tries, 0) FROM products WHERE id=?"), {product_id});
        return tries.isValid() && tries.toLongLong() < IMAGE_TRIES;
    });
}

int SQLiteManager::resume_image_retries()
{
    return with_conn([&](Connection& c) {
        return c.execute(QStringLiteral("UPDATE products SET image_fail=0 WHERE COALESCE(image_fail, 0) <> 0 "
                                        "AND COALESCE(image_tries, 0) < ?"),
                         {IMAGE_TRIES});
    });
}

QHash<qint64, SQLiteManager::ImageFailure> SQLiteManager::image_failures() const
{
    return with_conn([&](Connection& c) {
        QHash<qint64, ImageFailure> out;
        Statement st = c.prepare(QStringLiteral("SELECT id, COALESCE(image_error, ''), COALESCE(image_tries, 0) "
                                                "FROM products WHERE COALESCE(image_fail, 0) <> 0"));
        while (st.step())
            out.insert(st.int64(0), ImageFailure{st.text(1), st.int64(2) < IMAGE_TRIES});
        return out;
    });
}

int SQLiteManager::reset_image_fail(const QVariantList& product_ids)
{
    const QList<qint64> ids = set_ids(product_ids);
    const QString reset = QStringLiteral("UPDATE products SET image_fail=0, image_error='', image_tries=0");
    return with_conn([&](Connection& c) {
        if (ids.isEmpty())
            return c.execute(reset);
        return run_for_ids(c, reset + QStringLiteral(" WHERE id IN "), ids);
    });
}

void SQLiteManager::_repair_sort_orders(Connection& conn)
{
    QList<qint64> ids;
    {
        Statement st = conn.prepare(QStringLiteral(
            "SELECT id FROM products WHERE typeof(sort_order) IN ('text', 'blob') ORDER BY id"));
        while (st.step())
            ids.append(st.value(0).toLongLong());
    }
    if (ids.isEmpty())
        return;
    qint64 next = next_sort_order(conn);
    Statement update = conn.prepare(QStringLiteral("UPDATE products SET sort_order = ? WHERE id = ?"));
    for (qint64 id : std::as_const(ids)) {
        update.reset();
        update.bind_int(1, next++).bind_int(2, id).run();
    }
    conn.commit();
    qCInfo(lcSqliteManager).noquote() << QStringLiteral("%1 个商品的排序号不是数字，已排到最后").arg(ids.size());
}
