// Customers, suppliers and the user's own seller companies.
#include <QDir>
#include <QSet>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "database/reads/customer_bills.h"
#include "database/store/sqlite_manager.h"
#include "database/store/sqlite_manager_p.h"
#include "records/record_util.h"
#include "seals/company_pictures.h"

namespace {

// ---- customers -------------------------------------------------------------------------------

const QString CUSTOMER_INSERT = QStringLiteral(
    "INSERT INTO customers (name, contact, phone, address, bank_name, bank_account, tax_id, province, city) "
    "VALUES (?,?,?,?,?,?,?,?,?)");

void bind_customer(Statement& st, const Customer& c)
{
    st.bind_text(1, c.name).bind_text(2, c.contact).bind_text(3, c.phone).bind_text(4, c.address)
        .bind_text(5, c.bank_name).bind_text(6, c.bank_account).bind_text(7, c.tax_id).bind_text(8, c.province)
        .bind_text(9, c.city);
}

bool has_id(const std::optional<qint64>& id) { return id.has_value() && *id != 0; }

// Before a customer's name changes from `old_name` to `new_name`. A customer owns the bills it
// was stored with and those it takes by their printed name (customer_bills): a rename would drop
// the ones taken by the old name, and give it those a namesake takes by the new one. Each bill a
// customer takes by either name is first given its owner's id, on the bill and on its lines (the
// ranking reads the copy there), so every bill stays with the customer it belongs to now.
void keep_bill_owners(Connection& c, const QString& old_name, const QString& new_name)
{
    if (old_name == new_name)
        return;
    const QString owner = customer_bills::owner_sql(QStringLiteral("bills"));
    QList<std::pair<qint64, qint64>> taken;
    {
        Statement st = c.prepare(QStringLiteral("SELECT id, %1 FROM bills WHERE customer_name IN (?, ?) "
                                                "AND customer_name <> '' AND customer_id IS NOT %1")
                                     .arg(owner));
        st.bind_text(1, old_name).bind_text(2, new_name);
        while (st.step())
            if (!st.is_null(1))
                taken.append({st.int64(0), st.int64(1)});
    }
    if (taken.isEmpty())
        return;
    Statement bill = c.prepare(QStringLiteral("UPDATE bills SET customer_id = ? WHERE id = ?"));
    Statement lines = c.prepare(QStringLiteral("UPDATE bill_items SET customer_id = ? WHERE bill_id = ?"));
    for (const auto& [id, customer] : taken) {
        bill.reset();
        bill.bind_int(1, customer).bind_int(2, id).run();
        lines.reset();
        lines.bind_int(1, customer).bind_int(2, id).run();
    }
}

// The name a customer of `id` is stored with now (empty when there is none).
QString stored_customer_name(Connection& c, qint64 id)
{
    return sql_text(c.scalar(QStringLiteral("SELECT name FROM customers WHERE id = ?"), {id}));
}

// A party's texts are printed on documents and searched in lists, its tax id read digit by
// digit: whatever road the record came by (a form, an import, pasted text), they are stored
// without hidden characters or end blanks, and the tax id half-width as well (an input method
// types full width).
template <typename Party>
Party& clean_party(Party& party)
{
    clean_texts(party);
    return party;
}

// ---- suppliers -------------------------------------------------------------------------------

const QString SUPPLIER_INSERT = QStringLiteral(
    "INSERT INTO suppliers (name, contact, phone, address, bank_name, bank_account, tax_id, remark, province, city) "
    "VALUES (?,?,?,?,?,?,?,?,?,?)");

void bind_supplier(Statement& st, const Supplier& s)
{
    st.bind_text(1, s.name).bind_text(2, s.contact).bind_text(3, s.phone).bind_text(4, s.address)
        .bind_text(5, s.bank_name).bind_text(6, s.bank_account).bind_text(7, s.tax_id).bind_text(8, s.remark)
        .bind_text(9, s.province).bind_text(10, s.city);
}

// ---- companies -------------------------------------------------------------------------------

void bind_company(Statement& st, const Company& c)
{
    st.bind_text(1, c.name).bind_text(2, c.contact).bind_text(3, c.phone).bind_text(4, c.address)
        .bind_text(5, c.bank_name).bind_text(6, c.bank_account).bind_text(7, c.tax_id)
        .bind_int(8, c.is_default ? 1 : 0).bind_text(9, c.seal_image).bind_text(10, c.logo_path)
        .bind_text(11, c.brand_color);
}

// One insert of a record; returns the new id.
template <typename Record, typename Bind>
qint64 insert_one(Connection& conn, const QString& sql, const Record& record, Bind bind)
{
    Statement st = conn.prepare(sql);
    bind(st, record);
    st.run();
    return conn.last_insert_id();
}

// One update of a record by its id, bound as the statement's last parameter.
template <typename Record, typename Bind>
bool update_one(Connection& conn, const QString& sql, const Record& record, Bind bind)
{
    Statement st = conn.prepare(sql);
    bind(st, record);
    st.bind_int(st.parameter_count(), *record.id);
    return st.run() > 0;
}

QSet<qint64> stored_ids(Connection& conn, const QString& table)
{
    QSet<qint64> ids;
    Statement st = conn.prepare(QStringLiteral("SELECT id FROM %1").arg(table));
    while (st.step())
        ids.insert(st.int64(0));
    return ids;
}

// The full-list save shared by customers, suppliers and companies, in one write transaction:
// records with a stored id update their row, the others are inserted and get their new id,
// stored rows that no record names are deleted. Ids are never reused or renumbered.
// `update_sql` binds the record's values, then the id as its last parameter.
template <typename Record, typename Bind, typename Prepare>
void save_full_list(Connection& conn, const QString& table, QList<Record>& records, const QString& update_sql,
                    const QString& insert_sql, Bind bind, Prepare prepare)
{
    conn.begin_write();
    const QSet<qint64> existing = stored_ids(conn, table);
    QSet<qint64> kept;
    Statement update = conn.prepare(update_sql);
    Statement insert = conn.prepare(insert_sql);
    const int id_param = update.parameter_count();
    for (Record& r : records) {
        prepare(r);
        if (has_id(r.id) && existing.contains(*r.id)) {
            update.reset();
            bind(update, r);
            update.bind_int(id_param, *r.id).run();
        } else {
            insert.reset();
            bind(insert, r);
            insert.run();
            r.id = conn.last_insert_id();
        }
        kept.insert(*r.id);
    }
    Statement del = conn.prepare(QStringLiteral("DELETE FROM %1 WHERE id=?").arg(table));
    for (qint64 id : existing) {
        if (kept.contains(id))
            continue;
        del.reset();
        del.bind_int(1, id).run();
    }
}

// A form's edit of one party (see SQLiteManager::edit_customer): read, compared, merged and
// written in one write transaction.
// `before_write(c, now, merged)` runs just before the row is written.
template <typename Party, typename Bind, typename BeforeWrite>
SQLiteManager::Edit<Party> edit_party(const SQLiteManager& store, const QString& table, const QString& columns,
                                      const QString& update_sql, Bind bind, const Party& seen, const Party& edited,
                                      const QSet<QString>& fields, bool over_newer, BeforeWrite before_write)
{
    using Outcome = SQLiteManager::EditOutcome;
    SQLiteManager::Edit<Party> result;
    if (!has_id(seen.id)) {
        result.outcome = Outcome::Gone;
        return result;
    }
    store.with_conn([&](Connection& c) {
        c.begin_write();
        const QList<QVariantMap> rows =
            c.rows(QStringLiteral("SELECT id, %1 FROM %2 WHERE id = ?").arg(columns, table), {*seen.id});
        if (rows.isEmpty()) {
            result.outcome = Outcome::Gone;
            return;
        }
        const Party now = Party::from_dict(rows.first());
        const QVariantMap now_fields = now.to_dict();
        if (!over_newer && now_fields != seen.to_dict()) {
            result.outcome = Outcome::Changed;
            result.now = now;
            return;
        }
        // The row as stored now, with the user's fields over it.
        QVariantMap merged_fields = now_fields;
        const QVariantMap typed = edited.to_dict();
        for (const QString& key : fields)
            if (typed.contains(key))
                merged_fields.insert(key, typed.value(key));
        Party merged = Party::from_dict(merged_fields);
        merged.id = seen.id;
        clean_party(merged);
        if (merged.to_dict() != now_fields) {
            before_write(c, now, merged);
            update_one(c, update_sql, merged, bind);
        }
        result.now = merged;
    });
    return result;
}

}  // namespace

