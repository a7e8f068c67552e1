#include "database/store/restore_carry.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringList>

#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "database/store/sqlite_manager_p.h"

namespace restore_carry {
namespace {

bool has_table(Connection& c, const char* schema, const char* table)
{
    return c.scalar(QStringLiteral("SELECT 1 FROM %1.sqlite_master WHERE type = 'table' AND name = ?").arg(QLatin1String(schema)),
                    {QString::fromLatin1(table)})
        .isValid();
}

qint64 count_of(Connection& c, const char* table)
{
    return c.scalar(QStringLiteral("SELECT COUNT(*) FROM main.%1").arg(QLatin1String(table))).toLongLong();
}

// The numbers rows of the live database carry that its record of used numbers may not hold
// (rows written before numbers were recorded, or by another program), by the kind they count for.
struct StoredNumbers {
    DocumentKind kind;
    const char* kind_name;   // as the record of numbers names it
    const char* table;       // of the live database
    const char* where;
};
const StoredNumbers STORED[] = {
    {DocumentKind::Bill, "bill", "bills", ""},
    {DocumentKind::Purchase, "purchase", "purchases", ""},
    {DocumentKind::Contract, "contract", "documents", " AND kind IN ('contract', 'quote')"},
};

void carry_numbers(Connection& c, Carried& carried)
{
    const bool live_record = has_table(c, "live", "document_numbers");
    // A snapshot of a build that did not record numbers yet: the table as the store makes it (the
    // store fills it from the restored rows when it first opens the file). With no schema named,
    // a table is made in the restored file, never in the live one.
    c.exec(QString::fromLatin1(DOCUMENT_NUMBERS_TABLE_SQL));
    const qint64 before = count_of(c, "document_numbers");
    if (live_record)
        c.exec(QStringLiteral("INSERT OR IGNORE INTO main.document_numbers (kind, key, number) "
                              "SELECT kind, key, number FROM live.document_numbers"));
    for (const StoredNumbers& s : STORED) {
        if (!has_table(c, "live", s.table))
            continue;
        QString sql = QStringLiteral("SELECT number FROM live.%1 WHERE number <> ''%2").arg(QLatin1String(s.table), QLatin1String(s.where));
        if (live_record)
            sql += QStringLiteral(" AND number NOT IN (SELECT number FROM live.document_numbers WHERE kind = '%1')")
                       .arg(QLatin1String(s.kind_name));
        QStringList numbers;
        {
            Statement st = c.prepare(sql);
            while (st.step())
                numbers << st.text(0);
        }
        for (const QString& n : std::as_const(numbers))
            record_document_number(c, s.kind, n);
    }
    carried.numbers = static_cast<int>(count_of(c, "document_numbers") - before);
}

void carry_documents(Connection& c, const QString& base_dir, Carried& carried)
{
    if (!has_table(c, "live", "documents"))
        return;
    // A snapshot of a release before the document index: the index as the store makes it, so
    // that the documents left in place keep their rows (and what they tell: kind, number).
    c.exec(QString::fromLatin1(DOCUMENTS_TABLE_SQL));
    const QList<QVariantMap> rows = c.rows(QStringLiteral(
        "SELECT path, kind, customer_id, customer_name, number, doc_date, ext, size, mtime, indexed_at FROM live.documents"));
    const bool customers = has_table(c, "main", "customers");
    for (const QVariantMap& row : rows) {
        const QString stored = sql_text(row.value(QStringLiteral("path")));
        if (stored.isEmpty())
            continue;
        const QString file = QDir::isAbsolutePath(stored) ? stored : QDir(base_dir).filePath(stored);
        // A document whose file is gone is not one the restore leaves in place.
        if (!QFileInfo(file).isFile())
            continue;
        QVariant customer_id = row.value(QStringLiteral("customer_id"));
        if (!sql_is_empty(customer_id)
            && !(customers && c.scalar(QStringLiteral("SELECT 1 FROM main.customers WHERE id = ? AND name = ?"),
                                       {customer_id, row.value(QStringLiteral("customer_name"))})
                                  .isValid()))
            customer_id = QVariant();   // another customer, or none, under that id here
        carried.documents += c.execute(
            QStringLiteral("INSERT INTO main.documents (path, kind, customer_id, customer_name, number, doc_date, ext, size, "
                           "mtime, indexed_at) VALUES (?,?,?,?,?,?,?,?,?,?) ON CONFLICT(path) DO UPDATE SET "
                           "kind=excluded.kind, customer_id=excluded.customer_id, customer_name=excluded.customer_name, "
                           "number=excluded.number, doc_date=excluded.doc_date, ext=excluded.ext, size=excluded.size, "
                           "mtime=excluded.mtime, indexed_at=excluded.indexed_at"),
            {stored, row.value(QStringLiteral("kind")), customer_id, row.value(QStringLiteral("customer_name")),
             row.value(QStringLiteral("number")), row.value(QStringLiteral("doc_date")), row.value(QStringLiteral("ext")),
             row.value(QStringLiteral("size")), row.value(QStringLiteral("mtime")), row.value(QStringLiteral("indexed_at"))});
    }
}

}  // namespace

Carried carry_forward(Connection& restored, const QString& live_db, const QString& base_dir)
{
    Carried carried;
    if (!QFileInfo(live_db).isFile())
        return carried;
    // Read through SQLite only: a descriptor of the program's own on the live file, once closed,
    // would drop the locks of every connection the process holds on it.
    restored.execute(QStringLiteral("ATTACH DATABASE ? AS live"), {live_db});
    const auto detach = qScopeGuard([&] {
        restored.rollback();
        try {
            restored.exec(QStringLiteral("DETACH DATABASE live"));
        } catch (const SqlError&) {
            // closing the connection detaches it
        }
    });
    restored.exec(QStringLiteral("BEGIN IMMEDIATE"));
    carry_numbers(restored, carried);
    carry_documents(restored, base_dir, carried);
    restored.commit();
    return carried;
}

}  // namespace restore_carry
