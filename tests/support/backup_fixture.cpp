/*
 * Builds small data folders with known contents, reduces databases and folder trees to text or
 * hashes that can be compared, and damages database files in two specific ways. fill_store()
 * starts from a copy of one database made per process, replaces its rows by plain SQL and writes
 * the other files around it; the variant number goes into names, amounts and file contents, so
 * that two fills can be told apart. Dumps and hashes taken before and after an operation then show
 * what it changed. SQL goes through the db_fixture helpers, which wait out a short lock.
 */
#include "support/backup_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtTest>
#include <sqlite3.h>

#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "platform/runtime_paths.h"
#include "services/backup/backup_service.h"
#include "settings/config_manager.h"
#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/test_env.h"

namespace vnk_test {

// The callbacks outlive this call, so they hold their own copy of the folder path. Each call makes
// a manager that lives just for that call.
InstalledBackupService::InstalledBackupService(const QString& folder)
{
    install_backup_service();
    set_company_store([folder] { return SQLiteManager(folder).load_companies(); },
                      [folder](QList<Company>& c) { return SQLiteManager(folder).save_companies(c); });
}

InstalledBackupService::~InstalledBackupService()
{
    // The wait has to come first: a background check still under way may use the hook, the service
    // or the notices that the next lines take away.
    wait_for_snapshot_checks();
    set_snapshot_hook({});
    set_snapshot_service({});
    set_damage_notice({});
    set_no_room_notice({});
    set_company_store({}, {});
}

QString fresh_data_folder()
{
    // make_data_folder() sets VNK_HOME, so the reset has to follow it; paths resolved earlier
    // would go on naming the previous folder.
    const QString folder = make_data_folder();
    reset_runtime_paths_for_tests();
    return folder;
}

namespace {
// A database made once by the program itself and copied for each store: building the schema
// is the slow part of a store.
QString template_database()
{
    // The lambda runs once per process, on the first call. The manager sits in a block of its own
    // so that it is gone before the path is handed out: the database is copied as a single file,
    // and changes still in an open connection's log would not be in it.
    static const QString path = [] {
        const QString folder = make_temp_dir(QStringLiteral("template-store"));
        { SQLiteManager manager(folder); }
        return db_path_of(folder);
    }();
    return path;
}
}  // namespace

// Can be called again for the same folder. An existing database keeps its schema and its db_meta
// rows while the shop's rows are replaced. The contract documents carry the variant in their
// names, so those of an earlier variant stay beside the new ones.
void fill_store(const QString& folder, const QString& backup_dir, int variant)
{
    const QString db = db_path_of(folder);
    if (!QFileInfo::exists(db))
        QFile::copy(template_database(), db);
    const QString v = QString::number(variant);
    QString sql = QStringLiteral(
        "DELETE FROM customers; DELETE FROM products; DELETE FROM bills; DELETE FROM bill_items;"
        "DELETE FROM purchases; DELETE FROM purchase_items; DELETE FROM expenses;");
    for (int i = 1; i <= 3; ++i)
        sql += QStringLiteral("INSERT INTO customers (name, phone) VALUES ('客户%1-%2', '1380000%1');").arg(i).arg(v);
    for (int i = 1; i <= 4; ++i)
        sql += QStringLiteral("INSERT INTO products (name, model, unit, price, stock) VALUES ('商品%1-%2', 'M%1', '个', '%3', %1);")
                   .arg(i)
                   .arg(v)
                   .arg(10 + i + variant);
    for (int b = 1; b <= 5; ++b) {
        // The ids are given explicitly because the lines below refer to them. With b = 2 and
        // variant 3 the number is KD20260102-003, the date 2026-01-02 and the total 2 * 100 + 3 =
        // 203, all of it unpaid.
        sql += QStringLiteral("INSERT INTO bills (id, number, bill_date, customer_name, total_amount, received, unpaid) "
                              "VALUES (%1, 'KD2026010%1-00%2', '2026-01-0%1', '客户1-%2', %3, 0, %3);")
                   .arg(b)
                   .arg(v)
                   .arg(b * 100 + variant);
        for (int line = 1; line <= 3; ++line)
            sql += QStringLiteral("INSERT INTO bill_items (bill_id, line_no, name, quantity, price, amount) "
                                  "VALUES (%1, %2, '商品%2-%3', %2, 10, %4);")
                       .arg(b)
                       .arg(line)
                       .arg(v)
                       .arg(line * 10);
    }
    for (int p = 1; p <= 2; ++p) {
        // With p = 2 and variant 3 the number is CG20260102-003 and the total 2 * 50 + 3 = 103.
        sql += QStringLiteral("INSERT INTO purchases (id, number, supplier_name, purchase_date, total_amount) "
                              "VALUES (%1, 'CG2026010%1-00%2', '供应商%2', '2026-01-0%1', %3);")
                   .arg(p)
                   .arg(v)
                   .arg(p * 50 + variant);
        sql += QStringLiteral("INSERT INTO purchase_items (purchase_id, product_name, quantity) VALUES (%1, '商品1-%2', %1);")
                   .arg(p)
                   .arg(v);
    }
    sql += QStringLiteral("INSERT INTO expenses (expense_date, category, amount) VALUES ('2026-01-02', '房租', %1);")
               .arg(1000 + variant);
    // One script that begins with the DELETEs: if the helper has to run it again after a busy
    // error, the fixed ids do not collide with rows of an earlier attempt.
    run_sql(db, sql);

    // The two values go into one arg() call, which fills both places in a single pass; a "%1"
    // inside the backup path would otherwise be taken for a placeholder.
    write_file(folder + "/config/settings.ini",
               QStringLiteral("[General]\noutput_dir = output\nshop = 小店%1\n\n[Shipping]\nfirst_fee = 1%1.0\n\n"
                              "[backup]\ndir = %2\nkeep = 30\n\n")
                   .arg(v, backup_dir)
                   .toUtf8());
    write_file(folder + "/config/company.json", QStringLiteral("{\"name\": \"公司%1\"}").arg(v).toUtf8());
    write_file(folder + "/seals/公章.png", "seal-" + v.toUtf8());
    write_file(folder + "/seals/合同章.png", "contract-seal-" + v.toUtf8());
    write_file(folder + "/logos/logo.png", "logo-" + v.toUtf8());
    write_file(folder + "/templates/contract_template.xlsx", "template-" + v.toUtf8());
    write_file(folder + "/data/images/products/p1.jpg", "picture-1-" + v.toUtf8());
    write_file(folder + "/data/images/products/sub/p2.jpg", "picture-2-" + v.toUtf8());
    write_file(folder + "/output/客户甲/合同" + v + ".xlsx", "contract-" + v.toUtf8());
    write_file(folder + "/output/客户甲/合同" + v + ".pdf", "pdf-" + v.toUtf8());
}

static QByteArray table_dump_of(Connection& c, const QStringList& leave_out);

QByteArray table_dump(const QString& db_file, const QStringList& leave_out)
{
    QByteArray out;
    // A program's connection may hold the file a moment (a snapshot's check): wait for it.
    on_waiting_connection(db_file, [&](Connection& c) { out = table_dump_of(c, leave_out); }, true);
    return out;
}

QStringList used_numbers(const QString& db_file)
{
    QStringList out;
    on_waiting_connection(
        db_file,
        [&](Connection& c) {
            // The work can run again after a busy error, and since it appends, rows of an
            // interrupted attempt would be listed twice.
            out.clear();
            for (const QVariantMap& row : c.rows(QStringLiteral("SELECT kind, key FROM document_numbers ORDER BY kind, key")))
                out << row.value(QStringLiteral("kind")).toString() + ":" + row.value(QStringLiteral("key")).toString();
        },
        true);
    return out;
}

static QByteArray table_dump_of(Connection& c, const QStringList& leave_out)
{
    QByteArray out;
    // The file's own bookkeeping is left out: its identity and the change log the ranking follows,
    // which a restore gives anew to the file it puts in place; and the record of used numbers,
    // which a restore keeps from both files (used_numbers).
    const QList<QVariantMap> tables =
        c.rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                              "AND name NOT IN ('sales_changes', 'sales_log', 'sales_change_log', 'document_numbers') "
                              "ORDER BY name"));
    for (const QVariantMap& t : tables) {
        const QString name = t.value(QStringLiteral("name")).toString();
        if (leave_out.contains(name))
            continue;
        out += "[" + name.toUtf8() + "]\n";
        // The order by rowid makes two dumps comparable, and it needs tables that have one: a
        // table made WITHOUT ROWID would fail here.
        const QString rows = name == QLatin1String("db_meta") ? QStringLiteral("SELECT * FROM db_meta WHERE key <> 'file_id' ORDER BY rowid")
                                                             : QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(name);
        for (const QVariantMap& row : c.rows(rows)) {
            // A QVariantMap runs in the order of its keys, so columns come out by name and not in
            // the order in which the schema declares them.
            for (auto it = row.cbegin(); it != row.cend(); ++it)
                out += it.key().toUtf8() + "=" + it.value().toString().toUtf8() + ";";
            out += "\n";
        }
    }
    return out;
}