// Deletes the rows of the set ids with one statement per slice; no ids: no database access.
// `table` is one of the callers' fixed names; `noun` names its records to the user.
int SQLiteManager::_delete_ids(const QString& table, const QVariantList& raw_ids,
                               const std::function<bool(const QVariantMap&)>& as_seen, const QString& noun)
{
    const QList<qint64> ids = set_ids(raw_ids);
    if (ids.isEmpty())
        return 0;
    return with_conn([&](Connection& c) {
        // In the delete's own transaction: nothing can come under the ids between check and delete.
        check_rows_as_seen(c, table, QStringLiteral("name"), ids, as_seen, noun + QStringLiteral("已变化"),
                           QStringLiteral("勾选的%1在确认删除后已有变动，没有删除，请核对后再操作").arg(noun));
        return run_for_ids(c, QStringLiteral("DELETE FROM %1 WHERE id IN ").arg(table), ids);
    });
}

// ---- customers -------------------------------------------------------------------------------

QList<Customer> SQLiteManager::load_customers() const
{
    return with_conn([](Connection& c) {
        QList<Customer> out;
        Statement st = c.prepare(QStringLiteral(
            "SELECT id, name, contact, phone, address, bank_name, bank_account, tax_id, province, city FROM customers "
            "ORDER BY id"));
        while (st.step())
            out.append(Customer::from_dict(st.row_map()));
        return out;
    });
}

