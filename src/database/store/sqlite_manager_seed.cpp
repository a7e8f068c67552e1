// One-time start-up steps that fill data: the unit registry, the seller companies of older
// installations, regions from addresses and the purchase line keys; and the unit registry's
// operations.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>
#include <QStringDecoder>
#include <atomic>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "database/store/db_users.h"
#include "database/store/sqlite_manager.h"
#include "database/store/sqlite_manager_p.h"
#include "platform/runtime_paths.h"
#include "records/purchase.h"
#include "records/sample_rows.h"
#include "text/regions.h"
#include "text/text_util.h"

namespace {

using sample_rows::SAMPLE_SEAL;

bool json_truthy(const QJsonValue& v) { return value_truthy(v.toVariant()); }

// A legacy value as it is stored: falsy values become "", numbers stay numbers, true is 1.
QVariant legacy_field(const QJsonObject& entry, const char* key)
{
    const QJsonValue v = entry.value(QLatin1String(key));
    if (!json_truthy(v))
        return QString();
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Bool:
        return 1;
    case QJsonValue::Double: {
        const double d = v.toDouble();
        if (d == std::trunc(d) && std::fabs(d) < 9.0e15)
            return static_cast<qint64>(d);
        return d;
    }
    default:
        throw std::invalid_argument(QStringLiteral("不能保存的值：%1").arg(QString::fromLatin1(key)).toStdString());
    }
}

// The entries of the legacy company file: one object or a list of objects.
QJsonArray legacy_company_entries(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(file.errorString().toStdString());
    QByteArray bytes = file.readAll();
    // Windows editors (Notepad among them) begin a UTF-8 file with a byte-order mark: it is no
    // part of the text, and refusing it would leave the shop's companies behind for good.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        throw std::runtime_error("company.json is not UTF-8 text");
    // Wrapped in a list so that a bare value (a number, a text) parses too.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson("[" + text.toUtf8() + "\n]", &error);
    if (error.error != QJsonParseError::NoError || doc.array().size() != 1)
        throw std::runtime_error(("company.json: " + error.errorString()).toStdString());
    const QJsonValue top = doc.array().at(0);
    if (top.isObject())
        return QJsonArray{top};
    if (top.isArray())
        return top.toArray();
    if (top.isString() && top.toString().isEmpty())
        return {};
    throw std::runtime_error("company.json holds neither a company nor a list of companies");
}

}  // namespace

// ---- sample rows -----------------------------------------------------------------------------

namespace {
std::atomic<bool> g_sample_rows_wanted{true};
}

void set_sample_rows_wanted(bool wanted) { g_sample_rows_wanted = wanted; }
bool sample_rows_wanted() { return g_sample_rows_wanted; }

// ---- unit registry ---------------------------------------------------------------------------

void SQLiteManager::_ensure_product_units_seeded(Connection& conn)
{
    const QString key = QStringLiteral("product_units_seeded");
    if (_migration_applied(key, &conn))
        return;
    conn.execute(QStringLiteral("INSERT OR IGNORE INTO product_units (name) SELECT DISTINCT TRIM(unit) FROM products "
                                "WHERE TRIM(COALESCE(unit, '')) <> ''"));
    _mark_migration(key, &conn);
}

void SQLiteManager::_remember_units(Connection& conn, const QStringList& units)
{
    QStringList retained;
    QSet<QString> seen;
    for (const QString& unit : units) {
        const QString u = clean_record_text(unit);
        if (!u.isEmpty() && !seen.contains(u)) {
            seen.insert(u);
            retained << u;
        }
    }
    if (retained.isEmpty())
        return;
    Statement st = conn.prepare(QStringLiteral("INSERT OR IGNORE INTO product_units (name) VALUES (?)"));
    for (const QString& u : retained) {
        st.reset();
        st.bind_text(1, u).run();
    }
}

QStringList SQLiteManager::load_product_units() const
{
    return with_conn([](Connection& c) {
        QStringList units;
        Statement st = c.prepare(QStringLiteral("SELECT name FROM product_units ORDER BY id"));
        while (st.step())
            units << st.text(0);
        return units;
    });
}