// An empty result means that the file did not open; a file without content still gives a hash of
// 64 digits.
QByteArray file_hash(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

// The paths are relative to the folder, so the maps of two folders can be compared directly. A
// file that cannot be opened stays in the map with an empty hash and shows up as a difference.
QMap<QString, QByteArray> tree_hashes(const QString& dir)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(QDir(dir).relativeFilePath(path), file_hash(path));
    }
    return out;
}

QStringList find_names(const QString& dir, const QString& part)
{
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Only the last part of the path is compared, and case counts: a file in a matching folder
        // is not listed unless its own name matches. The list follows the directory walk and is
        // not sorted.
        if (it.fileName().contains(part))
            out << QDir(dir).relativeFilePath(path);
    }
    return out;
}

void damage_index(const QString& db_file)
{
    const QString index = QStringLiteral("idx_products_name_model");
    const QString sql = query_value(db_file, QStringLiteral("SELECT sql FROM sqlite_master WHERE name = ?"), {index}).toString();
    // The text is empty when the index does not exist, and a WHERE of its own would leave no place
    // for the one added below.
    QVERIFY(!sql.isEmpty() && !sql.contains("WHERE"));
    // While the schema says the index holds no row, a new row goes into the table alone.
    const auto set_sql = [&](const QString& text) {
        // Each run_sql() opens a new connection, which reads the schema as it now stands in the
        // file. A connection that had already loaded it would go on using the old definition.
        run_sql(db_file, QStringLiteral("PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = '%1' WHERE name = '%2';")
                             .arg(text, index));
    };
    set_sql(sql + QStringLiteral(" WHERE 0"));
    run_sql(db_file, QStringLiteral("INSERT INTO products (name, model, unit, price, stock) VALUES ('索引外', 'X9', '个', '1', 0)"));
    set_sql(sql);
    // A quick check does not compare indexes with their tables, so it passes; the full check does,
    // and names the index that lacks the row.
    QCOMPARE(query_value(db_file, QStringLiteral("PRAGMA quick_check")).toString(), QStringLiteral("ok"));
    QVERIFY(query_value(db_file, QStringLiteral("PRAGMA integrity_check")).toString().contains(index));
}

void damage_structure(const QString& db_file)
{
    // The bytes are changed behind SQLite's back, so no connection may be open: one could hold the
    // page in its cache, and a log not yet folded back could hold a newer copy of it.
    const qint64 page_size = query_value(db_file, QStringLiteral("PRAGMA page_size")).toLongLong();
    const qint64 root = query_value(db_file, QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'customers'")).toLongLong();
    QFile f(db_file);
    QVERIFY(f.open(QIODevice::ReadWrite));
    // SQLite counts pages from 1: root page 5 with pages of 4096 bytes starts at 4 * 4096 = 16384.
    // The file header sits on page 1, which a table like this never has as its root, so the file
    // still opens.
    QVERIFY(f.seek((root - 1) * page_size));
    f.write(QByteArray(static_cast<int>(page_size / 2), '\x5a'));
    f.close();
    bool sound = true;
    // SQLite may report the damage as text or fail the statement outright; either proves it.
    try {
        sound = query_value(db_file, QStringLiteral("PRAGMA quick_check")).toString() == QStringLiteral("ok");
    } catch (const std::exception&) {
        sound = false;
    }
    QVERIFY(!sound);
}

}  // namespace vnk_test