qint64 SQLiteManager::insert_customer(Customer& customer)
{
    clean_party(customer).ensure_region();
    const qint64 id = with_conn([&](Connection& c) { return insert_one(c, CUSTOMER_INSERT, customer, bind_customer); });
    customer.id = id;
    return id;
}

bool SQLiteManager::update_customer(Customer& customer)
{
    if (!has_id(customer.id))
        return false;
    clean_party(customer).ensure_region();
    return with_conn([&](Connection& c) {
        c.begin_write();
        keep_bill_owners(c, stored_customer_name(c, *customer.id), customer.name);
        return update_one(c,
                          QStringLiteral("UPDATE customers SET name=?, contact=?, phone=?, address=?, bank_name=?, "
                                         "bank_account=?, tax_id=?, province=?, city=?, updated_at=CURRENT_TIMESTAMP "
                                         "WHERE id=?"),
                          customer, bind_customer);
    });
}

SQLiteManager::Edit<Customer> SQLiteManager::edit_customer(const Customer& seen, const Customer& edited,
                                                          const QSet<QString>& fields, bool over_newer)
{
    return edit_party(*this, QStringLiteral("customers"),
                      QStringLiteral("name, contact, phone, address, bank_name, bank_account, tax_id, province, city"),
                      QStringLiteral("UPDATE customers SET name=?, contact=?, phone=?, address=?, bank_name=?, "
                                     "bank_account=?, tax_id=?, province=?, city=?, updated_at=CURRENT_TIMESTAMP "
                                     "WHERE id=?"),
                      bind_customer, seen, edited, fields, over_newer,
                      [](Connection& c, const Customer& now, const Customer& merged) {
                          keep_bill_owners(c, now.name, merged.name);
                      });
}

int SQLiteManager::delete_customers(const QVariantList& customer_ids,
                                    const std::function<bool(const QVariantMap&)>& as_seen)
{
    return _delete_ids(QStringLiteral("customers"), customer_ids, as_seen, QStringLiteral("客户"));
}

bool SQLiteManager::save_customers(QList<Customer>& customers)
{
    backup_database();
    with_conn([&](Connection& c) {
        save_full_list(c, QStringLiteral("customers"), customers,
                       QStringLiteral("UPDATE customers SET name=?, contact=?, phone=?, address=?, bank_name=?, "
                                      "bank_account=?, tax_id=?, province=?, city=? WHERE id=?"),
                       CUSTOMER_INSERT, bind_customer, [&c](Customer& customer) {
                           clean_party(customer);
                           if (has_id(customer.id))
                               keep_bill_owners(c, stored_customer_name(c, *customer.id), customer.name);
                           if (customer.province.isEmpty() || customer.city.isEmpty())
                               customer.ensure_region();
                       });
    });
    return true;
}