// ---- seller companies ------------------------------------------------------------------------

void SQLiteManager::_ensure_companies_seeded(Connection& conn)
{
    const QString key = QStringLiteral("companies_seeded");
    if (_migration_applied(key, &conn))
        return;
    if (conn.scalar(QStringLiteral("SELECT COUNT(*) FROM companies")).toLongLong() > 0) {
        _mark_migration(key, &conn);
        return;
    }
    int imported = 0;
    const QString legacy = base_dir + QStringLiteral("/config/company.json");
    if (QFileInfo::exists(legacy)) {
        try {
            const QJsonArray entries = legacy_company_entries(legacy);
            Statement insert = conn.prepare(QStringLiteral(
                "INSERT INTO companies (name, contact, phone, address, bank_name, bank_account, tax_id, is_default, "
                "seal_image) VALUES (?,?,?,?,?,?,?,?,?)"));
            for (const QJsonValue& value : entries) {
                if (!value.isObject())
                    throw std::runtime_error("company.json holds an entry that is not a company");
                const QJsonObject e = value.toObject();
                insert.reset();
                insert.bind_all({clean_record_text(value_text(legacy_field(e, "name"))), legacy_field(e, "contact"), legacy_field(e, "phone"),
                                 legacy_field(e, "address"), legacy_field(e, "bank_name"),
                                 legacy_field(e, "bank_account"), legacy_field(e, "tax_id"),
                                 json_truthy(e.value(QLatin1String("is_default"))) ? 1 : 0,
                                 legacy_field(e, "seal_image")})
                    .run();
                ++imported;
            }
            qCInfo(lcSqliteManager).noquote() << QStringLiteral("已从 company.json 迁移 %1 家公司到数据库").arg(imported);
        } catch (const std::exception& e) {
            // The next start tries again: recording the key now would lose the user's companies.
            qCWarning(lcSqliteManager).noquote()
                << QStringLiteral("迁移公司信息失败，下次启动重试：%1").arg(QString::fromUtf8(e.what()));
            return;
        }
    }
    if (imported == 0 && sample_rows_wanted()) {
        const Company sample = sample_rows::company();
        conn.execute(QStringLiteral("INSERT INTO companies (name, is_default, seal_image) VALUES (?, 1, ?)"),
                     {sample.name, sample.seal_image});
        qCInfo(lcSqliteManager).noquote() << QStringLiteral("未发现公司数据，已创建默认示例公司");
        _lay_sample_seal();
    }
    conn.commit();
    _mark_migration(key, &conn);
}

// ---- regions ---------------------------------------------------------------------------------

namespace {

const QStringList REGION_TABLES = {QStringLiteral("customers"), QStringLiteral("suppliers")};

void check_region_table(const QString& table)
{
    if (!REGION_TABLES.contains(table))
        throw std::invalid_argument(QStringLiteral("不支持的档案表：%1").arg(table).toStdString());
}

// Fills only the empty province and city of one row; true when the row changed.
bool fill_region(Statement& update, const QVariant& id, const QString& address, const QString& province,
                 const QString& city)
{
    const Region parsed = region_of(address);
    const QString new_province = province.isEmpty() ? parsed.province : province;
    const QString new_city = city.isEmpty() ? parsed.city : city;
    if (new_province == province && new_city == city)
        return false;
    update.reset();
    update.bind_all({new_province, new_city, id}).run();
    return true;
}

const QString MISSING_REGION_FRAGMENT =
    QStringLiteral(" WHERE COALESCE(address, '') <> ''   AND (COALESCE(province, '') = '' OR COALESCE(city, '') = '')");

}  // namespace

void SQLiteManager::_backfill_customer_region(Connection& conn)
{
    _backfill_region(QStringLiteral("customers"), QStringLiteral("customers_region_backfill"), conn);
}

