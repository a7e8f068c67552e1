#pragma once
// The business data as workbooks for the accountant: every kind of record on a sheet of its own
// (export_all: customers, products, suppliers, sales bills and their lines, purchases and their
// lines, expenses, receivables), or the receivables ledger (export_ledger: one row per unpaid
// bill and a total row).
//
//   const QString written = data_export::export_ledger(dicts_from_rows(page_rows));
//   const QString all = data_export::export_all(get_shared_manager());   // on a worker thread
//
// Money columns hold numbers shown with "#,##0.00" (a sum over them works); dates are the stored
// date texts; every text is written as text, also one that begins with "=", and codes and account
// numbers stay text. Rows stream into the file as they are read (memory stays flat however large
// the store), and the file is put in place with one rename, so a failure leaves a file already
// at the path as it was. Nothing is caught: a store error, a
// UserError of the workbook engine (a sheet title it cannot take, a sheet of more rows than a
// sheet holds, a file that could not be saved, with the FileError nested in it: EACCES / EPERM
// when the target is held open elsewhere, find_cause<FileError> reaches it), a FileError of a
// folder and DataDirError reach the caller unchanged.
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class SQLiteManager;

namespace data_export {

// The cap passed to the bill, purchase and expense reads: the newest 1,000,000 of each.
inline constexpr int ALL = 1'000'000;
inline const QString ALL_PREFIX = QStringLiteral("全部数据");
inline const QString LEDGER_PREFIX = QStringLiteral("应收台账");

// prefix + "_" + the local time as "yyyyMMdd_HHmm" + ".xlsx": two exports of one kind within a
// minute share a name, the later replacing the earlier.
QString _default_name(const QString& prefix);
// The lines of one bill: a list gives its mappings, text is read as a JSON list of objects;
// anything else, and text that is no such JSON, gives no lines.
QList<QVariantMap> _parse_item_list(const QVariant& raw);

// Writes the nine sheets to `path` (empty: "导出" in the data folder's "output" folder, named
// by _default_name("全部数据")) and returns the path written. The parties are read right before
// their sheets; the trade records are read row by row while they are written, in one read
// transaction. Meant for a worker thread.
QString export_all(const SQLiteManager& manager, const QString& path = {});

// Writes the receivables ledger of `rows` (mappings with the keys list_receivables gives) in the
// given order, then the bold total line "合计 N 笔" with the unpaid sum under "未收". `path`
// empty: the default folder and _default_name("应收台账"), whatever the title. Raises
// std::invalid_argument for an unpaid value that is not a number.
QString export_ledger(const QList<QVariantMap>& rows, const QString& path = {},
                      const QString& sheet_title = QStringLiteral("应收台账"));

}  // namespace data_export