void SQLiteManager::insert_customers(QList<Customer>& customers)
{
    if (customers.isEmpty())
        return;
    backup_database();
    const QList<qint64> ids = with_conn([&](Connection& c) {
        c.begin_write();
        Statement insert = c.prepare(CUSTOMER_INSERT);
        QList<qint64> out;
        out.reserve(customers.size());
        for (Customer& customer : customers) {
            clean_party(customer).ensure_region();
            insert.reset();
            bind_customer(insert, customer);
            insert.run();
            out.append(c.last_insert_id());
        }
        return out;
    });
    for (qsizetype i = 0; i < customers.size(); ++i)
        customers[i].id = ids[i];
}

// ---- suppliers -------------------------------------------------------------------------------

QList<Supplier> SQLiteManager::load_suppliers() const
{
    return with_conn([](Connection& c) {
        QList<Supplier> out;
        Statement st = c.prepare(QStringLiteral(
            "SELECT id, name, contact, phone, address, bank_name, bank_account, tax_id, remark, province, city "
            "FROM suppliers ORDER BY name COLLATE NOCASE"));
        while (st.step())
            out.append(Supplier::from_dict(st.row_map()));
        return out;
    });
}

qint64 SQLiteManager::insert_supplier(Supplier& supplier)
{
    clean_party(supplier);
    const qint64 id = with_conn([&](Connection& c) { return insert_one(c, SUPPLIER_INSERT, supplier, bind_supplier); });
    supplier.id = id;
    return id;
}

bool SQLiteManager::update_supplier(Supplier& supplier)
{
    if (!has_id(supplier.id))
        return false;
    clean_party(supplier);
    return with_conn([&](Connection& c) {
        return update_one(c,
                          QStringLiteral("UPDATE suppliers SET name=?, contact=?, phone=?, address=?, bank_name=?, "
                                         "bank_account=?, tax_id=?, remark=?, province=?, city=? WHERE id=?"),
                          supplier, bind_supplier);
    });
}

SQLiteManager::Edit<Supplier> SQLiteManager::edit_supplier(const Supplier& seen, const Supplier& edited,
                                                          const QSet<QString>& fields, bool over_newer)
{
    return edit_party(*this, QStringLiteral("suppliers"),
                      QStringLiteral("name, contact, phone, address, bank_name, bank_account, tax_id, remark, province, city"),
                      QStringLiteral("UPDATE suppliers SET name=?, contact=?, phone=?, address=?, bank_name=?, "
                                     "bank_account=?, tax_id=?, remark=?, province=?, city=? WHERE id=?"),
                      bind_supplier, seen, edited, fields, over_newer,
                      [](Connection&, const Supplier&, const Supplier&) {});   // orders keep the name they print
}

int SQLiteManager::delete_suppliers(const QVariantList& supplier_ids,
                                    const std::function<bool(const QVariantMap&)>& as_seen)
{
    return _delete_ids(QStringLiteral("suppliers"), supplier_ids, as_seen, QStringLiteral("供应商"));
}

bool SQLiteManager::save_suppliers(QList<Supplier>& suppliers)
{
    backup_database();
    with_conn([&](Connection& c) {
        save_full_list(c, QStringLiteral("suppliers"), suppliers,
                       QStringLiteral("UPDATE suppliers SET name=?, contact=?, phone=?, address=?, bank_name=?, "
                                      "bank_account=?, tax_id=?, remark=?, province=?, city=?, "
                                      "updated_at=CURRENT_TIMESTAMP WHERE id=?"),
                       SUPPLIER_INSERT, bind_supplier, [](Supplier& supplier) { clean_party(supplier); });
    });
    return true;
}

// ---- tax ids ---------------------------------------------------------------------------------