void SQLiteManager::_backfill_supplier_region(Connection& conn)
{
    _backfill_region(QStringLiteral("suppliers"), QStringLiteral("suppliers_region_backfill"), conn);
}

void SQLiteManager::_backfill_region(const QString& table, const QString& key, Connection& conn)
{
    if (_migration_applied(key, &conn))
        return;
    check_region_table(table);
    QList<QVariantList> rows;
    {
        Statement st = conn.prepare(QStringLiteral("SELECT id, address, province, city FROM %1").arg(table));
        while (st.step())
            rows.append({st.value(0), st.text(1), st.text(2), st.text(3)});
    }
    Statement update = conn.prepare(QStringLiteral("UPDATE %1 SET province=?, city=? WHERE id=?").arg(table));
    int changed = 0;
    for (const QVariantList& r : rows) {
        const QString address = r.at(1).toString();
        const QString province = r.at(2).toString();
        const QString city = r.at(3).toString();
        if (address.isEmpty() || (!province.isEmpty() && !city.isEmpty()))
            continue;
        if (fill_region(update, r.at(0), address, province, city))
            ++changed;
    }
    conn.commit();
    _mark_migration(key, &conn);
    if (changed > 0)
        qCInfo(lcSqliteManager).noquote() << QStringLiteral("%1 省市回填完成：更新 %2 条").arg(table).arg(changed);
}

qint64 SQLiteManager::count_missing_regions(const QString& table) const
{
    check_region_table(table);
    return with_conn([&](Connection& c) {
        return c.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table) + MISSING_REGION_FRAGMENT).toLongLong();
    });
}

SQLiteManager::RegionFill SQLiteManager::backfill_missing_regions(const QString& table)
{
    check_region_table(table);
    return with_conn([&](Connection& c) {
        QList<QVariantList> rows;
        {
            Statement st = c.prepare(QStringLiteral("SELECT id, address, province, city FROM %1").arg(table)
                                     + MISSING_REGION_FRAGMENT);
            while (st.step())
                rows.append({st.value(0), st.text(1), st.text(2), st.text(3)});
        }
        Statement update = c.prepare(QStringLiteral("UPDATE %1 SET province=?, city=? WHERE id=?").arg(table));
        RegionFill done{.examined = int(rows.size())};
        for (const QVariantList& r : rows)
            if (fill_region(update, r.at(0), r.at(1).toString(), r.at(2).toString(), r.at(3).toString()))
                ++done.filled;
        return done;
    });
}

// ---- purchase line keys ----------------------------------------------------------------------

namespace {

// Raise when normalize_product_key changes in a way the probe texts below do not show.
constexpr int PURCHASE_KEY_RULE = 2;

// The version of the key rule in use: the number above and what the rule makes of texts that
// touch each of its parts (width, case, blanks, marks, decimal points). A changed rule gives
// another text, and the stored keys are made again.
QString purchase_key_rule()
{
    static const QString rule = [] {
        const QStringList probes = {QStringLiteral("Ｍ８×８０ 螺丝"), QStringLiteral("AbC-d_e/f\\g.h"),
                                    QStringLiteral("（大）[中]【小】"), QStringLiteral("1.5米，2。3、4·5"),
                                    QStringLiteral("\u3000 a\tb\u00A0c "), QStringLiteral("15.0 kg"),
                                    QStringLiteral("a\u202Eb\u200Bc")};
        QStringList keys;
        for (const QString& p : probes)
            keys << normalize_product_key(p);
        const QByteArray digest = QCryptographicHash::hash(keys.join(QChar(0x1F)).toUtf8(), QCryptographicHash::Sha1);
        return QStringLiteral("%1:%2").arg(PURCHASE_KEY_RULE).arg(QString::fromLatin1(digest.toHex().left(12)));
    }();
    return rule;
}

}  // namespace

// Purchase lines remember temporary items by a key made from their name. When the key rule
// changes, the stored keys are made again once, so that old and new lines still meet.
void SQLiteManager::_refresh_purchase_keys(Connection& conn)
{
    const QString current = purchase_key_rule();
    if (_db_meta_value(conn, PURCHASE_KEY_META) == current)
        return;
    QList<std::pair<qint64, QString>> changes;
    {
        Statement st = conn.prepare(QStringLiteral("SELECT id, product_name, product_key FROM purchase_items"));
        while (st.step()) {
            const QString key = normalize_product_key(st.text(1));
            if (key != st.text(2))
                changes.append({st.int64(0), key});
        }
    }
    Statement update = conn.prepare(QStringLiteral("UPDATE purchase_items SET product_key = ? WHERE id = ?"));
    for (const auto& [id, key] : changes) {
        update.reset();
        update.bind_text(1, key).bind_int(2, id).run();
    }
    _set_db_meta(conn, PURCHASE_KEY_META, current);
    conn.commit();
    if (!changes.isEmpty())
        qCInfo(lcSqliteManager).noquote() << QStringLiteral("采购明细匹配键已按新规则重算：%1 行").arg(changes.size());
}

// ---- sample seal -----------------------------------------------------------------------------

// The sample company's seal picture ships with the program; it is laid into the data folder's
// seals folder with the sample company, so that its documents can be stamped at once. A seal
// already there (the user's own) is never replaced.
void SQLiteManager::_lay_sample_seal() const
{
    const QString target = base_dir + QStringLiteral("/seals/") + SAMPLE_SEAL;
    if (QFileInfo::exists(target))
        return;
    const QString source = get_resource_base_dir() + QStringLiteral("/resources/seals/") + SAMPLE_SEAL;
    if (!QDir().mkpath(base_dir + QStringLiteral("/seals")) || !QFile::copy(source, target))
        qCWarning(lcSqliteManager).noquote() << QStringLiteral("示例公章图片未能放入公章文件夹：%1").arg(source);
}

// A brand-new database starts with two sample customers and two sample products, once in its
// life: the marker stays when the user later empties both lists.
void SQLiteManager::_seed_if_empty()
{
    const QString key = QStringLiteral("initial_seed");
    // Nothing is written while a restore waits to be settled; the sample rows come, if still
    // wanted, at a later start.
    if (!store_write_block(canonical_base_).isEmpty())
        return;
    if (_migration_applied(key))
        return;
    QList<Customer> customers = sample_rows::customers();
    QList<Product> products = sample_rows::products();
    if (sample_rows_wanted() && _table_empty(QStringLiteral("customers")) && _table_empty(QStringLiteral("products"))) {
        // No snapshot of sample rows: the backup trigger stays quiet while this flag is up.
        _seeding = true;
        try {
            save_customers(customers);
            save_products(products);
        } catch (...) {
            _seeding = false;
            throw;
        }
        _seeding = false;
    }
    _mark_migration(key);
}

qint64 SQLiteManager::untouched_sample_rows(const QString& table) const
{
    const QStringList names = sample_rows::names_in(table);
    if (names.isEmpty())
        throw std::invalid_argument(QStringLiteral("没有示例数据的表：%1").arg(table).toStdString());
    // Looked up by the name index: as cheap on a large shop's table as on a new one.
    const QString columns = table == QLatin1String("customers")
                                ? QStringLiteral("name, contact, phone, address, bank_name, bank_account, tax_id, province, city")
                                : QStringLiteral("name, model, unit, price, image, weight, cost_price, image_url, image_src");
    QString marks = QStringLiteral("?");
    QVariantList params{names.first()};
    for (qsizetype i = 1; i < names.size(); ++i) {
        marks += QStringLiteral(",?");
        params << names.at(i);
    }
    return with_conn([&](Connection& c) {
        Statement st = c.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE name IN (%3)").arg(columns, table, marks));
        st.bind_all(params);
        qint64 untouched = 0;
        while (st.step()) {
            const QVariantMap row = st.row_map();
            untouched += table == QLatin1String("customers") ? sample_rows::is_untouched(Customer::from_dict(row))
                                                             : sample_rows::is_untouched(Product::from_dict(row));
        }
        return untouched;
    });
}