// Tax ids stored before they were kept half-width are brought to that form, so that every
// document prints the one form and the pages show what is stored.
void SQLiteManager::_fold_party_tax_ids(Connection& conn)
{
    const QString key = QStringLiteral("party_tax_ids_half_width");
    if (_migration_applied(key, &conn))
        return;
    for (const char* table : {"customers", "suppliers", "companies"}) {
        if (!_table_columns(conn, QLatin1String(table)).contains(QStringLiteral("tax_id")))
            continue;
        std::vector<std::pair<qint64, QString>> folded;
        {
            Statement st = conn.prepare(
                QStringLiteral("SELECT id, tax_id FROM %1 WHERE tax_id <> ''").arg(QLatin1String(table)));
            while (st.step()) {
                const QString stored = st.text(1);
                const QString form = tax_id_text(stored);
                if (form != stored)
                    folded.emplace_back(st.int64(0), form);
            }
        }
        Statement update =
            conn.prepare(QStringLiteral("UPDATE %1 SET tax_id = ? WHERE id = ?").arg(QLatin1String(table)));
        for (const auto& [id, form] : folded) {
            update.reset();
            update.bind_all({form, id}).run();
        }
    }
    conn.commit();
    _mark_migration(key, &conn);
}

// ---- seller companies ------------------------------------------------------------------------

QList<Company> SQLiteManager::load_companies() const
{
    const QList<QVariantMap> rows = with_conn([](Connection& c) {
        return c.rows(QStringLiteral(
            "SELECT id, name, contact, phone, address, bank_name, bank_account, tax_id, is_default, seal_image, "
            "logo_path, brand_color FROM companies ORDER BY id"));
    });
    QList<Company> out;
    for (QVariantMap row : rows) {
        row.insert(QStringLiteral("is_default"), truthy(row.value(QStringLiteral("is_default"))));
        out.append(Company::from_dict(row));
    }
    return out;
}

bool SQLiteManager::save_companies(QList<Company>& companies)
{
    with_conn([&](Connection& c) {
        save_full_list(c, QStringLiteral("companies"), companies,
                       QStringLiteral("UPDATE companies SET name=?, contact=?, phone=?, address=?, bank_name=?, "
                                      "bank_account=?, tax_id=?, is_default=?, seal_image=?, logo_path=?, "
                                      "brand_color=? WHERE id=?"),
                       QStringLiteral("INSERT INTO companies (name, contact, phone, address, bank_name, bank_account, "
                                      "tax_id, is_default, seal_image, logo_path, brand_color) "
                                      "VALUES (?,?,?,?,?,?,?,?,?,?,?)"),
                       bind_company, [](Company& company) { clean_party(company); });
    });
    return true;
}

bool SQLiteManager::save_companies(const QList<QVariantMap>& companies)
{
    // Copies: the caller's mappings stay as they are.
    QList<Company> copies;
    for (const QVariantMap& map : companies)
        copies.append(Company::from_dict(map));
    return save_companies(copies);
}

// Earlier releases named a seal after its tax id alone, and a logo after the second of its
// upload: two companies could end up with one file, and an upload for one changed what the
// other printed. Each keeps the picture it showed, in a file of its own.
void SQLiteManager::_separate_company_pictures(Connection& conn)
{
    const QString key = QStringLiteral("company_pictures_own");
    if (_migration_applied(key, &conn))
        return;
    QList<Company> companies;
    for (const QVariantMap& row : conn.rows(QStringLiteral(
             "SELECT id, name, tax_id, seal_image, logo_path FROM companies ORDER BY id")))
        companies.append(Company::from_dict(row));
    const QList<Company> before = companies;
    if (company_pictures::separate_shared(companies, QDir(base_dir).filePath(QStringLiteral("seals")),
                                          QDir(base_dir).filePath(QStringLiteral("logos")), clock_now())) {
        for (qsizetype i = 0; i < companies.size(); ++i) {
            const Company& c = companies[i];
            if (c.seal_image != before[i].seal_image || c.logo_path != before[i].logo_path)
                conn.execute(QStringLiteral("UPDATE companies SET seal_image = ?, logo_path = ? WHERE id = ?"),
                             {c.seal_image, c.logo_path, *c.id});
        }
    }
    conn.commit();
    _mark_migration(key, &conn);
}
